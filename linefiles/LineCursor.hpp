#pragma once
/// \file
/// Reading lines on from a line start of an open file, as a text file opened for reading reads
/// them: the same bytes taken for each line, a failed read recorded with the same code. Reads
/// through a trusted memo take the bytes kept from the last read (ReadCache.hpp) and keep what
/// they read.
///
/// Internal to the library: not installed.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zorv/ShortText.hpp>
#include "linefiles/MemoTable.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoScope.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::LineMemo {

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

/// Takes the bytes of a line read whole, in pieces, in order.
struct LineSink {
    void (*take)(void* context, const char* bytes, std::size_t count) noexcept = nullptr;
    void* context = nullptr;
};

/// The lines of one file from a given offset on, read through a buffer of the pool.
class LineCursor {
public:
    /// The lines of the file `path` by `rules`.
    LineCursor(PathRef path, const LineRules& rules) noexcept
        : name_(path), rules_(rules), pending_(pendingCode()) {}
    LineCursor(const LineCursor&) = delete;
    LineCursor& operator=(const LineCursor&) = delete;
    ~LineCursor();

    /// Takes a buffer from the pool; false, with 4 (too many open files) recorded, when none is
    /// free.
    bool takeBuffer() noexcept;

    /// Reads the file open as `fd`, whose stamp as read under its lock is `stamp`.
    void readFrom(Host::Handle fd, const Host::FileStamp& stamp) noexcept {
        fd_ = fd;
        stamp_ = stampOf(stamp);
    }

    /// Reads on from `offset`, the first read taking at most `firstRead` bytes. Every read says
    /// where it reads from, so that no call is spent on moving the file position.
    void startAt(std::uint64_t offset, std::uint64_t firstRead) noexcept {
        ask_ = firstRead < IoBuffer::capacity ? static_cast<std::size_t>(firstRead)
                                              : IoBuffer::capacity;
        base_ = offset;
        begin_ = end_ = 0;
        ended_ = false;
    }

    /// As startAt, at `offset`, a line start that a memo gave: reads the line end in front of it
    /// too, and tells whether the bytes there still make it a line start by the rules (an LF, or
    /// a UTF-8 byte order mark that the rules leave out of line 1, just before it; by the units'
    /// rules a CR not followed by an LF, or a CR LF). True too when the bytes cannot be read: the
    /// read then ends there as any read does.
    bool startAtLineStart(std::uint64_t offset, std::uint64_t firstRead) noexcept;

    /// Lets the reads through the memo `memo` (none when null) take bytes kept from its file,
    /// and keep what they read, when `shares` (the reads may use the one block of kept bytes)
    /// and the memo is trusted for the file's stamp.
    void keepFor(bool shares, const Memo* memo) noexcept {
        keep_ = shares && memo != nullptr && memo->trusted && memo->stamp == stamp_;
        memo_ = memo;
    }

    /// At the file's start, passes a UTF-8 byte order mark when the rules leave it out of
    /// line 1.
    void passByteOrderMark() noexcept;

    /// The file offset of the next byte.
    [[nodiscard]] std::uint64_t position() const noexcept { return base_ + begin_; }

    /// Whether what was read so far is the file's content up to `size` bytes: no failure, and
    /// the data did not end before `size`.
    [[nodiscard]] bool whole(std::int64_t size) const noexcept {
        return pending_ == 0 && (!ended_ || base_ + end_ >= static_cast<std::uint64_t>(size));
    }

    /// No data is left, or (by the units' rules) the next byte is 26: every line from here on
    /// is empty.
    bool atStop() noexcept { return !fill() || (!rules_.lineFeedEnds && buffer_[begin_] == 26); }

    /// The line from here, at most its first 255 bytes; the rest stays unread.
    ShortText readText() noexcept;

    /// Gives the line from here to `sink`, whole; the same bytes as readText takes, without its
    /// limit.
    void readWhole(const LineSink& sink) noexcept;

    /// Passes the rest of the line and its line end; by the units' rules, stops in front of a
    /// byte 26.
    void passLine() noexcept {
        // Inline: a walk over many lines calls it once a line.
        while (fill()) {
            if (rules_.lineFeedEnds) {
                const void* found = std::memchr(buffer_ + begin_, '\n', end_ - begin_);
                if (found != nullptr) {
                    begin_ =
                        static_cast<std::size_t>(static_cast<const char*>(found) - buffer_) + 1;
                    return;
                }
                begin_ = end_;
                continue;
            }
            begin_ += ByteScan::findLineStop(buffer_ + begin_, end_ - begin_);
            if (begin_ < end_) {
                if (buffer_[begin_] == '\r') {
                    ++begin_;
                    if (fill() && buffer_[begin_] == '\n') {
                        ++begin_;
                    }
                }
                return;
            }
        }
    }

    /// Passes up to `count` lines, as `count` rounds of atStop and passLine would, ending where
    /// the first atStop would be true: how many it passed. The line ends are counted a block
    /// at a time.
    std::int64_t passLines(std::int64_t count) noexcept;

private:
    void readWholeToLineFeed(const LineSink& sink) noexcept;
    bool fill() noexcept { return begin_ < end_ || refill(); }
    bool refill() noexcept;
    void grow() noexcept { ask_ = ask_ < IoBuffer::capacity / 2 ? ask_ * 2 : IoBuffer::capacity; }
    bool takeKept() noexcept;

    PathRef name_;
    const LineRules& rules_;
    const std::uint16_t& pending_;  // the code pending for this thread's steps, looked up once
    Host::Handle fd_ = Host::noHandle;
    Stamp stamp_;
    char* buffer_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t base_ = 0;  // the file offset of buffer_[0]
    std::size_t ask_ = IoBuffer::capacity;
    bool ended_ = false;
    bool keep_ = false;
    const Memo* memo_ = nullptr;
};

}  // namespace zorv::LineFiles::LineMemo
