#pragma once
// Byte scans at memory speed, for the CR and byte-26 searches of the file services.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZORV_BYTESCAN_AVX2 1
#endif

namespace zorv::ByteScan {

// The position of the last `wanted` byte among the `size` bytes at `bytes`, or `size` when there
// is none.
inline std::size_t findLast(const char* bytes, std::size_t size, char wanted) noexcept {
    // Backwards: the byte sought is usually near the end of a block.
    std::size_t end = size;
    while (end > 0) {
        if (bytes[end - 1] == wanted) {
            return end - 1;
        }
        --end;
    }
    return size;
}

namespace Detail {

#if defined(ZORV_BYTESCAN_AVX2)
// Whether this processor runs AVX2 code; asked once.
inline bool hasAvx2() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

[[gnu::target("avx2")]] inline __m256i load32(const char* bytes) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// The sum of all byte lanes of four sets of match counters.
[[gnu::target("avx2")]] inline std::size_t sumLanes(__m256i lanes0, __m256i lanes1, __m256i lanes2,
                                                    __m256i lanes3) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_sad_epu8(lanes0, zero), _mm256_sad_epu8(lanes1, zero)),
        _mm256_add_epi64(_mm256_sad_epu8(lanes2, zero), _mm256_sad_epu8(lanes3, zero)));
    return static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
}

// count() over whole 32-byte blocks; the bytes counted are the first `size` rounded down to 32.
[[gnu::target("avx2")]] inline std::size_t countAvx2(const char* bytes, std::size_t size,
                                                     char wanted) noexcept {
    std::size_t total = 0;
    std::size_t i = 0;
    const __m256i needle = _mm256_set1_epi8(wanted);
    while (size - i >= 32) {
        // Each byte lane counts up to 255 matches before the lanes are summed; four sets of
        // lanes keep four blocks in flight at once.
        std::size_t rounds = (size - i) / 128;
        if (rounds > 255) {
            rounds = 255;
        }
        __m256i lanes0 = _mm256_setzero_si256();
        __m256i lanes1 = _mm256_setzero_si256();
        __m256i lanes2 = _mm256_setzero_si256();
        __m256i lanes3 = _mm256_setzero_si256();
        for (std::size_t r = 0; r < rounds; ++r, i += 128) {
            lanes0 = _mm256_sub_epi8(lanes0, _mm256_cmpeq_epi8(load32(bytes + i), needle));
            lanes1 = _mm256_sub_epi8(lanes1, _mm256_cmpeq_epi8(load32(bytes + i + 32), needle));
            lanes2 = _mm256_sub_epi8(lanes2, _mm256_cmpeq_epi8(load32(bytes + i + 64), needle));
            lanes3 = _mm256_sub_epi8(lanes3, _mm256_cmpeq_epi8(load32(bytes + i + 96), needle));
        }
        if (rounds == 0) {
            for (; size - i >= 32; i += 32) {
                lanes0 = _mm256_sub_epi8(lanes0, _mm256_cmpeq_epi8(load32(bytes + i), needle));
            }
        }
        total += sumLanes(lanes0, lanes1, lanes2, lanes3);
    }
    return total;
}

// countBefore() over rounds of 128 bytes up to the first round that holds a `stop` byte: the
// bytes covered, with the matches among them added to `total`.
[[gnu::target("avx2")]] inline std::size_t countBeforeAvx2(const char* bytes, std::size_t size,
                                                           char wanted, char stop,
                                                           std::size_t& total) noexcept {
    const __m256i needle = _mm256_set1_epi8(wanted);
    const __m256i stopper = _mm256_set1_epi8(stop);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (;;) {
        std::size_t rounds = (size - i) / 128;
        if (rounds > 255) {
            rounds = 255;
        }
        if (rounds == 0) {
            return i;
        }
        __m256i lanes0 = zero;
        __m256i lanes1 = zero;
        __m256i lanes2 = zero;
        __m256i lanes3 = zero;
        std::size_t r = 0;
        for (; r < rounds; ++r, i += 128) {
            __m256i a = load32(bytes + i);
            __m256i b = load32(bytes + i + 32);
            __m256i c = load32(bytes + i + 64);
            __m256i d = load32(bytes + i + 96);
            __m256i stops = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(a, stopper), _mm256_cmpeq_epi8(b, stopper)),
                _mm256_or_si256(_mm256_cmpeq_epi8(c, stopper), _mm256_cmpeq_epi8(d, stopper)));
            if (_mm256_testz_si256(stops, stops) == 0) {
                break;
            }
            lanes0 = _mm256_sub_epi8(lanes0, _mm256_cmpeq_epi8(a, needle));
            lanes1 = _mm256_sub_epi8(lanes1, _mm256_cmpeq_epi8(b, needle));
            lanes2 = _mm256_sub_epi8(lanes2, _mm256_cmpeq_epi8(c, needle));
            lanes3 = _mm256_sub_epi8(lanes3, _mm256_cmpeq_epi8(d, needle));
        }
        total += sumLanes(lanes0, lanes1, lanes2, lanes3);
        if (r < rounds) {
            return i;
        }
    }
}
#endif

}  // namespace Detail

// How many of the `size` bytes at `bytes` equal `wanted`.
inline std::size_t count(const char* bytes, std::size_t size, char wanted) noexcept {
    std::size_t total = 0;
    std::size_t i = 0;
#if defined(ZORV_BYTESCAN_AVX2)
    if (size >= 256 && Detail::hasAvx2()) {
        total = Detail::countAvx2(bytes, size, wanted);
        i = size & ~std::size_t{31};
    }
#endif
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(wanted);
    while (size - i >= 16) {
        // Each byte lane counts up to 255 matches before the lanes are summed.
        std::size_t blocks = (size - i) / 16;
        if (blocks > 255) {
            blocks = 255;
        }
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            __m128i chunk;
            std::memcpy(&chunk, bytes + i, sizeof chunk);
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, needle));
        }
        __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < size; ++i) {
        total += bytes[i] == wanted ? 1U : 0U;
    }
    return total;
}

// A count of bytes in front of a stop byte.
struct CountBefore {
    // How many bytes before `stop` equal the byte counted.
    std::size_t count = 0;
    // Offset of the first stop byte, or the size when there is none.
    std::size_t stop = 0;
};

// How many of the bytes in front of the first `stop` byte (of all `size` bytes at `bytes` when
// there is none) equal `wanted`, and where that stop byte is: one pass for both.
inline CountBefore countBefore(const char* bytes, std::size_t size, char wanted,
                               char stop) noexcept {
    CountBefore result;
    std::size_t done = 0;
#if defined(ZORV_BYTESCAN_AVX2)
    if (size >= 256 && Detail::hasAvx2()) {
        done = Detail::countBeforeAvx2(bytes, size, wanted, stop, result.count);
    }
#endif
    const void* hit = std::memchr(bytes + done, stop, size - done);
    result.stop =
        hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) : size;
    result.count += count(bytes + done, result.stop - done, wanted);
    return result;
}

// Offset of the `nth` (from 1) of the `size` bytes at `bytes` that equals `wanted`, or `size`
// when there are fewer.
inline std::size_t findNth(const char* bytes, std::size_t size, char wanted,
                           std::size_t nth) noexcept {
    if (nth == 0) {
        return 0;
    }
    // Whole pieces are counted in bulk; only the piece that holds the byte is searched for it.
    constexpr std::size_t piece = 1024;
    std::size_t offset = 0;
    while (size - offset > piece) {
        std::size_t found = count(bytes + offset, piece, wanted);
        if (found >= nth) {
            break;
        }
        nth -= found;
        offset += piece;
    }
    for (;;) {
        const void* hit = std::memchr(bytes + offset, wanted, size - offset);
        if (hit == nullptr) {
            return size;
        }
        offset = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
        if (--nth == 0) {
            return offset;
        }
        ++offset;
    }
}

// The matches that findNthOrLast() found.
struct NthMatch {
    // How many: the nth, or all of them when there are fewer.
    std::size_t count = 0;
    // Offset of the last of them, or the size when there are none.
    std::size_t at = 0;
};

namespace Detail {

// A mask of the bytes among the 64 at `bytes` that equal `wanted`, bit i for byte i.
inline std::uint64_t matchMask64(const char* bytes, char wanted) noexcept {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(wanted);
    for (std::size_t part = 0; part < 4; ++part) {
        __m128i chunk;
        std::memcpy(&chunk, bytes + 16 * part, sizeof chunk);
        mask |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle))))
                << (16 * part);
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
        mask |= static_cast<std::uint64_t>(bytes[i] == wanted ? 1 : 0) << i;
    }
#endif
    return mask;
}

// The bits set in `mask`, inline where the processor's own count may not be there.
inline std::size_t bitsSet(std::uint64_t mask) noexcept {
    mask -= (mask >> 1) & 0x5555555555555555ULL;
    mask = (mask & 0x3333333333333333ULL) + ((mask >> 2) & 0x3333333333333333ULL);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((mask * 0x0101010101010101ULL) >> 56);
}

// findNthOrLast() from `result` on, 64 bytes at a time from `from`: a mask of their matches,
// counted whole; in the block that holds the nth, the matches in front of it cleared away.
inline NthMatch nthByMasks(const char* bytes, std::size_t from, std::size_t size, char wanted,
                           std::size_t nth, NthMatch result) noexcept {
    std::size_t i = from;
    for (; size - i >= 64; i += 64) {
        std::uint64_t mask = matchMask64(bytes + i, wanted);
        if (mask == 0) {
            continue;
        }
        std::size_t found = bitsSet(mask);
        if (result.count + found < nth) {
            result.count += found;
            result.at = i + 63 - static_cast<std::size_t>(std::countl_zero(mask));
            continue;
        }
        for (std::size_t before = nth - result.count - 1; before > 0; --before) {
            mask &= mask - 1;
        }
        result.count = nth;
        result.at = i + static_cast<std::size_t>(std::countr_zero(mask));
        return result;
    }
    for (; i < size; ++i) {
        if (bytes[i] == wanted) {
            result.at = i;
            if (++result.count == nth) {
                return result;
            }
        }
    }
    return result;
}

#if defined(ZORV_BYTESCAN_AVX2)
// Whether this processor runs the AVX2 code with its own count of bits set; asked once.
inline bool hasAvx2AndPopcount() noexcept {
    static const bool supported = hasAvx2() && __builtin_cpu_supports("popcnt") != 0;
    return supported;
}

// findNthOrLast() by AVX2: pieces of 4 KiB counted in bulk while the nth lies well past them,
// the rest 64 bytes at a time by masks counted without a branch on each, and the last match of
// fewer found from the end.
[[gnu::target("avx2,popcnt")]] inline NthMatch findNthOrLastAvx2(const char* bytes,
                                                                 std::size_t size, char wanted,
                                                                 std::size_t nth) noexcept {
    constexpr std::size_t piece = 4096;
    constexpr std::size_t manyAhead = 128;
    const __m256i needle = _mm256_set1_epi8(wanted);
    std::size_t counted = 0;
    std::size_t i = 0;
    while (i < size) {
        if (nth - counted > manyAhead && size - i > piece) {
            std::size_t found = countAvx2(bytes + i, piece, wanted);
            if (counted + found < nth) {
                counted += found;
                i += piece;
                continue;
            }
        }
        std::size_t end = size - i > piece ? i + piece : size;
        for (; end - i >= 64; i += 64) {
            auto low = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(bytes + i), needle)));
            auto high = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(bytes + i + 32), needle)));
            std::uint64_t mask = low | (static_cast<std::uint64_t>(high) << 32);
            auto found = static_cast<std::size_t>(__builtin_popcountll(mask));
            if (counted + found >= nth) {
                for (std::size_t before = nth - counted - 1; before > 0; --before) {
                    mask &= mask - 1;
                }
                return {nth, i + static_cast<std::size_t>(__builtin_ctzll(mask))};
            }
            counted += found;
        }
        if (end == size) {
            for (; i < size; ++i) {
                if (bytes[i] == wanted && ++counted == nth) {
                    return {nth, i};
                }
            }
        }
    }
    return {counted, counted > 0 ? findLast(bytes, size, wanted) : size};
}
#endif

}  // namespace Detail

namespace Detail {

// findNthOrLast() on any processor: the first bytes searched match by match, the pieces after
// them counted in bulk, and only the piece that holds the nth searched.
inline NthMatch findNthOrLastPortable(const char* bytes, std::size_t size, char wanted,
                                      std::size_t nth) noexcept {
    NthMatch result{0, size};
    if (nth == 0) {
        return result;
    }
    constexpr std::size_t first = 256;
    constexpr std::size_t piece = 1024;
    std::size_t head = size < first ? size : first;
    result = nthByMasks(bytes, 0, head, wanted, nth, result);
    if (result.count == nth) {
        return result;
    }
    std::size_t offset = head;
    std::size_t lastPiece = size;  // the last piece counted with a match in it
    while (size - offset > piece) {
        std::size_t found = count(bytes + offset, piece, wanted);
        if (result.count + found >= nth) {
            break;
        }
        if (found > 0) {
            result.count += found;
            lastPiece = offset;
        }
        offset += piece;
    }
    std::size_t before = result.count;
    result = nthByMasks(bytes, offset, size, wanted, nth, result);
    if (result.count == before && lastPiece < size) {
        result.at = lastPiece + findLast(bytes + lastPiece, piece, wanted);
    }
    return result;
}

}  // namespace Detail

// The `nth` (from 1) of the `size` bytes at `bytes` that equals `wanted`, or when there are fewer,
// the last of them, in one pass that stops at the nth, so that the bytes past it cost little.
inline NthMatch findNthOrLast(const char* bytes, std::size_t size, char wanted,
                              std::size_t nth) noexcept {
#if defined(ZORV_BYTESCAN_AVX2)
    if (nth > 0 && Detail::hasAvx2AndPopcount()) {
        return Detail::findNthOrLastAvx2(bytes, size, wanted, nth);
    }
#endif
    return Detail::findNthOrLastPortable(bytes, size, wanted, nth);
}

// Offset of the first byte of the `size` bytes at `bytes` that is CR (13) or 26, or `size`.
inline std::size_t findLineStop(const char* bytes, std::size_t size) noexcept {
    const void* cr = std::memchr(bytes, '\r', size);
    std::size_t limit =
        cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes) : size;
    const void* eof = std::memchr(bytes, 26, limit);
    return eof != nullptr ? static_cast<std::size_t>(static_cast<const char*>(eof) - bytes) : limit;
}

// A run of whole lines: `length` bytes holding `lines` lines.
struct LineRun {
    std::size_t length = 0;
    std::size_t lines = 0;
};

namespace Detail {

// Length of the longest run at the start of the `size` bytes at `bytes` of whole lines that
// each end in CR LF, with no byte 26 and no CR other than those of the line ends; `afterCr` when
// the byte before them is a CR, so that the first byte must be LF and ends a line.
inline std::size_t wholeLinesFrom(const char* bytes, std::size_t size, bool afterCr) noexcept {
    std::size_t length = 0;
    std::size_t i = 0;
    // Whether the byte before position i is a CR, so that the byte at i must be LF.
    std::uint64_t carry = afterCr ? 1 : 0;
#if defined(__SSE2__)
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i subs = _mm_set1_epi8(26);
    for (; size - i >= 64; i += 64) {
        std::uint64_t cr = 0;
        std::uint64_t lf = 0;
        std::uint64_t sub = 0;
        for (int part = 0; part < 4; ++part) {
            __m128i chunk;
            std::memcpy(&chunk, bytes + i + 16 * static_cast<std::size_t>(part), sizeof chunk);
            auto shift = static_cast<unsigned>(16 * part);
            cr |= static_cast<std::uint64_t>(
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, crs))))
                  << shift;
            lf |= static_cast<std::uint64_t>(
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lfs))))
                  << shift;
            sub |= static_cast<std::uint64_t>(
                       static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, subs))))
                   << shift;
        }
        std::uint64_t needLf = (cr << 1) | carry;
        std::uint64_t bad = sub | (needLf & ~lf);
        std::uint64_t ends = needLf & lf;
        if (bad != 0) {
            ends &= (bad & (~bad + 1)) - 1;  // only the line ends in front of the first fault
        }
        if (ends != 0) {
            length = i + 64 - static_cast<std::size_t>(std::countl_zero(ends));
        }
        if (bad != 0) {
            return length;
        }
        carry = cr >> 63;
    }
#endif
    for (bool needLf = carry != 0; i < size; ++i) {
        char byte = bytes[i];
        if (needLf) {
            if (byte != '\n') {
                break;
            }
            needLf = false;
            length = i + 1;
        } else if (byte == 26) {
            break;
        } else {
            needLf = byte == '\r';
        }
    }
    return length;
}

#if defined(ZORV_BYTESCAN_AVX2)
// Bytes at the start of the `size` at `bytes`, in rounds of 128, in which every CR has an LF
// right after it and there is no byte 26. The byte after the last round is looked at too.
[[gnu::target("avx2")]] inline std::size_t cleanRoundsAvx2(const char* bytes,
                                                           std::size_t size) noexcept {
    const __m256i crs = _mm256_set1_epi8('\r');
    const __m256i lfs = _mm256_set1_epi8('\n');
    const __m256i subs = _mm256_set1_epi8(26);
    std::size_t i = 0;
    while (size - i > 128) {
        __m256i bad = _mm256_setzero_si256();
        for (std::size_t part = 0; part < 128; part += 32) {
            __m256i here = load32(bytes + i + part);
            __m256i next = load32(bytes + i + part + 1);
            __m256i loneCr =
                _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lfs), _mm256_cmpeq_epi8(here, crs));
            bad = _mm256_or_si256(bad, _mm256_or_si256(loneCr, _mm256_cmpeq_epi8(here, subs)));
        }
        if (_mm256_testz_si256(bad, bad) == 0) {
            break;
        }
        i += 128;
    }
    return i;
}
#endif

// wholeLinesFrom() at the start of the bytes, with the clean stretch in front passed in bulk.
inline std::size_t wholeLinesLength(const char* bytes, std::size_t size) noexcept {
    std::size_t clean = 0;
#if defined(ZORV_BYTESCAN_AVX2)
    if (size > 256 && hasAvx2()) {
        clean = cleanRoundsAvx2(bytes, size);
    }
#endif
    if (clean == 0) {
        return wholeLinesFrom(bytes, size, false);
    }
    // Every line end in the clean stretch counts; the run goes on past it as far as it can.
    std::size_t rest = wholeLinesFrom(bytes + clean, size - clean, bytes[clean - 1] == '\r');
    if (rest > 0) {
        return clean + rest;
    }
    std::size_t lastCr = findLast(bytes, clean, '\r');
    return lastCr < clean ? lastCr + 2 : 0;
}

}  // namespace Detail

// The longest run at the start of the `size` bytes at `bytes` of at most `maxLines` whole lines
// that each end in CR LF, with no byte 26 and no CR other than those of the line ends: bytes
// that a line-by-line copy writing each line and a CR LF would reproduce unchanged. A line
// whose CR LF is not wholly inside the bytes is not part of the run.
inline LineRun wholeLines(const char* bytes, std::size_t size, std::size_t maxLines) noexcept {
    LineRun run;
    if (maxLines == 0) {
        return run;
    }
    run.length = Detail::wholeLinesLength(bytes, size);
    // Inside such a run every CR ends a line.
    run.lines = count(bytes, run.length, '\r');
    if (run.lines > maxLines) {
        run.length = findNth(bytes, run.length, '\r', maxLines) + 2;
        run.lines = maxLines;
    }
    return run;
}

}  // namespace zorv::ByteScan
