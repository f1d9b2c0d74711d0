// A crash in the middle: a program rewrites a line of a file over and over and is stopped at
// random moments, in turn by each stop the host has (a kill; Ctrl-C; on POSIX also SIGTERM);
// then a second program only opens the file. Afterwards the file holds one of its two whole
// versions. Ctrl-C and SIGTERM wait for the rewrite, so after them the file is whole even
// before the second program runs. One case stops rewrites of a file of a few megabytes up to
// 300 times; the other, of a file of tens of megabytes, 20 times (ZORV_KILL_RUNS sets how many;
// a few hundred for a full run). A time bound ends either loop early on a slow host (wine).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::ChildProgram;
using TestSupport::readFile;
using TestSupport::Stop;
using TestSupport::writeFile;
using zorv::ShortText;

const std::string lineA = "version A of the first line";
const std::string lineB = "the first line, version B";

std::string body(std::size_t bytes = 3'000'000) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text +=
            "line " + std::to_string(i) + " of the body, carried over whole by every rewrite\r\n";
    }
    return text;
}

// Starts the program that rewrites the first line of test.dat until it is stopped, and waits
// until it has opened the file; false (with a failure) when it did not get that far.
bool startRewriter(ChildProgram& rewriter, const std::string& folder) {
    std::remove("ready");
    if (!rewriter.start(CRASH_REWRITER, {"rewrite", "60", lineA, lineB}, folder, "", true)) {
        ADD_FAILURE() << "the rewriting program did not start";
        return false;
    }
    for (;;) {
        std::string ready = readFile("ready");
        if (ready == "r") {
            return true;
        }
        if (ready == "f" || rewriter.ended()) {
            ADD_FAILURE() << "the rewriting program could not open the file";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The stops to take in turn: every stop the host has; but where the host keeps no rewrite
// records a killed rewrite is never put back, so there only the stops that wait for the
// rewrite (Ctrl-C, SIGTERM) are taken.
std::vector<Stop> stopsToTake() {
    std::vector<Stop> stops = TestSupport::hostStops();
    if (!TestSupport::rewriteRecordsKept()) {
        std::erase(stops, Stop::kill);
        std::printf(
            "no kills: the host keeps no rewrite records, a killed rewrite is not put back\n");
    }
    return stops;
}

// The next program: it only opens the file, which finishes a rewrite that was cut off.
// The exit status of the next program's open; what it said of a failure goes into `said`.
int openInAnotherProgram(const std::string& folder, std::string& said) {
    ChildProgram next;
    const std::string output = folder + "/open-output.txt";
    if (!next.start(CRASH_REWRITER, {"open"}, folder, output)) {
        return -1;
    }
    int status = next.wait().exitStatus;
    said = readFile(output);
    std::remove(output.c_str());
    return status;
}

int killRuns() {
    const char* runs = std::getenv("ZORV_KILL_RUNS");
    int count = runs != nullptr ? std::atoi(runs) : 0;
    return count > 0 ? count : 20;
}

// One kill loop: how large a file, how many stops, and what each stop must leave.
struct KillCase {
    const char* name;
    std::size_t bodyBytes;
    int runs;  // 0: as many as ZORV_KILL_RUNS says (20 when unset)
    std::uint32_t seed;
    int boundSeconds;          // the time bound of the loop...
    bool boundGrowsWithRuns;   // ...plus half a second a stop
    bool timedRewriteChanges;  // the timed rewrite writes version B rather than version A again
    // A stop that left the file whole leaves no mark, and a stop that waits for the rewrite
    // leaves the file exactly as the next open finds it; a full loop with kills cuts a rebuild.
    bool checksMarksAndRebuilds;
};

// What the test's output shows of a case: its name, the file's size and the seed.
void PrintTo(const KillCase& kase, std::ostream* out) {
    *out << kase.name << " (" << kase.bodyBytes << " bytes, seed " << kase.seed << ")";
}

const KillCase killCases[] = {
    {"FewMegabytes", 3'000'000, 300, 20261220, 60, false, false, true},
    {"TensOfMegabytes", 24'000'000, 0, 20261221, 40, true, true, false},
};

class CrashKill : public Faults::ScratchFolder, public ::testing::WithParamInterface<KillCase> {};

TEST_P(CrashKill, StopsOfARewriteLeaveAWholeFileForTheNextProgram) {
    const KillCase& kase = GetParam();
    const std::string rest = body(kase.bodyBytes);
    const std::string versionA = lineA + "\r\n" + rest;
    const std::string versionB = lineB + "\r\n" + rest;
    auto isWhole = [&](const std::string& file) { return file == versionA || file == versionB; };

    // One rewrite, timed, sets the range of the random moments.
    writeFile("test.dat", versionA);
    zorv::LineFiles::openFile("test.dat", 't');
    auto start = std::chrono::steady_clock::now();
    zorv::LineFiles::writeLine("test.dat", ShortText(kase.timedRewriteChanges ? lineB : lineA));
    auto oneRewrite = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(readFile("test.dat"), kase.timedRewriteChanges ? versionB : versionA);
    Faults::resetLineFiles();

    std::mt19937 random(kase.seed);
    std::uniform_int_distribution<long long> delay(0, 3 * oneRewrite.count() + 200);
    const std::vector<Stop> stops = stopsToTake();
    const int runs = kase.runs > 0 ? kase.runs : killRuns();
    int whole = 0;
    int putBack = 0;
    auto began = std::chrono::steady_clock::now();
    auto deadline =
        began + std::chrono::seconds(kase.boundSeconds + (kase.boundGrowsWithRuns ? runs / 2 : 0));
    int done = 0;
    for (; done < runs && std::chrono::steady_clock::now() < deadline; ++done) {
        Stop how = stops[static_cast<std::size_t>(done) % stops.size()];
        ChildProgram rewriter;
        ASSERT_TRUE(startRewriter(rewriter, folder()));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_TRUE(rewriter.stop(how)) << TestSupport::stopName(how) << " was not delivered";
        auto ended = rewriter.wait();
        ASSERT_TRUE(ChildProgram::endedBy(ended, how))
            << "run " << done << ": the rewriter did not end by " << TestSupport::stopName(how)
            << ": status " << ended.exitStatus << ", signal " << ended.signal;

        std::string file = readFile("test.dat");
        bool wholeNow = isWhole(file);
        if (how != Stop::kill) {
            ASSERT_TRUE(wholeNow) << "run " << done << ": " << TestSupport::stopName(how)
                                  << " cut a rewrite off, leaving " << file.size() << " bytes";
        }
        std::string said;
        ASSERT_EQ(openInAnotherProgram(folder(), said), 0) << "run " << done << ": " << said;
        std::string after = readFile("test.dat");
        ASSERT_TRUE(isWhole(after)) << "run " << done << " (" << TestSupport::stopName(how)
                                    << "): after the next openFile the file has " << after.size()
                                    << " bytes, a whole version " << versionA.size();
        if (!wholeNow) {
            ++putBack;
        } else {
            ++whole;
            // A kill between the new content reaching the file and the mark going leaves the
            // mark: the next open then puts the old content back, which is whole too. The
            // stops that wait for the rewrite never leave a mark.
            if (kase.checksMarksAndRebuilds && how != Stop::kill) {
                ASSERT_TRUE(after == file) << "run " << done << ": a whole file was changed";
            }
        }
        if (kase.checksMarksAndRebuilds) {
            ASSERT_EQ(readFile("DATA$$$$.0"), after) << "run " << done << ": the mark stayed";
        }
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::printf(
        "%d of %d stops of a %zu-byte rewrite (%lld us) in %lld ms (%zu kinds in turn; a slow "
        "machine runs out of time first): %d left a whole file, %d were cut by a kill and put "
        "back by the next program's open\n",
        done, runs, versionA.size(), static_cast<long long>(oneRewrite.count()),
        static_cast<long long>(took.count()), stops.size(), whole, putBack);
    // Of all the stops, some kills land inside a rebuild; where the time bound ended the loop
    // early (a slow host such as wine), there may have been too few for that.
    if (kase.checksMarksAndRebuilds && done == runs && stops.front() == Stop::kill) {
        EXPECT_GT(putBack, 0) << "no kill landed inside a rebuild";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CrashKill, ::testing::ValuesIn(killCases),
                         [](const ::testing::TestParamInfo<KillCase>& run) {
                             return std::string(run.param.name);
                         });

// A kill inside the rebuild, at the moment the file is torn (the new first line in, the old
// file's last bytes still after the end): the next program's open puts the old content back
// from the scratch copy.
using CrashKillInRebuild = Faults::ScratchFolder;

TEST_F(CrashKillInRebuild, TheNextProgramPutsTheOldContentBack) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records: a killed rewrite is not put back";
    }
    const std::string versionA = lineA + "\r\n" + body(200'000);
    writeFile("test.dat", versionA);
    std::remove("ready");
    ChildProgram rewriter;
    ASSERT_TRUE(rewriter.start(CRASH_REWRITER, {"cut", lineB}, folder()));
    std::string ready;
    while ((ready = readFile("ready")) != "c" && ready != "f" && !rewriter.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ready, "c") << "the rewrite did not reach its rebuild";
    ASSERT_TRUE(rewriter.stop(Stop::kill));
    ASSERT_TRUE(ChildProgram::endedBy(rewriter.wait(), Stop::kill));
    std::string torn = readFile("test.dat");
    ASSERT_EQ(torn.size(), versionA.size());
    ASSERT_EQ(torn.substr(0, lineB.size() + 2), lineB + "\r\n") << "the new line is in";
    EXPECT_TRUE(readFile("DATA$$$$.0") == versionA);

    std::string said;
    ASSERT_EQ(openInAnotherProgram(folder(), said), 0) << said;
    EXPECT_TRUE(readFile("test.dat") == versionA) << "the old content was not put back";
    // Put right once: the program after that finds nothing to put back.
    writeFile("DATA$$$$.0", "");
    ASSERT_EQ(openInAnotherProgram(folder(), said), 0) << said;
    EXPECT_TRUE(readFile("test.dat") == versionA);
}

}  // namespace
