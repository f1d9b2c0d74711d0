#pragma once
/// \file
/// The record of a rewrite small enough to need no copy: the bytes it overwrites are in the
/// record itself, beside the bytes it writes there (see InlineRewrite.hpp). It is kept as the
/// host's rewrite record of the file, as the other forms are (RecoveryRecord.hpp). Its bytes,
/// little-endian:
///
///     offset  size  what
///          0    16  "Zorv rewrite r6" and byte 0
///         16    16  a random number drawn for this rewrite alone
///         32    24  the file: volume, file number, birth time (or inode generation)
///         56    24  zero: no copy
///         80     8  the first byte that changes (`kept`)
///         88     8  the file's old size
///         96     8  the file's new size
///        104     2  length o of the old bytes from `kept` on
///        106     2  length n of the new bytes from `kept` on
///        108     o  the old bytes
///      108+o     n  the new bytes
///
/// When the size stays, o equals n and the bytes past them stay as they are; when it changes,
/// the old and the new bytes run to the old and the new end.

#include <cstddef>
#include <cstdint>

#include "linefiles/RecoveryRecord.hpp"

namespace zorv::LineFiles::Rewrite {

/// Bytes of old content, and of new, that an inline record holds at most.
inline constexpr std::size_t inlineMost = 448;

/// Bytes of an inline record before its old bytes.
inline constexpr std::size_t inlineHead = 108;
static_assert(inlineHead + 2 * inlineMost <= recordMost, "an inline record fits every host");

/// What an inline record says.
struct InlineRecord {
    /// The random number drawn for the rewrite.
    std::uint8_t nonce[16] = {};
    /// The file object rewritten.
    FileObject file;
    /// The first byte that changes.
    std::int64_t kept = 0;
    /// The file's size before the rewrite.
    std::int64_t oldSize = 0;
    /// The file's size after it.
    std::int64_t newSize = 0;
    /// Old bytes from `kept` on.
    std::uint16_t oldLength = 0;
    /// New bytes from `kept` on.
    std::uint16_t newLength = 0;
    /// The old bytes, then the new ones.
    unsigned char bytes[2 * inlineMost] = {};

    /// The old bytes from `kept` on.
    [[nodiscard]] const unsigned char* oldBytes() const noexcept { return bytes; }
    /// The new bytes from `kept` on.
    [[nodiscard]] const unsigned char* newBytes() const noexcept { return bytes + oldLength; }
};

/// Writes the record's bytes into `bytes`: their count.
std::size_t encodeInline(const InlineRecord& record, unsigned char (&bytes)[recordMost]) noexcept;

/// Reads an inline record from `length` bytes: false for anything else, a damaged one
/// included (lengths that do not agree with the sizes, bytes past the record's end).
bool decodeInline(const unsigned char* bytes, std::size_t length, InlineRecord& record) noexcept;

}  // namespace zorv::LineFiles::Rewrite
