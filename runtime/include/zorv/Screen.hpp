#pragma once
/// \file
/// The screen console: clearing the screen and waiting for one key press.
///
/// On a terminal the screen is cleared with the ANSI home-and-erase sequence, and a key press is
/// read with echo and line editing switched off for the wait only, and only while the program
/// is in the terminal's foreground: the terminal's modes are put back however the wait ends, by
/// a signal included, and when the program is stopped; continued in the background, it leaves
/// the shell's modes alone until it is brought back. A key that sends several bytes (an arrow
/// key, a function key, an Alt-combination, a UTF-8 character) counts as one press, even when
/// its bytes come a few hundred milliseconds apart, as over a slow link. When standard output is
/// not a terminal a form feed stands for a cleared page; when standard input is not a terminal
/// every byte is one key press and the end of input ends every wait at once.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// terminal's modes and the console), so a program with threads makes every call from one thread,
/// or holds one lock of its own around each call.
///
/// Start-up: the screen needs no set-up; its calls work from a global's initialiser as from main.

#include <zorv/Config.hpp>

#include <zorv/RuntimeExport.hpp>

/// The screen console: clearing the screen and waiting for one key press.
namespace zorv::Screen {

/// How long, in milliseconds, a wait that got an Escape waits for another byte before it ends
/// with the Escape key alone.
inline constexpr int loneEscapeMs = 100;

/// The longest pause, in milliseconds, between two bytes of one key press once more bytes are
/// due (after ESC [, ESC O or the first byte of a UTF-8 character). The rest of an escape
/// sequence that comes within this time of its Escape, after that Escape already ended a wait
/// alone, is taken as part of it and ends no wait.
inline constexpr int keySequenceGapMs = 400;

/// Empties the screen and puts the cursor at the top-left corner.
ZORV_RUNTIME_API void clearScreen() noexcept;
/// Writes out the console, then waits for one key press and discards it, without echo.
ZORV_RUNTIME_API void readKey() noexcept;

}  // namespace zorv::Screen
