// The operations of the line-file driver, cut off after every call that changes stored state,
// in every state the file system may keep then: after the library's recovery (the next program
// opens the file), the file holds its whole old or whole new content, and once writeLine has
// returned, its new content. The states a kill leaves are checked on their own as well.
// Without the syncs, some state that a power cut may leave must lose the file.
//
// Some of the recoveries are recorded and cut off in their turn. ZORV_CRASH_FULL=1 in the
// environment checks every cut and every single lost write of the large file too, with more
// random subsets and more of the recoveries cut; ZORV_CRASH_SHARD=I/N has this program check
// only its share of the states, for N programs that run side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "tests/crash/CrashStates.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using zorv::ShortText;

const ShortText testFile = "test.dat";

struct Operation {
    std::string name;
    std::function<void()> run;
};

// LINETEST's sequence of operations, without the console. Reading a large file to its end
// takes time in proportion to the square of its lines, and changes nothing stored: there it
// is one atEnd.
std::vector<Operation> linetestOperations(bool large) {
    std::vector<Operation> operations = {
        {"openFile", [] { zorv::LineFiles::openFile(testFile, 't'); }},
        {"readLine", [] { (void)zorv::LineFiles::readLine(testFile); }},
        {"writeLine 1",
         [] { zorv::LineFiles::writeLine(testFile, "mayonaise en pickles, mag er zout op?"); }},
        {"rewindTo", [] { zorv::LineFiles::rewindTo(testFile, 0); }},
        {"writeLine 2", [] { zorv::LineFiles::writeLine(testFile, "(1)"); }},
        {"readLine", [] { (void)zorv::LineFiles::readLine(testFile); }},
        {"readLine to the end",
         [large] {
             while (!zorv::LineFiles::atEnd(testFile) && !large) {
                 (void)zorv::LineFiles::readLine(testFile);
             }
         }},
        {"closeFile", [] { zorv::LineFiles::closeFile(testFile); }},
    };
    return operations;
}

// A later program's first steps on the file: the slot table starts empty.
void nextProgram() {
    Faults::resetLineFiles();
    zorv::LineFiles::openFile(testFile, 't');
    (void)zorv::LineFiles::readLine(testFile);
    Faults::resetLineFiles();
}

struct Recorded {
    Crash::Trace trace;
    std::vector<std::string> versions;
};

// Runs the operations on `content` in the current folder, recording their calls.
Recorded record(const std::string& content, const std::vector<Operation>& operations,
                bool kernelCopy) {
    Recorded recorded;
    TestSupport::writeFile("test.dat", content);
    recorded.versions.push_back(content);
    {
        Crash::Recorder recorder(recorded.trace, kernelCopy);
        for (std::size_t i = 0; i < operations.size(); ++i) {
            recorder.setStep(static_cast<int>(i));
            recorded.trace.stepNames.push_back(operations[i].name);
            operations[i].run();
            recorded.versions.push_back(TestSupport::readFile("test.dat"));
        }
    }
    EXPECT_EQ(zorv::pendingIoError, 0);
    // A run that is not cut off leaves the file and its scratch copy, nothing else.
    std::vector<std::string> left;
    for (const auto& [name, file] : Crash::readFolder()) {
        left.push_back(name);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"DATA$$$$.0", "test.dat"}));
    Faults::resetLineFiles();
    return recorded;
}

std::string largeFile() {
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) {
        text += "line " + std::to_string(i) + " of a file of a few megabytes\r\n";
    }
    return text;
}

bool fullRun() {
    const char* full = std::getenv("ZORV_CRASH_FULL");
    return full != nullptr && full[0] == '1';
}

// ZORV_CRASH_SHARD=I/N: this program checks shard I (from 0) of N of each setting's states,
// so that N programs share out one check (0/1, the whole check, when unset).
void takeShard(Crash::CheckOptions& options) {
    const char* shard = std::getenv("ZORV_CRASH_SHARD");
    unsigned index = 0;
    unsigned count = 0;
    char end = 0;
    if (shard != nullptr && std::sscanf(shard, "%u/%u%c", &index, &count, &end) == 2 &&
        index < count) {
        options.shards = count;
        options.shard = index;
    }
}

struct Setting {
    const char* name;
    bool large;
    bool kernelCopy;
};

class CrashCheckOfLinetest : public Faults::ScratchFolder {};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

class LinetestCrash : public Faults::ScratchFolder,
                      public ::testing::WithParamInterface<Setting> {};

// Checks the cuts of the driver's operations in one setting: with `kills`, only the states
// in which every call was kept.
void checkSetting(const Setting& setting, bool kills) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here, so a cut-off rewrite is not put "
                        "back: its old content stays in the scratch copy for the user";
    }
    std::string content = setting.large ? largeFile() : "one\r\ntwo\r\nthree\r\n";
    auto start = std::chrono::steady_clock::now();
    Recorded recorded = record(content, linetestOperations(setting.large), setting.kernelCopy);
    Crash::CheckOptions options;
    options.kernelCopy = setting.kernelCopy;
    options.keptOnly = kills;
    if (fullRun()) {
        options.randomSubsets = setting.large ? 4 : 16;
        options.recoveryCutsEvery = setting.large ? 4000 : 1;
    } else if (setting.large) {
        options.singleLosses = 2;
        options.randomSubsets = 1;
        options.cutStride = kills ? 2 : 8;
        options.recoveryCutsEvery = kills ? 40 : 200;
    } else {
        options.recoveryCutsEvery = kills ? 1 : 4;
    }
    takeShard(options);
    Crash::CheckReport report =
        Crash::checkTrace(recorded.trace, "test.dat", recorded.versions, nextProgram, options);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::string shard = options.shards > 1 ? " (shard " + std::to_string(options.shard) + " of " +
                                                 std::to_string(options.shards) + ")"
                                           : "";
    std::printf(
        "%s, %s%s: %zu calls, %zu cuts (%zu recoveries cut in their turn), %zu states in "
        "%lld ms\n",
        setting.name, kills ? "kills" : "power cuts", shard.c_str(), recorded.trace.events.size(),
        report.cuts, report.recoveriesCut, report.states, static_cast<long long>(took.count()));
    for (const std::string& loss : report.losses) {
        ADD_FAILURE() << loss;
    }
}

TEST_P(LinetestCrash, EveryKillLeavesTheOldOrTheNewContent) { checkSetting(GetParam(), true); }

TEST_P(LinetestCrash, EveryPowerCutLeavesTheOldOrTheNewContent) { checkSetting(GetParam(), false); }

// Without the syncs, a cut that keeps every call (a kill) still leaves the file whole, but the
// checker must find a cut after which the file is lost: so it can fail, and the syncs are what
// the check above rests on.
TEST_F(CrashCheckOfLinetest, WithoutSyncsOnlyAPowerCutLosesTheFile) {
    zorv::LineFiles::setSyncing(false);
    Recorded recorded = record("one\r\ntwo\r\nthree\r\n", linetestOperations(false), true);
    zorv::LineFiles::setSyncing(true);
    ASSERT_TRUE(std::none_of(
        recorded.trace.events.begin(), recorded.trace.events.end(),
        [](const Crash::Event& event) { return event.change == Crash::Change::sync; }));
    Crash::CheckOptions killsOnly;
    killsOnly.keptOnly = true;
    killsOnly.recoveryCutsEvery = 1;
    Crash::CheckReport kills =
        Crash::checkTrace(recorded.trace, "test.dat", recorded.versions, nextProgram, killsOnly);
    for (const std::string& loss : kills.losses) {
        ADD_FAILURE() << loss;
    }
    Crash::CheckOptions options;
    options.maxLosses = 1;
    Crash::CheckReport report =
        Crash::checkTrace(recorded.trace, "test.dat", recorded.versions, nextProgram, options);
    ASSERT_EQ(report.losses.size(), 1U);
    std::printf("found: %s\n", report.losses.front().c_str());
}

const Setting settings[] = {
    {"small_kernelCopy", false, true},
    {"small_bufferCopy", false, false},
    {"large_kernelCopy", true, true},
    {"large_bufferCopy", true, false},
};

std::string settingName(const ::testing::TestParamInfo<Setting>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Settings, LinetestCrash, ::testing::ValuesIn(settings), settingName);

}  // namespace
