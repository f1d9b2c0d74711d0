// The harness itself: a sweep proves nothing if its faults or its counters do not work.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/Host.hpp"
#include "tests/faults/FaultHarness.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using Faults::Call;
using Faults::Fault;
using Faults::Role;

class Harness : public Faults::ScratchFolder {
protected:
    // GoogleTest calls this even when a test body leaves early, so a plan still installed then
    // does not carry over into the next test.
    void TearDown() override {
        Faults::uninstall();
        ScratchFolder::TearDown();
    }
};

TEST_F(Harness, FailsTheChosenCallWithItsErrnoAndCountsEveryCall) {
    TestSupport::writeFile("a.dat", "abc");
    Faults::Plan plan;
    plan.fault = Fault::tooManyFiles;
    // Calls count from 1: the first open passes and the second fails.
    plan.failAt = 2;
    Faults::install(plan);
    zorv::Host::Handle first = zorv::Host::open("a.dat", zorv::Host::openRead);
    zorv::Host::Handle second = zorv::Host::open("a.dat", zorv::Host::openRead);
    // Taken straight after the failing open, before another call can replace the error.
    int failure = zorv::Host::lastError();
    Faults::uninstall();
    EXPECT_NE(first, zorv::Host::noHandle);
    EXPECT_EQ(second, zorv::Host::noHandle);
    EXPECT_EQ(failure, TestSupport::hostErrors.tooManyOpenFiles);
    EXPECT_EQ(Faults::totalCalls(), 2U);
    EXPECT_TRUE(Faults::firstHit().met);
    EXPECT_EQ(Faults::firstHit().role, Role::textRead);
    zorv::Host::close(first);
}

TEST_F(Harness, AShortReadDeliversHalfThenTheEndOrAFailure) {
    TestSupport::writeFile("a.dat", "0123456789");
    for (Fault fault : {Fault::shortThenEnd, Fault::shortThenFail}) {
        Faults::install(Faults::failNth(fault, Call::read, Role::none));
        zorv::Host::Handle file = zorv::Host::open("a.dat", zorv::Host::openRead);
        char bytes[16] = {};
        // The buffer has room for 16 bytes but the file holds 10, so half means 5 of the available
        // bytes, not 8 of the requested ones.
        std::ptrdiff_t got = zorv::Host::readSome(file, bytes, sizeof bytes);
        std::ptrdiff_t next = zorv::Host::readSome(file, bytes, sizeof bytes);
        int failure = zorv::Host::lastError();
        // The follow-up result consumed no data and the fault is now spent, so this read gets
        // bytes 5 to 9.
        std::ptrdiff_t after = zorv::Host::readSome(file, bytes, sizeof bytes);
        zorv::Host::close(file);
        Faults::uninstall();
        EXPECT_EQ(got, 5);
        EXPECT_EQ(next, fault == Fault::shortThenEnd ? 0 : -1);
        if (fault == Fault::shortThenFail) {
            EXPECT_EQ(failure, TestSupport::hostErrors.ioFailure);
        }
        EXPECT_EQ(after, 5) << "the rest of the data is still there";
        EXPECT_TRUE(Faults::firstHit().followUpTaken);
    }
}

TEST_F(Harness, SeesHeapAllocations) {
    if (!Faults::allocationCountingAvailable()) {
        GTEST_SKIP() << "no counting allocator here (a sanitizer's allocator, or no glibc)";
    }
    // The counter is compared by difference, so allocations counted earlier do not matter.
    std::size_t before = Faults::allocationsCounted();
    Faults::countAllocations(true);
    auto block = std::make_unique<std::string>(100, 'x');
    // Counting stops before the expectation, whose own allocations would otherwise be able to
    // satisfy it.
    Faults::countAllocations(false);
    EXPECT_GE(Faults::allocationsCounted() - before, 1U);
}

}  // namespace
