#pragma once
/// \file
/// The files that the memos keep open between reads, so that the next read of the same file
/// need not open its name again.
///
/// Where the host lets a handle stay open without standing in other programs' way (POSIX, where
/// a file is removed, renamed or replaced while it is open), a read through a trusted memo keeps
/// its file open for the slot's next read, unlocked. That read locks the handle it holds, then
/// reads the stamp of the name: only when the name still names the very file held (volume and
/// file number, which no other file can take while the handle keeps it alive) and its stamp is
/// the memo's does it read through the handle, as a fresh open of the name would have read the
/// same file in the same state. Anything else (the file replaced, removed, changed in any way,
/// its permission bits or owner changed, the lock taken by another program, a failure of the
/// stamp) closes the handle and makes the call open the name afresh, as it always did. A child
/// made by fork shares the held handles' locks with its parent, so it closes its copies before
/// it goes on (`watchForks`).
///
/// Internal to the library: not installed.

#include <cstdint>

#include <zorv/LineFilesExport.hpp>
#include "runtime/Host.hpp"

namespace zorv::LineFiles::LineMemo {

/// A slot's file kept open between reads, with who it is.
struct HeldFile {
    /// Whether `handle` is open and held.
    bool open = false;
    /// The open file, unlocked.
    Host::Handle handle = Host::noHandle;
    /// The volume of the file held.
    std::uint64_t device = 0;
    /// The file number of the file held.
    std::uint64_t identity = 0;
    /// Its place among the held files outside the slots' table that a child made by fork
    /// closes (see `watchHeld`); -1 for none.
    int watched = -1;
};

/// Files held outside the slots' table (a handle's), at most, that a child made by fork
/// closes; a handle finding no room left does not hold its file.
inline constexpr int watchedMost = 64;

/// The file that memo `slot` holds, which must be a memo's number (0 to memoCount - 1).
[[nodiscard]] HeldFile& heldFileOf(int slot) noexcept;

/// Closes the file `held`, when it is open.
ZORV_LINEFILES_API void drop(HeldFile& held) noexcept;

/// Makes the open file `held`, which lies outside the slots' table, one that a child made by
/// fork closes: false when no room is left, and it must not be held.
[[nodiscard]] bool watchHeld(HeldFile& held) noexcept;

/// Gives up the place `watched` (see HeldFile::watched) of a file about to be closed; none for -1.
void unwatch(int watched) noexcept;

/// Whether a child made by fork closes its copies of the held handles.
[[nodiscard]] bool watchForks() noexcept;

/// Files that the slots keep open between reads (for tests that count open handles).
[[nodiscard]] ZORV_LINEFILES_API int heldHandles() noexcept;

}  // namespace zorv::LineFiles::LineMemo
