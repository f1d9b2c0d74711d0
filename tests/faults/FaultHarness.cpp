/*
 * Puts counting wrappers in front of the host calls and makes the one or two calls that a plan
 * picks fail or move too little. install() stores the plan, clears the bookkeeping and swaps the
 * table. From then on a counted wrapper asks strikes() whether its call is the chosen one, and
 * either returns a made-up failure or passes the call to realHostCalls. wrapOpen() notes the role
 * of a new descriptor, which later wrappers look up by handle number to filter and report. All of
 * this is plain file-level state without locking, so the code under test has to make its host
 * calls from one thread at a time.
 */
#include "tests/faults/FaultHarness.hpp"

#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

namespace Faults {

// strikes() copies these two into the Hit when the first fault lands. install() leaves them as
// they are, so the test sets them itself before each step.
Op currentOp = Op::none;
int currentStep = -1;

namespace {

using zorv::realHostCalls;
using zorv::Host::Handle;

// Handle numbers 0 to 1023 have a slot in the tables below. A call on a higher number is still
// counted and can still be struck, but it has no role and gets no follow-up.
constexpr int maxTracked = 1024;

// What the next transfer on a descriptor meets after a short one: nothing special, 0 bytes moved,
// or an I/O error.
enum class FollowUp : std::uint8_t { none, end, fail };

Plan plan;
// Calls that passed the plan's filters. failAt and secondAt are compared with this count and not
// with the total, so unrelated host calls do not shift the numbering.
unsigned eligible = 0;
unsigned total = 0;
Hit hit;
bool second = false;
Role roles[maxTracked] = {};
// At most one pending follow-up for a descriptor, set by armFollowUp() and used up by
// takeFollowUp().
FollowUp followUps[maxTracked] = {};
// Shared by wrapFacts() and wrapStamp(): whichever of the two queries comes first on a descriptor
// uses up its "first".
bool factsSeen[maxTracked] = {};

// The per-handle tables are indexed by the handle's number, which both hosts keep small.
int indexOf(Handle handle) noexcept { return static_cast<int>(handle); }

// Guards the indexing of the tables: a negative number or one from 1024 up must not reach them.
bool tracked(Handle handle) noexcept {
    return indexOf(handle) >= 0 && indexOf(handle) < maxTracked;
}

Role roleOf(Handle handle) noexcept {
    return tracked(handle) ? roles[indexOf(handle)] : Role::none;
}

// The order of the tests matters. The no-follow flag decides first, whatever the access; then
// read, write and create together give blockKeeping, read and write without create give blockRead,
// and read alone gives textRead. What is left is write-only: emptied with the truncate flag,
// blockKeeping without it.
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

// Record reads and writes are left out, so a short fault passes them by and they go through whole.
bool isTransfer(Call call) noexcept {
    return call == Call::read || call == Call::readAt || call == Call::write ||
           call == Call::copyRange;
}

// Counts the call; true when the plan makes this one fail.
bool strikes(Call call, Role role) noexcept {
    // Counted before any filter, so calls that the plan cannot strike show up in totalCalls() too.
    ++total;
    // With kernelCopy off, copyRange moves nothing and so cannot be cut short. Counting it would
    // use up a failAt number on a call where the fault could not show.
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
        // The members not named here, followUpTaken and firstFacts, start as false; the wrappers
        // set them later.
        hit = Hit{true, call, role, currentOp, currentStep};
        return true;
    }
    // With failAt 3 and secondAt 2, the third and the fifth eligible calls fail. The Hit keeps the
    // call, role and step of the third; the fifth only sets this flag.
    if (plan.secondAt != 0 && plan.failAt != 0 && eligible == plan.failAt + plan.secondAt) {
        second = true;
        return true;
    }
    return false;
}

// A transfer that follows a short one on the same handle: 0 moved, or EIO.
bool takeFollowUp(Handle handle, std::ptrdiff_t& result) noexcept {
    if (!tracked(handle) || followUps[indexOf(handle)] == FollowUp::none) {
        return false;
    }
    FollowUp kind = followUps[indexOf(handle)];
    // Cleared on use, so the transfer after this one goes to the host as usual.
    followUps[indexOf(handle)] = FollowUp::none;
    hit.followUpTaken = true;
    if (kind == FollowUp::end) {
        result = 0;
    } else {
        // The error is set directly because fail() would take it from the plan's fault, and that
        // is 0 for the short kinds.
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
        result = -1;
    }
    return true;
}

// After shortThenResume nothing is armed, so the next transfer simply carries on from where the
// short one stopped.
void armFollowUp(Handle handle) noexcept {
    if (tracked(handle) && plan.fault != Fault::shortThenResume) {
        followUps[indexOf(handle)] =
            plan.fault == Fault::shortThenEnd ? FollowUp::end : FollowUp::fail;
    }
}

// Reached for error faults only: under a short fault strikes() picks nothing but transfers, and
// their wrappers handle that case before they would come here.
int fail() noexcept {
    zorv::Host::setLastError(faultHostError(plan.fault));
    return -1;
}

// A struck open does not reach the host, so it neither creates nor empties a file.
Handle wrapOpen(const char* path, unsigned flags, std::uint32_t permissions) {
    Role role = roleOfFlags(flags);
    if (strikes(Call::open, role)) {
        fail();
        return zorv::Host::noHandle;
    }
    Handle handle = realHostCalls.open(path, flags, permissions);
    // The host hands out numbers again after a close, so whatever an earlier file left in this
    // slot is reset here.
    if (tracked(handle)) {
        roles[indexOf(handle)] = role;
        followUps[indexOf(handle)] = FollowUp::none;
        factsSeen[indexOf(handle)] = false;
    }
    return handle;
}

int wrapClose(Handle handle) {
    // Asked before the slot is cleared below, since the role is needed for the filter and for the
    // Hit.
    bool failing = strikes(Call::close, roleOf(handle));
    // The descriptor is released whether or not close reports a failure, as on Linux.
    int result = realHostCalls.close(handle);
    if (tracked(handle)) {
        roles[indexOf(handle)] = Role::none;
        followUps[indexOf(handle)] = FollowUp::none;
    }
    // fail() runs after the real close, so the planned error is the last one set and the caller
    // sees that one.
    return failing ? fail() : result;
}

std::ptrdiff_t wrapRead(Handle handle, void* buffer, std::size_t count) {
    std::ptrdiff_t result = 0;
    if (takeFollowUp(handle, result)) {
        // A follow-up counts in the total but does not go through strikes(), so it takes no number
        // from the plan.
        ++total;
        return result;
    }
    if (strikes(Call::read, roleOf(handle))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        // Half of what the host had: the rest is put back, so the read is short for real.
        armFollowUp(handle);
        std::ptrdiff_t got = realHostCalls.read(handle, buffer, count);
        if (got <= 0) {
            return got;
        }
        // If the host gave 7 bytes, half is 3 and the position moves back by 4, so the next read
        // starts at the fourth byte.
        std::ptrdiff_t half = got / 2;
        TestSupport::moveBack(handle, got - half);
        return half;
    }
    return realHostCalls.read(handle, buffer, count);
}

std::ptrdiff_t wrapReadAt(Handle handle, void* buffer, std::size_t count, std::int64_t offset) {
    std::ptrdiff_t result = 0;
    if (takeFollowUp(handle, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::readAt, roleOf(handle))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        // Half of what the host had: a positioned read leaves nothing to put back.
        armFollowUp(handle);
        std::ptrdiff_t got = realHostCalls.readAt(handle, buffer, count, offset);
        return got <= 0 ? got : got / 2;
    }
    return realHostCalls.readAt(handle, buffer, count, offset);
}

std::ptrdiff_t wrapWrite(Handle handle, const void* buffer, std::size_t count) {
    std::ptrdiff_t result = 0;
    if (takeFollowUp(handle, result)) {
        ++total;
        return result;
    }
    if (strikes(Call::write, roleOf(handle))) {
        if (!isShortFault(plan.fault)) {
            return fail();
        }
        armFollowUp(handle);
        // The host is asked for only half, so the file really holds what the result says and
        // nothing has to be undone.
        return realHostCalls.write(handle, buffer, count / 2);
    }
    return realHostCalls.write(handle, buffer, count);
}

int wrapSeek(Handle handle, std::int64_t offset) {
    // A struck seek leaves the real position where it was.
    return strikes(Call::seek, roleOf(handle)) ? fail() : realHostCalls.seek(handle, offset);
}

int wrapFacts(Handle handle, zorv::Host::FileFacts* facts) {
    // Worked out before the flag is set below; the other way round no query would count as the
    // first.
    bool first = tracked(handle) && !factsSeen[indexOf(handle)];
    if (tracked(handle)) {
        factsSeen[indexOf(handle)] = true;
    }
    if (strikes(Call::facts, roleOf(handle))) {
        hit.firstFacts = first;
        return fail();
    }
    return realHostCalls.facts(handle, facts);
}

int wrapTruncate(Handle handle, std::int64_t length) {
    return strikes(Call::truncate, roleOf(handle)) ? fail()
                                                   : realHostCalls.truncate(handle, length);
}

std::ptrdiff_t wrapCopyRange(Handle from, Handle to, std::size_t count) {
    std::ptrdiff_t result = 0;
    // Follow-ups hang on the source handle while the role comes from the target. A plan for copies
    // into a scratch copy therefore filters on that copy's role, and a plain read of the source
    // after a short copy meets the follow-up as well.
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
    // Comes after strikes(), so an error fault can still hit this call and it is numbered among
    // the eligible ones even though it copies nothing.
    if (!plan.kernelCopy) {
        zorv::Host::setLastError(TestSupport::hostErrors.unsupported);
        return -1;
    }
    return realHostCalls.copyRange(from, to, count);
}

int wrapSync(Handle handle) {
    return strikes(Call::sync, roleOf(handle)) ? fail() : realHostCalls.sync(handle);
}

int wrapSyncFolder(const char* path) {
    // A call that takes a path has no descriptor and passes Role::none. A plan whose onlyRole is
    // set to another role cannot strike it.
    return strikes(Call::syncFolder, Role::none) ? fail() : realHostCalls.syncFolder(path);
}

int wrapLock(Handle handle, zorv::Host::LockKind kind) {
    return strikes(Call::lock, roleOf(handle)) ? fail() : realHostCalls.lock(handle, kind);
}

int wrapUnlock(Handle handle) {
    // Unlike a struck close, a struck unlock does not reach the host, so the lock is still held
    // afterwards.
    return strikes(Call::unlock, roleOf(handle)) ? fail() : realHostCalls.unlock(handle);
}

int wrapSetPermissions(Handle handle, std::uint32_t permissions) {
    return strikes(Call::setPermissions, roleOf(handle))
               ? fail()
               : realHostCalls.setPermissions(handle, permissions);
}

int wrapRemove(const char* path) {
    return strikes(Call::remove, Role::none) ? fail() : realHostCalls.remove(path);
}

int wrapIsTerminal(Handle handle) {
    if (strikes(Call::isTerminal, roleOf(handle))) {
        zorv::Host::setLastError(faultHostError(plan.fault));
        // Answers 0 and not the usual -1, which a caller testing for non-zero would take for a
        // yes.
        return 0;
    }
    return realHostCalls.isTerminal(handle);
}

int wrapStamp(Handle handle, zorv::Host::FileStamp* stamp) {
    bool first = tracked(handle) && !factsSeen[indexOf(handle)];
    if (tracked(handle)) {
        factsSeen[indexOf(handle)] = true;
    }
    if (strikes(Call::stamp, roleOf(handle))) {
        hit.firstFacts = first;
        return fail();
    }
    return realHostCalls.stamp(handle, stamp);
}

int wrapFileSystem(Handle handle, zorv::Host::FileSystemFacts* facts) {
    return strikes(Call::fileSystem, roleOf(handle)) ? fail()
                                                     : realHostCalls.fileSystem(handle, facts);
}

int wrapClock(std::int64_t* nanoseconds) {
    if (strikes(Call::clock, Role::none)) {
        // A struck clock leaves the caller's value unwritten.
        return fail();
    }
    int result = realHostCalls.clock(nanoseconds);
    *nanoseconds += clockAhead;
    return result;
}

std::ptrdiff_t wrapReadRecord(Handle handle, void* buffer, std::size_t count) {
    return strikes(Call::readRecord, roleOf(handle))
               ? fail()
               : realHostCalls.readRecord(handle, buffer, count);
}

int wrapWriteRecord(Handle handle, const void* buffer, std::size_t count) {
    return strikes(Call::writeRecord, roleOf(handle))
               ? fail()
               : realHostCalls.writeRecord(handle, buffer, count);
}

int wrapRemoveRecord(Handle handle) {
    return strikes(Call::removeRecord, roleOf(handle)) ? fail()
                                                       : realHostCalls.removeRecord(handle);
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
    // A struck rename leaves both names as they were.
    return strikes(Call::rename, Role::none) ? fail() : realHostCalls.rename(from, to);
}

// The step that the last stamp of a name was asked in, and how many it asked.
Op nameStampOp = Op::none;
// A name has no slot in the handle tables, so "first" is judged by step. The count starts again
// when currentOp or currentStep differs from the last query's; two steps run under the same pair
// count as one.
int nameStampStep = -1;
unsigned nameStamps = 0;

int wrapNameStamp(const char* path, zorv::Host::FileStamp* stamp) {
    if (nameStampOp != currentOp || nameStampStep != currentStep) {
        nameStampOp = currentOp;
        nameStampStep = currentStep;
        nameStamps = 0;
    }
    bool first = nameStamps++ == 0;
    if (strikes(Call::nameStamp, Role::none)) {
        hit.firstFacts = first;
        return fail();
    }
    return realHostCalls.nameStamp(path, stamp);
}

int wrapWatchForks(void (*inChild)()) {
    return strikes(Call::watchForks, Role::none) ? fail() : realHostCalls.watchForks(inChild);
}

int wrapListFolder(const char* folder, const char* prefix,
                   bool (*each)(const char* name, void* context), void* context) {
    // A struck listing returns before the callback has been given a single name.
    return strikes(Call::listFolder, Role::none)
               ? fail()
               : realHostCalls.listFolder(folder, prefix, each, context);
}

// Holding the signals changes no file: passed through, not counted.
int wrapHoldSignals() { return realHostCalls.holdSignals(); }

int wrapReleaseSignals() { return realHostCalls.releaseSignals(); }

}  // namespace

// install() and uninstall() do not touch it, so a test that moves the clock on sets it back to 0
// itself.
std::int64_t clockAhead = 0;

namespace {

// Designated initializers must follow the order in which HostCalls declares its members. An entry
// left out would compile and get the member's default instead of a wrapper. The two signal entries
// have no Call value because they are not counted.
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
    .listFolder = wrapListFolder,
};

}  // namespace

// The switch has no default, so a compiler can warn when a new Fault lacks a name; the "?" is for
// values outside the enum.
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

// The numbers come from the host's own table, so one plan gives the right error on either host.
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

// An interrupted number of 0 marks a host that has no such error; a test skips the fault there.
bool faultHappensHere(Fault fault) noexcept {
    return fault != Fault::interrupted || TestSupport::hostErrors.interrupted != 0;
}

bool isShortFault(Fault fault) noexcept {
    return fault == Fault::shortThenEnd || fault == Fault::shortThenFail ||
           fault == Fault::shortThenResume;
}

// Indexed by the enum's value, so the names must stay in the order of Call: truncate is 6 and
// picks the seventh name. A new Call needs its name at the same place, or the lookup is off or
// runs past the end.
const char* callName(Call call) noexcept {
    static const char* const names[] = {
        "open",           "close",       "read",         "write",       "seek",          "facts",
        "truncate",       "copyRange",   "sync",         "syncFolder",  "lock",          "unlock",
        "setPermissions", "remove",      "isTerminal",   "stamp",       "fileSystem",    "clock",
        "readRecord",     "writeRecord", "removeRecord", "randomBytes", "currentFolder", "rename",
        "readAt",         "nameStamp",   "watchForks",   "listFolder"};
    return names[static_cast<int>(call)];
}

// Same rule as in callName(): one name for each Role, in the enum's order.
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

// failNth(Fault::noSpace, Call::write, Role::scratchMade, 2) lets the first write to a new scratch
// copy through and fails the second; writes to other files are not counted as eligible. Role::none
// accepts any role, and there is no second fault.
Plan failNth(Fault fault, Call call, Role role, unsigned nth) noexcept {
    Plan result;
    result.fault = fault;
    result.failAt = nth;
    result.filtered = true;
    result.onlyCall = call;
    result.onlyRole = role;
    return result;
}

// Descriptors opened before this call have no role, because the table of roles starts empty; open
// the files afterwards when a plan filters by role.
void install(const Plan& newPlan) noexcept {
    plan = newPlan;
    eligible = 0;
    total = 0;
    hit = Hit{};
    second = false;
    nameStampOp = Op::none;
    nameStampStep = -1;
    nameStamps = 0;
    for (int index = 0; index < maxTracked; ++index) {
        roles[index] = Role::none;
        followUps[index] = FollowUp::none;
        factsSeen[index] = false;
    }
    // Last, so that the first wrapped call already meets the new plan and cleared counts.
    zorv::hostCalls = wrappers;
}

// Only the table changes: the counts and the Hit stay readable until the next install().
void uninstall() noexcept { zorv::hostCalls = realHostCalls; }

// A run with failAt 0 fails nothing and only counts. If this then gives 12, failAt 1 to 12 covers
// the whole operation.
unsigned eligibleCalls() noexcept { return eligible; }
unsigned totalCalls() noexcept { return total; }
// Refers to the live record, which the next install() clears; copy it to keep it longer.
const Hit& firstHit() noexcept { return hit; }
bool secondMet() noexcept { return second; }

}  // namespace Faults
