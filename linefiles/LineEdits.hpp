#pragma once
/// \file
/// Edits by line number, applied in order as on a vector of lines, as one rebuild of a file
/// (see Rewrite.hpp): the handle's write, insert, erase and append, one at a time or many in
/// one commit (LineFile.hpp).
///
/// The edits are first resolved into the new content's runs: old lines, new lines and empty
/// lines that fill a gap, reading the file only as far as the lines they name (LineScan.hpp).
/// Every old line keeps its bytes, its line end included; a written line keeps the line end of
/// the line it replaces; a new line gets the file's line end (`newEnd`, or the file's first,
/// or the host's own). A file without a final line end keeps none: its old last line gets the
/// file's line end when lines come after it, and the new last line gets none. Bytes before
/// line 1 (a byte order mark) and from a byte 26 on (the units' rules) stay as they are.
///
/// Internal to the library: not installed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/LineFilesExport.hpp>
#include "linefiles/LineScan.hpp"
#include "linefiles/MemoTable.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::Rewrite {

/// What an edit does to the lines as the edits before it left them (line numbers from 1).
enum class EditKind : std::uint8_t {
    write,        ///< replaces line `line`, which must exist
    writeOrFill,  ///< as write; past the last line, empty lines fill the gap first
    insert,       ///< puts a new line before line `line` (one past the last: at the end)
    erase,        ///< removes line `line`, which must exist
    append,       ///< puts a new line after the last
};

/// One edit; `text` holds no line end and lives until the rewrite returns.
struct LineEdit {
    EditKind kind = EditKind::write;
    std::int64_t line = 0;
    std::string_view text;
};

/// A run of the new content, resolved from the edits, then laid out in bytes of the old file.
struct EditPiece {
    enum class Kind : std::uint8_t { old, text, fill };
    enum class End : std::uint8_t { none, oldBytes, file };
    Kind kind = Kind::old;
    bool open = false;        // old: the lines from `first` to the end of the data
    std::int64_t first = 0;   // old: the first old line (from 0)
    std::int64_t last = 0;    // old: one past the last old line; fill: the count of lines
    std::string_view text;    // text: the line
    std::int64_t endOf = -1;  // text: the old line whose line end it keeps, or -1
    // Laid out: old bytes [from, to), then `end` (old bytes [endFrom, endTo), or the file's).
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t endFrom = 0;
    std::int64_t endTo = 0;
    End end = End::none;
};

/// Where a rebuild of edits changes the file, known once it has been planned.
struct EditExtent {
    /// The first byte that changes (the new size when only the end is cut off).
    std::int64_t kept = 0;
    /// The end of the last byte that changes; past it the new content is the old in place
    /// (only when `newSize` equals the old size does anything lie past it).
    std::int64_t changeEnd = 0;
    /// The new content's size.
    std::int64_t newSize = 0;
};

/// A line start that the handle's memo of the file knew before the edits (MemoTable.hpp), with
/// the stamp of the file that the memo was made for: the plan counts lines from there when the
/// file, under the lock, still has that very stamp.
struct KnownStart {
    /// The file's stamp when the memo was made.
    LineMemo::Stamp stamp;
    /// The line, from 0 (none is known when 0).
    std::int64_t line = 0;
    /// Where that line starts.
    std::int64_t offset = 0;
};

/// The rebuild of a list of edits.
class ZORV_LINEFILES_API EditRebuild final : public Rebuild {
public:
    /// Runs of the new content that `count` edits can make, at most.
    static constexpr std::size_t roomFor(std::size_t count) noexcept { return 2 * count + 1; }

    /// The edits `edits[0 .. count)` on the file `name` (for the codes), by the units' rules
    /// when `unitRules`, with the runs in `room` (at least roomFor(count) of them); new lines
    /// end in `newEnd`, or when it is empty in the file's first line end (the host's own when
    /// the file has none). A line number outside the file at its edit fails the plan with 201.
    EditRebuild(PathRef name, const LineEdit* edits, std::size_t count, EditPiece* room,
                bool unitRules, std::string_view newEnd) noexcept
        : name_(name),
          edits_(edits),
          count_(count),
          pieces_(room),
          unitRules_(unitRules),
          newEnd_(newEnd) {}

    /// Gives the plan a line start known before (see KnownStart).
    void startFrom(const KnownStart& known) noexcept { known_ = known; }

    bool plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept override;
    bool build(BlockFile& file, BlockFile& copy, std::int64_t size,
               std::int64_t kept) noexcept override;
    /// Plans from the file itself: the bytes overwritten are those from the first change to
    /// the old end, or, when the size stays, to the end of the last change (lines replaced by
    /// lines of the same length, overwritten in place).
    bool planInPlace(BlockFile& file, std::int64_t size, std::int64_t& kept,
                     std::int64_t& end) noexcept override;
    /// The new bytes from the first change on, gathered from the plan and the file.
    bool newBytes(BlockFile& file, std::int64_t kept, unsigned char* bytes, std::size_t room,
                  std::size_t& length, std::int64_t& newSize) noexcept override;
    /// For a journal, the new size and the new bytes in `record` (their recipe, or where it
    /// does not fit, their checksum, read from `file`): the states a cut-off commit can leave.
    bool splice(BlockFile& file, std::int64_t size, std::int64_t kept,
                RecoveryRecord& record) noexcept override;

    /// Where the planned rebuild changes the file.
    [[nodiscard]] const EditExtent& extent() const noexcept { return extent_; }

private:
    bool resolve(LineScan& scan) noexcept;
    bool locate(LineScan& scan, std::int64_t position, bool between, std::size_t& at,
                std::int64_t& offset) noexcept;
    bool closeOpen(LineScan& scan) noexcept;
    std::size_t splitAt(std::size_t at, std::int64_t offset) noexcept;
    void insertAt(std::size_t at, const EditPiece& piece) noexcept;
    void removeAt(std::size_t at) noexcept;
    [[nodiscard]] std::int64_t total() const noexcept;
    bool layOut(LineScan& scan) noexcept;
    template <class Sink>
    void emit(Sink& sink) const noexcept;
    void outOfRange() noexcept;

    PathRef name_;
    const LineEdit* edits_;
    std::size_t count_;
    EditPiece* pieces_;
    std::size_t pieceCount_ = 0;
    bool unitRules_;
    std::string_view newEnd_;
    std::string_view fileEnd_;      // what new lines end in, found by the plan
    std::int64_t header_ = 0;       // bytes before line 1
    std::int64_t trailerFrom_ = 0;  // the bytes from here to the end stay after the lines
    std::int64_t oldSize_ = 0;
    KnownStart known_;
    bool journal_ = false;  // planned in place: the copy holds the old bytes from `kept` on
    EditExtent extent_;
};

}  // namespace zorv::LineFiles::Rewrite
