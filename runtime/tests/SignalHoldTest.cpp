// Holding the termination signals: a signal that arrives while held takes effect at the last
// release (the default action ends the program then, a program's own handler runs then), and a
// file-size limit met while held is a failed write, not the end of the program.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"
#include "runtime/SignalHold.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::runInChild;
using zorv::Host::holdSignals;
using zorv::Host::releaseSignals;

// Writes straight to standard output, so that nothing waits in a buffer when a signal ends
// the child.
void say(const std::string& text) {
    ssize_t ignored = write(1, text.data(), text.size());
    static_cast<void>(ignored);
}

class SignalHold : public ::testing::TestWithParam<int> {};

TEST_P(SignalHold, HeldSignalEndsTheProgramOnlyAtTheLastRelease) {
    int number = GetParam();
    auto result = runInChild([number] {
        struct rlimit noCore {};
        setrlimit(RLIMIT_CORE, &noCore);
        {
            zorv::SignalHold outer;
            {
                zorv::SignalHold inner;
                raise(number);
                say("held;");
            }
            say("inner release;");
        }
        say("outlived the release;");
    });
    EXPECT_EQ(result.signal, number);
    EXPECT_EQ(result.output, "held;inner release;");
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalHold,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

volatile std::sig_atomic_t handled = 0;

void onSignal(int) { handled = handled + 1; }

void onFileSize(int) {}

TEST(SignalHoldHandlers, OwnHandlerRunsAfterReleaseAndActionsComeBack) {
    auto result = runInChild([] {
        struct sigaction own {};
        own.sa_handler = onSignal;
        sigemptyset(&own.sa_mask);
        sigaction(SIGTERM, &own, nullptr);
        own.sa_handler = onFileSize;
        sigaction(SIGXFSZ, &own, nullptr);
        holdSignals();
        raise(SIGTERM);
        raise(SIGTERM);
        say("while held " + std::to_string(handled) + ";");
        errno = EFBIG;
        releaseSignals();
        say(std::string(errno == EFBIG ? "error number kept;" : "error number lost;"));
        say("after release " + std::to_string(handled) + ";");
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        say(std::string(now.sa_handler == onFileSize ? "own SIGXFSZ handler back" : "lost"));
    });
    EXPECT_EQ(result.exitStatus, 0);
    // Two signals of one kind while blocked are delivered once.
    EXPECT_EQ(result.output,
              "while held 0;error number kept;after release 1;own SIGXFSZ handler back");
}

TEST(SignalHoldHandlers, SignalsTheProgramBlockedStayBlocked) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &interrupt, &before);
    holdSignals();
    releaseSignals();
    sigset_t after;
    sigprocmask(SIG_SETMASK, &before, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), 1);
    EXPECT_EQ(sigismember(&after, SIGTERM), 0);
}

int holdCalls = 0;
int releaseCalls = 0;

int failingHold() {
    ++holdCalls;
    zorv::Host::setLastError(EPERM);
    return -1;
}

int countingRelease() {
    ++releaseCalls;
    return 0;
}

TEST(SignalHoldHandlers, HostThatCannotHoldIsNotAskedToRelease) {
    zorv::hostCalls.holdSignals = failingHold;
    zorv::hostCalls.releaseSignals = countingRelease;
    errno = ENOSPC;
    holdSignals();
    holdSignals();
    releaseSignals();
    releaseSignals();
    releaseSignals();  // one too many: ignored
    int error = errno;
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(holdCalls, 1);
    EXPECT_EQ(releaseCalls, 0);
    EXPECT_EQ(error, ENOSPC);
}

class FileSizeLimit : public TestSupport::TempFolder, public ::testing::WithParamInterface<bool> {};

// Over the limit, an unheld write ends the program with SIGXFSZ; a held one fails with the
// code for a short write, and the default action is back afterwards.
TEST_P(FileSizeLimit, HeldLimitIsAFailedWrite) {
    bool held = GetParam();
    auto result = runInChild([held] {
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        zorv::Host::Handle big =
            zorv::Host::open("big", zorv::Host::openWrite | zorv::Host::openCreate);
        if (held) {
            holdSignals();
        }
        std::string block(8192, 'x');
        std::size_t written = zorv::Host::writeFull(big, block.data(), block.size());
        int code = zorv::Host::codeFor(zorv::Host::lastError());
        if (held) {
            releaseSignals();
        }
        zorv::Host::close(big);
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        say(std::to_string(written) + " written, code " + std::to_string(code) +
            (now.sa_handler == SIG_DFL ? ", default action back" : ", action lost"));
    });
    if (held) {
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "4096 written, code 101, default action back");
    } else {
        EXPECT_EQ(result.signal, SIGXFSZ);
        EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(TestSupport::readFile("big").size(), 4096U);
}

std::string heldOrNot(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "held" : "unheld";
}

INSTANTIATE_TEST_SUITE_P(HeldOrNot, FileSizeLimit, ::testing::Bool(), heldOrNot);

}  // namespace
