#pragma once
// The files that the programs of the sharing tests work on, and the log each program keeps.
//
// Every file has the same layout: `lineCount` lines, each ending in CR LF. Line `fillerLine`
// is a long line (far over 255 bytes) that nobody writes; every other line holds a token,
// padded to a width that the token itself sets (40 to 239 bytes). A token names its file, its
// line, the program that wrote it and that program's running count, so each value is written
// exactly once and a line read anywhere tells where it came from. Since the widths differ, a
// rewrite moves every byte after the line it changes, so a torn file cannot pass for a whole
// one even where only that line changed. A torn file shows as a line count that changed, a line
// that is no whole token, a token on the wrong line or in the wrong file, or a filler cut.
//
// The log is one record a line, fields split by single spaces; texts that are read are
// logged by `describe`, so the log never holds the raw bytes of a damaged line.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Sharing {

inline constexpr int lineCount = 12;
inline constexpr int fillerLine = 6;
inline constexpr std::size_t fillerSize = 48000;
// The longest text a line read gives.
inline constexpr std::size_t readLimit = 255;

// The token core of a value written by `program` as its `sequence`-th write.
inline std::string tokenCore(int fileId, int line, int program, int sequence) {
    return "f" + std::to_string(fileId) + "-l" + std::to_string(line) + "-p" +
           std::to_string(program) + "-s" + std::to_string(sequence);
}

// The token core a line holds before anyone wrote it.
inline std::string initialCore(int fileId, int line) {
    return "f" + std::to_string(fileId) + "-l" + std::to_string(line) + "-init";
}

// The width of the line that holds `core`: 40 to 239 bytes, from a hash of the core.
inline std::size_t widthOf(std::string_view core) {
    std::uint32_t hash = 2166136261U;
    for (char c : core) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    }
    return 40 + hash % 200;
}

// The line as it stands in the file: the core, a '~' and '=' up to its width.
inline std::string padded(const std::string& core) {
    std::string line = core + "~";
    line.resize(widthOf(core) > line.size() ? widthOf(core) : line.size(), '=');
    return line;
}

// The long line of file `fileId`.
inline std::string filler(int fileId) {
    std::string text = "f" + std::to_string(fileId) + "-filler:";
    const std::string_view pattern = "0123456789abcdefghijklmnopqrstuvwxyz";
    while (text.size() < fillerSize) {
        text += pattern;
    }
    text.resize(fillerSize);
    return text;
}

// The content of file `fileId` before any program starts.
inline std::string initialContent(int fileId) {
    std::string content;
    for (int line = 0; line < lineCount; ++line) {
        content += line == fillerLine ? filler(fileId) : padded(initialCore(fileId, line));
        content += "\r\n";
    }
    return content;
}

// The file id of a filler line, whole (`cut` false) or as a line read gives it (first
// `readLimit` bytes); -1 when it is no filler.
inline int fillerId(std::string_view text, bool cut) {
    if (text.size() < 2 || text[0] != 'f') {
        return -1;
    }
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash > 6) {
        return -1;
    }
    int id = 0;
    for (std::size_t i = 1; i < dash; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        id = id * 10 + (text[i] - '0');
    }
    std::string whole = filler(id);
    std::string_view expected = whole;
    if (cut) {
        expected = expected.substr(0, readLimit);
    }
    return text == expected ? id : -1;
}

// A line as the log shows it: the token core of a whole padded token, "@F<id>" for a filler
// (whole, or cut to `readLimit` bytes when `cut`), "@E" for the empty text, and anything else
// as "!<length>:<hex of its first 24 bytes>".
inline std::string describe(std::string_view text, bool cut) {
    if (text.empty()) {
        return "@E";
    }
    if (std::size_t mark = text.find('~'); mark != std::string_view::npos && mark > 0) {
        std::string core(text.substr(0, mark));
        if (padded(core) == text && core.find_first_of(" \r\n\x1a") == std::string::npos) {
            return core;
        }
    }
    if (int id = fillerId(text, cut); id >= 0) {
        return "@F" + std::to_string(id);
    }
    std::string shown = "!" + std::to_string(text.size()) + ":";
    const char* digits = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size() && i < 24; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        shown += digits[byte >> 4U];
        shown += digits[byte & 15U];
    }
    return shown;
}

// A whole file as a list of described lines: each piece up to a CR LF, and what follows the
// last CR LF, if anything, as one more piece (so a file that is not whole lines shows it).
inline std::vector<std::string> describeFile(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find("\r\n", at);
        if (end == std::string_view::npos) {
            lines.push_back("!tail" + describe(content.substr(at), false));
            break;
        }
        lines.push_back(describe(content.substr(at, end - at), false));
        at = end + 2;
    }
    return lines;
}

// Nanoseconds on the clock that every process of the machine shares (the monotonic clock on
// POSIX, the performance counter on Windows).
inline std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace Sharing
