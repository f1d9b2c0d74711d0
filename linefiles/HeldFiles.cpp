#include "linefiles/HeldFiles.hpp"

#include <array>
#include <atomic>

#include "linefiles/MemoTable.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::LineMemo {
namespace {

std::array<HeldFile, memoCount> heldFiles;
std::atomic<bool> forksWatched{false};
// The handles' held files, by their host handle: taken and given back on any thread, closed in a
// child made by fork without a lock (async-signal-safe).
std::array<std::atomic<Host::Handle>, watchedMost> watchedHandles;
const bool watchedCleared = [] {
    for (auto& handle : watchedHandles) {
        handle.store(Host::noHandle);
    }
    return true;
}();

// In a child made by fork: the held handles are the parent's.
void dropHeldInChild() {
    for (HeldFile& held : heldFiles) {
        drop(held);
    }
    for (auto& watched : watchedHandles) {
        Host::Handle handle = watched.exchange(Host::noHandle);
        if (handle != Host::noHandle) {
            Host::close(handle);
        }
    }
}

}  // namespace

HeldFile& heldFileOf(int slot) noexcept { return heldFiles[static_cast<std::size_t>(slot)]; }

void drop(HeldFile& held) noexcept {
    if (held.open) {
        held.open = false;
        unwatch(held.watched);
        held.watched = -1;
        Host::close(held.handle);
    }
}

void unwatch(int watched) noexcept {
    if (watched >= 0) {
        watchedHandles[static_cast<std::size_t>(watched)].store(Host::noHandle);
    }
}

bool watchHeld(HeldFile& held) noexcept {
    static_cast<void>(watchedCleared);
    for (int k = 0; k < watchedMost; ++k) {
        Host::Handle free = Host::noHandle;
        if (watchedHandles[static_cast<std::size_t>(k)].compare_exchange_strong(free,
                                                                                held.handle)) {
            held.watched = k;
            return true;
        }
    }
    return false;
}

bool watchForks() noexcept {
    if (!forksWatched.load()) {
        forksWatched.store(hostCalls.watchForks(dropHeldInChild) == 0);
    }
    return forksWatched.load();
}

int heldHandles() noexcept {
    int count = 0;
    for (const HeldFile& held : heldFiles) {
        count += held.open ? 1 : 0;
    }
    return count;
}

}  // namespace zorv::LineFiles::LineMemo
