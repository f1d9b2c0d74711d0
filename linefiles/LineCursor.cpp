#include "linefiles/LineCursor.hpp"

#include <zorv/IoError.hpp>
#include "linefiles/ReadCache.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/LineRead.hpp"

namespace zorv::LineFiles::LineMemo {
namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char endOfText = 26;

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

bool LineCursor::whole(std::int64_t size) const noexcept {
    return pendingIoError == 0 && (!ended_ || base_ + end_ >= static_cast<std::uint64_t>(size));
}

bool LineCursor::atStop() noexcept { return !fill() || buffer_[begin_] == endOfText; }

ShortText LineCursor::readText() noexcept {
    return LineRead::readText(buffer_, begin_, end_, [this]() noexcept { return fill(); });
}

void LineCursor::readWhole(const LineSink& sink) noexcept {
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

void LineCursor::passLine() noexcept {
    while (fill()) {
        begin_ += ByteScan::findLineStop(buffer_ + begin_, end_ - begin_);
        if (begin_ < end_) {
            if (buffer_[begin_] == carriageReturn) {
                ++begin_;
                if (fill() && buffer_[begin_] == lineFeed) {
                    ++begin_;
                }
            }
            return;
        }
    }
}

bool LineCursor::startAtLineStart(std::uint64_t offset, std::uint64_t firstRead) noexcept {
    std::uint64_t back = offset < 2 ? offset : 2;
    startAt(offset - back, firstRead + back);
    if (back == 0) {
        return true;
    }
    char before[2] = {};
    for (std::uint64_t k = 0; k < back; ++k) {
        if (!fill()) {
            return true;
        }
        before[k] = buffer_[begin_++];
    }
    char last = before[back - 1];
    if (last == carriageReturn) {
        return !fill() || buffer_[begin_] != lineFeed;
    }
    return last == lineFeed && back == 2 && before[0] == carriageReturn;
}

std::int64_t LineCursor::passLines(std::int64_t count) noexcept {
    // Pieces small enough that a walk to a line in the middle of the bytes read scans little
    // past it.
    constexpr std::size_t piece = 2048;
    std::int64_t passed = 0;
    while (passed < count && !atStop()) {
        const char* start = buffer_ + begin_;
        std::size_t available = end_ - begin_ < piece ? end_ - begin_ : piece;
        ByteScan::CountBefore scan =
            ByteScan::countBefore(start, available, carriageReturn, endOfText);
        if (scan.count == 0) {
            passLine();  // a line that goes on past these bytes, or ends the data
            ++passed;
            continue;
        }
        // Every line up to the k-th CR of these bytes ends before a stop byte: k rounds of
        // passLine, each from a line start that is no stop.
        auto wanted = static_cast<std::uint64_t>(count - passed);
        std::size_t k = scan.count;
        std::size_t at = 0;
        if (k <= wanted) {
            at = ByteScan::findLast(start, scan.stop, carriageReturn);
        } else {
            k = static_cast<std::size_t>(wanted);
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

bool LineCursor::fill() noexcept {
    if (begin_ < end_) {
        return true;
    }
    if (ended_ || pendingIoError != 0) {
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
        keepRead(slot_, stamp_, base_, buffer_, static_cast<std::size_t>(got));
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
    if (!LineMemo::takeKept(slot_, stamp_, base_, buffer_, ask_, count)) {
        return false;
    }
    end_ = count;
    grow();
    return true;
}

}  // namespace zorv::LineFiles::LineMemo
