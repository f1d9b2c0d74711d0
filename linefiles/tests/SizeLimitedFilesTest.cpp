// A limit on file sizes met by a copy or by a rebuild: a code instead of an end by SIGXFSZ,
// and the old content kept.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

class SizeLimitedFiles : public TestSupport::TempFolder {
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

// Runs `body` in a child limited to files of `bytes`: the code it left pending, or -1 when a
// signal ended it.
int pendingUnderLimit(std::size_t bytes, void (*body)()) {
    pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        body();
        _exit(pendingIoError);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Under the limit the copies of openFile and copyFile record 101 instead of ending the program.
TEST_F(SizeLimitedFiles, ACopyGives101) {
    const std::string big = TestSupport::numberedLines(5000);
    writeFile("big.txt", big);
    struct Copy {
        const char* what;
        void (*make)();
    };
    const Copy copies[] = {{"openFile", [] { openFile("big.txt", 't'); }},
                           {"copyFile", [] { copyFile("big.txt", "copy.txt"); }}};
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.what);
        std::remove("DATA$$$$.0");
        EXPECT_EQ(pendingUnderLimit(big.size() / 2, copy.make), 101);
        EXPECT_TRUE(readFile("big.txt") == big);
    }
}

// The rebuild's write past the limit fails (SIGXFSZ is ignored while the file is rebuilt):
// 101, and the old content is put back.
TEST_F(SizeLimitedFiles, TheRebuildGives101AndPutsTheOldContentBack) {
    const std::string old = TestSupport::numberedLines(2000);
    writeFile("f", old);
    // Room for the scratch copy and its mark, not for a file grown by 500 empty lines.
    EXPECT_EQ(pendingUnderLimit(old.size() + 400,
                                [] {
                                    openFile("f", 't');
                                    lineSlots[0].linePos = 2500;
                                    writeLine("f", "past the end");
                                }),
              101);
    EXPECT_TRUE(readFile("f") == old);
    EXPECT_TRUE(readFile("DATA$$$$.0") == old) << "no mark left behind";
}
