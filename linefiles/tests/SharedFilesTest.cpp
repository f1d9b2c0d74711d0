// Files shared with other programs: the locks of each operation, names that are not plain files,
// a scratch copy that another program planted, and a file that changes while it is rewritten.
// (Several real programs at once are the subject of tests/sharing/.)

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::exists;
using TestSupport::HeldLock;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

const std::string abc = "A\r\nB\r\nC\r\n";

// Fixture that gives each test fresh slots and undoes the process-wide settings a test may leave
// behind: the host call table, the lock patience and the pending code.
class Sharing : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        // Every refused lock waits out the patience first, and the lock test meets several
        // refusals in a row, so a short one keeps the run quick.
        zorv::setLockPatience(50);
    }
    void TearDown() override {
        // The real calls go back before the slots are reset. A test that stops early may leave its
        // replacement in the table, since truncateWhileAnotherAppends takes itself out only once
        // it is called.
        zorv::hostCalls = zorv::realHostCalls;
        TestSupport::resetLineFiles();
        zorv::setLockPatience(5000);
        pendingIoError = 0;
        TempFolder::TearDown();
    }
};

}  // namespace

TEST_F(Sharing, ALockHeldElsewhereGives5AfterTheWaitAndTouchesNothing) {
    writeFile("f", abc);
    openFile("f", 't');
    // Other text in the scratch copy's place lets the test see whether a refused write touches the
    // copy before it holds its locks.
    writeFile("DATA$$$$.0", "older copy\r\n");
    {
        HeldLock writer("f", true);
        ASSERT_TRUE(writer.held());
        writeLine("f", "X");
        EXPECT_EQ(pendingIoError, 5);
        EXPECT_EQ(zorv::firstIoFailure().step, zorv::IoStep::lock);
        EXPECT_EQ(readFile("f"), abc);
        EXPECT_EQ(readFile("DATA$$$$.0"), "older copy\r\n");
        pendingIoError = 0;
        rewindTo("f", 0);
        EXPECT_EQ(readLine("f"), ShortText{}) << "a reader does not see a file being written";
        EXPECT_EQ(zorv::firstIoFailure().code, 5);
        pendingIoError = 0;
        EXPECT_EQ(countLines("f"), 0);
        EXPECT_NE(pendingIoError, 0);
    }
    pendingIoError = 0;
    {
        // Readers share: a shared lock elsewhere lets reads through and holds writes back.
        HeldLock reader("f", false);
        ASSERT_TRUE(reader.held());
        rewindTo("f", 0);
        EXPECT_EQ(readLine("f"), ShortText("A"));
        // Three closed lines are counted as 4, one more than the line ends in the file.
        EXPECT_EQ(countLines("f"), 4);
        EXPECT_EQ(pendingIoError, 0);
        writeLine("f", "Y");
        EXPECT_EQ(pendingIoError, 5);
        EXPECT_EQ(readFile("f"), abc);
    }
    pendingIoError = 0;
    {
        // The scratch copy being made by another program holds the rewrite back too.
        HeldLock copier("DATA$$$$.0", false);
        ASSERT_TRUE(copier.held());
        // Even a shared lock on the copy stops the rewrite, which has to fill that copy before it
        // changes the file.
        writeLine("f", "Z");
        EXPECT_EQ(pendingIoError, 5);
        EXPECT_EQ(readFile("f"), abc);
    }
    pendingIoError = 0;
    // With the locks gone the same slot works again without a reopen: rewound to 0, the write
    // replaces "A" and leaves B and C in place.
    rewindTo("f", 0);
    writeLine("f", "W");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("f"), "W\r\nB\r\nC\r\n");
}

TEST_F(Sharing, NamesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    writeFile("in.dat", abc);
    ASSERT_TRUE(TestSupport::makeFolder("folder"));
    {
        TestSupport::NonFileNames host;
        std::vector<std::string> names = host.names();
        names.insert(names.end(), {".", "folder"});
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const ShortText special(name.c_str());
            TestSupport::resetLineFiles();
            openFile(special, 't');
            EXPECT_EQ(zorv::firstIoFailure().code, 5);
            pendingIoError = 0;
            EXPECT_EQ(readLine(special), ShortText{});
            EXPECT_EQ(zorv::firstIoFailure().code, 5);
            pendingIoError = 0;
            writeLine(special, "X");
            EXPECT_EQ(zorv::firstIoFailure().code, 5);
            pendingIoError = 0;
            EXPECT_EQ(countLines(special), 0);
            EXPECT_EQ(zorv::firstIoFailure().code, 5);
            pendingIoError = 0;
            // The source is a regular file here, so the refusal can only come from the target.
            copyFile("in.dat", special);
            EXPECT_EQ(zorv::firstIoFailure().code, 5);
            closeFile(special);
            pendingIoError = 0;
        }
    }
    // Something that is no plain file in the scratch copy's place: refused, and the file stays
    // as it was.
    writeFile("f", abc);
    // The operations above may have left a regular scratch copy, and the name has to be free
    // before something else can be put there.
    std::remove("DATA$$$$.0");
    ASSERT_TRUE(TestSupport::makeNonFile("DATA$$$$.0"));
    openFile("f", 't');
    EXPECT_EQ(pendingIoError, 5);
    pendingIoError = 0;
    writeLine("f", "X");
    EXPECT_EQ(pendingIoError, 5);
    EXPECT_EQ(readFile("f"), abc);
}

TEST_F(Sharing, AScratchCopyThatIsNotTheProgramsOwnIsLeftAlone) {
    writeFile("victim", "precious\r\n");
    writeFile("f", abc);
    struct Case {
        const char* what;
        bool (*plant)();
    };
    const Case cases[] = {
        {"a symbolic link", [] { return TestSupport::makeSymbolicLink("victim", "DATA$$$$.0"); }},
        {"a hard link", [] { return TestSupport::makeHardLink("victim", "DATA$$$$.0"); }},
        {"a dangling symbolic link",
         [] {
             // The link's target exists only while the link is made. If an open followed the link
             // and created the file, "made-by-us" would be back, which the last expectation of the
             // loop rules out.
             writeFile("made-by-us", "");
             bool made = TestSupport::makeSymbolicLink("made-by-us", "DATA$$$$.0");
             std::remove("made-by-us");
             return made;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("DATA$$$$.0");
        if (!c.plant()) {
            continue;  // no symbolic link that opens here (wine makes none)
        }
        // Gives the slot up so that openFile has to make its scratch copy again over the newly
        // planted name; whatever code the close leaves is dropped.
        closeFile("f");
        pendingIoError = 0;
        openFile("f", 't');
        EXPECT_EQ(pendingIoError, 5);
        pendingIoError = 0;
        writeLine("f", "X");
        EXPECT_EQ(pendingIoError, 5);
        EXPECT_EQ(readFile("f"), abc);
        EXPECT_EQ(readFile("victim"), "precious\r\n");
        EXPECT_FALSE(exists("made-by-us"));
    }
}

namespace {
int (*realTruncate)(zorv::Host::Handle, std::int64_t) = nullptr;
// A program that ignores the locks appends to the file while its scratch copy is made.
int truncateWhileAnotherAppends(zorv::Host::Handle handle, std::int64_t length) {
    // Steps out of the table first, so only one truncation triggers the append and later ones go
    // straight to the host.
    zorv::hostCalls.truncate = realTruncate;
    TestSupport::appendFile("f", "D\r\n");
    return realTruncate(handle, length);
}
}  // namespace

TEST_F(Sharing, AFileThatChangesWhileItsCopyIsMadeIsNotRebuilt) {
    writeFile("f", abc);
    openFile("f", 't');
    realTruncate = zorv::realHostCalls.truncate;
    // Installed after openFile, whose own scratch copy would otherwise trigger the append. The
    // write then finds "f" grown from 9 to 12 bytes between the start of the copy and the size
    // check, and gives up before it changes the file.
    zorv::hostCalls.truncate = truncateWhileAnotherAppends;
    writeLine("f", "X");
    EXPECT_EQ(pendingIoError, 5);
    EXPECT_EQ(zorv::firstIoFailure().step, zorv::IoStep::size);
    EXPECT_EQ(readFile("f"), abc + "D\r\n") << "the other program's change stays";
}
