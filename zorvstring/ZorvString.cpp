#include "zorvstring/ZorvString.hpp"

#include <cstddef>

namespace ZorvString {

Runtime::CharSet upperChars;
Runtime::CharSet lowerChars;
Runtime::CharSet digitChars;
Runtime::CharSet numericChars;
Runtime::CharSet alphaChars;

namespace {

constexpr char space = ' ';
constexpr unsigned caseDistance = 32;

unsigned char codeOf(char c) noexcept { return static_cast<unsigned char>(c); }

void setRange(Runtime::CharSet& set, char first, char last) noexcept {
    for (unsigned code = codeOf(first); code <= codeOf(last); ++code) {
        set.set(code);
    }
}

// Fills the sets in the order that later sets depend on: the unions come last.
void startUp() noexcept {
    setRange(upperChars, 'A', 'Z');
    setRange(lowerChars, 'a', 'z');
    setRange(digitChars, '0', '9');
    numericChars = digitChars;
    numericChars.set(codeOf('.'));
    alphaChars = upperChars | lowerChars;
}

// Runs the start-up routine during static initialisation; kept in this file so that every
// program calling one of the functions also links it.
[[maybe_unused]] const bool started = (startUp(), true);

}  // namespace

Runtime::ShortText compact(Runtime::ShortText text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i + 1 < text.size() && text[i] == space && text[i + 1] == space) {
            text.erase(i + 1);
        }
    }
    return text;
}

Runtime::ShortText toUpper(Runtime::ShortText text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char code = codeOf(text[i]);
        if (code >= codeOf('a') && code <= codeOf('z')) {
            text[i] = static_cast<char>(code - caseDistance);
        }
    }
    return text;
}

Runtime::ShortText toLower(Runtime::ShortText text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char code = codeOf(text[i]);
        if (upperChars[code]) {
            text[i] = static_cast<char>(static_cast<unsigned char>(code + caseDistance));
        }
    }
    return text;
}

bool consistsOf(Runtime::ShortText text, Runtime::CharSet set) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!set[codeOf(text[i])]) {
            return false;
        }
    }
    return true;
}

}  // namespace ZorvString
