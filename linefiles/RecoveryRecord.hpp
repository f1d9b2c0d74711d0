#pragma once
/// \file
/// The record of a rewrite in progress, and its one format.
///
/// A rewrite keeps the record twice, with the file and with its scratch copy, as the host's
/// rewrite record (an extended attribute in the user namespace on Linux), never in the bytes
/// of either file: no content, text or copy of a file can make one. Its bytes, little-endian:
///
///     offset  size  what
///          0    16  "Zorv rewrite r2" and byte 0
///         16    16  a random number drawn for this rewrite alone
///         32    24  the file: volume, file number, birth time (or inode generation)
///         56    24  the scratch copy: volume, file number, birth time
///         80     8  bytes of old content in the scratch copy
///         88     8  leading bytes of the file that the rewrite leaves as they were
///         96     1  length n of the scratch copy's name (0 to 255)
///         97     n  the scratch copy's full name, as the rewrite opened it
///
/// The two copies of a record are equal byte for byte; a record applies to a file only when
/// the file and the scratch copy are still the very objects it names.

#include <cstddef>
#include <cstdint>

#include <zorv/ShortText.hpp>

namespace zorv::LineFiles {

/// Which file object of the host a file is: a later file on the same number differs in birth.
struct FileObject {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t birth = 0;
    bool operator==(const FileObject&) const = default;
};

/// What a record says.
struct RecoveryRecord {
    std::uint8_t nonce[16] = {};
    FileObject file;
    FileObject scratch;
    std::int64_t oldSize = 0;
    std::int64_t kept = 0;
    ShortText scratchName;
};

/// Bytes of the fixed part of a record, and of the largest record.
inline constexpr std::size_t recordHead = 97;
inline constexpr std::size_t recordMost = recordHead + 255;

/// Writes the record's bytes into `bytes`: their count.
std::size_t encodeRecord(const RecoveryRecord& record, unsigned char (&bytes)[recordMost]) noexcept;
/// Reads a record from `length` bytes; false for anything this library did not write.
bool decodeRecord(const unsigned char* bytes, std::size_t length, RecoveryRecord& record) noexcept;

/// Whether the last bytes of a scratch copy of `length` bytes, `tail`, are a rebuild mark of
/// the library's first recovery format (320 bytes at the end of the copy): such a copy is
/// never applied, only kept.
bool isFirstFormatMark(const unsigned char* tail, std::size_t tailLength,
                       std::int64_t length) noexcept;
/// Bytes of a first-format mark.
inline constexpr std::size_t firstFormatMarkSize = 320;

}  // namespace zorv::LineFiles
