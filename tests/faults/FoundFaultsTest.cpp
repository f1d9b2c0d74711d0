// Faults the sweeps found, each pinned by the smallest case that shows it.

#include <gtest/gtest.h>

#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/faults/FaultHarness.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using Faults::Call;
using Faults::Fault;
using Faults::Role;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

class FoundFaults : public Faults::ScratchFolder {
protected:
    void TearDown() override {
        Faults::uninstall();
        ScratchFolder::TearDown();
    }
};

const std::string threeLines = "one\r\ntwo\r\nthree\r\n";

// The same-file check of a copy asks the host who the target is; when it cannot tell, the copy
// is left undone, and that must not pass for success.
TEST_F(FoundFaults, ACopyWhoseTargetCannotBeIdentifiedReportsTheFailure) {
    writeFile("source.dat", threeLines);
    writeFile("target.dat", "older target\r\n");
    Faults::install(Faults::failNth(Fault::ioError, Call::facts, Role::blockKeeping));
    zorv::LineFiles::copyFile("source.dat", "target.dat");
    Faults::uninstall();
    ASSERT_TRUE(Faults::firstHit().met);
    // The target that could not be checked is closed unused, as one that did not open: 103,
    // with the cause kept as the first failure.
    EXPECT_EQ(pendingIoError, 103);
    EXPECT_EQ(zorv::firstIoFailure().code, 162);
    std::string target = readFile("target.dat");
    EXPECT_TRUE(target == "older target\r\n" || target == threeLines) << target;
    EXPECT_EQ(readFile("source.dat"), threeLines);
}

TEST_F(FoundFaults, AScratchCopyThatCannotBeIdentifiedKeepsTheHostsCode) {
    writeFile("test.dat", threeLines);
    zorv::LineFiles::openFile("test.dat", 't');
    Faults::install(Faults::failNth(Fault::ioError, Call::facts, Role::scratch));
    zorv::LineFiles::writeLine("test.dat", "new");
    Faults::uninstall();
    ASSERT_TRUE(Faults::firstHit().met);
    EXPECT_EQ(pendingIoError, 162) << "an I/O error, not access denied";
    EXPECT_EQ(readFile("test.dat"), threeLines);
    EXPECT_EQ(zorv::LineFiles::lineSlots[0].linePos, 1);
}

// The scratch copy was just made whole, so its data ending early means a read was cut short; the
// rebuilt file would lack the lines after that point.
TEST_F(FoundFaults, AScratchCopyThatEndsEarlyWhileRebuildingPutsTheOldContentBack) {
    for (bool kernelCopy : {true, false}) {
        writeFile("test.dat", threeLines);
        Faults::resetLineFiles();
        zorv::LineFiles::openFile("test.dat", 't');
        Faults::Plan plan = Faults::failNth(Fault::shortThenEnd, Call::read, Role::scratch);
        plan.kernelCopy = kernelCopy;
        Faults::install(plan);
        zorv::LineFiles::writeLine("test.dat", "new");
        Faults::uninstall();
        ASSERT_TRUE(Faults::firstHit().met && Faults::firstHit().followUpTaken);
        EXPECT_EQ(pendingIoError, 100);
        EXPECT_EQ(readFile("test.dat"), threeLines);
        EXPECT_EQ(readFile("DATA$$$$.0"), threeLines);
    }
}

}  // namespace
