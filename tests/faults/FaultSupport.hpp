#pragma once
// Helpers shared by the fault suites.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "linefiles/LineFiles.hpp"
#include "runtime/IoError.hpp"

namespace Faults {

// The user's file, the scratch copy of slot 0 and a copy target, as the suites name them.
inline const std::string userFile = "test.dat";
inline const std::string scratchFile = "DATA$$$$.0";
inline const std::string copyTarget = "copy.dat";

// Makes a fresh folder the current one for the test and removes it afterwards; it lies in
// memory (/dev/shm) where the machine has that, as the sweeps rewrite files thousands of times.
// The pending code is cleared before and after.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string previous_;
};

// Frees every slot and clears the pending code, as at program start.
inline void resetLineFiles() {
    for (LineFiles::LineSlot& slot : LineFiles::lineSlots) {
        if (!slot.isFree) {
            LineFiles::closeFile(slot.name);
        }
    }
    Runtime::pendingIoError = 0;
}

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
