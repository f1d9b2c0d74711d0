// checkIo ends a program as exit does: the program's own exit handlers and static destructors
// run, its buffered C streams come out, the runtime's hooks run once, and the status is the
// code's low byte.

#include <gtest/gtest.h>

#include <string>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>

#include "tests/support/TestSupport.hpp"

namespace {
class CheckIoExit : public TestSupport::TempFolder {};
}  // namespace

TEST_F(CheckIoExit, RunsTheProgramsOwnEndOfRunWorkOnce) {
    auto result = TestSupport::runProgram(ZORV_EXITING_PROGRAM, folder());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 2);
    const std::string console = "console before the failure\r\n";
    ASSERT_EQ(result.output.substr(0, console.size()), console) << result.output;
    std::string rest = result.output.substr(console.size());
    auto messageEnd = rest.find("\r\n");
    ASSERT_NE(messageEnd, std::string::npos) << result.output;
    EXPECT_TRUE(TestSupport::isRuntimeErrorMessage(rest.substr(0, messageEnd + 2), 2))
        << result.output;
    // The C streams are written out last, by exit, in the order the program wrote to them: the
    // runtime's hook ran inside checkIo, then the handler, then the static destructor.
    EXPECT_EQ(rest.substr(messageEnd + 2),
              "buffered before the failure\n"
              "shutdown hook ran\n"
              "exit handler ran\n"
              "static object destroyed\n");
}

// Output to a pipe whose reader has gone is output that could not be written: the program ends
// with 101, not on SIGPIPE.
TEST_F(CheckIoExit, ABrokenPipeOnStandardOutputEndsWith101) {
    TestSupport::ChildResult result;
    const bool ran = TestSupport::runWithOutputUnread(
        [] {
            zorv::Console::writeLine("nobody reads this");
            zorv::Console::flush();
            zorv::checkIo();
        },
        result);
    if (!ran) {
        GTEST_SKIP() << "a forked child with a pipe and SIGPIPE";
    }
    ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 101);
}
