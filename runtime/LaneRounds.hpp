#pragma once
// Rounds of four lanes of multiply and rotate over the 8-byte words of 32-byte blocks, the heart
// of the file services' checksums: with AVX-512 where the processor runs it, the four lanes in
// one register, so that a round costs one multiply's latency instead of eight multiplies.

#include <cstddef>
#include <cstdint>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZORV_LANEROUNDS_AVX512 1
#endif

namespace zorv::LaneRounds {

// The 8-byte little-endian word at `at`.
inline std::uint64_t wordAt(const unsigned char* at) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

namespace Detail {

inline std::uint64_t rotate(std::uint64_t value, int by) noexcept {
    return (value << by) | (value >> (64 - by));
}

template <int Rotation>
inline void roundsPortable(std::uint64_t (&lanes)[4], const unsigned char* bytes,
                           std::size_t blocks, std::uint64_t wordFactor,
                           std::uint64_t laneFactor) noexcept {
    for (std::size_t block = 0; block < blocks; ++block, bytes += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word = wordAt(bytes + 8 * lane);
            lanes[lane] = rotate(lanes[lane] ^ (word * wordFactor), Rotation) * laneFactor;
        }
    }
}

#if defined(ZORV_LANEROUNDS_AVX512)
// Whether this processor runs the AVX-512 code below (with 256-bit registers); asked once.
inline bool hasAvx512() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("avx512dq") != 0;
    }();
    return supported;
}

// Lane k of the register is lane k of the array, and takes the k-th word of each block: on a
// little-endian processor, the block's bytes as they lie.
template <int Rotation>
[[gnu::target("avx512f,avx512vl,avx512dq")]] inline void roundsAvx512(
    std::uint64_t (&lanes)[4], const unsigned char* bytes, std::size_t blocks,
    std::uint64_t wordFactor, std::uint64_t laneFactor) noexcept {
    __m256i state = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
    const __m256i words = _mm256_set1_epi64x(static_cast<long long>(wordFactor));
    const __m256i after = _mm256_set1_epi64x(static_cast<long long>(laneFactor));
    for (std::size_t block = 0; block < blocks; ++block, bytes += 32) {
        __m256i block32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
        __m256i mixed = _mm256_xor_si256(state, _mm256_mullo_epi64(block32, words));
        state = _mm256_mullo_epi64(_mm256_rol_epi64(mixed, Rotation), after);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), state);
}

// roundsOfSets() by AVX-512: the sets' rounds interleaved, so that the multiplies of one set
// need not wait for those of another.
template <int Rotation, std::size_t Sets>
[[gnu::target("avx512f,avx512vl,avx512dq")]] inline void setsAvx512(
    std::uint64_t (&lanes)[Sets][4], const unsigned char* const (&bytes)[Sets], std::size_t blocks,
    std::uint64_t wordFactor, std::uint64_t laneFactor) noexcept {
    __m256i state[Sets];
    for (std::size_t set = 0; set < Sets; ++set) {
        state[set] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[set]));
    }
    const __m256i words = _mm256_set1_epi64x(static_cast<long long>(wordFactor));
    const __m256i after = _mm256_set1_epi64x(static_cast<long long>(laneFactor));
    for (std::size_t at = 0; at < 32 * blocks; at += 32) {
        for (std::size_t set = 0; set < Sets; ++set) {
            __m256i block32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes[set] + at));
            __m256i mixed = _mm256_xor_si256(state[set], _mm256_mullo_epi64(block32, words));
            state[set] = _mm256_mullo_epi64(_mm256_rol_epi64(mixed, Rotation), after);
        }
    }
    for (std::size_t set = 0; set < Sets; ++set) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[set]), state[set]);
    }
}
#endif

}  // namespace Detail

// For each of the `blocks` 32-byte blocks at `bytes` in turn, and each lane k from 0 to 3:
// lane k = rotate-left(lane k XOR (word k of the block * wordFactor), Rotation) * laneFactor,
// all modulo 2^64, the words read little-endian.
template <int Rotation>
inline void rounds(std::uint64_t (&lanes)[4], const unsigned char* bytes, std::size_t blocks,
                   std::uint64_t wordFactor, std::uint64_t laneFactor) noexcept {
    static_assert(Rotation > 0 && Rotation < 64);
#if defined(ZORV_LANEROUNDS_AVX512)
    if (blocks >= 8 && Detail::hasAvx512()) {
        Detail::roundsAvx512<Rotation>(lanes, bytes, blocks, wordFactor, laneFactor);
        return;
    }
#endif
    Detail::roundsPortable<Rotation>(lanes, bytes, blocks, wordFactor, laneFactor);
}

// rounds() for `Sets` sets of lanes at once, set s over the `blocks` blocks at `bytes[s]`: for
// runs of equal length that are summed each on its own.
template <int Rotation, std::size_t Sets>
inline void roundsOfSets(std::uint64_t (&lanes)[Sets][4], const unsigned char* const (&bytes)[Sets],
                         std::size_t blocks, std::uint64_t wordFactor,
                         std::uint64_t laneFactor) noexcept {
    static_assert(Rotation > 0 && Rotation < 64);
#if defined(ZORV_LANEROUNDS_AVX512)
    if (blocks >= 8 && Detail::hasAvx512()) {
        Detail::setsAvx512<Rotation, Sets>(lanes, bytes, blocks, wordFactor, laneFactor);
        return;
    }
#endif
    for (std::size_t set = 0; set < Sets; ++set) {
        Detail::roundsPortable<Rotation>(lanes[set], bytes[set], blocks, wordFactor, laneFactor);
    }
}

}  // namespace zorv::LaneRounds
