#include <zorv/IoError.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <zorv/Console.hpp>
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv {

constinit std::uint16_t pendingIoError = 0;

namespace {

constinit IoFailure firstFailure;

class IoCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "zorv-io"; }
    [[nodiscard]] std::string message(int code) const override {
        return std::string(ioErrorText(static_cast<std::uint16_t>(code)));
    }
    [[nodiscard]] std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
        case IoCode::fileNotFound:
            return std::errc::no_such_file_or_directory;
        case IoCode::tooManyOpenFiles:
            return std::errc::too_many_files_open;
        case IoCode::accessDenied:
            return std::errc::permission_denied;
        case IoCode::invalidHandle:
            return std::errc::bad_file_descriptor;
        case IoCode::writeProtected:
            return std::errc::read_only_file_system;
        case IoCode::notReady:
            return std::errc::no_such_device;
        case IoCode::hardwareFailure:
            return std::errc::io_error;
        default:
            return {code, *this};
        }
    }
};

// Constant-initialised, like every other piece of state here, so that a program's own globals
// may use it whatever order the start-up takes.
constinit const IoCategory category;

}  // namespace

void recordIoError(std::uint16_t code) noexcept { recordIoFailure(code, IoStep::none, 0, {}); }

void recordIoFailure(std::uint16_t code, IoStep step, int hostError,
                     std::string_view name) noexcept {
    if (pendingIoError == 0) {
        firstFailure.code = code;
        firstFailure.hostError = hostError;
        firstFailure.step = step;
        firstFailure.name.assign(name);
    }
    pendingIoError = code;
}

const IoFailure& firstIoFailure() noexcept { return firstFailure; }

std::uint16_t takeIoError() noexcept {
    std::uint16_t code = pendingIoError;
    pendingIoError = 0;
    return code;
}

std::string_view ioErrorText(std::uint16_t code) noexcept {
    switch (code) {
    case 0:
        return "no error";
    case IoCode::fileNotFound:
        return "file not found";
    case IoCode::pathNotFound:
        return "path not found";
    case IoCode::tooManyOpenFiles:
        return "too many open files";
    case IoCode::accessDenied:
        return "access denied";
    case IoCode::invalidHandle:
        return "invalid handle";
    case IoCode::shortRead:
        return "short read: the file ended early";
    case IoCode::shortWrite:
        return "short write: disk full";
    case IoCode::notOpen:
        return "file not open";
    case IoCode::notOpenForReading:
        return "file not open for reading";
    case IoCode::notOpenForWriting:
        return "file not open for writing";
    case IoCode::writeProtected:
        return "read-only file system";
    case IoCode::notReady:
        return "device not ready";
    // The other critical errors of the disk interface, which the Win32 host reports in order
    // between write-protected and general failure.
    case 151:
        return "unknown unit";
    case 153:
        return "unknown command";
    case 154:
        return "CRC error in data";
    case 155:
        return "bad drive request structure length";
    case 156:
        return "disk seek error";
    case 157:
        return "unknown media type";
    case 158:
        return "sector not found";
    case 159:
        return "printer out of paper";
    case 160:
        return "device write fault";
    case 161:
        return "device read fault";
    case IoCode::hardwareFailure:
        return "hardware failure";
    default:
        return "unknown I/O error";
    }
}

std::string_view ioStepText(IoStep step) noexcept {
    switch (step) {
    case IoStep::open:
        return "open";
    case IoStep::read:
        return "read";
    case IoStep::write:
        return "write";
    case IoStep::close:
        return "close";
    case IoStep::size:
        return "size";
    case IoStep::sync:
        return "sync";
    case IoStep::lock:
        return "lock";
    case IoStep::none:
        break;
    }
    return "none";
}

std::string_view hostErrorText(int hostError) noexcept { return Host::errorText(hostError); }

const std::error_category& ioCategory() noexcept { return category; }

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
    if (shuttingDown) {
        // Called from the end of the run itself (an exit handler or a static destructor of the
        // program), where exit may not be called again: end at once.
        reportRuntimeError(code, line, column);
        endProcess(code & 0xFF);
    }
    shuttingDown = true;
    Console::flush();
    reportRuntimeError(code, line, column);
    runShutdownHooks();
    // The program ends as exit ends it: its own exit handlers and the destructors of its static
    // objects run, and the C library writes out its streams. The library's own exit handler
    // finds its work done and returns.
    std::exit(code & 0xFF);
}

}  // namespace zorv
