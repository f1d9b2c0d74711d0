/*
 * These tests run the line-file operations on real files in a temporary folder and judge them by
 * three things: the bytes left on disk, the entry in the slot table and the code in
 * pendingIoError. Slot n works with the scratch copy DATA$$$$.n, which an open fills and a write
 * uses as the source of its rebuild and of its undo. A recorded code stays until something sets it
 * back to 0, and while it is pending, opens and writes leave the scratch copy alone, so several
 * tests clear it between steps. The failure tests put their own functions into zorv::hostCalls to
 * break a chosen write.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::exists;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

// Three lines, each closed by CR LF, so cursors 0, 1 and 2 name A, B and C.
const std::string abc = "A\r\nB\r\nC\r\n";

// The slot table, the pending code and the host calls are shared by the whole process, so one
// test's leftovers would change the next one's result.
class LineFilesTest : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // Several tests end with a code pending or slots taken; this reset lets the next one start
        // from slot 0 and code 0.
        TestSupport::resetLineFiles();
    }
    void TearDown() override {
        // Restored here as well as in the test bodies, because a failed ASSERT leaves a body
        // early. It comes before the folder's own clean-up, which then runs on the real calls.
        zorv::hostCalls = zorv::realHostCalls;
        TempFolder::TearDown();
    }
};

// A file name that compares by its bytes.
ShortText name(const std::string& text) { return {text}; }

}  // namespace

TEST_F(LineFilesTest, OnlyTheModesBAndTOpenInEitherCase) {
    writeFile("f", abc);
    for (int mode = 0; mode < 256; ++mode) {
        openFile("f", static_cast<char>(mode));
        bool opened = !lineSlots[0].isFree;
        bool expected = mode == 'b' || mode == 'B' || mode == 't' || mode == 'T';
        EXPECT_EQ(opened, expected) << "mode " << mode;
        // Frees slot 0, so that each mode is tried against the same empty table. After a refused
        // mode the name is in no slot and the close does nothing.
        closeFile("f");
    }
    // A refused mode is ignored silently: no slot is taken and no code is recorded.
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(LineFilesTest, OpenTakesTheLowestFreeSlotAndCopiesTheFile) {
    writeFile("one", abc);
    writeFile("two", "2\r\n");
    openFile("one", 'b');
    openFile("two", 'T');
    EXPECT_EQ(lineSlots[0].name, name("one"));
    EXPECT_EQ(lineSlots[1].scratchName, name("DATA$$$$.1"));
    EXPECT_EQ(readFile("DATA$$$$.0"), abc);
    EXPECT_EQ(readFile("DATA$$$$.1"), "2\r\n");
    closeFile("one");
    EXPECT_TRUE(lineSlots[0].isFree);
    EXPECT_TRUE(lineSlots[0].name.empty());
    EXPECT_EQ(lineSlots[0].scratchName, name("DATA$$$$.0")) << "kept after release";
    openFile("two", 't');
    EXPECT_TRUE(lineSlots[0].isFree) << "a name already in the table does nothing";
    // The slot is taken although the file does not exist: the failed copy is reported through the
    // code and does not release the slot.
    openFile("three", 't');
    EXPECT_EQ(lineSlots[0].name, name("three")) << "slot 0 is taken again";
    EXPECT_EQ(pendingIoError, 103) << "three is missing: 2, then 103 from the copy";
    EXPECT_EQ(readFile("DATA$$$$.0"), "") << "the scratch copy of a missing file is empty";
}

TEST_F(LineFilesTest, TheTableHas23SlotsAndAFullTableOpensNothingAndRecords4) {
    // Fills slots 0 to 22 with one file each, so that the next open finds no slot left.
    for (int i = 0; i < 23; ++i) {
        writeFile("f" + std::to_string(i), "x");
        openFile(name("f" + std::to_string(i)), 't');
    }
    EXPECT_EQ(lineSlots[22].name, name("f22"));
    EXPECT_EQ(readFile("DATA$$$$.22"), "x");
    EXPECT_EQ(pendingIoError, 0);
    writeFile("f23", "x");
    openFile("f23", 't');
    // The refusal comes before any file is made: no scratch copy exists for a slot number past the
    // table.
    EXPECT_FALSE(exists("DATA$$$$.23"));
    EXPECT_EQ(pendingIoError, zorv::IoCode::tooManyOpenFiles) << "the caller learns of it";
    EXPECT_EQ(zorv::firstIoFailure().name, name("f23"));
    EXPECT_EQ(zorv::firstIoFailure().step, zorv::IoStep::open);
    // Cleared so that the last check shows that reading an unknown name records nothing itself.
    zorv::pendingIoError = 0;
    EXPECT_TRUE(readLine("f23").empty());
    EXPECT_TRUE(atEnd("f23")) << "a name not in the table is at its end";
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(LineFilesTest, NamesAreCaseSensitiveAndTheFirstHitWins) {
    writeFile("test.dat", abc);
    writeFile("TEST.DAT", "other\r\n");
    openFile("test.dat", 't');
    openFile("TEST.DAT", 't');
    EXPECT_EQ(lineSlots[1].name, name("TEST.DAT"));
    EXPECT_EQ(readLine("TEST.DAT").view(), "other");
    // Where letter case does not tell files apart, the second write replaced the first file.
    EXPECT_EQ(readLine("test.dat").view(), TestSupport::namesIgnoreCase() ? "other" : "A");
    openFile("", 't');
    EXPECT_TRUE(lineSlots[2].isFree) << "the empty name meets a free slot";
}

TEST_F(LineFilesTest, ReadsOverwritesAndRewinds) {
    writeFile("f", abc);
    openFile("f", 't');
    EXPECT_EQ(readLine("f").view(), "A");
    // The read moved the cursor from 0 to 1, so the write replaces the second line and moves on to
    // 2. Reads and writes share this one cursor.
    writeLine("f", "X");
    EXPECT_EQ(readFile("f"), "A\r\nX\r\nC\r\n");
    EXPECT_EQ(readFile("DATA$$$$.0"), abc) << "the scratch copy holds the file as it was";
    EXPECT_EQ(lineSlots[0].linePos, 2);
    rewindTo("f", 5);
    EXPECT_EQ(lineSlots[0].linePos, 2) << "the cursor only moves back";
    rewindTo("f", 0);
    EXPECT_EQ(readLine("f").view(), "A");
    openFile("f", 'b');
    EXPECT_EQ(lineSlots[0].linePos, 1) << "a second open keeps the cursor";
    rewindTo("f", -3);
    EXPECT_EQ(lineSlots[0].linePos, -3);
    EXPECT_EQ(readLine("f").view(), "A") << "a negative cursor acts on line 1";
    // The read added one to -3, so the cursor is -2 here. The write still lands on the first line
    // and leaves -1: a negative cursor is counted up like any other and not set to 0 first.
    writeLine("f", "Y");
    EXPECT_EQ(readFile("f"), "Y\r\nX\r\nC\r\n");
    EXPECT_EQ(lineSlots[0].linePos, -1);
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(LineFilesTest, ReadLinePastTheEndGivesEmptyTexts) {
    writeFile("f", "A\r\nB");
    openFile("f", 't');
    const char* expected[] = {"A", "B", "", ""};
    for (const char* line : expected) {
        EXPECT_EQ(readLine("f").view(), line);
    }
    // The cursor goes on counting past the end: two lines and two empty reads leave it at 4. A
    // write at this point would fill the gap with empty lines.
    EXPECT_EQ(lineSlots[0].linePos, 4);
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(LineFilesTest, AfterCloseReadGivesNothingAndWriteRecords103) {
    writeFile("f", abc);
    openFile("f", 't');
    closeFile("f");
    EXPECT_TRUE(readLine("f").empty());
    // Closing or rewinding a name that no slot holds does nothing and records nothing; of the
    // calls here, the write alone reports it.
    closeFile("f");
    rewindTo("f", 0);
    EXPECT_EQ(pendingIoError, 0);
    // A text given to a name no slot holds would be lost without a word.
    writeLine("f", "X");
    EXPECT_EQ(pendingIoError, zorv::IoCode::notOpen);
    EXPECT_EQ(zorv::firstIoFailure().name, name("f"));
    EXPECT_EQ(readFile("f"), abc);
    EXPECT_TRUE(exists("DATA$$$$.0"));
}

// A text holds at most 255 bytes, and whether it was cut depends on what comes next in the file. A
// CR LF, the end of the file or byte 26 ends the line exactly there, so nothing was lost; any
// other byte belongs to the line and was dropped.
TEST_F(LineFilesTest, ALineLongerThan255BytesIsReadAsACutText) {
    const std::string full(255, 'q');
    const struct {
        const char* what;
        std::string after;  // what follows the first 255 bytes of the line
        bool cut;
    } cases[] = {
        {"more bytes of the line", "rest\r\nB\r\n", true},
        {"one more byte, then the end of the file", "r", true},
        {"the line end", "\r\nB\r\n", false},
        {"the end of the file", "", false},
        {"byte 26",
         "\x1a"
         "rest",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", full + c.after);
        openFile("f", 't');
        ShortText line = readLine("f");
        EXPECT_EQ(line.view(), full);
        EXPECT_EQ(line.wasCut(), c.cut);
        EXPECT_EQ(pendingIoError, 0);
        closeFile("f");
    }
}

TEST_F(LineFilesTest, WriteLineRebuildsEveryOtherLineWhole) {
    const std::string longLine(1000, 'L');
    struct Case {
        const char* what;
        std::string before;
        std::int32_t cursor;
        std::string after;
    };
    const Case cases[] = {
        {"first line", abc, 0, "X\r\nB\r\nC\r\n"},
        {"last line, no empty line after it", abc, 2, "A\r\nB\r\nX\r\n"},
        {"past the end: empty lines fill the gap", "A\r\nB\r\n", 4, "A\r\nB\r\n\r\n\r\nX\r\n"},
        {"empty file", "", 0, "X\r\n"},
        {"a last line without CR LF gets one", "A\r\nB", 0, "X\r\nB\r\n"},
        {"lines longer than 255 bytes stay whole", longLine + "\r\nB\r\n" + longLine, 1,
         longLine + "\r\nX\r\n" + longLine + "\r\n"},
        {"a long overwritten line is dropped whole", "A\r\n" + longLine + "\r\nC\r\n", 1,
         "A\r\nX\r\nC\r\n"},
        {"the bytes from byte 26 on follow the rebuilt lines unchanged",
         "A\r\nB\r\nC\x1a"
         "D\r\nE\r\n",
         0,
         "X\r\nB\r\nC\r\n\x1a"
         "D\r\nE\r\n"},
        {"byte 26 before the cursor gives empty lines, then the tail", "A\x1a\r\nB\r\n", 2,
         "A\r\n\r\nX\r\n\x1a\r\nB\r\n"},
        {"a line counted but not read survives", "one\r\ntwo\x1arest\r\nthree\r\nfour\r\n", 1,
         "one\r\nX\r\n\x1arest\r\nthree\r\nfour\r\n"},
        {"LF alone is part of a line", "A\nB\r\nC\r\n", 0, "X\r\nC\r\n"},
        {"CR alone ends a line", "A\rB\rC", 1, "A\r\nX\r\nC\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", c.before);
        openFile("f", 't');
        lineSlots[0].linePos = c.cursor;
        writeLine("f", "X");
        EXPECT_EQ(readFile("f"), c.after);
        EXPECT_EQ(readFile("DATA$$$$.0"), c.before);
        EXPECT_EQ(lineSlots[0].linePos, c.cursor + 1);
        EXPECT_EQ(pendingIoError, 0);
        // Releases slot 0 for the next case, which checks DATA$$$$.0 again. Without it, the next
        // open would find the name in the table and do nothing.
        closeFile("f");
    }
}

TEST_F(LineFilesTest, WriteLineWithACodePendingTouchesNoFile) {
    writeFile("f", abc);
    openFile("f", 't');
    // Planted after the open, with bytes that differ from the file's, so that any refresh of the
    // scratch copy would show.
    writeFile("DATA$$$$.0", "only whole copy\r\n");
    pendingIoError = 101;
    writeLine("f", "X");
    EXPECT_EQ(readFile("f"), abc);
    EXPECT_EQ(readFile("DATA$$$$.0"), "only whole copy\r\n");
    // The cursor moves on even though nothing was written, so a caller's line numbers stay in step
    // after a failure.
    EXPECT_EQ(lineSlots[0].linePos, 1);
    EXPECT_EQ(pendingIoError, 101);
}

TEST_F(LineFilesTest, OpenWithACodePendingKeepsTheScratchCopy) {
    writeFile("f", "half written");
    writeFile("DATA$$$$.0", abc);
    pendingIoError = 101;
    openFile("f", 't');
    // The open still takes the slot; what the pending code holds back is the copy into the scratch
    // file, which would put the half-written bytes over the whole ones.
    EXPECT_FALSE(lineSlots[0].isFree);
    EXPECT_EQ(readFile("DATA$$$$.0"), abc) << "the only whole copy stays";
    EXPECT_EQ(pendingIoError, 101);
}

TEST_F(LineFilesTest, AFileThatIsItsOwnScratchCopyIsNotRebuilt) {
    writeFile("DATA$$$$.0", abc);
    openFile("DATA$$$$.0", 't');
    EXPECT_EQ(pendingIoError, 0);
    // The open took slot 0, whose scratch copy is this very file. A rebuild would read from the
    // file it is overwriting, so the write is refused with code 5.
    writeLine("DATA$$$$.0", "X");
    EXPECT_EQ(readFile("DATA$$$$.0"), abc);
    EXPECT_EQ(pendingIoError, 5);
    EXPECT_EQ(lineSlots[0].linePos, 1);

    // The same through a hard link to the scratch copy of slot 1.
    pendingIoError = 0;
    writeFile("f", abc);
    openFile("f", 't');
    // The open has just made the scratch copy of slot 1, and a link cannot be made under a name in
    // use. Once linked, the two names differ but lead to one file, so comparing names would not be
    // enough to refuse the write.
    ASSERT_EQ(unlink("DATA$$$$.1"), 0);
    ASSERT_TRUE(TestSupport::makeHardLink("f", "DATA$$$$.1"));
    writeLine("f", "Y");
    EXPECT_EQ(readFile("f"), abc);
    EXPECT_EQ(pendingIoError, 5);
}

TEST_F(LineFilesTest, WriteLineOfAMissingFileLeavesItMissing) {
    writeFile("f", abc);
    openFile("f", 't');
    // Removed behind the slot's back: the name is still in the table, so the write gets as far as
    // the file and must not create it anew.
    ASSERT_EQ(unlink("f"), 0);
    writeLine("f", "X");
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(pendingIoError, 103);
    EXPECT_EQ(lineSlots[0].linePos, 1);
}

namespace {

// Writes to files (not the standard streams) fail with "no space" after `writeBudget` bytes, or
// the write numbered `failingWrite` fails with an I/O error.
std::size_t writeBudget = 0;
// Writes are counted from 1, so 0 means that no write fails by its number.
int failingWrite = 0;
// Set back to 0 before a test that uses failingWrite, since the count carries over between tests.
int writeNumber = 0;
// Standard streams pass straight through and use up neither the count nor the budget. The numbered
// failure strikes once, and later writes work again; a spent budget fails each write until it is
// raised.
std::ptrdiff_t faultyWrite(zorv::Host::Handle handle, const void* bytes, std::size_t count) {
    if (!TestSupport::isStandardStream(handle)) {
        if (++writeNumber == failingWrite) {
            zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
            return -1;
        }
        if (writeBudget == 0) {
            zorv::Host::setLastError(TestSupport::hostErrors.noSpace);
            return -1;
        }
        // A write larger than the remaining budget is shortened, as on a filling disk: with 10
        // bytes left, a write of 30 puts 10 and the next one fails.
        count = count < writeBudget ? count : writeBudget;
        writeBudget -= count;
    }
    return zorv::realHostCalls.write(handle, bytes, count);
}
// Refuses the copy inside the kernel, so that copies go through the write call, where faultyWrite
// can count and break them.
std::ptrdiff_t noKernelCopy(zorv::Host::Handle, zorv::Host::Handle, std::size_t) {
    zorv::Host::setLastError(TestSupport::hostErrors.unsupported);
    return -1;
}

std::string numberedLines(int count) {
    std::string content;
    for (int i = 0; i < count; ++i) {
        content += "line " + std::to_string(i) + "\r\n";
    }
    return content;
}

}  // namespace

// With 20000 lines the content is 228890 bytes. The cursor is 0, so the rebuild has no unchanged
// lines in front to keep. One write fails and those after it succeed, which is what lets the undo
// finish.
TEST_F(LineFilesTest, ARebuildThatFailsPartWayPutsTheOldContentBack) {
    const std::string content = numberedLines(20000);  // several buffers long
    writeFile("f", content);
    openFile("f", 't');
    zorv::hostCalls.copyRange = noKernelCopy;
    zorv::hostCalls.write = faultyWrite;
    writeBudget = SIZE_MAX;
    writeNumber = 0;
    failingWrite = 6;  // the scratch copy takes four writes; this one is in the rebuild
    writeLine("f", "X");
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(pendingIoError, 162);
    EXPECT_EQ(readFile("f"), content) << "the old content is back";
    EXPECT_EQ(readFile("DATA$$$$.0"), content);
    EXPECT_EQ(lineSlots[0].linePos, 1);
}

TEST_F(LineFilesTest, WhenEvenTheUndoFailsTheScratchCopyStaysWhole) {
    const std::string content = numberedLines(20000);
    writeFile("f", content);
    openFile("f", 't');
    zorv::hostCalls.copyRange = noKernelCopy;
    zorv::hostCalls.write = faultyWrite;
    failingWrite = 0;
    // One and a half times the content: the scratch copy uses 228890 bytes, which leaves 114445
    // for the rebuild. When they are used up the budget is 0, so the undo cannot write either.
    writeBudget = content.size() + content.size() / 2;  // the disk fills during the rebuild
    writeLine("f", "X");
    EXPECT_EQ(pendingIoError, 101);
    // The scratch copy holds the old content, byte for byte: the record of the unfinished
    // rewrite is kept apart from the bytes.
    std::string scratch = readFile("DATA$$$$.0");
    EXPECT_TRUE(scratch == content);
    // While the code is pending, later rebuilds leave the scratch copy alone.
    writeBudget = SIZE_MAX;
    // The budget is no longer short, so it is the pending code alone that holds this write back.
    // Had it run, it would have copied the torn file over the only whole copy.
    writeLine("f", "Y");
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(readFile("DATA$$$$.0"), scratch);
    EXPECT_EQ(pendingIoError, 101);
    // The next open finishes the job: the file is put back, and the record goes. Where the
    // host keeps no records, nothing puts it back, and the old content stays in the copy.
    pendingIoError = 0;
    // The slot has to be released first, because an open of a name already in the table does
    // nothing and would not look for the record.
    closeFile("f");
    bool recorded = TestSupport::rewriteRecordsKept();
    openFile("f", 't');
    if (recorded) {
        EXPECT_EQ(pendingIoError, 0);
        EXPECT_TRUE(readFile("f") == content) << "the old content is back";
        EXPECT_TRUE(readFile("DATA$$$$.0") == content);
    } else {
        EXPECT_TRUE(readFile("f") != content);
    }
}

// The count is the number of CRs, plus one if any byte follows the last CR. An LF is such a byte:
// "A\r\nB\r\n" has two CRs and a trailing LF, which gives 3, while "\r" gives 1 and "A\nB\n",
// without a CR, gives 1.
TEST_F(LineFilesTest, CountLinesCountsCrsAndATrailingPart) {
    const std::pair<std::string, std::int32_t> cases[] = {
        {"A\r\nB\r\n", 3}, {"A\r\nB", 2}, {"", 0},     {"A\nB\n", 1},
        {"A\r\n\x1a", 2},  {"\r", 1},     {"\r\n", 2}, {std::string(70000, '\r'), 70000},
    };
    for (const auto& [content, count] : cases) {
        writeFile("f", content);
        EXPECT_EQ(countLines("f"), count) << "content of " << content.size() << " bytes";
    }
    EXPECT_EQ(pendingIoError, 0);
    // The result 0 is the same as for an empty file; the code tells the two apart.
    EXPECT_EQ(countLines("missing"), 0);
    EXPECT_EQ(pendingIoError, 103);
}

TEST_F(LineFilesTest, AtEndComparesTheCursorWithTheCount) {
    writeFile("f", "A\r\nB\r\n");
    openFile("f", 't');
    EXPECT_FALSE(atEnd("f"));
    // The file holds two texts but counts as 3 because of its last LF, so a loop that reads until
    // atEnd gets one more, empty line after B.
    lineSlots[0].linePos = 2;
    EXPECT_FALSE(atEnd("f"));
    lineSlots[0].linePos = 3;
    EXPECT_TRUE(atEnd("f"));
    EXPECT_TRUE(atEnd("unknown"));
    EXPECT_EQ(pendingIoError, 0);
}

// The sizes take in the empty file, a single byte, 2667 bytes, exactly twice that, one byte more,
// and 3 MiB.
TEST_F(LineFilesTest, CopyFileCopiesEverySize) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2667}, std::size_t{2} * 2667,
          std::size_t{2} * 2667 + 1, std::size_t{3 << 20}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // i * 31 alone repeats every 256 bytes, so a stretch copied to the wrong place could
            // look right. The second term shifts the pattern after each 2667 bytes and makes such
            // a mistake visible.
            content[i] = static_cast<char>(i * 31 + i / 2667);
        }
        writeFile("src", content);
        // These 23 bytes are longer than the first two sizes, so the copy also has to shorten the
        // target.
        writeFile("dst", "longer previous content");
        copyFile("src", "dst");
        EXPECT_EQ(readFile("dst"), content) << size << " bytes";
    }
    EXPECT_EQ(pendingIoError, 0);
}

// Emptying the target before reading would destroy the source when both are one file. The hard
// link and the symbolic link show that the file itself has to be compared, not its name.
TEST_F(LineFilesTest, CopyFileOntoItselfMovesNothing) {
    writeFile("src", abc);
    ASSERT_TRUE(TestSupport::makeHardLink("src", "other"));
    copyFile("src", "src");
    copyFile("src", "other");
    // A host that refuses to make symbolic links skips this part without failing the test.
    if (TestSupport::makeSymbolicLink("src", "soft")) {
        copyFile("soft", "src");
    }
    EXPECT_EQ(readFile("src"), abc);
    EXPECT_EQ(pendingIoError, 0);
}

// The target is emptied even though there is nothing to copy, so its old content does not survive
// a failed copy from a missing file.
TEST_F(LineFilesTest, CopyFileOfAMissingSourceEmptiesTheTarget) {
    writeFile("dst", abc);
    copyFile("missing", "dst");
    EXPECT_EQ(readFile("dst"), "");
    EXPECT_EQ(pendingIoError, 103);
}

// Block transfers run whatever is pending, so a copy made with a code pending is still whole,
// and the pending code stays.
TEST_F(LineFilesTest, CopyFileWithACodePendingStillCopies) {
    writeFile("src", abc);
    writeFile("dst", "old\r\n");
    pendingIoError = 162;
    copyFile("src", "dst");
    EXPECT_EQ(readFile("dst"), abc);
    EXPECT_EQ(pendingIoError, 162);
}

TEST_F(LineFilesTest, OperationsLeaveNoDescriptorOpen) {
    // Counted before the first operation, so that a descriptor left behind by either a successful
    // or a failing path shows at the end.
    int before = TestSupport::openDescriptorCount();
    writeFile("f", abc);
    openFile("f", 't');
    (void)readLine("f");
    writeLine("f", "X");
    (void)atEnd("f");
    (void)countLines("f");
    copyFile("f", "g");
    openFile("missing", 't');
    (void)readLine("missing");
    // The open of the missing file left a code pending, and a write with a code pending touches no
    // file. Cleared, the write really tries the missing file and goes through its failing path.
    pendingIoError = 0;
    writeLine("missing", "X");
    // A slot may keep its file open between reads, once the file is old enough for its memo to
    // be trusted (on a slow machine, within this test): closing the file lets it go.
    closeFile("f");
    closeFile("missing");
    pendingIoError = 0;
    EXPECT_EQ(TestSupport::openDescriptorCount(), before);
}
