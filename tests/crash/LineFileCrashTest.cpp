// The handle's edits (and a write by the units' rules, from a whole copy), cut off at every
// changing call: a commit's calls are recorded, and for every cut (a kill keeps every call
// made; a power cut loses any unsynced part) the next program's first open must find the whole
// old or the whole new file, and nothing beside it: neither a record on the file nor a copy.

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
    // By the units' rules a write copies the whole file, not only what it overwrites.
    zorv::LineEnds ends = zorv::LineEnds::detect;
};

// Whether the next program may keep the file's content aside: a whole copy's put-back takes
// zeros beyond the old end (a power cut's lost write there) for no state the rewrite can leave,
// and keeps that content as a user's.
bool keptAsideAllowed = false;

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
        {"wholeCopyByTheUnitsRules", "\r\n",
         [](LineFile& f) { f.write(12, "line 12, from a whole copy"); }, zorv::LineEnds::units},
    };
}

struct Recorded {
    Crash::Trace trace;
    std::vector<std::string> versions;
};

// The next program's first steps: an open and a count, which put a cut-off commit right. No
// record may stand on the file afterwards, and no copy beside it.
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
    // Every state here is one the cut-off commit left: no user's edit to keep aside, and no
    // copy of old content outlives it.
    for (const auto& [name, stored] : folder) {
        bool keptAside = name.rfind(std::string(testFile) + ".zorv-kept.", 0) == 0;
        EXPECT_TRUE(name == testFile || (keptAside && keptAsideAllowed))
            << name << " was left beside the file";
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
        LineFile file(testFile, {.lineEnds = scenario.ends});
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
    keptAsideAllowed = !kills && scenario.ends == zorv::LineEnds::units;
    options.recoveryCutsEvery = kills ? 1 : 8;
    Crash::CheckReport report =
        Crash::checkTrace(recorded.trace, testFile, recorded.versions, nextProgram, options);
    std::printf("%s, %s: %zu calls, %zu cuts, %zu states\n", scenario.name,
                kills ? "kills" : "power cuts", recorded.trace.events.size(), report.cuts,
                report.states);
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

INSTANTIATE_TEST_SUITE_P(Edits, LineFileCrash, ::testing::Range<std::size_t>(0, scenarios().size()),
                         scenarioName);

}  // namespace
