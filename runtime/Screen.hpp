#pragma once
/// \file
/// The screen console: clearing the screen and waiting for one key press.
///
/// On a terminal the screen is cleared with the ANSI home-and-erase sequence, and a key press is
/// read with echo and line editing switched off for the wait only; the terminal's modes are put
/// back however the wait ends, by a signal included. A key that sends several bytes (an arrow
/// key, a function key, an Alt-combination, a UTF-8 character) counts as one press. When standard
/// output is not a terminal a form feed stands for a cleared page; when standard input is not a
/// terminal every byte is one key press and the end of input ends every wait at once.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// terminal's modes and the console), so a program with threads makes every call from one thread,
/// or holds one lock of its own around each call.
///
/// Start-up: the screen needs no set-up; its calls work from a global's initialiser as from main.

#include "zorv/RuntimeExport.hpp"

namespace Runtime::Screen {

/// The longest pause, in milliseconds, between two bytes of one key press; an Escape that is
/// followed by nothing for this long is the Escape key alone.
inline constexpr int keySequenceGapMs = 100;

/// Empties the screen and puts the cursor at the top-left corner.
ZORV_RUNTIME_API void clearScreen() noexcept;
/// Writes out the console, then waits for one key press and discards it, without echo.
ZORV_RUNTIME_API void readKey() noexcept;

}  // namespace Runtime::Screen
