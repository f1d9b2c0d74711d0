#pragma once
/// \file
/// The record of a rewrite in progress, and its forms.
///
/// A rewrite keeps the record twice, with the file and with its scratch copy, as the host's
/// rewrite record (an extended attribute in the user namespace on Linux), never in the bytes
/// of either file: no content, text or copy of a file can make one. Its bytes, little-endian:
///
///     offset  size  what
///          0    16  "Zorv rewrite r3" and byte 0
///         16    16  a random number drawn for this rewrite alone
///         32    24  the file: volume, file number, birth time (or inode generation)
///         56    24  the scratch copy: volume, file number, birth time
///         80     8  bytes of old content in the scratch copy
///         88     8  leading bytes of the file that the rewrite leaves as they were
///         96     8  where the new line goes in the old content (its first byte)
///        104     8  where the old content goes on after the line it replaces
///        112     8  empty lines put before the new line, past the end of the file
///        120     1  flags: 1 the new content is the old one spliced as above, 2 the rewrite
///                   finished (on the file only, while the records go), 4 the empty lines
///                   end in LF (else CR LF), 8 the new line ends in LF, 16 it ends in nothing
///                   (else, without 8, in CR LF), 32 the copy is being made (alone: see below)
///        121     2  length t of the new line kept here (0 to 645)
///        123     1  length n of the scratch copy's name (0 to 255)
///        124     n  the scratch copy's full name, as the rewrite opened it
///      124+n     t  the new line's bytes, without its CR LF
///
/// The volume is the file system's own lasting identity (its UUID, see Host::FileFacts), so
/// that a volume that comes back under another device number is still the same. The new
/// content of a spliced rewrite is: old bytes [0, start), the empty lines, the new line and its
/// end, old bytes [resume, old size); from it a put-back tells the states that the cut-off
/// rewrite can have left from anything a user did since.
///
/// A rewrite that keeps the file in place and journals only the bytes it overwrites writes the
/// journal's form, "Zorv rewrite r5": its copy holds the file's old bytes from `kept` on (to the
/// old end, or only those of lines replaced in place), and the put-back writes them back there
/// and gives the file its old length. Offsets 0 to 95 as above, but that offset 80 tells the
/// bytes in the copy; in place of offset 96 on:
///
///         96     8  the file's old size
///        104     8  a checksum of the file's first `kept` bytes (journalChecksum)
///        112     8  the file's new size
///        120     8  a checksum of the new bytes the rebuild writes (TailSum, see newSpan)
///        128     1  flags: 2 the rewrite finished (on the file only, while the records go)
///        129     1  length n of the scratch copy's name (0 to 255)
///        130     2  length t of the new bytes' recipe kept here (0: none, only the checksum)
///        132     n  the scratch copy's full name, as the rewrite opened it
///      132+n     t  the recipe
///
/// The recipe tells each new byte from `kept` to the new size, so that a put-back tells the
/// states the rebuild can leave, byte by byte, from a user's edit: one byte, the length e of
/// the line end (0 to 2), and e bytes of it (3 bytes in all), then steps in the order of the
/// new content, each a letter and numbers of 8 bytes but for `t`:
///
///     p  length                 old bytes that stand where they stood
///     o  length, source         old bytes moved: those at `source` in the old content
///     t  2-byte length, bytes   the bytes themselves (a new line's text)
///     T  length, checksum       bytes known by their TailSum alone (texts too long to keep)
///     e  count                  `count` line ends
///
/// The records of the fourth form ("Zorv rewrite r4", ending at offset 122 with the flags and
/// the name at 120 and 121) are still read: their new bytes are unknown.
///
/// A rewrite with a copy of its own beside the file (a handle's) first puts on the file alone a
/// record that its copy is being made (flag 32, no other flag, offsets 80 to 119 zero): the
/// file has not been touched. It names the copy object once the copy exists (volume, number
/// and birth zero before), and is replaced by the whole record once the copy is whole. A
/// put-back that meets it removes that copy, then the record: nothing is lost.
///
/// The two copies of a record are equal byte for byte but for the finished flag; a record
/// applies to a file only when the file and the scratch copy are still the very objects it
/// names. Records of the second format ("Zorv rewrite r2", without offsets 96 to 123, the
/// device number in place of the volume) are still read: their file objects are compared
/// by number and birth, and their new content is unknown.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/ShortText.hpp>

namespace zorv::LineFiles {

/// Which file object of the host a file is: a later file on the same number differs in birth.
struct FileObject {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    std::uint64_t birth = 0;
    bool operator==(const FileObject&) const = default;
};

/// Bytes of a new line that a record keeps, at most: so that the largest record fits the 1024
/// bytes that every host keeps (a Windows journal's limit).
inline constexpr std::size_t recordTextMost = 1024 - 124 - 255;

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
    /// For a journal: the file's size once rewritten.
    std::int64_t newSize = 0;
    /// For a journal of the fifth form: its new bytes are known, by `newChecksum` over the
    /// newSpan bytes from `kept` on, and by the recipe in `text` when `textLength` is not 0.
    bool newKnown = false;
    std::uint64_t newChecksum = 0;
    std::int64_t spliceStart = 0;
    std::int64_t spliceResume = 0;
    std::int64_t fillers = 0;
    /// The line ends of the spliced bytes: "\r\n" or "\n" after each empty line, and that,
    /// or nothing, after the new line.
    bool fillersEndInLf = false;
    bool lineEndsInLf = false;
    bool lineEndsInNothing = false;
    bool spliced = false;
    bool finished = false;
    /// Only that the copy is being made: the file is untouched (see above).
    bool copying = false;
    /// A record of the second format: objects compare by number and birth alone.
    bool secondFormat = false;
    ShortText scratchName;
    std::uint16_t textLength = 0;
    char text[recordTextMost] = {};
};

/// Whether `object` is the file object that `recorded`, from `record`, names.
bool namesObject(const RecoveryRecord& record, const FileObject& recorded,
                 const FileObject& object) noexcept;

/// Whether two records are of one and the same rewrite (equal but for the finished flag).
bool sameRewrite(const RecoveryRecord& a, const RecoveryRecord& b) noexcept;

/// Bytes of the fixed part of a record (of a journal's, of the fourth form's), and of the
/// largest record.
inline constexpr std::size_t recordHead = 124;
inline constexpr std::size_t journalRecordHead = 132;
inline constexpr std::size_t fourthJournalHead = 122;
inline constexpr std::size_t recordMost = recordHead + 255 + recordTextMost;
static_assert(recordMost == 1024, "the largest record fits a Windows journal");

/// The pieces a journal's checksum is made of: the bytes from each multiple of this on.
inline constexpr std::size_t journalChunk = std::size_t{64} * 1024;

/// The checksum of one piece of the bytes a journal's record covers: `count` bytes at `bytes`,
/// whose first lies at `offset` (a multiple of journalChunk). The checksum of the first n bytes
/// of a file is the sum (modulo 2^64) of those of its pieces, the last one cut at n, so that a
/// scan that read them in order can give it for any n.
std::uint64_t journalChecksum(const unsigned char* bytes, std::size_t count,
                              std::int64_t offset) noexcept;
/// The sum of the checksums of the pieces of `count` bytes at `bytes`, whose first lies at
/// `offset` (a multiple of journalChunk), the last piece cut where they end: for a run of
/// pieces at once, at a fraction of the cost of one piece at a time.
std::uint64_t journalChecksumOfRun(const unsigned char* bytes, std::size_t count,
                                   std::int64_t offset) noexcept;

/// The new bytes from `kept` on that a journal's rebuild writes, and its checksum covers: to the
/// new end, or, when the size stays, those that the copy holds (past them nothing changes).
std::int64_t newSpan(const RecoveryRecord& record) noexcept;

/// Recipe bytes a journal's record of the fifth form keeps, at most, with a copy's name of
/// `nameLength` bytes.
std::size_t recipeRoom(std::size_t nameLength) noexcept;

/// One step of a journal's recipe: `length` new bytes.
struct RecipeStep {
    char kind = 0;            // 'p', 'o', 't', 'T' or 'e' (see above)
    std::int64_t length = 0;  // new bytes
    std::int64_t source = 0;  // o: where they are in the old content
    std::size_t textAt = 0;   // t: where the bytes are in the recipe
    std::uint64_t sum = 0;    // T: their TailSum
};

/// Reads the step of `record`'s recipe at `cursor` and moves past it: false at the end, or at
/// bytes that are no step.
bool nextRecipeStep(const RecoveryRecord& record, std::size_t& cursor, RecipeStep& step) noexcept;

/// The line end a journal's recipe uses for its `e` steps.
std::string_view recipeLineEnd(const RecoveryRecord& record) noexcept;

/// The checksum of a run of bytes given in order, in pieces of 4096 bytes from its start: a
/// rebuild sums the new bytes as it plans them, a put-back the file's bytes as it reads them.
class TailSum {
public:
    void add(const unsigned char* bytes, std::size_t count) noexcept;
    /// The checksum of all the bytes added.
    [[nodiscard]] std::uint64_t sum() const noexcept;

private:
    unsigned char piece_[4096] = {};
    std::size_t filled_ = 0;
    std::int64_t offset_ = 0;
    std::uint64_t sum_ = 0;
};

/// Writes the record's bytes into `bytes`: their count.
std::size_t encodeRecord(const RecoveryRecord& record, unsigned char (&bytes)[recordMost]) noexcept;
/// Reads a record from `length` bytes; false for anything this library did not write.
bool decodeRecord(const unsigned char* bytes, std::size_t length, RecoveryRecord& record) noexcept;

/// Whether `length` bytes start as every form of record does ("Zorv rewrite r"): bytes that do
/// and yet do not decode are a record of a form this version does not know, or a damaged one.
bool startsLikeRecord(const unsigned char* bytes, std::size_t length) noexcept;

/// Whether the last bytes of a scratch copy of `length` bytes, `tail`, are a rebuild mark of
/// the library's first recovery format (320 bytes at the end of the copy): such a copy is
/// never applied, only kept.
bool isFirstFormatMark(const unsigned char* tail, std::size_t tailLength,
                       std::int64_t length) noexcept;
/// Bytes of a first-format mark.
inline constexpr std::size_t firstFormatMarkSize = 320;

}  // namespace zorv::LineFiles
