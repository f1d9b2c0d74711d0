// Waiting for the advisory locks of one or two open files, within the patience that every
// file of the program shares.

#include "runtime/HandleLocks.hpp"

#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"

namespace zorv {

namespace {
int lockPatience = 5000;

Host::LockKind hostKind(FileLock kind) noexcept {
    return kind == FileLock::shared ? Host::LockKind::shared : Host::LockKind::exclusive;
}
}  // namespace

void setLockPatience(int milliseconds) noexcept {
    lockPatience = milliseconds < 0 ? 0 : milliseconds;
}

bool lockHandles(Host::Handle first, FileLock firstKind, Host::Handle second, FileLock secondKind,
                 std::string_view name) noexcept {
    // Both or neither: a program that gets the first lock but not the second gives the first up
    // before it waits, so two programs that take the same two files in opposite order never
    // wait for each other for ever. The waits grow, so that one of them gets through.
    int waited = 0;
    int wait = 1;
    for (;;) {
        Host::LockResult got = Host::tryLock(first, hostKind(firstKind));
        if (got == Host::LockResult::locked && second != Host::noHandle) {
            got = Host::tryLock(second, hostKind(secondKind));
            if (got != Host::LockResult::locked) {
                int error = Host::lastError();
                hostCalls.unlock(first);
                Host::setLastError(error);
            }
        }
        if (got == Host::LockResult::locked) {
            return true;
        }
        if (got == Host::LockResult::failed) {
            Host::recordFailure(IoStep::lock, name);
            return false;
        }
        if (waited >= lockPatience) {
            Host::recordFailure(IoStep::lock, name, IoCode::accessDenied);
            return false;
        }
        int step = wait < lockPatience - waited ? wait : lockPatience - waited;
        Host::pause(step);
        waited += step;
        wait = wait < 32 ? wait * 2 : 32;
    }
}

}  // namespace zorv
