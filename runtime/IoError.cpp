#include "runtime/IoError.hpp"

#include <cstdio>
#include <cstdlib>

#include "runtime/Console.hpp"
#include "runtime/Host.hpp"

namespace Runtime {

std::uint16_t pendingIoError = 0;

void recordIoError(std::uint16_t code) noexcept { pendingIoError = code; }

namespace {

constexpr int maxShutdownHooks = 8;
void (*shutdownHooks[maxShutdownHooks])() noexcept = {};
int shutdownHookCount = 0;
bool shuttingDown = false;

char hexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xFU]; }

// "Runtime error NNN at LLLL:CCCC." and CR LF, to standard output or, when that cannot take
// it, to standard error.
void reportRuntimeError(std::uint16_t code, unsigned line, unsigned column) noexcept {
    char message[] = "Runtime error 000 at 0000:0000.\r\n";
    message[14] = static_cast<char>('0' + code / 100 % 10);
    message[15] = static_cast<char>('0' + code / 10 % 10);
    message[16] = static_cast<char>('0' + code % 10);
    for (int i = 0; i < 4; ++i) {
        message[21 + i] = hexDigit(line >> (12 - 4 * i));
        message[26 + i] = hexDigit(column >> (12 - 4 * i));
    }
    std::size_t length = sizeof message - 1;
    if (Host::writeFull(Host::standardOutput, message, length) != length) {
        Host::writeFull(Host::standardError, message, length);
    }
}

void runShutdownHooks() noexcept {
    while (shutdownHookCount > 0) {
        shutdownHooks[--shutdownHookCount]();
    }
}

// Ends the process now. Streams of the C library that the program may also use are written out
// first, since _Exit skips that.
[[noreturn]] void endProcess(int status) noexcept {
    std::fflush(nullptr);
    std::_Exit(status);
}

// Writes out the console and runs the hooks, once. A failed write of output that nothing
// reported yet turns a clean end into that error: the status it gives, or `status`.
int finish(int status) noexcept {
    if (shuttingDown) {
        return status;
    }
    shuttingDown = true;
    Console::flush();
    std::uint16_t lostOutput = Console::failedOutputCode();
    if (status == 0 && lostOutput != 0) {
        status = lostOutput & 0xFF;
        reportRuntimeError(lostOutput, 0, 0);
    }
    runShutdownHooks();
    return status;
}

void finishAtExit() {
    int status = finish(0);
    if (status != 0) {
        endProcess(status);
    }
    // Otherwise exit() goes on with status 0.
}

// Registered while static objects are set up, so that every program that links the runtime
// writes out its console and runs its hooks when main returns.
const bool atExitRegistered = std::atexit(finishAtExit) == 0;

}  // namespace

void atShutdown(void (*hook)() noexcept) noexcept {
    if (shutdownHookCount < maxShutdownHooks) {
        shutdownHooks[shutdownHookCount++] = hook;
    }
}

void terminate(int status) noexcept { endProcess(finish(status)); }

void checkIoAt(std::uint_least32_t line, std::uint_least32_t column) noexcept {
    (void)atExitRegistered;
    std::uint16_t code = pendingIoError;
    if (code == 0) {
        return;
    }
    shuttingDown = true;
    Console::flush();
    reportRuntimeError(code, line, column);
    runShutdownHooks();
    endProcess(code & 0xFF);
}

}  // namespace Runtime
