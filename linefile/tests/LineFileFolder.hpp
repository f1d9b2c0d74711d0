#pragma once
// The folder the handle's suites work in: in memory where the machine allows (the rewrites
// sync), with the slot table, the host calls and the thread's pending code reset around each
// test.

#include <zorv/LineFile.hpp>
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

class LineFileFolder : public TestSupport::TempFolder {
protected:
    LineFileFolder() : TempFolder(true) {}
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        zorv::LineFile::clearPending();
    }
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        zorv::LineFile::clearPending();
        TempFolder::TearDown();
    }
};
