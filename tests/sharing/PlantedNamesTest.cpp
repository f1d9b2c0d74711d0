// What others plant where the library works: links, pipes, sockets, devices and folders at the
// scratch name or given as the file name, a scratch copy of another user, and scratch copies
// and copy targets whose permission bits must not give the data away. Each case runs in a
// child with a time limit (a blocked open or an endless read fails it instead of hanging the
// suite), checks the code of each operation and then that what was planted is as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <link.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "runtime/Host.hpp"
#include "runtime/posix/Descriptors.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::ShortText;

const std::string fileContent = "one\r\ntwo\r\nthree\r\n";
const std::string outsideContent = "outside, not to be touched\r\n";
// Long enough for the slowest machine that runs the suite (an emulator on two cores): only a
// call that blocks for good reaches it.
constexpr int timeLimitSeconds = 30;

// The cause of the first failure of `body` (0 when nothing failed), and "/" and the code left
// pending, as "5/103"; the code is cleared before and after.
std::string codeOf(const std::function<void()>& body) {
    (void)zorv::takeIoError();
    body();
    std::uint16_t pending = zorv::takeIoError();
    if (pending == 0) {
        return "0";
    }
    return std::to_string(zorv::firstIoFailure().code) + "/" + std::to_string(pending);
}

std::string octal(unsigned bits) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", bits);
    return text;
}

// Whether a result of codeOf has `cause` as its cause.
bool causedBy(const std::string& result, int cause) {
    return result == std::to_string(cause) ||
           result.compare(0, std::to_string(cause).size() + 1, std::to_string(cause) + "/") == 0;
}

// What `path` is: its kind, owner, permission bits, links, identity and, for a regular file or a
// link, its content or target. Does not follow a link and never opens anything but a regular
// file.
std::string fingerprint(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return "<none>";
    }
    std::string kind = S_ISREG(info.st_mode)    ? "file"
                       : S_ISLNK(info.st_mode)  ? "link"
                       : S_ISDIR(info.st_mode)  ? "folder"
                       : S_ISFIFO(info.st_mode) ? "fifo"
                       : S_ISSOCK(info.st_mode) ? "socket"
                       : S_ISCHR(info.st_mode)  ? "device"
                                                : "other";
    char bits[16];
    std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string facts = kind + " " + bits + " uid " + std::to_string(info.st_uid) + " links " +
                        std::to_string(info.st_nlink) + " inode " + std::to_string(info.st_ino);
    if (S_ISREG(info.st_mode)) {
        facts += " content \"" + readFile(path) + "\"";
    } else if (S_ISLNK(info.st_mode)) {
        char target[4096];
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        facts += " to " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    return facts;
}

// Runs `body` in a child; what it returns, and what the child writes to standard output,
// comes back, or "<hung>" when the child did not end within the time limit (it is killed
// then), or "<crashed>" when it ended otherwise.
std::string runBounded(const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) {
        return "<no pipe>";
    }
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        dup2(channel[1], STDOUT_FILENO);
        alarm(timeLimitSeconds * 3);  // in case the test itself is gone
        std::string result = body();
        ssize_t put = write(channel[1], result.data(), result.size());
        _exit(put == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    bool hung = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd ready{channel[0], POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            hung = true;
            break;
        }
        char chunk[512];
        ssize_t got = read(channel[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        result.append(chunk, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    if (hung) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (hung) {
        return "<hung>";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "<crashed>";
}

// The codes of each operation on `name`, with the text that readLine gave and the count:
// "open=C write=C read=C:TEXT count=C:N copyFrom=C copyTo=C", where copyFrom copies `name` to
// copy.dat and copyTo copies in.dat onto `name`.
std::string everyOperation(const std::string& name, bool copyOnto) {
    const ShortText file(name);
    std::string codes = "open=" + codeOf([&] { zorv::LineFiles::openFile(file, 't'); });
    codes += " write=" + codeOf([&] { zorv::LineFiles::writeLine(file, "new"); });
    zorv::LineFiles::rewindTo(file, 0);
    ShortText text;
    codes += " read=" + codeOf([&] { text = zorv::LineFiles::readLine(file); });
    codes += ":" + std::string(text.view());
    std::int32_t count = 0;
    codes += " count=" + codeOf([&] { count = zorv::LineFiles::countLines(file); });
    codes += ":" + std::to_string(count);
    codes += " copyFrom=" + codeOf([&] { zorv::LineFiles::copyFile(file, "copy.dat"); });
    if (copyOnto) {
        codes += " copyTo=" + codeOf([&] { zorv::LineFiles::copyFile("in.dat", file); });
    }
    return codes;
}

class PlantedNames : public TestSupport::TempFolder {
protected:
    PlantedNames() : TempFolder(true) {}
    void SetUp() override {
        TempFolder::SetUp();
        ASSERT_EQ(mkdir("outside", 0755), 0);
        writeFile("outside/target.dat", outsideContent);
        writeFile("test.dat", fileContent);
        writeFile("in.dat", fileContent);
    }
};

void makeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }

void makeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the socket file stays
}

// A pipe that someone holds open at both ends, so that opening it by name succeeds at once in
// either direction and a read or write through it would go through.
struct HeldFifo {
    int fd = -1;
    void hold(const std::string& path) {
        makeFifo(path);
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    // Bytes that someone wrote into the pipe meanwhile.
    [[nodiscard]] std::string drained() const {
        std::string bytes;
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    ~HeldFifo() {
        if (fd >= 0) {
            close(fd);
        }
    }
    HeldFifo() = default;
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;
};

TEST_F(PlantedNames, AnythingButAPlainFileOfTheUserAtTheScratchNameIsRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(HeldFifo&)> plant;
    };
    const std::string scratch = "DATA$$$$.0";
    const Case cases[] = {
        {"a symbolic link to a file outside",
         [&](HeldFifo&) { ASSERT_EQ(symlink("outside/target.dat", scratch.c_str()), 0); }},
        {"a symbolic link to a name that does not exist",
         [&](HeldFifo&) { ASSERT_EQ(symlink("outside/none.dat", scratch.c_str()), 0); }},
        {"a hard link to a file outside",
         [&](HeldFifo&) { ASSERT_EQ(link("outside/target.dat", scratch.c_str()), 0); }},
        {"a symbolic link to the file itself",
         [&](HeldFifo&) { ASSERT_EQ(symlink("test.dat", scratch.c_str()), 0); }},
        {"a hard link to the file itself",
         [&](HeldFifo&) { ASSERT_EQ(link("test.dat", scratch.c_str()), 0); }},
        {"a pipe", [&](HeldFifo&) { makeFifo(scratch); }},
        {"a pipe held open at both ends", [&](HeldFifo& held) { held.hold(scratch); }},
        {"a socket", [&](HeldFifo&) { makeSocket(scratch); }},
        {"a folder", [&](HeldFifo&) { ASSERT_EQ(mkdir(scratch.c_str(), 0755), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(scratch.c_str());
        rmdir(scratch.c_str());
        writeFile("test.dat", fileContent);
        HeldFifo held;
        c.plant(held);
        const std::string planted = fingerprint(scratch);
        const std::string outside = fingerprint("outside/target.dat");

        std::string result = runBounded([] { return everyOperation("test.dat", false); });
        EXPECT_NE(result, "<hung>");
        // The file itself still reads; no scratch copy can be made, so nothing is rebuilt.
        std::size_t open = result.find("open="), write = result.find(" write="),
                    read = result.find(" read=");
        if (read == std::string::npos) {
            ADD_FAILURE() << result;
            continue;
        }
        EXPECT_TRUE(causedBy(result.substr(open + 5, write - open - 5), 5)) << result;
        EXPECT_TRUE(causedBy(result.substr(write + 7, read - write - 7), 5)) << result;
        EXPECT_NE(result.find(" read=0:one count=0:4 copyFrom=0"), std::string::npos) << result;

        EXPECT_EQ(readFile("test.dat"), fileContent);
        EXPECT_EQ(fingerprint(scratch), planted);
        EXPECT_EQ(fingerprint("outside/target.dat"), outside);
        EXPECT_EQ(fingerprint("outside/none.dat"), "<none>");
        if (held.fd >= 0) {
            EXPECT_EQ(held.drained(), "") << "data went into the pipe";
        }
    }
}

TEST_F(PlantedNames, ANameThatIsNoPlainFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(HeldFifo&)> plant;
    };
    const Case cases[] = {
        {"a pipe", "fifo", [](HeldFifo&) { makeFifo("fifo"); }},
        {"a pipe held open at both ends", "fifo", [](HeldFifo& held) { held.hold("fifo"); }},
        {"a socket", "socket", [](HeldFifo&) { makeSocket("socket"); }},
        {"a folder", "folder", [](HeldFifo&) { ASSERT_EQ(mkdir("folder", 0755), 0); }},
        {"/dev/zero", "/dev/zero", [](HeldFifo&) {}},
        {"/dev/null", "/dev/null", [](HeldFifo&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("fifo");
        HeldFifo held;
        c.plant(held);
        const std::string planted = fingerprint(c.name);
        std::remove("copy.dat");

        std::string result = runBounded([&] { return everyOperation(c.name, true); });
        for (const char* operation :
             {"open=", " write=", " read=", " count=", " copyFrom=", " copyTo="}) {
            std::size_t at = result.find(operation);
            if (at == std::string::npos) {
                ADD_FAILURE() << result;
                break;
            }
            at += std::string(operation).size();
            std::size_t end = result.find_first_of(": ", at);
            EXPECT_TRUE(causedBy(result.substr(at, end - at), 5)) << operation << " in " << result;
        }

        EXPECT_EQ(fingerprint(c.name), planted);
        EXPECT_EQ(readFile("in.dat"), fileContent);
        if (held.fd >= 0) {
            EXPECT_EQ(held.drained(), "") << "data went into the pipe";
        }
        if (c.name.compare(0, 5, "/dev/") == 0 && fingerprint(c.name) != planted) {
            // Put a system device back as it was before anything else runs into it.
            struct stat info {};
            if (stat(c.name.c_str(), &info) == 0) {
                chmod(c.name.c_str(), 0666);
            }
        }
    }
}

// Copies the Zorv shared libraries that this program has loaded (none in a static build) into
// the folder `into`, readable by all, so that a program run as another user loads them from
// there: the build folder may lie where that user may not go (a clone in a private folder).
void copyLoadedZorvLibraries(const std::string& into) {
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (path.find("/libzorv_") != std::string::npos) {
                static_cast<std::vector<std::string>*>(found)->push_back(path);
            }
            return 0;
        },
        &paths);
    for (const std::string& path : paths) {
        const std::string copy = into + path.substr(path.rfind('/'));
        writeFile(copy, readFile(path));
        ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
    }
}

TEST_F(PlantedNames, AScratchCopyOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant a scratch copy of root and run the program as nobody";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv (util-linux) to run the program as nobody";
    }
    // A folder where nobody may work, holding nobody's file and root's file at the scratch
    // name, writable by all: only the owner check keeps the library from writing it.
    const std::string driver = folder() + "/sharing_driver";
    writeFile(driver, readFile(SHARING_DRIVER));
    ASSERT_EQ(chmod(driver.c_str(), 0755), 0);
    const std::string libraries = folder() + "/lib";
    ASSERT_EQ(mkdir(libraries.c_str(), 0755), 0);
    ASSERT_EQ(chmod(libraries.c_str(), 0755), 0);
    copyLoadedZorvLibraries(libraries);
    ASSERT_EQ(chmod(folder().c_str(), 0711), 0);
    ASSERT_EQ(mkdir("shared", 0777), 0);
    ASSERT_EQ(chmod("shared", 0777), 0);
    writeFile("shared/test.dat", fileContent);
    ASSERT_EQ(chown("shared/test.dat", 65534, 65534), 0);
    writeFile("shared/DATA$$$$.0", "root's own file\r\n");
    ASSERT_EQ(chmod("shared/DATA$$$$.0", 0666), 0);
    const std::string planted = fingerprint("shared/DATA$$$$.0");
    const std::string where = folder() + "/shared";

    std::string result = runBounded([&]() -> std::string {
        if (chdir(where.c_str()) != 0 || setenv("LD_LIBRARY_PATH", libraries.c_str(), 1) != 0) {
            return "<no folder>";
        }
        std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                          "--clear-groups"};
        for (std::string& word : TestSupport::programCommand(driver)) {
            words.push_back(word);
        }
        words.emplace_back("once");
        words.emplace_back("test.dat");
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return "<no setpriv>";
    });
    EXPECT_EQ(result, "open=5 write=5 read=0 count=0 copy=0");
    EXPECT_EQ(fingerprint("shared/DATA$$$$.0"), planted);
    EXPECT_EQ(readFile("shared/test.dat"), fileContent);
}

// The permission bits that a write may find on the scratch copy, set by the test's source
// file; the host-call hooks below count every write into the scratch copy while it has others.
std::uint32_t scratchMayHave = 0;
int writesIntoWideScratch = 0;

void checkScratchBits(zorv::Host::Handle handle) {
    struct stat target {};
    struct stat scratch {};
    if (fstat(zorv::Posix::descriptorOf(handle), &target) == 0 &&
        lstat("DATA$$$$.0", &scratch) == 0 && target.st_ino == scratch.st_ino &&
        target.st_dev == scratch.st_dev && (target.st_mode & 0777 & ~scratchMayHave) != 0) {
        ++writesIntoWideScratch;
    }
}

std::ptrdiff_t checkedWrite(zorv::Host::Handle handle, const void* buffer, std::size_t count) {
    checkScratchBits(handle);
    return zorv::realHostCalls.write(handle, buffer, count);
}

std::ptrdiff_t checkedCopy(zorv::Host::Handle from, zorv::Host::Handle to, std::size_t count) {
    checkScratchBits(to);
    return zorv::realHostCalls.copyRange(from, to, count);
}

TEST_F(PlantedNames, TheScratchCopyIsNeverWiderThanItsFile) {
    struct Case {
        mode_t file;
        mode_t umask;
        int scratch;  // the bits of a scratch copy that exists already; -1 for none
    };
    const Case cases[] = {
        {0600, 022, -1},   {0600, 0, -1},   {0640, 022, -1}, {0604, 0, -1},
        {0600, 022, 0666}, {0600, 0, 0644}, {0640, 0, 0777}, {0644, 022, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("file " + octal(c.file) + ", umask " + octal(c.umask) + ", scratch " +
                     (c.scratch < 0 ? "none" : octal(static_cast<unsigned>(c.scratch))));
        std::remove("DATA$$$$.0");
        writeFile("test.dat", fileContent);
        ASSERT_EQ(chmod("test.dat", c.file), 0);
        if (c.scratch >= 0) {
            writeFile("DATA$$$$.0", "an old scratch copy, to be replaced\r\n");
            ASSERT_EQ(chmod("DATA$$$$.0", static_cast<mode_t>(c.scratch)), 0);
        }
        // Never wider than the file's bits; the owner may always read and write it.
        const std::uint32_t mayHave = c.file | 0600U;
        std::string result = runBounded([&] {
            umask(c.umask);
            scratchMayHave = mayHave;
            zorv::hostCalls.write = checkedWrite;
            zorv::hostCalls.copyRange = checkedCopy;
            std::string codes = codeOf([] { zorv::LineFiles::openFile("test.dat", 't'); });
            codes += " " + codeOf([] { zorv::LineFiles::writeLine("test.dat", "one"); });
            zorv::hostCalls = zorv::realHostCalls;
            return codes + " wide writes " + std::to_string(writesIntoWideScratch);
        });
        EXPECT_EQ(result, "0 0 wide writes 0");
        struct stat info {};
        ASSERT_EQ(stat("DATA$$$$.0", &info), 0);
        const unsigned bits = info.st_mode & 0777;
        EXPECT_EQ(octal(bits & ~mayHave), "0000") << "scratch copy " << octal(bits);
        EXPECT_EQ(octal(bits & 0600), "0600") << "scratch copy " << octal(bits);
        EXPECT_EQ(readFile("DATA$$$$.0"), fileContent);
        EXPECT_EQ(readFile("test.dat"), fileContent);
    }
}

TEST_F(PlantedNames, CopyFileGivesANewTargetTheSourceBitsLessTheUmask) {
    struct Case {
        mode_t source;
        mode_t umask;
        mode_t target;
    };
    const Case cases[] = {
        {0640, 022, 0640}, {0666, 027, 0640}, {0755, 022, 0755},
        {0600, 0, 0600},   {0444, 022, 0444}, {0666, 0, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + octal(c.source) + ", umask " + octal(c.umask));
        std::remove("copy.dat");
        ASSERT_EQ(chmod("in.dat", c.source), 0);
        std::string result = runBounded([&] {
            umask(c.umask);
            return codeOf([] { zorv::LineFiles::copyFile("in.dat", "copy.dat"); });
        });
        EXPECT_EQ(result, "0");
        struct stat info {};
        ASSERT_EQ(stat("copy.dat", &info), 0);
        EXPECT_EQ(octal(info.st_mode & 07777), octal(c.target));
        EXPECT_EQ(readFile("copy.dat"), fileContent);
    }
}

}  // namespace
