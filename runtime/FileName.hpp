#pragma once
// File names as the host takes them, and the names it is never asked about.

#include <cstring>

#include <zorv/IoError.hpp>
#include <zorv/ShortText.hpp>
#include "runtime/IoFailureRecord.hpp"
#include "runtime/PathRef.hpp"

namespace zorv {

// A zero-terminated copy of a file name, whole, for the host calls.
struct HostPath {
    explicit HostPath(const ShortText& name) noexcept {
        std::memcpy(text, name.data(), name.size());
        text[name.size()] = 0;
        size = name.size();
    }
    /// The path as the engine takes it.
    [[nodiscard]] PathRef ref() const noexcept { return {text, size}; }
    char text[ShortText::capacity + 1];
    std::size_t size = 0;
};

// Records 3 for a name that lost bytes when it was made into a ShortText: it names another
// file, so it opens nothing and nothing is done to it. True when the name was cut.
inline bool refuseCutName(const ShortText& name) noexcept {
    if (!name.wasCut()) {
        return false;
    }
    recordIoFailure(IoCode::pathNotFound, IoStep::open, 0, name.view());
    return true;
}

// Whether the host is never asked to open `name`: a cut name, or one holding byte 0, which no
// host file has.
inline bool opensNothing(const ShortText& name) noexcept {
    return name.wasCut() || std::memchr(name.data(), 0, name.size()) != nullptr;
}

// Records the code of a name that opens nothing, before any host call: 3 for a cut name (see
// refuseCutName), 2 for one holding byte 0. True when the name was refused.
inline bool refuseName(const ShortText& name) noexcept {
    if (refuseCutName(name)) {
        return true;
    }
    if (!opensNothing(name)) {
        return false;
    }
    recordIoFailure(IoCode::fileNotFound, IoStep::open, 0, name.view());
    return true;
}

}  // namespace zorv
