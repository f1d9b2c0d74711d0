#pragma once
/// \file
/// Putting a cut-off rewrite right: every operation asks whether a record of a cut-off rewrite
/// stands for a file before it reads or writes it, and has it put back from its scratch copy
/// or touches nothing.
///
/// Invariant: a record is applied only to the very file object it names (volume, number and
/// birth), from the very scratch copy it names, whose own record is the same record (the same
/// random number), and only while the file is in a state the rewrite can have left (its first
/// `kept` bytes as in the copy, or for a journal as its record's checksum of them). Anything else
/// is never written: a scratch copy that holds a record or a mark not for its file is set aside
/// under its name followed by "." and 16 hexadecimal digits.
///
/// A record names its copy in one of two ways. A slot's scratch copy is named in the record, as
/// the rewrite opened it. A handle's copy beside the file is not: the record holds no name, and
/// the copy's is made from the file's own path and the record's random number
/// (`besideCopyName`), so that nothing read from a file decides which file is written. A file
/// put back from a copy beside it is whole again, and that copy is removed.

#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/HostHandle.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::Rewrite {

/// Where an open file stands.
enum class Standing : std::uint8_t { whole, cutOff, failed };

/// Whether a record of a cut-off rewrite stands for the open file `handle` (one host call when
/// none does); `failed` with the code recorded for `name` when the host could not tell.
ZORV_LINEFILES_API Standing standingOf(Host::Handle handle, PathRef name) noexcept;

/// Puts `file` (open by the path `path`, locked exclusively) right when a record of a cut-off
/// rewrite stands for it. True when none stands any more; false with a code, the file
/// untouched. `room` holds the names made from a long path (see PathRef.hpp); a path of at
/// most 255 bytes needs none.
bool putRight(BlockFile& file, PathRef path, NameRoom room = {}) noexcept;

/// Puts the file `name` right when a record of a cut-off rewrite stands for it, under an
/// exclusive lock: true when none stands any more; false with a code (5 when its scratch copy
/// is out of reach), the file untouched.
bool putRightByName(PathRef name, NameRoom room = {}) noexcept;

/// For an operation that met `standing` (not `whole`) on the file `name`, which it has closed:
/// true when the file was put right and may be opened again; false when the operation must
/// touch nothing (a code pending, the file out of reach: 5 recorded, or the host's code).
ZORV_LINEFILES_API bool putRightOrRefuse(Standing standing, PathRef name,
                                         NameRoom room = {}) noexcept;

}  // namespace zorv::LineFiles::Rewrite
