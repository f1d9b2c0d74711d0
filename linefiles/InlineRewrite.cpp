#include "linefiles/InlineRewrite.hpp"

#include <cstring>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/InlineRecord.hpp"
#include "linefiles/RecordStore.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/SignalHold.hpp"

namespace zorv::LineFiles::Rewrite {

using FirstCode = zorv::KeepFirstCode;

std::ptrdiff_t readBytesAt(BlockFile& file, std::int64_t offset, unsigned char* bytes,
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

bool writeBytesAt(BlockFile& file, std::int64_t offset, const unsigned char* bytes,
                  std::size_t count, std::int64_t size, std::int64_t sizeNow) noexcept {
    return file.seek(offset) && file.write(bytes, count) &&
           (size == sizeNow || file.setLength(size)) && syncIfOn(file);
}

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
    if (readBytesAt(file, record.kept, record.bytes, record.oldLength) != record.oldLength) {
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
    bool whole = writeBytesAt(file, record.kept, record.newBytes(), record.newLength,
                              record.newSize, facts.size);
    if (!whole) {
        // Part-way: the old bytes go back, keeping the first failure's code. Should that fail
        // too, the record stays for the next operation on the file.
        FirstCode keep;
        whole = writeBytesAt(file, record.kept, record.oldBytes(), record.oldLength, record.oldSize,
                             -1);
    }
    if (whole) {
        FirstCode keep;
        removeRecordOf(file);  // lost to a power cut, it finds the new bytes and keeps them
    }
    return true;
}

}  // namespace zorv::LineFiles::Rewrite
