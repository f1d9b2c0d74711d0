/*
 * Wraps one host file handle and turns each failed step into a recorded code and a plain return
 * value, with no exception. The opens go through openWith, openPath or the loop in openScratch,
 * and those that accept regular files only then pass keepRegular, whose query also caches the
 * file's identity, permissions and link count. Later operations start at usable, which records
 * notOpen when there is no handle. The cached identity serves sameFileAs and is dropped when the
 * handle is closed. name_ outlives the handle, so that failures can still be reported under it.
 */
#include <zorv/BlockFile.hpp>

#include <zorv/IoError.hpp>
#include "runtime/BufferPool.hpp"
#include "runtime/FileName.hpp"
#include "runtime/HandleLocks.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv {

namespace {
// Largest request handed to the host in one call; keeps every count inside the signed transfer
// counts.
constexpr std::uint64_t maxTransfer = std::uint64_t{1} << 30;
}  // namespace

// The result of this close is lost; a caller that must know whether closing worked has to call
// close first.
BlockFile::~BlockFile() {
    if (fd_ != Host::noHandle) {
        Host::close(fd_);
    }
}

// An object that is still open is closed first, so it can be used again for another file. name_ is
// set before the name is checked, so a refusal or a failed open is reported under the new name.
// path_ is cleared, because the host path built here lives only until the return.
bool BlockFile::openWith(const ShortText& name, unsigned flags,
                         std::uint32_t permissions) noexcept {
    if (fd_ != Host::noHandle) {
        close();
    }
    identityKnown_ = false;
    created_ = false;
    name_ = name;
    path_ = nullptr;
    if (refuseName(name)) {
        return false;
    }
    HostPath path(name);
    Host::Handle fd = Host::open(path.text, flags, permissions);
    if (fd == Host::noHandle) {
        Host::recordFailure(IoStep::open, name_.view());
        return false;
    }
    fd_ = fd;
    return true;
}

// Does the same for a path given by reference. path_ keeps the pointer and no copy, so the
// caller's text must live as long as syncFolder may be called.
bool BlockFile::openPath(const PathRef& path, unsigned flags, std::uint32_t permissions) noexcept {
    if (fd_ != Host::noHandle) {
        close();
    }
    identityKnown_ = false;
    created_ = false;
    name_ = path.view();
    path_ = nullptr;
    // Refused before the host is asked: a host call that takes zero-ended text would stop at an
    // inner zero and open a different name.
    if (path.empty() || path.holdsZero()) {
        recordIoFailure(IoCode::fileNotFound, IoStep::open, 0, name_.view());
        return false;
    }
    Host::Handle fd = Host::open(path.text, flags, permissions);
    if (fd == Host::noHandle) {
        Host::recordFailure(IoStep::open, name_.view());
        return false;
    }
    fd_ = fd;
    path_ = path.text;
    return true;
}

// Asks for write access as well as read access, despite its name. Nothing is created, so the
// permissions passed here have no effect.
void BlockFile::openRead(const PathRef& path) noexcept {
    if (openPath(path, Host::openRead | Host::openWrite, 0666)) {
        keepRegular();
    }
}

void BlockFile::openExisting(const PathRef& path) noexcept {
    if (openPath(path, Host::openRead | Host::openWrite | Host::openNoFollow, 0)) {
        keepRegular();
    }
}

// The exclusive create fails when the name is already there, so success means that this call made
// the file. created_ is set last because openPath clears it. Only the nine permission bits pass:
// 04755 becomes 0755.
void BlockFile::openNew(const PathRef& path, std::uint32_t permissions) noexcept {
    constexpr unsigned flags = Host::openRead | Host::openWrite | Host::openNoFollow |
                               Host::openCreate | Host::openExclusive;
    if (openPath(path, flags, permissions & 0777) && keepRegular()) {
        created_ = true;
    }
}

// Drops the handle after a refusal or a failed query. The result of the close is ignored, so the
// cause of the refusal remains the failure to report.
void BlockFile::shut() noexcept {
    Host::close(fd_);
    fd_ = Host::noHandle;
    identityKnown_ = false;
}

void BlockFile::refuse() noexcept {
    shut();
    recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name_.view());
}

// Needs an open handle. When it returns false the handle is closed and a failure is recorded: by
// query if the facts could not be read, or as accessDenied if the file is not a regular one.
bool BlockFile::keepRegular() noexcept {
    std::int64_t size = 0;
    if (!query(size)) {
        shut();
        return false;
    }
    if (!regular_) {
        refuse();
        return false;
    }
    return true;
}

void BlockFile::openRead(const ShortText& name) noexcept {
    if (openWith(name, Host::openRead | Host::openWrite)) {
        keepRegular();
    }
}

void BlockFile::openExisting(const ShortText& name) noexcept {
    if (openWith(name, Host::openRead | Host::openWrite | Host::openNoFollow)) {
        keepRegular();
    }
}

// There is no check for a regular file here, so the identity stays unknown until a query asks for
// it.
void BlockFile::openWrite(const ShortText& name) noexcept {
    openWith(name, Host::openWrite | Host::openCreate | Host::openTruncate);
}

void BlockFile::openWriteKeeping(const ShortText& name) noexcept {
    openWith(name, Host::openWrite | Host::openCreate);
}

// Does not truncate: an existing target keeps its old bytes, and its length, until the caller
// changes them.
void BlockFile::openTarget(const ShortText& name, std::uint32_t permissions) noexcept {
    if (openWith(name, Host::openRead | Host::openWrite | Host::openCreate, permissions & 0777)) {
        keepRegular();
    }
}

void BlockFile::openScratch(const ShortText& name, std::uint32_t permissions) noexcept {
    constexpr unsigned access = Host::openRead | Host::openWrite | Host::openNoFollow;
    // The owner can always read and write the copy, even when the source is read-only: 0440
    // becomes 0640.
    std::uint32_t allowed = (permissions & 0777) | 0600;
    // An existing copy is taken as it is; a new one is made by this open and no other, so that
    // the caller knows when the folder gained a name.
    bool opened = false;
    // The first round tries the existing file, then an exclusive create. If another program makes
    // the name between the two, the create fails and the second round opens that file. A failure
    // in the second round is recorded and ends the search.
    for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
        if (opensNothing(name)) {
            openWith(name, access);  // refuses the name with its code
            return;
        }
        HostPath path(name);
        Host::Handle fd = Host::open(path.text, access, 0);
        if (fd == Host::noHandle && Host::codeFor(Host::lastError()) == IoCode::fileNotFound) {
            fd = Host::open(path.text, access | Host::openCreate | Host::openExclusive, allowed);
            if (fd == Host::noHandle && Host::codeFor(Host::lastError()) == IoCode::accessDenied &&
                attempt == 0) {
                continue;  // made meanwhile by another program: open that one
            }
            created_ = fd != Host::noHandle;
        }
        if (fd != Host::noHandle) {
            fd_ = fd;
            name_ = name;
            path_ = nullptr;
            opened = true;
        } else {
            name_ = name;
            // A name in the current folder that is not found as a path is a symbolic link
            // that the open refused to follow: not the program's own scratch copy.
            if (Host::codeFor(Host::lastError()) == IoCode::pathNotFound) {
                Host::recordFailure(IoStep::open, name.view(), IoCode::accessDenied);
            } else {
                Host::recordFailure(IoStep::open, name.view());
            }
            return;
        }
    }
    if (!opened) {
        return;
    }
    bool created = created_;
    if (!keepRegular()) {
        return;
    }
    created_ = created;
    // With a second name, writing to the copy would also change what is read under that other
    // name. The detail is added after refuse, because it belongs to the failure that refuse
    // records.
    if (!ownedByUser_ || links_ != 1) {
        refuse();
        addIoFailureDetail(
            "a scratch copy must be a file of the user's own with a single name: "
            "move this one, or its other names, away");
        return;
    }
}

bool BlockFile::usable() noexcept {
    if (fd_ == Host::noHandle) {
        recordIoError(IoCode::notOpen);
        return false;
    }
    return true;
}

// Closing a file that is not open records notOpen. The handle is forgotten even if the host
// reports a failure, since the same number may soon stand for another file and must not be closed
// twice.
void BlockFile::close() noexcept {
    if (!usable()) {
        return;
    }
    if (Host::close(fd_) < 0) {
        Host::recordFailure(IoStep::close, name_.view());
    }
    fd_ = Host::noHandle;
    identityKnown_ = false;
}

// Does not check the handle, so callers must have just opened the file or passed usable. One host
// call refreshes all the cached facts together; on failure they and size stay as they were.
bool BlockFile::query(std::int64_t& size) noexcept {
    Host::FileFacts facts;
    if (hostCalls.facts(fd_, &facts) < 0) {
        Host::recordFailure(IoStep::size, name_.view());
        return false;
    }
    device_ = facts.device;
    identity_ = facts.identity;
    permissions_ = facts.permissions;
    links_ = facts.links;
    regular_ = facts.regular;
    ownedByUser_ = facts.ownedByUser;
    identityKnown_ = true;
    size = facts.size;
    return true;
}

bool BlockFile::sizeInto(std::int64_t& size) noexcept { return usable() && query(size); }

// Gives 0 for a failure as well as for an empty file; sizeInto tells the two apart.
std::int64_t BlockFile::size() noexcept {
    if (!usable()) {
        return 0;
    }
    std::int64_t size = 0;
    return query(size) ? size : 0;
}

// Compares device, identity and length, not content: a change that keeps the length counts as
// unchanged. A mismatch is recorded as accessDenied, with no host error.
bool BlockFile::unchangedSince(std::uint64_t device, std::uint64_t identity,
                               std::int64_t size) noexcept {
    if (!usable()) {
        return false;
    }
    std::int64_t now = 0;
    if (!query(now)) {
        return false;
    }
    if (device_ != device || identity_ != identity || now != size) {
        recordIoFailure(IoCode::accessDenied, IoStep::size, 0, name_.view());
        return false;
    }
    return true;
}

bool BlockFile::setLength(std::int64_t length) noexcept {
    if (!usable()) {
        return false;
    }
    if (hostCalls.truncate(fd_, length) < 0) {
        Host::recordFailure(IoStep::write, name_.view());
        return false;
    }
    return true;
}

// A failure is recorded under the read step, even when a write was to follow.
bool BlockFile::seek(std::int64_t offset) noexcept {
    if (!usable()) {
        return false;
    }
    if (hostCalls.seek(fd_, offset) < 0) {
        Host::recordFailure(IoStep::read, name_.view());
        return false;
    }
    return true;
}

bool BlockFile::sync() noexcept {
    if (!usable()) {
        return false;
    }
    if (hostCalls.sync(fd_) < 0) {
        Host::recordFailure(IoStep::sync, name_.view());
        return false;
    }
    return true;
}

// Works from the name alone, so it can also be called after close. The caller's own path is
// preferred when there is one.
bool BlockFile::syncFolder() noexcept {
    HostPath path(name_);
    if (hostCalls.syncFolder(path_ != nullptr ? path_ : path.text) < 0) {
        Host::recordFailure(IoStep::sync, name_.view());
        return false;
    }
    return true;
}

// Compares device and identity, so two different names of one file are found to be the same. If
// either side is closed the answer is false and nothing is recorded.
bool BlockFile::sameFileAs(BlockFile& other) noexcept {
    if (fd_ == Host::noHandle || other.fd_ == Host::noHandle) {
        return false;
    }
    std::int64_t size = 0;
    if ((!identityKnown_ && !query(size)) || (!other.identityKnown_ && !other.query(size))) {
        // Unknown is treated as the same file: the caller then leaves both alone.
        return true;
    }
    return device_ == other.device_ && identity_ == other.identity_;
}

// Both files are checked before any lock is asked for. Only this file's name is passed on for
// reporting, not that of the other.
bool BlockFile::lockWith(FileLock kind, BlockFile* other, FileLock otherKind) noexcept {
    if (!usable() || (other != nullptr && !other->usable())) {
        return false;
    }
    return lockHandles(fd_, kind, other != nullptr ? other->fd_ : Host::noHandle, otherKind,
                       name_.view());
}

// A short read both returns its bytes and records shortRead: asking for 4096 with 100 left gives
// 100 and the code. A host error gives 0, so callers need the pending code to know what happened.
std::size_t BlockFile::read(void* buffer, std::size_t count) noexcept {
    if (!usable() || count == 0) {
        return 0;
    }
    std::ptrdiff_t got = Host::readFull(fd_, buffer, count);
    if (got < 0) {
        Host::recordFailure(IoStep::read, name_.view());
        return 0;
    }
    if (static_cast<std::size_t>(got) < count) {
        recordIoFailure(IoCode::shortRead, IoStep::read, 0, name_.view());
    }
    return static_cast<std::size_t>(got);
}

bool BlockFile::write(const void* buffer, std::size_t count) noexcept {
    if (!usable()) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (Host::writeFull(fd_, buffer, count) != count) {
        Host::recordFailure(IoStep::write, name_.view());
        return false;
    }
    return true;
}

// A count of 0 succeeds before the target is even looked at. Both loops count down the same left,
// so if the kernel copy turns out to be unsupported, the buffer loop carries on with the bytes
// still missing.
bool BlockFile::copyTo(BlockFile& target, std::uint64_t count) noexcept {
    if (!usable()) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (!target.usable()) {
        return false;
    }
    std::uint64_t left = count;
    // The kernel moves the bytes itself where it can; other file systems take the buffer path.
    bool kernelCopy = true;
    while (left > 0 && kernelCopy) {
        // A copy of 2.5 GiB is asked for as 1 GiB, 1 GiB and 0.5 GiB. Fewer bytes may be moved
        // than asked, and the loop asks again for the rest.
        auto ask = static_cast<std::size_t>(left < maxTransfer ? left : maxTransfer);
        std::ptrdiff_t moved = Host::copyRange(fd_, target.fd_, ask);
        if (moved > 0) {
            left -= static_cast<std::uint64_t>(moved);
        } else if (moved == 0) {
            // The source ended before count bytes were copied.
            recordIoFailure(IoCode::shortRead, IoStep::read, 0, name_.view());
            return false;
        } else if (moved == Host::copyUnsupported) {
            kernelCopy = false;
        } else {
            // The host does not say which side failed; the bytes did not reach the target.
            Host::recordFailure(IoStep::write, target.name_.view());
            return false;
        }
    }
    IoBuffer pooled;
    char fallback[4096];
    // Without a pooled buffer the copy still works, in smaller steps: 10000 bytes go as 4096, 4096
    // and 1808.
    char* bytes = pooled.valid() ? pooled.data() : fallback;
    std::size_t capacity = pooled.valid() ? IoBuffer::capacity : sizeof fallback;
    while (left > 0) {
        auto ask = static_cast<std::size_t>(left < capacity ? left : capacity);
        std::size_t got = read(bytes, ask);
        // The bytes of a short read are still written before the copy gives up; read has recorded
        // the code by then.
        if (!target.write(bytes, got) || got < ask) {
            return false;
        }
        left -= got;
    }
    return true;
}

}  // namespace zorv
