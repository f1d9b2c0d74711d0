#include "tests/faults/FaultHarness.hpp"

#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

namespace Faults {

Op currentOp = Op::none;
int currentStep = -1;

namespace {

using zorv::realHostCalls;

constexpr int maxTracked = 1024;

enum class FollowUp : std::uint8_t { none, end, fail };

Plan plan;
unsigned eligible = 0;
unsigned total = 0;
Hit hit;
bool second = false;
Role roles[maxTracked] = {};
FollowUp followUps[maxTracked] = {};
bool factsSeen[maxTracked] = {};

bool tracked(int fd) noexcept { return fd >= 0 && fd < maxTracked; }

Role roleOf(int fd) noexcept { return tracked(fd) ? roles[fd] : Role::none; }

Role roleOfFlags(unsigned flags) noexcept {
    bool reading = (flags & zorv::Host::openRead) != 0;
    bool writing = (flags & zorv::Host::openWrite) != 0;
    if ((flags & zorv::Host::openNoFollow) != 0) {
        return (flags & zorv::Host::openCreate) != 0 ? Role::scratchMade : Role::scratch;
    }
    if (reading && writing && (flags & zorv::Host::openCreate) != 0) {
        return Role::blockKeeping;
    }
    if (reading) {
        return writing ? Role::blockRead : Role::textRead;
    }
    return (flags & zorv::Host::openTruncate) != 0 ? Role::emptied : Role::blockKeeping;
}

bool isTransfer(Call call) noexcept {
    return call == Call::read || call == Call::readAt || call == Call::write ||
           call == Call::copyRange;
}

// Counts the call; true when the plan makes this one fail.
bool strikes(Call call, Role role) noexcept {
    ++total;
    if (isShortFault(plan.fault)) {
        if (!isTransfer(call) || (call == Call::copyRange && !plan.kernelCopy)) {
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
bool takeFollowUp(int fd, std::ptrdiff_t& result) noexcept {
    if (!tracked(fd) || followUps[fd] == FollowUp::none) {
        return false;
    }
    FollowUp kind = followUps[fd];
    followUps[fd] = FollowUp::none;
    hit.followUpTaken = true;
    if (kind == FollowUp::end) {
        result = 0;
    } else {
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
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
    zorv::Host::setLastError(faultHostError(plan.fault));
    return -1;
}

int wrapOpen(const char* path, unsigned flags, std::uint32_t permissions) {
    Role role = roleOfFlags(flags);
    if (strikes(Call::open, role)) {
        return fail();
    }
    int fd = realHostCalls.open(path, flags, permissions);
    if (tracked(fd)) {
        roles[fd] = role;
        followUps[fd] = FollowUp::none;
        factsSeen[fd] = false;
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

std::ptrdiff_t wrapRead(int fd, void* buffer, std::size_t count) {
    std::ptrdiff_t result = 0;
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
        std::ptrdiff_t got = realHostCalls.read(fd, buffer, count);
        if (got <= 0) {
            return got;
        }
        std::ptrdiff_t half = got / 2;
        TestSupport::moveBack(fd, got - half);
        return half;
    }
    return realHostCalls.read(fd, buffer, count);
}

std::ptrdiff_t wrapReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset) {
    std::ptrdiff_t result = 0;
    if (takeFollowUp(fd, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::readAt, roleOf(fd))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        // Half of what the host had: a positioned read leaves nothing to put back.
        armFollowUp(fd);
        std::ptrdiff_t got = realHostCalls.readAt(fd, buffer, count, offset);
        return got <= 0 ? got : got / 2;
    }
    return realHostCalls.readAt(fd, buffer, count, offset);
}

std::ptrdiff_t wrapWrite(int fd, const void* buffer, std::size_t count) {
    std::ptrdiff_t result = 0;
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

int wrapSeek(int fd, std::int64_t offset) {
    return strikes(Call::seek, roleOf(fd)) ? fail() : realHostCalls.seek(fd, offset);
}

int wrapFacts(int fd, zorv::Host::FileFacts* facts) {
    bool first = tracked(fd) && !factsSeen[fd];
    if (tracked(fd)) {
        factsSeen[fd] = true;
    }
    if (strikes(Call::facts, roleOf(fd))) {
        hit.firstFacts = first;
        return fail();
    }
    return realHostCalls.facts(fd, facts);
}

int wrapTruncate(int fd, std::int64_t length) {
    return strikes(Call::truncate, roleOf(fd)) ? fail() : realHostCalls.truncate(fd, length);
}

std::ptrdiff_t wrapCopyRange(int from, int to, std::size_t count) {
    std::ptrdiff_t result = 0;
    if (takeFollowUp(from, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::copyRange, roleOf(to))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        armFollowUp(from);
        return realHostCalls.copyRange(from, to, count / 2);
    }
    if (!plan.kernelCopy) {
        zorv::Host::setLastError(TestSupport::hostErrors.unsupported);
        return -1;
    }
    return realHostCalls.copyRange(from, to, count);
}

int wrapSync(int fd) { return strikes(Call::sync, roleOf(fd)) ? fail() : realHostCalls.sync(fd); }

int wrapSyncFolder(const char* path) {
    return strikes(Call::syncFolder, Role::none) ? fail() : realHostCalls.syncFolder(path);
}

int wrapLock(int fd, zorv::Host::LockKind kind) {
    return strikes(Call::lock, roleOf(fd)) ? fail() : realHostCalls.lock(fd, kind);
}

int wrapUnlock(int fd) {
    return strikes(Call::unlock, roleOf(fd)) ? fail() : realHostCalls.unlock(fd);
}

int wrapSetPermissions(int fd, std::uint32_t permissions) {
    return strikes(Call::setPermissions, roleOf(fd))
               ? fail()
               : realHostCalls.setPermissions(fd, permissions);
}

int wrapRemove(const char* path) {
    return strikes(Call::remove, Role::none) ? fail() : realHostCalls.remove(path);
}

int wrapIsTerminal(int fd) {
    if (strikes(Call::isTerminal, roleOf(fd))) {
        zorv::Host::setLastError(faultHostError(plan.fault));
        return 0;
    }
    return realHostCalls.isTerminal(fd);
}

int wrapStamp(int fd, zorv::Host::FileStamp* stamp) {
    bool first = tracked(fd) && !factsSeen[fd];
    if (tracked(fd)) {
        factsSeen[fd] = true;
    }
    if (strikes(Call::stamp, roleOf(fd))) {
        hit.firstFacts = first;
        return fail();
    }
    return realHostCalls.stamp(fd, stamp);
}

int wrapFileSystem(int fd, zorv::Host::FileSystemFacts* facts) {
    return strikes(Call::fileSystem, roleOf(fd)) ? fail() : realHostCalls.fileSystem(fd, facts);
}

int wrapClock(std::int64_t* nanoseconds) {
    if (strikes(Call::clock, Role::none)) {
        return fail();
    }
    int result = realHostCalls.clock(nanoseconds);
    *nanoseconds += clockAhead;
    return result;
}

std::ptrdiff_t wrapReadRecord(int fd, void* buffer, std::size_t count) {
    return strikes(Call::readRecord, roleOf(fd)) ? fail()
                                                 : realHostCalls.readRecord(fd, buffer, count);
}

int wrapWriteRecord(int fd, const void* buffer, std::size_t count) {
    return strikes(Call::writeRecord, roleOf(fd)) ? fail()
                                                  : realHostCalls.writeRecord(fd, buffer, count);
}

int wrapRemoveRecord(int fd) {
    return strikes(Call::removeRecord, roleOf(fd)) ? fail() : realHostCalls.removeRecord(fd);
}

int wrapRandomBytes(void* buffer, std::size_t count) {
    return strikes(Call::randomBytes, Role::none) ? fail()
                                                  : realHostCalls.randomBytes(buffer, count);
}

std::ptrdiff_t wrapCurrentFolder(char* buffer, std::size_t count) {
    return strikes(Call::currentFolder, Role::none) ? fail()
                                                    : realHostCalls.currentFolder(buffer, count);
}

int wrapRename(const char* from, const char* to) {
    return strikes(Call::rename, Role::none) ? fail() : realHostCalls.rename(from, to);
}

int wrapNameStamp(const char* path, zorv::Host::FileStamp* stamp) {
    return strikes(Call::nameStamp, Role::none) ? fail() : realHostCalls.nameStamp(path, stamp);
}

int wrapWatchForks(void (*inChild)()) {
    return strikes(Call::watchForks, Role::none) ? fail() : realHostCalls.watchForks(inChild);
}

// Holding the signals changes no file: passed through, not counted.
int wrapHoldSignals() { return realHostCalls.holdSignals(); }

int wrapReleaseSignals() { return realHostCalls.releaseSignals(); }

}  // namespace

std::int64_t clockAhead = 0;

namespace {

const zorv::HostCalls wrappers = {
    .open = wrapOpen,
    .close = wrapClose,
    .read = wrapRead,
    .write = wrapWrite,
    .seek = wrapSeek,
    .facts = wrapFacts,
    .truncate = wrapTruncate,
    .copyRange = wrapCopyRange,
    .sync = wrapSync,
    .syncFolder = wrapSyncFolder,
    .lock = wrapLock,
    .unlock = wrapUnlock,
    .setPermissions = wrapSetPermissions,
    .remove = wrapRemove,
    .isTerminal = wrapIsTerminal,
    .holdSignals = wrapHoldSignals,
    .releaseSignals = wrapReleaseSignals,
    .stamp = wrapStamp,
    .fileSystem = wrapFileSystem,
    .clock = wrapClock,
    .readRecord = wrapReadRecord,
    .writeRecord = wrapWriteRecord,
    .removeRecord = wrapRemoveRecord,
    .randomBytes = wrapRandomBytes,
    .currentFolder = wrapCurrentFolder,
    .rename = wrapRename,
    .readAt = wrapReadAt,
    .nameStamp = wrapNameStamp,
    .watchForks = wrapWatchForks,
};

}  // namespace

const char* faultName(Fault fault) noexcept {
    switch (fault) {
    case Fault::noSpace:
        return "no space";
    case Fault::ioError:
        return "I/O error";
    case Fault::accessDenied:
        return "access denied";
    case Fault::notFound:
        return "not found";
    case Fault::tooManyFiles:
        return "too many files";
    case Fault::shortThenEnd:
        return "short, then 0";
    case Fault::shortThenFail:
        return "short, then I/O error";
    case Fault::interrupted:
        return "interrupted";
    case Fault::shortThenResume:
        return "short, then on";
    }
    return "?";
}

int faultHostError(Fault fault) noexcept {
    const TestSupport::HostErrors& errors = TestSupport::hostErrors;
    switch (fault) {
    case Fault::noSpace:
        return errors.noSpace;
    case Fault::ioError:
        return errors.ioFailure;
    case Fault::accessDenied:
        return errors.accessDenied;
    case Fault::notFound:
        return errors.notFound;
    case Fault::tooManyFiles:
        return errors.tooManyOpenFiles;
    case Fault::interrupted:
        return errors.interrupted;
    case Fault::shortThenEnd:
    case Fault::shortThenFail:
    case Fault::shortThenResume:
        return 0;
    }
    return 0;
}

bool faultHappensHere(Fault fault) noexcept {
    return fault != Fault::interrupted || TestSupport::hostErrors.interrupted != 0;
}

bool isShortFault(Fault fault) noexcept {
    return fault == Fault::shortThenEnd || fault == Fault::shortThenFail ||
           fault == Fault::shortThenResume;
}

const char* callName(Call call) noexcept {
    static const char* const names[] = {
        "open",           "close",       "read",         "write",       "seek",          "facts",
        "truncate",       "copyRange",   "sync",         "syncFolder",  "lock",          "unlock",
        "setPermissions", "remove",      "isTerminal",   "stamp",       "fileSystem",    "clock",
        "readRecord",     "writeRecord", "removeRecord", "randomBytes", "currentFolder", "rename",
        "readAt",         "nameStamp",   "watchForks"};
    return names[static_cast<int>(call)];
}

const char* roleName(Role role) noexcept {
    static const char* const names[] = {"untracked",       "block read",     "block target",
                                        "text read",       "emptied output", "scratch copy",
                                        "new scratch copy"};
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
        factsSeen[fd] = false;
    }
    zorv::hostCalls = wrappers;
}

void uninstall() noexcept { zorv::hostCalls = realHostCalls; }

unsigned eligibleCalls() noexcept { return eligible; }
unsigned totalCalls() noexcept { return total; }
const Hit& firstHit() noexcept { return hit; }
bool secondMet() noexcept { return second; }

}  // namespace Faults
