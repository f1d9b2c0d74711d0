#pragma once
/// \file
/// Putting a cut-off rewrite right: every operation asks whether a record of a cut-off rewrite
/// stands for a file before it reads or writes it, and has it put back from its scratch copy
/// or touches nothing.
///
/// Invariants:
/// - A record is applied only to the very file object it names (volume, number and birth), and
///   only from a copy that the library would have made for it: a slot's scratch copy name in
///   the folder where the rewrite ran or beside the file, or the handle's copy of that very
///   file (see besideCopyName), or a name one of them was set aside under; a regular file of
///   the user that no one else may write, with a single name, the very file object the record
///   names, whose own record is the same record (the same random number). Nothing else is ever
///   read, written, renamed or set aside because of a record: such a file is refused with 5.
/// - A put-back never destroys bytes that exist nowhere else: a file that the cut-off rewrite
///   cannot have left as it is (its first `kept` bytes differ, or for a journal do not give its
///   record's checksum: the user's content stands, and the copy is set aside; or it was
///   edited, appended to or cut since, a journal's file anywhere from `kept` on: that content
///   is kept beside the file as
///   NAME.zorv-kept.XXXXXXXXXXXXXXXX before the old content goes back).
/// - A scratch copy that holds a record of a rewrite that is not proved finished is never
///   overwritten: it is set aside under its name, "." and 16 hex digits drawn afresh.
/// - A record that a handle's copy was being made (RecoveryRecord::copying) says the file was
///   never touched: the put-back removes that copy, only under the name made from the file's
///   path and the record's number, only while it is the user's alone with one name and the
///   very object the record names (or, before the record names one, an empty file without a
///   record), and then the record; anything else under that name is left alone.
/// - A handle's copy goes before the record that leads to it: after a put-back, or for a
///   record that says the rewrite finished, the file's record says it is whole (on stable
///   storage), the copy goes, then the record. Its copy is then taken by its object alone,
///   with its own record or, once that went, none.
///
/// A record names its copy in one of two ways. A slot's scratch copy is named in the record, as
/// the rewrite opened it. A handle's copy beside the file is not: the record holds no name, and
/// the copy's is made from the file's own path and the record's random number
/// (`besideCopyName`). A file put back from a handle's copy is whole again, and that copy is
/// removed.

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

/// The way out of a refusal, by the user's own choice (see LineFiles::recoverFile): puts the
/// file `name` back from the file `copy`, keeping what `name` holds now beside it first.
void recoverFrom(const ShortText& name, const ShortText& copy) noexcept;

/// The other way out (see LineFiles::acceptFile): the file `name` stays as it is, its record
/// goes, and the copy its record names, where it is reached, is set aside and kept.
void acceptAsIs(const ShortText& name) noexcept;

}  // namespace zorv::LineFiles::Rewrite
