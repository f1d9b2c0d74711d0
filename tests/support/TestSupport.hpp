#pragma once
// Helpers shared by the test suites: a fresh working folder per test, whole-file reads and
// writes, and running a program or a function in a child process.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/IoError.hpp"

namespace TestSupport {

// Makes a fresh temporary folder the current one for the test, and removes it afterwards.
// It also clears the pending I/O error before and after.
class TempFolder : public ::testing::Test {
protected:
    // With `inMemory`, the folder lies in /dev/shm where the machine has it, for suites that
    // rewrite files thousands of times.
    explicit TempFolder(bool inMemory = false) : inMemory_(inMemory) {}
    void SetUp() override;
    void TearDown() override;
    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    bool inMemory_;
    std::string folder_;
    std::string previous_;
};

// The whole content of `path`, or "<missing>" when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the content of `path` with `bytes`.
void writeFile(const std::string& path, const std::string& bytes);
// Whether `path` exists.
bool exists(const std::string& path);
// Whether `text` is exactly "Runtime error NNN at XXXX:XXXX." and CR LF for `code`, with
// upper-case hexadecimal digits.
bool isRuntimeErrorMessage(const std::string& text, int code);
// Number of open file descriptors of this process.
int openDescriptorCount();

struct ChildResult {
    std::string output;   // what the child wrote to standard output
    int exitStatus = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// In a child process: replaces it with `program`, run with no arguments, through the emulator
// that runs the build's programs when they are built for another machine; exits with 127 when
// the program cannot be started.
[[noreturn]] void execProgram(const char* program);

// Runs `program` with no arguments in `folder`, with `input` on standard input; `stdoutPath`,
// when set, replaces the captured pipe as standard output.
ChildResult runProgram(const std::string& program, const std::string& folder,
                       const std::string& input = "", const std::string& stdoutPath = "");
// Runs `body` in a forked child whose standard output is captured (or goes to `stdoutPath`);
// the child ends through the runtime with status 0 when `body` returns.
ChildResult runInChild(const std::function<void()>& body, const std::string& stdoutPath = "");

}  // namespace TestSupport
