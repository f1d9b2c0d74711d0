/*
 * Holds the bytes of one read in a single static block, labelled with the memo's address, the
 * file's stamp and the offset; keepRead overwrites it whole, and takeKept serves from it only when
 * the label matches.
 */
#include "linefiles/ReadCache.hpp"

#include <cstring>

namespace zorv::LineFiles::LineMemo {
namespace {

// The bytes from `base` on of the file whose stamp is `stamp`, read through the memo `memo`.
struct KeptBytes {
    bool valid = false;
    const Memo* memo = nullptr;
    Stamp stamp;
    std::uint64_t base = 0;
    std::size_t length = 0;
    char bytes[keptCapacity];
};

KeptBytes kept;

}  // namespace

void keepRead(const Memo* memo, const Stamp& stamp, std::uint64_t base, const char* bytes,
              std::size_t count) noexcept {
    kept.valid = true;
    kept.memo = memo;
    kept.stamp = stamp;
    kept.base = base;
    kept.length = count < keptCapacity ? count : keptCapacity;
    std::memcpy(kept.bytes, bytes, kept.length);
}

bool takeKept(const Memo* memo, const Stamp& stamp, std::uint64_t base, char* into,
              std::size_t most, std::size_t& taken) noexcept {
    if (!kept.valid || kept.memo != memo || !(kept.stamp == stamp) || base < kept.base ||
        base >= kept.base + kept.length) {
        return false;
    }
    auto from = static_cast<std::size_t>(base - kept.base);
    // The copy ends where the kept bytes do, so it may be shorter than asked: with base 1000 and
    // 4096 bytes kept, asking for 512 from 5000 gives 96.
    taken = kept.length - from < most ? kept.length - from : most;
    std::memcpy(into, kept.bytes + from, taken);
    return true;
}

void dropKept(const Memo* memo) noexcept {
    if (kept.memo == memo) {
        kept.valid = false;
    }
}

}  // namespace zorv::LineFiles::LineMemo
