#include "runtime/win32/HandleTable.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

namespace zorv::Win32 {
namespace {

Slot slots[handleSlots];
// The standard handles count as open until the program closes one of them.
bool standardClosed[3] = {};

constexpr DWORD standardIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The index in the table that a handle stands for, and the handle of an index.
int indexOf(Host::Handle handle) noexcept { return static_cast<int>(handle); }
Host::Handle handleAt(int index) noexcept { return static_cast<Host::Handle>(index); }

// The C run-time's own standard streams, which a program may use beside the console, are
// switched to binary too, so that a program leaves the same bytes as on the other hosts.
const bool standardStreamsBinary = [] {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    return true;
}();

}  // namespace

bool settleJournal(Slot& slot) noexcept {
    if (slot.journal == INVALID_HANDLE_VALUE || slot.journalFlushed) {
        return true;
    }
    slot.journalFlushed = FlushFileBuffers(slot.journal) != 0;
    return slot.journalFlushed;
}

void dropJournal(Slot& slot) noexcept {
    if (slot.journal != INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(slot.journal);
        slot.journal = INVALID_HANDLE_VALUE;
        slot.journalFlushed = false;
        SetLastError(error);
    }
}

Slot* slotOf(Host::Handle handle) noexcept {
    int index = indexOf(handle);
    if (index < 3 || index >= handleSlots || slots[index].handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return &slots[index];
}

HANDLE osHandle(Host::Handle handle) noexcept {
    int index = indexOf(handle);
    if (index >= 0 && index < 3 && !standardClosed[index]) {
        HANDLE standard = GetStdHandle(standardIds[index]);
        if (standard != nullptr && standard != INVALID_HANDLE_VALUE) {
            return standard;
        }
    } else if (Slot* slot = slotOf(handle)) {
        return slot->handle;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

// Held while a free slot is claimed: the handle's calls open files on several threads at once.
SRWLOCK slotClaim = SRWLOCK_INIT;
// What a claimed slot holds until its file is placed.
const HANDLE claimedSlot = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-16));

Host::Handle freeHandle() noexcept {
    int index = 3;
    AcquireSRWLockExclusive(&slotClaim);
    while (index < handleSlots && slots[index].handle != INVALID_HANDLE_VALUE) {
        ++index;
    }
    if (index < handleSlots) {
        slots[index].handle = claimedSlot;
    }
    ReleaseSRWLockExclusive(&slotClaim);
    if (index == handleSlots) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return Host::noHandle;
    }
    return handleAt(index);
}

void unclaim(Host::Handle handle) noexcept { slots[indexOf(handle)].handle = INVALID_HANDLE_VALUE; }

void place(Host::Handle handle, const Slot& slot) noexcept { slots[indexOf(handle)] = slot; }

bool isStandard(Host::Handle handle) noexcept {
    int index = indexOf(handle);
    return index >= 0 && index < 3;
}

int closeStandard(Host::Handle handle) noexcept {
    HANDLE standard = osHandle(handle);
    if (standard == INVALID_HANDLE_VALUE) {
        return -1;
    }
    standardClosed[indexOf(handle)] = true;
    return CloseHandle(standard) != 0 ? 0 : -1;
}

HANDLE handleOf(Host::Handle handle) noexcept {
    DWORD error = GetLastError();
    HANDLE result = osHandle(handle);
    SetLastError(error);
    return result;
}

int openFileCount() noexcept {
    int count = 0;
    for (const Slot& slot : slots) {
        count += slot.handle != INVALID_HANDLE_VALUE ? 1 : 0;
    }
    return count;
}

}  // namespace zorv::Win32
