/*
 * Checks how host error numbers become the runtime's codes and how checkIo ends a program while a
 * code is pending. Because checkIo then doesn't return, its calls run in a child, and the test
 * reads the child's exit status and output afterwards. pendingIoError is the state they share:
 * console output stops once it is set, and checkIo turns it into the message and the status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using zorv::pendingIoError;

TEST(IoCodes, HostErrorsMapToTheirCodes) {
    const std::vector<TestSupport::HostErrorCode> cases = TestSupport::posixErrorCodes();
    if (cases.empty()) {
        GTEST_SKIP() << "POSIX error numbers; Win32HostTest checks the Win32 ones";
    }
    for (auto [hostError, code] : cases) {
        EXPECT_EQ(zorv::Host::codeFor(hostError), code) << "errno " << hostError;
    }
}

TEST(CheckIo, ReturnsWhileNothingIsPending) {
    // A code left by an earlier test must not reach the child, where checkIo would stop on it.
    pendingIoError = 0;
    auto child = TestSupport::runInChild([] {
        zorv::Console::writeLine("before");
        zorv::checkIo();
        zorv::Console::writeLine("after");
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output, "before\r\nafter\r\n");
}

TEST(CheckIo, StopsTheProgramWithTheMessageAfterEarlierOutput) {
    auto child = TestSupport::runInChild([] {
        zorv::Console::writeLine("out");
        pendingIoError = 103;
        // The code is already pending, so this line must not come out, although checkIo hasn't run
        // yet.
        zorv::Console::writeLine("not shown");
        zorv::checkIo();
        zorv::Console::writeLine("not reached");
    });
    EXPECT_EQ(child.exitStatus, 103);
    // The first 5 bytes are "out" with CR LF. This stops the test if they are missing, because
    // substr(5) throws on a shorter string.
    ASSERT_EQ(child.output.substr(0, 5), "out\r\n");
    EXPECT_TRUE(TestSupport::isRuntimeErrorMessage(child.output.substr(5), 103)) << child.output;
}

TEST(CheckIo, ExitStatusIsTheLowByteAndTheCodeHasThreeDigits) {
    auto child = TestSupport::runInChild([] {
        pendingIoError = 2;
        zorv::checkIo();
    });
    EXPECT_EQ(child.exitStatus, 2);
    EXPECT_EQ(child.output.substr(0, 21), "Runtime error 002 at ");
}

TEST(CheckIo, TheLocationIsTheLineOfTheCall) {
    // The number added is the distance from this line to the checkIo call, so a line put in
    // between must be counted here too.
    const unsigned line = __LINE__ + 3;
    auto child = TestSupport::runInChild([] {
        pendingIoError = 5;
        zorv::checkIo();
    });
    char expected[40];
    // The location has at least four hexadecimal digits, so 60 would read 003C. Up to the colon
    // that is 21 + 4 + 1 = 26 characters, the length compared below.
    std::snprintf(expected, sizeof expected, "Runtime error 005 at %04X:", line);
    EXPECT_EQ(child.output.substr(0, 26), expected);
    EXPECT_TRUE(TestSupport::isRuntimeErrorMessage(child.output, 5)) << child.output;
}

TEST(CheckIo, OutputThatCouldNotBeWrittenEndsTheProgramWith101) {
    if (!TestSupport::hasFullDevice()) {
        GTEST_SKIP() << "no device here that takes no bytes (/dev/full)";
    }
    // At the end of the program, when nothing checked after the failure.
    auto atEnd = TestSupport::runInChild([] { zorv::Console::writeLine("lost"); }, "/dev/full");
    EXPECT_EQ(atEnd.exitStatus, 101);
    // At the next check, once the output has been handed to the host.
    auto atCheck = TestSupport::runInChild(
        [] {
            zorv::Console::writeLine("lost");
            zorv::Console::flush();
            zorv::checkIo();
            // Reached only if checkIo returns, that is, if the flush recorded no failure.
            zorv::terminate(0);
        },
        "/dev/full");
    EXPECT_EQ(atCheck.exitStatus, 101);
}
