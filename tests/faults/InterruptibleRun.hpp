#pragma once
// How a program that the kill tests stop with Ctrl-C runs its work.

#include <functional>

namespace Faults {

/// Runs `work` and gives back its status. A Ctrl-C ends the program as the host's own end for
/// it does, with the same status, at the moment the library lets it take effect; on Windows
/// the end waits for no lock that the work's thread may hold at that moment.
int runInterruptibly(const std::function<int()>& work);

}  // namespace Faults
