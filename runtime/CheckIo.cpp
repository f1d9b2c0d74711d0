// The end of the run: checkIo, terminate, the shutdown hooks and the exit handler that every
// program linking the runtime gets. It sits above the console, whose output it writes out.

#include <zorv/CheckIo.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <zorv/Console.hpp>
#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"

namespace zorv {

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

// Adds bytes to a line of fixed size, as many as fit.
class LineBuilder {
public:
    void add(std::string_view text) noexcept {
        std::size_t room = sizeof bytes_ - size_;
        std::size_t take = text.size() < room ? text.size() : room;
        std::memcpy(bytes_ + size_, text.data(), take);
        size_ += take;
    }
    [[nodiscard]] std::string_view text() const noexcept { return {bytes_, size_}; }

private:
    char bytes_[1024] = {};
    std::size_t size_ = 0;
};

// What the message on standard output does not say: the first failure, as "program: step
// name: reason" and a line end, to standard error; the reason is the host's own, or the text
// of the code when the host gave none. Nothing when no failure was recorded.
void reportFirstFailure() noexcept {
    const IoFailure& failure = firstIoFailure();
    if (failure.code == 0) {
        return;
    }
    int error = Host::lastError();
    LineBuilder line;
    if (std::string_view program = Host::programName(); !program.empty()) {
        line.add(program);
        line.add(": ");
    }
    if (failure.step != IoStep::none) {
        line.add(ioStepText(failure.step));
        line.add(failure.name.empty() ? ": " : " ");
    }
    if (!failure.name.empty()) {
        line.add(failure.name.view());
        line.add(": ");
    }
    line.add(failure.hostError != 0 ? hostErrorText(failure.hostError) : ioErrorText(failure.code));
    if (!failure.detail.empty()) {
        line.add(" (");
        line.add(failure.detail.view());
        line.add(")");
    }
    line.add("\n");
    Host::writeFull(Host::standardError, line.text().data(), line.text().size());
    Host::setLastError(error);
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

void detail::checkIoAt(std::uint_least32_t line, std::uint_least32_t column) noexcept {
    (void)atExitRegistered;
    std::uint16_t code = pendingIoError;
    if (code == 0) {
        return;
    }
    if (shuttingDown) {
        // Called from the end of the run itself (an exit handler or a static destructor of the
        // program), where exit may not be called again: end at once.
        reportRuntimeError(code, line, column);
        reportFirstFailure();
        endProcess(code & 0xFF);
    }
    shuttingDown = true;
    Console::flush();
    reportRuntimeError(code, line, column);
    reportFirstFailure();
    runShutdownHooks();
    // The program ends as exit ends it: its own exit handlers and the destructors of its static
    // objects run, and the C library writes out its streams. The library's own exit handler
    // finds its work done and returns.
    std::exit(code & 0xFF);
}

}  // namespace zorv
