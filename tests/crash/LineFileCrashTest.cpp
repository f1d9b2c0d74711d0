// The handle's edits, cut off at every changing call: a commit's calls are recorded, and for
// every cut (a kill keeps every call made; a power cut loses any unsynced part) the next
// program's first open must find the whole old or the whole new file, and no copy beside it
// once the file holds no record.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <zorv/LineFile.hpp>
#include "tests/crash/CrashStates.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using zorv::LineFile;

const char* const testFile = "test.dat";

std::string lines(int count, const std::string& end) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i) + " of the file" + end;
    }
    return text;
}

struct Scenario {
    const char* name;
    std::string end;
    std::function<void(LineFile&)> edit;
};

std::vector<Scenario> scenarios() {
    return {
        {"sameLengthInPlace", "\n", [](LineFile& f) { f.write(20, "LINE 20 OF THE FILE"); }},
        {"longerLine", "\r\n", [](LineFile& f) { f.write(30, "a longer line 30 of the file"); }},
        {"insertNearTheStart", "\n", [](LineFile& f) { f.insert(2, "new line 2"); }},
        {"erase", "\r\n", [](LineFile& f) { f.erase(35); }},
        {"append", "\n", [](LineFile& f) { f.append("the end"); }},
        {"batch", "\r\n",
         [](LineFile& f) {
             f.edit()
                 .write(3, "line 3 OF THE FILE")
                 .insert(10, "ten")
                 .erase(20)
                 .append("last")
                 .commit();
         }},
    };
}

struct Recorded {
    Crash::Trace trace;
    std::vector<std::string> versions;
};

// States after which a copy was left beside the whole file: a kill in one of the two short
// spans that the handle leaves as they are (after the copy is made and before the file's record
// is on it; after the file's record is gone and before the copy is).
std::size_t copiesLeft = 0;

// The next program's first steps: an open and a count, which put a cut-off commit right. No
// record may stand on the file afterwards, and a copy left beside it is one with no record on
// the file to find it by.
void nextProgram() {
    std::error_code ec;
    {
        LineFile file(testFile, ec);
        if (!ec) {
            (void)file.count(ec);
        }
    }
    EXPECT_FALSE(ec) << ec.message();
    Crash::Folder folder = Crash::readFolder();
    EXPECT_FALSE(folder.count(testFile) != 0 && folder.at(testFile).recorded)
        << "the file was put right";
    for (const auto& [name, stored] : folder) {
        if (name != testFile) {
            ++copiesLeft;
        }
        // Every state here is one the cut-off commit left: no user's edit to keep aside.
        EXPECT_EQ(name.find(".zorv-kept."), std::string::npos) << name << " was kept aside";
    }
}

class LineFileCrash : public Faults::ScratchFolder,
                      public ::testing::WithParamInterface<std::size_t> {};

void check(const Scenario& scenario, bool kills) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here";
    }
    Recorded recorded;
    std::string before = lines(40, scenario.end);
    TestSupport::writeFile(testFile, before);
    recorded.versions.push_back(before);
    {
        LineFile file(testFile);
        Crash::Recorder recorder(recorded.trace, true);
        recorder.setStep(0);
        recorded.trace.stepNames.emplace_back(scenario.name);
        scenario.edit(file);
    }
    recorded.versions.push_back(TestSupport::readFile(testFile));
    ASSERT_NE(recorded.versions[1], before);
    ASSERT_EQ(Crash::readFolder().size(), 1U) << "a commit that ends leaves the file alone";
    Crash::CheckOptions options;
    options.keptOnly = kills;
    options.recoveryCutsEvery = kills ? 1 : 8;
    copiesLeft = 0;
    Crash::CheckReport report =
        Crash::checkTrace(recorded.trace, testFile, recorded.versions, nextProgram, options);
    std::printf("%s, %s: %zu calls, %zu cuts, %zu states, a copy left after %zu\n", scenario.name,
                kills ? "kills" : "power cuts", recorded.trace.events.size(), report.cuts,
                report.states, copiesLeft);
    EXPECT_GE(report.cuts, recorded.trace.events.size());
    for (const std::string& loss : report.losses) {
        ADD_FAILURE() << loss;
    }
}

TEST_P(LineFileCrash, EveryKillLeavesTheOldOrTheNewFile) { check(scenarios()[GetParam()], true); }

TEST_P(LineFileCrash, EveryPowerCutLeavesTheOldOrTheNewFile) {
    check(scenarios()[GetParam()], false);
}

std::string scenarioName(const ::testing::TestParamInfo<std::size_t>& info) {
    return scenarios()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Edits, LineFileCrash, ::testing::Range<std::size_t>(0, 6), scenarioName);

}  // namespace
