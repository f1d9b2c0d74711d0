#pragma once
/// \file
/// The rewrite: how a file is rebuilt from a copy of its old content so that a kill or a power
/// cut at any moment leaves it whole, or leaves a record from which any later operation puts it
/// back (see Recovery.hpp). One protocol for every face; what changes between them is where the
/// copy goes and what becomes of it (`CopyPlace`), and how the new content is made from the old
/// (`Rebuild`).
///
/// The steps, in order (file F, copy S), and where a cut leaves the file:
///
///     step                                        F's record   a cut here leaves   put back by
///     1 lock F and S, put F right                 none         F old               -
///     2 copy F into S (S made new, or the slot's) none         F old               -
///       - or, for a journal, plan F in place and
///       copy into S the bytes the rebuild
///       overwrites
///     3 record on S, sync S (and its folder)      none         F old               -
///     4 record on F, sync F                       stands       F old               putRight
///     5 rebuild F from S (Rebuild), sync F        stands       F torn or new       putRight
///     6 remove F's record, sync F                 none         F new               -
///     7 remove S's record (the units'), or S      none         F new               -
///       (a copy beside the file) and sync its
///       folder
///
/// `settle` runs steps 2 to 6 (with signals held), `rewrite` the rest. A rebuild that fails at
/// step 5 copies S back over F before step 6; should that fail too, F's record stands and S
/// stays. The put-back (Recovery.hpp) copies S over F (a journal: back to its place, and F
/// given its old length) and then does steps 6 and 7 itself.
///
/// A fresh copy (a handle's, made for this rewrite alone) goes so that no cut leaves it with no
/// record on F to find it by: F is locked and put right, and planned from, before S exists;
/// then F gets a record that its copy is being made (`copying`, see RecoveryRecord.hpp), S is
/// made, and that record names S's file object; steps 2 to 5 follow (step 4 replaces it with
/// the whole record); then F's record says the rewrite finished (synced), S goes (its folder
/// synced), and F's record goes last. A put-back that meets the record of a copy being made
/// removes that copy and the record: F was never touched. A rewrite that gives up does the
/// same, S first. The units' scratch copies keep the steps above. A fresh copy's rewrite that
/// overwrites and writes few bytes makes no copy at all: they go into F's record
/// (InlineRewrite.hpp).
///
/// Invariants of a rewrite (file F, copy S, both locked exclusively throughout):
/// - F's old content is whole in S, on stable storage, with the record on S, before the record
///   goes onto F; the record is on F, on stable storage, before F's first byte changes.
/// - F is whole with its new content, on stable storage, before its record goes; S's record
///   goes after F's.
/// - A fresh copy exists only while F holds a record that leads to it: it is made after F's
///   record that it is being made, and removed before F's last record goes, whether the
///   rewrite gave up or F is whole. While F's record of a torn rewrite stands (a put-back that
///   failed too), the copy stays for the put-back.
/// - Where a file system keeps no records (or no birth time), the rewrite runs with the same
///   syncs and no record: a cut-off rewrite is then not put back.
/// - A journal (a rebuild that plans in place, with a fresh copy): S holds only F's old bytes
///   [kept, end) that the rebuild overwrites, and the record F's old size, a checksum of its
///   first `kept` bytes and the new bytes (Rebuild::splice); the put-back writes S's bytes back
///   at `kept` and gives F its old length. Everything else holds as for a whole copy.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/TextFile.hpp>
#include "linefiles/Rebuild.hpp"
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
