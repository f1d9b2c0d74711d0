#include "tests/support/TestSupport.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

void TempFolder::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
    std::string pattern = inMemory_ && access("/dev/shm", W_OK) == 0 ? "/dev/shm/zorv-test-XXXXXX"
                                                                     : "/tmp/zorv-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    Runtime::pendingIoError = 0;
}

void TempFolder::TearDown() {
    Runtime::pendingIoError = 0;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isRuntimeErrorMessage(const std::string& text, int code) {
    char start[32];
    std::snprintf(start, sizeof start, "Runtime error %03d at ", code);
    const std::string head = start;
    if (text.size() != head.size() + 12 || text.compare(0, head.size(), head) != 0) {
        return false;
    }
    const std::string place = text.substr(head.size());
    for (std::size_t i = 0; i < place.size(); ++i) {
        char c = place[i];
        bool ok = i == 4    ? c == ':'
                  : i == 9  ? c == '.'
                  : i == 10 ? c == '\r'
                  : i == 11 ? c == '\n'
                            : std::isxdigit(static_cast<unsigned char>(c)) != 0 &&
                                  std::islower(static_cast<unsigned char>(c)) == 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

int openDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

namespace {

std::string drain(int fd) {
    std::string out;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
}

ChildResult collect(pid_t child, int outputFd) {
    ChildResult result;
    result.output = drain(outputFd);
    close(outputFd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// In a child: standard output goes to the pipe `out`, or to `stdoutPath` when that is set.
void redirectOutput(const int (&out)[2], const std::string& stdoutPath) {
    if (stdoutPath.empty()) {
        dup2(out[1], STDOUT_FILENO);
    } else {
        int fd = open(stdoutPath.c_str(), O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    close(out[0]);
    close(out[1]);
}

}  // namespace

ChildResult runProgram(const std::string& program, const std::string& folder,
                       const std::string& input, const std::string& stdoutPath) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) {
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        redirectOutput(out, stdoutPath);
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) {
        ssize_t put = write(in[1], input.data(), input.size());
        (void)put;
    }
    close(in[1]);
    return collect(child, out[0]);
}

ChildResult runInChild(const std::function<void()>& body, const std::string& stdoutPath) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        redirectOutput(out, stdoutPath);
        body();
        Runtime::terminate(0);
    }
    close(out[1]);
    return collect(child, out[0]);
}

}  // namespace TestSupport
