// A crash in the middle: a child rewrites a line of a file over and over and is stopped at
// random moments by SIGKILL, SIGINT or SIGTERM; then a second program only opens the file.
// Afterwards the file holds one of its two whole versions. SIGINT and SIGTERM wait for the
// rewrite, so after them the file is whole even before the second program runs. One test
// stops rewrites of a file of a few megabytes 300 times; the other, of a file of tens of
// megabytes, 20 times (ZORV_KILL_RUNS sets how many; a few hundred for a full run).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::ShortText;

const std::string lineA = "version A of the first line";
const std::string lineB = "the first line, version B";

std::string body(std::size_t bytes = 3'000'000) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text +=
            "line " + std::to_string(i) + " of the body, carried over whole by every rewrite\r\n";
    }
    return text;
}

// Rewrites the first line of test.dat with the other version each time until it is killed, so
// that every rewrite changes the file.
[[noreturn]] void rewriteForever(int readyFd) {
    zorv::LineFiles::openFile("test.dat", 't');
    bool writeA = zorv::LineFiles::readLine("test.dat").view() != lineA;
    char ready = zorv::pendingIoError == 0 ? 'r' : 'f';
    (void)!write(readyFd, &ready, 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        zorv::LineFiles::rewindTo("test.dat", 0);
        zorv::LineFiles::writeLine("test.dat", ShortText(writeA ? lineA : lineB));
        writeA = !writeA;
        if (zorv::pendingIoError != 0) {
            _exit(2);
        }
    }
    _exit(0);
}

class CrashKill : public Faults::ScratchFolder {};

// The next program: it only opens the file, which finishes a rewrite that was cut off.
int openInAnotherProgram() {
    pid_t child = fork();
    if (child == 0) {
        Faults::resetLineFiles();
        zorv::LineFiles::openFile("test.dat", 't');
        _exit(zorv::pendingIoError == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(CrashKill, AKillDuringARewriteLeavesAWholeCopy) {
    const std::string rest = body();
    const std::string versionA = lineA + "\r\n" + rest;
    const std::string versionB = lineB + "\r\n" + rest;

    // One rewrite, timed, sets the range of the random moments.
    writeFile("test.dat", versionA);
    zorv::LineFiles::openFile("test.dat", 't');
    auto start = std::chrono::steady_clock::now();
    zorv::LineFiles::writeLine("test.dat", ShortText(lineA));
    auto oneRewrite = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(readFile("test.dat"), versionA);
    Faults::resetLineFiles();

    std::mt19937 random(20261220);
    std::uniform_int_distribution<long> delay(0, 3 * oneRewrite.count() + 200);
    constexpr int signals[] = {SIGKILL, SIGINT, SIGTERM};
    constexpr int kills = 300;
    int whole = 0;
    int putBack = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int done = 0;
    for (; done < kills && std::chrono::steady_clock::now() < deadline; ++done) {
        int signal = signals[done % 3];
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
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the child ended by itself with status " << WEXITSTATUS(status);

        std::string file = readFile("test.dat");
        bool wholeNow = file == versionA || file == versionB;
        if (signal != SIGKILL) {
            ASSERT_TRUE(wholeNow) << "kill " << done << ": signal " << signal
                                  << " cut a rewrite off, leaving " << file.size() << " bytes";
        }
        ASSERT_EQ(openInAnotherProgram(), 0) << "kill " << done;
        std::string after = readFile("test.dat");
        ASSERT_TRUE(after == versionA || after == versionB)
            << "kill " << done << ": " << after.size() << " bytes after the next open";
        if (!wholeNow) {
            ++putBack;
        } else {
            ++whole;
            // A kill between the new content reaching the file and the mark going leaves the
            // mark: the next open then puts the old content back, which is whole too. The
            // signals that wait for the rewrite never leave a mark.
            if (signal != SIGKILL) {
                ASSERT_TRUE(after == file) << "kill " << done << ": a whole file was changed";
            }
        }
        ASSERT_EQ(readFile("DATA$$$$.0"), after) << "kill " << done << ": the mark stayed";
    }
    std::printf(
        "%d of %d kills (SIGKILL, SIGINT, SIGTERM in turn; a slow machine runs out of time "
        "first), one rewrite %lld us: %d left a whole file, %d were put back by the next "
        "program's open\n",
        done, kills, static_cast<long long>(oneRewrite.count()), whole, putBack);
    // Only the full count of kills is sure to land some inside a rebuild.
    if (done == kills) {
        EXPECT_GT(putBack, 0) << "no kill landed inside a rebuild";
    }
}

int killRuns() {
    const char* runs = std::getenv("ZORV_KILL_RUNS");
    int count = runs != nullptr ? std::atoi(runs) : 0;
    return count > 0 ? count : 20;
}

const char* signalName(int number) {
    return number == SIGKILL ? "SIGKILL" : number == SIGINT ? "SIGINT" : "SIGTERM";
}

TEST_F(CrashKill, StopsOfALargeRewriteLeaveAWholeFileForTheNextProgram) {
    const std::string rest = body(24'000'000);
    const std::string versionA = lineA + "\r\n" + rest;
    const std::string versionB = lineB + "\r\n" + rest;
    auto isWhole = [&](const std::string& file) { return file == versionA || file == versionB; };

    writeFile("test.dat", versionA);
    zorv::LineFiles::openFile("test.dat", 't');
    auto start = std::chrono::steady_clock::now();
    zorv::LineFiles::writeLine("test.dat", ShortText(lineB));
    auto oneRewrite = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(readFile("test.dat"), versionB);
    Faults::resetLineFiles();

    std::mt19937 random(20261221);
    std::uniform_int_distribution<long> delay(0, 3 * oneRewrite.count() + 200);
    const int stops[] = {SIGKILL, SIGINT, SIGTERM};
    const int runs = killRuns();
    int cutByKill = 0;
    auto began = std::chrono::steady_clock::now();
    auto deadline = began + std::chrono::seconds(40 + runs / 2);
    int done = 0;
    for (; done < runs && std::chrono::steady_clock::now() < deadline; ++done) {
        int number = stops[done % 3];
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
        kill(child, number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number)
            << "run " << done << ": the child did not end by " << signalName(number);

        std::string file = readFile("test.dat");
        if (number != SIGKILL) {
            EXPECT_TRUE(isWhole(file))
                << "run " << done << ": " << signalName(number) << " cut the rewrite, the file has "
                << file.size() << " bytes";
        } else if (!isWhole(file)) {
            ++cutByKill;
        }
        ASSERT_EQ(openInAnotherProgram(), 0) << "run " << done;
        file = readFile("test.dat");
        ASSERT_TRUE(isWhole(file)) << "run " << done << " (" << signalName(number)
                                   << "): after the next openFile the file has " << file.size()
                                   << " bytes, a whole version " << versionA.size();
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    // The time bound only ends the loop early: a slow machine checks fewer stops.
    std::printf(
        "%d of %d stops of a %zu-byte rewrite (%lld us) in %lld ms; %d SIGKILLs cut it, all "
        "whole after the next openFile\n",
        done, runs, versionA.size(), static_cast<long long>(oneRewrite.count()),
        static_cast<long long>(took.count()), cutByKill);
}

}  // namespace
