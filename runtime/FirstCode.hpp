#pragma once
// A scope whose failures do not hide the one that came before it.

#include <cstdint>

#include <zorv/IoError.hpp>
#include "runtime/IoScope.hpp"

namespace zorv {

// Keeps the code that is pending when it is made: when one was pending, that code is pending
// again when the scope ends, whatever the steps inside recorded; when none was, what they
// recorded stays. For the clean-up after a failure, whose own failures must not replace the
// code of the failure that made it necessary.
class KeepFirstCode {
public:
    KeepFirstCode() noexcept : code_(pendingCode()) {}
    KeepFirstCode(const KeepFirstCode&) = delete;
    KeepFirstCode& operator=(const KeepFirstCode&) = delete;
    ~KeepFirstCode() {
        if (code_ != 0) {
            pendingCode() = code_;
        }
    }

private:
    std::uint16_t code_;
};

}  // namespace zorv
