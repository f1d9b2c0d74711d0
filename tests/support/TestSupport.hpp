#pragma once
// Helpers shared by the test suites: a fresh working folder per test, whole-file reads and
// writes, and running a program or a function in a child process.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <zorv/HostHandle.hpp>
#include <zorv/IoError.hpp>

namespace zorv::Host {
// Prints a handle in a test's failure message as its number.
inline void PrintTo(Handle handle, std::ostream* out) {
    *out << "handle " << static_cast<int>(handle);
}
}  // namespace zorv::Host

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
/// `count` lines "line 0" to "line count-1", each ended by CR LF.
std::string numberedLines(int count);
// Host error numbers (errno values on POSIX, Win32 error codes on Windows) for the failures
// that tests make host calls report, through zorv::Host::setLastError, or expect from the
// host; and the I/O code that the host gives a name in a missing folder.
struct HostErrors {
    int notFound;       // no such file
    int missingFolder;  // a name in a folder that is not there
    int folder;  // a folder opened as a file: 0 where the host opens it and the library refuses it
    int accessDenied;
    int noSpace;
    int ioFailure;         // the hardware failed (code 162)
    int unsupported;       // the host cannot do this for these files (copyRange)
    int tooManyOpenFiles;  // no handle left
    int interrupted;       // a call that a signal stopped; 0 where calls are never interrupted
    std::uint16_t missingFolderCode;
};
extern const HostErrors hostErrors;
// A host error number and the I/O code the host layer gives it.
struct HostErrorCode {
    int hostError;
    std::uint16_t code;
};
// The POSIX error numbers with their I/O codes, for the run-time's own suite; none on Windows,
// whose Win32 codes the host layer's suite checks (Win32HostTest).
std::vector<HostErrorCode> posixErrorCodes();
// The host's text for `hostError` where its words are fixed (strerror on POSIX); empty on
// Windows, whose system messages differ between versions.
std::string fixedHostErrorText(int hostError);
// Whether two names that differ only in letter case name one file here (Windows).
bool namesIgnoreCase();

// A path on the build machine (a program or a source file that CMake names) as this program
// reaches it: itself, or under wine the same path on drive Z:.
std::string buildMachinePath(const std::string& path);

// Whether `handle` is one of the standard streams, which every test program has open.
inline bool isStandardStream(zorv::Host::Handle handle) noexcept {
    return handle == zorv::Host::standardInput || handle == zorv::Host::standardOutput ||
           handle == zorv::Host::standardError;
}

// Moves the file position of a host handle back by `bytes`, as a read that took fewer bytes
// would have left it.
bool moveBack(zorv::Host::Handle handle, std::ptrdiff_t bytes) noexcept;

// File-system steps that tests take on every host; each returns whether it worked.
bool makeFolder(const std::string& path);
bool makeHardLink(const std::string& existing, const std::string& name);
// A symbolic link, where this host and user can make one that opens.
bool makeSymbolicLink(const std::string& target, const std::string& name);
// Takes away every write permission of `path`.
bool makeReadOnly(const std::string& path);
// Whether files here carry POSIX permission bits (not so on Windows).
bool hasPermissionBits();
// Sets the permission bits of `path` to `mode`; false where there are none.
bool setPermissions(const std::string& path, unsigned mode);
// Whether a file without write permission is closed to writing for this program (not so for
// the POSIX super-user).
bool writePermissionBinds();
// Whether the host keeps rewrite records with files in the current folder (see Rewrite.hpp):
// only then is a cut-off rewrite put back.
bool rewriteRecordsKept();
// Whether a file's rewrite record is found under another name of the file, a new name that
// another program gave it or another hard link: so on POSIX, where it is the file's own
// extended attribute, and on Windows where the host lists a file's names; not under wine, where
// it is found beside the name the rewrite used.
bool recordsFollowRenames();
// Whether a thread_local object's destructor runs while the object's storage still exists: not
// so with mingw-w64's emulated thread-local storage, which frees a thread's objects in a thread
// key's destructor that winpthreads runs before the one that runs their destructors (a
// destructor there works on freed memory and corrupts the heap now and then).
bool threadLocalDestructorsRunOnLiveObjects();
// Copies the file `from` to `to` with its rewrite record, as a user copying everything would:
// on POSIX with its extended attributes (`cp -a`); on Windows with the journal beside it and a
// pin made for the copy.
bool copyWithRecord(const std::string& from, const std::string& to);
// Whether such a copy is refused until it is accepted: so on Windows, where its pin is a record
// with no journal that counts (the journal names the file copied); on POSIX its record names
// another file object and counts for nothing.
bool copiedRecordRefusesTheCopy();
// Whether this host has a device that takes no bytes (/dev/full), for output that must fail.
bool hasFullDevice();
// Appends `bytes` to `path` through a handle of its own that takes no lock, as a program that
// ignores the library's locks would.
void appendFile(const std::string& path, const std::string& bytes);
// Puts at `path` a name that opens as no plain file and that a careless open would wait on or
// read from: a FIFO on POSIX; a folder on Windows, which has no FIFOs among its files.
bool makeNonFile(const std::string& path);

// The library's lock on `path`, taken as another program takes it: through a handle of this
// object's own, kept until the object goes. (flock on POSIX and LockFileEx on the library's
// lock byte on Windows conflict between two handles of one process as between processes.)
class HeldLock {
public:
    HeldLock(const std::string& path, bool exclusive);
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();
    // Whether the lock is held.
    [[nodiscard]] bool held() const { return held_; }

private:
    int descriptor_ = -1;     // POSIX
    void* handle_ = nullptr;  // Windows
    bool held_ = false;
};

// Names on this host that open as something other than a plain file, made where they need
// making and removed with the object: on POSIX a FIFO, a socket, /dev/zero and /dev/null; on
// Windows a named pipe with a server waiting and the device NUL. (A folder serves on both.)
class NonFileNames {
public:
    NonFileNames();
    NonFileNames(const NonFileNames&) = delete;
    NonFileNames& operator=(const NonFileNames&) = delete;
    ~NonFileNames();
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
    int socket_ = -1;             // what keeps the socket (POSIX)
    std::vector<void*> handles_;  // what keeps the pipe: its instances (Windows)
};

// Whether `text` is exactly "Runtime error NNN at XXXX:XXXX." and CR LF for `code`, with
// upper-case hexadecimal digits.
bool isRuntimeErrorMessage(const std::string& text, int code);
// Number of open file descriptors of this process.
int openDescriptorCount();

struct ChildResult {
    std::string output;   // what the child wrote to standard output
    std::string errors;   // what it wrote to standard error (runProgram; runInChild leaves it)
    int exitStatus = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// In a child process: replaces it with `program`, run with no arguments, through the emulator
// that runs the build's programs when they are built for another machine; exits with 127 when
// the program cannot be started.
[[noreturn]] void execProgram(const char* program);
// The words that start `program` on this machine, for a child that passes it arguments or runs
// it under another program: the emulator's words, when the build's programs are built for
// another machine, then `program`.
std::vector<std::string> programCommand(const std::string& program);

// How a test stops a program that runs beside it.
enum class Stop : std::uint8_t {
    kill,       // at once, with no chance to finish anything (SIGKILL; TerminateProcess)
    interrupt,  // as Ctrl-C does (SIGINT; the console control event, sent to its console)
    terminate,  // as a request to end does (SIGTERM); POSIX only
};
// The stops this host has, in the order tests take them in turn.
std::vector<Stop> hostStops();
// The name of a stop, for messages.
const char* stopName(Stop how);

// A program that the test starts and that runs beside it until it ends or is stopped; one
// that still runs when this object goes is killed and waited for.
class ChildProgram {
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    ~ChildProgram();
    // Starts `program` (a path of the build machine, run through its emulator when the build
    // is for another machine) with `arguments`, in `folder`, with no standard input; standard
    // output and error go to the file `outputPath` (made anew), or nowhere when it is empty.
    // With `interruptible` the program can be stopped by Stop::interrupt (on Windows it gets a
    // console of its own, to which the event is sent). False when it could not be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::string& outputPath = "",
               bool interruptible = false);
    // Whether it has ended, without waiting.
    bool ended();
    // Waits until it ends: its exit status or the signal that ended it (no output).
    ChildResult wait();
    // Stops it as `how` says; false when the host could not deliver the stop.
    bool stop(Stop how);
    // Whether `result` is how a program stopped by `how` ends (and not an end of its own).
    [[nodiscard]] static bool endedBy(const ChildResult& result, Stop how);

private:
    void* handle_ = nullptr;  // the process handle (Windows)
    long id_ = -1;            // the process id
    bool running_ = false;
    ChildResult result_;
};

// Runs `program` with no arguments in `folder`, with `input` on standard input; `stdoutPath`,
// when set, replaces the captured pipe as standard output. Standard error is captured too, and
// passed on to this program's own.
ChildResult runProgram(const std::string& program, const std::string& folder,
                       const std::string& input = "", const std::string& stdoutPath = "");
// Runs `body` in a forked child whose standard output is captured (or goes to `stdoutPath`);
// the child ends through the runtime with status 0 when `body` returns.
ChildResult runInChild(const std::function<void()>& body, const std::string& stdoutPath = "");
// Runs `body` in a forked child whose standard output is a pipe that nobody reads any more,
// and puts how it ended in `result`; the child ends with status 0 straight after `body`, with
// none of the run-time's end-of-run work. False where this host cannot (Windows: no fork).
bool runWithOutputUnread(const std::function<void()>& body, ChildResult& result);
// Runs `body` in a forked child, given the pipe it writes a byte to once it reaches the point
// where it is to be killed (and where it then waits), and kills it there by SIGKILL: true when
// it got there and died of that kill. POSIX only (Windows: no fork).
bool killWhenReached(const std::function<void(int reached)>& body);

}  // namespace TestSupport
