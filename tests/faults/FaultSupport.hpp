#pragma once
// Helpers shared by the fault suites.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/faults/FaultHarness.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

namespace Faults {

// The user's file, the scratch copy of slot 0 and a copy target, as the suites name them.
inline const std::string userFile = "test.dat";
inline const std::string scratchFile = "DATA$$$$.0";
inline const std::string copyTarget = "copy.dat";

// Frees every slot and clears the pending code, as at program start.
using TestSupport::resetLineFiles;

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

// The code that an error fault means on every host: no space 101, an I/O error 162, access
// denied 5, not found 2, too many files 4; a call that stays interrupted counts as an I/O error.
inline std::uint16_t codeOfFault(Fault fault) {
    switch (fault) {
    case Fault::noSpace:
        return 101;
    case Fault::ioError:
    case Fault::interrupted:
        return 162;
    case Fault::accessDenied:
        return 5;
    case Fault::notFound:
        return 2;
    case Fault::tooManyFiles:
        return 4;
    default:
        return 0;
    }
}

}  // namespace Faults
