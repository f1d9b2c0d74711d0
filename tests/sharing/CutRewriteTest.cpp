// Programs beside a rewrite that was killed with the file torn: readers and writers in other
// slots, in other folders and through a hard link each find the old content put back, or get 5
// and touch nothing; none sees the torn bytes, and a write that returned is never undone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::ChildProgram;
using TestSupport::readFile;
using TestSupport::Stop;
using TestSupport::writeFile;

// Lines of a seeded length, so that each case has a content of its own.
std::string oldContent(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string content = "the first line of the old content\r\n";
    const int lines = std::uniform_int_distribution<int>(20, 400)(random);
    for (int line = 1; line < lines; ++line) {
        content += "line " + std::to_string(line) + " of " + std::to_string(random()) + "\r\n";
    }
    return content;
}

// Kills a rewrite of test.dat in `slot` of another program inside its rebuild, with the new
// first line in and the old length still set; false when the rewrite did not get that far.
bool cutRewrite(const std::string& folder, int slot) {
    std::remove("ready");
    ChildProgram rewriter;
    if (!rewriter.start(CRASH_REWRITER, {"cut", "cut", std::to_string(slot)}, folder)) {
        return false;
    }
    std::string ready;
    while ((ready = readFile("ready")) != "c" && ready != "f" && !rewriter.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready == "c" && rewriter.stop(Stop::kill) &&
           ChildProgram::endedBy(rewriter.wait(), Stop::kill);
}

struct Seen {
    int open = -1;
    int op = -1;
    std::string what;  // the lines, the count or the copy, after the codes' line
};

// Runs `sharing_driver beside` in `folder`.
Seen beside(const std::string& folder, int slot, const std::string& name, const std::string& op,
            const std::string& text = "") {
    std::vector<std::string> args = {"beside", std::to_string(slot), name, op};
    if (!text.empty()) {
        args.push_back(text);
    }
    const std::string outputPath = folder + "/beside.out";
    ChildProgram program;
    Seen seen;
    if (!program.start(SHARING_DRIVER, args, folder, outputPath) ||
        program.wait().exitStatus != 0) {
        return seen;
    }
    std::string output = readFile(outputPath);
    std::size_t lineEnd = output.find('\n');
    if (lineEnd == std::string::npos ||
        std::sscanf(output.c_str(), "open=%d op=%d", &seen.open, &seen.op) != 2) {
        return seen;
    }
    seen.what = output.substr(lineEnd + 1);
    return seen;
}

// What reading every line up to atEnd gives of `content`: the LF after the last CR is one more
// line, an empty one.
std::string linesRead(const std::string& content) { return content + "\r\n"; }

struct BesideCase {
    const char* name;
    const char* folder;  // "" for the folder of the cut-off rewrite
    const char* file;    // the name the program opens
    int slot;
    const char* op;
    std::uint32_t seed;
};

void PrintTo(const BesideCase& kase, std::ostream* out) {
    *out << kase.name << " (seed " << kase.seed << ")";
}

const BesideCase besideCases[] = {
    {"ReaderInAnotherSlot", "", "test.dat", 1, "read", 20261220},
    {"CounterInAnotherSlot", "", "test.dat", 2, "count", 20261221},
    {"CopierInAnotherSlot", "", "test.dat", 1, "copy", 20261222},
    {"ReaderInAnotherFolder", "elsewhere", "../test.dat", 0, "read", 20261223},
    {"ReaderThroughAHardLink", "elsewhere", "link.dat", 0, "read", 20261224},
    {"WriterInAnotherSlot", "", "test.dat", 1, "write", 20261225},
    {"WriterThroughAHardLinkInAnotherSlot", "elsewhere", "link.dat", 3, "write", 20261226},
};

class CutRewriteBeside : public TestSupport::TempFolder,
                         public ::testing::WithParamInterface<BesideCase> {};

TEST_P(CutRewriteBeside, OthersSeeTheOldContentOrGet5AndAWriteThatReturnedStays) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records: a killed rewrite is not put back";
    }
    const BesideCase& kase = GetParam();
    const std::string old = oldContent(kase.seed);
    const std::string written = "written beside the cut, seed " + std::to_string(kase.seed);
    const std::string afterWrite = written + "\r\n" + old.substr(old.find('\n') + 1);
    writeFile("test.dat", old);
    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "elsewhere/link.dat"));
    if (std::string(kase.file) == "link.dat" && !TestSupport::recordsFollowRenames()) {
        GTEST_SKIP() << "this host cannot list a file's names (FindFirstFileNameW), so a record "
                        "left beside one hard link is not found through another";
    }
    ASSERT_TRUE(cutRewrite(folder(), 0)) << "the rewrite did not reach its rebuild";
    const std::string torn = readFile("test.dat");
    ASSERT_EQ(torn.size(), old.size());
    ASSERT_EQ(torn.substr(0, 5), "cut\r\n") << "the new line is in";
    const std::string scratch = readFile("DATA$$$$.0");

    const std::string where = *kase.folder == '\0' ? folder() : folder() + "/" + kase.folder;
    const std::string op = kase.op;
    Seen seen = beside(where, kase.slot, kase.file, op, op == "write" ? written : "");
    ASSERT_NE(seen.open, -1) << "the program beside did not run";
    if (seen.open == 5 || seen.op == 5) {
        // Refused: nothing touched, nothing of the torn file handed out.
        EXPECT_TRUE(readFile("test.dat") == torn);
        EXPECT_TRUE(readFile("DATA$$$$.0") == scratch);
        EXPECT_TRUE(op == "count" || seen.what.empty()) << "a refused call handed out bytes";
    } else {
        ASSERT_EQ(seen.open, 0);
        ASSERT_EQ(seen.op, 0);
        if (op == "read" || op == "copy") {
            const std::string whole = op == "read" ? linesRead(old) : old;
            EXPECT_TRUE(seen.what == whole)
                << "saw " << seen.what.size() << " bytes, not the old " << whole.size();
        } else if (op == "count") {
            EXPECT_EQ(seen.what, std::to_string(std::count(old.begin(), old.end(), '\r') + 1));
        }
        EXPECT_TRUE(readFile("test.dat") == (op == "write" ? afterWrite : old));
    }

    // The program that held the cut-off slot comes back: a write that returned stays.
    const bool wrote = op == "write" && seen.open == 0 && seen.op == 0;
    Seen again = beside(folder(), 0, "test.dat", "read");
    EXPECT_EQ(again.open, 0);
    EXPECT_EQ(again.op, 0);
    EXPECT_TRUE(again.what == linesRead(wrote ? afterWrite : old));
    EXPECT_TRUE(readFile("test.dat") == (wrote ? afterWrite : old));
}

INSTANTIATE_TEST_SUITE_P(Programs, CutRewriteBeside, ::testing::ValuesIn(besideCases),
                         [](const ::testing::TestParamInfo<BesideCase>& run) {
                             return std::string(run.param.name);
                         });

// A rewrite cut off in slot 1 of one program; a second program rewrites the file in slot 0 and
// returns; a third program's slot 1 then puts nothing back over that write.
using CutRewriteInSlot1 = TestSupport::TempFolder;

TEST_F(CutRewriteInSlot1, AWriteInSlot0ThatReturnedIsNotUndoneBySlot1) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records: a killed rewrite is not put back";
    }
    const std::string old = oldContent(20261227);
    writeFile("test.dat", old);
    ASSERT_TRUE(cutRewrite(folder(), 1)) << "the rewrite did not reach its rebuild";
    ASSERT_EQ(readFile("test.dat").substr(0, 5), "cut\r\n");

    Seen write = beside(folder(), 0, "test.dat", "write", "written in slot 0");
    ASSERT_EQ(write.open, 0);
    ASSERT_EQ(write.op, 0);
    const std::string afterWrite = "written in slot 0\r\n" + old.substr(old.find('\n') + 1);
    ASSERT_TRUE(readFile("test.dat") == afterWrite);

    Seen third = beside(folder(), 1, "test.dat", "read");
    EXPECT_EQ(third.open, 0);
    EXPECT_EQ(third.op, 0);
    EXPECT_TRUE(third.what == linesRead(afterWrite));
    EXPECT_TRUE(readFile("test.dat") == afterWrite) << "slot 1 undid a write that returned";
}

}  // namespace
