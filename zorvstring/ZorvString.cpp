#include <zorv/ZorvString.hpp>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace zorv::ZorvString {

namespace {

constexpr char space = ' ';
constexpr unsigned caseDistance = 32;

unsigned char codeOf(char c) noexcept { return static_cast<unsigned char>(c); }

// A set built at compile time: std::bitset offers no constant-expression way to set a bit
// above 63 in C++20, so the set is put together as its words, low bits first, and reinterpreted.
// The checks below make sure that this standard library lays the bits out that way.
struct Range {
    unsigned first;
    unsigned last;
};
constexpr zorv::CharSet setOf(std::initializer_list<Range> ranges) noexcept {
    constexpr std::size_t wordBits = 64;
    std::array<std::uint64_t, 256 / wordBits> words{};
    for (Range range : ranges) {
        for (unsigned code = range.first; code <= range.last; ++code) {
            words[code / wordBits] |= std::uint64_t{1} << (code % wordBits);
        }
    }
    static_assert(sizeof(zorv::CharSet) == sizeof words);
    return std::bit_cast<zorv::CharSet>(words);
}

constexpr Range upperRange{'A', 'Z'};
constexpr Range lowerRange{'a', 'z'};
constexpr Range digitRange{'0', '9'};
constexpr Range period{'.', '.'};

}  // namespace

// Constant-initialised: the sets hold their start values before any code runs, so a program's
// own globals may use them whatever the order of start-up; the unit has no start-up code.
constinit zorv::CharSet upperChars = setOf({upperRange});
constinit zorv::CharSet lowerChars = setOf({lowerRange});
constinit zorv::CharSet digitChars = setOf({digitRange});
constinit zorv::CharSet numericChars = setOf({digitRange, period});
constinit zorv::CharSet alphaChars = setOf({upperRange, lowerRange});

namespace {

constexpr bool holds(const zorv::CharSet& set, unsigned code) noexcept { return set[code]; }
static_assert(holds(setOf({upperRange}), 'A') && holds(setOf({upperRange}), 'Z') &&
              !holds(setOf({upperRange}), 'A' - 1) && !holds(setOf({upperRange}), 'Z' + 1));
static_assert(holds(setOf({{255, 255}}), 255) && !holds(setOf({{255, 255}}), 254) &&
              holds(setOf({{0, 0}}), 0) && !holds(setOf({{0, 0}}), 64));

}  // namespace

zorv::ShortText compact(zorv::ShortText text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i + 1 < text.size() && text[i] == space && text[i + 1] == space) {
            text.erase(i + 1);
        }
    }
    return text;
}

zorv::ShortText toUpper(zorv::ShortText text) noexcept {
    for (char& byte : text) {
        unsigned char code = codeOf(byte);
        if (code >= codeOf('a') && code <= codeOf('z')) {
            byte = static_cast<char>(code - caseDistance);
        }
    }
    return text;
}

zorv::ShortText toLower(zorv::ShortText text) noexcept {
    for (char& byte : text) {
        unsigned char code = codeOf(byte);
        if (upperChars[code]) {
            byte = static_cast<char>(static_cast<unsigned char>(code + caseDistance));
        }
    }
    return text;
}

bool consistsOf(zorv::ShortText text, zorv::CharSet set) noexcept {
    for (char byte : text) {
        if (!set[codeOf(byte)]) {
            return false;
        }
    }
    return true;
}

}  // namespace zorv::ZorvString
