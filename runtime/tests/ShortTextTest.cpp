/*
 * Pins down a text type that stores up to 255 bytes with their count. Longer input is cut without
 * an error, and byte 0 is ordinary content. Comparisons go by bytes and then length, whichever
 * side the text stands on.
 */
#include <gtest/gtest.h>

#include <compare>
#include <iomanip>
#include <sstream>
#include <string>

#include <zorv/ShortText.hpp>

using zorv::ShortText;

TEST(ShortText, KeepsTheFirst255BytesOfLongerValues) {
    std::string longer(300, 'x');
    // The y is the last byte that fits, so a text cut one byte too early would show.
    longer[254] = 'y';
    ShortText text(longer);
    EXPECT_EQ(text.size(), 255U);
    EXPECT_EQ(text.view(), std::string_view(longer).substr(0, 255));
    EXPECT_EQ(ShortText(std::string(255, 'z')).size(), 255U);
}

TEST(ShortText, EqualityIsByLengthAndBytes) {
    EXPECT_EQ(ShortText("test.dat"), ShortText(std::string_view("test.dat")));
    EXPECT_FALSE(ShortText("test.dat") == ShortText("TEST.DAT"));
    // The two differ only by a byte 0 at the end, so the lengths decide.
    EXPECT_FALSE(ShortText("ab") == ShortText(std::string_view("ab\0", 3)));
    EXPECT_EQ(ShortText(), ShortText(""));
    EXPECT_EQ(ShortText(static_cast<const char*>(nullptr)), ShortText());
}

TEST(ShortText, AppendStopsAtCapacityAndEraseClosesTheGap) {
    ShortText text(std::string(250, 'a'));
    // Only 5 of the 10 digits fit behind the 250 letters.
    text.append("0123456789");
    EXPECT_EQ(text.size(), 255U);
    EXPECT_EQ(text.view().substr(250), "01234");
    ShortText word("abc");
    word.erase(1);
    EXPECT_EQ(word.view(), "ac");
}

TEST(ShortText, ComparesWithViewsAndStringsAsTheirBytesDo) {
    const ShortText text("beta");
    struct Case {
        std::string_view other;
        int order;  // the sign of text <=> other
    };
    // Where one text begins the other, the shorter comes first: "beta" is above "bet" and below
    // "betas". Capitals have lower byte values, so it is above "BETA".
    const Case cases[] = {
        {"beta", 0},   {"alpha", 1}, {"gamma", -1}, {"bet", 1},
        {"betas", -1}, {"BETA", 1},  {"", 1},       {std::string_view("beta\0", 5), -1},
    };
    for (auto [other, order] : cases) {
        SCOPED_TRACE(std::string(other));
        auto sign = [](std::strong_ordering o) {
            return std::is_lt(o) ? -1 : std::is_gt(o) ? 1 : 0;
        };
        EXPECT_EQ(sign(text <=> other), order);
        EXPECT_EQ(text == other, order == 0);
        EXPECT_EQ(other == text, order == 0);
        EXPECT_EQ(sign(text <=> ShortText(other)), order);
        EXPECT_EQ(text == std::string(other), order == 0);
    }
    EXPECT_TRUE(text == "beta");
    EXPECT_TRUE("beta" == text);
    EXPECT_TRUE(text < "c");
    EXPECT_TRUE(ShortText() == static_cast<const char*>(nullptr));
    // A zero-terminated string counts whole, not cut to 255 bytes as a stored text is.
    std::string longer(300, 'x');
    // The stored 255 bytes are the beginning of the 300, so the text is less and not equal.
    EXPECT_FALSE(ShortText(longer) == longer.c_str());
    EXPECT_TRUE(ShortText(longer) < longer.c_str());
}

TEST(ShortText, IteratesOverItsBytesAndWritesThemToAStream) {
    ShortText text(std::string_view("a\0b", 3));
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("a\0b", 3));
    for (char& c : text) {
        // The iterators of a text that isn't const give access to the stored bytes, so byte 0
        // becomes 1 in place.
        c = static_cast<char>(c + 1);
    }
    EXPECT_EQ(text.view(), std::string_view("b\1c", 3));
    const ShortText empty;
    EXPECT_EQ(empty.begin(), empty.end());

    std::ostringstream out;
    // The width holds for the next output only: "pad" gets three spaces in front, and the last
    // text gets none.
    out << ShortText("left") << '|' << std::setw(6) << ShortText("pad") << '|' << text;
    EXPECT_EQ(out.str(), std::string("left|   pad|b\1c", 15));
}
