#include "runtime/win32/ControlHold.hpp"

#include <windows.h>

#include "runtime/win32/ConsoleCalls.hpp"

namespace zorv::Win32 {
namespace {

HANDLE releasedEvent = nullptr;     // set while nothing is held
HANDLE deliveringThread = nullptr;  // the handler thread that waits, when one does
volatile LONG holdingEvents = 0;
CRITICAL_SECTION holdLock;
bool holdReady = false;

BOOL WINAPI holdingHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    EnterCriticalSection(&holdLock);
    bool held = holdingEvents != 0;
    if (held && deliveringThread == nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                        &deliveringThread, SYNCHRONIZE, FALSE, 0);
    }
    LeaveCriticalSection(&holdLock);
    if (held) {
        WaitForSingleObject(releasedEvent, INFINITE);
    }
    return FALSE;  // On to the next handler: the event takes effect now.
}

}  // namespace

int holdSignals() noexcept {
    if (!holdReady) {
        InitializeCriticalSection(&holdLock);
        releasedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        if (releasedEvent == nullptr) {
            DeleteCriticalSection(&holdLock);
            return -1;
        }
        if (consoleCalls.setCtrlHandler(holdingHandler, TRUE) == 0) {
            DWORD error = GetLastError();
            CloseHandle(releasedEvent);
            releasedEvent = nullptr;
            DeleteCriticalSection(&holdLock);
            SetLastError(error);
            return -1;
        }
        holdReady = true;
    } else {
        // Handlers run last registered first: registered again, this one comes before any the
        // program added since, so that theirs too waits for the release.
        consoleCalls.setCtrlHandler(holdingHandler, FALSE);
        consoleCalls.setCtrlHandler(holdingHandler, TRUE);
    }
    EnterCriticalSection(&holdLock);
    holdingEvents = 1;
    ResetEvent(releasedEvent);
    LeaveCriticalSection(&holdLock);
    return 0;
}

int releaseSignals() noexcept {
    if (!holdReady) {
        return 0;
    }
    EnterCriticalSection(&holdLock);
    holdingEvents = 0;
    HANDLE delivering = deliveringThread;
    deliveringThread = nullptr;
    SetEvent(releasedEvent);
    LeaveCriticalSection(&holdLock);
    if (delivering != nullptr) {
        // The default handler ends the program on that thread; a program's own handler returns.
        // A handler that never returns does not hold the program up for long.
        WaitForSingleObject(delivering, 5000);
        CloseHandle(delivering);
    }
    return 0;
}

}  // namespace zorv::Win32
