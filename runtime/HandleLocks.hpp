#pragma once
// Waiting for the locks of open host handles: the one wait that block files, text files and the
// line files' readers share. Internal to the library (not installed).

#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/HostHandle.hpp>
#include <zorv/RuntimeExport.hpp>

namespace zorv {

/// Waits for locks on one or two host handles (`second` may be `Host::noHandle`), both or
/// neither, within the patience of setLockPatience; false when they could not be had, with 5
/// recorded for `name` when another program held them, or the host's code.
ZORV_RUNTIME_API bool lockHandles(Host::Handle first, FileLock firstKind, Host::Handle second,
                                  FileLock secondKind, std::string_view name) noexcept;

}  // namespace zorv
