#include <gtest/gtest.h>

#include <string>

#include "runtime/ShortText.hpp"

using Runtime::ShortText;

TEST(ShortText, KeepsTheFirst255BytesOfLongerValues) {
    std::string longer(300, 'x');
    longer[254] = 'y';
    ShortText text(longer);
    EXPECT_EQ(text.size(), 255U);
    EXPECT_EQ(text.view(), std::string_view(longer).substr(0, 255));
    EXPECT_EQ(ShortText(std::string(255, 'z')).size(), 255U);
}

TEST(ShortText, EqualityIsByLengthAndBytes) {
    EXPECT_EQ(ShortText("test.dat"), ShortText(std::string_view("test.dat")));
    EXPECT_FALSE(ShortText("test.dat") == ShortText("TEST.DAT"));
    EXPECT_FALSE(ShortText("ab") == ShortText(std::string_view("ab\0", 3)));
    EXPECT_EQ(ShortText(), ShortText(""));
    EXPECT_EQ(ShortText(static_cast<const char*>(nullptr)), ShortText());
}

TEST(ShortText, AppendStopsAtCapacityAndEraseClosesTheGap) {
    ShortText text(std::string(250, 'a'));
    text.append("0123456789");
    EXPECT_EQ(text.size(), 255U);
    EXPECT_EQ(text.view().substr(250), "01234");
    ShortText word("abc");
    word.erase(1);
    EXPECT_EQ(word.view(), "ac");
}
