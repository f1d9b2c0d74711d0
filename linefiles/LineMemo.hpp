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

namespace zorv::LineFiles::LineMemo {

/// Memos kept for the handles of <zorv/LineFile.hpp>, after the slots' own: handle k's memo is
/// number slotCount + k.
inline constexpr int handleMemoCount = 16;
/// Memos in all: one per slot, one per handle.
inline constexpr int memoCount = slotCount + handleMemoCount;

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

/// As readLineAt for memo `memo`, with the line's bytes given whole, however long, to `sink`
/// (none given when `sink` is null): whether the line lies before the end of the data, and when
/// it does not, how many lines do.
ZORV_LINEFILES_API WholeLine readWholeLineAt(int memo, const ShortText& name, std::int32_t linePos,
                                             const LineSink* sink) noexcept;

/// countLines's work, with the memo of slot `slot` (none when `slot` is negative).
[[nodiscard]] std::int32_t countLinesOf(int slot, const ShortText& name) noexcept;

/// Drops the memo of slot `slot`: its file is changed by this program.
ZORV_LINEFILES_API void forget(int slot) noexcept;

/// Drops the memo of slot `slot` and closes the file it keeps open between reads: the slot
/// changes hands.
ZORV_LINEFILES_API void release(int slot) noexcept;

/// Files that the slots keep open between reads (for tests that count open handles).
[[nodiscard]] ZORV_LINEFILES_API int heldHandles() noexcept;

/// Limits the offsets that each memo's table keeps to `entries` (at least 2), for tests of the
/// stride's doubling; 0 puts back the full table.
ZORV_LINEFILES_API void limitEntries(std::size_t entries) noexcept;

/// Whether the memo of slot `slot` is trusted now (for tests).
[[nodiscard]] ZORV_LINEFILES_API bool trusted(int slot) noexcept;

}  // namespace zorv::LineFiles::LineMemo
