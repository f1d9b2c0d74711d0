#pragma once
/// \file
/// The rewrite of a line and the copies: how a file is rebuilt from its scratch copy so that
/// a kill or a power cut at any moment leaves it whole, or leaves a record from which any later
/// operation puts it back; and how every operation makes sure no such record stands before it
/// reads or writes a file.
///
/// Invariants of a rewrite (file F, scratch copy S, both locked exclusively throughout):
/// - F's old content is whole in S, on stable storage, with the record on S, before the record
///   goes onto F; the record is on F, on stable storage, before F's first byte changes.
/// - F is whole with its new content, on stable storage, before its record goes; S's record
///   goes after F's.
/// - A record is applied only to the very file object it names (volume, number and birth), from
///   the very scratch copy it names, whose own record is the same record (the same random
///   number), and only while F is in a state the rewrite can have left (its first `kept` bytes
///   as in S). Anything else is never written: a scratch copy that holds a record or a mark not
///   for its file is set aside under its name followed by "." and 16 hexadecimal digits.
/// - Where a file system keeps no records (or no birth time), the rewrite runs with the same
///   syncs and no record: a cut-off rewrite is then not put back.

#include <cstdint>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/HostHandle.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include "linefiles/LineSlots.hpp"

namespace zorv::LineFiles::Rewrite {

/// Whether the rewrites sync (a program's own choice, see setSyncing).
extern bool syncsOn;

/// Where an open file stands.
enum class Standing : std::uint8_t { whole, cutOff, failed };

/// Whether a record of a cut-off rewrite stands for the open file `handle` (one host call when
/// none does); `failed` with the code recorded for `name` when the host could not tell.
ZORV_LINEFILES_API Standing standingOf(Host::Handle handle, const ShortText& name) noexcept;

/// Puts the file `name` right when a record of a cut-off rewrite stands for it, under an
/// exclusive lock: true when none stands any more; false with a code (5 when its scratch copy
/// is out of reach), the file untouched.
bool putRightByName(const ShortText& name) noexcept;

/// For an operation that met `standing` (not `whole`) on the file `name`, which it has closed:
/// true when the file was put right and may be opened again; false when the operation must
/// touch nothing (a code pending, the file out of reach: 5 recorded, or the host's code).
ZORV_LINEFILES_API bool putRightOrRefuse(Standing standing, const ShortText& name) noexcept;

/// Copies `source` to `target`: the slot's scratch copy when `toScratch`, else a target of
/// copyFile, created with the source's permission bits. See Rewrite.cpp.
void copyBytes(const ShortText& source, const ShortText& target, bool toScratch) noexcept;

/// Rewrites the slot's file with `text`, however long, in place of the cursor line.
ZORV_LINEFILES_API void rewrite(const LineSlot& slot, std::string_view text) noexcept;

}  // namespace zorv::LineFiles::Rewrite
