#pragma once
// Byte scans at memory speed, for the CR and byte-26 searches of the file services.

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Runtime::ByteScan {

// How many of the `size` bytes at `bytes` equal `wanted`.
inline std::size_t count(const char* bytes, std::size_t size, char wanted) noexcept {
    std::size_t total = 0;
    std::size_t i = 0;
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

// Offset of the first byte of the `size` bytes at `bytes` that is CR (13) or 26, or `size`.
inline std::size_t findLineStop(const char* bytes, std::size_t size) noexcept {
    const void* cr = std::memchr(bytes, '\r', size);
    std::size_t limit = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes) : size;
    const void* eof = std::memchr(bytes, 26, limit);
    return eof != nullptr ? static_cast<std::size_t>(static_cast<const char*>(eof) - bytes) : limit;
}

}  // namespace Runtime::ByteScan
