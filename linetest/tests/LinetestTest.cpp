/*
 * Runs the built linetest program in a temporary folder and judges it from outside, by its exit
 * status, its two output streams and the bytes left in test.dat and the scratch copy. The expected
 * texts follow the program's fixed steps: show line one, replace line two, replace line one, show
 * the rest. A change to those steps or to the text they write therefore has to be made in these
 * expectations too.
 */
#include <gtest/gtest.h>

#include <string>

#include <zorv/IoError.hpp>
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Must stay equal, spelling included, to the text that linetest writes over line two.
const std::string mayonaise = "mayonaise en pickles, mag er zout op?";

class Linetest : public TestSupport::TempFolder {
protected:
    // The default input is one line end, which answers the wait for Enter at the end of the
    // program.
    TestSupport::ChildResult run(const std::string& input = "\n",
                                 const std::string& stdoutPath = "") {
        return TestSupport::runProgram(LINETEST_PROGRAM, folder(), input, stdoutPath);
    }
};

}  // namespace

// The shipped sample, on every host: the same five lines and the same bytes left behind.
TEST_F(Linetest, TheShippedSampleGivesFiveLinesOfOutput) {
    const std::string sample = readFile(TestSupport::buildMachinePath(ZORV_SAMPLE_FILE));
    // The expectations below are built on these three lines, so a changed sample stops the test
    // here and not at a puzzling mismatch later.
    ASSERT_EQ(sample, "one\r\ntwo\r\nthree\r\n");
    writeFile("test.dat", sample);
    auto result = run();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "one\r\n" + mayonaise + "\r\nthree\r\n\r\n\r\n");
    EXPECT_EQ(readFile("test.dat"), "(1)\r\n" + mayonaise + "\r\nthree\r\n");
    // The scratch copy is one write behind test.dat: it has the new line two, but still "one"
    // where the file already has "(1)".
    EXPECT_EQ(readFile("DATA$$$$.0"), "one\r\n" + mayonaise + "\r\nthree\r\n");
}

TEST_F(Linetest, EndsAtOnceWhenInputIsClosed) {
    writeFile("test.dat", "one\r\ntwo\r\nthree\r\n");
    auto result = run("");
    EXPECT_EQ(result.exitStatus, 0);
    // Five lines, each with a two-byte end: "one", the new line two, "three" and two empty ones.
    // Closed input must not cut any of them off.
    EXPECT_EQ(result.output.size(), 3 + 2 + mayonaise.size() + 2 + 5 + 2 + 2 + 2);
}

// Standard output says only what the code is; standard error says what failed first.
TEST_F(Linetest, AMissingFileStopsAtTheFirstShowWith103) {
    auto result = run();
    // The failed open does not stop the program by itself; the check in the first show does, and
    // by then the pending code is 103.
    EXPECT_EQ(result.exitStatus, 103);
    EXPECT_TRUE(TestSupport::isRuntimeErrorMessage(result.output, 103)) << result.output;
    const std::string cause = "linetest: open test.dat: " +
                              std::string(zorv::hostErrorText(TestSupport::hostErrors.notFound)) +
                              "\n";
    EXPECT_NE(result.errors.find(cause), std::string::npos) << result.errors;
    EXPECT_EQ(readFile("DATA$$$$.0"), "");
    // Opening a missing file must not create it.
    EXPECT_FALSE(TestSupport::exists("test.dat"));
}

// A record of a cut-off rewrite whose copy is gone: the program stops with 5, and standard
// error says which record and copy, and the way out.
TEST_F(Linetest, ARefusalForACutOffRewriteSaysWhichCopyAndTheWayOut) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here";
    }
    writeFile("test.dat", "one\r\ntwo\r\nthree\r\n");
    zorv::Host::Handle file =
        zorv::Host::open("test.dat", zorv::Host::openRead | zorv::Host::openWrite);
    ASSERT_NE(file, zorv::Host::noHandle);
    zorv::Host::FileFacts facts;
    ASSERT_EQ(zorv::hostCalls.facts(file, &facts), 0);
    zorv::LineFiles::RecoveryRecord record;
    // The identity is taken from the real test.dat, so that the program takes the record as one
    // about this very file.
    record.file = {facts.volume, facts.identity, facts.birth};
    // The length of the file written above: 5 + 5 + 7 bytes with the line ends.
    record.oldSize = 17;
    // The folder "gone" is never made, so the copy that the record names cannot be found.
    record.scratchName = zorv::ShortText(folder() + "/gone/DATA$$$$.0");
    unsigned char bytes[zorv::LineFiles::recordMost];
    std::size_t length = zorv::LineFiles::encodeRecord(record, bytes);
    EXPECT_EQ(zorv::Host::writeRecord(file, bytes, length), zorv::Host::RecordResult::done);
    zorv::Host::close(file);
    auto result = run();
    EXPECT_EQ(result.exitStatus, 5);
    // Ends at the colon, because the text after it is not compared here.
    const std::string cause =
        "linetest: open test.dat: access denied (record of a cut-off "
        "rewrite names copy " +
        folder() + "/gone/DATA$$$$.0: ";
    EXPECT_NE(result.errors.find(cause), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("recoverFile or acceptFile"), std::string::npos) << result.errors;
    // A refused open leaves the file as it was.
    EXPECT_EQ(readFile("test.dat"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(Linetest, OtherShapesOfTestDat) {
    struct Case {
        const char* what;
        std::string before;
        std::string output;
        std::string after;
        std::string scratch;
    };
    const std::string longLine(300, 'w');
    // In the empty file the first write still goes to line two, so an empty line one appears
    // before it. A last line without an end gains one in the rewrite. Of a line of 300 characters
    // 255 are shown, while the file and the scratch copy keep all 300.
    const Case cases[] = {
        {"one line", "solo\r\n", "solo\r\n" + mayonaise + "\r\n\r\n\r\n",
         "(1)\r\n" + mayonaise + "\r\n", "solo\r\n" + mayonaise + "\r\n"},
        {"empty file", "", "\r\n" + mayonaise + "\r\n\r\n\r\n", "(1)\r\n" + mayonaise + "\r\n",
         "\r\n" + mayonaise + "\r\n"},
        {"no line end at all", "one\r\ntwo\r\nthree",
         "one\r\n" + mayonaise + "\r\nthree\r\n\r\n\r\n", "(1)\r\n" + mayonaise + "\r\nthree\r\n",
         "one\r\n" + mayonaise + "\r\nthree\r\n"},
        {"long lines are shown cut but kept whole", longLine + "\r\ntwo\r\n" + longLine + "\r\n",
         longLine.substr(0, 255) + "\r\n" + mayonaise + "\r\n" + longLine.substr(0, 255) +
             "\r\n\r\n\r\n",
         "(1)\r\n" + mayonaise + "\r\n" + longLine + "\r\n",
         longLine + "\r\n" + mayonaise + "\r\n" + longLine + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("test.dat", c.before);
        auto result = run();
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(readFile("test.dat"), c.after);
        EXPECT_EQ(readFile("DATA$$$$.0"), c.scratch);
    }
}

TEST_F(Linetest, OutputToAFullDiskEndsWith101) {
    if (!TestSupport::hasFullDevice()) {
        GTEST_SKIP() << "no device here that takes no bytes (/dev/full)";
    }
    writeFile("test.dat", "one\r\ntwo\r\nthree\r\n");
    auto result = run("\n", "/dev/full");
    EXPECT_EQ(result.exitStatus, 101);
    // Both rewrites are in the file although the output failed, so the failure ends the program
    // only after them and not at the first show.
    EXPECT_EQ(readFile("test.dat"), "(1)\r\n" + mayonaise + "\r\nthree\r\n");
}
