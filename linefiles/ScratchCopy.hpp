#pragma once
/// \file
/// The slot's scratch copy before it takes a new copy: a scratch copy that may be the only
/// whole copy of a file's old content (it holds a record for another file object, or a
/// first-format mark) is never overwritten, but set aside (see Recovery.hpp).

#include <cstddef>
#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/ShortText.hpp>

namespace zorv::LineFiles::Rewrite {

/// The name under which a scratch copy that is not for its slot's file is kept.
ShortText setAsideName(const ShortText& name, const std::uint8_t (&nonce)[16]) noexcept;

/// The host's path for an ASCII-safe name of at most 255 bytes.
struct NamePath {
    explicit NamePath(const ShortText& name) noexcept {
        for (std::size_t i = 0; i < name.size(); ++i) {
            text[i] = name[i];
        }
        text[name.size()] = 0;
    }
    char text[ShortText::capacity + 1] = {};
};

/// Whether `scratch` (open and locked) may take a new copy of `file` (when given): not when it
/// holds a record for another file object or a
/// first-format mark, whose copy is kept, nor when its permission bits are wider than
/// `allowed`. Such a copy is set aside or, when it holds nothing of worth, removed, and a new
/// one takes its name (open and locked in its turn). False with a code when that failed.
bool takeFitScratch(BlockFile& scratch, const ShortText& name, std::uint32_t permissions,
                    BlockFile* file) noexcept;

}  // namespace zorv::LineFiles::Rewrite
