// Bad inputs, each with its defined result: odd names, every mode letter, cursor values at the
// limits, files with the bytes that mean something in every position, and lines around 255.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/faults/LineModel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;
using zorv::ShortText;

class BadInput : public Faults::ScratchFolder {};

// Line ends stand after all three lines, so countLines gives 4: the empty line after the last
// "\r\n" counts too.
const std::string threeLines = "one\r\ntwo\r\nthree\r\n";

// Every operation on one name, with the code each left pending (cleared before each).
struct Effects {
    // The fields stand in the order in which runAll fills them; the later results depend on what
    // the earlier steps did to the slot and the file.
    std::uint16_t openFile = 0;
    ShortText read;
    std::uint16_t readLine = 0;
    std::uint16_t writeLine = 0;
    // Starts as false because atEnd is expected to give true for a name that cannot be read.
    bool end = false;
    std::uint16_t atEnd = 0;
    std::int32_t counted = 0;
    std::uint16_t countLines = 0;
    // The name is the source here, with copy.dat as the target; in copyTo it is the target, with
    // in.dat as the source.
    std::uint16_t copyFrom = 0;
    std::uint16_t copyTo = 0;
};

Effects runAll(const ShortText& name) {
    Effects e;
    // Clearing the code first keeps an error of one step from being taken for the result of the
    // next.
    auto step = [](std::uint16_t& code, auto&& body) {
        pendingIoError = 0;
        body();
        code = pendingIoError;
    };
    step(e.openFile, [&] { zorv::LineFiles::openFile(name, 't'); });
    step(e.readLine, [&] { e.read = zorv::LineFiles::readLine(name); });
    step(e.writeLine, [&] { zorv::LineFiles::writeLine(name, "new"); });
    step(e.atEnd, [&] { e.end = zorv::LineFiles::atEnd(name); });
    step(e.countLines, [&] { e.counted = zorv::LineFiles::countLines(name); });
    step(e.copyFrom, [&] { zorv::LineFiles::copyFile(name, "copy.dat"); });
    step(e.copyTo, [&] { zorv::LineFiles::copyFile("in.dat", name); });
    pendingIoError = 0;
    return e;
}

TEST_F(BadInput, NamesThatNameNoFileFailWithTheirCodesAndTouchNothing) {
    writeFile("in.dat", threeLines);
    ASSERT_TRUE(TestSupport::makeFolder("folder"));
    struct Case {
        const char* what;
        ShortText name;
    };
    // The explicit lengths carry byte 0 into the name. Without the 7, the second name would end at
    // its byte 0 and be plain "in.dat", which exists and opens.
    const Case cases[] = {
        {"a name holding byte 0", std::string_view("in\0dat", 6)},
        {"a name holding byte 0 that a file has up to it", std::string_view("in.dat\0", 7)},
        {"a folder", "folder"},
        {"a name in a missing folder", "missing/in.dat"},
        {"a file name used as a folder", "in.dat/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each name starts from reset line files, so a slot taken for the name before it plays no
        // part.
        Faults::resetLineFiles();
        Effects e = runAll(c.name);
        // Each open fails; the size query or close of the file that did not open then records 103.
        EXPECT_EQ(e.openFile, 103);
        EXPECT_EQ(e.readLine, 103);
        EXPECT_EQ(e.read, ShortText{});
        EXPECT_EQ(e.writeLine, 103);
        // A file that does not open counts as being at its end, so a loop that reads until atEnd
        // stops.
        EXPECT_TRUE(e.end);
        EXPECT_EQ(e.atEnd, 103);
        EXPECT_EQ(e.counted, 0);
        EXPECT_EQ(e.countLines, 103);
        EXPECT_EQ(e.copyFrom, 103);
        EXPECT_EQ(readFile("copy.dat"), "") << "the copy's target is made, and empty";
        EXPECT_EQ(e.copyTo, 103);
        // If the name with the trailing byte 0 were cut there, writeLine would have put "new" into
        // this file.
        EXPECT_EQ(readFile("in.dat"), threeLines);
        // The scratch file of slot 0 is made even though its source does not open.
        EXPECT_TRUE(TestSupport::exists("DATA$$$$.0"));
    }
}

TEST_F(BadInput, TheEmptyNameMeetsAFreeSlotAndOpensNothing) {
    writeFile("in.dat", threeLines);
    Effects e = runAll("");
    // Unlike the names in the test above, the empty one leaves no error on opening and no scratch
    // file behind.
    EXPECT_EQ(e.openFile, 0);
    EXPECT_FALSE(TestSupport::exists("DATA$$$$.0"));
    EXPECT_EQ(e.readLine, 0);
    EXPECT_EQ(e.read, ShortText{});
    EXPECT_EQ(e.writeLine, 103) << "no slot holds the name: the text has no file to go to";
    // atEnd searches free slots too, and counts the lines of "", which does not open.
    EXPECT_TRUE(e.end);
    EXPECT_EQ(e.atEnd, 103);
    EXPECT_EQ(e.countLines, 103);
    EXPECT_EQ(e.copyFrom, 103);
    EXPECT_EQ(e.copyTo, 103);
    EXPECT_EQ(readFile("in.dat"), threeLines);
}

TEST_F(BadInput, ANameOf255BytesIsAnOrdinaryName) {
    const std::string longName(255, 'n');
    writeFile(longName, threeLines);
    writeFile("in.dat", threeLines);
    Effects e = runAll(ShortText(longName));
    EXPECT_EQ(e.openFile, 0);
    EXPECT_EQ(e.read, ShortText("one"));
    // The codes are unsigned 16-bit values added as int, so the sum cannot wrap: 0 means that all
    // six are 0.
    EXPECT_EQ(e.readLine + e.writeLine + e.atEnd + e.countLines + e.copyFrom + e.copyTo, 0);
    // One read and one write have moved the cursor to 2, short of the 4 lines counted.
    EXPECT_FALSE(e.end);
    EXPECT_EQ(e.counted, 4);
    EXPECT_EQ(readFile(longName), threeLines) << "copied back over by the last step";
    // This copy was taken after writeLine and before copyTo, so it shows the changed second line.
    EXPECT_EQ(readFile("copy.dat"), "one\r\nnew\r\nthree\r\n");
}

// A name longer than a ShortText holds would be cut to another file's name: every operation
// records 3 and touches nothing, the file that the cut name denotes included.
TEST_F(BadInput, ANameLongerThan255BytesIsNeverCutToAnotherName) {
    const std::string cutName(255, 'n');
    // 259 bytes, of which the first 255 are exactly cutName, a file that exists: a cut name would
    // open it without any error.
    const std::string longName = cutName + "ntxt";
    writeFile(cutName, threeLines);
    writeFile("in.dat", threeLines);
    Effects e = runAll(ShortText(longName));
    EXPECT_EQ(e.openFile, 3);
    EXPECT_EQ(e.read, ShortText{});
    // runAll clears the code before each step, so a 3 here and below means that each operation
    // notices the length for itself, not just the first one.
    EXPECT_EQ(e.readLine, 3);
    EXPECT_EQ(e.writeLine, 3);
    EXPECT_TRUE(e.end);
    EXPECT_EQ(e.atEnd, 3);
    EXPECT_EQ(e.counted, 0);
    EXPECT_EQ(e.countLines, 3);
    EXPECT_EQ(e.copyFrom, 3);
    EXPECT_EQ(e.copyTo, 3);
    EXPECT_EQ(readFile(cutName), threeLines);
    // The name is refused before any file is made, whereas a name that merely fails to open leaves
    // a scratch file and an empty copy.dat.
    EXPECT_FALSE(TestSupport::exists("DATA$$$$.0"));
    EXPECT_FALSE(TestSupport::exists("copy.dat"));
}

TEST_F(BadInput, OnlyTheModeLettersBAndTOpenAFile) {
    writeFile("test.dat", threeLines);
    int opened = 0;
    for (int value = 0; value < 256; ++value) {
        Faults::resetLineFiles();
        // The scratch file of an accepted mode would otherwise still be there for the next one:
        // 'B' is 66, and 67 would seem to have opened the file.
        std::remove("DATA$$$$.0");
        auto mode = static_cast<char>(value);
        zorv::LineFiles::openFile("test.dat", mode);
        bool expected = mode == 'b' || mode == 'B' || mode == 't' || mode == 'T';
        EXPECT_EQ(!zorv::LineFiles::lineSlots[0].isFree, expected) << "mode byte " << value;
        EXPECT_EQ(TestSupport::exists("DATA$$$$.0"), expected) << "mode byte " << value;
        // Another mode letter is ignored without recording an error.
        EXPECT_EQ(pendingIoError, 0);
        opened += expected ? 1 : 0;
    }
    EXPECT_EQ(opened, 4);
}

TEST_F(BadInput, RewindToKeepsEveryValueUpToTheCursorAndIgnoresLargerOnes) {
    writeFile("test.dat", threeLines);
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t value;
        std::int32_t cursor;   // after rewindTo from a cursor of 2
        const char* nextLine;  // what readLine then gives
    };
    const Case cases[] = {
        {least, least, "one"}, {-1000, -1000, "one"}, {-1, -1, "one"}, {0, 0, "one"},
        {1, 1, "two"},         {2, 2, "three"},       {3, 2, "three"}, {most, 2, "three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Faults::resetLineFiles();
        zorv::LineFiles::openFile("test.dat", 't');
        (void)zorv::LineFiles::readLine("test.dat");
        (void)zorv::LineFiles::readLine("test.dat");
        zorv::LineFiles::rewindTo("test.dat", c.value);
        EXPECT_EQ(zorv::LineFiles::lineSlots[0].linePos, c.cursor);
        EXPECT_EQ(zorv::LineFiles::readLine("test.dat"), ShortText(c.nextLine));
        EXPECT_EQ(zorv::LineFiles::lineSlots[0].linePos, c.cursor + 1);
        // The highest cursor reached is 3, from a start of 2, so the end is not yet reached in any
        // case.
        EXPECT_EQ(zorv::LineFiles::atEnd("test.dat"), c.cursor + 1 >= 4);
        // No slot holds this name, so the call has no cursor to move, whatever the value.
        zorv::LineFiles::rewindTo("nothing.dat", c.value);
    }
    // At the least cursor a writeLine acts on line 1, and the cursor still goes up by 1.
    Faults::resetLineFiles();
    zorv::LineFiles::openFile("test.dat", 't');
    zorv::LineFiles::rewindTo("test.dat", least);
    zorv::LineFiles::writeLine("test.dat", "first");
    EXPECT_EQ(readFile("test.dat"), "first\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(zorv::LineFiles::lineSlots[0].linePos, least + 1);
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(BadInput, TheLargestCursorStaysPutAndReadsNothing) {
    writeFile("test.dat", threeLines);
    zorv::LineFiles::openFile("test.dat", 't');
    // Set directly, because rewindTo does not raise a cursor. Adding 1 to this value would
    // overflow a signed 32-bit integer, so readLine has to leave it alone.
    zorv::LineFiles::lineSlots[0].linePos = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(zorv::LineFiles::readLine("test.dat"), ShortText{});
    EXPECT_EQ(zorv::LineFiles::lineSlots[0].linePos, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(zorv::LineFiles::atEnd("test.dat"));
    EXPECT_EQ(pendingIoError, 0);
}

// Checks every operation on `content` against the model.
void checkAgainstModel(const std::string& content) {
    const ShortText name = "test.dat";
    writeFile("test.dat", content);
    // countLines is checked before the file is opened, so it has to work without a slot.
    Faults::resetLineFiles();
    EXPECT_EQ(zorv::LineFiles::countLines(name), LineModel::countLines(content));
    zorv::LineFiles::openFile(name, 't');
    EXPECT_EQ(readFile("DATA$$$$.0"), content);
    // Five reads in a row also go past the end of the shorter contents, where the model says what
    // is due.
    for (std::int32_t line = 0; line < 5; ++line) {
        EXPECT_EQ(zorv::LineFiles::readLine(name).view(), LineModel::readLineAt(content, line))
            << "line " << line;
    }
    // The lines go upward because rewindTo only lowers the cursor or keeps it. The content is
    // written anew each time, so every writeLine starts from the same bytes and not from the
    // previous result.
    for (std::int32_t line = 0; line < 4; ++line) {
        writeFile("test.dat", content);
        zorv::LineFiles::rewindTo(name, line);
        zorv::LineFiles::writeLine(name, "W");
        EXPECT_EQ(readFile("test.dat"), LineModel::writeLine(content, line, "W"))
            << "writeLine at " << line;
    }
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(BadInput, TheBytesThatMeanSomethingWorkInEveryPosition) {
    // Ten bytes, with no line end after the last line, so the last position tests a special byte
    // at the very end of the file.
    const std::string base = "ab\r\ncd\r\nef";
    int cases = 0;
    for (char special : {'\0', '\r', '\x1a', '\xff', '\n'}) {
        for (std::size_t at = 0; at <= base.size(); ++at) {
            SCOPED_TRACE(testing::Message()
                         << "byte " << static_cast<int>(static_cast<unsigned char>(special))
                         << " at " << at);
            // Position 10 is past the last byte: there is nothing to replace, but inserting there
            // appends.
            if (at < base.size()) {
                std::string replaced = base;
                replaced[at] = special;
                checkAgainstModel(replaced);
            }
            std::string inserted = base;
            // Inserting can split a line end or add half of one: '\n' at 3 gives "ab\r\n\ncd", a
            // whole line end followed by a lone '\n'.
            inserted.insert(at, 1, special);
            checkAgainstModel(inserted);
            cases += at < base.size() ? 2 : 1;
        }
    }
    // Five bytes with 10 replacements and 11 insertions each make 105 cases.
    RecordProperty("cases", cases);
}

TEST_F(BadInput, LinesAroundTheTextLimitAndFarBeyondIt) {
    for (std::size_t length : {std::size_t{0}, std::size_t{254}, std::size_t{255}, std::size_t{256},
                               std::size_t{100000}}) {
        SCOPED_TRACE(length);
        const std::string line(length, 'L');
        // The long line stands once between two others and once as the last line without a line
        // end.
        for (const std::string& content :
             {"first\r\n" + line + "\r\nlast\r\n", "first\r\n" + line}) {
            checkAgainstModel(content);
            // The model check ends with a writeLine, so the content and the slot are set up
            // afresh.
            writeFile("test.dat", content);
            Faults::resetLineFiles();
            zorv::LineFiles::openFile("test.dat", 't');
            EXPECT_EQ(zorv::LineFiles::readLine("test.dat"), ShortText("first"));
            // readLine gives at most 255 bytes: lengths 254 and 255 come back whole, while 256 and
            // 100000 both give 255.
            EXPECT_EQ(zorv::LineFiles::readLine("test.dat").size(), length < 255 ? length : 255);
        }
    }
}

}  // namespace
