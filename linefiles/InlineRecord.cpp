/*
 * Converts an inline record to its byte form and back, one byte at a time, so the result does not
 * depend on the machine's byte order. The encoder guards just its own copy against overrun and
 * leaves judging the values to the decoder. The decoder checks the length before it reads the
 * head, and the sizes and lengths before it copies any content.
 */
#include "linefiles/InlineRecord.hpp"

#include <cstring>

namespace zorv::LineFiles::Rewrite {

namespace {

constexpr char inlineMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'w',
                                  'r', 'i', 't', 'e', ' ', 'r', '6', 0};

// Sizes beyond this are no file's: they would overflow the sums below.
constexpr std::int64_t sizeMost = std::int64_t{1} << 60;

// Stores the lowest byte first: 0x0102 with width 2 becomes 02 01. Higher bytes that do not fit
// are dropped, and `width` must not exceed 8.
void putNumber(unsigned char* at, std::uint64_t value, int width) noexcept {
    for (int i = 0; i < width; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t takeNumber(const unsigned char* at, int width) noexcept {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

}  // namespace

// Clearing the whole buffer first gives bytes 56 to 79 the zeros that the decoder insists on.
std::size_t encodeInline(const InlineRecord& record, unsigned char (&bytes)[recordMost]) noexcept {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, inlineMagic, sizeof inlineMagic);
    std::memcpy(bytes + 16, record.nonce, sizeof record.nonce);
    putNumber(bytes + 32, record.file.volume, 8);
    putNumber(bytes + 40, record.file.number, 8);
    putNumber(bytes + 48, record.file.birth, 8);
    // A negative number becomes a huge unsigned one here, which the decoder rejects as above
    // `sizeMost`.
    putNumber(bytes + 80, static_cast<std::uint64_t>(record.kept), 8);
    putNumber(bytes + 88, static_cast<std::uint64_t>(record.oldSize), 8);
    putNumber(bytes + 96, static_cast<std::uint64_t>(record.newSize), 8);
    std::size_t total = std::size_t{record.oldLength} + record.newLength;
    // Keeps the copy below within `record.bytes`. Lengths of 500 and 500 are still written to the
    // head, but the count returned is 108, which cannot match them.
    if (total > 2 * inlineMost) {
        total = 0;  // never made so: decodes as no record
    }
    putNumber(bytes + 104, record.oldLength, 2);
    putNumber(bytes + 106, record.newLength, 2);
    std::memcpy(bytes + inlineHead, record.bytes, total);
    return inlineHead + total;
}

// The record is reset first, yet a refusal further down can leave the nonce and file filled in, so
// use it only on true.
bool decodeInline(const unsigned char* bytes, std::size_t length, InlineRecord& record) noexcept {
    record = InlineRecord{};
    if (length < inlineHead || std::memcmp(bytes, inlineMagic, sizeof inlineMagic) != 0) {
        return false;
    }
    for (std::size_t i = 56; i < 80; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    std::memcpy(record.nonce, bytes + 16, sizeof record.nonce);
    record.file =
        FileObject{takeNumber(bytes + 32, 8), takeNumber(bytes + 40, 8), takeNumber(bytes + 48, 8)};
    std::uint64_t kept = takeNumber(bytes + 80, 8);
    std::uint64_t oldSize = takeNumber(bytes + 88, 8);
    std::uint64_t newSize = takeNumber(bytes + 96, 8);
    auto oldLength = static_cast<std::uint16_t>(takeNumber(bytes + 104, 2));
    auto newLength = static_cast<std::uint16_t>(takeNumber(bytes + 106, 2));
    constexpr auto most = static_cast<std::uint64_t>(sizeMost);
    // With these bounds kept, the sums below cannot overflow and the later casts to signed stay
    // positive or zero. The length must match exactly: 8 old and 12 new bytes need 128.
    if (kept > most || oldSize > most || newSize > most || oldLength > inlineMost ||
        newLength > inlineMost || length != inlineHead + oldLength + newLength || kept > oldSize ||
        kept > newSize) {
        return false;
    }
    // The same size: old and new bytes of one span within the file; another size: both run to
    // their end.
    bool agree = oldSize == newSize ? oldLength == newLength && kept + oldLength <= oldSize
                                    : kept + oldLength == oldSize && kept + newLength == newSize;
    // For example, `kept` 100 with sizes 110 and 105 needs lengths 10 and 5; with both sizes 110,
    // lengths 4 and 4 pass, since 104 lies within the file.
    if (!agree) {
        return false;
    }
    record.kept = static_cast<std::int64_t>(kept);
    record.oldSize = static_cast<std::int64_t>(oldSize);
    record.newSize = static_cast<std::int64_t>(newSize);
    record.oldLength = oldLength;
    record.newLength = newLength;
    // Each length is at most `inlineMost`, so both runs fit, and the new bytes land right after
    // the old, where `newBytes` looks for them.
    std::memcpy(record.bytes, bytes + inlineHead, std::size_t{oldLength} + newLength);
    return true;
}

}  // namespace zorv::LineFiles::Rewrite
