/*
 * One static block holds the bytes of the latest keepRead, whichever slot it came from, and
 * takeKept serves from it only while slot, stamp and offset all match; on false the caller's
 * buffer and count stay untouched.
 */
#include "linefiles/ReadCache.hpp"

#include <cstring>

namespace zorv::LineFiles::LineMemo {
namespace {

// The bytes from `base` on of the file whose stamp is `stamp`, read through the memo of `slot`.
struct KeptBytes {
    bool valid = false;
    int slot = 0;
    Stamp stamp;
    std::uint64_t base = 0;
    std::size_t length = 0;
    char bytes[keptCapacity];
};

KeptBytes kept;

}  // namespace

void keepRead(int slot, const Stamp& stamp, std::uint64_t base, const char* bytes,
              std::size_t count) noexcept {
    kept.valid = true;
    kept.slot = slot;
    kept.stamp = stamp;
    kept.base = base;
    kept.length = count < keptCapacity ? count : keptCapacity;
    std::memcpy(kept.bytes, bytes, kept.length);
}

bool takeKept(int slot, const Stamp& stamp, std::uint64_t base, char* into, std::size_t most,
              std::size_t& taken) noexcept {
    // The range is half open: base 8192 with length 4096 serves offsets 8192 to 12287, and length
    // 0 serves none.
    if (!kept.valid || kept.slot != slot || !(kept.stamp == stamp) || base < kept.base ||
        base >= kept.base + kept.length) {
        return false;
    }
    auto from = static_cast<std::size_t>(base - kept.base);
    // In that block, offset 10000 gives 1808 here and leaves 2288 bytes to take.
    taken = kept.length - from < most ? kept.length - from : most;
    std::memcpy(into, kept.bytes + from, taken);
    return true;
}

void dropKept(int slot) noexcept {
    if (kept.slot == slot) {
        kept.valid = false;
    }
}

}  // namespace zorv::LineFiles::LineMemo
