// Access rights for real: the checks run in a child that, when the test runs as root, gives up
// root for the unprivileged user "nobody" first, so that the host's permission checks apply.

#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/TextFile.hpp>
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using zorv::pendingIoError;
using zorv::ShortText;

constexpr uid_t nobody = 65534;

// What the child found, sent back through a pipe as plain bytes.
struct Findings {
    bool unprivileged = false;
    std::uint16_t blockOpenCode = 0;
    bool blockOpened = false;
    std::uint16_t textOpenCode = 0;
    char textLine[16] = {};
    std::uint16_t openFileCode = 0;
    std::uint16_t readLineCode = 0;
    char readLineText[16] = {};
    std::uint16_t writeLineCode = 0;
    std::uint16_t countLinesCode = 0;
    std::int32_t counted = -1;
    std::uint16_t lockedFolderCode = 0;
    std::uint16_t lockedFolderWriteCode = 0;
};

void keep(char (&into)[16], const ShortText& text) {
    std::memcpy(into, text.data(), text.size() < 15 ? text.size() : 15);
}

Findings look() {
    Findings found;
    found.unprivileged = geteuid() != 0;

    // A file that may be read but not written.
    pendingIoError = 0;
    zorv::BlockFile block;
    block.openRead("test.dat");
    found.blockOpenCode = pendingIoError;
    found.blockOpened = block.isOpen();

    pendingIoError = 0;
    zorv::TextFile text;
    text.openRead("test.dat");
    found.textOpenCode = pendingIoError;
    keep(found.textLine, text.readLine());
    text.close();

    pendingIoError = 0;
    zorv::LineFiles::openFile("test.dat", 't');
    found.openFileCode = pendingIoError;
    pendingIoError = 0;
    keep(found.readLineText, zorv::LineFiles::readLine("test.dat"));
    found.readLineCode = pendingIoError;
    pendingIoError = 0;
    zorv::LineFiles::writeLine("test.dat", "changed");
    found.writeLineCode = pendingIoError;
    pendingIoError = 0;
    found.counted = zorv::LineFiles::countLines("test.dat");
    found.countLinesCode = pendingIoError;

    // A file that may be written, in a current folder that may not: no scratch copy can be made.
    zorv::LineFiles::closeFile("test.dat");
    if (chdir("locked") != 0) {
        return found;
    }
    pendingIoError = 0;
    zorv::LineFiles::openFile("test.dat", 't');
    found.lockedFolderCode = pendingIoError;
    pendingIoError = 0;
    zorv::LineFiles::writeLine("test.dat", "changed");
    found.lockedFolderWriteCode = pendingIoError;
    return found;
}

class AccessRights : public Faults::ScratchFolder {};

TEST_F(AccessRights, AReadOnlyFileReadsAsTextButDoesNotOpenAsABlockFile) {
    const std::string content = "one\r\ntwo\r\n";
    ASSERT_EQ(chmod(folder().c_str(), 0777), 0);
    TestSupport::writeFile("test.dat", content);
    ASSERT_EQ(chmod("test.dat", 0444), 0);
    ASSERT_EQ(mkdir("locked", 0777), 0);
    TestSupport::writeFile("locked/test.dat", content);
    ASSERT_EQ(chmod("locked/test.dat", 0666), 0);
    ASSERT_EQ(chmod("locked", 0555), 0);

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        Findings found;
        bool dropped = geteuid() != 0 ||
                       (setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0);
        if (dropped) {
            found = look();
        }
        ssize_t put = write(channel[1], &found, sizeof found);
        _exit(put == static_cast<ssize_t>(sizeof found) ? 0 : 1);
    }
    close(channel[1]);
    Findings found;
    ssize_t got = read(channel[0], &found, sizeof found);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof found));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!found.unprivileged) {
        GTEST_SKIP() << "the child could not give up root";
    }

    EXPECT_EQ(found.blockOpenCode, 5) << "a block file asks for write access too";
    EXPECT_FALSE(found.blockOpened);
    EXPECT_EQ(found.textOpenCode, 0);
    EXPECT_STREQ(found.textLine, "one");
    // The scratch copy cannot be made from a source that does not open; the size query and the
    // close of the unopened source turn 5 into 103.
    EXPECT_EQ(found.openFileCode, 103);
    EXPECT_EQ(found.readLineCode, 0);
    EXPECT_STREQ(found.readLineText, "one");
    EXPECT_EQ(found.writeLineCode, 103);
    EXPECT_EQ(found.countLinesCode, 103);
    EXPECT_EQ(found.counted, 0);
    EXPECT_EQ(TestSupport::readFile("test.dat"), content);
    EXPECT_EQ(found.lockedFolderCode, 5) << "the scratch copy does not open, and nothing is copied";
    EXPECT_EQ(found.lockedFolderWriteCode, 5);
    EXPECT_EQ(TestSupport::readFile("locked/test.dat"), content);
    EXPECT_FALSE(TestSupport::exists("locked/DATA$$$$.0"));
    chmod("locked", 0755);
}

}  // namespace
