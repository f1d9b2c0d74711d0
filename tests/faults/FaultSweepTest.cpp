// Fails each host call of each line-file operation in turn, with every error class, and checks
// after each run that no data was lost, that the pending code is the one the failure gives, and
// that no descriptor or heap block was left behind.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/HeldFiles.hpp"
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"
#include "tests/faults/FaultHarness.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using Faults::Fault;
using Faults::Op;
using Faults::Role;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::ShortText;

const ShortText testName = "test.dat";
const ShortText copyName = "copy.dat";

std::string smallFile() { return "one\r\ntwo\r\nthree\r\n"; }

// Three reads' worth of text files: lines longer than a buffer, an LF inside a line, a last
// line without a line end and a byte 26 with bytes after it.
std::string largeFile() {
    return "alpha\r\n" + std::string(70000, 'x') + "\r\ngamma\nstill gamma\r\n" +
           std::string(80000, 'y') + "\r\ntail\x1a" + "after the end";
}

struct Files {
    std::string user;
    std::string scratch;
    std::string copy;
    bool operator==(const Files&) const = default;
};

Files snapshotFiles() {
    return {readFile(Faults::userFile), readFile(Faults::scratchFile),
            readFile(Faults::copyTarget)};
}

// What the operations under test gave back.
struct Results {
    std::array<ShortText, 16> lines{};
    int lineCount = 0;
    std::int32_t counted = -1;
    int ends = 0;
    bool operator==(const Results&) const = default;
};

// Files before each step of a sequence, and after the last, filled by the reference run only.
std::vector<Files>* stepStates = nullptr;

template <typename Step>
void runStep(Op op, Step&& step) {
    ++Faults::currentStep;
    if (stepStates != nullptr) {
        Faults::countAllocations(false);
        stepStates->push_back(snapshotFiles());
        Faults::countAllocations(true);
    }
    Faults::currentOp = op;
    step();
    Faults::currentOp = Op::none;
}

void keepLine(Results& results, const ShortText& line) {
    results.lines[static_cast<std::size_t>(results.lineCount % 16)] = line;
    ++results.lineCount;
}

// The driver's sequence, in its order, without the checks that would end the program.
void linetestSequence(Results& results) {
    Faults::currentStep = -1;
    auto show = [&] {
        runStep(Op::readLine, [&] { keepLine(results, zorv::LineFiles::readLine(testName)); });
    };
    runStep(Op::openFile, [] { zorv::LineFiles::openFile(testName, 't'); });
    show();
    runStep(Op::writeLine,
            [] { zorv::LineFiles::writeLine(testName, "mayonaise en pickles, mag er zout op?"); });
    runStep(Op::rewindTo, [] { zorv::LineFiles::rewindTo(testName, 0); });
    runStep(Op::writeLine, [] { zorv::LineFiles::writeLine(testName, "(1)"); });
    show();
    for (int guard = 0; guard < 64; ++guard) {
        bool end = false;
        runStep(Op::atEnd, [&] { end = zorv::LineFiles::atEnd(testName); });
        if (end) {
            break;
        }
        show();
    }
    show();
    runStep(Op::closeFile, [] { zorv::LineFiles::closeFile(testName); });
    if (stepStates != nullptr) {
        Faults::countAllocations(false);
        stepStates->push_back(snapshotFiles());
        Faults::countAllocations(true);
    }
}

struct Scenario {
    const char* name;
    bool large;
    Op op;  // the operation under test; Op::none for the whole driver sequence
    std::function<void()> prepare;
    std::function<void(Results&)> run;
};

void openSlot() { zorv::LineFiles::openFile(testName, 't'); }

void openSlotAt(std::int32_t line) {
    openSlot();
    for (std::int32_t i = 0; i < line; ++i) {
        (void)zorv::LineFiles::readLine(testName);
    }
}

// The clock a minute ahead, so that the file just laid out looks old enough for its memo to
// be trusted, and the slot's memo made by reads and a count.
int clockAheadOfFiles(std::int64_t* nanoseconds) {
    int result = zorv::realHostCalls.clock(nanoseconds);
    *nanoseconds += Faults::clockAhead;
    return result;
}
void openSlotWithMemo() {
    Faults::clockAhead = std::int64_t{60} * 1'000'000'000;
    zorv::hostCalls.clock = clockAheadOfFiles;
    openSlotAt(4);
    (void)zorv::LineFiles::countLines(testName);
}

template <typename Body>
std::function<void(Results&)> single(Op op, Body body) {
    return [op, body](Results& results) {
        Faults::currentStep = 0;
        Faults::currentOp = op;
        body(results);
        Faults::currentOp = Op::none;
    };
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    for (bool large : {false, true}) {
        all.push_back({"openFile", large, Op::openFile, [] {}, single(Op::openFile, [](Results&) {
                           zorv::LineFiles::openFile(testName, 't');
                       })});
        all.push_back(
            {"readLineFirst", large, Op::readLine, openSlot, single(Op::readLine, [](Results& r) {
                 keepLine(r, zorv::LineFiles::readLine(testName));
             })});
        all.push_back({"readLineDeep", large, Op::readLine, [] { openSlotAt(3); },
                       single(Op::readLine, [](Results& r) {
                           keepLine(r, zorv::LineFiles::readLine(testName));
                       })});
        all.push_back({"readLineWithMemo", large, Op::readLine, openSlotWithMemo,
                       single(Op::readLine, [](Results& r) {
                           zorv::LineFiles::moveTo(testName, 1);
                           keepLine(r, zorv::LineFiles::readLine(testName));
                           keepLine(r, zorv::LineFiles::readLine(testName));
                           zorv::LineFiles::moveTo(testName, 40);
                           keepLine(r, zorv::LineFiles::readLine(testName));
                           Faults::currentOp = Op::countLines;
                           r.counted = zorv::LineFiles::countLines(testName);
                       })});
        all.push_back(
            {"writeLineFirst", large, Op::writeLine, openSlot, single(Op::writeLine, [](Results&) {
                 zorv::LineFiles::writeLine(testName, "new first");
             })});
        all.push_back({"writeLineMiddle", large, Op::writeLine, [] { openSlotAt(1); },
                       single(Op::writeLine, [](Results&) {
                           zorv::LineFiles::writeLine(testName, "new second");
                       })});
        all.push_back({"writeLinePastEnd", large, Op::writeLine, [] { openSlotAt(7); },
                       single(Op::writeLine, [](Results&) {
                           zorv::LineFiles::writeLine(testName, "new eighth");
                       })});
        all.push_back({"copyFile", large, Op::copyFile, [] {}, single(Op::copyFile, [](Results&) {
                           zorv::LineFiles::copyFile(testName, copyName);
                       })});
        all.push_back(
            {"countLines", large, Op::countLines, [] {}, single(Op::countLines, [](Results& r) {
                 r.counted = zorv::LineFiles::countLines(testName);
             })});
        all.push_back(
            {"atEnd", large, Op::atEnd, [] { openSlotAt(2); }, single(Op::atEnd, [](Results& r) {
                 r.ends += zorv::LineFiles::atEnd(testName) ? 1 : 0;
             })});
        all.push_back({"linetest", large, Op::none, [] {}, linetestSequence});
    }
    // The steps that only some files need: a scratch copy to make (and the folder to sync), and
    // one whose permission bits are wider than the file's, to narrow.
    all.push_back(
        {"openFileNewScratch", false, Op::openFile,
         [] { std::remove(Faults::scratchFile.c_str()); },
         single(Op::openFile, [](Results&) { zorv::LineFiles::openFile(testName, 't'); })});
    all.push_back(
        {"writeLineNewScratch", false, Op::writeLine,
         [] {
             openSlot();
             std::remove(Faults::scratchFile.c_str());
         },
         single(Op::writeLine, [](Results&) { zorv::LineFiles::writeLine(testName, "new"); })});
    all.push_back(
        {"writeLineWideScratch", false, Op::writeLine,
         [] {
             chmod(Faults::userFile.c_str(), 0600);
             openSlot();
             chmod(Faults::scratchFile.c_str(), 0666);
         },
         single(Op::writeLine, [](Results&) { zorv::LineFiles::writeLine(testName, "new"); })});
    return all;
}

// The code a fault should leave pending. An open that fails leaves its file closed, and so does
// the check made on a file just opened (its facts: a regular file?); where the operation then
// closes that file, the rules of block and text files turn the code into 103, as for a missing
// file. A scratch copy that cannot be had keeps its own code, as do the steps on files that
// opened. A text file whose data ends early is no failure for a plain read, but the scratch copy
// is known to be whole, so its early end is a short read.
std::uint16_t expectedCode(Faults::Hit hit, Fault fault) {
    if (fault == Fault::shortThenResume) {
        return 0;
    }
    // The file system's kind and the clock only decide whether a memo of the file may be kept,
    // and the stamp of the name, the watch on forks and the unlock whether the file is kept
    // open between reads: without them every call opens and reads the file afresh, as it
    // would have anyway (a lock that cannot be given up goes with the close).
    bool reading = hit.op == Op::readLine || hit.op == Op::countLines || hit.op == Op::atEnd ||
                   hit.op == Op::rewindTo || hit.op == Op::closeFile;
    if (hit.call == Faults::Call::fileSystem || hit.call == Faults::Call::clock ||
        (hit.call == Faults::Call::nameStamp && reading) || hit.call == Faults::Call::watchForks ||
        hit.call == Faults::Call::unlock) {
        return 0;
    }
    // A copy and a rewrite ask whether the scratch copy's name still names the copy they
    // opened: one whose name is not found at the first check is taken again as it is now; at
    // a later one (after a set-aside, or of a copy just made) it has moved, and is refused.
    if (hit.call == Faults::Call::nameStamp) {
        if (fault == Fault::notFound) {
            return hit.firstFacts ? 0 : 5;
        }
        return Faults::codeOfFault(fault);
    }
    // A file kept open from an earlier read (opened before the harness came in) is a text file
    // opened for reading.
    if (hit.role == Role::none && hit.op == Op::readLine) {
        hit.role = Role::textRead;
    }
    // Opens, transfers and lock tries that a signal stopped are tried again; a close, a size
    // query, a seek or a cut counts as failed.
    bool retried = hit.call == Faults::Call::open || hit.call == Faults::Call::read ||
                   hit.call == Faults::Call::readAt || hit.call == Faults::Call::write ||
                   hit.call == Faults::Call::copyRange || hit.call == Faults::Call::lock;
    if (fault == Fault::interrupted && retried) {
        return 0;
    }
    if (Faults::isShortFault(fault)) {
        if (!hit.followUpTaken) {
            return 0;  // what came was all that was asked for
        }
        if (fault == Fault::shortThenFail) {
            return 162;
        }
        switch (hit.call) {
        case Faults::Call::write:
            return 101;
        case Faults::Call::read:
        case Faults::Call::readAt:
            return hit.role == Role::textRead && hit.op == Op::readLine ? 0 : 100;
        default:
            return 100;
        }
    }
    std::uint16_t code = Faults::codeOfFault(fault);
    // A text file opened for reading takes its lock as part of the open, and so does the count.
    bool lockAtOpen = hit.role == Role::textRead || hit.op == Op::countLines || hit.op == Op::atEnd;
    bool atOpen =
        hit.call == Faults::Call::open ||
        ((hit.call == Faults::Call::facts || hit.call == Faults::Call::stamp) && hit.firstFacts) ||
        (hit.call == Faults::Call::lock && lockAtOpen);
    if (atOpen) {
        switch (hit.role) {
        case Role::blockRead:
        case Role::blockKeeping:
        case Role::textRead:
            return 103;
        case Role::scratch:
            // A copy that is not found is made.
            return hit.call == Faults::Call::open && fault == Fault::notFound ? 0 : code;
        case Role::scratchMade:
            // One that cannot be made, as when another program made it meanwhile, is opened
            // after all, and made then.
            return hit.call == Faults::Call::open && fault == Fault::accessDenied ? 0 : code;
        default:
            return code;
        }
    }
    return code;
}

struct Outcome {
    Files files;
    std::uint16_t code = 0;
    Results results;
    Faults::Hit hit;
    bool secondMet = false;
    unsigned calls = 0;
    std::size_t allocations = 0;
    int descriptorsBefore = 0;
    int descriptorsAfter = 0;
};

void layOut(const Scenario& scenario) {
    Faults::clockAhead = 0;
    // New files each time: a record that a failed run left with a file stays with it.
    for (const std::string& name : {Faults::userFile, Faults::scratchFile, Faults::copyTarget}) {
        std::remove(name.c_str());
    }
    writeFile(Faults::userFile, scenario.large ? largeFile() : smallFile());
    writeFile(Faults::scratchFile, "stale scratch copy\r\n");
    writeFile(Faults::copyTarget, "an older copy, longer than the small file\r\n");
}

Outcome runOnce(const Scenario& scenario, const Faults::Plan& plan) {
    layOut(scenario);
    Faults::resetLineFiles();
    scenario.prepare();
    Outcome out;
    // The files that slots keep open between reads are no leak.
    out.descriptorsBefore =
        TestSupport::openDescriptorCount() - zorv::LineFiles::LineMemo::heldHandles();
    std::size_t allocationsBefore = Faults::allocationsCounted();
    Faults::install(plan);
    Faults::countAllocations(true);
    scenario.run(out.results);
    Faults::countAllocations(false);
    Faults::uninstall();
    out.allocations = Faults::allocationsCounted() - allocationsBefore;
    out.code = zorv::pendingIoError;
    out.hit = Faults::firstHit();
    out.secondMet = Faults::secondMet();
    out.calls = Faults::eligibleCalls();
    out.descriptorsAfter =
        TestSupport::openDescriptorCount() - zorv::LineFiles::LineMemo::heldHandles();
    out.files = snapshotFiles();
    return out;
}

bool slotInUse(const ShortText& name) {
    for (const zorv::LineFiles::LineSlot& slot : zorv::LineFiles::lineSlots) {
        if (!slot.isFree && slot.name == name) {
            return true;
        }
    }
    return false;
}

struct Tally {
    unsigned runs = 0;
    unsigned injected = 0;
    unsigned survived = 0;
    unsigned doubleRuns = 0;
    unsigned byFault[Faults::faultKinds] = {};
    unsigned laterWrites = 0;
    unsigned scratchOnly = 0;
};
Tally tally;

class FaultSweep : public Faults::ScratchFolder, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        Faults::uninstall();
        Faults::resetLineFiles();
        ScratchFolder::TearDown();
    }

    // The reference run: no fault, files before and after, and the per-step states.
    void takeReference(const Scenario& scenario, bool kernelCopy) {
        states_.clear();
        Faults::Plan none;
        none.kernelCopy = kernelCopy;
        layOut(scenario);
        initial_ = snapshotFiles();
        if (scenario.op == Op::none) {
            stepStates = &states_;
        }
        reference_ = runOnce(scenario, none);
        stepStates = nullptr;
        ASSERT_EQ(reference_.code, 0) << scenario.name << ": the operation fails without a fault";
        ASSERT_EQ(reference_.descriptorsAfter, reference_.descriptorsBefore) << scenario.name;
        if (Faults::allocationCountingAvailable()) {
            ASSERT_EQ(reference_.allocations, 0U) << scenario.name << " allocates on the heap";
        }
    }

    // Checks one run that met its fault; returns the problems found, empty when it survived.
    std::string judge(const Scenario& scenario, const Faults::Plan& plan, const Outcome& out,
                      bool doubleFault) {
        std::ostringstream problems;
        std::string recoverTo;
        const Faults::Hit& hit = out.hit;
        Files before = initial_;
        Files after = reference_.files;
        if (scenario.op == Op::none) {
            auto step = static_cast<std::size_t>(hit.step);
            if (step + 1 >= states_.size()) {
                return "the fault struck outside the recorded steps";
            }
            before = states_[step];
            after = states_[step + 1];
        }
        if (!doubleFault) {
            std::uint16_t expected = expectedCode(hit, plan.fault);
            if (out.code != expected) {
                problems << " pending code " << out.code << ", expected " << expected << ";";
            }
        } else if (out.code == 0) {
            problems << " no code pending after two failures;";
        }
        if (out.code == 0) {
            if (!(out.files == reference_.files)) {
                problems << " files differ from a run without the fault, yet no code is pending;";
            }
            bool madeUpFor =
                plan.fault == Fault::interrupted || plan.fault == Fault::shortThenResume;
            if (madeUpFor && !(out.results == reference_.results)) {
                problems << " results differ from a run without the fault;";
            }
        } else if (hit.op == Op::copyFile) {
            if (out.files.user != before.user) {
                problems << " the copy's source changed;";
            }
        } else if (out.files.user != before.user && out.files.user != after.user) {
            // Putting the old content back failed too: the scratch copy holds it, with the mark
            // of the unfinished rebuild behind it, and the next program's open puts it back.
            bool scratchWhole = out.files.scratch.compare(0, before.user.size(), before.user) == 0;
            if (hit.op != Op::writeLine || !scratchWhole) {
                problems << " the user's file lost data (" << out.files.user.size()
                         << " bytes, old " << before.user.size() << ", new " << after.user.size()
                         << ") and the scratch copy does not hold the old content;";
            } else {
                ++tally.scratchOnly;
                // Where the host keeps no rewrite records, the old content stays in the
                // scratch copy and nothing puts it back.
                if (TestSupport::rewriteRecordsKept()) {
                    recoverTo = before.user;
                }
            }
        }
        if (out.descriptorsAfter != out.descriptorsBefore) {
            problems << " descriptors open: " << out.descriptorsBefore << " before, "
                     << out.descriptorsAfter << " after;";
        }
        if (Faults::allocationCountingAvailable() && out.allocations != 0) {
            problems << " " << out.allocations << " heap allocations;";
        }
        if (out.code != 0 && slotInUse(testName)) {
            // While the code is pending a later writeLine touches neither file.
            Files left = snapshotFiles();
            std::uint16_t code = zorv::pendingIoError;
            zorv::LineFiles::writeLine(testName, "a later line");
            ++tally.laterWrites;
            if (!(snapshotFiles() == left) || zorv::pendingIoError != code) {
                problems << " a later writeLine changed the files or the code;";
            }
        }
        if (!recoverTo.empty()) {
            Faults::resetLineFiles();
            zorv::LineFiles::openFile(testName, 't');
            if (readFile(Faults::userFile) != recoverTo || zorv::pendingIoError != 0) {
                problems << " the next open did not put the old content back (code "
                         << zorv::pendingIoError << ");";
            }
            Faults::resetLineFiles();
        }
        return problems.str();
    }

    void report(const Scenario& scenario, const Faults::Plan& plan, const Outcome& out,
                const std::string& problems) {
        if (++failures_ > 25) {
            return;
        }
        ADD_FAILURE() << scenario.name << (scenario.large ? " (large file)" : " (small file)")
                      << ", " << (plan.kernelCopy ? "kernel copy" : "read-write copy") << ": "
                      << Faults::faultName(plan.fault) << " at call " << plan.failAt
                      << (plan.secondAt != 0 ? " and " + std::to_string(plan.failAt + plan.secondAt)
                                             : "")
                      << " (" << Faults::callName(out.hit.call) << " on "
                      << Faults::roleName(out.hit.role) << " in " << Faults::opName(out.hit.op)
                      << ", step " << out.hit.step << "):" << problems;
    }

    // Runs the scenario with the plan's fault at every call in turn until one run no longer meets
    // it.
    void sweep(const Scenario& scenario, Fault fault, bool kernelCopy) {
        for (unsigned n = 1;; ++n) {
            Faults::Plan plan{fault, n, 0, kernelCopy};
            Outcome out = runOnce(scenario, plan);
            ++tally.runs;
            if (!out.hit.met) {
                if (!(out.files == reference_.files) || !(out.results == reference_.results) ||
                    out.code != 0) {
                    ADD_FAILURE() << scenario.name
                                  << ": a run past the last call differs from the reference";
                }
                return;
            }
            ++tally.injected;
            ++tally.byFault[static_cast<int>(fault)];
            std::string problems = judge(scenario, plan, out, false);
            if (problems.empty()) {
                ++tally.survived;
            } else {
                report(scenario, plan, out, problems);
            }
            ASSERT_LT(n, 10000U) << "the sweep does not end";
        }
    }

    // Two failures of the same kind: the first anywhere, the second at every later call, so that
    // putting the old content back fails too.
    void doubleSweep(const Scenario& scenario, Fault fault, bool kernelCopy) {
        for (unsigned n = 1;; ++n) {
            bool firstMet = false;
            for (unsigned m = 1;; ++m) {
                Faults::Plan plan{fault, n, m, kernelCopy};
                Outcome out = runOnce(scenario, plan);
                ++tally.runs;
                firstMet = out.hit.met;
                if (!out.hit.met || !out.secondMet) {
                    break;
                }
                ++tally.injected;
                ++tally.doubleRuns;
                ++tally.byFault[static_cast<int>(fault)];
                std::string problems = judge(scenario, plan, out, true);
                if (problems.empty()) {
                    ++tally.survived;
                } else {
                    report(scenario, plan, out, problems);
                }
            }
            if (!firstMet) {
                return;
            }
        }
    }

    Files initial_;
    Outcome reference_;
    std::vector<Files> states_;
    int failures_ = 0;
};

std::string scenarioLabel(const ::testing::TestParamInfo<int>& param) {
    Scenario s = scenarios()[static_cast<std::size_t>(param.param)];
    return std::string(s.name) + (s.large ? "Large" : "Small");
}

TEST_P(FaultSweep, EveryCallFailsInTurnWithEveryErrorClass) {
    const Scenario scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    for (bool kernelCopy : {true, false}) {
        takeReference(scenario, kernelCopy);
        for (Fault fault : Faults::allFaults) {
            if (Faults::faultHappensHere(fault)) {
                sweep(scenario, fault, kernelCopy);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep,
                         ::testing::Range(0, static_cast<int>(scenarios().size())), scenarioLabel);

class DoubleFaultSweep : public FaultSweep {};

TEST_P(DoubleFaultSweep, RestoringTheOldContentFailsToo) {
    const Scenario scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    for (bool kernelCopy : {true, false}) {
        takeReference(scenario, kernelCopy);
        for (Fault fault : {Fault::noSpace, Fault::ioError, Fault::shortThenFail}) {
            doubleSweep(scenario, fault, kernelCopy);
        }
    }
}

std::vector<int> writeLineScenarios() {
    std::vector<int> picked;
    std::vector<Scenario> all = scenarios();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].op == Op::writeLine && std::string(all[i].name) != "writeLinePastEnd") {
            picked.push_back(static_cast<int>(i));
        }
    }
    return picked;
}

INSTANTIATE_TEST_SUITE_P(WriteLine, DoubleFaultSweep, ::testing::ValuesIn(writeLineScenarios()),
                         scenarioLabel);

// Prints the figures of the sweeps that ran in this process.
class TallyPrinter : public ::testing::Environment {
public:
    void TearDown() override {
        if (tally.runs == 0) {
            return;
        }
        std::printf(
            "fault sweep: %u runs, %u with injected faults (%u of them double), %u survived; "
            "%u later writeLines left the files alone; %u runs ended with only the scratch copy "
            "whole\n",
            tally.runs, tally.injected, tally.doubleRuns, tally.survived, tally.laterWrites,
            tally.scratchOnly);
        for (Fault fault : Faults::allFaults) {
            std::printf("  %-16s %u\n", Faults::faultName(fault),
                        tally.byFault[static_cast<int>(fault)]);
        }
        std::printf("heap allocations %s\n", Faults::allocationCountingAvailable()
                                                 ? "counted"
                                                 : "not counted (no counting allocator here)");
    }
};

const auto* const tallyPrinter = ::testing::AddGlobalTestEnvironment(new TallyPrinter);

}  // namespace
