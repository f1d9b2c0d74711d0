#pragma once
// A plain model of the text-file and line-file rules, on whole files held as strings: the
// expected results against which the fault, bad-input and fuzz tests judge the real code.
//
// A line is the bytes up to the next CR, the next byte 26 or the end; passing a line goes over
// its CR and one LF directly after it, and stops in front of a byte 26, where the data ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace LineModel {

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    [[nodiscard]] bool atEnd() const { return pos_ >= data_.size() || data_[pos_] == 26; }

    // The rest of the current line, whole.
    [[nodiscard]] std::string_view rest() const {
        std::string_view ahead = data_.substr(pos_ < data_.size() ? pos_ : data_.size());
        std::size_t cr = ahead.find('\r');
        std::size_t eof = ahead.find('\x1a');
        return ahead.substr(0, cr < eof ? cr : eof);
    }

    // What a text read gives: the first 255 bytes of the rest of the line.
    [[nodiscard]] std::string readLine() const { return std::string(rest().substr(0, 255)); }

    void skipLine() {
        pos_ += rest().size();
        if (pos_ < data_.size() && data_[pos_] == '\r') {
            ++pos_;
            if (pos_ < data_.size() && data_[pos_] == '\n') {
                ++pos_;
            }
        }
    }

    // The rest of the line and a line end go to `out`, and the line is passed.
    void copyLineTo(std::string& out) {
        out += rest();
        out += "\r\n";
        skipLine();
    }

    // Every byte from the current position to the end.
    [[nodiscard]] std::string_view tail() const {
        return data_.substr(pos_ < data_.size() ? pos_ : data_.size());
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// What readLine gives with the cursor at `linePos`.
inline std::string readLineAt(std::string_view file, std::int32_t linePos) {
    Reader reader(file);
    for (std::int32_t i = 0; i < linePos; ++i) {
        reader.skipLine();
    }
    return reader.readLine();
}

// The number of CRs, plus 1 when a byte follows the last one.
inline std::int32_t countLines(std::string_view file) {
    std::int64_t count = 0;
    std::size_t lastCr = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\r') {
            ++count;
            lastCr = i + 1;
        }
    }
    if (lastCr < file.size()) {
        ++count;
    }
    return static_cast<std::int32_t>(count);
}

// The file after writeLine of `text` with the cursor at `linePos`: other lines carried whole,
// the cursor line dropped whole, gaps filled with empty lines, and the bytes from the first
// byte 26 on after them, unchanged.
inline std::string writeLine(std::string_view file, std::int32_t linePos, std::string_view text) {
    Reader scratch(file);
    std::string out;
    for (std::int32_t i = 0; i < linePos; ++i) {
        scratch.copyLineTo(out);
    }
    scratch.skipLine();
    out += text;
    out += "\r\n";
    while (!scratch.atEnd()) {
        scratch.copyLineTo(out);
    }
    out += scratch.tail();
    return out;
}

}  // namespace LineModel
