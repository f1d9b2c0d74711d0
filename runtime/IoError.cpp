/*
 * Stores I/O failures in one of two places and turns their codes into text and standard error
 * conditions. A failure goes to the innermost scope on the calling thread, or to process-wide
 * state when the thread has none. Each place holds a pending code, which the newest failure
 * replaces, and a record of the first failure, rewritten only when a failure arrives while that
 * code is 0. Details are added in a second call, directly after the recording one.
 */
#include <zorv/IoError.hpp>

#include <string>

#include "runtime/IoFailureRecord.hpp"
#include "runtime/IoScope.hpp"

namespace zorv {

constinit std::uint16_t pendingIoError = 0;

namespace {

// Counterpart of IoScope::first for threads without a scope. It goes with pendingIoError: while
// that code is nonzero, new failures leave this record alone.
constinit IoFailure firstFailure;
// Whether the failure recorded last on this thread became the first one of its scope.
constinit thread_local bool lastIsFirst = false;

class IoCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "zorv-io"; }
    [[nodiscard]] std::string message(int code) const override {
        return std::string(ioErrorText(static_cast<std::uint16_t>(code)));
    }
    // Lets callers compare with portable conditions: an error_code holding IoCode::accessDenied in
    // this category equals std::errc::permission_denied.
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
        case IoCode::lineOutOfRange:
            return std::errc::result_out_of_range;
        case IoCode::lineEndInText:
            return std::errc::invalid_argument;
        case IoCode::isFolder:
            return std::errc::is_a_directory;
        case IoCode::lockedElsewhere:
            return std::errc::device_or_resource_busy;
        case IoCode::pathTooLong:
            return std::errc::filename_too_long;
        // Codes without a mapping keep their number and this category, so they match only a
        // condition built from the same pair.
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

namespace {
// Top of a per-thread stack of scopes, linked through previous_.
constinit thread_local IoScope* currentScope = nullptr;
}  // namespace

// The old top is saved before the body replaces it, so scopes can nest.
IoScope::IoScope(char* given) noexcept : buffer(given), previous_(currentScope) {
    currentScope = this;
}

// Scopes on a thread must end in reverse order of creation, on the thread that made them;
// otherwise this would reinstate the wrong scope.
IoScope::~IoScope() { currentScope = previous_; }

IoScope* IoScope::current() noexcept { return currentScope; }

// The result is a reference, so callers can also set or clear the code. One taken inside a scope
// must not outlive that scope.
std::uint16_t& pendingCode() noexcept {
    IoScope* scope = currentScope;
    return scope != nullptr ? scope->code : pendingIoError;
}

void recordIoFailure(std::uint16_t code, IoStep step, int hostError,
                     std::string_view name) noexcept {
    IoScope* scope = currentScope;
    std::uint16_t& pending = scope != nullptr ? scope->code : pendingIoError;
    // Must be read before the new code is stored below. With nothing pending, recording 2 and then
    // 5 leaves 5 pending, the record at 2 and this flag false.
    lastIsFirst = pending == 0;
    if (pending == 0) {
        IoFailure& first = scope != nullptr ? scope->first : firstFailure;
        first.code = code;
        first.hostError = hostError;
        first.step = step;
        first.name.assign(name);
        // Empties the detail left by an earlier failure, since addIoFailureDetail may not be
        // called for this one.
        first.detail = ShortText{};
    }
    pending = code;
}

// Call it on the same thread and in the same scope as the recording: the flag belongs to the
// thread, while the target scope is looked up anew here.
void addIoFailureDetail(std::string_view detail) noexcept {
    if (lastIsFirst) {
        IoScope* scope = currentScope;
        (scope != nullptr ? scope->first : firstFailure).detail.assign(detail);
    }
}

// Refers to the live record, so a caller that means to put it back later needs its own copy.
const IoFailure& firstIoFailure() noexcept { return firstFailure; }

// Leaves pendingIoError as it is; with that at 0, the next failure outside a scope overwrites the
// restored record.
void putBackFirstIoFailure(const IoFailure& failure) noexcept { firstFailure = failure; }

// Reads and clears the program's code even while a scope is current. The first-failure record
// stays readable until the next failure replaces it.
std::uint16_t takeIoError() noexcept {
    std::uint16_t code = pendingIoError;
    pendingIoError = 0;
    return code;
}

// The views point at string literals, so they stay valid for the whole run.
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
    case IoCode::lineOutOfRange:
        return "line number out of range";
    case IoCode::lineEndInText:
        return "line end in a line's text";
    case IoCode::isFolder:
        return "is a directory";
    case IoCode::lockedElsewhere:
        return "locked by another program";
    case IoCode::notRegularFile:
        return "not a regular file";
    case IoCode::pathTooLong:
        return "path too long";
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
    // No default label, so compilers can warn when a new step lacks a case here.
    case IoStep::none:
        break;
    }
    return "none";
}

// Standard categories compare by address, so every error_code of this kind must use this one
// object.
const std::error_category& ioCategory() noexcept { return category; }

}  // namespace zorv
