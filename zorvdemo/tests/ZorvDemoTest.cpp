// ZORVDEMO end to end: the exact bytes it writes through pipes, and its behaviour on a
// pseudo-terminal, where it runs in its own foreground process group as under a shell.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <zorv/Screen.hpp>
#include "tests/support/TestSupport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// How long to wait for the demo to answer before taking it as hung: long enough for the slowest
// machine that runs the suite (an emulator on two cores); a demo that answers ends the wait.
constexpr auto deadline = std::chrono::seconds(30);
constexpr const char* demoPath = ZORVDEMO_PATH;

// What the demo writes when standard output is not a terminal: a form feed for each cleared
// page, CR LF line ends.
std::string expectedOutput() {
    const std::string banner = "ZORVDEMO - A demonstration of the ZorvString unit.\r\n";
    const std::string pageEnd = "\r\n\r\n\r\nPress any key to continue...\r\n";
    std::string output;
    output += "\f" + banner + pageEnd;
    output += "\f" + banner + "\r\n";
    output += "The string    :  for i         := 1 to        100 do begin\r\n";
    output += "\r\n";
    output += "\"compacts\" to :  for i := 1 to 100 do begin\r\n" + pageEnd;
    output += "\f" + banner + "\r\n\r\n";
    output += "The same string \"toUppers\" to :  FOR I         := 1 TO        100 DO BEGIN\r\n";
    output += pageEnd;
    output += "\f" + banner + "\r\n\r\n";
    output += "The string    : HELLO WORLD\r\n";
    output += "\"toLowers\" to : hello world\r\n" + pageEnd;
    output += "\f" + banner + "\r\n\r\n";
    output += "The string 1123 is numerical data.\r\n" + pageEnd;
    output += "\f" + banner + "\r\n\r\n";
    return output;
}

// The same on a terminal with the usual output modes: the ANSI clear for the form feed, and
// the terminal's own CR before each LF.
std::string expectedTerminalOutput() {
    std::string result;
    for (char c : expectedOutput()) {
        if (c == '\f') {
            result += "\x1b[H\x1b[2J";
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    return result;
}

std::size_t countOf(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Reads whatever `fd` has now into `into`; false once it is at its end.
bool drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

// ---- Through pipes ---------------------------------------------------------------------------

struct PipeRun {
    std::string output;
    std::string errors;
    int status = -1;
};

// Runs the demo with `input` on standard input (or /dev/null), standard output to a pipe (or
// /dev/full), and collects both output streams.
PipeRun runThroughPipes(const std::string* input, bool outputToFullDisk) {
    int in[2] = {-1, -1};
    int out[2];
    int err[2];
    if (input != nullptr) {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(write(in[1], input->data(), input->size()), static_cast<ssize_t>(input->size()));
        close(in[1]);
    }
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t child = fork();
    if (child == 0) {
        int stdinFd = input != nullptr ? in[0] : open("/dev/null", O_RDONLY);
        int stdoutFd = outputToFullDisk ? open("/dev/full", O_WRONLY) : out[1];
        dup2(stdinFd, 0);
        dup2(stdoutFd, 1);
        dup2(err[1], 2);
        TestSupport::execProgram(demoPath);
    }
    if (input != nullptr) {
        close(in[0]);
    }
    close(out[1]);
    close(err[1]);
    PipeRun run;
    bool outOpen = true;
    bool errOpen = true;
    auto until = Clock::now() + deadline;
    while ((outOpen || errOpen) && Clock::now() < until) {
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, 100);
        if (outOpen && fds[0].revents != 0) {
            outOpen = drain(out[0], run.output);
        }
        if (errOpen && fds[1].revents != 0) {
            errOpen = drain(err[0], run.errors);
        }
    }
    EXPECT_FALSE(outOpen || errOpen) << "zorvdemo did not finish";
    if (outOpen || errOpen) {
        kill(child, SIGKILL);
    }
    waitpid(child, &run.status, 0);
    close(out[0]);
    close(err[0]);
    return run;
}

TEST(ZorvDemoThroughPipes, WritesAllFivePagesAndEndsWithStatusZero) {
    const std::string fewKeys = "\x1b[A";
    const std::string manyKeys(100, 'k');
    struct Case {
        const char* name;
        const std::string* input;
    };
    const Case cases[] = {
        {"input at its end from the start", nullptr},
        {"fewer bytes than pages", &fewKeys},
        {"more bytes than pages", &manyKeys},
    };
    for (const Case& c : cases) {
        PipeRun run = runThroughPipes(c.input, false);
        EXPECT_EQ(run.output, expectedOutput()) << c.name;
        EXPECT_EQ(run.errors, "") << c.name;
        ASSERT_TRUE(WIFEXITED(run.status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << c.name;
    }
}

TEST(ZorvDemoThroughPipes, StopsWithARuntimeErrorWhenOutputFails) {
    PipeRun run = runThroughPipes(nullptr, true);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 101);
    EXPECT_EQ(run.errors.rfind("Runtime error 101 at ", 0), 0U) << run.errors;
}

// ---- On a pseudo-terminal --------------------------------------------------------------------

bool sameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The demo on a fresh pseudo-terminal, under a session leader that does what a job-control
// shell does: it runs the demo in a process group of its own, in the terminal's foreground or
// in the background, takes the terminal back when the demo stops, and continues it on `fg`
// (handing the terminal over) or `bg`. The leader passes on the demo's pid and each change of
// its wait status through a pipe.
class DemoOnTerminal {
public:
    enum class Start : std::uint8_t { foreground, background };

    // `shellModes`, when given, are the terminal's modes while the demo starts, in place of the
    // initial ones (a shell's own modes at its prompt).
    explicit DemoOnTerminal(Start start = Start::foreground,
                            const struct termios* shellModes = nullptr) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        EXPECT_EQ(tcgetattr(slave_, &initialModes_), 0);
        if (shellModes != nullptr) {
            setModes(*shellModes);
        }
        int report[2];
        int commands[2];
        EXPECT_EQ(pipe(report), 0);
        EXPECT_EQ(pipe(commands), 0);
        leader_ = fork();
        if (leader_ == 0) {
            close(master_);
            close(report[0]);
            close(commands[1]);
            runLeader(report[1], commands[0], start == Start::foreground);
        }
        close(report[1]);
        close(commands[0]);
        report_ = report[0];
        commands_ = commands[1];
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        EXPECT_TRUE(readReport(&demo_, sizeof demo_)) << "no demo process";
    }

    DemoOnTerminal(const DemoOnTerminal&) = delete;
    DemoOnTerminal& operator=(const DemoOnTerminal&) = delete;

    ~DemoOnTerminal() {
        if (!ended_ && demo_ > 0) {
            kill(demo_, SIGKILL);
        }
        if (leader_ > 0) {
            int status = 0;
            waitpid(leader_, &status, 0);
        }
        close(commands_);
        close(report_);
        close(master_);
        close(slave_);
    }

    [[nodiscard]] const struct termios& initialModes() const { return initialModes_; }

    [[nodiscard]] struct termios modes() const {
        struct termios now {};
        tcgetattr(slave_, &now);
        return now;
    }

    void setModes(const struct termios& modes) { EXPECT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0); }

    [[nodiscard]] bool switched() const { return (modes().c_lflag & (ICANON | ECHO)) == 0; }

    [[nodiscard]] const std::string& output() const { return output_; }
    [[nodiscard]] std::size_t prompts() const {
        return countOf(output_, "Press any key to continue...");
    }

    void send(std::string_view bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The shell's `fg` and `bg` for the stopped demo.
    void foreground() { command('f'); }
    void background() { command('b'); }

    // Waits until `done` holds, reading the terminal meanwhile; false after the deadline.
    template <typename Condition>
    bool waitUntil(Condition done) {
        auto until = Clock::now() + deadline;
        for (;;) {
            readTerminal(0);
            if (done()) {
                return true;
            }
            if (Clock::now() >= until) {
                return false;
            }
            readTerminal(10);
        }
    }

    // Reads the terminal for `milliseconds`.
    void pause(int milliseconds) {
        auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        waitUntil([&] { return Clock::now() >= until; });
    }

    // Waits until the demo shows its `page`-th prompt and waits for a key in switched modes.
    ::testing::AssertionResult waitForKeyWait(std::size_t page) {
        bool reached =
            waitUntil([&] { return prompts() > page || (prompts() == page && switched()); });
        if (!reached || prompts() != page) {
            return ::testing::AssertionFailure()
                   << "expected to wait on page " << page << ", saw " << prompts()
                   << " prompts, switched " << switched();
        }
        return ::testing::AssertionSuccess();
    }

    // The demo's next wait status (stopped, exited or killed), reading the terminal meanwhile;
    // -1 after the deadline.
    int nextStatus() {
        int status = -1;
        bool changed = false;
        auto until = Clock::now() + deadline;
        while (!changed && Clock::now() < until) {
            readTerminal(0);
            pollfd wanted{report_, POLLIN, 0};
            if (poll(&wanted, 1, 10) == 1) {
                changed = readReport(&status, sizeof status);
                break;
            }
        }
        readTerminal(0);
        if (!changed) {
            return -1;
        }
        ended_ = ended_ || !WIFSTOPPED(status);
        return status;
    }

    [[nodiscard]] pid_t demo() const { return demo_; }

private:
    [[noreturn]] void runLeader(int report, int commands, bool foreground) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        signal(SIGTTOU, SIG_IGN);  // it hands the terminal on from the background
        pid_t demo = fork();
        if (demo == 0) {
            setpgid(0, 0);
            if (foreground) {
                tcsetpgrp(slave_, getpid());
            }
            signal(SIGTTOU, SIG_DFL);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(slave_);
            close(report);
            close(commands);
            struct rlimit noCore {};
            setrlimit(RLIMIT_CORE, &noCore);
            TestSupport::execProgram(demoPath);
        }
        setpgid(demo, demo);
        if (foreground) {
            tcsetpgrp(slave_, demo);
        }
        (void)!write(report, &demo, sizeof demo);
        for (;;) {
            pollfd wanted{commands, POLLIN, 0};
            if (poll(&wanted, 1, 5) == 1) {
                char command = 0;
                if (read(commands, &command, 1) == 1) {
                    if (command == 'f') {
                        tcsetpgrp(slave_, demo);
                    }
                    kill(-demo, SIGCONT);
                } else {
                    commands = -1;  // the test is gone; the demo is killed
                }
            }
            int status = 0;
            if (waitpid(demo, &status, WNOHANG | WUNTRACED) == demo) {
                (void)!write(report, &status, sizeof status);
                if (!WIFSTOPPED(status)) {
                    _exit(0);
                }
                tcsetpgrp(slave_, getpgrp());
            }
        }
    }

    void command(char word) { ASSERT_EQ(write(commands_, &word, 1), 1); }

    bool readReport(void* into, std::size_t size) {
        auto* bytes = static_cast<char*>(into);
        std::size_t done = 0;
        while (done < size) {
            ssize_t got = read(report_, bytes + done, size - done);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    void readTerminal(int timeoutMs) {
        pollfd wanted{master_, POLLIN, 0};
        if (poll(&wanted, 1, timeoutMs) == 1) {
            while (drain(master_, output_) && errno != EAGAIN) {
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int report_ = -1;
    int commands_ = -1;
    pid_t leader_ = -1;
    pid_t demo_ = -1;
    bool ended_ = false;
    struct termios initialModes_ {};
    std::string output_;
};

// Presses `keys` one by one, each only once the demo waits on the page it belongs to.
void pressKeys(DemoOnTerminal& demo, std::size_t firstPage, const std::vector<std::string>& keys) {
    std::size_t page = firstPage;
    for (const std::string& key : keys) {
        ASSERT_TRUE(demo.waitForKeyWait(page)) << "before key " << ::testing::PrintToString(key);
        struct termios waiting = demo.modes();
        EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0U) << "page " << page;
        EXPECT_NE(waiting.c_lflag & ISIG, 0U) << "page " << page;
        demo.send(key);
        ++page;
    }
}

TEST(ZorvDemoOnTerminal, EachKeyPressShowsTheNextPageWithoutEcho) {
    const std::vector<std::string> keySets[] = {
        {"\x1b[A", "\x1b", "\xC3\xA9", "\x1bx", "x"},
        {"\x1bOP", "\x1b[15~", "\x1b[1;5C", "\xE2\x82\xAC", "\r"},
    };
    for (const std::vector<std::string>& keys : keySets) {
        SCOPED_TRACE(::testing::PrintToString(keys));
        DemoOnTerminal demo;
        pressKeys(demo, 1, keys);
        int status = demo.nextStatus();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Exact bytes: any echo of a key, or a page too many, would show here.
        EXPECT_EQ(demo.output(), expectedTerminalOutput());
        EXPECT_TRUE(sameModes(demo.modes(), demo.initialModes()));
    }
}

TEST(ZorvDemoOnTerminal, ModesComeBackWhenASignalEndsTheWait) {
    struct Case {
        const char* name;
        std::string typed;  // sent through the terminal
        int sent;           // sent with kill, or 0
        int ending;
    };
    const Case cases[] = {
        {"Ctrl-C", "\x03", 0, SIGINT},
        {"Ctrl-Backslash", "\x1c", 0, SIGQUIT},
        {"SIGTERM", "", SIGTERM, SIGTERM},
        {"SIGHUP", "", SIGHUP, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoOnTerminal demo;
        pressKeys(demo, 1, {"x"});
        ASSERT_TRUE(demo.waitForKeyWait(2));
        if (c.sent != 0) {
            kill(demo.demo(), c.sent);
        } else {
            demo.send(c.typed);
        }
        int status = demo.nextStatus();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.ending);
        EXPECT_EQ(demo.prompts(), 2U) << "the signal was taken as a key press";
        EXPECT_TRUE(sameModes(demo.modes(), demo.initialModes()));
    }
}

// The rest of the demo after the key press on page 1: four more presses, the exit, the exact
// output and the initial modes.
void finishFromPage2(DemoOnTerminal& demo) {
    pressKeys(demo, 2, {"x", "x", "x", "x"});
    int status = demo.nextStatus();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(demo.output(), expectedTerminalOutput());
    EXPECT_TRUE(sameModes(demo.modes(), demo.initialModes()));
}

TEST(ZorvDemoOnTerminal, CtrlZPutsTheModesBackAndFgSwitchesThemAgain) {
    DemoOnTerminal demo;
    pressKeys(demo, 1, {"x"});
    ASSERT_TRUE(demo.waitForKeyWait(2));

    demo.send("\x1a");
    ASSERT_TRUE(WIFSTOPPED(demo.nextStatus())) << "not stopped";
    EXPECT_TRUE(sameModes(demo.modes(), demo.initialModes()));

    demo.foreground();
    EXPECT_TRUE(demo.waitUntil([&] { return demo.switched(); })) << "modes not switched again";
    EXPECT_EQ(demo.prompts(), 2U);
    finishFromPage2(demo);
}

TEST(ZorvDemoOnTerminal, ContinuedInTheBackgroundItLeavesTheShellsModesAlone) {
    DemoOnTerminal demo;
    pressKeys(demo, 1, {"x"});
    ASSERT_TRUE(demo.waitForKeyWait(2));
    demo.send("\x1a");
    ASSERT_TRUE(WIFSTOPPED(demo.nextStatus())) << "not stopped";

    // bg: it goes on waiting, and its read of the terminal stops it again.
    demo.background();
    ASSERT_TRUE(WIFSTOPPED(demo.nextStatus())) << "not stopped by its read in the background";
    EXPECT_TRUE(sameModes(demo.modes(), demo.initialModes())) << "modes switched in the background";

    demo.foreground();
    EXPECT_TRUE(demo.waitUntil([&] { return demo.switched(); })) << "modes not switched in fg";
    EXPECT_EQ(demo.prompts(), 2U);
    finishFromPage2(demo);
}

TEST(ZorvDemoOnTerminal, EndedInTheBackgroundItLeavesTheShellsModesAlone) {
    DemoOnTerminal demo;
    pressKeys(demo, 1, {"x"});
    ASSERT_TRUE(demo.waitForKeyWait(2));
    demo.send("\x1a");
    ASSERT_TRUE(WIFSTOPPED(demo.nextStatus())) << "not stopped";
    // The shell at its prompt, with its line editor's modes; the demo ends in the background.
    struct termios promptModes = demo.initialModes();
    promptModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    demo.setModes(promptModes);
    kill(demo.demo(), SIGTERM);
    demo.background();
    int status = demo.nextStatus();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(sameModes(demo.modes(), promptModes));
}

TEST(ZorvDemoOnTerminal, StartedInTheBackgroundItWaitsForTheForegroundToTakeTheModes) {
    // The shell's line editor has echo and line editing off at its prompt and puts the usual
    // modes back before `fg`; those are the ones to come back after the wait.
    DemoOnTerminal probe;
    struct termios promptModes = probe.initialModes();
    promptModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    DemoOnTerminal demo(DemoOnTerminal::Start::background, &promptModes);
    ASSERT_TRUE(WIFSTOPPED(demo.nextStatus())) << "not stopped in the background";
    EXPECT_TRUE(sameModes(demo.modes(), promptModes));
    EXPECT_EQ(demo.prompts(), 1U);

    demo.setModes(demo.initialModes());
    demo.foreground();
    pressKeys(demo, 1, {"x"});
    finishFromPage2(demo);
}

TEST(ZorvDemoOnTerminal, AnEscapeSequenceWithSlowBytesIsOnePress) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> arrivals;  // pause (ms), then bytes
    };
    const Case cases[] = {
        {"arrow, bytes 150 ms apart", {{0, "\x1b"}, {150, "["}, {150, "A"}}},
        {"arrow, bytes 300 ms apart", {{0, "\x1b"}, {300, "["}, {300, "A"}}},
        {"F5, split after the bracket", {{0, "\x1b["}, {300, "15~"}}},
    };
    // The gaps are real time, so a loaded machine may stretch one past keySequenceGapMs and
    // split the press; a case holds when one of its tries is read as one press. A demo that
    // does not join the bytes splits every try.
    constexpr int tries = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool onePress = false;
        for (int attempt = 0; attempt < tries && !onePress; ++attempt) {
            DemoOnTerminal demo;
            ASSERT_TRUE(demo.waitForKeyWait(1));
            for (const auto& [pauseMs, bytes] : c.arrivals) {
                demo.pause(pauseMs);
                demo.send(bytes);
            }
            // Long enough for any byte read as a press of its own to show the next page.
            demo.pause(zorv::Screen::keySequenceGapMs + zorv::Screen::loneEscapeMs);
            onePress = demo.prompts() == 2;
            if (onePress) {
                finishFromPage2(demo);
            }
        }
        EXPECT_TRUE(onePress) << "read as more than one press in each of " << tries << " tries";
    }
}

TEST(ZorvDemoOnTerminal, AnEscapeAloneEndsItsWaitPromptly) {
    DemoOnTerminal demo;
    ASSERT_TRUE(demo.waitForKeyWait(1));
    auto sent = Clock::now();
    demo.send("\x1b");
    ASSERT_TRUE(demo.waitUntil([&] { return demo.prompts() == 2; }));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    // The wait ends after the short bound, well before the longest gap inside a sequence.
    EXPECT_GE(took.count(), zorv::Screen::loneEscapeMs);
    EXPECT_LT(took.count(), zorv::Screen::keySequenceGapMs);
    finishFromPage2(demo);
}

}  // namespace
