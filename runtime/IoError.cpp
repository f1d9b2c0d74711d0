#include "runtime/IoError.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "runtime/Console.hpp"
#include "runtime/Host.hpp"

namespace Runtime {

std::uint16_t pendingIoError = 0;

void recordIoError(std::uint16_t code) noexcept { pendingIoError = code; }

std::uint16_t ioCodeFromErrno(int hostErrno) noexcept {
    switch (hostErrno) {
    case ENOENT:
        return IoCode::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return IoCode::pathNotFound;
    case EMFILE:
    case ENFILE:
        return IoCode::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
        return IoCode::accessDenied;
    case EBADF:
        return IoCode::invalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return IoCode::shortWrite;
    case EROFS:
        return IoCode::writeProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return IoCode::notReady;
    default:
        // EIO and whatever else the host reports: the hardware did not do what was asked.
        return IoCode::hardwareFailure;
    }
}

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
    if (Host::writeFull(STDOUT_FILENO, message, length) != length) {
        Host::writeFull(STDERR_FILENO, message, length);
    }
}

// Writes out the console and runs the hooks; a failed write of output that was not reported
// yet turns a clean end into error 101.
[[noreturn]] void finish(int status, unsigned line, unsigned column) noexcept {
    if (!shuttingDown) {
        shuttingDown = true;
        Console::flush();
        std::uint16_t lostOutput = Console::failedOutputCode();
        if (status == 0 && lostOutput != 0) {
            status = lostOutput & 0xFF;
            reportRuntimeError(lostOutput, line, column);
        }
        while (shutdownHookCount > 0) {
            shutdownHooks[--shutdownHookCount]();
        }
    }
    _exit(status);
}

void finishAtExit() { finish(0, 0, 0); }

// Registered while static objects are set up, so that every program that links the runtime
// writes out its console and runs its hooks when main returns.
const bool atExitRegistered = std::atexit(finishAtExit) == 0;

}  // namespace

void atShutdown(void (*hook)() noexcept) noexcept {
    if (shutdownHookCount < maxShutdownHooks) {
        shutdownHooks[shutdownHookCount++] = hook;
    }
}

void terminate(int status) noexcept { finish(status, 0, 0); }

void checkIo(std::source_location where) noexcept {
    (void)atExitRegistered;
    std::uint16_t code = pendingIoError;
    if (code == 0) {
        return;
    }
    shuttingDown = true;
    Console::flush();
    reportRuntimeError(code, where.line(), where.column());
    while (shutdownHookCount > 0) {
        shutdownHooks[--shutdownHookCount]();
    }
    _exit(code & 0xFF);
}

}  // namespace Runtime
