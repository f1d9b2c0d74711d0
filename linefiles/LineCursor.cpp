#include "linefiles/LineCursor.hpp"
#include "runtime/IoScope.hpp"

#include <cstring>

#include <zorv/IoError.hpp>
#include "linefiles/ReadCache.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/LineRead.hpp"

namespace zorv::LineFiles::LineMemo {
namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';

}  // namespace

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
