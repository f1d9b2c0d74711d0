// How readKey delimits key presses, on a keyboard simulated through the host call table: bytes
// arrive in chunks after given pauses, so timing cases run without real waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <zorv/Console.hpp>
#include <zorv/Screen.hpp>
#include "runtime/Host.hpp"
#include "runtime/posix/Terminal.hpp"

namespace {

using zorv::hostCalls;
using zorv::realHostCalls;
using zorv::realTerminalCalls;
using zorv::terminalCalls;

// Puts fakes into the host and terminal call tables, all working on one FakeKeyboard through a
// global pointer, and checks how many readKey calls a script of bytes and pauses is worth.
// fakePoll and fakeRead both go through arrivesWithin, which moves a due entry into the ready
// bytes and advances the clock that fakeClock reports. The fakes must be installed before readKey
// runs, and the fixture puts the real tables back afterwards. Requests for other descriptors or
// clocks are passed to the real calls.
struct Arrival {
    int afterMs;  // pause before these bytes arrive
    std::string bytes;
};

// The keyboard's clock: it only ever goes forward, across keyboards too, as readKey expects.
long long nowMs = 0;

// `next` is the first script entry that has not arrived, `ready` holds bytes that arrived but were
// not read, and `waitedMs` is the part of the next entry's pause already used up by polls that
// timed out.
struct FakeKeyboard {
    bool terminal = true;
    std::vector<Arrival> script;
    std::size_t next = 0;
    int waitedMs = 0;
    std::string ready;
    struct termios modes {};
    std::vector<struct termios> modesAtRead;
    int endOfInputReads = 0;
    std::string output;
    std::string outputAtFirstRead;
    bool anyRead = false;

    // Whether bytes are there within `timeoutMs` (negative: however long it takes).
    bool arrivesWithin(int timeoutMs) {
        if (!ready.empty()) {
            return true;
        }
        // With the script used up, no time passes even for a finite timeout. fakePoll reports this
        // as a timeout and fakeRead as end of input.
        if (next == script.size()) {
            return false;
        }
        // Timed-out polls count towards the pause. For a pause of 500 ms after a poll of 200 ms,
        // 300 ms remain: a poll of 300 ms gets the bytes, one of 299 ms does not.
        int remaining = script[next].afterMs - waitedMs;
        if (timeoutMs < 0 || remaining <= timeoutMs) {
            ready = script[next++].bytes;
            waitedMs = 0;
            // Only the remainder is added, since the earlier timeouts have already moved the
            // clock.
            nowMs += remaining;
            return true;
        }
        waitedMs += timeoutMs;
        nowMs += timeoutMs;
        return false;
    }
};

FakeKeyboard* keyboard = nullptr;

int fakeIsatty(zorv::Host::Handle handle) {
    if (handle != zorv::Host::standardInput) {
        return realHostCalls.isTerminal(handle);
    }
    if (!keyboard->terminal) {
        errno = ENOTTY;
        return 0;
    }
    return 1;
}

int fakeTcgetattr(int fd, struct termios* modes) {
    if (fd != 0) {
        return realTerminalCalls.tcgetattr(fd, modes);
    }
    if (!keyboard->terminal) {
        errno = ENOTTY;
        return -1;
    }
    *modes = keyboard->modes;
    return 0;
}

// `when` is ignored: the modes change at once and bytes in `ready` are kept, even for a request
// that would flush a real terminal's input.
int fakeTcsetattr(int fd, int when, const struct termios* modes) {
    if (fd != 0) {
        return realTerminalCalls.tcsetattr(fd, when, modes);
    }
    keyboard->modes = *modes;
    return 0;
}

int fakePoll(struct pollfd* fds, unsigned long count, int timeoutMs) {
    if (count != 1 || fds[0].fd != 0) {
        return realTerminalCalls.poll(fds, count, timeoutMs);
    }
    fds[0].revents = keyboard->arrivesWithin(timeoutMs) ? POLLIN : 0;
    return fds[0].revents != 0 ? 1 : 0;
}

// Naming the test's own process group as the foreground one makes readKey see itself in the
// foreground, however the test was started.
pid_t fakeTcgetpgrp(int fd) { return fd != 0 ? realTerminalCalls.tcgetpgrp(fd) : getpgrp(); }

int fakeClock(clockid_t clock, struct timespec* time) {
    if (clock != CLOCK_MONOTONIC) {
        return realTerminalCalls.clockGettime(clock, time);
    }
    time->tv_sec = static_cast<time_t>(nowMs / 1000);
    // Splits milliseconds into seconds and nanoseconds: 61250 gives 61 s and 250000000 ns.
    time->tv_nsec = static_cast<long>(nowMs % 1000) * 1000000L;
    return 0;
}

std::ptrdiff_t fakeRead(zorv::Host::Handle handle, void* buffer, std::size_t count) {
    if (handle != zorv::Host::standardInput) {
        return realHostCalls.read(handle, buffer, count);
    }
    // Keeps what had reached standard output before the first read, so a test can tell whether a
    // prompt was flushed before the wait.
    if (!keyboard->anyRead) {
        keyboard->anyRead = true;
        keyboard->outputAtFirstRead = keyboard->output;
    }
    keyboard->modesAtRead.push_back(keyboard->modes);
    // A negative timeout waits out any pause, so this fails only at the end of the script, where 0
    // is the usual sign for end of input.
    if (!keyboard->arrivesWithin(-1)) {
        ++keyboard->endOfInputReads;
        return 0;
    }
    // Bytes beyond `count` stay in `ready`: a one-byte read of an arrow key leaves "[A" for the
    // next poll or read.
    std::size_t n = std::min(count, keyboard->ready.size());
    std::memcpy(buffer, keyboard->ready.data(), n);
    keyboard->ready.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t fakeWrite(zorv::Host::Handle handle, const void* buffer, std::size_t count) {
    if (handle != zorv::Host::standardOutput) {
        return realHostCalls.write(handle, buffer, count);
    }
    keyboard->output.append(static_cast<const char*>(buffer), count);
    return static_cast<std::ptrdiff_t>(count);
}

// The modes of an ordinary line-editing terminal, with echo and signal keys on. Tests start from
// them and expect them back after each readKey.
struct termios cookedModes() {
    struct termios modes {};
    modes.c_iflag = ICRNL | IXON;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VINTR] = 3;
    return modes;
}

// Compares the flags and control characters one by one, because a memcmp of the whole struct could
// also see padding. Line speeds are left out.
bool sameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class ReadKey : public ::testing::Test {
protected:
    void SetUp() override {
        keyboard = &fake_;
        fake_.modes = cookedModes();
        hostCalls.isTerminal = fakeIsatty;
        terminalCalls.tcgetattr = fakeTcgetattr;
        terminalCalls.tcsetattr = fakeTcsetattr;
        terminalCalls.poll = fakePoll;
        terminalCalls.tcgetpgrp = fakeTcgetpgrp;
        terminalCalls.clockGettime = fakeClock;
        hostCalls.read = fakeRead;
        hostCalls.write = fakeWrite;
    }
    void TearDown() override {
        // The real calls come back before the pointer is cleared, since the fakes use `keyboard`
        // without a null check.
        hostCalls = realHostCalls;
        terminalCalls = realTerminalCalls;
        keyboard = nullptr;
    }

    // Calls readKey until it finds the input at its end; the number of presses it returned for.
    int pressesIn(std::vector<Arrival> script) {
        // Assigning to the member resets the keyboard in place, so `keyboard` still points to it
        // and the installed fakes need no change.
        fake_ = FakeKeyboard{};
        fake_.modes = cookedModes();
        fake_.terminal = terminal_;
        fake_.script = std::move(script);
        nowMs += 60000;  // far from any earlier key press
        int presses = 0;
        // The bound turns a readKey that never meets the end into a wrong count of 64 instead of a
        // hang.
        for (int calls = 0; calls < 64; ++calls) {
            int endsBefore = fake_.endOfInputReads;
            zorv::Screen::readKey();
            // Only a read at the end of the script raises this counter, not a poll. A final lone
            // Escape, which ends by a timeout, therefore still counts as a press.
            if (fake_.endOfInputReads != endsBefore) {
                break;
            }
            ++presses;
        }
        return presses;
    }

    FakeKeyboard fake_;
    // Kept outside fake_, which pressesIn replaces as a whole; a test sets it before calling
    // pressesIn.
    bool terminal_ = true;
};

struct KeyCase {
    const char* name;
    std::vector<Arrival> script;
    int presses;
};

TEST_F(ReadKey, CountsEachKeyOfATerminalOnce) {
    // An Escape joined by "[" or "O" up to `gap` later is still one press. At gap + 1 the arrow
    // falls apart into Escape, "[" and "A", hence three.
    const int gap = zorv::Screen::keySequenceGapMs;
    // After an Escape, an "x" or a second Escape that comes later than this is a press of its own.
    const int lone = zorv::Screen::loneEscapeMs;
    // In UTF-8 the lead byte C3 calls for one continuation byte, so C3 A9 is one press but C3 with
    // "z" is two. Likewise an Escape inside an unfinished sequence starts a new press.
    const KeyCase cases[] = {
        {"letter", {{0, "a"}}, 1},
        {"three letters at once", {{0, "abc"}}, 3},
        {"Enter", {{0, "\r"}}, 1},
        {"arrow key", {{0, "\x1b[A"}}, 1},
        {"two arrow keys at once", {{0, "\x1b[A\x1b[B"}}, 2},
        {"Ctrl-Right", {{0, "\x1b[1;5C"}}, 1},
        {"F1 as SS3", {{0, "\x1bOP"}}, 1},
        {"F5", {{0, "\x1b[15~"}}, 1},
        {"F1 of the Linux console", {{0, "\x1b[[A"}}, 1},
        {"Alt-x", {{0, "\x1bx"}}, 1},
        {"Alt-Backspace", {{0, "\x1b\x7f"}}, 1},
        {"Alt-Up", {{0, "\x1b\x1b[A"}}, 1},
        {"Alt-e-acute", {{0, "\x1b\xC3\xA9"}}, 1},
        {"two-byte character", {{0, "\xC3\xA9"}}, 1},
        {"three-byte character", {{0, "\xE2\x82\xAC"}}, 1},
        {"four-byte character", {{0, "\xF0\x9F\x98\x80"}}, 1},
        {"characters then a letter", {{0, "\xC3\xA9\xE2\x82\xACz"}}, 3},
        {"lead byte cut short by a letter", {{0, "\xC3z"}}, 2},
        {"stray continuation byte", {{0, "\x80z"}}, 2},
        {"sequence cut short by an escape", {{0, "\x1b[\x1b[A"}}, 2},
        {"Escape alone", {{0, "\x1b"}}, 1},
        {"Escape, then a letter after the gap", {{0, "\x1b"}, {gap + 1, "a"}}, 2},
        {"three Escapes at once", {{0, "\x1b\x1b\x1b"}}, 2},
        {"arrow split after Escape", {{0, "\x1b"}, {gap / 2, "[A"}}, 1},
        {"arrow split after the bracket", {{0, "\x1b["}, {gap - 1, "A"}}, 1},
        {"Ctrl-Right split twice", {{0, "\x1b[1"}, {gap / 2, ";5"}, {gap / 2, "C"}}, 1},
        {"character split", {{0, "\xE2"}, {gap / 2, "\x82"}, {gap / 2, "\xAC"}}, 1},
        {"arrow with its bytes 150 ms apart", {{0, "\x1b"}, {150, "["}, {150, "A"}}, 1},
        {"arrow with its bytes the longest gap apart", {{0, "\x1b"}, {gap, "["}, {gap, "A"}}, 1},
        {"F1 as SS3 split after Escape", {{0, "\x1b"}, {gap / 2, "OP"}}, 1},
        {"Escape, then a letter soon after", {{0, "\x1b"}, {lone + 1, "x"}}, 2},
        {"Escape twice, a moment apart", {{0, "\x1b"}, {lone + 1, "\x1b"}}, 2},
        {"arrow broken by a long pause", {{0, "\x1b"}, {gap + 1, "[A"}}, 3},
        {"keys typed apart", {{0, "a"}, {500, "\x1b[A"}, {500, "b"}}, 3},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(pressesIn(c.script), c.presses) << c.name;
    }
}

TEST_F(ReadKey, AnEscapeAloneEndsItsWaitAfterTheShortBound) {
    fake_.script = {{0, "\x1b"}, {1000, "x"}};
    long long start = nowMs;
    zorv::Screen::readKey();
    // The equality can be exact because the clock moves only by simulated waits.
    EXPECT_EQ(nowMs - start, zorv::Screen::loneEscapeMs);
    EXPECT_EQ(fake_.next, 1U) << "the letter after it was not waited for";
    EXPECT_TRUE(sameModes(fake_.modes, cookedModes()));
    zorv::Screen::readKey();
    EXPECT_EQ(fake_.next, 2U);
    EXPECT_EQ(fake_.ready, "");
}

TEST_F(ReadKey, TakesEveryByteOfOtherInputAsOnePress) {
    // Without a terminal there is no grouping: the three bytes of an arrow key are three presses,
    // and an empty script gives 0 because the first call already meets the end.
    terminal_ = false;
    const KeyCase cases[] = {
        {"arrow key", {{0, "\x1b[A"}}, 3},
        {"two-byte character", {{0, "\xC3\xA9"}}, 2},
        {"Escape", {{0, "\x1b"}}, 1},
        {"nothing", {}, 0},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(pressesIn(c.script), c.presses) << c.name;
        // fakeTcsetattr stores modes even when the input is no terminal, so an attempt to switch
        // them and leave them switched would show here.
        EXPECT_TRUE(sameModes(fake_.modes, cookedModes())) << c.name;
    }
}

TEST_F(ReadKey, WaitsWithoutEchoAndPutsTheModesBack) {
    // The pause puts "x" in a later entry, so `next` shows whether the first call read past the
    // arrow key.
    fake_.script = {{0, "\x1b[A"}, {300, "x"}};
    zorv::Console::write("Press any key");
    zorv::Screen::readKey();

    EXPECT_EQ(fake_.outputAtFirstRead, "Press any key");
    ASSERT_FALSE(fake_.modesAtRead.empty());
    for (const struct termios& modes : fake_.modesAtRead) {
        EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), 0U);
        EXPECT_NE(modes.c_lflag & ISIG, 0U) << "Ctrl-C must still raise SIGINT";
        // One byte at least and no timer: a read blocks until a key arrives instead of returning
        // empty.
        EXPECT_EQ(modes.c_cc[VMIN], 1);
        EXPECT_EQ(modes.c_cc[VTIME], 0);
        EXPECT_EQ(modes.c_iflag, cookedModes().c_iflag);
        EXPECT_EQ(modes.c_oflag, cookedModes().c_oflag);
    }
    EXPECT_TRUE(sameModes(fake_.modes, cookedModes()));
    EXPECT_EQ(fake_.ready, "") << "the arrow key was taken whole";
    EXPECT_EQ(fake_.next, 1U) << "nothing after the arrow key was read";

    // The second call must switch the modes and put them back again, not rely on what the first
    // one left.
    zorv::Screen::readKey();
    EXPECT_EQ(fake_.next, 2U);
    EXPECT_TRUE(sameModes(fake_.modes, cookedModes()));
}

}  // namespace
