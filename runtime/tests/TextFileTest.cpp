/*
 * Drives TextFile against real files in a temporary folder and compares what it reads, writes and
 * records with expected bytes and codes. Reading is covered by a table of small scripts, and by
 * random files on which bulk skipping must leave a reader where single skips leave another. The
 * remaining tests cover copying, writing, and the error codes of failed opens and of steps on a
 * file in the wrong state. Errors go through the shared pendingIoError, and while it is not 0 text
 * steps do nothing, so tables that expect codes set it back to 0 before each case.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;
using zorv::ShortText;
using zorv::TextFile;

namespace {

// `text` between `open` and `close`, built by appending (GCC 12 warns falsely on
// literal + std::string).
std::string enclose(char open, std::string_view text, char close) {
    // Parentheses matter here: with braces, 1 and `open` would become two characters of the text
    // instead of a count and a character.
    std::string out(1, open);
    out.append(text);
    out += close;
    return out;
}

// Runs a script over a file holding `content`: R reads a line and shows it in brackets, S skips
// to the next line, E shows the end test as T or F, B takes a byte and shows it in braces.
std::string runScript(const std::string& content, const std::string& script) {
    writeFile("in.txt", content);
    TextFile file;
    // The result of the open is not tested here; a failure leaves a code in pendingIoError, which
    // the caller compares with 0 after the script.
    file.openRead("in.txt");
    std::string shown;
    for (char step : script) {
        switch (step) {
        case 'R':
            shown += enclose('[', file.readLine().view(), ']');
            break;
        case 'S':
            file.skipLine();
            break;
        case 'E':
            shown += file.atEnd() ? "T" : "F";
            break;
        case 'B': {
            char byte = 0;
            // The view is given its length of 1, so a byte 0 would still be shown. A failed read
            // shows empty braces, which no byte read can produce.
            shown += file.readByte(byte) ? enclose('{', {&byte, 1}, '}') : "{}";
            break;
        }
        default:
            break;
        }
    }
    file.close();
    return shown;
}

struct ReadCase {
    const char* what;
    std::string content;
    std::string script;
    std::string shown;
};

class TextFileRead : public TestSupport::TempFolder {};

}  // namespace

TEST_F(TextFileRead, FollowsTheLineRules) {
    const std::string big(70000, 'x');
    const std::string nearBoundary(65535, 'a');  // its CR is the last byte of the first block
    // A read stops in front of the line end and only a skip passes it. In the first case E gives
    // F, R gives [A], S passes CR LF, and the same again for B; then E gives T, R an empty text
    // and E again T. Literals are split after \x1a where a hex digit follows, because the escape
    // would otherwise take that letter in.
    const ReadCase cases[] = {
        {"CR LF lines", "A\r\nB\r\n", "ERSERSERE", "F[A]F[B]T[]T"},
        {"LF is an ordinary byte", "A\nB\r\nC", "RSRSE", "[A\nB][C]T"},
        {"CR alone ends a line", "A\rB\r\n", "RSRSE", "[A][B]T"},
        {"only one LF after a CR is passed", "A\r\n\nB", "RSR", "[A][\nB]"},
        {"byte 26 ends the data",
         "A\x1a"
         "B\r\nC\r\n",
         "RESRE", "[A]T[]T"},
        {"a skip stops in front of byte 26", "A\r\n\x1a\r\nB", "SSSRE", "[]T"},
        {"a read at the end gives an empty text", "A", "RSRRE", "[A][][]T"},
        {"the empty file is at its end", "", "ERS", "T[]"},
        {"a long line gives its first 255 bytes, then the rest", std::string(300, 'x') + "\r\nY",
         "RRSR",
         enclose('[', std::string(255, 'x'), ']') + enclose('[', std::string(45, 'x'), ']') +
             "[Y]"},
        {"a skip passes a line longer than a block", big + "\r\nY", "SRE", "[Y]T"},
        {"a CR at the end of a block takes the LF after it", nearBoundary + "\r\nZ", "SR", "[Z]"},
        {"a line of exactly 255 bytes", std::string(255, 'q') + "\r\n", "RRSE",
         enclose('[', std::string(255, 'q'), ']') + "[]T"},
        {"bytes 0 and 255 are ordinary", std::string("a\0b\xff\r\n", 6), "R",
         std::string("[a\0b\xff]", 6)},
        {"byte reads see every byte", "a\r\n", "BBBB", "{a}{\r}{\n}{}"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runScript(c.content, c.script), c.shown);
        // Reading or skipping at the end of the data is no error, so even the scripts that run
        // past it must leave the code at 0.
        EXPECT_EQ(pendingIoError, 0);
    }
}

TEST_F(TextFileRead, SkippingManyLinesAtOnceMatchesSkippingOneByOne) {
    // Random files of CR, LF, byte 26 and letters, across block boundaries.
    std::mt19937 random(7);
    // CR and LF stand twice, which makes lone CRs, CR LF pairs and runs of line ends frequent.
    // Byte 26 must stay last, since the draw leaves it out by its index.
    const char alphabet[] = {'\r', '\n', 'a', 'b', '\r', '\n', 26};
    for (int round = 0; round < 60; ++round) {
        // The first 40 rounds make files of 0 to 199 bytes, the last 20 make files of 60000 to
        // 199999.
        std::size_t length = round < 40 ? random() % 200 : 60000 + random() % 140000;
        std::string content;
        for (std::size_t i = 0; i < length; ++i) {
            // Byte 26 is rare so that most files have many lines before it.
            std::size_t pick = random() % (round % 3 == 0 ? 7 : 6);
            // Two rounds in three draw indexes 0 to 5 and so contain no byte 26; every third round
            // can also draw index 6, and its data ends at the first one.
            content += alphabet[pick];
        }
        writeFile("in.txt", content);
        // The count runs from 0 to length / 2 + 2. About one byte in three is a CR, so many counts
        // exceed the lines present and test skipping past the end. The added 3 also keeps the
        // divisor above 0 for an empty file.
        auto lines = static_cast<std::int64_t>(random() % (length / 2 + 3));
        TextFile bulk;
        bulk.openRead("in.txt");
        bulk.skipLines(lines);
        TextFile single;
        single.openRead("in.txt");
        for (std::int64_t i = 0; i < lines; ++i) {
            single.skipLine();
        }
        // Comparing several lines, not just the next one, shows that both readers stand at the
        // same byte and go on alike.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(bulk.atEnd(), single.atEnd()) << "round " << round;
            ASSERT_EQ(bulk.readLine(), single.readLine())
                << "round " << round << " lines " << lines;
            bulk.skipLine();
            single.skipLine();
        }
        bulk.close();
        single.close();
        ASSERT_EQ(pendingIoError, 0);
    }
}

// The copy passes the line end as well, or this loop would not finish. Each copied line gets CR
// LF: after the long line in place of a lone CR, and after b, which byte 26 ends. The c behind
// that byte is not copied.
TEST_F(TextFileRead, CopyLineToCarriesLongLinesWhole) {
    const std::string longLine(100000, 'L');
    writeFile("in.txt", "a\r\n" + longLine +
                            "\rb\x1a"
                            "c");
    TextFile in;
    TextFile out;
    in.openRead("in.txt");
    out.openWrite("out.txt");
    while (!in.atEnd()) {
        in.copyLineTo(out);
    }
    in.close();
    out.close();
    EXPECT_EQ(readFile("out.txt"), "a\r\n" + longLine + "\r\nb\r\n");
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(TextFileRead, WritesBytesAndLineEnds) {
    TextFile out;
    out.openWrite("out.txt");
    out.write("one");
    out.writeLineEnd();
    out.writeBytes(std::string(200000, 'z'));
    out.close();
    EXPECT_EQ(readFile("out.txt"), "one\r\n" + std::string(200000, 'z'));
    writeFile("old.txt", "previous content");
    // Opening for writing empties an existing file even when nothing is written afterwards.
    out.openWrite("old.txt");
    out.close();
    EXPECT_EQ(readFile("old.txt"), "");
    EXPECT_EQ(pendingIoError, 0);
}

namespace {

class PendingError : public TestSupport::TempFolder {};

}  // namespace

TEST_F(PendingError, OpenAndCloseFailuresReplaceTheCode) {
    TextFile file;
    file.openRead("missing.txt");
    EXPECT_EQ(pendingIoError, 2);
    // The failed open left nothing to close, so this close fails too, and its 103 takes the place
    // of the 2.
    file.close();
    EXPECT_EQ(pendingIoError, 103);

    writeFile("there.txt", "x\r\n");
    file.openRead("there.txt");
    EXPECT_EQ(pendingIoError, 103) << "a successful open leaves the pending code";
    EXPECT_TRUE(file.isOpen());
    file.close();
    EXPECT_EQ(pendingIoError, 103);
}

TEST_F(PendingError, StepsOnAFileInTheWrongStateRecordTheirCode) {
    writeFile("there.txt", "x\r\n");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Cases that open
        // a file also close it, and that successful close leaves the code of the wrong step in
        // place.
        void (*step)(TextFile&);
        std::uint16_t code;
    };
    const Case cases[] = {
        {"read of a closed file", [](TextFile& f) { EXPECT_TRUE(f.readLine().empty()); }, 104},
        {"skip of a closed file", [](TextFile& f) { f.skipLine(); }, 104},
        {"end test of a closed file", [](TextFile& f) { EXPECT_TRUE(f.atEnd()); }, 104},
        {"write to a closed file", [](TextFile& f) { f.write("x"); }, 105},
        {"close of a closed file", [](TextFile& f) { f.close(); }, 103},
        {"read of a file open for writing",
         [](TextFile& f) {
             f.openWrite("w.txt");
             EXPECT_TRUE(f.readLine().empty());
             f.close();
         },
         104},
        {"write to a file open for reading",
         [](TextFile& f) {
             f.openRead("there.txt");
             f.write("y");
             f.close();
         },
         105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the code of the previous case would turn the next read or write into a
        // step that does nothing.
        pendingIoError = 0;
        TextFile file;
        c.step(file);
        EXPECT_EQ(pendingIoError, c.code);
    }
    EXPECT_EQ(readFile("there.txt"), "x\r\n");
}

TEST_F(PendingError, WhileACodeIsPendingTextStepsDoNothing) {
    writeFile("there.txt", "first\r\nsecond\r\n");
    TextFile in;
    in.openRead("there.txt");
    TextFile out;
    out.openWrite("out.txt");
    // Set by hand after both opens, so that the files themselves are in order and only the pending
    // code holds the steps back. The end test answers true meanwhile, which lets a loop that reads
    // until the end finish.
    pendingIoError = 5;
    EXPECT_TRUE(in.readLine().empty());
    EXPECT_TRUE(in.atEnd());
    in.skipLine();
    out.write("lost");
    out.writeLineEnd();
    pendingIoError = 0;
    EXPECT_EQ(in.readLine().view(), "first") << "the skip did not move";
    in.close();
    out.close();
    EXPECT_EQ(readFile("out.txt"), "");
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(PendingError, NamesThatCannotOpen) {
    ASSERT_TRUE(TestSupport::makeFolder("folder"));
    struct Case {
        const char* what;
        // Names with a byte 0 are built with an explicit length of 8. Cut at that byte, the first
        // would name the existing directory and give 5 instead of 2, and the second would create a
        // file called new.
        ShortText name;
        bool forWriting;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"missing file", "nothing.txt", false, 2},
        {"empty name", "", false, 2},
        {"name holding byte 0", std::string_view("folder\0x", 8), false, 2},
        {"name holding byte 0, for writing", std::string_view("new\0.txt", 8), true, 2},
        {"missing folder (POSIX does not tell it from a missing file)", "no/such.txt", false,
         TestSupport::hostErrors.missingFolderCode},
        {"missing folder, for writing", "no/such.txt", true,
         TestSupport::hostErrors.missingFolderCode},
        {"directory for reading", "folder", false, 5},
        {"directory for writing", "folder", true, 5},
        {"a file used as a folder", "plain.txt/x", false, 3},
    };
    writeFile("plain.txt", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A successful open keeps an older code, so a name that opened by mistake could otherwise
        // pass with the code of the case before.
        pendingIoError = 0;
        TextFile file;
        if (c.forWriting) {
            file.openWrite(c.name);
        } else {
            file.openRead(c.name);
        }
        EXPECT_EQ(pendingIoError, c.code);
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_FALSE(TestSupport::exists("new"));
}

TEST_F(PendingError, NamesCountWhole) {
    // Two names that agree in their first 79 characters name two files.
    const std::string stem(79, 'n');
    // One object serves both files in turn, since it can be opened again once closed. Were names
    // cut at 79 characters, both writes would go to a single file and neither 80-character name
    // would exist.
    TextFile file;
    file.openWrite(ShortText(stem + "1"));
    file.write("one");
    file.close();
    file.openWrite(ShortText(stem + "2"));
    file.write("two");
    file.close();
    EXPECT_EQ(readFile(stem + "1"), "one");
    EXPECT_EQ(readFile(stem + "2"), "two");
    EXPECT_EQ(pendingIoError, 0);
}
