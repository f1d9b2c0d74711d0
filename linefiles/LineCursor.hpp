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

#include <zorv/ShortText.hpp>
#include "linefiles/MemoTable.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::LineMemo {

/// Takes the bytes of a line read whole, in pieces, in order.
struct LineSink {
    void (*take)(void* context, const char* bytes, std::size_t count) noexcept = nullptr;
    void* context = nullptr;
};

/// The lines of one file from a given offset on, read through a buffer of the pool.
class LineCursor {
public:
    explicit LineCursor(const ShortText& name) noexcept : name_(name) {}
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
    /// too, and tells whether the bytes there still make it a line start (a CR not followed by
    /// an LF, or a CR LF, just before it). True too when the bytes cannot be read: the read then
    /// ends there as any read does.
    bool startAtLineStart(std::uint64_t offset, std::uint64_t firstRead) noexcept;

    /// Lets the reads of slot `slot` take bytes kept from its file, and keep what they read:
    /// the memo `memo` (none when null) is trusted for the file's stamp.
    void keepFor(int slot, const Memo* memo) noexcept {
        keep_ = memo != nullptr && memo->trusted && memo->stamp == stamp_;
        slot_ = slot;
    }

    /// The file offset of the next byte.
    [[nodiscard]] std::uint64_t position() const noexcept { return base_ + begin_; }

    /// Whether what was read so far is the file's content up to `size` bytes: no failure, and
    /// the data did not end before `size`.
    [[nodiscard]] bool whole(std::int64_t size) const noexcept;

    /// No data is left, or the next byte is 26: every line from here on is empty.
    bool atStop() noexcept;

    /// The line from here, at most its first 255 bytes; the rest stays unread.
    ShortText readText() noexcept;

    /// Gives the line from here to `sink`, whole; the same bytes as readText takes, without its
    /// limit.
    void readWhole(const LineSink& sink) noexcept;

    /// Passes the rest of the line and its CR and one LF directly after it; stops in front of a
    /// byte 26.
    void passLine() noexcept;

    /// Passes up to `count` lines, as `count` rounds of atStop and passLine would, ending where
    /// the first atStop would be true: how many it passed. The line ends are counted a block
    /// at a time.
    std::int64_t passLines(std::int64_t count) noexcept;

private:
    bool fill() noexcept;
    void grow() noexcept { ask_ = ask_ < IoBuffer::capacity / 2 ? ask_ * 2 : IoBuffer::capacity; }
    bool takeKept() noexcept;

    const ShortText& name_;
    Host::Handle fd_ = Host::noHandle;
    Stamp stamp_;
    char* buffer_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t base_ = 0;  // the file offset of buffer_[0]
    std::size_t ask_ = IoBuffer::capacity;
    bool ended_ = false;
    bool keep_ = false;
    int slot_ = 0;
};

}  // namespace zorv::LineFiles::LineMemo
