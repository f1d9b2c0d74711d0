#include "linefiles/InlineRewrite.hpp"

#include <cstring>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/InlineRecord.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/Recovery.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/SignalHold.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

using FirstCode = zorv::KeepFirstCode;

// Reads up to `count` bytes of `file` at `offset` into `bytes`, fewer where the file ends:
// their count, or -1 with the code recorded.
std::ptrdiff_t readAt(BlockFile& file, std::int64_t offset, unsigned char* bytes,
                      std::size_t count) noexcept {
    std::size_t got = 0;
    while (got < count) {
        std::ptrdiff_t now = Host::readSomeAt(file.handle(), bytes + got, count - got,
                                              offset + static_cast<std::int64_t>(got));
        if (now < 0) {
            hostFailed(IoStep::read, file.name());
            return -1;
        }
        if (now == 0) {
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    return static_cast<std::ptrdiff_t>(got);
}

// Writes `count` bytes at `offset` and gives the file `size` bytes (unless it has them), then
// syncs it: true when all of that is done.
bool writeAt(BlockFile& file, std::int64_t offset, const unsigned char* bytes, std::size_t count,
             std::int64_t size, std::int64_t sizeNow) noexcept {
    return file.seek(offset) && file.write(bytes, count) &&
           (size == sizeNow || file.setLength(size)) && syncIfOn(file);
}

// Where a file stands against its inline record.
enum class Left : std::uint8_t { newBytes, oldBytes, torn, other };

// Which state of the commit the file (of `size` bytes) is in: its bytes from `kept` on the new
// ones or the old ones whole, with their size; or each the old or the new one at its place, or
// a 0 past the shorter of the two ends (a power cut that kept a length and lost the bytes),
// with a size between the two; else the user's.
bool classify(BlockFile& file, const InlineRecord& record, std::int64_t size, Left& left) noexcept {
    left = Left::other;
    std::int64_t least = record.oldSize < record.newSize ? record.oldSize : record.newSize;
    std::int64_t most = record.oldSize < record.newSize ? record.newSize : record.oldSize;
    if (size < least || size > most || size < record.kept) {
        return true;
    }
    std::size_t span = record.oldLength > record.newLength ? record.oldLength : record.newLength;
    unsigned char now[inlineMost];
    std::ptrdiff_t got = readAt(file, record.kept, now, span);
    if (got < 0) {
        return false;
    }
    auto count = static_cast<std::size_t>(got);
    auto whole = [&](const unsigned char* bytes, std::size_t length, std::int64_t ofSize) {
        return size == ofSize && count >= length && std::memcmp(now, bytes, length) == 0;
    };
    if (whole(record.newBytes(), record.newLength, record.newSize)) {
        left = Left::newBytes;
        return true;
    }
    if (whole(record.oldBytes(), record.oldLength, record.oldSize)) {
        left = Left::oldBytes;
        return true;
    }
    if (count != static_cast<std::size_t>(size - record.kept < static_cast<std::int64_t>(span)
                                              ? size - record.kept
                                              : static_cast<std::int64_t>(span))) {
        return true;  // cut shorter than its size says while read: no state of the commit
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t at = record.kept + static_cast<std::int64_t>(i);
        bool old = i < record.oldLength && now[i] == record.oldBytes()[i];
        bool made = i < record.newLength && now[i] == record.newBytes()[i];
        if (!old && !made && !(at >= least && now[i] == 0)) {
            return true;
        }
    }
    left = Left::torn;
    return true;
}

// Reads the record of `handle` as an inline one: false when there is none or it is another's.
bool inlineRecordOf(Host::Handle handle, InlineRecord& record) noexcept {
    unsigned char bytes[recordMost];
    std::size_t length = 0;
    return Host::readRecord(handle, bytes, sizeof bytes, length) == Host::RecordResult::done &&
           decodeInline(bytes, length, record);
}

}  // namespace

bool rewriteInline(BlockFile& file, const Facts& facts, std::int64_t kept, std::int64_t end,
                   const std::uint8_t* nonce, Rebuild& rebuild) noexcept {
    if (!facts.birthKnown) {
        return false;  // no record can name the file: a copy keeps the old content
    }
    InlineRecord record;
    record.kept = kept;
    std::size_t newLength = 0;
    if (end - record.kept > static_cast<std::int64_t>(inlineMost) ||
        !rebuild.newBytes(file, record.kept, record.bytes + (end - record.kept), inlineMost,
                          newLength, record.newSize)) {
        if (pendingCode() == 0) {
            return false;  // too many bytes for the record
        }
        rebuild.finish();
        return true;
    }
    record.oldLength = static_cast<std::uint16_t>(end - record.kept);
    record.newLength = static_cast<std::uint16_t>(newLength);
    record.oldSize = facts.size;
    record.file = facts.object;
    std::memcpy(record.nonce, nonce, sizeof record.nonce);
    if (readAt(file, record.kept, record.bytes, record.oldLength) != record.oldLength) {
        if (pendingCode() == 0) {
            recordIoFailure(IoCode::shortRead, IoStep::read, 0, file.name().view());
        }
        rebuild.finish();
        return true;
    }
    unsigned char bytes[recordMost];
    std::size_t length = encodeInline(record, bytes);
    bool unsupported = false;
    if (!writeRecordOn(file, bytes, length, unsupported)) {
        if (unsupported) {
            return false;  // no record kept here: a copy keeps the old content
        }
        rebuild.finish();
        return true;
    }
    rebuild.finish();
    // The record is on stable storage before the first byte changes, and the file is still the
    // one planned: a program that ignores the locks may have changed it.
    if (!syncIfOn(file) || !file.unchangedSince(file.device(), facts.object.number, facts.size)) {
        FirstCode keep;
        if (removeRecordOf(file)) {
            syncIfOn(file);
        }
        return true;
    }
    bool whole =
        writeAt(file, record.kept, record.newBytes(), record.newLength, record.newSize, facts.size);
    if (!whole) {
        // Part-way: the old bytes go back, keeping the first failure's code. Should that fail
        // too, the record stays for the next operation on the file.
        FirstCode keep;
        whole = writeAt(file, record.kept, record.oldBytes(), record.oldLength, record.oldSize, -1);
    }
    if (whole) {
        FirstCode keep;
        removeRecordOf(file);  // lost to a power cut, it finds the new bytes and keeps them
    }
    return true;
}

bool inlineRecordOfAnother(Host::Handle handle, const FileObject& object) noexcept {
    InlineRecord record;
    return inlineRecordOf(handle, record) && record.file != object;
}

InlineBack putBackInline(BlockFile& file, PathRef path, NameRoom room) noexcept {
    InlineRecord record;
    if (!inlineRecordOf(file.handle(), record)) {
        return InlineBack::notInline;
    }
    Facts facts;
    if (!factsOf(file, facts)) {
        return InlineBack::failed;
    }
    if (facts.object != record.file) {
        return InlineBack::whole;  // made for another file object (a copy, or a new file)
    }
    Left left = Left::other;
    if (!classify(file, record, facts.size, left)) {
        return InlineBack::failed;
    }
    SignalHold hold;
    bool put = true;
    if (left == Left::other) {
        // The user's content since the cut: kept first, then the old bytes go back.
        put = keepContentAside(file, path, facts.size, room);
    }
    if (put && (left == Left::torn || left == Left::other)) {
        put = writeAt(file, record.kept, record.oldBytes(), record.oldLength, record.oldSize, -1);
    }
    return put && removeRecordOf(file) && file.seek(0) ? InlineBack::whole : InlineBack::failed;
}

}  // namespace zorv::LineFiles::Rewrite
