#include "linefiles/HeldFiles.hpp"

#include <array>

#include "linefiles/MemoTable.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::LineMemo {
namespace {

std::array<HeldFile, memoCount> heldFiles;
bool forksWatched = false;

// In a child made by fork: the held handles are the parent's.
void dropHeldInChild() {
    for (HeldFile& held : heldFiles) {
        drop(held);
    }
}

}  // namespace

HeldFile& heldFileOf(int slot) noexcept { return heldFiles[static_cast<std::size_t>(slot)]; }

void drop(HeldFile& held) noexcept {
    if (held.open) {
        held.open = false;
        Host::close(held.handle);
    }
}

bool watchForks() noexcept {
    if (!forksWatched) {
        forksWatched = hostCalls.watchForks(dropHeldInChild) == 0;
    }
    return forksWatched;
}

int heldHandles() noexcept {
    int count = 0;
    for (const HeldFile& held : heldFiles) {
        count += held.open ? 1 : 0;
    }
    return count;
}

}  // namespace zorv::LineFiles::LineMemo
