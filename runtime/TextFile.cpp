/*
 * Reads and writes text through one buffer per file, passing or copying lines that end in CR, with
 * an optional LF, and treating byte 26 as the end of the text. An open takes a buffer and hands it
 * with the handle to adopt(); close() flushes output and release() gives both up. When reading,
 * begin_ and end_ bound the unread bytes and fill() replaces them once they are used up; when
 * writing, end_ counts the bytes waiting for flush(). readable() and writable() refuse work while
 * an error code is pending, so a failure in one step also ends the copying loops built on it.
 */
#include <zorv/TextFile.hpp>

#include <cstring>

#include <zorv/IoError.hpp>
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/FileName.hpp"
#include "runtime/HandleLocks.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/IoScope.hpp"
#include "runtime/LineBytes.hpp"
#include "runtime/LineRead.hpp"

namespace zorv {

using LineBytes::carriageReturn;
using LineBytes::endOfText;
using LineBytes::lineFeed;

// Does not flush: output still in the buffer is lost unless close() or flush() ran first. A
// stream's handle and a borrowed one are left open for their owners.
TextFile::~TextFile() {
    if (isOpen() && !isStream_ && !borrowsHandle_) {
        Host::close(fd_);
    }
    release();
}

// Forgets the file without closing the handle, so a caller that owns the handle closes it first. A
// stream keeps its handle and mode and therefore stays open.
void TextFile::release() noexcept {
    if (ownsBuffer_) {
        IoBuffer::give(buffer_);
        buffer_ = nullptr;
        ownsBuffer_ = false;
    }
    if (!isStream_) {
        fd_ = Host::noHandle;
        mode_ = Mode::closed;
    }
    borrowsHandle_ = false;
    begin_ = end_ = 0;
}

// The caller supplies the buffer and keeps it alive; ownsBuffer_ is not set here, so this buffer
// is not handed to the pool.
void TextFile::bindStream(Host::Handle handle, bool forWriting, char* buffer,
                          std::size_t capacity) noexcept {
    fd_ = handle;
    mode_ = forWriting ? Mode::writing : Mode::reading;
    isStream_ = true;
    name_ = forWriting ? "standard output" : "standard input";
    buffer_ = buffer;
    capacity_ = capacity;
    begin_ = end_ = 0;
    dataEnded_ = false;
}

bool TextFile::openWith(const ShortText& name, unsigned flags, Mode mode) noexcept {
    if (isOpen()) {
        close();
    }
    name_ = name;
    if (refuseName(name)) {
        return false;
    }
    // The buffer comes before the host open: with none to be had, openWrite() fails without having
    // created or emptied the file.
    char* buffer = IoBuffer::take();
    if (buffer == nullptr) {
        recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name.view());
        return false;
    }
    HostPath path(name);
    Host::Handle fd = Host::open(path.text, flags);
    if (fd == Host::noHandle) {
        Host::recordFailure(IoStep::open, name_.view());
        IoBuffer::give(buffer);
        return false;
    }
    adopt(fd, mode, buffer);
    return true;
}

// Expects a closed file, since it overwrites the handle and buffer without giving them up. The
// counters start at 0 here, so the limit and the totals are measured from the handle's position at
// this moment, not from the start of the file.
void TextFile::adopt(Host::Handle handle, Mode mode, char* buffer) noexcept {
    fd_ = handle;
    mode_ = mode;
    buffer_ = buffer;
    ownsBuffer_ = true;
    capacity_ = IoBuffer::capacity;
    begin_ = end_ = 0;
    dataEnded_ = false;
    received_ = 0;
    limit_ = UINT64_MAX;
    sent_ = 0;
}

void TextFile::openRead(const ShortText& name) noexcept {
    if (!openWith(name, Host::openRead, Mode::reading)) {
        return;
    }
    Host::FileFacts facts;
    if (hostCalls.facts(fd_, &facts) < 0) {
        Host::recordFailure(IoStep::open, name_.view());
        Host::close(fd_);
        release();
        return;
    }
    if (!facts.regular) {
        Host::close(fd_);
        release();
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name.view());
        return;
    }
    // Only one file is locked here, so the second handle is noHandle. Without the lock the file
    // does not stay open.
    if (!lockHandles(fd_, FileLock::shared, Host::noHandle, FileLock::shared, name.view())) {
        Host::close(fd_);
        release();
    }
}

void TextFile::openOn(Host::Handle handle, bool forWriting, const ShortText& name) noexcept {
    if (isOpen()) {
        close();
    }
    name_ = name;
    char* buffer = IoBuffer::take();
    if (buffer == nullptr) {
        recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name.view());
        return;
    }
    adopt(handle, forWriting ? Mode::writing : Mode::reading, buffer);
    // Makes close() and the destructor leave the handle open; release() clears the mark, so it
    // holds for this one opening.
    borrowsHandle_ = true;
}

void TextFile::openWrite(const ShortText& name) noexcept {
    openWith(name, Host::openWrite | Host::openCreate | Host::openTruncate, Mode::writing);
}

void TextFile::close() noexcept {
    if (!isOpen()) {
        recordIoError(IoCode::notOpen);
        return;
    }
    // Output must go out before release(), which gives away the buffer and forgets the handle.
    if (mode_ == Mode::writing) {
        flush();
    }
    if (isStream_) {
        return;
    }
    if (!borrowsHandle_ && Host::close(fd_) < 0) {
        Host::recordFailure(IoStep::close, name_.view());
    }
    release();
}

void TextFile::flush() noexcept {
    if (mode_ != Mode::writing || end_ == 0) {
        return;
    }
    std::size_t put = Host::writeFull(fd_, buffer_, end_);
    sent_ += put;
    if (put != end_) {
        Host::recordFailure(IoStep::write, name_.view());
    }
    // The buffer is emptied even after a short write: the bytes not taken are dropped, and a later
    // flush does not send the first ones twice.
    end_ = 0;
}

bool TextFile::readable() noexcept {
    if (pendingCode() != 0) {
        return false;
    }
    if (mode_ != Mode::reading) {
        recordIoError(IoCode::notOpenForReading);
        return false;
    }
    return true;
}

bool TextFile::writable() noexcept {
    if (pendingCode() != 0) {
        return false;
    }
    if (mode_ != Mode::writing) {
        recordIoError(IoCode::notOpenForWriting);
        return false;
    }
    return true;
}

// How much of `space` may still be read under the limit. With a limit of 1000, 900 bytes received
// and a space of 4096, it gives 100; at or past the limit it gives 0 instead of wrapping round.
std::size_t TextFile::room(std::size_t space) const noexcept {
    std::uint64_t left = limit_ > received_ ? limit_ - received_ : 0;
    return left < space ? static_cast<std::size_t>(left) : space;
}

// Returns at once while unread bytes remain, so callers may ask before each step. Reaching the
// limit counts as the end of data without a host call, and once dataEnded_ is set the host is not
// asked again.
bool TextFile::fill() noexcept {
    if (begin_ < end_) {
        return true;
    }
    if (dataEnded_) {
        return false;
    }
    std::size_t ask = room(capacity_);
    std::ptrdiff_t got = ask == 0 ? 0 : Host::readSome(fd_, buffer_, ask);
    if (got <= 0) {
        dataEnded_ = true;
        if (got < 0) {
            Host::recordFailure(IoStep::read, name_.view());
        }
        begin_ = end_ = 0;
        return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    received_ += end_;
    return true;
}

ShortText TextFile::readLine() noexcept {
    if (!readable()) {
        return {};
    }
    return LineRead::readText(buffer_, begin_, end_, [this]() noexcept { return fill(); });
}

void TextFile::passLineEnd() noexcept {
    // begin_ is on a CR: pass it and one LF directly after it.
    ++begin_;
    // The CR may have been the last byte in the buffer; fill() then fetches the next block, so a
    // CR LF split between two blocks still counts as one line end.
    if (fill() && buffer_[begin_] == lineFeed) {
        ++begin_;
    }
}

void TextFile::skipLine() noexcept {
    if (!readable()) {
        return;
    }
    while (fill()) {
        std::size_t stop = ByteScan::findLineStop(buffer_ + begin_, end_ - begin_);
        begin_ += stop;
        // Bytes left over mean that a CR or byte 26 was found; otherwise the line runs on into the
        // next block. Byte 26 is not passed, so repeated calls stay in front of it.
        if (begin_ < end_) {
            if (buffer_[begin_] == carriageReturn) {
                passLineEnd();
            }
            return;
        }
    }
}

void TextFile::skipLines(std::int64_t count) noexcept {
    if (count <= 0 || !readable()) {
        return;
    }
    auto remaining = static_cast<std::uint64_t>(count);
    while (remaining > 0 && fill()) {
        const char* start = buffer_ + begin_;
        std::size_t available = end_ - begin_;
        ByteScan::CountBefore scan =
            ByteScan::countBefore(start, available, carriageReturn, endOfText);
        std::size_t limit = scan.stop;
        std::size_t crs = scan.count;
        // Too few CRs to finish, so the whole scanned part is passed: with 5 lines to skip and 3
        // CRs here, 2 remain.
        if (crs < remaining) {
            remaining -= crs;
            bool endsOnCr = limit > 0 && start[limit - 1] == carriageReturn;
            begin_ += limit;
            if (limit < available) {
                return;  // skips stop in front of byte 26
            }
            if (endsOnCr && fill() && buffer_[begin_] == lineFeed) {
                ++begin_;
            }
            continue;
        }
        // The last line to pass ends in this block: find its CR.
        begin_ +=
            ByteScan::findNth(start, limit, carriageReturn, static_cast<std::size_t>(remaining));
        remaining = 0;
        // begin_ now stands on the last line's CR, as passLineEnd() requires.
        passLineEnd();
    }
}

// The target gets a line end even when the source line has none, as at byte 26 or the end of the
// data. A line longer than the buffer is copied piece by piece.
void TextFile::copyLineTo(TextFile& target) noexcept {
    if (!readable()) {
        return;
    }
    while (fill()) {
        std::size_t stop = ByteScan::findLineStop(buffer_ + begin_, end_ - begin_);
        target.writeBytes({buffer_ + begin_, stop});
        begin_ += stop;
        if (begin_ < end_) {
            break;
        }
    }
    target.writeLineEnd();
    skipLine();
}

// Works only on bytes already in the buffer and does not check the mode: callers make sure of
// readable() first, because in a file being written the same fields bound waiting output. A result
// of 0 tells them to use copyLineTo(), which can refill.
std::uint64_t TextFile::copyBufferedLinesTo(TextFile& target, std::uint64_t most) noexcept {
    if (begin_ >= end_) {
        return 0;
    }
    ByteScan::LineRun run =
        ByteScan::wholeLines(buffer_ + begin_, end_ - begin_, static_cast<std::size_t>(most));
    if (run.lines > 0) {
        // Each of these lines copied on its own would write its bytes and a CR LF: the same bytes.
        target.writeBytes({buffer_ + begin_, run.length});
        begin_ += run.length;
    }
    return run.lines;
}

void TextFile::copyLinesTo(TextFile& target, std::int64_t count) noexcept {
    if (count <= 0) {
        return;
    }
    auto remaining = static_cast<std::uint64_t>(count);
    while (remaining > 0 && readable()) {
        if (std::uint64_t moved = copyBufferedLinesTo(target, remaining); moved > 0) {
            remaining -= moved;
            continue;
        }
        if ((begin_ >= end_ && dataEnded_) || (begin_ < end_ && buffer_[begin_] == endOfText)) {
            // Past the end of the data each line copied is an empty line, and nothing moves.
            static constexpr char lineEnds[] =
                "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
                "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
            // sizeof counts the closing byte 0, hence the 1 taken off; each line end is two bytes.
            constexpr std::uint64_t perWrite = (sizeof lineEnds - 1) / 2;
            // Nothing is read in this loop, so only a pending code, such as one from a failed
            // write, can end it early.
            while (remaining > 0 && pendingCode() == 0) {
                std::uint64_t lines = remaining < perWrite ? remaining : perWrite;
                target.writeBytes({lineEnds, static_cast<std::size_t>(2 * lines)});
                remaining -= lines;
            }
            return;
        }
        // Handles a line that crosses the end of the buffer, and the first fill. If that fill
        // finds no more data, this writes one empty line and the next round takes the branch
        // above.
        copyLineTo(target);
        --remaining;
    }
}

// atEnd() refills the buffer before each try, and also answers true when an error is pending,
// which ends the loop after a failed write.
void TextFile::copyRestTo(TextFile& target) noexcept {
    while (!atEnd()) {
        if (copyBufferedLinesTo(target, UINT64_MAX) == 0) {
            copyLineTo(target);
        }
    }
}

void TextFile::copyBytesTo(TextFile& target) noexcept {
    while (readable() && fill()) {
        target.writeBytes({buffer_ + begin_, end_ - begin_});
        begin_ = end_;
    }
}

std::int64_t TextFile::passUnchangedLines(std::int64_t count, std::int64_t& passed) noexcept {
    std::int64_t lines = 0;
    while (lines < count && readable() && fill()) {
        ByteScan::LineRun run = ByteScan::wholeLines(buffer_ + begin_, end_ - begin_,
                                                     static_cast<std::size_t>(count - lines));
        begin_ += run.length;
        passed += static_cast<std::int64_t>(run.length);
        lines += static_cast<std::int64_t>(run.lines);
        if (lines == count || begin_ == end_) {
            continue;
        }
        // The next line is not whole in the buffer, or copyLineTo would change it.
        std::size_t left = end_ - begin_;
        std::size_t stop = ByteScan::findLineStop(buffer_ + begin_, left);
        // A CR as the last byte in the buffer is undecided, since its LF may come next: for "ab"
        // and a CR, left is 3 and stop is 2, so the line counts as running on.
        bool runsOn = stop == left || (stop + 1 == left && buffer_[begin_ + stop] == '\r');
        // With begin_ at 0 there is nothing to gain by moving the line, so it is left for the
        // caller. This also ends the loop when a line is still not whole after one move and read.
        if (!runsOn || begin_ == 0 || dataEnded_) {
            break;
        }
        // It runs on past the buffer: move it to the front and read on behind it.
        std::memmove(buffer_, buffer_ + begin_, left);
        begin_ = 0;
        end_ = left;
        // fill() cannot do this read: it returns at once while bytes remain, and it reads to the
        // front of the buffer, over the part just kept.
        std::size_t ask = room(capacity_ - end_);
        std::ptrdiff_t got = ask == 0 ? 0 : Host::readSome(fd_, buffer_ + end_, ask);
        if (got <= 0) {
            // The unfinished line stays in the buffer, so later calls can still read or copy it.
            dataEnded_ = true;
            if (got < 0) {
                Host::recordFailure(IoStep::read, name_.view());
            }
            break;
        }
        end_ += static_cast<std::size_t>(got);
        received_ += static_cast<std::uint64_t>(got);
    }
    return lines;
}

bool TextFile::readByte(char& byte) noexcept {
    if (!readable() || !fill()) {
        return false;
    }
    byte = buffer_[begin_++];
    return true;
}

// Also true when an error is pending or the file is not open for reading, so that a loop waiting
// for the end stops. It may read from the host to find out.
bool TextFile::atEnd() noexcept {
    if (!readable()) {
        return true;
    }
    return !fill() || buffer_[begin_] == endOfText;
}

void TextFile::writeBytes(std::string_view bytes) noexcept {
    if (!writable()) {
        return;
    }
    while (!bytes.empty()) {
        std::size_t room = capacity_ - end_;
        std::size_t take = bytes.size() < room ? bytes.size() : room;
        std::memcpy(buffer_ + end_, bytes.data(), take);
        end_ += take;
        bytes.remove_prefix(take);
        // Flushing as soon as the buffer is full leaves room for at least one byte on the next
        // pass, so the loop always advances. After a failed flush the rest of `bytes` is dropped.
        if (end_ == capacity_) {
            flush();
            if (pendingCode() != 0) {
                return;
            }
        }
    }
}

}  // namespace zorv
