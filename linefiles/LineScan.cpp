#include "linefiles/LineScan.hpp"

#include <cstring>

#include <zorv/IoError.hpp>
#include "runtime/ByteScan.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/LineBytes.hpp"

namespace zorv::LineFiles::Rewrite {

using LineBytes::carriageReturn;
using LineBytes::endOfText;
using LineBytes::lineFeed;

LineScan::LineScan(Host::Handle file, std::string_view name, std::int64_t size, bool unitRules,
                   bool skipByteOrderMark) noexcept
    : file_(file), name_(name), size_(size), unitRules_(unitRules), dataEnd_(size) {
    if (!unitRules && skipByteOrderMark && size >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB &&
        byteAt(2) == 0xBF) {
        dataStart_ = 3;
    }
    nextStart_ = dataStart_;
    markLine_[0] = 0;
    markStart_[0] = dataStart_;
    marks_ = 1;
}

bool LineScan::startAt(std::int64_t line, std::int64_t offset) noexcept {
    // Each line before it holds at least its LF.
    if (unitRules_ || found_ > 0 || line < 1 || offset > size_ || line > offset - dataStart_ ||
        byteAt(offset - 1) != lineFeed) {
        return false;
    }
    found_ = line;
    nextStart_ = offset;
    lastHadEnd_ = true;
    markLine_[marks_] = line;
    markStart_[marks_] = offset;
    ++marks_;
    return true;
}

// Reads the piece that holds byte `at`, whole.
bool LineScan::load(std::int64_t at) noexcept {
    if (at >= bufferAt_ && at < bufferAt_ + static_cast<std::int64_t>(bufferLength_)) {
        return true;
    }
    if (failed_ || at >= size_) {
        return false;
    }
    std::int64_t base = at - at % static_cast<std::int64_t>(bufferSize);
    auto left = static_cast<std::uint64_t>(size_ - base);
    std::size_t want = left < bufferSize ? static_cast<std::size_t>(left) : bufferSize;
    std::size_t have = 0;
    while (have < want) {
        std::ptrdiff_t got = Host::readSomeAt(file_, buffer_ + have, want - have,
                                              base + static_cast<std::int64_t>(have));
        if (got <= 0) {
            // The size was read under the lock just now: data that ends sooner was cut short.
            if (got < 0) {
                Host::recordFailure(IoStep::read, name_);
            } else {
                recordIoFailure(IoCode::shortRead, IoStep::read, 0, name_);
            }
            failed_ = true;
            bufferLength_ = 0;
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    bufferAt_ = base;
    bufferLength_ = want;
    return true;
}

int LineScan::byteAt(std::int64_t at) noexcept {
    if (!load(at)) {
        return -1;
    }
    return static_cast<unsigned char>(buffer_[at - bufferAt_]);
}

// The line that starts at `start`, which lies before the file's end.
bool LineScan::lineFrom(std::int64_t start, LineSpan& out) noexcept {
    std::int64_t at = start;
    while (at < size_) {
        if (!load(at)) {
            return false;
        }
        const char* from = buffer_ + (at - bufferAt_);
        auto length =
            static_cast<std::size_t>(bufferAt_ + static_cast<std::int64_t>(bufferLength_) - at);
        if (!unitRules_) {
            const void* found = std::memchr(from, lineFeed, length);
            if (found != nullptr) {
                std::int64_t end = at + (static_cast<const char*>(found) - from);
                bool crLf = end > start && byteAt(end - 1) == carriageReturn;
                out = {start, crLf ? end - 1 : end, end + 1};
                return !failed_;
            }
        } else {
            const void* cr = std::memchr(from, carriageReturn, length);
            std::size_t span = cr != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(cr) - from)
                                   : length;
            const void* stop = std::memchr(from, endOfText, span);
            if (stop != nullptr) {
                std::int64_t end = at + (static_cast<const char*>(stop) - from);
                out = {start, end, end};
                return true;
            }
            if (cr != nullptr) {
                std::int64_t end = at + static_cast<std::int64_t>(span);
                std::int64_t next = end + 1;
                if (next < size_ && byteAt(next) == lineFeed) {
                    ++next;
                }
                out = {start, end, next};
                return !failed_;
            }
        }
        at += static_cast<std::int64_t>(length);
    }
    out = {start, size_, size_};
    return true;
}

// Keeps the start of the next line once the last kept one lies far enough behind; when the
// room is full, every other start goes and the distance doubles.
void LineScan::mark() noexcept {
    if (nextStart_ - markStart_[marks_ - 1] < static_cast<std::int64_t>(bufferSize) * markEvery_) {
        return;
    }
    if (marks_ == markCount) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < marks_; i += 2) {
            markLine_[kept] = markLine_[i];
            markStart_[kept] = markStart_[i];
            ++kept;
        }
        marks_ = kept;
        markEvery_ *= 2;
    }
    markLine_[marks_] = found_;
    markStart_[marks_] = nextStart_;
    ++marks_;
}

// One line further, by lineFrom.
bool LineScan::stepLine() noexcept {
    if (nextStart_ >= size_) {
        atEnd_ = true;
        dataEnd_ = size_;
        return true;
    }
    LineSpan line;
    if (!lineFrom(nextStart_, line)) {
        return false;
    }
    if (line.next == line.start) {
        atEnd_ = true;  // a byte 26 where the line would start
        dataEnd_ = line.start;
        return true;
    }
    ++found_;
    lastHadEnd_ = line.next > line.contentEnd;
    nextStart_ = line.next;
    if (!lastHadEnd_) {
        atEnd_ = true;
        dataEnd_ = line.next;
    }
    mark();
    return true;
}

// By the LF rules, every LF ends a line: the line feeds of each piece are counted in bulk, and
// only the piece that holds the LF ending line `k` is searched for it.
bool LineScan::countAhead(std::int64_t k) noexcept {
    std::int64_t at = nextStart_;
    while (found_ <= k && at < size_) {
        if (!load(at)) {
            return false;
        }
        const char* from = buffer_ + (at - bufferAt_);
        std::int64_t pieceEnd = bufferAt_ + static_cast<std::int64_t>(bufferLength_);
        auto length = static_cast<std::size_t>(pieceEnd - at);
        // The line feeds still wanted, or more than the piece can hold.
        std::int64_t left = k - found_ + 1;
        std::size_t wanted =
            left > static_cast<std::int64_t>(length) ? length + 1 : static_cast<std::size_t>(left);
        std::size_t feeds = ByteScan::count(from, length, lineFeed);
        if (feeds > 0) {
            std::size_t last = feeds >= wanted ? ByteScan::findNth(from, length, lineFeed, wanted)
                                               : ByteScan::findLast(from, length, lineFeed);
            found_ += static_cast<std::int64_t>(feeds < wanted ? feeds : wanted);
            nextStart_ = at + static_cast<std::int64_t>(last) + 1;
            lastHadEnd_ = true;
            mark();
        }
        at = found_ <= k ? pieceEnd : nextStart_;
    }
    if (found_ <= k && nextStart_ < size_) {
        return stepLine();  // the last line, without a line end
    }
    if (found_ <= k) {
        atEnd_ = true;
    }
    return true;
}

bool LineScan::exists(std::int64_t k) noexcept {
    if (k < 0) {
        return true;
    }
    if (!unitRules_ && !atEnd_ && found_ <= k && !countAhead(k)) {
        return false;
    }
    while (found_ <= k && !atEnd_ && !failed_) {
        if (!stepLine()) {
            return false;
        }
    }
    return k < found_ && !failed_;
}

bool LineScan::toEnd() noexcept {
    (void)exists(INT64_MAX - 1);
    return !failed_;
}

bool LineScan::span(std::int64_t k, LineSpan& out) noexcept {
    std::size_t low = 0;
    std::size_t high = marks_;
    while (high - low > 1) {
        std::size_t middle = low + (high - low) / 2;
        (markLine_[middle] <= k ? low : high) = middle;
    }
    std::int64_t line = markLine_[low];
    LineSpan at{0, 0, markStart_[low]};
    if (lastLine_ >= line && lastLine_ < k) {
        line = lastLine_ + 1;  // on from the line looked up last: spans asked for in order
        at = lastSpan_;
    } else if (lastLine_ == k) {
        out = lastSpan_;
        return true;
    }
    do {
        if (!lineFrom(at.next, at)) {
            return false;
        }
    } while (line++ < k);
    out = at;
    lastLine_ = k;
    lastSpan_ = at;
    return true;
}

}  // namespace zorv::LineFiles::Rewrite
