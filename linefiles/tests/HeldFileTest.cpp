// Files kept open by the slots between reads: where the host allows it, only while the name
// still names the file unchanged, closed with the slot and never kept by a child made by fork.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/HeldFiles.hpp"
#include "linefiles/MemoTable.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::writeFile;

namespace {

std::string lineText(int i) { return "line " + std::to_string(i); }

std::string numbered(int lines) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += lineText(i) + "\r\n";
    }
    return bytes;
}

// The clock long after the files were written, so that their memos are trusted at once.
int clockLater(std::int64_t* nanoseconds) {
    int result = zorv::realHostCalls.clock(nanoseconds);
    *nanoseconds += std::int64_t{60} * 1'000'000'000;
    return result;
}

class HeldFile : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        zorv::hostCalls.clock = clockLater;
    }
    void TearDown() override {
        TestSupport::resetLineFiles();
        zorv::hostCalls = zorv::realHostCalls;
        zorv::setLockPatience(5000);
        TempFolder::TearDown();
    }

    // Lines of the file made by numbered(300), read by number through the slot.
    static void expectLines(const ShortText& name, const char* when) {
        for (int p : {0, 1, 7, 120, 299, 121, 2}) {
            moveTo(name, p);
            EXPECT_EQ(std::string(readLine(name).view()), lineText(p)) << when << ", line " << p;
        }
        moveTo(name, 300);
        EXPECT_EQ(readLine(name).view(), "") << when;
        EXPECT_EQ(countLines(name), 301) << when;
        EXPECT_EQ(zorv::pendingIoError, 0) << when;
    }
};

int handlesMustClose(zorv::Host::Handle handle, zorv::Host::FileSystemFacts* facts) {
    int result = zorv::realHostCalls.fileSystem(handle, facts);
    facts->handlesMayStayOpen = false;
    return result;
}

// A read through a trusted memo keeps its file open for the slot's next read where the host
// allows it: one file a slot, closed with the slot, never inherited by a child made by fork.
TEST_F(HeldFile, AFileIsKeptOpenBetweenReadsWhereTheHostAllowsItAndClosedWithItsSlot) {
    writeFile("f.txt", numbered(300));
    openFile("f.txt", 't');
    int before = TestSupport::openDescriptorCount();
    expectLines("f.txt", "held");
    if (!LineMemo::trusted(0)) {
        GTEST_SKIP() << "no memo is kept on the test folder's file system";
    }
    EXPECT_EQ(LineMemo::heldHandles(), 1);
    EXPECT_EQ(TestSupport::openDescriptorCount(), before + 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(LineMemo::heldHandles() == 0 && TestSupport::openDescriptorCount() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept the handle";
    EXPECT_EQ(LineMemo::heldHandles(), 1);
    closeFile("f.txt");
    EXPECT_EQ(LineMemo::heldHandles(), 0);
    EXPECT_EQ(TestSupport::openDescriptorCount(), before);

    zorv::hostCalls.fileSystem = handlesMustClose;
    openFile("f.txt", 't');
    expectLines("f.txt", "not held");
    EXPECT_TRUE(LineMemo::trusted(0));
    EXPECT_EQ(LineMemo::heldHandles(), 0);
}

// What a fresh open of the name would meet is met through a file kept open too: another
// program's lock, the name taken away from the file by a change of folder or a replacement,
// and permission
// bits that no longer let the user read.
TEST_F(HeldFile, AFileKeptOpenMeetsWhatAFreshOpenOfItsNameWouldMeet) {
    writeFile("f.txt", numbered(300));
    std::filesystem::create_directory("sub");
    writeFile("sub/f.txt", "in the other folder\r\n");
    openFile("f.txt", 't');
    expectLines("f.txt", "before");
    if (LineMemo::heldHandles() != 1) {
        GTEST_SKIP() << "the test folder's file system keeps no file open";
    }
    zorv::setLockPatience(50);
    int other = open("f.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    moveTo("f.txt", 3);
    EXPECT_EQ(readLine("f.txt").view(), "");
    EXPECT_EQ(zorv::firstIoFailure().code, 5) << "a reader does not see a file being written";
    EXPECT_EQ(zorv::firstIoFailure().step, zorv::IoStep::lock);
    close(other);
    zorv::setLockPatience(5000);
    zorv::pendingIoError = 0;
    expectLines("f.txt", "after the lock");

    std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path("sub");
    moveTo("f.txt", 0);
    EXPECT_EQ(readLine("f.txt").view(), "in the other folder");
    std::filesystem::current_path(home);
    expectLines("f.txt", "back in the folder");

    // Replaced by another file, which a count then makes the memo of: the file kept open is
    // no longer the one the name names.
    writeFile("g.txt", "the new file\r\n");
    std::filesystem::rename("g.txt", "f.txt");
    EXPECT_EQ(countLines("f.txt"), 2);
    moveTo("f.txt", 0);
    EXPECT_EQ(readLine("f.txt").view(), "the new file");
    writeFile("f.txt", numbered(300));
    expectLines("f.txt", "written again");

    if (geteuid() != 0) {  // the superuser reads whatever the bits say
        chmod("f.txt", 0);
        moveTo("f.txt", 1);
        EXPECT_EQ(readLine("f.txt").view(), "");
        EXPECT_EQ(zorv::firstIoFailure().code, 5);
        zorv::pendingIoError = 0;
        chmod("f.txt", 0644);
    }
}

}  // namespace
