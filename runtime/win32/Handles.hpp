#pragma once
// The Win32 host's handle table: a `Host::Handle` is an index into a fixed table of HANDLEs;
// 0, 1 and 2 are the standard handles. Exposed to the Win32 screen console and to tests, which
// count open handles through it.

#include <windows.h>

#include <zorv/RuntimeExport.hpp>
#include "runtime/Host.hpp"

namespace zorv::Win32 {

// How many handles can be open at once, the three standard ones included.
inline constexpr int handleSlots = 64;

// The HANDLE behind `handle`, or INVALID_HANDLE_VALUE for an index that is not open.
ZORV_RUNTIME_API HANDLE handleOf(Host::Handle handle) noexcept;

// The number of files open through the table, the standard handles not counted.
ZORV_RUNTIME_API int openFileCount() noexcept;

}  // namespace zorv::Win32
