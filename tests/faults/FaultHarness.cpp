#include "tests/faults/FaultHarness.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/Host.hpp"

namespace Faults {

Op currentOp = Op::none;
int currentStep = -1;

namespace {

using Runtime::realHostCalls;

constexpr int maxTracked = 1024;

enum class FollowUp : std::uint8_t { none, end, fail };

Plan plan;
unsigned eligible = 0;
unsigned total = 0;
Hit hit;
bool second = false;
Role roles[maxTracked] = {};
FollowUp followUps[maxTracked] = {};

bool tracked(int fd) noexcept { return fd >= 0 && fd < maxTracked; }

Role roleOf(int fd) noexcept { return tracked(fd) ? roles[fd] : Role::none; }

Role roleOfFlags(int flags) noexcept {
    switch (flags & O_ACCMODE) {
    case O_RDWR:
        return Role::blockRead;
    case O_RDONLY:
        return Role::textRead;
    default:
        return (flags & O_TRUNC) != 0 ? Role::emptied : Role::blockKeeping;
    }
}

bool isTransfer(Call call) noexcept {
    return call == Call::read || call == Call::write || call == Call::copyFileRange;
}

// Counts the call; true when the plan makes this one fail.
bool strikes(Call call, Role role) noexcept {
    ++total;
    if (isShortFault(plan.fault)) {
        if (!isTransfer(call) || (call == Call::copyFileRange && !plan.kernelCopy)) {
            return false;
        }
    }
    if (plan.filtered &&
        (call != plan.onlyCall || (plan.onlyRole != Role::none && role != plan.onlyRole))) {
        return false;
    }
    ++eligible;
    if (plan.failAt != 0 && eligible == plan.failAt) {
        hit = Hit{true, call, role, currentOp, currentStep};
        return true;
    }
    if (plan.secondAt != 0 && plan.failAt != 0 && eligible == plan.failAt + plan.secondAt) {
        second = true;
        return true;
    }
    return false;
}

// A transfer that follows a short one on the same descriptor: 0 moved, or EIO.
bool takeFollowUp(int fd, ssize_t& result) noexcept {
    if (!tracked(fd) || followUps[fd] == FollowUp::none) {
        return false;
    }
    FollowUp kind = followUps[fd];
    followUps[fd] = FollowUp::none;
    hit.followUpTaken = true;
    if (kind == FollowUp::end) {
        result = 0;
    } else {
        errno = EIO;
        result = -1;
    }
    return true;
}

void armFollowUp(int fd) noexcept {
    if (tracked(fd) && plan.fault != Fault::shortThenResume) {
        followUps[fd] = plan.fault == Fault::shortThenEnd ? FollowUp::end : FollowUp::fail;
    }
}

int fail() noexcept {
    errno = faultErrno(plan.fault);
    return -1;
}

int wrapOpen(const char* path, int flags, mode_t mode) {
    Role role = roleOfFlags(flags);
    if (strikes(Call::open, role)) {
        return fail();
    }
    int fd = realHostCalls.open(path, flags, mode);
    if (tracked(fd)) {
        roles[fd] = role;
        followUps[fd] = FollowUp::none;
    }
    return fd;
}

int wrapClose(int fd) {
    bool failing = strikes(Call::close, roleOf(fd));
    // The descriptor is released whether or not close reports a failure, as on Linux.
    int result = realHostCalls.close(fd);
    if (tracked(fd)) {
        roles[fd] = Role::none;
        followUps[fd] = FollowUp::none;
    }
    return failing ? fail() : result;
}

ssize_t wrapRead(int fd, void* buffer, std::size_t count) {
    ssize_t result = 0;
    if (takeFollowUp(fd, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::read, roleOf(fd))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        // Half of what the host had: the rest is put back, so the read is short for real.
        armFollowUp(fd);
        ssize_t got = realHostCalls.read(fd, buffer, count);
        if (got <= 0) {
            return got;
        }
        ssize_t half = got / 2;
        ::lseek(fd, half - got, SEEK_CUR);
        return half;
    }
    return realHostCalls.read(fd, buffer, count);
}

ssize_t wrapWrite(int fd, const void* buffer, std::size_t count) {
    ssize_t result = 0;
    if (takeFollowUp(fd, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::write, roleOf(fd))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        armFollowUp(fd);
        return realHostCalls.write(fd, buffer, count / 2);
    }
    return realHostCalls.write(fd, buffer, count);
}

int wrapFstat(int fd, struct stat* info) {
    return strikes(Call::fstat, roleOf(fd)) ? fail() : realHostCalls.fstat(fd, info);
}

int wrapStat(const char* path, struct stat* info) {
    return strikes(Call::stat, Role::none) ? fail() : realHostCalls.stat(path, info);
}

int wrapFtruncate(int fd, off_t length) {
    return strikes(Call::ftruncate, roleOf(fd)) ? fail() : realHostCalls.ftruncate(fd, length);
}

ssize_t wrapCopyFileRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, std::size_t count,
                          unsigned flags) {
    ssize_t result = 0;
    if (takeFollowUp(fdIn, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::copyFileRange, roleOf(fdOut))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        armFollowUp(fdIn);
        return realHostCalls.copyFileRange(fdIn, offIn, fdOut, offOut, count / 2, flags);
    }
    if (!plan.kernelCopy) {
        errno = EXDEV;
        return -1;
    }
    return realHostCalls.copyFileRange(fdIn, offIn, fdOut, offOut, count, flags);
}

int wrapIsatty(int fd) {
    if (strikes(Call::isatty, roleOf(fd))) {
        errno = faultErrno(plan.fault);
        return 0;
    }
    return realHostCalls.isatty(fd);
}

int wrapTcgetattr(int fd, struct termios* modes) {
    return strikes(Call::tcgetattr, roleOf(fd)) ? fail() : realHostCalls.tcgetattr(fd, modes);
}

int wrapTcsetattr(int fd, int when, const struct termios* modes) {
    return strikes(Call::tcsetattr, roleOf(fd)) ? fail() : realHostCalls.tcsetattr(fd, when, modes);
}

int wrapPoll(struct pollfd* fds, unsigned long count, int timeoutMs) {
    return strikes(Call::poll, Role::none) ? fail() : realHostCalls.poll(fds, count, timeoutMs);
}

const Runtime::HostCalls wrappers = {
    wrapOpen,      wrapClose,         wrapRead,   wrapWrite,     wrapFstat,     wrapStat,
    wrapFtruncate, wrapCopyFileRange, wrapIsatty, wrapTcgetattr, wrapTcsetattr, wrapPoll,
};

}  // namespace

const char* faultName(Fault fault) noexcept {
    switch (fault) {
    case Fault::noSpace:
        return "ENOSPC";
    case Fault::ioError:
        return "EIO";
    case Fault::accessDenied:
        return "EACCES";
    case Fault::notFound:
        return "ENOENT";
    case Fault::tooManyFiles:
        return "EMFILE";
    case Fault::shortThenEnd:
        return "short, then 0";
    case Fault::shortThenFail:
        return "short, then EIO";
    case Fault::interrupted:
        return "EINTR";
    case Fault::shortThenResume:
        return "short, then on";
    }
    return "?";
}

int faultErrno(Fault fault) noexcept {
    switch (fault) {
    case Fault::noSpace:
        return ENOSPC;
    case Fault::ioError:
        return EIO;
    case Fault::accessDenied:
        return EACCES;
    case Fault::notFound:
        return ENOENT;
    case Fault::tooManyFiles:
        return EMFILE;
    case Fault::interrupted:
        return EINTR;
    case Fault::shortThenEnd:
    case Fault::shortThenFail:
    case Fault::shortThenResume:
        return 0;
    }
    return 0;
}

bool isShortFault(Fault fault) noexcept {
    return fault == Fault::shortThenEnd || fault == Fault::shortThenFail ||
           fault == Fault::shortThenResume;
}

const char* callName(Call call) noexcept {
    static const char* const names[] = {"open",   "close",     "read",      "write",
                                        "fstat",  "stat",      "ftruncate", "copy_file_range",
                                        "isatty", "tcgetattr", "tcsetattr", "poll"};
    return names[static_cast<int>(call)];
}

const char* roleName(Role role) noexcept {
    static const char* const names[] = {"untracked", "block read", "block target", "text read",
                                        "emptied output"};
    return names[static_cast<int>(role)];
}

const char* opName(Op op) noexcept {
    static const char* const names[] = {"none",     "openFile",   "closeFile",
                                        "readLine", "writeLine",  "rewindTo",
                                        "atEnd",    "countLines", "copyFile"};
    return names[static_cast<int>(op)];
}

Plan failNth(Fault fault, Call call, Role role, unsigned nth) noexcept {
    Plan result;
    result.fault = fault;
    result.failAt = nth;
    result.filtered = true;
    result.onlyCall = call;
    result.onlyRole = role;
    return result;
}

void install(const Plan& newPlan) noexcept {
    plan = newPlan;
    eligible = 0;
    total = 0;
    hit = Hit{};
    second = false;
    for (int fd = 0; fd < maxTracked; ++fd) {
        roles[fd] = Role::none;
        followUps[fd] = FollowUp::none;
    }
    Runtime::hostCalls = wrappers;
}

void uninstall() noexcept { Runtime::hostCalls = realHostCalls; }

unsigned eligibleCalls() noexcept { return eligible; }
unsigned totalCalls() noexcept { return total; }
const Hit& firstHit() noexcept { return hit; }
bool secondMet() noexcept { return second; }

}  // namespace Faults
