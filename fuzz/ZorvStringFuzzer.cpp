// The text functions on arbitrary texts and sets: compact is idempotent, never longer, leaves no
// two spaces in a row and keeps every other byte in order; the case functions change exactly
// the bytes they name; consistsOf is true exactly when every byte is in the set.
//
// Input: a byte choosing which capitals to take out of upperChars for this run (they are put
// back after), 32 bytes of a set, then the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <zorv/ShortText.hpp>
#include <zorv/ZorvString.hpp>
#include "fuzz/FuzzSupport.hpp"

namespace {

using FuzzSupport::require;
using zorv::CharSet;
using zorv::ShortText;

unsigned char codeOf(char c) { return static_cast<unsigned char>(c); }

std::string withoutSpaces(std::string_view text) {
    std::string rest;
    for (char c : text) {
        if (c != ' ') {
            rest += c;
        }
    }
    return rest;
}

void checkCompact(const ShortText& text) {
    ShortText once = zorv::ZorvString::compact(text);
    require(once.size() <= text.size(), "compact never lengthens");
    require(once.view().find("  ") == std::string_view::npos,
            "compact leaves no two spaces in a row");
    require(zorv::ZorvString::compact(once) == once, "compact is idempotent");
    require(withoutSpaces(once.view()) == withoutSpaces(text.view()),
            "compact keeps every other byte");
    require((once.size() > 0 && once[0] == ' ') == (text.size() > 0 && text[0] == ' '),
            "a leading run shrinks to one space and stays");
    if (text.view().find("  ") == std::string_view::npos) {
        require(once == text, "a text without a run of spaces stays as it is");
    }
}

void checkCase(const ShortText& text) {
    ShortText upper = zorv::ZorvString::toUpper(text);
    ShortText lower = zorv::ZorvString::toLower(text);
    require(upper.size() == text.size() && lower.size() == text.size(),
            "case changes keep the length");
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char code = codeOf(text[i]);
        unsigned char wantUpper =
            code >= 'a' && code <= 'z' ? static_cast<unsigned char>(code - 32) : code;
        unsigned char wantLower =
            zorv::ZorvString::upperChars[code] ? static_cast<unsigned char>(code + 32) : code;
        require(codeOf(upper[i]) == wantUpper, "toUpper changes a to z only");
        require(codeOf(lower[i]) == wantLower, "toLower raises the members of upperChars only");
    }
}

void checkConsistsOf(const ShortText& text, const CharSet& set) {
    bool all = true;
    for (char c : text.view()) {
        all = all && set[codeOf(c)];
    }
    require(zorv::ZorvString::consistsOf(text, set) == all,
            "consistsOf is true when every byte is in the set");
    require(zorv::ZorvString::consistsOf(ShortText{}, set), "the empty text consists of any set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 33) {
        return 0;
    }
    const CharSet savedUpper = zorv::ZorvString::upperChars;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((data[0] >> bit & 1U) != 0) {
            zorv::ZorvString::upperChars.reset('A' + 3 * bit);
        }
    }
    CharSet set;
    for (std::size_t i = 0; i < 256; ++i) {
        if ((data[1 + i / 8] >> (i % 8) & 1U) != 0) {
            set.set(i);
        }
    }
    const ShortText text(std::string_view(reinterpret_cast<const char*>(data) + 33, size - 33));
    checkCompact(text);
    checkCase(text);
    checkConsistsOf(text, set);
    checkConsistsOf(text, zorv::ZorvString::digitChars);
    checkConsistsOf(text, zorv::ZorvString::alphaChars);
    zorv::ZorvString::upperChars = savedUpper;
    require(
        zorv::ZorvString::numericChars.count() == 11 && zorv::ZorvString::alphaChars.count() == 52,
        "the other sets stay");
    return 0;
}
