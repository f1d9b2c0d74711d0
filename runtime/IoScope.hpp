#pragma once
// A scope of one call of the handle (LineFile.hpp) on one thread: while one lives on a thread,
// the failures that steps on that thread record go to it, not to the program's pending code and
// failure record, and the steps see its code as the one pending; a buffer it is given serves
// the first file that takes one. So the handle's calls run beside each other, on any threads,
// and beside the units, whose state they never touch. The units' own calls run in no scope:
// for them nothing changes. Internal to the library: not installed.

#include <cstdint>

#include <zorv/IoError.hpp>
#include <zorv/RuntimeExport.hpp>

namespace zorv {

class ZORV_RUNTIME_API IoScope {
public:
    /// Makes this the scope of the thread's steps; `buffer` (null for none) holds
    /// IoBuffer::capacity bytes that the first file to take a buffer gets.
    explicit IoScope(char* buffer = nullptr) noexcept;
    IoScope(const IoScope&) = delete;
    IoScope& operator=(const IoScope&) = delete;
    /// Gives the thread's steps back to the scope that was current before.
    ~IoScope();

    /// The code pending in the scope, 0 while nothing failed.
    std::uint16_t code = 0;
    /// The first failure recorded in the scope.
    IoFailure first;
    /// The buffer the scope was given, and whether a file holds it now.
    char* buffer = nullptr;
    bool bufferTaken = false;

    /// The scope of this thread's steps; null when none lives.
    [[nodiscard]] static IoScope* current() noexcept;

private:
    IoScope* previous_;
};

/// The code pending for the steps on this thread: the current scope's, or the program's own
/// (`pendingIoError`) when none lives.
[[nodiscard]] ZORV_RUNTIME_API std::uint16_t& pendingCode() noexcept;

}  // namespace zorv
