// The library's state holds its start values before any code runs, so globals of a program may
// use the library whatever the order in which translation units start up.

#include <gtest/gtest.h>

#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/startup/EarlyGlobals.hpp"

TEST(StartUpOrder, GlobalsInitialisedFromTheLibrarySeeTheSetsFilled) {
    EXPECT_EQ(earlyLower.view(), "abc");
    EXPECT_TRUE(earlyDigits);
    EXPECT_TRUE(earlyAlpha);
}

TEST(StartUpOrder, ASlotTakenByAnEarlyOpenStaysTaken) {
    ASSERT_TRUE(earlySlotTaken);
    EXPECT_FALSE(zorv::LineFiles::lineSlots[0].isFree);
    EXPECT_EQ(zorv::LineFiles::lineSlots[0].name.view(), "early.txt");
    EXPECT_EQ(zorv::LineFiles::lineSlots[0].scratchName.view(), "DATA$$$$.0");
    for (int k = 1; k < zorv::LineFiles::slotCount; ++k) {
        EXPECT_TRUE(zorv::LineFiles::lineSlots[static_cast<std::size_t>(k)].isFree) << "slot " << k;
    }
}
