#pragma once
// Fault injection through the host-call table: every entry of zorv::hostCalls is replaced by
// a wrapper that counts the call and makes the chosen one fail, so that a test can walk an
// operation through each of its host calls in turn.
//
// The wrappers and their bookkeeping use fixed storage only, so that a run can also check that
// the operation under test made no heap allocation.

#include <cstddef>
#include <cstdint>

namespace Faults {

// The kinds of failure a host call can be made to show.
enum class Fault : std::uint8_t {
    noSpace,        // no space left (ENOSPC, ERROR_DISK_FULL)
    ioError,        // the hardware failed (EIO, ERROR_GEN_FAILURE)
    accessDenied,   // EACCES, ERROR_ACCESS_DENIED
    notFound,       // ENOENT, ERROR_FILE_NOT_FOUND
    tooManyFiles,   // EMFILE, ERROR_TOO_MANY_OPEN_FILES
    shortThenEnd,   // a read or write moves half of what was asked, the next one on it moves 0
    shortThenFail,  // a read or write moves half of what was asked, the next one fails (I/O)
    // Faults that the host-call wrappers and transfer loops must make up for, so that the
    // operation ends as if nothing had happened:
    interrupted,      // EINTR, as from a signal (POSIX only)
    shortThenResume,  // a read or write moves half of what was asked, the next ones go on as usual
};
inline constexpr Fault allFaults[] = {
    Fault::noSpace,       Fault::ioError,      Fault::accessDenied,
    Fault::notFound,      Fault::tooManyFiles, Fault::shortThenEnd,
    Fault::shortThenFail, Fault::interrupted,  Fault::shortThenResume};
inline constexpr int faultKinds = sizeof allFaults / sizeof allFaults[0];
const char* faultName(Fault fault) noexcept;
// The host error number of an error fault (0 for the short kinds).
int faultHostError(Fault fault) noexcept;
// Whether the fault can happen on this host (Win32 calls are never interrupted).
bool faultHappensHere(Fault fault) noexcept;
// Whether the fault strikes transfers only (read, readAt, write, copyRange).
bool isShortFault(Fault fault) noexcept;

enum class Call : std::uint8_t {
    open,
    close,
    read,
    write,
    seek,
    facts,
    truncate,
    copyRange,
    sync,
    syncFolder,
    lock,
    unlock,
    setPermissions,
    remove,
    isTerminal,
    stamp,
    fileSystem,
    clock,
    readRecord,
    writeRecord,
    removeRecord,
    randomBytes,
    currentFolder,
    rename,
    readAt,
    nameStamp,
    watchForks,
    listFolder,
};
const char* callName(Call call) noexcept;

// How a descriptor was opened, told apart by its open flags.
enum class Role : std::uint8_t {
    none,          // not a descriptor opened while the harness was installed
    blockRead,     // a block file opened for reading (read and write access)
    blockKeeping,  // a block file opened for writing, content kept until it is cut
    textRead,      // a text file opened for reading
    emptied,       // a file created or emptied for writing (a text file's output)
    scratch,       // a scratch copy, opened without following a symbolic link
    scratchMade,   // a scratch copy that this open creates
};
const char* roleName(Role role) noexcept;

// The operation that is running, set by the test around each call into the library.
enum class Op : std::uint8_t {
    none,
    openFile,
    closeFile,
    readLine,
    writeLine,
    rewindTo,
    atEnd,
    countLines,
    copyFile
};
const char* opName(Op op) noexcept;
extern Op currentOp;
// Index of the step of a longer sequence that is running.
extern int currentStep;

struct Plan {
    Fault fault = Fault::ioError;
    // The call that fails, counted from 1 over the calls the fault can strike; 0 for none.
    unsigned failAt = 0;
    // A second failing call of the same kind, counted on from the first; 0 for none.
    unsigned secondAt = 0;
    // When false, copyRange reports that it cannot copy these files, so copies take the
    // read-and-write path.
    bool kernelCopy = true;
    // When set, only calls of kind `onlyCall` count, on descriptors of role `onlyRole` (of any
    // role when that is Role::none).
    bool filtered = false;
    Call onlyCall = Call::open;
    Role onlyRole = Role::none;
};

// A plan that fails the `nth` call of one kind and role with `fault`.
Plan failNth(Fault fault, Call call, Role role, unsigned nth = 1) noexcept;

// Where the first fault struck.
struct Hit {
    bool met = false;
    Call call = Call::open;
    Role role = Role::none;
    Op op = Op::none;
    int step = -1;
    // For a short transfer: whether the next transfer on that descriptor came, and so met the
    // end or the failure that follows.
    bool followUpTaken = false;
    // For a facts or stamp query: whether it was the first on its descriptor (the check made at
    // open); for the stamp of a name, whether it was the first of its step.
    bool firstFacts = false;
};

// Added to the clock that the wrappers pass on, so that a test can have files look old enough
// for their line memos to be trusted.
extern std::int64_t clockAhead;

// Puts the counting wrappers in the host-call table, armed with `plan`.
void install(const Plan& plan) noexcept;
// Puts the real host calls back.
void uninstall() noexcept;
// The calls the installed plan could strike so far.
unsigned eligibleCalls() noexcept;
// All host calls seen since install.
unsigned totalCalls() noexcept;
// The first fault, when it struck.
const Hit& firstHit() noexcept;
// Whether the second fault of the plan struck.
bool secondMet() noexcept;

// Heap allocations made through malloc, calloc, realloc and operator new while counting is on.
// Counting is not available under AddressSanitizer, which owns the allocator.
bool allocationCountingAvailable() noexcept;
void countAllocations(bool on) noexcept;
std::size_t allocationsCounted() noexcept;

}  // namespace Faults
