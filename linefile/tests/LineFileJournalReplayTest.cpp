// A write that returned stays on Windows, where a record is a pin and a journal beside the file:
// someone who may rename files in the folder takes the journal away during the write, keeps it,
// and after the write puts it back with a new pin. No journal of the write may count then,
// whether the next record replaced it or the write's end removed it. And a pin whose journal
// was taken away refuses the file until it is accepted: no program builds on the file while the
// journal may come back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include <zorv/LineFiles.hpp>
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineFile;

namespace {

class LineFileJournalReplay : public TestSupport::TempFolder {
protected:
    LineFileJournalReplay() : TempFolder(true) {}
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        LineFile::clearPending();
        TempFolder::TearDown();
    }
};

int syncsSeen = 0;
int syncToTakeAt = 0;  // 0: every sync; -1: none
std::vector<std::string> taken;

// At the sync `syncToTakeAt` of the write (or at each), once the sync is done, the file's
// journal is renamed away and kept.
int takingSync(zorv::Host::Handle handle) {
    int synced = zorv::realHostCalls.sync(handle);
    ++syncsSeen;
    if ((syncToTakeAt == 0 || syncsSeen == syncToTakeAt) && TestSupport::exists("f.zorv-rewrite")) {
        std::string name = "taken" + std::to_string(syncsSeen);
        std::filesystem::rename("f.zorv-rewrite", name);
        taken.push_back(name);
    }
    return synced;
}

// Each journal taken during a write of line 2, after the write returned: it is gone or holds
// nothing, and put back beside the file with its pin it leaves the file as the write made it.
TEST_F(LineFileJournalReplay, AJournalTakenDuringAWriteAndPutBackAfterItIsNeverApplied) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    const std::string old = "one\ntwo\nthree\n";
    const std::string line = "a second line, longer than the one before";
    const std::string written = "one\n" + line + "\nthree\n";
    auto write = [&](int at) {
        writeFile("f", old);
        syncsSeen = 0;
        syncToTakeAt = at;
        taken.clear();
        zorv::hostCalls.sync = takingSync;
        {
            LineFile file("f");
            file.write(2, line);
        }
        zorv::hostCalls = zorv::realHostCalls;
    };
    // Each sync of the write alone (a journal that the next record replaces, or that the
    // write's end removes), then every sync.
    write(-1);
    std::vector<int> cases;
    for (int at = 1; at <= syncsSeen; ++at) {
        cases.push_back(at);
    }
    cases.push_back(0);
    int takenAtAll = 0;
    for (int at : cases) {
        SCOPED_TRACE(at == 0 ? std::string("every sync") : "sync " + std::to_string(at));
        write(at);
        ASSERT_EQ(readFile("f"), written);
        takenAtAll += static_cast<int>(taken.size());
        for (const std::string& name : taken) {
            SCOPED_TRACE(name);
            if (TestSupport::exists(name)) {
                EXPECT_EQ(readFile(name), "") << "a journal the write made is destroyed";
                std::filesystem::rename(name, "f.zorv-rewrite");
            }
            if (!TestSupport::exists("f.zorv-pin")) {
                ASSERT_TRUE(TestSupport::makeHardLink("f", "f.zorv-pin"));
            }
            {
                // Put back emptied, or not at all (Windows destroys the object): its pin stands
                // without a journal that counts, and the file is refused, untouched, until it is
                // accepted as it is.
                LineFile file("f");
                std::error_code ec;
                EXPECT_FALSE(file.putRight(ec)) << "a journal put back counts for nothing";
                EXPECT_EQ(ec.value(), 5);
                EXPECT_EQ(readFile("f"), written);
            }
            zorv::LineFiles::acceptFile("f");
            EXPECT_EQ(zorv::pendingIoError, 0);
            EXPECT_EQ(LineFile("f").read(2), line);
            EXPECT_EQ(readFile("f"), written);
            EXPECT_FALSE(TestSupport::exists("f.zorv-pin"));
            std::filesystem::remove("f.zorv-rewrite");
        }
    }
    EXPECT_GT(takenAtAll, 0) << "journals of the write were taken";
}

// What a program killed in a write leaves, its pin and its journal, with the journal taken away
// before the next program comes: the file is refused with 5, touched nowhere, the failure saying
// the way out; accepted as it is, it is the file's again.
TEST_F(LineFileJournalReplay, APinWhoseJournalIsGoneRefusesTheFileUntilItIsAccepted) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    writeFile("f", "one\ntwo\n");
    ASSERT_TRUE(TestSupport::makeHardLink("f", "f.zorv-pin"));
    std::error_code ec;
    {
        LineFile file("f");
        EXPECT_EQ(file.read(2, ec), "");
        EXPECT_EQ(ec.value(), 5);
        std::string detail(LineFile::lastFailure().detail.view());
        EXPECT_NE(detail.find("acceptFile"), std::string::npos) << detail;
        file.write(1, "new", ec);
        EXPECT_EQ(ec.value(), 5);
    }
    EXPECT_EQ(readFile("f"), "one\ntwo\n");
    EXPECT_TRUE(TestSupport::exists("f.zorv-pin"));
    LineFile::clearPending();

    zorv::LineFiles::acceptFile("f");
    EXPECT_EQ(zorv::pendingIoError, 0);
    EXPECT_FALSE(TestSupport::exists("f.zorv-pin"));
    LineFile file("f");
    file.write(1, "new");
    EXPECT_EQ(readFile("f"), "new\ntwo\n");
}

}  // namespace
