// The permission bits of the copies: a scratch copy is the user's alone (0600), never wider
// than the source's, and one that others may read is replaced, never narrowed in place.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

const std::string abc = "A\r\nB\r\nC\r\n";

class PermissionBits : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        previousMask_ = umask(022);
    }
    void TearDown() override {
        TestSupport::resetLineFiles();
        umask(previousMask_);
        pendingIoError = 0;
        TempFolder::TearDown();
    }
    mode_t previousMask_ = 0;
};

std::uint32_t modeOf(const char* path) {
    struct stat info {};
    return lstat(path, &info) == 0 ? info.st_mode & 0777 : 01000;
}

}  // namespace

TEST_F(PermissionBits, NeverWiderThanTheSources) {
    writeFile("f", abc);
    ASSERT_EQ(chmod("f", 0600), 0);
    openFile("f", 't');
    EXPECT_EQ(modeOf("DATA$$$$.0"), 0600U) << "a new copy";
    ASSERT_EQ(chmod("DATA$$$$.0", 0666), 0);
    writeLine("f", "X");
    EXPECT_EQ(modeOf("DATA$$$$.0"), 0600U) << "an existing copy is narrowed";
    ASSERT_EQ(chmod("f", 0440), 0);
    ASSERT_EQ(chmod("DATA$$$$.0", 0644), 0);
    closeFile("f");
    pendingIoError = 0;
    openFile("f", 't');
    EXPECT_EQ(modeOf("DATA$$$$.0"), 0600U) << "the user's alone, whatever the file's bits";
    pendingIoError = 0;
    ASSERT_EQ(chmod("f", 0750), 0);
    copyFile("f", "copy");
    EXPECT_EQ(modeOf("copy"), 0750U & ~022U) << "a new target: the source's bits less the mask";
    EXPECT_EQ(pendingIoError, 0);
}

// A scratch copy with wider permission bits than the file is replaced by a new file before
// any byte goes in: a reader that opened it while it was wide reads none of the new bytes.
TEST_F(PermissionBits, AWideScratchCopyIsReplacedNotNarrowed) {
    writeFile("secret.txt", "secret\r\n");
    ASSERT_EQ(::chmod("secret.txt", 0600), 0);
    writeFile("DATA$$$$.0", "stale\r\n");
    ASSERT_EQ(::chmod("DATA$$$$.0", 0644), 0);
    int reader = ::open("DATA$$$$.0", O_RDONLY);
    ASSERT_GE(reader, 0);
    openFile("secret.txt", 't');
    writeLine("secret.txt", "new secret");
    EXPECT_EQ(pendingIoError, 0);
    char bytes[64] = {};
    ssize_t got = ::pread(reader, bytes, sizeof bytes, 0);
    ::close(reader);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got > 0 ? got : 0)), "stale\r\n");
    EXPECT_EQ(modeOf("DATA$$$$.0"), 0600U);
    EXPECT_EQ(readFile("DATA$$$$.0"), "secret\r\n");
}
