#include "tests/faults/InterruptibleRun.hpp"

namespace Faults {

// SIGINT's default action ends the process in the kernel, wherever its thread is; the
// library's signal hold blocks it on the thread that runs the work, so the work stays on it.
int runInterruptibly(const std::function<int()>& work) { return work(); }

}  // namespace Faults
