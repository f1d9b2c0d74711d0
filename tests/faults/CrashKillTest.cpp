// A crash in the middle: a child rewrites a line of a file of a few megabytes over and over and
// is killed with SIGKILL at random moments. After each kill the file holds one of its two whole
// versions, or else the scratch copy holds the version the file had before the rewrite began.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "linefiles/LineFiles.hpp"
#include "runtime/IoError.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using Runtime::ShortText;
using TestSupport::readFile;
using TestSupport::writeFile;

const std::string lineA = "version A of the first line";
const std::string lineB = "the first line, version B";

std::string body() {
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) {
        text +=
            "line " + std::to_string(i) + " of the body, carried over whole by every rewrite\r\n";
    }
    return text;
}

// Rewrites the first line of test.dat with the other version each time until it is killed, so
// that every rewrite changes the file.
[[noreturn]] void rewriteForever(int readyFd) {
    LineFiles::openFile("test.dat", 't');
    bool writeA = LineFiles::readLine("test.dat").view() != lineA;
    char ready = Runtime::pendingIoError == 0 ? 'r' : 'f';
    (void)!write(readyFd, &ready, 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        LineFiles::rewindTo("test.dat", 0);
        LineFiles::writeLine("test.dat", ShortText(writeA ? lineA : lineB));
        writeA = !writeA;
        if (Runtime::pendingIoError != 0) {
            _exit(2);
        }
    }
    _exit(0);
}

class CrashKill : public Faults::ScratchFolder {};

TEST_F(CrashKill, AKillDuringARewriteLeavesAWholeCopy) {
    const std::string rest = body();
    const std::string versionA = lineA + "\r\n" + rest;
    const std::string versionB = lineB + "\r\n" + rest;

    // One rewrite, timed, sets the range of the random moments.
    writeFile("test.dat", versionA);
    LineFiles::openFile("test.dat", 't');
    auto start = std::chrono::steady_clock::now();
    LineFiles::writeLine("test.dat", ShortText(lineA));
    auto oneRewrite = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(readFile("test.dat"), versionA);
    Faults::resetLineFiles();

    std::mt19937 random(20261220);
    std::uniform_int_distribution<long> delay(0, 3 * oneRewrite.count() + 200);
    constexpr int kills = 300;
    int whole = 0;
    int scratchOnly = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int done = 0;
    for (; done < kills && std::chrono::steady_clock::now() < deadline; ++done) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            rewriteForever(ready[1]);
        }
        close(ready[1]);
        char word = 0;
        ASSERT_EQ(read(ready[0], &word, 1), 1);
        close(ready[0]);
        ASSERT_EQ(word, 'r');
        usleep(static_cast<useconds_t>(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the child ended by itself with status " << WEXITSTATUS(status);

        std::string file = readFile("test.dat");
        if (file == versionA || file == versionB) {
            ++whole;
            continue;
        }
        // Cut off while being rebuilt: the rebuild writes the new first line first, and the
        // scratch copy must hold the other, whole version.
        std::string scratch = readFile("DATA$$$$.0");
        const std::string* expected = &versionA;
        if (file.compare(0, lineA.size(), lineA) == 0) {
            expected = &versionB;
        } else if (file.compare(0, lineB.size(), lineB) != 0) {
            expected = scratch == versionB ? &versionB : &versionA;
        }
        ASSERT_EQ(scratch.size(), expected->size())
            << "kill " << done << ": file of " << file.size() << " bytes";
        ASSERT_TRUE(scratch == *expected) << "kill " << done;
        ++scratchOnly;
        writeFile("test.dat", scratch);  // as a user would put it back
    }
    std::printf(
        "%d kills, one rewrite %lld us: %d left a whole file, %d left the whole old content in the "
        "scratch copy only\n",
        done, static_cast<long long>(oneRewrite.count()), whole, scratchOnly);
    EXPECT_GE(done, 100);
    EXPECT_GT(scratchOnly, 0) << "no kill landed inside a rebuild";
}

}  // namespace
