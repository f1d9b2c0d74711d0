/*
 * Keeps the memos that let a read start near its line instead of at the file's start. memoFor
 * keeps a memo whose stamp still matches, or clears it and judges the file afresh; noteStart then
 * fills the table in line order. provenMemo asks for more than a match, since the stamp must also
 * move when a record is written. The tableLimit applies to memos passed by address too.
 */
#include "linefiles/MemoTable.hpp"

#include <array>

#include "runtime/Host.hpp"

namespace zorv::LineFiles::LineMemo {
namespace {

std::size_t tableLimit = fullTable;

// Stamps with no fraction of a second come from a file system, or a file, stamped in seconds.
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t wholeSecondsGranularity = 2 * nanosecondsPerSecond;

std::array<Memo, memoCount> memos;

}  // namespace

Stamp stampOf(const Host::FileStamp& seen) noexcept {
    return {seen.device, seen.identity, seen.size, seen.modified, seen.changed};
}

void Memo::noteStart(std::int64_t line, std::uint64_t offset) noexcept {
    if (line != static_cast<std::int64_t>(entries) << shift) {
        return;
    }
    if (entries >= tableLimit) {
        // The table is full: every second entry goes and the stride doubles.
        for (std::size_t j = 0; 2 * j < entries; ++j) {
            offsets[j] = offsets[2 * j];
        }
        entries = (entries + 1) / 2;
        ++shift;
        if (line != static_cast<std::int64_t>(entries) << shift) {
            return;
        }
    }
    offsets[entries++] = offset;
}

Memo& memoAt(int slot) noexcept { return memos[static_cast<std::size_t>(slot)]; }

Memo* provenMemo(Memo* memo, const Stamp& stamp) noexcept {
    return memo != nullptr && memo->trusted && memo->recordMovesStamp && memo->stamp == stamp
               ? memo
               : nullptr;
}

Memo* memoFor(Memo* given, Host::Handle handle, const Stamp& stamp, bool clockRead,
              std::int64_t now) noexcept {
    if (given == nullptr) {
        return nullptr;
    }
    Memo& memo = *given;
    if (memo.trusted && memo.stamp == stamp) {
        return &memo;
    }
    // Cleared before the checks below, so that a refusal leaves no offsets of the earlier file
    // state behind.
    memo.clear();
    if (!clockRead) {
        return nullptr;
    }
    Host::FileSystemFacts system;
    if (hostCalls.fileSystem(handle, &system) < 0 || system.remote) {
        return nullptr;
    }
    std::int64_t granularity = system.granularity;
    // The margin is at least 2 s here: with exactly that, a file changed at 100 s is refused until
    // now is past 102 s.
    if ((stamp.changed % nanosecondsPerSecond == 0 || stamp.modified % nanosecondsPerSecond == 0) &&
        granularity < wholeSecondsGranularity) {
        granularity = wholeSecondsGranularity;
    }
    if (stamp.changed >= now - granularity) {
        return nullptr;  // changed too recently: a change made next could keep this stamp
    }
    memo.trusted = true;
    memo.stamp = stamp;
    memo.recordMovesStamp = system.recordMovesStamp;
    memo.mayStayOpen = system.handlesMayStayOpen;
    return &memo;
}

void forget(int slot) noexcept {
    if (slot >= 0 && slot < memoCount) {
        memos[static_cast<std::size_t>(slot)].trusted = false;
    }
}

void forget(Memo& memo) noexcept { memo.trusted = false; }

void limitEntries(std::size_t entries) noexcept {
    if (entries == 0 || entries > fullTable) {
        entries = fullTable;
    }
    entries = entries < 2 ? 2 : entries + (entries % 2);
    tableLimit = entries > fullTable ? fullTable : entries;
    for (Memo& memo : memos) {
        memo.trusted = false;
    }
}

bool trusted(int slot) noexcept {
    return slot >= 0 && slot < memoCount && memos[static_cast<std::size_t>(slot)].trusted;
}

}  // namespace zorv::LineFiles::LineMemo
