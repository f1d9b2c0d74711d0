#pragma once
// Reading the text of one line out of a byte buffer that refills itself, for the text files and
// the line memo alike.

#include <cstddef>

#include <zorv/ShortText.hpp>
#include "runtime/ByteScan.hpp"

namespace zorv::LineRead {

/// Reads the rest of the current line, up to 255 bytes, from the bytes `buffer[begin, end)`,
/// stopping in front of its CR or byte 26 and moving `begin` past what it took. `fill()` returns
/// true when bytes wait at `begin`, refilling the buffer (and moving `begin` and `end`) when none
/// do. A full text with more of the line still to come gets one byte more, which marks it cut.
template <typename Fill>
ShortText readText(const char* buffer, std::size_t& begin, const std::size_t& end,
                   Fill&& fill) noexcept {
    ShortText line;
    while (line.size() < ShortText::capacity && fill()) {
        std::size_t available = end - begin;
        std::size_t room = ShortText::capacity - line.size();
        std::size_t scan = available < room ? available : room;
        std::size_t stop = ByteScan::findLineStop(buffer + begin, scan);
        line.append({buffer + begin, stop});
        begin += stop;
        if (stop < scan) {
            return line;
        }
    }
    // A full text with more of the line still to come is only its start: appending the next
    // byte keeps the 255 bytes and marks the text as cut, so that a caller can tell.
    if (line.size() == ShortText::capacity && fill() &&
        ByteScan::findLineStop(buffer + begin, 1) == 1) {
        line.append({buffer + begin, 1});
    }
    return line;
}

}  // namespace zorv::LineRead
