#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include <zorv/LineFiles.hpp>
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineFile;

namespace {

constexpr int threadCount = 6;
constexpr int linesEach = 12;
// Must be at least linesEach: the shared-file test writes one line a round, so with fewer rounds
// some lines would still hold "-" at the end.
constexpr int roundsEach = 24;

// In memory where the machine allows: the rewrites sync.
class LineFileThreadTest : public TestSupport::TempFolder {
protected:
    LineFileThreadTest() : TempFolder(true) {}
    void TearDown() override {
        // A code left pending by one test would otherwise make a later test's write on this thread
        // fail.
        LineFile::clearPending();
        TempFolder::TearDown();
    }
};

std::string textOf(int thread, int line, int round) {
    return "t" + std::to_string(thread) + " l" + std::to_string(line) + " r" +
           std::to_string(round);
}

std::string fileOf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line + "\r\n";
    }
    return bytes;
}

// Runs `work(t)` on `threadCount` threads at once; the failures each reports go to the test.
void onThreads(const std::function<std::string(int)>& work) {
    // One slot per thread, sized before any thread starts, so the workers need no lock.
    std::vector<std::string> failures(threadCount);
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(
            [&failures, &work, t] { failures[static_cast<std::size_t>(t)] = work(t); });
    }
    // The workers hold references to `failures` and `work`, so they must end before the results
    // are read or this function returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << "thread " << t;
    }
}

}  // namespace

// Each thread rewrites, reads, counts and ranges over a file of its own, with seeded line
// numbers; every file ends as its own thread left it.
TEST_F(LineFileThreadTest, ThreadsOnDistinctFiles) {
    std::vector<std::vector<std::string>> models(threadCount,
                                                 std::vector<std::string>(linesEach, "-"));
    for (int t = 0; t < threadCount; ++t) {
        writeFile("f" + std::to_string(t), fileOf(models[static_cast<std::size_t>(t)]));
    }
    onThreads([&models](int t) -> std::string {
        std::vector<std::string>& model = models[static_cast<std::size_t>(t)];
        std::error_code ec;
        LineFile file("f" + std::to_string(t), ec);
        if (ec) {
            return "open: " + ec.message();
        }
        std::uint32_t seed = 1800U + static_cast<std::uint32_t>(t);
        for (int round = 0; round < roundsEach; ++round) {
            // Unsigned arithmetic wraps, so a thread's sequence is the same in each run. Thread 0
            // goes from 1800 to 2052562593; shifted right by 8 that is 8017822, whose remainder by
            // 12 is 10, so n is 11.
            seed = seed * 1'103'515'245U + 12'345U;
            int n = 1 + static_cast<int>((seed >> 8) % linesEach);
            model[static_cast<std::size_t>(n - 1)] = textOf(t, n, round);
            file.write(n, model[static_cast<std::size_t>(n - 1)], ec);
            if (ec) {
                return "write: " + ec.message();
            }
            if (file.read(n, ec) != model[static_cast<std::size_t>(n - 1)] || ec) {
                return "read back line " + std::to_string(n);
            }
            if (file.count(ec) != linesEach || ec) {
                return "count";
            }
            // Rounds 0, 8 and 16 compare the whole file, which also catches a write that disturbed
            // another line.
            if (round % 8 == 0) {
                std::vector<std::string> seen;
                auto lines = file.lines(ec);
                for (const std::string& line : lines) {
                    seen.push_back(line);
                }
                if (seen != model || ec || lines.error()) {
                    return "range";
                }
            }
        }
        return "";
    });
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(readFile("f" + std::to_string(t)), fileOf(models[static_cast<std::size_t>(t)]));
    }
}

// Every thread has a handle of its own on one file and rewrites its own lines of it, while the
// others read theirs and range over the whole: each rewrite is whole to every reader, and the
// file ends with every thread's last text.
TEST_F(LineFileThreadTest, ThreadsOnOneFile) {
    // The threads take turns at the file's lock: on a loaded machine (under wine most of all) a
    // turn can come after the library's 5 s of patience, which is no fault of what the test
    // checks; its wait is long enough that only a lock never given back ends it.
    struct Patience {
        Patience() { zorv::setLockPatience(60'000); }
        Patience(const Patience&) = delete;
        Patience& operator=(const Patience&) = delete;
        ~Patience() { zorv::setLockPatience(5000); }
    } patience;
    constexpr int lines = threadCount * linesEach;
    writeFile("shared", fileOf(std::vector<std::string>(lines, "-")));
    onThreads([](int t) -> std::string {
        std::error_code ec;
        LineFile file("shared", ec);
        if (ec) {
            return "open: " + ec.message();
        }
        for (int round = 0; round < roundsEach; ++round) {
            int n = 1 + t * linesEach + round % linesEach;
            file.write(n, textOf(t, n, round), ec);
            if (ec) {
                return "write: " + ec.message();
            }
            if (file.read(n, ec) != textOf(t, n, round) || ec) {
                return "read back line " + std::to_string(n);
            }
            if (round % 8 == 0) {
                int seen = 0;
                auto all = file.lines(ec);
                for (const std::string& line : all) {
                    seen += line.empty() ? 0 : 1;
                }
                if (seen != lines || ec || all.error()) {
                    return "range saw " + std::to_string(seen) + " lines";
                }
            }
        }
        return "";
    });
    std::error_code ec;
    LineFile file("shared", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(file.count(ec), lines);
    for (int t = 0; t < threadCount; ++t) {
        for (int k = 0; k < linesEach; ++k) {
            int n = 1 + t * linesEach + k;
            int last = roundsEach - 1 - ((roundsEach - 1 - k) % linesEach);
            EXPECT_EQ(file.read(n, ec), textOf(t, n, last)) << "line " << n;
        }
    }
}

// A failed write leaves its code pending on its own thread only.
TEST_F(LineFileThreadTest, PendingCodesAreEachThreadsOwn) {
    writeFile("gone", "a\r\n");
    writeFile("kept", "a\r\n");
    std::error_code ec;
    LineFile gone("gone", ec);
    ASSERT_FALSE(ec);
    // The name is removed after the open succeeded, so the failure comes from the write.
    std::remove("gone");
    gone.write(1, "x", ec);
    ASSERT_EQ(ec, std::errc::no_such_file_or_directory);
    ASSERT_EQ(LineFile::pending(), ec);
    std::thread other([] {
        std::error_code mine;
        EXPECT_FALSE(LineFile::pending());
        EXPECT_EQ(LineFile::lastFailure().code, 0);
        LineFile kept("kept", mine);
        kept.write(1, "b", mine);
        EXPECT_FALSE(mine);
    });
    other.join();
    EXPECT_EQ(readFile("kept"), "b\r\n");
    LineFile kept("kept", ec);
    kept.write(1, "c", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << "still pending on this thread";
    EXPECT_EQ(readFile("kept"), "b\r\n");
    LineFile::clearPending();
    kept.write(1, "c", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile("kept"), "c\r\n");
}

// A call waiting for a file's lock holds up no call on another file: while one thread waits the
// whole patience for a lock that another program holds, the others read their own files to the
// end of their work.
TEST_F(LineFileThreadTest, ALockWaitHoldsUpNoOtherFile) {
    writeFile("locked", "a\n");
    for (int t = 1; t < 4; ++t) {
        writeFile("free" + std::to_string(t), TestSupport::numberedLines(200));
    }
    TestSupport::HeldLock lock("locked", true);
    ASSERT_TRUE(lock.held());
    std::atomic<bool> waiting{true};
    std::atomic<int> doneWhileWaiting{0};
    std::thread waiter([&waiting] {
        std::error_code ec;
        LineFile file("locked", ec);
        (void)file.read(1, ec);
        EXPECT_EQ(ec.value(), zorv::IoCode::lockedElsewhere) << ec.message();
        waiting = false;
    });
    std::vector<std::thread> readers;
    for (int t = 1; t < 4; ++t) {
        readers.emplace_back([t, &waiting, &doneWhileWaiting] {
            std::error_code ec;
            LineFile file("free" + std::to_string(t), ec);
            for (int round = 0; round < 200 && !ec; ++round) {
                (void)file.read(1 + round, ec);
            }
            EXPECT_FALSE(ec) << ec.message();
            if (waiting) {
                ++doneWhileWaiting;
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    waiter.join();
    EXPECT_EQ(doneWhileWaiting, 3) << "the readers ran while the wait went on";
}

// The units on one thread and handles on others at once: the handles touch none of the units'
// state (their pending code, failure record, slots, memos and kept bytes), so each side ends as
// it would alone.
TEST_F(LineFileThreadTest, TheUnitsOnOneThreadAndHandlesOnOthers) {
    writeFile("units", fileOf(std::vector<std::string>(linesEach, "-")));
    for (int t = 0; t < 3; ++t) {
        writeFile("handle" + std::to_string(t), fileOf(std::vector<std::string>(linesEach, "-")));
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(3);
    std::vector<std::string> failures(3);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &go, &failures] {
            while (!go) {
                std::this_thread::yield();
            }
            std::error_code ec;
            LineFile file("handle" + std::to_string(t), ec);
            for (int round = 0; round < roundsEach && !ec; ++round) {
                int n = 1 + round % linesEach;
                file.write(n, textOf(t, n, round), ec);
                if (!ec && file.read(n, ec) != textOf(t, n, round)) {
                    failures[static_cast<std::size_t>(t)] = "read back line " + std::to_string(n);
                }
            }
            if (ec) {
                failures[static_cast<std::size_t>(t)] = ec.message();
            }
        });
    }
    go = true;
    zorv::LineFiles::openFile("units", 't');
    for (int round = 0; round < roundsEach; ++round) {
        zorv::LineFiles::moveTo("units", round % linesEach);
        zorv::LineFiles::writeLine("units", zorv::ShortText(textOf(9, round % linesEach, round)));
        zorv::LineFiles::moveTo("units", round % linesEach);
        EXPECT_EQ(zorv::LineFiles::readLine("units").view(), textOf(9, round % linesEach, round));
    }
    zorv::LineFiles::closeFile("units");
    EXPECT_EQ(zorv::takeIoError(), 0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}
