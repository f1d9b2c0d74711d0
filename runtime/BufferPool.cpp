#include "runtime/BufferPool.hpp"

#include <atomic>

#include "runtime/IoScope.hpp"
#include "runtime/SpinTurn.hpp"

namespace zorv {
namespace {

constexpr int poolSize = 6;
alignas(64) char poolBytes[poolSize][IoBuffer::capacity];
bool poolTaken[poolSize] = {};
// Held while the pool's marks change: the handle's calls take buffers on any thread.
constinit std::atomic_flag poolBusy;

// Marks the longest run of free buffers, up to `wanted` long (the lowest such), as taken: its
// first buffer, or null when none is free, with the run's length in `count`.
char* claim(int wanted, int& count) noexcept {
    SpinTurn turn(poolBusy);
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
    SpinTurn turn(poolBusy);
    auto first =
        static_cast<int>(static_cast<std::size_t>(bytes - poolBytes[0]) / IoBuffer::capacity);
    for (int i = first; i < first + count; ++i) {
        poolTaken[i] = false;
    }
}

// The current scope's own buffer, when it has one free.
char* fromScope() noexcept {
    IoScope* scope = IoScope::current();
    if (scope == nullptr || scope->buffer == nullptr || scope->bufferTaken) {
        return nullptr;
    }
    scope->bufferTaken = true;
    return scope->buffer;
}

// Gives `bytes` back to the current scope when it is the scope's buffer.
bool toScope(const char* bytes) noexcept {
    IoScope* scope = IoScope::current();
    if (scope == nullptr || scope->buffer != bytes) {
        return false;
    }
    scope->bufferTaken = false;
    return true;
}

}  // namespace

char* IoBuffer::take() noexcept {
    if (char* own = fromScope()) {
        return own;
    }
    int count = 0;
    return claim(1, count);
}

void IoBuffer::give(char* bytes) noexcept {
    if (!toScope(bytes)) {
        release(bytes, 1);
    }
}

IoBuffer::IoBuffer(int wanted) noexcept {
    if (wanted == 1 && (bytes_ = fromScope()) != nullptr) {
        count_ = 1;
        return;
    }
    bytes_ = claim(wanted, count_);
}

IoBuffer::~IoBuffer() {
    if (bytes_ != nullptr && !toScope(bytes_)) {
        release(bytes_, count_);
    }
}

}  // namespace zorv
