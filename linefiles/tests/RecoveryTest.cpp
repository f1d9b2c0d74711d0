// A program that does not stop at the first failure: it reads the cause of a failed operation,
// clears the code and goes on with the same slots.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using zorv::IoStep;
using zorv::pendingIoError;

// None of the operations can throw, so callers may use them in noexcept code.
static_assert(
    noexcept(zorv::LineFiles::openFile("", 'T')) && noexcept(zorv::LineFiles::closeFile("")) && noexcept(zorv::LineFiles::readLine("")) && noexcept(
        zorv::LineFiles::writeLine(
            "",
            "")) && noexcept(zorv::LineFiles::
                                 rewindTo(
                                     "",
                                     0)) && noexcept(zorv::LineFiles::
                                                         atEnd(
                                                             "")) && noexcept(zorv::LineFiles::
                                                                                  countLines(
                                                                                      "")) && noexcept(zorv::LineFiles::
                                                                                                           copyFile(
                                                                                                               "",
                                                                                                               "")));

namespace {

class Recovery : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
    }
};

}  // namespace

TEST_F(Recovery, AMissingFileIsReportedByItsCauseAndTheProgramGoesOn) {
    // Each operation on the missing file in its slot: the cause stays the failed open.
    const std::pair<const char*, void (*)()> operations[] = {
        {"readLine", [] { (void)zorv::LineFiles::readLine("missing.txt"); }},
        {"writeLine", [] { zorv::LineFiles::writeLine("missing.txt", "x"); }},
        {"countLines", [] { (void)zorv::LineFiles::countLines("missing.txt"); }},
        {"copyFile", [] { zorv::LineFiles::copyFile("missing.txt", "copy.txt"); }},
    };
    zorv::LineFiles::openFile("missing.txt", 'T');
    ASSERT_EQ(zorv::takeIoError(), 103) << "the close after the failed open replaces 2";
    EXPECT_EQ(zorv::firstIoFailure().code, 2);
    for (auto [what, run] : operations) {
        SCOPED_TRACE(what);
        run();
        EXPECT_NE(zorv::takeIoError(), 0);
        const zorv::IoFailure& cause = zorv::firstIoFailure();
        EXPECT_EQ(cause.code, 2);
        EXPECT_EQ(cause.hostError, ENOENT);
        EXPECT_EQ(cause.step, IoStep::open);
        EXPECT_EQ(cause.name, "missing.txt");
    }

    // The program makes the file and carries on with the slot it has.
    TestSupport::writeFile("missing.txt", "one\r\ntwo\r\n");
    zorv::LineFiles::rewindTo("missing.txt", 0);
    EXPECT_EQ(zorv::LineFiles::readLine("missing.txt"), "one");
    zorv::LineFiles::writeLine("missing.txt", "TWO");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(TestSupport::readFile("missing.txt"), "one\r\nTWO\r\n");
}
