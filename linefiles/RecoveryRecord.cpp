/*
 * Rewrite records are turned into bytes and back here, and the mark of the first format is
 * recognised. Encoder and decoder use the same literal offsets, so a change of layout must be made
 * in both. Recovery encodes two decoded records again to compare them, which works because equal
 * fields always give equal bytes.
 */
#include "linefiles/RecoveryRecord.hpp"

#include <string_view>

namespace zorv::LineFiles {

namespace {

constexpr char recordMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'w',
                                  'r', 'i', 't', 'e', ' ', 'r', '2', 0};

// Shifting fixes the byte order whatever the host's own: 0x0102 is stored as 2, 1 and six zeros.
void putNumber(unsigned char* at, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t takeNumber(const unsigned char* at) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Fills exactly 24 bytes, which the offsets 32, 56 and 80 in encodeRecord rely on.
void putObject(unsigned char* at, const FileObject& object) noexcept {
    putNumber(at, object.device);
    putNumber(at + 8, object.number);
    putNumber(at + 16, object.birth);
}

FileObject takeObject(const unsigned char* at) noexcept {
    return FileObject{takeNumber(at), takeNumber(at + 8), takeNumber(at + 16)};
}

}  // namespace

std::size_t encodeRecord(const RecoveryRecord& record,
                         unsigned char (&bytes)[recordMost]) noexcept {
    for (unsigned char& byte : bytes) {
        byte = 0;
    }
    for (std::size_t i = 0; i < sizeof recordMagic; ++i) {
        bytes[i] = static_cast<unsigned char>(recordMagic[i]);
    }
    for (std::size_t i = 0; i < sizeof record.nonce; ++i) {
        bytes[16 + i] = record.nonce[i];
    }
    putObject(bytes + 32, record.file);
    putObject(bytes + 56, record.scratch);
    putNumber(bytes + 80, static_cast<std::uint64_t>(record.oldSize));
    putNumber(bytes + 88, static_cast<std::uint64_t>(record.kept));
    // One byte holds the length, and the buffer has room for 255 name bytes, so a longer name must
    // never get here.
    bytes[96] = static_cast<unsigned char>(record.scratchName.size());
    for (std::size_t i = 0; i < record.scratchName.size(); ++i) {
        bytes[recordHead + i] = static_cast<unsigned char>(record.scratchName[i]);
    }
    return recordHead + record.scratchName.size();
}

bool decodeRecord(const unsigned char* bytes, std::size_t length, RecoveryRecord& record) noexcept {
    // This comes first because the checks below read the fixed part, byte 96 included.
    if (length < recordHead || length > recordMost) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof recordMagic; ++i) {
        if (bytes[i] != static_cast<unsigned char>(recordMagic[i])) {
            return false;
        }
    }
    // The length must match exactly: a 20-byte name needs 117 bytes, and one more or less is
    // refused.
    if (length != recordHead + bytes[96]) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof record.nonce; ++i) {
        record.nonce[i] = bytes[16 + i];
    }
    record.file = takeObject(bytes + 32);
    record.scratch = takeObject(bytes + 56);
    record.oldSize = static_cast<std::int64_t>(takeNumber(bytes + 80));
    record.kept = static_cast<std::int64_t>(takeNumber(bytes + 88));
    record.scratchName =
        std::string_view(reinterpret_cast<const char*>(bytes + recordHead), bytes[96]);
    // A stored number with its top bit set turns negative and is refused. The kept prefix must lie
    // within the old content, since recovery compares that many bytes of the file with the copy.
    return record.oldSize >= 0 && record.kept >= 0 && record.kept <= record.oldSize;
}

bool isFirstFormatMark(const unsigned char* tail, std::size_t tailLength,
                       std::int64_t length) noexcept {
    // The first format: "Zorv rebuild mk1", the old size (which must put the mark at the end),
    // and an FNV-1a checksum of the rest in the last 8 bytes.
    constexpr char magic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'b',
                                'u', 'i', 'l', 'd', ' ', 'm', 'k', '1'};
    constexpr std::size_t checked = firstFormatMarkSize - 8;
    // The lower bound on length also keeps the subtraction at the end from wrapping below zero.
    if (tailLength != firstFormatMarkSize ||
        length < static_cast<std::int64_t>(firstFormatMarkSize)) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof magic; ++i) {
        if (tail[i] != static_cast<unsigned char>(magic[i])) {
            return false;
        }
    }
    std::uint64_t sum = 14695981039346656037ULL;
    for (std::size_t i = 0; i < checked; ++i) {
        sum = (sum ^ tail[i]) * 1099511628211ULL;
    }
    // The sum covers the first 312 bytes and is compared with the last 8. For a copy of 1320
    // bytes, the number at offset 16 must be 1000.
    return takeNumber(tail + checked) == sum &&
           takeNumber(tail + 16) ==
               static_cast<std::uint64_t>(length) - static_cast<std::uint64_t>(firstFormatMarkSize);
}

}  // namespace zorv::LineFiles
