#pragma once
/// \file
/// How a rewrite makes the new content from the old: the interface that the units' rebuild of a
/// line and the handle's edits implement, and that the rewrite (Rewrite.hpp) and the rewrite of
/// a few bytes in place (InlineRewrite.hpp) call. Internal to the library: not installed.

#include <cstddef>
#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/LineFilesExport.hpp>
#include "linefiles/RecoveryRecord.hpp"

namespace zorv::LineFiles::Rewrite {

/// How the new content is made from the old, which the copy holds. The rewrite calls `plan`,
/// then (when the file may change) `build`, then `finish` always.
class ZORV_LINEFILES_API Rebuild {
public:
    Rebuild() = default;
    Rebuild(const Rebuild&) = delete;
    Rebuild& operator=(const Rebuild&) = delete;
    virtual ~Rebuild() = default;

    /// Reads the copy (`size` bytes, positioned at its start) and tells how many leading bytes
    /// of the file stay as they are: `kept`. False with the code recorded.
    virtual bool plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept = 0;
    /// Writes the new content into `file` (positioned at `kept`) from the copy, sets its length
    /// and syncs it (when syncs are on): true when the file is whole.
    virtual bool build(BlockFile& file, BlockFile& copy, std::int64_t size,
                       std::int64_t kept) noexcept = 0;
    /// Gives up what `plan` took.
    virtual void finish() noexcept {}
    /// For a rebuild that needs of the old content only the bytes it overwrites: plans from
    /// the file itself (`size` bytes), before any copy, and tells those bytes, [kept, end).
    /// `build` then gets a copy of them alone, its first byte the file's byte `kept`; `end`
    /// below `kept` when nothing changes. False with the code recorded, or (as by default) with
    /// none for a rebuild planned from a whole copy.
    virtual bool planInPlace(BlockFile& /*file*/, std::int64_t /*size*/, std::int64_t& /*kept*/,
                             std::int64_t& /*end*/) noexcept {
        return false;
    }
    /// For a rebuild planned in place: its new bytes from `kept` on (to the end of the change,
    /// or to the new end when the size changes) into `bytes`, `room` of them at most, with
    /// their count in `length`, and the new size; the old bytes among them read from `file`,
    /// which still holds the old content. False when they do not fit (no code), or, with the
    /// code, when a read failed; by default false, for a rebuild that plans from a whole copy.
    virtual bool newBytes(BlockFile& /*file*/, std::int64_t /*kept*/, unsigned char* /*bytes*/,
                          std::size_t /*room*/, std::size_t& /*length*/,
                          std::int64_t& /*newSize*/) noexcept {
        return false;
    }
    /// Sets in `record` where the new content is the old one spliced, or for a journal its new
    /// bytes (see RecoveryRecord.hpp), reading `file` (still the old content, `size` bytes)
    /// after `plan` kept `kept` bytes, so that a put-back tells what the rewrite can leave from
    /// a user's edit. Left unset, a put-back takes only the old content itself as left by the
    /// rewrite. False with a code.
    virtual bool splice(BlockFile& /*file*/, std::int64_t /*size*/, std::int64_t /*kept*/,
                        RecoveryRecord& /*record*/) noexcept {
        return true;
    }
};

}  // namespace zorv::LineFiles::Rewrite
