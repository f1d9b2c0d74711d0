#pragma once
// A memo per slot of where the lines of its file start, kept between calls so that reading by
// line number does not walk the file from its start each time. A memo is used only while the
// file is provably the one it was made from and unchanged since (see MemoTable.hpp); otherwise
// the call reads the file from its start, as it would without one, and makes the memo afresh.
// The memos are in MemoTable.hpp, the files they keep open between reads in HeldFiles.hpp,
// the bytes kept from the last read in ReadCache.hpp; this unit reads lines through them.
//
// Internal to the library: not installed.

#include <cstddef>
#include <cstdint>

#include <zorv/LineFiles.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::LineMemo {

/// Memos in the table: one per slot. A handle of <zorv/LineFile.hpp> keeps its own memo.
inline constexpr int memoCount = slotCount;

struct Memo;
struct HeldFile;

/// How a file's bytes make lines.
struct LineRules {
    /// An LF ends a line, a CR directly before it belongs to the line end, and every other byte
    /// is data (a lone CR and byte 26 included). Otherwise the units' rules: a CR ends a line,
    /// one LF directly after it belongs to the line end, a byte 26 ends the data.
    bool lineFeedEnds = false;
    /// With `lineFeedEnds`: a UTF-8 byte order mark at the file's start is no part of line 1.
    bool skipByteOrderMark = false;
};

/// The rules of the units.
inline constexpr LineRules unitRules{};

/// The memo a read goes through, and the file it may keep open between reads (none when null).
struct MemoPlace {
    Memo* memo = nullptr;
    HeldFile* held = nullptr;
    /// The reads may keep the bytes they read in the one block that the slots share.
    bool sharesKeptBytes = false;
    /// Room for the names that putting a long path right makes (see PathRef.hpp).
    NameRoom room;
};

/// Takes the bytes of a line read whole, in pieces, in order.
struct LineSink {
    void (*take)(void* context, const char* bytes, std::size_t count) noexcept = nullptr;
    void* context = nullptr;
};

/// Where a read of a whole line ended.
struct WholeLine {
    /// The line was there: it lies before the end of the data (a byte 26, or the file's end).
    bool found = false;
    /// When it was not: the number of lines before the end of the data.
    std::int64_t lines = 0;
};

/// readLine's work for slot `slot`: the line after `linePos` lines of the file `name` (none
/// when `linePos` is 0 or less), read as a text file reads it, with the same host calls'
/// failures giving the same codes.
[[nodiscard]] ShortText readLineAt(int slot, const ShortText& name, std::int32_t linePos) noexcept;

/// As readLineAt through the memo `place`, by the path `path` and the rules `rules`, with the
/// line's bytes given whole, however long, to `sink` (none given when `sink` is null): whether
/// the line lies before the end of the data, and when it does not, how many lines do.
ZORV_LINEFILES_API WholeLine readWholeLineAt(const MemoPlace& place, PathRef path,
                                             std::int32_t linePos, const LineRules& rules,
                                             const LineSink* sink) noexcept;

/// countLines's work, with the memo of slot `slot` (none when `slot` is negative).
[[nodiscard]] std::int32_t countLinesOf(int slot, const ShortText& name) noexcept;

/// Drops the memo of slot `slot`: its file is changed by this program.
ZORV_LINEFILES_API void forget(int slot) noexcept;

/// Drops the memo of slot `slot` and closes the file it keeps open between reads: the slot
/// changes hands.
ZORV_LINEFILES_API void release(int slot) noexcept;

/// Drops the memo `memo`: its file is changed by this program.
ZORV_LINEFILES_API void forget(Memo& memo) noexcept;

/// Files that the slots keep open between reads (for tests that count open handles).
[[nodiscard]] ZORV_LINEFILES_API int heldHandles() noexcept;

/// Limits the offsets that each memo's table keeps to `entries` (at least 2), for tests of the
/// stride's doubling; 0 puts back the full table.
ZORV_LINEFILES_API void limitEntries(std::size_t entries) noexcept;

/// Whether the memo of slot `slot` is trusted now (for tests).
[[nodiscard]] ZORV_LINEFILES_API bool trusted(int slot) noexcept;

}  // namespace zorv::LineFiles::LineMemo
