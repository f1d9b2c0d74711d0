#pragma once
// The Win32 host's table of open files behind its small integer handles (see Handles.hpp): the
// HANDLE of each, what it was opened for, its lock and its unflushed record journal. The host
// calls find their files here.

#include <windows.h>

#include "runtime/Host.hpp"
#include "runtime/win32/Handles.hpp"

namespace zorv::Win32 {

// One open file of the table.
struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writable = false;  // opened with write access
    bool locked = false;    // holds the lock byte (see hostLock)
    // The journal of a record set on the file and not yet flushed: the file's sync flushes it.
    HANDLE journal = INVALID_HANDLE_VALUE;
};

// Flushes and closes the slot's journal, if it has one: false with the last error set when the
// flush failed.
bool settleJournal(Slot& slot) noexcept;

// Closes the slot's journal unflushed: the record it holds is on its way out or not wanted.
void dropJournal(Slot& slot) noexcept;

// The slot of an open file's handle; null for a standard handle or one that is not open.
Slot* slotOf(Host::Handle handle) noexcept;

// The HANDLE behind `handle`; INVALID_HANDLE_VALUE (with the last error set) when none is open.
HANDLE osHandle(Host::Handle handle) noexcept;

// Claims the lowest handle free for a file, for placing it; noHandle, with the last error set,
// when the table is full.
Host::Handle freeHandle() noexcept;
// Gives back a handle that freeHandle claimed and no file took (the last error kept).
void unclaim(Host::Handle handle) noexcept;

// Puts `slot` in the table at `handle`, which freeHandle gave.
void place(Host::Handle handle, const Slot& slot) noexcept;

// Whether `handle` is one of the standard handles 0, 1 and 2.
bool isStandard(Host::Handle handle) noexcept;

// Closes the standard handle `handle`; it counts as closed from then on.
int closeStandard(Host::Handle handle) noexcept;

}  // namespace zorv::Win32
