#pragma once
// A scope in which a request to end the program waits.

#include <zorv/RuntimeExport.hpp>

namespace zorv {

// Holds back, from its making to its end, the signals that would end the program, so that a
// change to a file is not cut off half-way; a file-size limit met meanwhile makes the write
// fail instead. Holds nest: a signal that arrived meanwhile takes effect when the outermost
// one ends. See Host::holdSignals.
class ZORV_RUNTIME_API SignalHold {
public:
    SignalHold() noexcept;
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
    ~SignalHold();
};

}  // namespace zorv
