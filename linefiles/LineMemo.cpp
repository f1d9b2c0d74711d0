#include "linefiles/LineMemo.hpp"
#include "runtime/IoScope.hpp"

#include <limits>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include "linefiles/HeldFiles.hpp"
#include "linefiles/LineCursor.hpp"
#include "linefiles/LockedFile.hpp"
#include "linefiles/MemoTable.hpp"
#include "linefiles/ReadCache.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/FileName.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

// The reads by line number through the memos: each read opens (or takes the held handle of)
// its file under the shared lock (LockedFile.hpp), asks the memo table where to start, and reads
// on from there as a text file would (LineCursor.hpp). When a memo is trusted, and what it
// spares, is told in MemoTable.hpp; the files held open between reads in HeldFiles.hpp; the
// bytes kept from the last read in ReadCache.hpp.

namespace zorv::LineFiles::LineMemo {
namespace {

// A read where the memo knows the line's start: enough for a line of 255 bytes and its end.
constexpr std::size_t lineRead = 512;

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
    LineCursor lines(path, rules);
    LockedFile file(path);
    if (!lines.takeBuffer() || !file.open(place)) {
        recordIoError(IoCode::notOpen);  // as the close of a text file that did not open
        return {};
    }
    if (pendingCode() != 0) {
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
    // The first read asks for what the line is likely to need: a line's worth when the read
    // starts at the line itself; otherwise, when the memo knows the next line start after it,
    // as far into the lines up to there as the target lies, at their mean length, with a
    // sixteenth of them and a line's worth more (a longer run of lines is read on as any walk
    // is).
    std::uint64_t firstRead = IoBuffer::capacity;
    std::int64_t nextLine = 0;
    std::uint64_t nextKnown = 0;
    if (line == target) {
        firstRead = lineRead;
    } else if (memo != nullptr && memo->startAfter(target, nextLine, nextKnown)) {
        std::uint64_t span = nextKnown - offset;
        auto before = static_cast<std::uint64_t>(target - line);
        auto spanLines = static_cast<std::uint64_t>(nextLine - line);
        firstRead = span / spanLines * before + span / 16 + lineRead;
        firstRead = firstRead < span + lineRead ? firstRead : span + lineRead;
    }
    lines.readFrom(file.handle(), file.stamp());
    bool shares = place != nullptr && place->sharesKeptBytes;
    lines.keepFor(shares, memo);
    if (!lines.startAtLineStart(offset, firstRead)) {
        // The bytes moved under the memo without moving the file's stamp, as a writer through a
        // shared mapping can move them: the file is read from its start, the memo made afresh.
        dropKept(memo);
        memo->clear();
        memo = memoFor(own, file.handle(), stampOf(file.stamp()), file.clockRead(), file.now());
        lines.keepFor(shares, memo);
        lines.startAt(0, IoBuffer::capacity);
        line = 0;
    }
    lines.passByteOrderMark();
    std::int64_t size = file.stamp().size;
    ShortText text;
    for (;;) {
        if (line < target) {
            // The lines before the target are passed a block at a time, up to each line whose
            // start the memo keeps next.
            std::int64_t goal = target;
            if (memo != nullptr && memo->nextEntryLine() > line && memo->nextEntryLine() < goal) {
                goal = memo->nextEntryLine();
            }
            std::int64_t passed = lines.passLines(goal - line);
            line += passed;
            if (memo != nullptr && passed > 0 && lines.whole(size)) {
                memo->noteStart(line, lines.position());
            }
            if (line == goal) {
                continue;
            }
        }
        if (lines.atStop()) {
            if (memo != nullptr && lines.whole(size)) {
                memo->noteStop(line);
            }
            if (whole != nullptr) {
                whole->lines = line;
            }
            break;
        }
        if (line == target) {
            if (whole == nullptr) {
                text = lines.readText();
            } else {
                whole->found = true;
                if (sink != nullptr) {
                    lines.readWhole(*sink);
                }
            }
            lines.passLine();
            ++line;
            if (memo != nullptr && lines.whole(size)) {
                memo->noteStart(line, lines.position());
                memo->noteLast(line, lines.position());
            }
            break;
        }
    }
    file.finish(place, memo);
    return text;
}

// The count that the memo of `place` knows, when one look at the name shows the file that the
// place holds open with the stamp that proves the memo (MemoTable.hpp): no byte is read, so no
// lock is needed for a stamp that says no program has changed the file since the count was
// made. False, with nothing recorded, when the count must be made the long way.
bool knownCount(const MemoPlace& place, const ShortText& name, std::int32_t& count) noexcept {
    if (place.memo == nullptr || place.held == nullptr || pendingCode() != 0) {
        return false;
    }
    const HeldFile& held = *place.held;
    const Memo& memo = *place.memo;
    if (!held.open || !memo.trusted || !memo.hasCount) {
        return false;
    }
    HostPath path(name);
    Host::FileStamp seen;
    if (hostCalls.nameStamp(path.text, &seen) < 0 || !seen.regular || seen.device != held.device ||
        seen.identity != held.identity || provenMemo(place.memo, stampOf(seen)) == nullptr) {
        return false;
    }
    count = memo.count;
    return true;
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
    return {&memoAt(slot), &heldFileOf(slot), true, false, {}};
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
    MemoPlace place = placeOf(slot);
    if (std::int32_t known = 0; knownCount(place, name, known)) {
        return known;
    }
    return countLinesFrom(place.memo, name, true);
}

void release(int slot) noexcept {
    forget(slot);
    if (slot >= 0 && slot < memoCount) {
        dropKept(&memoAt(slot));
        drop(heldFileOf(slot));
    }
}

}  // namespace zorv::LineFiles::LineMemo
