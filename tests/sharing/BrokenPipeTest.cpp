// linetest with its output going into a pipe whose reader goes away: output that could not be
// written ends the program with 101, as any other failed output does, and is never taken for
// success, whether the program inherits the default action for a broken pipe or ignores it.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::writeFile;

// test.dat with enough lines that linetest's output (every line but the two it rewrites) is
// far more than a pipe holds, so that it is still writing when the reader is gone.
std::string manyLines() {
    std::string content;
    for (int i = 0; i < 1200; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(200, '.');
        content += line + "\r\n";
    }
    return content;
}

struct Ending {
    int status = -1;  // exit status, -1 when it ended by a signal or did not end
    int signal = 0;
};

// Runs linetest in the current folder with its output into a pipe; the reader takes
// `readFirst` bytes (none: it is gone before linetest starts) and closes its end.
Ending runIntoClosedPipe(std::size_t readFirst, bool ignoreBrokenPipe) {
    int output[2];
    int input[2];
    if (pipe(output) != 0 || pipe(input) != 0) {
        return {};
    }
    if (readFirst == 0) {
        close(output[0]);
    }
    pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, ignoreBrokenPipe ? SIG_IGN : SIG_DFL);
        dup2(output[1], STDOUT_FILENO);
        dup2(input[0], STDIN_FILENO);
        close(output[1]);
        close(input[0]);
        close(input[1]);
        if (readFirst != 0) {
            close(output[0]);
        }
        alarm(60);
        TestSupport::execProgram(LINETEST_PROGRAM);
    }
    close(output[1]);
    close(input[0]);
    ssize_t put = write(input[1], "\n", 1);
    (void)put;
    close(input[1]);
    if (readFirst != 0) {
        std::string taken(readFirst, '\0');
        std::size_t got = 0;
        while (got < readFirst) {
            ssize_t part = read(output[0], taken.data() + got, readFirst - got);
            if (part <= 0) {
                break;
            }
            got += static_cast<std::size_t>(part);
        }
        close(output[0]);
    }
    Ending ending;
    int raw = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &raw, 0);
            return ending;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(raw)) {
        ending.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        ending.signal = WTERMSIG(raw);
    }
    return ending;
}

class BrokenPipe : public TestSupport::TempFolder {};

TEST_F(BrokenPipe, OutputIntoAPipeWithoutReaderEndsWith101) {
    struct Case {
        const char* what;
        std::size_t readFirst;
        bool ignoreBrokenPipe;
    };
    const Case cases[] = {
        {"the reader is gone before the program starts", 0, false},
        {"the reader is gone before the program starts, broken pipes ignored", 0, true},
        {"the reader closes after the first line", 202, false},
        {"the reader closes after the first line, broken pipes ignored", 202, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("test.dat", manyLines());
        Ending ending = runIntoClosedPipe(c.readFirst, c.ignoreBrokenPipe);
        EXPECT_EQ(ending.signal, 0) << "ended by signal " << ending.signal;
        EXPECT_EQ(ending.status, 101);
    }
}

}  // namespace
