#pragma once
// A file's path as the engine takes it: any length, ended by byte 0, held by the caller for the
// length of the call. The units fill one from their ShortText names (HostPath), the handle from
// the path it keeps on the heap.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace zorv {

/// A path of any length, ended by byte 0, that the caller keeps alive while it is used.
struct PathRef {
    /// The bytes, followed by byte 0.
    const char* text = "";
    /// The bytes before the final byte 0.
    std::size_t size = 0;

    constexpr PathRef() noexcept = default;
    /// The `size` bytes at `text`, which byte 0 follows.
    constexpr PathRef(const char* bytes, std::size_t length) noexcept : text(bytes), size(length) {}

    /// The path's bytes.
    [[nodiscard]] std::string_view view() const noexcept { return {text, size}; }
    /// Whether the path is empty.
    [[nodiscard]] bool empty() const noexcept { return size == 0; }
    /// Whether a byte 0 lies inside the path: no host file has such a name.
    [[nodiscard]] bool holdsZero() const noexcept {
        return size != 0 && std::memchr(text, 0, size) != nullptr;
    }
};

/// Room the caller gives the engine for names it makes from a path (a copy's name beside the
/// file): at least the path's size and `nameRoomExtra` bytes.
struct NameRoom {
    char* bytes = nullptr;
    std::size_t size = 0;
};

/// Bytes a name made from a path takes beyond the path's own, byte 0 included.
inline constexpr std::size_t nameRoomExtra = 80;

}  // namespace zorv
