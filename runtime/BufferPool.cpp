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

IoBuffer::IoBuffer() noexcept : bytes_(take()) {}

IoBuffer::~IoBuffer() {
    if (bytes_ != nullptr) {
        give(bytes_);
    }
}

}  // namespace Runtime
