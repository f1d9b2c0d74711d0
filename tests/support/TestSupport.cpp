// The POSIX side of the test support.

#include "tests/support/TestSupport.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <zorv/CheckIo.hpp>
#include "runtime/posix/Descriptors.hpp"

namespace TestSupport {

// Each test runs with a fresh, empty folder as its current directory, so relative names in tests
// land there. A failed ASSERT returns at once, leaving the later steps undone.
void TempFolder::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
#if defined(ZORV_PORTABLE_POSIX)
    const bool shmFolder = false;  // Linux's memory file system
#else
    // The memory folder is taken when the test asked for it and /dev/shm is writable; otherwise
    // the folder goes to /tmp.
    const bool shmFolder = inMemory_ && access("/dev/shm", W_OK) == 0;
#endif
    std::string pattern = shmFolder ? "/dev/shm/zorv-test-XXXXXX" : "/tmp/zorv-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X's in place, so pattern holds the real folder
    // name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    // A code left pending by earlier code would make openFile take its slot without touching a
    // file.
    zorv::pendingIoError = 0;
}

void TempFolder::TearDown() {
    zorv::pendingIoError = 0;
    // The process steps out of the folder before it is removed, so that its current directory
    // still exists for the next test.
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ignored;
    // The error_code overload reports through its argument instead of throwing, so a folder that
    // can't be removed does not fail the test.
    std::filesystem::remove_all(folder_, ignored);
}

// The values are matched to the members of HostErrors by position, so their order must follow that
// type's declaration.
const HostErrors hostErrors = {ENOENT, ENOENT, 0, EACCES, ENOSPC, EIO, EXDEV, EMFILE, EINTR, 2};

// Pairs each errno value with the code expected for it. Several may share one code: ENOSPC,
// EDQUOT, EFBIG and EPIPE all give 101.
std::vector<HostErrorCode> posixErrorCodes() {
    // ENOMEDIUM is Linux's own; a build without the Linux-only paths takes it as any other error.
#if defined(ZORV_PORTABLE_POSIX)
    constexpr std::uint16_t noMediumCode = 162;
#else
    // Here ENOMEDIUM shares 152 with ENODEV; in the portable build it gets 162, the code of EIO.
    constexpr std::uint16_t noMediumCode = 152;
#endif
    return {
        {ENOENT, 2},   {ENOTDIR, 3},  {ENAMETOOLONG, 3},
        {ELOOP, 3},    {EMFILE, 4},   {ENFILE, 4},
        {EACCES, 5},   {EPERM, 5},    {EISDIR, 5},
        {EEXIST, 5},   {ETXTBSY, 5},  {EBADF, 6},
        {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101},
        {EROFS, 150},  {ENXIO, 5},    {ENODEV, 152},
        {EIO, 162},    {EPIPE, 101},  {ENOMEDIUM, noMediumCode},
    };
}

std::string fixedHostErrorText(int hostError) { return std::strerror(hostError); }

bool namesIgnoreCase() { return false; }

// Seeks relative to the current position, so a positive count goes back: at offset 10,
// moveBack(handle, 4) leaves it at 6. A seek to before the start fails and leaves the position as
// it was.
bool moveBack(zorv::Host::Handle handle, std::ptrdiff_t bytes) noexcept {
    return ::lseek(zorv::Posix::descriptorOf(handle), static_cast<off_t>(-bytes), SEEK_CUR) >= 0;
}

std::string buildMachinePath(const std::string& path) { return path; }

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool makeHardLink(const std::string& existing, const std::string& name) {
    return ::link(existing.c_str(), name.c_str()) == 0;
}

bool makeSymbolicLink(const std::string& target, const std::string& name) {
    return ::symlink(target.c_str(), name.c_str()) == 0;
}

bool makeReadOnly(const std::string& path) { return ::chmod(path.c_str(), 0444) == 0; }

bool hasPermissionBits() { return true; }

bool setPermissions(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// Root may write to files whose mode forbids it, so tests that rely on a refused write hold for
// other users alone.
bool writePermissionBinds() { return ::geteuid() != 0; }

bool recordsFollowRenames() { return true; }

bool threadLocalDestructorsRunOnLiveObjects() { return true; }

bool copiedRecordRefusesTheCopy() { return false; }

// Copies the file, then carries its extended attribute over by hand, since copy_file does not
// promise to. The result is false when the target already exists, and also when the source has no
// record, an empty one or one over 512 bytes; in those last cases the copy itself remains.
bool copyWithRecord(const std::string& from, const std::string& to) {
    std::error_code error;
    if (!std::filesystem::copy_file(from, to, error)) {
        return false;
    }
    constexpr const char* recordName = "user.zorv.rewrite";
    char bytes[512];
    ssize_t length = ::getxattr(from.c_str(), recordName, bytes, sizeof bytes);
    return length > 0 &&
           ::setxattr(to.c_str(), recordName, bytes, static_cast<std::size_t>(length), 0) == 0;
}

bool hasFullDevice() { return ::access("/dev/full", W_OK) == 0; }

bool makeNonFile(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// flock ties the lock to this open of the file, so it conflicts with a lock taken through another
// open even within the same process. O_CLOEXEC keeps a program started later from inheriting the
// descriptor and with it the lock.
HeldLock::HeldLock(const std::string& path, bool exclusive)
    : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // LOCK_NB makes a lock that someone else holds show up as held_ being false instead of
    // blocking the test.
    held_ =
        descriptor_ >= 0 && ::flock(descriptor_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

// Closing the descriptor gives up the lock; no separate unlock is needed.
HeldLock::~HeldLock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

// The FIFO and the socket are made in the current folder and unlinked by relative name in the
// destructor, so the current folder must be the same at both times. A name is added once its node
// exists.
NonFileNames::NonFileNames() : names_{"/dev/zero", "/dev/null"} {
    if (::mkfifo("fifo", 0644) == 0) {
        names_.emplace_back("fifo");
    } else {
        ADD_FAILURE() << "no FIFO made";
    }
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "sock");
    // It is bind that creates the node "sock" in the file system; the socket stays open until the
    // destructor.
    if (socket_ >= 0 &&
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        names_.emplace_back("sock");
    } else {
        ADD_FAILURE() << "no socket made";
    }
}

NonFileNames::~NonFileNames() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
    ::unlink("fifo");
    ::unlink("sock");
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

int openDescriptorCount() {
#if !defined(ZORV_PORTABLE_POSIX)
    // Linux lists them in /proc.
    if (DIR* dir = opendir("/proc/self/fd")) {
        int count = 0;
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
        // With descriptors 0, 1 and 2 open, the folder lists six entries, and 6 - 3 gives 3.
        return count - 3;  // ".", ".." and the directory's own descriptor
    }
#endif
    // Any POSIX host: one poll over the low descriptors marks those not open as invalid.
    constexpr int probed = 1024;
    static pollfd probes[probed];
    for (int fd = 0; fd < probed; ++fd) {
        // No events are asked for, because poll reports POLLNVAL regardless. With a timeout of 0
        // it returns at once. Descriptors from 1024 up are not counted.
        probes[fd] = {fd, 0, 0};
    }
    if (poll(probes, probed, 0) < 0) {
        return -1;
    }
    int count = 0;
    for (const pollfd& probe : probes) {
        count += (probe.revents & POLLNVAL) == 0 ? 1 : 0;
    }
    return count;
}

namespace {

// Waits for `child` to end and puts how it ended into `result`.
void waitForChild(pid_t child, ChildResult& result) {
    int status = 0;
    // A signal that arrives in the parent can interrupt the wait, which is then repeated; without
    // that, status would be read before the child had ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Either exitStatus or signal is set; the other keeps its default, which lets callers tell an
    // exit from a kill.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Takes over both descriptors and closes them. Without an errorFd, poll skips the entry with -1
// and result.errors stays empty.
ChildResult collect(pid_t child, int outputFd, int errorFd = -1) {
    ChildResult result;
    // Both pipes are read as bytes come, so that a child that fills one does not wait forever.
    struct pollfd ends[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
    std::string* into[2] = {&result.output, &result.errors};
    int open = errorFd >= 0 ? 2 : 1;
    while (open > 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: when the writer has gone, POLLHUP may
            // come alone, and the read then returns 0 for the end.
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            ssize_t got = read(ends[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(ends[i].fd);
                // A descriptor of -1 makes poll pass over this entry; the loop ends when both ends
                // are done.
                ends[i].fd = -1;
                --open;
            }
        }
    }
    // An end is still open here just when poll failed and broke the loop.
    for (const struct pollfd& end : ends) {
        if (end.fd >= 0) {
            close(end.fd);
        }
    }
    // The child's error text is repeated on the test's own stderr, so it shows in the test log
    // too.
    std::fputs(result.errors.c_str(), stderr);
    // The wait comes after the pipes are drained, since a child blocked on a full pipe would not
    // end.
    waitForChild(child, result);
    return result;
}

// In a child: standard output goes to the pipe `out`, or to `stdoutPath` when that is set.
void redirectOutput(const int (&out)[2], const std::string& stdoutPath) {
    if (stdoutPath.empty()) {
        dup2(out[1], STDOUT_FILENO);
    } else {
        // Without O_CREAT the path must already exist, as a device such as /dev/full does.
        int fd = open(stdoutPath.c_str(), O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    // Standard output now has its own descriptor, so the originals can go. A leftover write end
    // would keep the reader from seeing the end of output.
    close(out[0]);
    close(out[1]);
}

}  // namespace

// Replaces the calling process and does not return: if the exec fails, it exits with 127. With
// "run -q" as emulator, the arguments become "run", "-q", program and the closing null.
void execProgram(const char* program) {
    // The emulator's command words, separated by spaces; none for a native build.
    static char emulator[] = ZORV_PROGRAM_EMULATOR;
    constexpr int maxWords = 16;
    // Two places beyond the emulator's words hold the program and the null that execv needs.
    char* arguments[maxWords + 2];
    int count = 0;
    for (char* word = std::strtok(emulator, " "); word != nullptr && count < maxWords;
         word = std::strtok(nullptr, " ")) {
        arguments[count++] = word;
    }
    arguments[count++] = const_cast<char*>(program);
    arguments[count] = nullptr;
    // execv does not search PATH, so the first word must be a path to the executable.
    execv(arguments[0], arguments);
    _exit(127);
}

// Gives the same word order as execProgram, but as strings for a caller that adds arguments. Runs
// of spaces give no empty words: for "a  b", "a" is taken at 0, the search at 2 finds a space
// right there and adds nothing, and "b" follows at 3.
std::vector<std::string> programCommand(const std::string& program) {
    std::vector<std::string> words;
    std::string emulator = ZORV_PROGRAM_EMULATOR;
    std::size_t at = 0;
    while (at < emulator.size()) {
        std::size_t end = emulator.find(' ', at);
        if (end == std::string::npos) {
            end = emulator.size();
        }
        if (end > at) {
            words.push_back(emulator.substr(at, end - at));
        }
        at = end + 1;
    }
    words.push_back(program);
    return words;
}

// Feeds input to the program and gathers both outputs and how it ended. When a pipe can't be made,
// the result is a default ChildResult.
ChildResult runProgram(const std::string& program, const std::string& folder,
                       const std::string& input, const std::string& stdoutPath) {
    int out[2];
    int in[2];
    int err[2];
    if (pipe(out) != 0 || pipe(in) != 0 || pipe(err) != 0) {
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(err[1]);
        // This precedes the chdir, so a relative stdoutPath is resolved in the caller's folder and
        // not in `folder`.
        redirectOutput(out, stdoutPath);
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execProgram(program.c_str());
    }
    close(in[0]);
    // The parent must drop its copies of the write ends, here and for err below, or collect would
    // wait for an end of output that can't come.
    close(out[1]);
    if (!input.empty()) {
        // A program that ends before it reads its input closes the pipe: no SIGPIPE for that.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        // The child was forked earlier, so its own handling of SIGPIPE is unaffected; the parent's
        // is put back after the write.
        sigaction(SIGPIPE, &ignore, &before);
        ssize_t put = write(in[1], input.data(), input.size());
        (void)put;
        sigaction(SIGPIPE, &before, nullptr);
    }
    // Closing the last write end is what gives the program the end of its input, also when input
    // is empty.
    close(in[1]);
    close(err[1]);
    return collect(child, out[0], err[0]);
}

std::vector<Stop> hostStops() { return {Stop::kill, Stop::interrupt, Stop::terminate}; }

const char* stopName(Stop how) {
    return how == Stop::kill ? "SIGKILL" : how == Stop::interrupt ? "SIGINT" : "SIGTERM";
}

namespace {
int signalOf(Stop how) {
    return how == Stop::kill ? SIGKILL : how == Stop::interrupt ? SIGINT : SIGTERM;
}
}  // namespace

// A test that leaves early does not leave its program running: SIGKILL can't be caught, and the
// wait collects the child so no zombie remains.
ChildProgram::~ChildProgram() {
    if (running_) {
        stop(Stop::kill);
        wait();
    }
}

// True means the fork worked, not that the program runs: a bad folder shows later as exit status
// 126 and a failed exec as 127.
bool ChildProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& outputPath, bool) {
    std::vector<std::string> words = programCommand(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        // The pointers refer to the strings in words, which must not change or move until execv
        // has used them.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        // Opened before the chdir, so a relative outputPath belongs to the caller's folder.
        // Standard output and error share this one open file and its offset, so neither overwrites
        // the other.
        int output = outputPath.empty()
                         ? open("/dev/null", O_WRONLY)
                         : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        close(input);
        close(output);
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        // The stops act as they do on a program started from a terminal, however this one was
        // started: a shell without job control starts its background commands with SIGINT
        // and SIGQUIT ignored, and an ignored signal stays ignored across exec.
        for (int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
            std::signal(number, SIG_DFL);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    id_ = child;
    running_ = true;
    result_ = {};
    return true;
}

// Asks without blocking. Once the child is found ended, its result is stored for wait.
bool ChildProgram::ended() {
    if (!running_) {
        return true;
    }
    int status = 0;
    pid_t got = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    // waitpid gives 0 while the child still runs and -1 on an error; both count as not ended.
    if (got != static_cast<pid_t>(id_)) {
        return false;
    }
    // The child has been collected and its id may be given to another process, so stop must no
    // longer signal it.
    running_ = false;
    if (WIFEXITED(status)) {
        result_.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return true;
}

// May be called after ended or more than once: a child already collected is not waited for again,
// and the stored result is returned.
ChildResult ChildProgram::wait() {
    if (running_) {
        int status = 0;
        while (waitpid(static_cast<pid_t>(id_), &status, 0) < 0 && errno == EINTR) {
        }
        running_ = false;
        if (WIFEXITED(status)) {
            result_.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result_.signal = WTERMSIG(status);
        }
    }
    return result_;
}

// True means the signal was sent; the program may still be running, so wait or ended must follow
// to learn how it ended.
bool ChildProgram::stop(Stop how) {
    return running_ && kill(static_cast<pid_t>(id_), signalOf(how)) == 0;
}

// A program that catches the signal and then exits normally does not count as ended by it.
bool ChildProgram::endedBy(const ChildResult& result, Stop how) {
    return result.signal == signalOf(how);
}

// The body runs in a forked copy of the test process, so it may end that process or change globals
// without touching the parent. Its standard error is not captured.
ChildResult runInChild(const std::function<void()>& body, const std::string& stdoutPath) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        redirectOutput(out, stdoutPath);
        body();
        zorv::terminate(0);
    }
    close(out[1]);
    return collect(child, out[0]);
}

// Runs the body with a standard output that has no reader, so a write there raises SIGPIPE, or
// fails with EPIPE if that is ignored. True is returned on a failed set-up too; the test has then
// been marked as failed.
bool runWithOutputUnread(const std::function<void()>& body, ChildResult& result) {
    result = {};
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe made";
        return true;
    }
    // The read end is closed before the fork, so neither process holds a reader when the body
    // starts.
    close(ends[0]);
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "no child started";
        close(ends[1]);
        return true;
    }
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        body();
        _exit(0);
    }
    close(ends[1]);
    waitForChild(child, result);
    return true;
}

// The body writes a byte to `reached` at the point where it is to be killed, and must then stay
// there. If it returns instead, the child may exit with 3 before the kill lands, and the result is
// false.
bool killWhenReached(const std::function<void(int reached)>& body) {
    int link[2];
    if (pipe(link) != 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        close(link[0]);
        body(link[1]);
        _exit(3);  // it never got there
    }
    close(link[1]);
    char byte = 0;
    // Blocks until the byte comes. A child that ends without writing closes the last write end, so
    // the read returns 0 and got is false.
    bool got = read(link[0], &byte, 1) == 1;
    close(link[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace TestSupport
