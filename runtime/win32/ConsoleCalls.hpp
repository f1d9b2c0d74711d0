#pragma once
// The console calls of the Win32 host (the screen console's, and the control handler that holds
// a request to end the program), in a table of their own so that a test can stand in for a
// console or make any of them fail, as with `hostCalls`.

#include <windows.h>

#include <zorv/RuntimeExport.hpp>

namespace zorv {

struct ConsoleCalls {
    decltype(&::GetConsoleMode) getMode;
    decltype(&::SetConsoleMode) setMode;
    decltype(&::ReadConsoleInputW) readInput;
    decltype(&::SetConsoleCtrlHandler) setCtrlHandler;
    decltype(&::GetConsoleScreenBufferInfo) screenInfo;
    decltype(&::FillConsoleOutputCharacterW) fillCharacters;
    decltype(&::FillConsoleOutputAttribute) fillAttributes;
    decltype(&::SetConsoleCursorPosition) setCursor;
};

// The table in use; starts out with the real calls.
extern ZORV_RUNTIME_API ConsoleCalls consoleCalls;

// The real calls, for putting an entry back.
extern ZORV_RUNTIME_API const ConsoleCalls realConsoleCalls;

}  // namespace zorv
