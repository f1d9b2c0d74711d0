// The parts of the host layer that every host shares: they use only the host-call table and
// the per-host wrappers, so each host fills in the calls and these loops stay in one place.
// The host's texts for its errors (IoError.hpp) and the scoped signal hold are served here too.

#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

#include <csignal>

#include "runtime/SignalHold.hpp"

namespace zorv::Host {

void recordFailure(IoStep step, std::string_view name) noexcept {
    int error = lastError();
    recordIoFailure(codeFor(error), step, error, name);
}

void recordFailure(IoStep step, std::string_view name, std::uint16_t code) noexcept {
    recordIoFailure(code, step, lastError(), name);
}

std::ptrdiff_t readFull(Handle handle, void* buffer, std::size_t count) noexcept {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::ptrdiff_t got = readSome(handle, bytes + done, count - done);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(done);
}

std::size_t writeFull(Handle handle, const void* buffer, std::size_t count) noexcept {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::ptrdiff_t put = writeSome(handle, bytes + done, count - done);
        if (put < 0) {
            break;
        }
        if (put == 0) {
            setLastError(diskFullError());
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

namespace {
// Nesting depth of holdSignals, and whether the outermost hold took effect.
// Each thread's own: a thread holds the signals that reach it (its signal mask).
constinit thread_local volatile std::sig_atomic_t holdDepth = 0;
constinit thread_local volatile std::sig_atomic_t holding = 0;
}  // namespace

void holdSignals() noexcept {
    std::sig_atomic_t depth = holdDepth;
    holdDepth = depth + 1;
    if (depth != 0) {
        return;
    }
    int error = lastError();
    holding = hostCalls.holdSignals() == 0 ? 1 : 0;
    setLastError(error);
}

void releaseSignals() noexcept {
    std::sig_atomic_t depth = holdDepth;
    if (depth == 0) {
        return;
    }
    holdDepth = depth - 1;
    if (depth != 1 || holding == 0) {
        return;
    }
    holding = 0;
    int error = lastError();
    hostCalls.releaseSignals();
    setLastError(error);
}

}  // namespace zorv::Host

namespace zorv {

std::string_view hostErrorText(int hostError) noexcept { return Host::errorText(hostError); }

SignalHold::SignalHold() noexcept { Host::holdSignals(); }

SignalHold::~SignalHold() { Host::releaseSignals(); }

}  // namespace zorv
