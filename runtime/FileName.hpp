#pragma once
// Host path names for ShortText file names.

#include <cstring>

#include <zorv/ShortText.hpp>

namespace zorv {

// A zero-terminated copy of a file name, whole; `valid` is false for a name holding byte 0,
// which no host file can have, and `cut` is true for a name that lost bytes when it was made
// into a ShortText: it names another file, so it opens nothing.
struct HostPath {
    explicit HostPath(const ShortText& name) noexcept
        : valid(std::memchr(name.data(), 0, name.size()) == nullptr), cut(name.wasCut()) {
        std::memcpy(text, name.data(), name.size());
        text[name.size()] = 0;
    }
    bool valid;
    bool cut;
    char text[ShortText::capacity + 1];
};

}  // namespace zorv
