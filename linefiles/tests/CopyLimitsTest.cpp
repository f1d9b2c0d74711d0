// The limits of POSIX hosts on the copies: a scratch copy that others may read is never
// narrowed in place, and a file-size limit gives a code instead of ending the program.

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

class CopyLimits : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
    }
    void TearDown() override {
        TestSupport::resetLineFiles();
        pendingIoError = 0;
        TempFolder::TearDown();
    }
};

std::string lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

}  // namespace

// A scratch copy with wider permission bits than the file is replaced by a new file before
// any byte goes in: a reader that opened it while it was wide reads none of the new bytes.
TEST_F(CopyLimits, AWideScratchCopyIsReplacedNotNarrowed) {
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
    struct stat info {};
    ASSERT_EQ(::stat("DATA$$$$.0", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(readFile("DATA$$$$.0"), "secret\r\n");
}

// Under a file size limit the copies of openFile and copyFile record 101 instead of ending
// the program by SIGXFSZ.
TEST_F(CopyLimits, AFileSizeLimitInACopyGives101) {
    const std::string big = lines(5000);
    writeFile("big.txt", big);
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(copy == 0 ? "openFile" : "copyFile");
        std::remove("DATA$$$$.0");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = big.size() / 2;
            setrlimit(RLIMIT_FSIZE, &limit);
            if (copy == 0) {
                openFile("big.txt", 't');
            } else {
                copyFile("big.txt", "copy.txt");
            }
            _exit(pendingIoError);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 101);
        EXPECT_TRUE(readFile("big.txt") == big);
    }
}
