#pragma once
// Test files for the benchmarks: CR LF text of pseudo-random printable lines, made the same way
// every time from a seed, so that every run of every program measures the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Bench {

// A small, fast generator (xorshift64*): the files need variety, not quality.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // A value from 0 to `bound` - 1.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

// Text of exactly `bytes` bytes in CR LF lines, each of 1 to 2 * meanLine - 1 printable bytes
// before its CR LF; the last line is cut short to fit.
inline std::string lineText(std::size_t bytes, std::size_t meanLine, std::uint64_t seed = 1) {
    Random random(seed);
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        std::size_t left = bytes - text.size();
        std::size_t length = 1 + random.below(2 * meanLine - 1);
        if (length + 2 > left) {
            length = left >= 2 ? left - 2 : left;
        }
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(static_cast<char>(' ' + random.below(95)));
        }
        if (left >= 2) {
            text.append("\r\n");
        }
    }
    return text;
}

// Text of exactly `lines` CR LF lines averaging `meanLine` bytes before their line ends.
inline std::string countedLines(std::size_t lines, std::size_t meanLine, std::uint64_t seed = 1) {
    Random random(seed);
    std::string text;
    text.reserve(lines * (meanLine + 2));
    for (std::size_t line = 0; line < lines; ++line) {
        std::size_t length = 1 + random.below(2 * meanLine - 1);
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(static_cast<char>(' ' + random.below(95)));
        }
        text.append("\r\n");
    }
    return text;
}

// `lines` lines of equal length, `bytes` in all, each ending in CR LF: a file of a few very
// long lines.
inline std::string longLines(std::size_t bytes, std::size_t lines) {
    std::string text;
    text.reserve(bytes);
    std::size_t each = bytes / lines;
    for (std::size_t line = 0; line < lines; ++line) {
        std::size_t length = (line + 1 == lines ? bytes - text.size() : each) - 2;
        text.append(length, static_cast<char>('a' + line % 26));
        text.append("\r\n");
    }
    return text;
}

// Writes `text` to the file `path`; false when it could not.
inline bool writeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && whole;
}

// Offsets just past the CR LF of each line of `text`.
inline std::vector<std::size_t> lineEnds(const std::string& text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            ends.push_back(i + 2);
        }
    }
    return ends;
}

}  // namespace Bench
