#pragma once
// Fixed transfer buffers shared by all files. An operation holds at most three files open at
// once, so a handful of buffers serve the whole program and no file needs memory of its own.

#include <cstddef>

namespace Runtime {

class IoBuffer {
public:
    // Bytes in each buffer.
    static constexpr std::size_t capacity = 64 * 1024;

    // Takes a free buffer from the pool; valid() is false when none is free.
    IoBuffer() noexcept;
    IoBuffer(const IoBuffer&) = delete;
    IoBuffer& operator=(const IoBuffer&) = delete;
    // Gives the buffer back.
    ~IoBuffer();

    [[nodiscard]] bool valid() const noexcept { return bytes_ != nullptr; }
    [[nodiscard]] char* data() const noexcept { return bytes_; }

    // For files that keep a buffer across calls: a free buffer, or null when none is free.
    static char* take() noexcept;
    // Returns a buffer that take() gave.
    static void give(char* bytes) noexcept;

private:
    char* bytes_;
};

}  // namespace Runtime
