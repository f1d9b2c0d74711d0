#pragma once
/// \file
/// The rewrite of a line: how a file is rebuilt from its scratch copy so that a kill or a power
/// cut at any moment leaves it whole, or leaves a record from which any later operation puts it
/// back (see Recovery.hpp).
///
/// Invariants of a rewrite (file F, scratch copy S, both locked exclusively throughout):
/// - F's old content is whole in S, on stable storage, with the record on S, before the record
///   goes onto F; the record is on F, on stable storage, before F's first byte changes.
/// - F is whole with its new content, on stable storage, before its record goes; S's record
///   goes after F's.
/// - Where a file system keeps no records (or no birth time), the rewrite runs with the same
///   syncs and no record: a cut-off rewrite is then not put back.

#include <cstdint>
#include <string_view>

#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include "linefiles/Recovery.hpp"

namespace zorv::LineFiles::Rewrite {

/// What a rewrite takes from the caller's slot.
struct Slot {
    /// The file's name.
    const ShortText& name;
    /// The name of the file's scratch copy.
    const ShortText& scratchName;
    /// Lines before the one replaced: the cursor.
    std::int32_t linePos;
};

/// Rewrites the slot's file with `text`, however long, in place of the cursor line.
ZORV_LINEFILES_API void rewrite(const Slot& slot, std::string_view text) noexcept;

}  // namespace zorv::LineFiles::Rewrite
