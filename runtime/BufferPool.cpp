#include "runtime/BufferPool.hpp"

namespace Runtime {
namespace {

constexpr int poolSize = 6;
alignas(64) char poolBytes[poolSize][IoBuffer::capacity];
bool poolTaken[poolSize] = {};

}  // namespace

char* IoBuffer::take() noexcept {
    for (int i = 0; i < poolSize; ++i) {
        if (!poolTaken[i]) {
            poolTaken[i] = true;
            return poolBytes[i];
        }
    }
    return nullptr;
}

void IoBuffer::give(char* bytes) noexcept {
    for (int i = 0; i < poolSize; ++i) {
        if (poolBytes[i] == bytes) {
            poolTaken[i] = false;
        }
    }
}

IoBuffer::IoBuffer(int wanted) noexcept {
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
    count_ = bestLength;
    bytes_ = bestLength > 0 ? poolBytes[bestStart] : nullptr;
}

IoBuffer::~IoBuffer() {
    if (bytes_ == nullptr) {
        return;
    }
    auto first = static_cast<int>(static_cast<std::size_t>(bytes_ - poolBytes[0]) / capacity);
    for (int i = first; i < first + count_; ++i) {
        poolTaken[i] = false;
    }
}

}  // namespace Runtime
