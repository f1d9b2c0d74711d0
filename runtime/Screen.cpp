/*
 * Passes both calls on to the console, which discards a whole input line.
 */
#include "runtime/Screen.hpp"

#include "runtime/Console.hpp"

namespace Runtime::Screen {

void clearScreen() noexcept { Console::writeControl("\f"); }

void readKey() noexcept { Console::readLine(); }

}  // namespace Runtime::Screen
