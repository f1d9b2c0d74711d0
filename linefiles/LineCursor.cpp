#include "linefiles/LineCursor.hpp"
#include "runtime/IoScope.hpp"

#include <cstring>

#include <zorv/IoError.hpp>
#include "linefiles/ReadCache.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/LineBytes.hpp"
#include "runtime/LineRead.hpp"

namespace zorv::LineFiles::LineMemo {
using LineBytes::carriageReturn;
using LineBytes::endOfText;
using LineBytes::lineFeed;

LineCursor::~LineCursor() {
    if (buffer_ != nullptr) {
        IoBuffer::give(buffer_);
    }
}

bool LineCursor::takeBuffer() noexcept {
    buffer_ = IoBuffer::take();
    if (buffer_ == nullptr) {
        recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name_.view());
        return false;
    }
    return true;
}

void LineCursor::passByteOrderMark() noexcept {
    if (!rules_.skipByteOrderMark || position() != 0 || !fill() || end_ - begin_ < 3) {
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_ + begin_);
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        begin_ += 3;
    }
}

ShortText LineCursor::readText() noexcept {
    return LineRead::readText(buffer_, begin_, end_, [this]() noexcept { return fill(); });
}

void LineCursor::readWhole(const LineSink& sink) noexcept {
    if (rules_.lineFeedEnds) {
        readWholeToLineFeed(sink);
        return;
    }
    while (fill()) {
        std::size_t stop = ByteScan::findLineStop(buffer_ + begin_, end_ - begin_);
        if (stop > 0) {
            sink.take(sink.context, buffer_ + begin_, stop);
        }
        begin_ += stop;
        if (begin_ < end_) {
            return;
        }
    }
}

// By the LF rules: gives the line from here to `sink`, up to its LF, less a CR directly before
// that LF (held back while the next byte is not yet read).
void LineCursor::readWholeToLineFeed(const LineSink& sink) noexcept {
    bool heldCr = false;
    while (fill()) {
        const char* from = buffer_ + begin_;
        std::size_t available = end_ - begin_;
        const void* found = std::memchr(from, lineFeed, available);
        std::size_t stop = found != nullptr
                               ? static_cast<std::size_t>(static_cast<const char*>(found) - from)
                               : available;
        if (heldCr && (stop > 0 || found == nullptr)) {
            sink.take(sink.context, "\r", 1);
        }
        heldCr = false;
        std::size_t give = stop;
        if (give > 0 && from[give - 1] == carriageReturn) {
            --give;
            heldCr = true;  // part of the line end when the LF follows it
        }
        if (give > 0) {
            sink.take(sink.context, from, give);
        }
        begin_ += stop;
        if (found != nullptr) {
            return;  // in front of the LF
        }
    }
    if (heldCr) {
        sink.take(sink.context, "\r", 1);  // a CR at the end of the data is data
    }
}

bool LineCursor::startAtLineStart(std::uint64_t offset, std::uint64_t firstRead) noexcept {
    // The bytes read in front of the start: its line end, or the byte order mark that line 1
    // starts after.
    bool afterMark = rules_.lineFeedEnds && rules_.skipByteOrderMark && offset == 3;
    std::uint64_t most = afterMark ? 3 : (rules_.lineFeedEnds ? 1 : 2);
    std::uint64_t back = offset < most ? offset : most;
    startAt(offset - back, firstRead + back);
    if (back == 0) {
        return true;
    }
    unsigned char before[3] = {};
    for (std::uint64_t k = 0; k < back; ++k) {
        if (!fill()) {
            return true;
        }
        before[k] = static_cast<unsigned char>(buffer_[begin_++]);
    }
    unsigned char last = before[back - 1];
    if (rules_.lineFeedEnds) {
        return last == lineFeed ||
               (afterMark && before[0] == 0xEF && before[1] == 0xBB && before[2] == 0xBF);
    }
    if (last == carriageReturn) {
        return !fill() || buffer_[begin_] != lineFeed;
    }
    return last == lineFeed && back == 2 && before[0] == carriageReturn;
}

std::int64_t LineCursor::passLines(std::int64_t count) noexcept {
    std::int64_t passed = 0;
    while (passed < count && !atStop()) {
        const char* start = buffer_ + begin_;
        std::size_t available = end_ - begin_;
        std::size_t wanted = count - passed > static_cast<std::int64_t>(available)
                                 ? available + 1
                                 : static_cast<std::size_t>(count - passed);
        if (rules_.lineFeedEnds) {
            // By the LF rules, the bytes read are searched up to the LF that ends the last line
            // wanted, however far that lies, and no further.
            ByteScan::NthMatch ends = ByteScan::findNthOrLast(start, available, lineFeed, wanted);
            if (ends.count == 0) {
                passLine();  // a line that goes on past these bytes, or ends the data
                ++passed;
                continue;
            }
            begin_ += ends.at + 1;
            passed += static_cast<std::int64_t>(ends.count);
            continue;
        }
        // By the units' rules a byte 26 ends the data, so lines are counted only in front of
        // it, and an LF directly after a CR belongs to its line end. Pieces small enough that a
        // walk to a line in the middle of the bytes read scans little past it.
        constexpr std::size_t piece = 2048;
        ByteScan::CountBefore scan = ByteScan::countBefore(
            start, available < piece ? available : piece, carriageReturn, endOfText);
        if (scan.count == 0) {
            passLine();  // a line that goes on past these bytes, or ends the data
            ++passed;
            continue;
        }
        // Every line up to the k-th line end of these bytes ends in front of any stop byte: k
        // rounds of passLine, each from a line start that is no stop.
        std::size_t k = scan.count;
        std::size_t at = 0;
        if (k < wanted) {
            at = ByteScan::findLast(start, scan.stop, carriageReturn);
        } else {
            k = wanted;
            at = ByteScan::findNth(start, scan.stop, carriageReturn, k);
        }
        begin_ += at + 1;
        if (fill() && buffer_[begin_] == lineFeed) {
            ++begin_;
        }
        passed += static_cast<std::int64_t>(k);
    }
    return passed;
}

bool LineCursor::refill() noexcept {
    if (ended_ || pending_ != 0) {
        return false;
    }
    base_ += end_;
    begin_ = end_ = 0;
    if (keep_ && takeKept()) {
        return true;
    }
    if (keep_ && base_ >= static_cast<std::uint64_t>(stamp_.size)) {
        ended_ = true;  // the stamp the memo vouches for says where the data ends
        return false;
    }
    std::size_t ask = keep_ && ask_ < keptCapacity ? keptCapacity : ask_;
    std::ptrdiff_t got = Host::readSomeAt(fd_, buffer_, ask, static_cast<std::int64_t>(base_));
    // Reads grow to the whole buffer: a line read where the memo knows it starts needs one
    // small read, a walk over many lines large ones.
    grow();
    if (got > 0 && keep_) {
        keepRead(memo_, stamp_, base_, buffer_, static_cast<std::size_t>(got));
    }
    if (got <= 0) {
        ended_ = true;
        if (got < 0) {
            Host::recordFailure(IoStep::read, name_.view());
        }
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    return true;
}

// Fills the buffer from the kept bytes, when they hold the next byte of this file.
bool LineCursor::takeKept() noexcept {
    std::size_t count = 0;
    if (!LineMemo::takeKept(memo_, stamp_, base_, buffer_, ask_, count)) {
        return false;
    }
    end_ = count;
    grow();
    return true;
}

}  // namespace zorv::LineFiles::LineMemo
