#pragma once
// A write whose rebuild and its undo both fail part-way, so that its record stands and its copy
// stays for the put-back: every length set after the first fails; and a line whose write takes
// a copy.

#include <cstdint>
#include <string>

#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

namespace LineFileTests {

// Makes every truncation after the first fail with an input/output error, until the host
// calls are put back.
inline void failLengthsAfterTheFirst() {
    static int cuts = 0;
    cuts = 0;
    zorv::hostCalls.truncate = [](zorv::Host::Handle handle, std::int64_t length) {
        if (++cuts >= 2) {
            zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
            return -1;
        }
        return zorv::realHostCalls.truncate(handle, length);
    };
}

// `text` made longer than the bytes a record holds in place of a copy, so that a write of it
// takes a copy beside the file.
inline std::string takingACopy(std::string text) {
    text.resize(text.size() < 500 ? 500 : text.size(), '.');
    return text;
}

}  // namespace LineFileTests
