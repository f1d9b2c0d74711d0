#pragma once
// The POSIX host's handles: a `Host::Handle` is the file descriptor itself. Exposed to tests,
// which look at an open handle with the system's own calls.

#include "runtime/Host.hpp"

namespace zorv::Posix {

// The file descriptor behind `handle`.
inline int descriptorOf(Host::Handle handle) noexcept { return static_cast<int>(handle); }

// The handle of the open file descriptor `descriptor` (-1: `Host::noHandle`).
inline Host::Handle handleOf(int descriptor) noexcept {
    return static_cast<Host::Handle>(descriptor);
}

}  // namespace zorv::Posix
