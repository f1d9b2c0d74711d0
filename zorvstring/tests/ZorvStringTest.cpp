/*
 * Checks the five public character sets and the four text functions with GoogleTest, comparing
 * results with expectations written out as literals or worked out code by code. Functions run on
 * ShortText values, and their results go through one helper that turns them into std::string for
 * comparison. The sets are process-wide variables, so the two tests that alter them use a fixture
 * that saves and restores them. The plain tests read the same variables and count on their start
 * values, so a new test that changes a set belongs on the fixture too.
 */
#include <zorv/ZorvString.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using zorv::CharSet;
using zorv::ShortText;
using namespace std::string_literals;

// The demo's sample: one leading space, nine spaces after the i, eight after the to.
constexpr std::string_view sample = " for i         := 1 to        100 do begin";

// Copies the bytes out, so the result stays valid after the temporary ShortText is gone and a zero
// byte counts in the comparison like any other.
std::string text(const ShortText& t) { return std::string(t.view()); }

// Keeps a test's changes to the public sets from reaching the next test.
class ZorvStringSets : public ::testing::Test {
protected:
    // GoogleTest calls this after the test body even when an expectation in it has failed, so a
    // failing test still puts the sets back.
    void TearDown() override {
        zorv::ZorvString::upperChars = upper_;
        zorv::ZorvString::lowerChars = lower_;
        zorv::ZorvString::digitChars = digit_;
        zorv::ZorvString::numericChars = numeric_;
        zorv::ZorvString::alphaChars = alpha_;
    }

private:
    // The copies are taken while the fixture is constructed, which GoogleTest does anew for each
    // test before its body runs; they therefore hold the contents from before the test's changes.
    CharSet upper_ = zorv::ZorvString::upperChars;
    CharSet lower_ = zorv::ZorvString::lowerChars;
    CharSet digit_ = zorv::ZorvString::digitChars;
    CharSet numeric_ = zorv::ZorvString::numericChars;
    CharSet alpha_ = zorv::ZorvString::alphaChars;
};

TEST(ZorvStringSetsAtStartUp, HoldExactlyTheirCodes) {
    struct Case {
        const char* name;
        const CharSet& set;
        // The predicates give the ranges as plain numbers, independent of the ranges the library
        // builds its sets from.
        bool (*member)(unsigned code);
    };
    const Case cases[] = {
        {"upperChars", zorv::ZorvString::upperChars, [](unsigned c) { return c >= 65 && c <= 90; }},
        {"lowerChars", zorv::ZorvString::lowerChars,
         [](unsigned c) { return c >= 97 && c <= 122; }},
        {"digitChars", zorv::ZorvString::digitChars, [](unsigned c) { return c >= 48 && c <= 57; }},
        {"numericChars", zorv::ZorvString::numericChars,
         [](unsigned c) { return (c >= 48 && c <= 57) || c == 46; }},
        {"alphaChars", zorv::ZorvString::alphaChars,
         [](unsigned c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }},
    };
    for (const Case& c : cases) {
        // Going through all 256 codes also finds stray members: for numericChars, 46 must be in,
        // 47 out and 48 in again.
        for (unsigned code = 0; code < 256; ++code) {
            EXPECT_EQ(c.set[code], c.member(code)) << c.name << " code " << code;
        }
    }
}

TEST(ZorvStringCompact, CutsEveryRunOfSpacesToOne) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The input with zero bytes needs the s suffix, since a std::string made from a plain literal
    // would end at the first zero. Its zeros also separate the spaces, so only the last pair
    // shrinks and eight bytes become seven.
    const Case cases[] = {
        {"", ""},
        {" ", " "},
        {"  ", " "},
        {"abc", "abc"},
        {"a b", "a b"},
        {"a  b", "a b"},
        {"   abc", " abc"},
        {"abc   ", "abc "},
        {" a  b   c    d ", " a b c d "},
        {std::string(sample), " for i := 1 to 100 do begin"},
        // Only code 32 counts: tabs, byte 0 and the non-breaking space of Latin-1 stay.
        {"a\t\tb", "a\t\tb"},
        {"a \t  b", "a \t b"},
        {"a\xA0\xA0z", "a\xA0\xA0z"},
        {"x \0 \0  y"s, "x \0 \0 y"s},
        {std::string(255, ' '), " "},
        {"a" + std::string(253, ' ') + "b", "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(zorv::ZorvString::compact(ShortText(c.input))), c.expected)
            << '"' << c.input << '"';
    }
}

TEST(ZorvStringToUpper, ChangesOnlySmallLetters) {
    EXPECT_EQ(text(zorv::ZorvString::toUpper(ShortText(sample))),
              " FOR I         := 1 TO        100 DO BEGIN");
    EXPECT_EQ(text(zorv::ZorvString::toUpper("hello, World! 42 \xE4\xFF")),
              "HELLO, WORLD! 42 \xE4\xFF");

    for (unsigned code = 0; code < 256; ++code) {
        std::string one(1, static_cast<char>(code));
        // For example, 97 becomes 65 and 122 becomes 90, while the neighbours 96 and 123 stay.
        unsigned expected = code >= 'a' && code <= 'z' ? code - 32 : code;
        EXPECT_EQ(text(zorv::ZorvString::toUpper(ShortText(one))),
                  std::string(1, static_cast<char>(expected)))
            << "code " << code;
    }
}

TEST(ZorvStringToLower, ChangesOnlyCapitalLetters) {
    EXPECT_EQ(text(zorv::ZorvString::toLower("HELLO WORLD")), "hello world");
    EXPECT_EQ(text(zorv::ZorvString::toLower(ShortText(sample))), std::string(sample));
    // The four signs are the direct neighbours of the two letter ranges, codes 64, 91, 96 and 123,
    // where a bound that is off by one would show.
    EXPECT_EQ(text(zorv::ZorvString::toLower("MiXeD @[`{ \xC4\xD6")), "mixed @[`{ \xC4\xD6");

    for (unsigned code = 0; code < 256; ++code) {
        std::string one(1, static_cast<char>(code));
        unsigned expected = code >= 'A' && code <= 'Z' ? code + 32 : code;
        EXPECT_EQ(text(zorv::ZorvString::toLower(ShortText(one))),
                  std::string(1, static_cast<char>(expected)))
            << "code " << code;
    }
}

TEST(ZorvStringConsistsOf, TestsEveryByteAgainstTheSet) {
    CharSet everything;
    everything.set();
    struct Case {
        std::string input;
        // A reference suffices even for the CharSet{} entries: brace initialisation of the
        // aggregate extends the life of those temporaries to that of the array.
        const CharSet& set;
        bool expected;
    };
    // "1123 " fails only at its last byte, so the scan must reach the end. The bytes 0x80 and 0xFF
    // would be negative as signed chars, and pass only if they are turned into unsigned codes
    // before the lookup.
    const Case cases[] = {
        {"1123", zorv::ZorvString::digitChars, true},
        {"11.23", zorv::ZorvString::digitChars, false},
        {"11.23", zorv::ZorvString::numericChars, true},
        {"1a23", zorv::ZorvString::numericChars, false},
        {"1123 ", zorv::ZorvString::digitChars, false},
        {"HELLO", zorv::ZorvString::upperChars, true},
        {"HELLo", zorv::ZorvString::upperChars, false},
        {"hello", zorv::ZorvString::lowerChars, true},
        {"HelloWorld", zorv::ZorvString::alphaChars, true},
        {"Hello World", zorv::ZorvString::alphaChars, false},
        {"\xC9t\xE9", zorv::ZorvString::alphaChars, false},
        {"\x80\xFF\0"s, everything, true},
        {"a", CharSet{}, false},
        {"", CharSet{}, true},
        {"", zorv::ZorvString::digitChars, true},
        {"", everything, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zorv::ZorvString::consistsOf(ShortText(c.input), c.set), c.expected)
            << '"' << c.input << '"';
    }
}

TEST_F(ZorvStringSets, ToLowerReadsUpperCharsAtTheTimeOfTheCall) {
    zorv::ZorvString::upperChars.reset('Q');
    EXPECT_EQ(text(zorv::ZorvString::toLower("QUIQUE QQ q")), "QuiQue QQ q");

    // A member above 127 or among the small letters is raised by 32 as well, wrapping past 255.
    zorv::ZorvString::upperChars.set(0xE0).set(0xFF).set('a');
    // 0xE0 is 224, and 224 + 32 = 256 wraps to 0; 255 + 32 = 287 wraps to 31, or 0x1F; 'a' goes
    // from 97 to 129, or 0x81. Z is still a member and becomes z. The input is joined from two
    // literals because an a directly after \xFF would be read as part of the hex escape.
    EXPECT_EQ(text(zorv::ZorvString::toLower(ShortText("\xE0\xFF"s + "aZ"))), "\x00\x1F\x81z"s);
}

TEST_F(ZorvStringSets, ToUpperIgnoresLowerChars) {
    zorv::ZorvString::lowerChars.reset();
    zorv::ZorvString::lowerChars.set(0xE4);
    // toUpper compares with the fixed bounds a and z, so abc is converted although the set no
    // longer holds it, and 0xE4 stays although the set now does.
    EXPECT_EQ(text(zorv::ZorvString::toUpper("abc\xE4")), "ABC\xE4");
}

}  // namespace
