#pragma once
/// \file
/// The rewrite: how a file is rebuilt from a copy of its old content so that a kill or a power
/// cut at any moment leaves it whole, or leaves a record from which any later operation puts it
/// back (see Recovery.hpp). One protocol for every face; what changes between them is where the
/// copy goes and what becomes of it (`CopyPlace`), and how the new content is made from the old
/// (`Rebuild`).
///
/// Invariants of a rewrite (file F, copy S, both locked exclusively throughout):
/// - F's old content is whole in S, on stable storage, with the record on S, before the record
///   goes onto F; the record is on F, on stable storage, before F's first byte changes.
/// - F is whole with its new content, on stable storage, before its record goes; S's record
///   goes after F's.
/// - A copy beside the file is removed once F holds no record: before F's first byte changes
///   when the rewrite gives up, after F's record is gone when it is whole. While F's record
///   stands (a put-back that failed too), the copy stays for the put-back.
/// - Where a file system keeps no records (or no birth time), the rewrite runs with the same
///   syncs and no record: a cut-off rewrite is then not put back.

#include <cstdint>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/TextFile.hpp>
#include "linefiles/Recovery.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::Rewrite {

/// Where a rewrite's copy goes, and what becomes of it.
struct CopyPlace {
    /// The units' scratch copy, by name, kept after the rewrite (its name is in the record).
    /// Null: a fresh copy beside the file, under a name drawn for this rewrite alone, private to
    /// the user, removed as soon as the file is whole (see besideCopyName).
    const ShortText* named = nullptr;
    /// With no `named` copy: the folder that holds the fresh copy in place of the file's own
    /// (empty: the file's). The record then names the copy, which must fit 255 bytes.
    PathRef folder;
    /// Room for the names made from a long path (see PathRef.hpp); none needed up to 255 bytes.
    NameRoom room;
};

/// How the new content is made from the old, which the copy holds. The rewrite calls `plan`,
/// then (when the file may change) `build`, then `finish` always.
class Rebuild {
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
    /// Sets in `record` where the new content is the old one spliced (see RecoveryRecord.hpp),
    /// reading `file` (still the old content, `size` bytes) after `plan` kept `kept` bytes, so
    /// that a put-back tells what the rewrite can leave from a user's edit. Left unset, a
    /// put-back takes only the old content itself as left by the rewrite. False with a code.
    virtual bool splice(BlockFile& /*file*/, std::int64_t /*size*/, std::int64_t /*kept*/,
                        RecoveryRecord& /*record*/) noexcept {
        return true;
    }
};

/// Rewrites the file `path` by `rebuild`, from a copy at `place`.
ZORV_LINEFILES_API void rewrite(PathRef path, const CopyPlace& place, Rebuild& rebuild) noexcept;

/// The units' rebuild: the line after `linePos` lines replaced by `text`, by the units' rules
/// (CR ends a line, byte 26 ends the data, the new line ends in CR LF), the same bytes as
/// writeLine has always written.
class ZORV_LINEFILES_API UnitLineRebuild final : public Rebuild {
public:
    /// For the file `name` and its copy `copyName` (both for the diagnosis of a failure).
    UnitLineRebuild(const ShortText& name, const ShortText& copyName, std::int32_t linePos,
                    std::string_view text) noexcept
        : name_(name), copyName_(copyName), linePos_(linePos), text_(text) {}
    bool plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept override;
    bool build(BlockFile& file, BlockFile& copy, std::int64_t size,
               std::int64_t kept) noexcept override;
    void finish() noexcept override;
    bool splice(BlockFile& file, std::int64_t size, std::int64_t kept,
                RecoveryRecord& record) noexcept override;

private:
    const ShortText& name_;
    const ShortText& copyName_;
    std::int32_t linePos_;
    std::string_view text_;
    TextFile input_;
    std::int64_t keptLines_ = 0;
};

/// What the units' rewrite takes from the caller's slot.
struct Slot {
    /// The file's name.
    const ShortText& name;
    /// The name of the file's scratch copy.
    const ShortText& scratchName;
    /// Lines before the one replaced: the cursor.
    std::int32_t linePos;
};

/// Rewrites the slot's file with `text`, however long, in place of the cursor line, from the
/// slot's scratch copy, which stays.
ZORV_LINEFILES_API void rewrite(const Slot& slot, std::string_view text) noexcept;

}  // namespace zorv::LineFiles::Rewrite
