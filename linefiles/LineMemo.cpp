#include "linefiles/LineMemo.hpp"

#include <cstring>
#include <limits>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/HeldFiles.hpp"
#include "linefiles/MemoTable.hpp"
#include "linefiles/ReadCache.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/FileName.hpp"
#include "runtime/HandleLocks.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/LineRead.hpp"

// The reads by line number through the memos: each read opens (or takes the held handle of)
// its file under the shared lock, asks the memo table where to start, and reads on from there
// as a text file would. When a memo is trusted, and what it spares, is told in MemoTable.hpp;
// the files held open between reads in HeldFiles.hpp; the bytes kept from the last read in
// ReadCache.hpp.

namespace zorv::LineFiles::LineMemo {
namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char endOfText = 26;

// A file read as a text file opened for reading reads it, from any line start on: the same host
// calls, their failures recorded with the same codes, the same bytes taken for each line.
class LineReader {
public:
    LineReader(PathRef path, const LineRules& rules) noexcept : name_(path), rules_(rules) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() {
        if (fd_ != Host::noHandle) {
            Host::close(fd_);
        }
        if (buffer_ != nullptr) {
            IoBuffer::give(buffer_);
        }
    }

    // Opens the regular file under a shared lock, through the handle that `place` holds when
    // it may; false, with the code recorded, when it does not open.
    bool open(const MemoPlace* place) noexcept {
        if (name_.empty() || name_.holdsZero()) {
            recordIoFailure(IoCode::fileNotFound, IoStep::open, 0, name_.view());
            return false;
        }
        buffer_ = IoBuffer::take();
        if (buffer_ == nullptr) {
            recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name_.view());
            return false;
        }
        switch (lockHeld(place)) {
        case HeldUse::locked:
            return true;
        case HeldUse::failed:
            return false;
        case HeldUse::none:
            break;
        }
        fd_ = Host::open(name_.text, Host::openRead);
        if (fd_ == Host::noHandle) {
            hostFailed(IoStep::open);
            return false;
        }
        // The stamp that tells a regular file is taken under the lock, where it also vouches for
        // the memo; only when another program holds the lock is the file looked at first, so
        // that nothing but a regular file is waited for.
        Host::LockResult got = Host::tryLock(fd_, Host::LockKind::shared);
        if (got == Host::LockResult::failed) {
            Host::recordFailure(IoStep::lock, name_.view());
            shut();
            return false;
        }
        if (!stampRegular()) {
            return false;
        }
        if (got == Host::LockResult::busy) {
            if (!lockHandles(fd_, FileLock::shared, Host::noHandle, FileLock::shared,
                             name_.view())) {
                shut();
                return false;
            }
            if (!stampRegular()) {
                return false;
            }
        }
        return true;
    }

    // Closes the file, recording a failure of the close.
    void close() noexcept {
        if (Host::close(fd_) < 0) {
            hostFailed(IoStep::close);
        }
        fd_ = Host::noHandle;
    }

    // Ends the read through `place`, whose memo is `memo` (or none): the file stays open, its
    // lock given up, for the next read while the memo is trusted, the place holds files, the
    // host allows it and no code is pending; it is closed otherwise, as `close` does.
    void finish(const MemoPlace* place, const Memo* memo) noexcept {
        if (place != nullptr && place->held != nullptr && memo != nullptr && memo->trusted &&
            memo->mayStayOpen && pendingIoError == 0 && watchForks() &&
            hostCalls.unlock(fd_) == 0) {
            HeldFile& held = *place->held;
            drop(held);
            held = {true, fd_, stamp_.device, stamp_.identity};
            fd_ = Host::noHandle;
            return;
        }
        close();  // which gives up the lock too
    }

    [[nodiscard]] Host::Handle handle() const noexcept { return fd_; }
    // The file's stamp as read under the lock, and the clock read just before it.
    [[nodiscard]] const Host::FileStamp& stamp() const noexcept { return stamp_; }
    [[nodiscard]] bool clockRead() const noexcept { return clockRead_; }
    [[nodiscard]] std::int64_t now() const noexcept { return now_; }

    // Reads on from `offset`, the first read taking at most `firstRead` bytes. Every read says
    // where it reads from, so that no call is spent on moving the file position.
    void startAt(std::uint64_t offset, std::uint64_t firstRead) noexcept {
        ask_ = firstRead < IoBuffer::capacity ? static_cast<std::size_t>(firstRead)
                                              : IoBuffer::capacity;
        base_ = offset;
    }

    // Lets the reads through `place` take bytes kept from its file, and keep what they read:
    // the memo `memo` (none when null) is trusted for the file's stamp.
    void keepFor(const MemoPlace* place, const Memo* memo) noexcept {
        keep_ = place != nullptr && place->sharesKeptBytes && memo != nullptr && memo->trusted &&
                memo->stamp == stampOf(stamp_);
        memo_ = memo;
    }

    // At the file's start, passes a UTF-8 byte order mark when the rules leave it out of line 1.
    void passByteOrderMark() noexcept {
        if (!rules_.skipByteOrderMark || position() != 0 || !fill() || end_ - begin_ < 3) {
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_ + begin_);
        if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            begin_ += 3;
        }
    }

    // The file offset of the next byte.
    [[nodiscard]] std::uint64_t position() const noexcept { return base_ + begin_; }

    // Whether what was read so far is the file's content up to `size` bytes: no failure, and
    // the data did not end before `size`.
    [[nodiscard]] bool whole(std::int64_t size) const noexcept {
        return pendingIoError == 0 && (!ended_ || base_ + end_ >= static_cast<std::uint64_t>(size));
    }

    // No data is left, or (by the units' rules) the next byte is 26: every line from here on is
    // empty.
    bool atStop() noexcept {
        return !fill() || (!rules_.lineFeedEnds && buffer_[begin_] == endOfText);
    }

    // The line from here, at most its first 255 bytes; the rest stays unread.
    ShortText readText() noexcept {
        return LineRead::readText(buffer_, begin_, end_, [this]() noexcept { return fill(); });
    }

    // Gives the line from here to `sink`, whole; the same bytes as readText takes, without its
    // limit.
    void readWhole(const LineSink& sink) noexcept {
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

    // Passes the rest of the line and its CR and one LF directly after it; stops in front of a
    // byte 26.
    void passLine() noexcept {
        if (rules_.lineFeedEnds) {
            while (fill()) {
                const void* found = std::memchr(buffer_ + begin_, lineFeed, end_ - begin_);
                if (found != nullptr) {
                    begin_ =
                        static_cast<std::size_t>(static_cast<const char*>(found) - buffer_) + 1;
                    return;
                }
                begin_ = end_;
            }
            return;
        }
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

private:
    enum class HeldUse : std::uint8_t { none, locked, failed };

    // By the LF rules: gives the line from here to `sink`, up to its LF, less a CR directly
    // before that LF (held back while the next byte is not yet read).
    void readWholeToLineFeed(const LineSink& sink) noexcept {
        bool heldCr = false;
        while (fill()) {
            const char* from = buffer_ + begin_;
            std::size_t available = end_ - begin_;
            const void* found = std::memchr(from, lineFeed, available);
            std::size_t stop =
                found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - from)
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

    // Locks the file that `place` holds open, and takes it as this read's file when the path
    // still names it, unchanged since the memo was made: `locked`; `failed` with the code
    // recorded when the lock failed, as it would have on the file opened afresh; `none` (the
    // handle closed) when the name must be opened afresh.
    HeldUse lockHeld(const MemoPlace* place) noexcept {
        if (place == nullptr || place->held == nullptr || place->memo == nullptr ||
            pendingIoError != 0) {
            return HeldUse::none;
        }
        HeldFile& held = *place->held;
        const Memo& memo = *place->memo;
        if (!held.open || !memo.trusted) {
            drop(held);
            return HeldUse::none;
        }
        // Another program's lock is waited for as on a file opened afresh.
        Host::LockResult got = Host::tryLock(held.handle, Host::LockKind::shared);
        if (got == Host::LockResult::failed) {
            Host::recordFailure(IoStep::lock, name_.view());
            drop(held);
            return HeldUse::failed;
        }
        Host::FileStamp seen;
        if (got == Host::LockResult::busy || hostCalls.nameStamp(name_.text, &seen) < 0 ||
            !seen.regular || seen.device != held.device || seen.identity != held.identity ||
            !(stampOf(seen) == memo.stamp)) {
            drop(held);  // which gives up the lock
            return HeldUse::none;
        }
        held.open = false;
        fd_ = held.handle;
        stamp_ = seen;
        return HeldUse::locked;
    }

    bool fill() noexcept {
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
            keepRead(memo_, stampOf(stamp_), base_, buffer_, static_cast<std::size_t>(got));
        }
        if (got <= 0) {
            ended_ = true;
            if (got < 0) {
                hostFailed(IoStep::read);
            }
            return false;
        }
        end_ = static_cast<std::size_t>(got);
        return true;
    }

    void grow() noexcept { ask_ = ask_ < IoBuffer::capacity / 2 ? ask_ * 2 : IoBuffer::capacity; }

    // Fills the buffer from the kept bytes, when they hold the next byte of this file.
    bool takeKept() noexcept {
        std::size_t count = 0;
        if (!LineMemo::takeKept(memo_, stampOf(stamp_), base_, buffer_, ask_, count)) {
            return false;
        }
        end_ = count;
        grow();
        return true;
    }

    void hostFailed(IoStep step) const noexcept { Host::recordFailure(step, name_.view()); }

    // Reads the clock, then the stamp; refuses, with the code recorded, a file whose stamp
    // cannot be had or that is not a regular file.
    bool stampRegular() noexcept {
        clockRead_ = hostCalls.clock(&now_) == 0;
        if (hostCalls.stamp(fd_, &stamp_) < 0) {
            hostFailed(IoStep::open);
            shut();
            return false;
        }
        if (!stamp_.regular) {
            shut();
            recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name_.view());
            return false;
        }
        return true;
    }

    // Closes the handle after a refusal, recording nothing.
    void shut() noexcept {
        Host::close(fd_);
        fd_ = Host::noHandle;
    }

    PathRef name_;
    const LineRules& rules_;
    Host::Handle fd_ = Host::noHandle;
    char* buffer_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t base_ = 0;  // the file offset of buffer_[0]
    std::size_t ask_ = IoBuffer::capacity;
    bool ended_ = false;
    Host::FileStamp stamp_;
    bool clockRead_ = false;
    std::int64_t now_ = 0;
    bool keep_ = false;
    const Memo* memo_ = nullptr;
};

// A read where the memo knows the line's start: enough for a line of 255 bytes and its end.
constexpr std::size_t lineRead = 512;

}  // namespace

namespace {

// A file that may hold a cut-off rewrite, found open by a read or a count that its memo did not
// spare the look: `whole` when no record stands; otherwise the file is closed and its memo
// forgotten, and it is `putRight` (the call starts over, without putting right again) or
// `refused` (the code recorded, nothing read).
enum class Torn : std::uint8_t { whole, putRight, refused };
template <typename File>
Torn settleTorn(Memo* memo, File& file, PathRef path, bool mayPutRight,
                NameRoom room = {}) noexcept {
    Rewrite::Standing standing = Rewrite::standingOf(file.handle(), path);
    if (standing == Rewrite::Standing::whole) {
        return Torn::whole;
    }
    file.close();
    if (memo != nullptr) {
        forget(*memo);
    }
    return mayPutRight && Rewrite::putRightOrRefuse(standing, path, room) ? Torn::putRight
                                                                          : Torn::refused;
}

// With `whole`, the line goes to `sink` (when given) and `whole` tells where the read ended.
ShortText readLineFrom(const MemoPlace* place, PathRef path, std::int32_t linePos,
                       const LineRules& rules, bool mayPutRight, const LineSink* sink = nullptr,
                       WholeLine* whole = nullptr) noexcept {
    LineReader file(path, rules);
    if (!file.open(place)) {
        recordIoError(IoCode::notOpen);  // as the close of a text file that did not open
        return {};
    }
    if (pendingIoError != 0) {
        file.close();  // while a code is pending, reads give nothing
        return {};
    }
    Memo* own = place != nullptr ? place->memo : nullptr;
    // A torn file is never read: a cut-off rewrite's record is put right first.
    Memo* memo = provenMemo(own, stampOf(file.stamp()));
    if (memo == nullptr) {
        Torn torn =
            settleTorn(own, file, path, mayPutRight, place != nullptr ? place->room : NameRoom{});
        if (torn != Torn::whole) {
            return torn == Torn::putRight
                       ? readLineFrom(place, path, linePos, rules, false, sink, whole)
                       : ShortText{};
        }
        memo = memoFor(own, file.handle(), stampOf(file.stamp()), file.clockRead(), file.now());
    }
    std::int64_t target = linePos > 0 ? linePos : 0;
    std::int64_t line = 0;
    std::uint64_t offset = 0;
    if (memo != nullptr) {
        if (memo->hasStop && target >= memo->stopLine) {
            if (whole != nullptr) {
                whole->lines = memo->stopLine;
            }
            file.finish(place, memo);
            return {};
        }
        memo->bestStart(target, line, offset);
    }
    // The first read asks for what the line is known to need: up to the next line start the
    // memo knows of after it, or a line's worth when the read starts at the line itself.
    std::uint64_t firstRead = IoBuffer::capacity;
    std::uint64_t nextKnown = 0;
    if (line == target) {
        firstRead = lineRead;
    } else if (memo != nullptr && memo->startAfter(target, nextKnown)) {
        firstRead = nextKnown - offset;
        firstRead = firstRead < lineRead ? lineRead : firstRead;
    }
    file.keepFor(place, memo);
    file.startAt(offset, firstRead);
    file.passByteOrderMark();
    std::int64_t size = file.stamp().size;
    ShortText text;
    for (;;) {
        if (file.atStop()) {
            if (memo != nullptr && file.whole(size)) {
                memo->noteStop(line);
            }
            if (whole != nullptr) {
                whole->lines = line;
            }
            break;
        }
        if (line == target) {
            if (whole == nullptr) {
                text = file.readText();
            } else {
                whole->found = true;
                if (sink != nullptr) {
                    file.readWhole(*sink);
                }
            }
            file.passLine();
            ++line;
            if (memo != nullptr && file.whole(size)) {
                memo->noteStart(line, file.position());
                memo->noteLast(line, file.position());
            }
            break;
        }
        file.passLine();
        ++line;
        if (memo != nullptr && file.whole(size)) {
            memo->noteStart(line, file.position());
        }
    }
    file.finish(place, memo);
    return text;
}

std::int32_t countLinesFrom(Memo* own, const ShortText& name, bool mayPutRight) noexcept {
    BlockFile file;
    file.openRead(name);
    if (file.isOpen() && !file.lockWith(FileLock::shared, nullptr, FileLock::shared)) {
        file.close();
    }
    std::int64_t size = 0;
    Memo* memo = nullptr;
    if (file.isOpen()) {
        // The stamp is read before the look for a record, under the same lock: a stamp that
        // proves the memo spares the look (see MemoTable.hpp).
        std::int64_t now = 0;
        bool clockRead = hostCalls.clock(&now) == 0;
        Host::FileStamp seen;
        bool stamped = hostCalls.stamp(file.handle(), &seen) == 0;
        int stampError = Host::lastError();
        memo = stamped ? provenMemo(own, stampOf(seen)) : nullptr;
        if (memo == nullptr) {
            HostPath path(name);
            Torn torn = settleTorn(own, file, path.ref(), mayPutRight);
            if (torn != Torn::whole) {
                return torn == Torn::putRight ? countLinesFrom(own, name, false) : 0;
            }
        }
        if (stamped) {
            size = seen.size;
            if (memo == nullptr) {
                memo = memoFor(own, file.handle(), stampOf(seen), clockRead, now);
            }
        } else {
            Host::setLastError(stampError);
            Host::recordFailure(IoStep::size, name.view());
        }
    } else {
        size = file.size();  // 103
    }
    if (memo != nullptr && memo->hasCount) {
        file.close();
        return memo->count;
    }
    // The count reads the file straight through: the larger the buffer, the fewer host calls.
    constexpr int countBuffers = 4;
    IoBuffer pooled(countBuffers);
    char fallback[4096];
    char* bytes = pooled.valid() ? pooled.data() : fallback;
    std::size_t capacity = pooled.valid() ? pooled.size() : sizeof fallback;
    std::uint64_t count = 0;
    std::int64_t lastCr = 0;
    std::int64_t position = 0;
    while (position < size) {
        auto left = static_cast<std::uint64_t>(size - position);
        std::size_t ask = left < capacity ? static_cast<std::size_t>(left) : capacity;
        std::size_t got = file.read(bytes, ask);
        std::size_t crs = ByteScan::count(bytes, got, '\r');
        if (crs > 0) {
            count += crs;
            std::size_t last = ByteScan::findLast(bytes, got, '\r');
            lastCr = position + static_cast<std::int64_t>(last) + 1;
        }
        position += static_cast<std::int64_t>(got);
        if (got < ask) {
            break;
        }
    }
    file.close();
    if (lastCr < size) {
        ++count;
    }
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    auto result = static_cast<std::int32_t>(count < most ? count : most);
    if (memo != nullptr && position == size) {
        memo->hasCount = true;
        memo->count = result;
    }
    return result;
}

}  // namespace

namespace {

// The memo and the held file of slot `slot`; none for a negative number.
MemoPlace placeOf(int slot) noexcept {
    if (slot < 0 || slot >= memoCount) {
        return {};
    }
    return {&memoAt(slot), &heldFileOf(slot), true, {}};
}

}  // namespace

ShortText readLineAt(int slot, const ShortText& name, std::int32_t linePos) noexcept {
    if (refuseName(name)) {
        recordIoError(IoCode::notOpen);  // as the close of a text file that did not open
        return {};
    }
    HostPath path(name);
    MemoPlace place = placeOf(slot);
    return readLineFrom(&place, path.ref(), linePos, unitRules, true);
}

WholeLine readWholeLineAt(const MemoPlace& place, PathRef path, std::int32_t linePos,
                          const LineRules& rules, const LineSink* sink) noexcept {
    WholeLine whole;
    readLineFrom(&place, path, linePos, rules, true, sink, &whole);
    return whole;
}

std::int32_t countLinesOf(int slot, const ShortText& name) noexcept {
    return countLinesFrom(placeOf(slot).memo, name, true);
}

void release(int slot) noexcept {
    forget(slot);
    if (slot >= 0 && slot < memoCount) {
        dropKept(&memoAt(slot));
        drop(heldFileOf(slot));
    }
}

}  // namespace zorv::LineFiles::LineMemo
