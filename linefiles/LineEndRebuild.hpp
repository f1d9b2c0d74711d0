#pragma once
/// \file
/// The handle's rebuild of one line (LineFile.hpp): by the LF rules, each line keeping its own
/// line end. A line past the end, and the empty lines that fill the gap, get the file's line
/// end; a file without a final line end keeps none.

#include <cstdint>
#include <string_view>

#include <zorv/LineFilesExport.hpp>
#include "linefiles/Rewrite.hpp"

namespace zorv::LineFiles::Rewrite {

/// What a new line ends in.
enum class NewLineEnd : std::uint8_t {
    /// That of the file's first line end; the host's own when the file has none yet.
    asFile,
    lineFeed,        ///< LF
    carriageReturn,  ///< CR LF
};

/// Line `linePos` (from 0) replaced by `text`, which holds no LF, by the LF rules (see
/// LineMemo::LineRules): a CR directly before an LF belongs to the line end, every other byte is
/// data. A UTF-8 byte order mark at the start stays in front of line 1 when `skipByteOrderMark`.
class ZORV_LINEFILES_API LineEndRebuild final : public Rebuild {
public:
    /// Replaces line `linePos` (from 0), whose new line ends get `newEnd`.
    LineEndRebuild(std::int64_t linePos, std::string_view text, NewLineEnd newEnd,
                   bool skipByteOrderMark) noexcept
        : linePos_(linePos), text_(text), newEnd_(newEnd), skipByteOrderMark_(skipByteOrderMark) {}
    bool plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept override;
    bool build(BlockFile& file, BlockFile& copy, std::int64_t size,
               std::int64_t kept) noexcept override;
    bool splice(BlockFile& file, std::int64_t size, std::int64_t kept,
                RecoveryRecord& record) noexcept override;

private:
    std::int64_t linePos_;
    std::string_view text_;
    NewLineEnd newEnd_;
    bool skipByteOrderMark_;
    // Found by plan: where the old line's end lies, what follows it, what ends the new line.
    std::int64_t after_ = 0;    // the first byte after the old line and its end
    std::string_view ownEnd_;   // the new line's end
    std::string_view fileEnd_;  // the file's line end, for the lines that fill a gap
    std::int64_t fill_ = 0;     // empty lines before the new one
    bool endLastLine_ = false;  // the old last line gets the file's line end first
};

}  // namespace zorv::LineFiles::Rewrite
