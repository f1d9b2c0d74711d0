#pragma once
// Puts the line-file unit back as it is at program start, for suites that share one process.
// Header-only: the test programs that include it link the LineFiles unit themselves.

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"

namespace TestSupport {

// Frees every slot (closing the files the slots hold), with an empty name and the cursor at
// 0, and clears the pending code.
inline void resetLineFiles() {
    for (zorv::LineFiles::LineSlot& slot : zorv::LineFiles::lineSlots) {
        if (!slot.isFree) {
            zorv::LineFiles::closeFile(slot.name);
        }
        slot.name = zorv::ShortText{};
        slot.isFree = true;
        slot.linePos = 0;
    }
    zorv::pendingIoError = 0;
}

}  // namespace TestSupport
