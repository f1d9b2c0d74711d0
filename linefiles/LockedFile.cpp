#include "linefiles/LockedFile.hpp"
#include "runtime/IoScope.hpp"

#include <zorv/IoError.hpp>
#include "linefiles/HeldFiles.hpp"
#include "runtime/HandleLocks.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv::LineFiles::LineMemo {

LockedFile::~LockedFile() {
    if (fd_ != Host::noHandle) {
        unwatch(watched_);
        Host::close(fd_);
    }
}

bool LockedFile::open(const MemoPlace* place) noexcept {
    if (name_.empty() || name_.holdsZero()) {
        recordIoFailure(IoCode::fileNotFound, IoStep::open, 0, name_.view());
        return false;
    }
    switch (lockHeld(place)) {
    case HeldUse::locked:
        return true;
    case HeldUse::failed:
        return false;
    case HeldUse::none:
        break;
    }
    fd_ = Host::open(name_.text, Host::openRead);
    if (fd_ == Host::noHandle) {
        hostFailed(IoStep::open);
        return false;
    }
    // The stamp that tells a regular file is taken under the lock, where it also vouches for
    // the memo; only when another program holds the lock is the file looked at first, so
    // that nothing but a regular file is waited for.
    Host::LockResult got = Host::tryLock(fd_, Host::LockKind::shared);
    if (got == Host::LockResult::failed) {
        Host::recordFailure(IoStep::lock, name_.view());
        shut();
        return false;
    }
    if (!stampRegular()) {
        return false;
    }
    if (got == Host::LockResult::busy) {
        if (!lockHandles(fd_, FileLock::shared, Host::noHandle, FileLock::shared, name_.view())) {
            shut();
            return false;
        }
        if (!stampRegular()) {
            return false;
        }
    }
    return true;
}

void LockedFile::close() noexcept {
    unwatch(watched_);
    watched_ = -1;
    if (Host::close(fd_) < 0) {
        hostFailed(IoStep::close);
    }
    fd_ = Host::noHandle;
}

void LockedFile::finish(const MemoPlace* place, const Memo* memo) noexcept {
    if (place != nullptr && place->held != nullptr && memo != nullptr && memo->trusted &&
        memo->mayStayOpen && pendingCode() == 0 && watchForks() && hostCalls.unlock(fd_) == 0) {
        HeldFile& held = *place->held;
        drop(held);
        // A file taken from `held` keeps its place among the watched ones.
        held = {true, fd_, stamp_.device, stamp_.identity, watched_};
        watched_ = -1;
        if (!place->watchesHeld || held.watched >= 0 || watchHeld(held)) {
            fd_ = Host::noHandle;
            return;
        }
        held.open = false;
    }
    close();  // which gives up the lock too
}

// Locks the file that `place` holds open, and takes it as this read's file when the path still
// names it, unchanged since the memo was made: `locked`; `failed` with the code recorded when
// the lock failed, as it would have on the file opened afresh; `none` (the handle closed) when
// the name must be opened afresh.
LockedFile::HeldUse LockedFile::lockHeld(const MemoPlace* place) noexcept {
    if (place == nullptr || place->held == nullptr || place->memo == nullptr ||
        pendingCode() != 0) {
        return HeldUse::none;
    }
    HeldFile& held = *place->held;
    const Memo& memo = *place->memo;
    if (!held.open || !memo.trusted) {
        drop(held);
        return HeldUse::none;
    }
    // Another program's lock is waited for as on a file opened afresh.
    Host::LockResult got = Host::tryLock(held.handle, Host::LockKind::shared);
    if (got == Host::LockResult::failed) {
        Host::recordFailure(IoStep::lock, name_.view());
        drop(held);
        return HeldUse::failed;
    }
    Host::FileStamp seen;
    if (got == Host::LockResult::busy || hostCalls.nameStamp(name_.text, &seen) < 0 ||
        !seen.regular || seen.device != held.device || seen.identity != held.identity ||
        !(stampOf(seen) == memo.stamp)) {
        drop(held);  // which gives up the lock
        return HeldUse::none;
    }
    held.open = false;
    fd_ = held.handle;
    watched_ = held.watched;
    held.watched = -1;
    stamp_ = seen;
    return HeldUse::locked;
}

// Reads the clock, then the stamp; refuses, with the code recorded, a file whose stamp cannot
// be had or that is not a regular file.
bool LockedFile::stampRegular() noexcept {
    clockRead_ = hostCalls.clock(&now_) == 0;
    if (hostCalls.stamp(fd_, &stamp_) < 0) {
        hostFailed(IoStep::open);
        shut();
        return false;
    }
    if (!stamp_.regular) {
        shut();
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name_.view());
        return false;
    }
    return true;
}

// Closes the handle after a refusal, recording nothing.
void LockedFile::shut() noexcept {
    unwatch(watched_);
    watched_ = -1;
    Host::close(fd_);
    fd_ = Host::noHandle;
}

void LockedFile::hostFailed(IoStep step) const noexcept { Host::recordFailure(step, name_.view()); }

}  // namespace zorv::LineFiles::LineMemo
