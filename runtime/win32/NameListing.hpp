#pragma once
// The calls that list the names (hard links) of a file object, each name relative to the root
// of the file's volume: FindFirstFileNameW and FindNextFileNameW, looked up when the program
// starts, since not every host has them (wine has not). In a table of their own so that a test
// can stand in for a host that lists names, or make the listing fail.

#include <windows.h>

#include <zorv/RuntimeExport.hpp>

namespace zorv::Win32 {

struct NameListing {
    HANDLE(WINAPI* first)(LPCWSTR path, DWORD flags, LPDWORD length, PWSTR name);
    BOOL(WINAPI* next)(HANDLE listing, LPDWORD length, PWSTR name);
    BOOL(WINAPI* close)(HANDLE listing);
};

// The table in use; starts out as the host's own calls, `first` null where it has none.
extern ZORV_RUNTIME_API NameListing nameListing;

// The host's own calls, for putting the table back.
ZORV_RUNTIME_API NameListing hostNameListing() noexcept;

}  // namespace zorv::Win32
