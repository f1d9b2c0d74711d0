// Files shared with other programs: the locks of each operation, names that are not plain files,
// a scratch copy that another program planted, permission bits, and a file that changes while
// it is rewritten. (Several real programs at once are the subject of tests/sharing/.)

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::exists;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

const std::string abc = "A\r\nB\r\nC\r\n";

class Sharing : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        zorv::setLockPatience(50);
        previousMask_ = umask(022);
    }
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        zorv::setLockPatience(5000);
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

// Another program's lock, held through a handle of its own (flock conflicts between open files
// of one process as between processes).
class HeldLock {
public:
    HeldLock(const char* path, int kind) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, kind | LOCK_NB), 0);
    }
    ~HeldLock() { close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

}  // namespace

TEST_F(Sharing, ALockHeldElsewhereGives5AfterTheWaitAndTouchesNothing) {
    writeFile("f", abc);
    openFile("f", 't');
    writeFile("DATA$$$$.0", "older copy\r\n");
    {
        HeldLock writer("f", LOCK_EX);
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
        HeldLock reader("f", LOCK_SH);
        rewindTo("f", 0);
        EXPECT_EQ(readLine("f"), ShortText("A"));
        EXPECT_EQ(countLines("f"), 4);
        EXPECT_EQ(pendingIoError, 0);
        writeLine("f", "Y");
        EXPECT_EQ(pendingIoError, 5);
        EXPECT_EQ(readFile("f"), abc);
    }
    pendingIoError = 0;
    {
        // The scratch copy being made by another program holds the rewrite back too.
        HeldLock copier("DATA$$$$.0", LOCK_SH);
        writeLine("f", "Z");
        EXPECT_EQ(pendingIoError, 5);
        EXPECT_EQ(readFile("f"), abc);
    }
    pendingIoError = 0;
    rewindTo("f", 0);
    writeLine("f", "W");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("f"), "W\r\nB\r\nC\r\n");
}

TEST_F(Sharing, NamesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    writeFile("in.dat", abc);
    for (const char* special : {"fifo", "/dev/zero", "/dev/null", "sock", "."}) {
        SCOPED_TRACE(special);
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
        copyFile("in.dat", special);
        EXPECT_EQ(zorv::firstIoFailure().code, 5);
    }
    close(sock);
    closeFile(".");
    pendingIoError = 0;
    // A FIFO in the scratch copy's place: refused, and the file stays as it was.
    writeFile("f", abc);
    unlink("DATA$$$$.0");
    ASSERT_EQ(mkfifo("DATA$$$$.0", 0644), 0);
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
        int (*plant)();
    };
    const Case cases[] = {
        {"a symbolic link", [] { return symlink("victim", "DATA$$$$.0"); }},
        {"a hard link", [] { return link("victim", "DATA$$$$.0"); }},
        {"a dangling symbolic link", [] { return symlink("made-by-us", "DATA$$$$.0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink("DATA$$$$.0");
        ASSERT_EQ(c.plant(), 0);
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

TEST_F(Sharing, PermissionBitsAreNeverWiderThanTheSources) {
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
    EXPECT_EQ(modeOf("DATA$$$$.0"), 0640U) << "owner read and write kept";
    pendingIoError = 0;
    ASSERT_EQ(chmod("f", 0750), 0);
    copyFile("f", "copy");
    EXPECT_EQ(modeOf("copy"), 0750U & ~022U) << "a new target: the source's bits less the mask";
    EXPECT_EQ(pendingIoError, 0);
}

namespace {
int (*realTruncate)(zorv::Host::Handle, std::int64_t) = nullptr;
// A program that ignores the locks appends to the file while its scratch copy is made.
int truncateWhileAnotherAppends(zorv::Host::Handle handle, std::int64_t length) {
    zorv::hostCalls.truncate = realTruncate;
    int fd = open("f", O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(write(fd, "D\r\n", 3), 3);
    close(fd);
    return realTruncate(handle, length);
}
}  // namespace

TEST_F(Sharing, AFileThatChangesWhileItsCopyIsMadeIsNotRebuilt) {
    writeFile("f", abc);
    openFile("f", 't');
    realTruncate = zorv::realHostCalls.truncate;
    zorv::hostCalls.truncate = truncateWhileAnotherAppends;
    writeLine("f", "X");
    EXPECT_EQ(pendingIoError, 5);
    EXPECT_EQ(zorv::firstIoFailure().step, zorv::IoStep::size);
    EXPECT_EQ(readFile("f"), abc + "D\r\n") << "the other program's change stays";
}
