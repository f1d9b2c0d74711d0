#pragma once
// Helpers shared by the fault suites.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "linefiles/LineFiles.hpp"
#include "runtime/IoError.hpp"
#include "tests/support/TestSupport.hpp"

namespace Faults {

// The user's file, the scratch copy of slot 0 and a copy target, as the suites name them.
inline const std::string userFile = "test.dat";
inline const std::string scratchFile = "DATA$$$$.0";
inline const std::string copyTarget = "copy.dat";

// Frees every slot and clears the pending code, as at program start.
inline void resetLineFiles() {
    for (LineFiles::LineSlot& slot : LineFiles::lineSlots) {
        if (!slot.isFree) {
            LineFiles::closeFile(slot.name);
        }
    }
    Runtime::pendingIoError = 0;
}

// A fresh folder, in memory where the machine has that, with the slot table and the pending
// code reset before and after the test.
class ScratchFolder : public TestSupport::TempFolder {
protected:
    ScratchFolder() : TempFolder(true) {}
    void SetUp() override {
        TempFolder::SetUp();
        resetLineFiles();
    }
    void TearDown() override {
        resetLineFiles();
        TempFolder::TearDown();
    }
};

// The code a host error gives, by the table of host errors: ENOSPC 101, EIO 162, EACCES 5,
// ENOENT 2, EMFILE 4.
inline std::uint16_t codeOfErrno(int hostErrno) {
    switch (hostErrno) {
    case ENOSPC:
        return 101;
    case EIO:
        return 162;
    case EACCES:
        return 5;
    case ENOENT:
        return 2;
    case EMFILE:
        return 4;
    default:
        return 0;
    }
}

}  // namespace Faults
