#pragma once
// What the Win32 host tells of an open file and its volume: its facts (who it is, its size, its
// names, whether this user owns it), its stamp (the times that a change moves), its file system,
// and the clock that the stamps are read against.

#include <windows.h>

#include <cstdint>

#include "runtime/Host.hpp"

namespace zorv::Win32 {

// The facts of the open file `file`: 0, or -1 with the last error set.
int factsOf(HANDLE file, Host::FileFacts* facts) noexcept;

// The stamp of the open file `file`, or of a folder (told apart as not regular): 0, or -1 with
// the last error set.
int stampOf(HANDLE file, Host::FileStamp* stamp) noexcept;

// The facts of the file system that holds `file`: 0, or -1 with the last error set.
int fileSystemOf(HANDLE file, Host::FileSystemFacts* facts) noexcept;

// The time now, in nanoseconds from 1601 as the file times count: 0.
int clock(std::int64_t* nanoseconds) noexcept;

}  // namespace zorv::Win32
