#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using zorv::pendingIoError;

// ENOMEDIUM is Linux's own; a build without the Linux-only paths takes it as any other error.
#if defined(ZORV_PORTABLE_POSIX)
constexpr int noMediumCode = 162;
#else
constexpr int noMediumCode = 152;
#endif

TEST(IoCodes, HostErrorsMapToTheirCodes) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX error numbers; Win32HostTest checks the Win32 ones";
#else
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},    {EMFILE, 4},
        {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},        {EISDIR, 5},   {EEXIST, 5},
        {ETXTBSY, 5}, {EBADF, 6},   {ENOSPC, 101},     {EDQUOT, 101}, {EFBIG, 101},
        {EROFS, 150}, {ENXIO, 5},   {ENODEV, 152},     {EIO, 162},    {EPIPE, 101},
    };
    for (auto [hostErrno, code] : cases) {
        EXPECT_EQ(zorv::Host::codeFor(hostErrno), code) << "errno " << hostErrno;
    }
    EXPECT_EQ(zorv::Host::codeFor(ENOMEDIUM), noMediumCode);
#endif
}

TEST(CheckIo, ReturnsWhileNothingIsPending) {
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
        zorv::Console::writeLine("not shown");
        zorv::checkIo();
        zorv::Console::writeLine("not reached");
    });
    EXPECT_EQ(child.exitStatus, 103);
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
    const unsigned line = __LINE__ + 3;
    auto child = TestSupport::runInChild([] {
        pendingIoError = 5;
        zorv::checkIo();
    });
    char expected[40];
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
            zorv::terminate(0);
        },
        "/dev/full");
    EXPECT_EQ(atCheck.exitStatus, 101);
}
