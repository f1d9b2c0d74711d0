#pragma once
// The Win32 host's table of open files behind its small integer handles (see Handles.hpp): the
// HANDLE of each, what it was opened for, its lock and the journal of the record it set. The
// host calls find their files here.

#include <windows.h>

#include "runtime/Host.hpp"
#include "runtime/win32/Handles.hpp"

namespace zorv::Win32 {

// One open file of the table.
struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writable = false;  // opened with write access
    bool locked = false;    // holds the lock byte (see hostLock)
    // The journal of the record this handle set on the file, open from its making until the
    // next record or the removal destroys it through this handle, whatever name it has by then
    // (see RecordFiles.hpp); the file's sync flushes it once.
    HANDLE journal = INVALID_HANDLE_VALUE;
    bool journalFlushed = false;
};

// Flushes the slot's journal, if it has one not flushed yet, and keeps it open: false with the
// last error set when the flush failed.
bool settleJournal(Slot& slot) noexcept;

// Closes the slot's journal as it is, as the file closes: the record it holds still stands.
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
