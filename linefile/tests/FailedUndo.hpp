#pragma once
// A write whose rebuild and its undo both fail part-way, so that its record stands and its copy
// stays for the put-back: every length set after the first fails.

#include <cstdint>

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

}  // namespace LineFileTests
