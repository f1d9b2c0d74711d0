#pragma once
// A memo per slot of where the lines of its file start, kept between calls so that reading by
// line number does not walk the file from its start each time. A memo is used only while the
// file is provably the one it was made from and unchanged since (see MemoTable.hpp); otherwise
// the call reads the file from its start, as it would without one, and makes the memo afresh.
//
// The memo is one unit on floors, each file including only those below it:
// - MemoTable.hpp: the memos themselves, when one is trusted, and what it spares;
// - ReadCache.hpp: the bytes kept from the last read; HeldFiles.hpp: the files kept open
//   between reads;
// - LockedFile.hpp: the file a read opens under the lock, or takes from its memo;
//   LineCursor.hpp: the lines read on from a line start;
// - this file: reads and counts by line number through them.
// The units name the memo they use by its number (see memoCount in MemoTable.hpp); the handle
// passes its own (MemoPlace, LockedFile.hpp), with the rules its lines follow (LineCursor.hpp).
//
// Internal to the library: not installed.

#include <cstdint>

#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include "linefiles/LineCursor.hpp"
#include "linefiles/LockedFile.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::LineMemo {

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

/// Drops the memo of slot `slot` and closes the file it keeps open between reads: the slot
/// changes hands.
ZORV_LINEFILES_API void release(int slot) noexcept;

}  // namespace zorv::LineFiles::LineMemo
