#pragma once
// A turn at a few shared words, taken by spinning: for state that calls on several threads
// change for a moment (the buffer pool's marks, a process-wide signal action), where a mutex
// would need making before any code runs. Internal to the library: not installed.

#include <atomic>

namespace zorv {

/// Holds `busy` for the life of the object.
class SpinTurn {
public:
    explicit SpinTurn(std::atomic_flag& busy) noexcept : busy_(busy) {
        while (busy_.test_and_set(std::memory_order_acquire)) {
        }
    }
    SpinTurn(const SpinTurn&) = delete;
    SpinTurn& operator=(const SpinTurn&) = delete;
    ~SpinTurn() { busy_.clear(std::memory_order_release); }

private:
    std::atomic_flag& busy_;
};

}  // namespace zorv
