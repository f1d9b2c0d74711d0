#pragma once
// Fixed transfer buffers shared by all files. An operation holds at most three files open at
// once, so a handful of buffers serve the whole program and no file needs memory of its own.

#include <cstddef>

#include <zorv/RuntimeExport.hpp>

namespace zorv {

class ZORV_RUNTIME_API IoBuffer {
public:
    // Bytes in each buffer.
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

    // Takes a free buffer from the pool; valid() is false when none is free.
    IoBuffer() noexcept : IoBuffer(1) {}
    // Takes up to `wanted` adjacent free buffers as one of size() bytes: the longest run free,
    // the lowest such, when fewer are. For a file read straight through, where a larger buffer
    // means fewer host calls.
    explicit IoBuffer(int wanted) noexcept;
    IoBuffer(const IoBuffer&) = delete;
    IoBuffer& operator=(const IoBuffer&) = delete;
    // Gives the buffer back.
    ~IoBuffer();

    [[nodiscard]] bool valid() const noexcept { return bytes_ != nullptr; }
    [[nodiscard]] char* data() const noexcept { return bytes_; }
    // Bytes in this buffer; 0 when it is not valid.
    [[nodiscard]] std::size_t size() const noexcept {
        return static_cast<std::size_t>(count_) * capacity;
    }

    // For files that keep a buffer across calls: a free buffer, or null when none is free.
    static char* take() noexcept;
    // Returns a buffer that take() gave.
    static void give(char* bytes) noexcept;

private:
    char* bytes_ = nullptr;
    int count_ = 0;
};

}  // namespace zorv
