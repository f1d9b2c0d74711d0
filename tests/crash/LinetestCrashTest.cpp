// The operations of the line-file driver, cut off after every call that changes stored state,
// in every state the file system may keep then, followed by the next program's first steps on
// the file. Without the syncs, some cut must lose the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "linefiles/LineFiles.hpp"
#include "runtime/IoError.hpp"
#include "tests/crash/CrashStates.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using Runtime::ShortText;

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
        {"openFile", [] { LineFiles::openFile(testFile, 't'); }},
        {"readLine", [] { (void)LineFiles::readLine(testFile); }},
        {"writeLine 1",
         [] { LineFiles::writeLine(testFile, "mayonaise en pickles, mag er zout op?"); }},
        {"rewindTo", [] { LineFiles::rewindTo(testFile, 0); }},
        {"writeLine 2", [] { LineFiles::writeLine(testFile, "(1)"); }},
        {"readLine", [] { (void)LineFiles::readLine(testFile); }},
        {"readLine to the end",
         [large] {
             while (!LineFiles::atEnd(testFile) && !large) {
                 (void)LineFiles::readLine(testFile);
             }
         }},
        {"closeFile", [] { LineFiles::closeFile(testFile); }},
    };
    return operations;
}

// A later program's first steps on the file: the slot table starts empty.
void nextProgram() {
    Faults::resetLineFiles();
    LineFiles::openFile(testFile, 't');
    (void)LineFiles::countLines(testFile);
    (void)LineFiles::readLine(testFile);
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
    EXPECT_EQ(Runtime::pendingIoError, 0);
    // A run that is not cut off leaves the file and its scratch copy, nothing else.
    std::vector<std::string> left;
    for (const auto& [name, file] : Crash::readFolder()) {
        left.push_back(name);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"DATA$$$$.0", "test.dat"}));
    Faults::resetLineFiles();
    return recorded;
}

class CrashCheckOfLinetest : public Faults::ScratchFolder {};

// Without the syncs, the checker must find a cut after which the file is lost: so it can
// fail, and the syncs are what the check above rests on.
TEST_F(CrashCheckOfLinetest, WithoutSyncsACutLosesTheFile) {
    LineFiles::setSyncing(false);
    Recorded recorded = record("one\r\ntwo\r\nthree\r\n", linetestOperations(false), true);
    LineFiles::setSyncing(true);
    ASSERT_TRUE(std::none_of(recorded.trace.events.begin(), recorded.trace.events.end(),
                             [](const Crash::Event& event) {
                                 return event.change == Crash::Change::sync;
                             }));
    Crash::CheckOptions options;
    options.maxLosses = 1;
    Crash::CheckReport report =
        Crash::checkTrace(recorded.trace, "test.dat", recorded.versions, nextProgram, options);
    ASSERT_EQ(report.losses.size(), 1U);
    std::printf("found: %s\n", report.losses.front().c_str());
}

}  // namespace
