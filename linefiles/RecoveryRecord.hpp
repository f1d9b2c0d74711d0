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
/// A rewrite that keeps the file in place and journals only the bytes it overwrites writes the
/// second form, "Zorv rewrite r3": its copy holds the file's old bytes from `kept` on (to the old
/// end, or only those of lines replaced in place), and the put-back writes them back there and
/// gives the file its old length. In place of offset 96 on:
///
///         96     8  the file's old size
///        104     8  a checksum of the file's first `kept` bytes (journalChecksum)
///        112     1  length n of the scratch copy's name (0 to 255)
///        113     n  the scratch copy's full name, as the rewrite opened it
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
    /// The file's old size.
    std::int64_t oldSize = 0;
    /// Leading bytes of the file that the rewrite leaves as they were.
    std::int64_t kept = 0;
    /// The copy holds the old bytes from `kept` on (`copied` of them), not the whole file.
    bool journal = false;
    /// Bytes of old content in the copy: `oldSize` for a whole copy.
    std::int64_t copied = 0;
    /// For a journal: journalChecksum of the file's first `kept` bytes.
    std::uint64_t keptChecksum = 0;
    ShortText scratchName;
};

/// Bytes of the fixed part of a record (of a journal's), and of the largest record.
inline constexpr std::size_t recordHead = 97;
inline constexpr std::size_t journalRecordHead = 113;
inline constexpr std::size_t recordMost = journalRecordHead + 255;

/// The pieces a journal's checksum is made of: the bytes from each multiple of this on.
inline constexpr std::size_t journalChunk = std::size_t{64} * 1024;

/// The checksum of one piece of the bytes a journal's record covers: `count` bytes at `bytes`,
/// whose first lies at `offset` (a multiple of journalChunk). The checksum of the first n bytes
/// of a file is the sum (modulo 2^64) of those of its pieces, the last one cut at n, so that a
/// scan that read them in order can give it for any n.
std::uint64_t journalChecksum(const unsigned char* bytes, std::size_t count,
                              std::int64_t offset) noexcept;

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
