#include "tests/faults/InterruptibleRun.hpp"

#include <windows.h>

namespace Faults {
namespace {

// Ends the process with the status that the default handler gives a Ctrl-C. The default
// handler's ExitProcess ends the other threads and then runs the C run-time's exit work on this
// one, which can wait for a lock that an ended thread held; TerminateProcess of its own process
// ends it at once.
BOOL WINAPI endAtOnce(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

DWORD WINAPI runWork(void* work) {
    return static_cast<DWORD>((*static_cast<const std::function<int()>*>(work))());
}

}  // namespace

// Under wine a Ctrl-C reaches a program as a Unix signal to its first thread, whose handler
// starts the thread that runs the console control handlers, and each thread that a process's
// end ends is ended by a signal too. A handler that lands while its thread is inside the C
// library's allocator (as wine's file calls often are) waits for ever on the allocator's lock,
// held by that same thread: the program hangs instead of ending. So the first thread only waits
// while a second runs the work, and the event ends the process with TerminateProcess, which
// waits on no other thread. Wherever the work's thread is then, the library's hold has let the
// event through: no change to a file is half-made.
int runInterruptibly(const std::function<int()>& work) {
    SetConsoleCtrlHandler(endAtOnce, TRUE);
    HANDLE thread =
        CreateThread(nullptr, 0, runWork, const_cast<std::function<int()>*>(&work), 0, nullptr);
    if (thread == nullptr) {
        return work();
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD status = 0;
    GetExitCodeThread(thread, &status);
    CloseHandle(thread);
    return static_cast<int>(status);
}

}  // namespace Faults
