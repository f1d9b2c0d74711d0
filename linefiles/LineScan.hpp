#pragma once
/// \file
/// Where the lines of an open file lie, found by reading it from its start only as far as a
/// caller asks: the edits of a rewrite (LineEdits.hpp) look up the lines they touch, and a line
/// near the start of a large file costs a read of that start alone. Lines are counted in bulk,
/// and the start of a line every so often is kept (at most `markCount` of them, in fixed
/// storage), so that looking a line up again reads from the nearest kept start on.
///
/// Internal to the library: not installed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/HostHandle.hpp>

namespace zorv::LineFiles::Rewrite {

/// Where a line lies: its first byte, the first byte of its line end, and the first byte after
/// that end (`contentEnd == next` for a last line without a line end).
struct LineSpan {
    std::int64_t start = 0;
    std::int64_t contentEnd = 0;
    std::int64_t next = 0;
};

/// The lines of the first `size` bytes of an open file, by the LF rules or by the units' (see
/// LineMemo::LineRules).
class LineScan {
public:
    /// Kept line starts, at most.
    static constexpr std::size_t markCount = 2048;
    /// Bytes read at a time, from a multiple of this on.
    static constexpr std::size_t bufferSize = std::size_t{64} * 1024;

    /// Reads `file` (named `name` in failures) by the LF rules, with a UTF-8 byte order mark at
    /// the start left out of line 1 when `skipByteOrderMark`; by the units' rules when
    /// `unitRules`.
    LineScan(Host::Handle file, std::string_view name, std::int64_t size, bool unitRules,
             bool skipByteOrderMark) noexcept;
    LineScan(const LineScan&) = delete;
    LineScan& operator=(const LineScan&) = delete;

    /// Takes line `line` (from 0, a line after the first; by the LF rules) to start at
    /// `offset`, as a memo of the file made before says, so that the lines from there on are
    /// counted from there: only when the byte in front of `offset` is an LF, and no line has
    /// been counted yet. False when it is not taken (or a read failed).
    bool startAt(std::int64_t line, std::int64_t offset) noexcept;
    /// Whether line `k` (from 0) lies before the end of the data, reading on as far as that
    /// needs; false too when a read failed (see `failed`), with the code recorded.
    [[nodiscard]] bool exists(std::int64_t k) noexcept;
    /// Reads on to the end of the data: false when a read failed.
    bool toEnd() noexcept;
    /// Where line `k` lies, which `exists` has found: false when a read failed.
    bool span(std::int64_t k, LineSpan& out) noexcept;

    /// Whether a read failed.
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    /// Whether the end of the data has been reached: `lines`, `dataEnd` and `finalEnd` hold.
    [[nodiscard]] bool atEnd() const noexcept { return atEnd_; }
    /// The lines found so far; all of them once at the end.
    [[nodiscard]] std::int64_t lines() const noexcept { return found_; }
    /// The first byte of line 1 (after a byte order mark).
    [[nodiscard]] std::int64_t dataStart() const noexcept { return dataStart_; }
    /// The end of the data: the file's end, or a byte 26 by the units' rules. Known at the end.
    [[nodiscard]] std::int64_t dataEnd() const noexcept { return dataEnd_; }
    /// At the end: whether the last line has a line end (false when there is none).
    [[nodiscard]] bool finalEnd() const noexcept { return found_ > 0 && lastHadEnd_; }
    /// The file's size as given.
    [[nodiscard]] std::int64_t size() const noexcept { return size_; }

private:
    bool load(std::int64_t at) noexcept;
    int byteAt(std::int64_t at) noexcept;
    bool lineFrom(std::int64_t start, LineSpan& out) noexcept;
    bool stepLine() noexcept;
    bool countAhead(std::int64_t k) noexcept;
    void mark() noexcept;

    Host::Handle file_;
    std::string_view name_;
    std::int64_t size_;
    bool unitRules_;
    bool failed_ = false;
    bool atEnd_ = false;
    bool lastHadEnd_ = false;
    std::int64_t dataStart_ = 0;
    std::int64_t dataEnd_ = 0;
    std::int64_t found_ = 0;      // lines found: 0 .. found_-1
    std::int64_t nextStart_ = 0;  // where line found_ would start
    std::int64_t markLine_[markCount];
    std::int64_t markStart_[markCount];
    std::size_t marks_ = 0;
    std::int64_t markEvery_ = 1;  // a start is kept once per this many buffers read
    std::int64_t lastLine_ = -1;  // the line `span` found last, and where it lies
    LineSpan lastSpan_;
    std::int64_t bufferAt_ = 0;
    std::size_t bufferLength_ = 0;
    alignas(64) char buffer_[bufferSize];  // aligned: the host copies into it at its full speed
};

}  // namespace zorv::LineFiles::Rewrite
