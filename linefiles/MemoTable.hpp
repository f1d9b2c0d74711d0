#pragma once
/// \file
/// The memos themselves: per memo, where every 2^k-th line of its file starts, with the stamp
/// that says whether the memo may be trusted for the file as it stands now.
///
/// When a memo may be used. A memo records the file's stamp (volume, file number, size, the times
/// of the last change of its data and of its facts) as read under the shared lock, which no
/// program using this library changes a file without. A program that ignores the lock still
/// cannot change the file without moving its change time to the moment of the change, and that
/// time cannot be put back (futimens sets the others, and sets the change time to now). So a file
/// whose stamp is the memo's is the memo's file, unchanged: unless a change came so soon after
/// the memo was made that its change time could not tell it from the one before. Hence the rule
/// of version-control indexes: a memo is trusted only when the file's change time lies before
/// the moment of its making by more than the file system's granularity (its stamps' resolution,
/// or the lag of the clock they come from). On network and user-space file systems, whose
/// stamps may lag behind changes made elsewhere, no memo is kept.
///
/// One writer escapes the stamp: a store through a shared mapping into a page that is already
/// dirty moves neither time until the page is written back (on tmpfs, never). A read therefore
/// uses a line start from the memo only while the bytes in front of it still end a line
/// (LineCursor::startAtLineStart), and walks from the file's start otherwise. What such a writer
/// can still hide is told in docs/performance.md: a changed count or stop, the kept block, and a
/// line end added or removed before a start that still follows one.
///
/// While a memo is trusted, the look for a rewrite record is skipped too, where the host keeps
/// the record with the file so that writing or removing it moves the file's change time
/// (`recordMovesStamp`). The memo was made under the shared lock, in the same hold as a look
/// that found no record standing for the file (a record that stands puts the file right, and
/// forgets the memo, first); a rewrite writes its record only under the exclusive lock, so
/// after that hold. Such a record write moves the change time past the memo's (the racy rule
/// again: the memo's lies before its making by more than the granularity), so the file's stamp
/// is no longer the memo's and the next call looks for the record. A stamp that is still the
/// memo's thus proves that no record was written since the look that found none.
///
/// Internal to the library: not installed.

#include <cstddef>
#include <cstdint>

#include <zorv/LineFilesExport.hpp>
#include "runtime/Host.hpp"

namespace zorv::LineFiles::LineMemo {

/// Memos kept in the table, numbered 0 to memoCount - 1: one per slot of the units, which call
/// with the number of the memo they own (LineFiles.cpp checks that its slots fit). A handle of
/// <zorv/LineFile.hpp> keeps a memo of its own, in its own block, and passes it by address.
inline constexpr int memoCount = 23;

/// Offsets a table holds: with the rest of its memo, under 128 KiB a slot, of which a file uses
/// (and the program's memory holds) only as much as its lines fill. A read at a random line of
/// 100 MB walks some 64 lines from the nearest entry.
inline constexpr std::size_t fullTable = 16000;

/// Who the file is and how it stands: a change by any program moves one of these.
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const Stamp&) const = default;
};

/// The stamp of the file whose facts the host gave as `seen`.
[[nodiscard]] Stamp stampOf(const Host::FileStamp& seen) noexcept;

/// A memo of one file. Everything is zero in a memo not yet made, so that the table of memos
/// costs no memory until a slot uses its memo.
struct Memo {
    /// The memo may be used for a file whose stamp is `stamp`.
    bool trusted = false;
    /// The file's stamp as read under the lock when the memo was made.
    Stamp stamp;
    /// A record written to the file moves its stamp (see the top of this file).
    bool recordMovesStamp = false;
    /// The file may be kept open between reads (see HeldFiles.hpp).
    bool mayStayOpen = false;
    /// offsets[j] is where line j << shift starts (line 0 is the first); the first `entries`
    /// are known.
    std::uint32_t shift = 0;
    /// How many of `offsets` are known.
    std::size_t entries = 0;
    /// Where a line after the table's last is known to start: the cursor's line after a read.
    bool hasLast = false;
    /// The line known to start at `lastOffset`.
    std::int64_t lastLine = 0;
    /// Where `lastLine` starts.
    std::uint64_t lastOffset = 0;
    /// The first line that starts where reading stops for good (a byte 26, or the end): it and
    /// every line after it read as empty texts.
    bool hasStop = false;
    /// That line, when `hasStop`.
    std::int64_t stopLine = 0;
    /// countLines of the file is known.
    bool hasCount = false;
    /// countLines of the file, when `hasCount`.
    std::int32_t count = 0;
    /// The line starts, one per 2^shift lines.
    std::uint64_t offsets[fullTable];

    /// Makes the memo empty and untrusted: only line 0's start is known.
    void clear() noexcept {
        trusted = false;
        shift = 0;
        entries = 1;
        offsets[0] = 0;
        hasLast = false;
        hasStop = false;
        hasCount = false;
    }

    /// The known line start nearest before or at `target`.
    void bestStart(std::int64_t target, std::int64_t& line, std::uint64_t& offset) const noexcept {
        auto j = static_cast<std::size_t>(target >> shift);
        if (j >= entries) {
            j = entries - 1;
        }
        line = static_cast<std::int64_t>(j) << shift;
        offset = offsets[j];
        if (hasLast && lastLine <= target && lastLine > line) {
            line = lastLine;
            offset = lastOffset;
        }
    }

    /// The table's first line after `target`, and where it starts, when the table knows it.
    bool startAfter(std::int64_t target, std::int64_t& line, std::uint64_t& offset) const noexcept {
        auto j = static_cast<std::size_t>(target >> shift) + 1;
        if (j >= entries) {
            return false;
        }
        line = static_cast<std::int64_t>(j) << shift;
        offset = offsets[j];
        return true;
    }

    /// Line `line` starts at `offset`: kept when it is the table's next entry.
    void noteStart(std::int64_t line, std::uint64_t offset) noexcept;

    /// The line whose start the table keeps next: noteStart keeps no other.
    [[nodiscard]] std::int64_t nextEntryLine() const noexcept {
        return static_cast<std::int64_t>(entries) << shift;
    }

    /// Line `line`, after the table's last perhaps, starts at `offset`.
    void noteLast(std::int64_t line, std::uint64_t offset) noexcept {
        hasLast = true;
        lastLine = line;
        lastOffset = offset;
    }

    /// Line `line` starts where reading stops for good.
    void noteStop(std::int64_t line) noexcept {
        if (!hasStop || line < stopLine) {
            hasStop = true;
            stopLine = line;
        }
    }
};

/// The memo of `slot`, which must be a memo's number (0 to memoCount - 1).
[[nodiscard]] Memo& memoAt(int slot) noexcept;

/// `memo` (none when null) when it is trusted and `stamp` is its own, and the stamp proves
/// that no rewrite record was written to the file since its making; null otherwise.
[[nodiscard]] Memo* provenMemo(Memo* memo, const Stamp& stamp) noexcept;

/// `memo` (none when null) for the file whose stamp was just read under the lock, `now` (when
/// `clockRead`) having been read before it: kept when it is trusted and the stamp is its own,
/// made afresh otherwise; null when no memo can be trusted for the file as it stands.
[[nodiscard]] Memo* memoFor(Memo* memo, Host::Handle handle, const Stamp& stamp, bool clockRead,
                            std::int64_t now) noexcept;

/// Drops the memo of slot `slot`: its file is changed by this program.
ZORV_LINEFILES_API void forget(int slot) noexcept;

/// Drops the memo `memo`: its file is changed by this program.
ZORV_LINEFILES_API void forget(Memo& memo) noexcept;

/// Limits the offsets that each memo's table keeps to `entries` (at least 2), for tests of the
/// stride's doubling; 0 puts back the full table.
ZORV_LINEFILES_API void limitEntries(std::size_t entries) noexcept;

/// Whether the memo of slot `slot` is trusted now (for tests).
[[nodiscard]] ZORV_LINEFILES_API bool trusted(int slot) noexcept;

}  // namespace zorv::LineFiles::LineMemo
