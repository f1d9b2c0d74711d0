// The Win32 screen console: one key press read from the console input as input records, with
// line input and echo switched off for the wait only, and the screen cleared through the
// console's own calls.

#include <zorv/Screen.hpp>

#include <windows.h>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include "runtime/Host.hpp"
#include "runtime/win32/ConsoleCalls.hpp"
#include "runtime/win32/Handles.hpp"

namespace zorv::Screen {
namespace {

// ---- Console modes -----------------------------------------------------------------------------
//
// The input modes found when a wait begins are kept in `savedModes` and put back when it ends.
// Ctrl-C, Ctrl-Break and closing the console window run the control handler on a thread of
// its own, which puts the modes back before the program ends; the lock keeps it and the end of
// a wait from crossing.

HANDLE keyboard = INVALID_HANDLE_VALUE;
DWORD savedModes = 0;
volatile LONG waiting = 0;
CRITICAL_SECTION modesLock;
bool handlerInstalled = false;

// Line input and echo off; processed input stays on, so that Ctrl-C still asks the program to
// stop. Virtual-terminal input goes off too: with it an arrow key would arrive as the bytes of
// an escape sequence instead of one key event.
constexpr DWORD keyModesOff = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | 0x0200;  // VT input

void putModesBack() noexcept {
    EnterCriticalSection(&modesLock);
    if (waiting != 0) {
        consoleCalls.setMode(keyboard, savedModes);
        waiting = 0;
    }
    LeaveCriticalSection(&modesLock);
}

BOOL WINAPI onControl(DWORD) {
    putModesBack();
    return FALSE;  // The program's own handler or the default one goes on from here.
}

void restoreAtShutdown() noexcept { putModesBack(); }

void enterKeyMode(HANDLE input, DWORD current) noexcept {
    if (!handlerInstalled) {
        InitializeCriticalSection(&modesLock);
        consoleCalls.setCtrlHandler(onControl, TRUE);
        atShutdown(restoreAtShutdown);
        handlerInstalled = true;
    }
    EnterCriticalSection(&modesLock);
    keyboard = input;
    savedModes = current;
    waiting = 1;
    if (consoleCalls.setMode(input, current & ~keyModesOff) == 0) {
        waiting = 0;
    }
    LeaveCriticalSection(&modesLock);
}

// ---- Reading key presses -----------------------------------------------------------------------

// Keys that only change what another key means; pressing one alone is no key press.
bool isModifier(WORD key) noexcept {
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

bool isHighSurrogate(WCHAR unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }

// The next key-down event of a key that is not a modifier: true when one came, false when the
// console input failed.
bool nextKeyDown(HANDLE input, KEY_EVENT_RECORD& key) noexcept {
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (consoleCalls.readInput(input, &record, 1, &got) == 0 || got == 0) {
            return false;
        }
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            !isModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
            key = record.Event.KeyEvent;
            return true;
        }
        // Key releases, modifiers, mouse, focus and size events are no key presses.
    }
}

// Takes one key press: an arrow or function key is one key event; a character beyond the
// 16-bit range comes as two, the second taken with the first.
void takeKeyPress(HANDLE input) noexcept {
    KEY_EVENT_RECORD key{};
    if (nextKeyDown(input, key) && isHighSurrogate(key.uChar.UnicodeChar)) {
        nextKeyDown(input, key);
    }
}

// Whether standard output is a console that takes the ANSI sequences itself.
bool outputTakesSequences(HANDLE output) noexcept {
    DWORD modes = 0;
    return consoleCalls.getMode(output, &modes) != 0 &&
           (modes & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void clearScreen() noexcept {
    if (!Console::outputIsTerminal()) {
        Console::writeControl("\f");
        return;
    }
    HANDLE output = Win32::handleOf(Host::standardOutput);
    if (outputTakesSequences(output)) {
        Console::writeControl("\x1b[H\x1b[2J");
        return;
    }
    // What was written before the clear is shown first, then the whole buffer goes blank.
    Console::flush();
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (consoleCalls.screenInfo(output, &screen) == 0) {
        return;
    }
    DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    COORD home{0, 0};
    DWORD done = 0;
    consoleCalls.fillCharacters(output, L' ', cells, home, &done);
    consoleCalls.fillAttributes(output, screen.wAttributes, cells, home, &done);
    consoleCalls.setCursor(output, home);
}

void readKey() noexcept {
    Console::flush();
    HANDLE input = Win32::handleOf(Host::standardInput);
    DWORD current = 0;
    if (hostCalls.isTerminal(Host::standardInput) != 1 ||
        consoleCalls.getMode(input, &current) == 0) {
        unsigned char byte = 0;
        (void)Host::readSome(Host::standardInput, &byte, 1);
        return;
    }
    enterKeyMode(input, current);
    takeKeyPress(input);
    putModesBack();
}

}  // namespace zorv::Screen
