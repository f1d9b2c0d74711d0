// A program that uses handles on several threads ends when main returns, within a bound: it is
// started, and ended by a kill at the bound, which then fails the test with the hang named.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::ChildProgram;

// The program's run takes about a second under wine (a few on a machine loaded three times
// over); the bound is many times that, so that only a hang meets it, and the suite's time limit
// (120 s) still names the test if the first run hangs.
constexpr auto bound = std::chrono::seconds(60);
constexpr int runs = 3;

class LineFileExit : public TestSupport::TempFolder {
protected:
    LineFileExit() : TempFolder(true) {}
};

TEST_F(LineFileExit, AProgramWithHandlesOnThreadsEndsWhenMainReturns) {
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProgram program;
        std::vector<std::string> arguments;
        if (!TestSupport::threadLocalDestructorsRunOnLiveObjects()) {
            arguments.emplace_back("--no-thread-local");
        }
        ASSERT_TRUE(program.start(ZORV_LINEFILE_EXIT_PROGRAM, arguments, folder(), "output.txt"));
        const auto started = std::chrono::steady_clock::now();
        while (!program.ended() && std::chrono::steady_clock::now() - started < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!program.ended()) {
            program.stop(TestSupport::Stop::kill);
            program.wait();
            FAIL() << "the program did not end within " << bound.count()
                   << " s, and was killed: a hang at its end (its output: \""
                   << TestSupport::readFile("output.txt") << "\")";
        }
        TestSupport::ChildResult result = program.wait();
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(TestSupport::readFile("output.txt"), "done\n");
    }
}

}  // namespace
