// The console calls of the Win32 host, in use and real. They sit in the host layer: the host's
// hold of the program's end on request (a control handler) uses them, as the screen does.

#include "runtime/win32/ConsoleCalls.hpp"

namespace zorv {

const ConsoleCalls realConsoleCalls = {
    .getMode = ::GetConsoleMode,
    .setMode = ::SetConsoleMode,
    .readInput = ::ReadConsoleInputW,
    .setCtrlHandler = ::SetConsoleCtrlHandler,
    .screenInfo = ::GetConsoleScreenBufferInfo,
    .fillCharacters = ::FillConsoleOutputCharacterW,
    .fillAttributes = ::FillConsoleOutputAttribute,
    .setCursor = ::SetConsoleCursorPosition,
};
ConsoleCalls consoleCalls = realConsoleCalls;

}  // namespace zorv
