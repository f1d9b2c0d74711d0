#pragma once
/// \file
/// Line-addressed access to CR LF text files, by file name, through a table of 23 slots.
///
/// A program opens a file by name into a slot; the slot keeps a cursor, `linePos`, that counts
/// the lines already passed. `readLine` gives the line after the cursor and `writeLine`
/// overwrites it, both moving the cursor on by one; `rewindTo` moves it back and `atEnd` tells
/// whether it has reached the end; `moveTo` sets it to any line. Every operation opens the file
/// and closes it again. Each slot keeps a memo of where the lines of its file start and how
/// many it counts, used only while the file is provably unchanged since the memo was made (see
/// docs/performance.md), so that a read by line number need not walk the file from its start;
/// a call gives what such a walk would give. `writeLine` rebuilds the file from a scratch
/// copy named "DATA$$$$." and the slot number, made in the current folder and left there.
///
/// Names compare as exact byte strings, so letter case matters, and the table is searched from
/// slot 0 up. No operation reports failure through its result: a failing file step leaves its
/// code pending (`<zorv/IoError.hpp>`) and the caller finds it at its next `checkIo`.
///
/// No operation loses data: a file is rebuilt only from a whole scratch copy, a failed rebuild
/// puts the old content back, and while a code is pending `writeLine` touches no file at all.
/// Every operation takes an advisory lock on the files it works on (shared to read, exclusive
/// to write), so that programs using this library see each `writeLine` whole or not at all; a
/// lock held elsewhere for more than about 5 s gives 5. Only regular files open (5 otherwise),
/// and a name longer than 255 bytes gives 3. A rebuild leaves a mark behind the old content in
/// the scratch copy until the file is whole again; after a kill or a power cut the next
/// `openFile`, `writeLine` or `copyFile` that touches the file or that scratch copy puts the
/// file back from it. See README.md for what the locks do not cover.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// slot table and the pending code), so a program with threads makes every call from one thread, or
/// holds one lock of its own around each call.
///
/// Start-up: the slot table is constant-initialised with every slot free, so a global of the
/// program may open files from its initialiser and its slots stay taken.

#include <zorv/Config.hpp>

#include <cstdint>

#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>

/// The line-file unit: line-addressed reading and rewriting of CR LF text files opened by name
/// into a table of 23 slots.
namespace zorv::LineFiles {

using zorv::ShortText;

/// Number of slots in the table.
inline constexpr int slotCount = 23;

/// Opens `name` into the lowest free slot, cursor at 0, and makes its scratch copy (not while a
/// code is pending). Only the modes B and T (either case) open; a name already in the table
/// does nothing, and a full table records 4 (too many open files).
ZORV_LINEFILES_API void openFile(const ShortText& name, char mode) noexcept;
/// Frees the first slot with this name; its scratch copy stays on disk.
ZORV_LINEFILES_API void closeFile(const ShortText& name) noexcept;
/// The line after the cursor (at most 255 bytes; `wasCut()` is true when the line is longer),
/// moving the cursor on; empty at the end of the file and for a name that no slot in use has.
[[nodiscard]] ZORV_LINEFILES_API ShortText readLine(const ShortText& name) noexcept;
/// Replaces the line after the cursor with `text`, moving the cursor on. Every other line stays
/// whole; empty lines fill the gap when the cursor lies past the end. A name that no slot in use
/// has records 103 (file not open).
ZORV_LINEFILES_API void writeLine(const ShortText& name, const ShortText& text) noexcept;
/// Moves the cursor back to `line`; a value above the cursor is ignored.
ZORV_LINEFILES_API void rewindTo(const ShortText& name, std::int32_t line) noexcept;
/// Sets the cursor to `line`, forward or back: the next readLine or writeLine acts on line
/// `line` + 1.
ZORV_LINEFILES_API void moveTo(const ShortText& name, std::int32_t line) noexcept;
/// Whether the cursor has reached countLines of the file; true for a name not in the table.
[[nodiscard]] ZORV_LINEFILES_API bool atEnd(const ShortText& name) noexcept;
/// The number of CRs in the file, plus 1 when any byte follows the last CR.
[[nodiscard]] ZORV_LINEFILES_API std::int32_t countLines(const ShortText& name) noexcept;
/// Copies the file `source` to `target` byte for byte; copying a file onto itself moves nothing.
ZORV_LINEFILES_API void copyFile(const ShortText& source, const ShortText& target) noexcept;

/// The way out of a refusal for a cut-off rewrite (see docs/crash-safety.md): puts the file
/// `name` back from the file `copy` that the user names (a scratch copy a refusal named, or a
/// set-aside one), under the same locks as every operation. What `name` holds now is kept
/// beside it first, as NAME.zorv-kept.XXXXXXXXXXXXXXXX, unless it is what the copy holds or
/// what that copy's own cut-off rewrite can have left. The file's record goes; the copy stays,
/// without its record when it was the one for this file. Codes as for writeLine (5 when `copy`
/// is not the user's own or is the file itself).
ZORV_LINEFILES_API void recoverFile(const ShortText& name, const ShortText& copy) noexcept;
/// The other way out: the file `name` is taken as it is now. Its record goes; the scratch copy
/// that the record names, where it is reached, is set aside (DATA$$$$.N.XXXXXXXXXXXXXXXX),
/// with its record, keeping the old content.
ZORV_LINEFILES_API void acceptFile(const ShortText& name) noexcept;

/// Turns the syncs to stable storage of `writeLine` on or off (on by default). With them off a
/// rewrite is faster, and a signal or a kill still leaves the file whole, but a power cut may
/// lose the result of a `writeLine` that returned and, on some file systems, both copies.
ZORV_LINEFILES_API void setSyncing(bool on) noexcept;
/// Whether `writeLine` syncs to stable storage (see setSyncing).
[[nodiscard]] ZORV_LINEFILES_API bool syncing() noexcept;

}  // namespace zorv::LineFiles
