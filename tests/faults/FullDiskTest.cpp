// A real full disk: a tiny tmpfs on which a rebuild or a copy runs out of space part-way.
//
// The tmpfs is mounted in a mount namespace of the test process's own, so it vanishes with the
// process. Without root, or where mounting is not allowed, the tests are skipped.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

class FullDisk : public ::testing::Test {
protected:
    // Mounts a tmpfs of `pages` pages and makes it the current folder.
    void mountDisk(std::size_t pages) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        if (unshare(CLONE_NEWNS) != 0) {
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "mounts cannot be made private: " << std::strerror(errno);
        }
        char pattern[] = "/tmp/zorv-full-disk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        point_ = pattern;
        std::string options = "size=" + std::to_string(pages * pageSize) + ",mode=0777";
        if (mount("tmpfs", point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            int failure = errno;
            rmdir(point_.c_str());
            point_.clear();
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(failure);
        }
        mounted_ = true;
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_ = cwd;
        ASSERT_EQ(chdir(point_.c_str()), 0);
        Faults::resetLineFiles();
    }

    void TearDown() override {
        Faults::resetLineFiles();
        if (!previous_.empty()) {
            EXPECT_EQ(chdir(previous_.c_str()), 0);
        }
        if (mounted_) {
            umount2(point_.c_str(), MNT_DETACH);
        }
        if (!point_.empty()) {
            rmdir(point_.c_str());
        }
    }

    static std::size_t freePages() {
        struct statvfs info {};
        statvfs(".", &info);
        return static_cast<std::size_t>(info.f_bavail) * info.f_frsize / pageSize;
    }

    std::string point_;
    std::string previous_;
    bool mounted_ = false;
};

// A file of `pages` pages less ten bytes whose second line is "two": rewriting that line with a
// longer one needs one page more than the file had.
std::string nearlyWholePages(std::size_t pages) {
    std::string head = "one\r\ntwo\r\n";
    std::size_t size = pages * pageSize - 10;
    return head + std::string(size - head.size() - 2, 'z') + "\r\n";
}

TEST_F(FullDisk, ARebuildThatNeedsOnePageMoreThanIsFreePutsTheOldContentBack) {
    constexpr std::size_t filePages = 4;
    mountDisk(2 * filePages);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::string old = nearlyWholePages(filePages);
    writeFile("test.dat", old);
    zorv::LineFiles::openFile("test.dat", 't');
    ASSERT_EQ(pendingIoError, 0);
    ASSERT_EQ(freePages(), 0U) << "the file and its scratch copy fill the disk";
    (void)zorv::LineFiles::readLine("test.dat");
    int descriptors = TestSupport::openDescriptorCount();

    zorv::LineFiles::writeLine("test.dat", "a second line long enough to need another page");

    EXPECT_EQ(pendingIoError, 101);
    EXPECT_EQ(readFile("test.dat"), old);
    EXPECT_EQ(readFile("DATA$$$$.0"), old);
    EXPECT_EQ(TestSupport::openDescriptorCount(), descriptors);
    zorv::LineFiles::writeLine("test.dat", "a later line");
    EXPECT_EQ(pendingIoError, 101);
    EXPECT_EQ(readFile("test.dat"), old);
    EXPECT_EQ(readFile("DATA$$$$.0"), old);

    // With the code cleared, a line that fits is written: the record of the rewrite is kept
    // apart from the bytes and needs no room in the scratch copy.
    pendingIoError = 0;
    zorv::LineFiles::rewindTo("test.dat", 1);
    zorv::LineFiles::writeLine("test.dat", "2");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("test.dat"), "one\r\n2\r\n" + old.substr(10));
    EXPECT_EQ(readFile("DATA$$$$.0"), old);
}

TEST_F(FullDisk, ACopyThatRunsOutOfSpaceLeavesItsSourceWholeAndRecords101) {
    mountDisk(8);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::string source = std::string(5 * pageSize - 100, 'q') + "\r\n";
    writeFile("source.dat", source);
    int descriptors = TestSupport::openDescriptorCount();
    zorv::LineFiles::copyFile("source.dat", "target.dat");
    EXPECT_EQ(pendingIoError, 101);
    EXPECT_EQ(readFile("source.dat"), source);
    EXPECT_LT(readFile("target.dat").size(), source.size());
    EXPECT_EQ(TestSupport::openDescriptorCount(), descriptors);
}

TEST_F(FullDisk, OpeningAFileWithNoRoomForItsScratchCopyRecords101AndWriteLineTouchesNothing) {
    mountDisk(6);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::string old = nearlyWholePages(4);
    writeFile("test.dat", old);
    zorv::LineFiles::openFile("test.dat", 't');
    EXPECT_EQ(pendingIoError, 101);
    zorv::LineFiles::writeLine("test.dat", "new");
    EXPECT_EQ(pendingIoError, 101);
    EXPECT_EQ(readFile("test.dat"), old);

    // Cleared, the next writeLine cannot make its scratch copy either and leaves the file alone.
    pendingIoError = 0;
    zorv::LineFiles::writeLine("test.dat", "new");
    EXPECT_EQ(pendingIoError, 101);
    EXPECT_EQ(readFile("test.dat"), old);
}

TEST_F(FullDisk, TheDriverEndsWithRuntimeError101AndStatus101) {
    constexpr std::size_t filePages = 4;
    mountDisk(2 * filePages);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::string old = nearlyWholePages(filePages);
    writeFile("test.dat", old);
    TestSupport::ChildResult run = TestSupport::runProgram(LINETEST_PROGRAM, point_);
    EXPECT_EQ(run.exitStatus, 101);
    const std::string expectedStart = "one\r\nRuntime error 101 at ";
    EXPECT_EQ(run.output.substr(0, expectedStart.size()), expectedStart) << run.output;
    EXPECT_EQ(run.output.size(), expectedStart.size() + 12) << run.output;
    EXPECT_EQ(readFile("test.dat"), old);
    EXPECT_EQ(readFile("DATA$$$$.0"), old);
}

}  // namespace
