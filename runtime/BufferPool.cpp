#include "runtime/BufferPool.hpp"

namespace zorv {
namespace {

constexpr int poolSize = 6;
alignas(64) char poolBytes[poolSize][IoBuffer::capacity];
bool poolTaken[poolSize] = {};

// Marks the longest run of free buffers, up to `wanted` long (the lowest such), as taken: its
// first buffer, or null when none is free, with the run's length in `count`.
char* claim(int wanted, int& count) noexcept {
    int bestStart = 0;
    int bestLength = 0;
    for (int start = 0; start < poolSize && bestLength < wanted; ++start) {
        int length = 0;
        while (start + length < poolSize && length < wanted && !poolTaken[start + length]) {
            ++length;
        }
        if (length > bestLength) {
            bestStart = start;
            bestLength = length;
        }
        start += length;
    }
    for (int i = bestStart; i < bestStart + bestLength; ++i) {
        poolTaken[i] = true;
    }
    count = bestLength;
    return bestLength > 0 ? poolBytes[bestStart] : nullptr;
}

// Frees the run of `count` buffers that starts at `bytes`.
void release(const char* bytes, int count) noexcept {
    auto first =
        static_cast<int>(static_cast<std::size_t>(bytes - poolBytes[0]) / IoBuffer::capacity);
    for (int i = first; i < first + count; ++i) {
        poolTaken[i] = false;
    }
}

}  // namespace

char* IoBuffer::take() noexcept {
    int count = 0;
    return claim(1, count);
}

void IoBuffer::give(char* bytes) noexcept { release(bytes, 1); }

IoBuffer::IoBuffer(int wanted) noexcept { bytes_ = claim(wanted, count_); }

IoBuffer::~IoBuffer() {
    if (bytes_ != nullptr) {
        release(bytes_, count_);
    }
}

}  // namespace zorv
