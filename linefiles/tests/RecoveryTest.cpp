// A program that does not stop at the first failure: it reads the cause of a failed operation,
// clears the code and goes on with the same slots.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "linefiles/LineFiles.hpp"
#include "runtime/IoError.hpp"
#include "tests/support/TestSupport.hpp"

using Runtime::IoStep;
using Runtime::pendingIoError;

// None of the operations can throw, so callers may use them in noexcept code.
static_assert(
    noexcept(LineFiles::openFile("", 'T')) && noexcept(LineFiles::closeFile("")) && noexcept(LineFiles::readLine("")) && noexcept(
        LineFiles::writeLine(
            "",
            "")) && noexcept(LineFiles::
                                 rewindTo(
                                     "",
                                     0)) && noexcept(LineFiles::
                                                         atEnd(
                                                             "")) && noexcept(LineFiles::
                                                                                  countLines(
                                                                                      "")) && noexcept(LineFiles::
                                                                                                           copyFile(
                                                                                                               "",
                                                                                                               "")));

namespace {

class Recovery : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        for (LineFiles::LineSlot& slot : LineFiles::lineSlots) {
            slot.name = Runtime::ShortText{};
            slot.isFree = true;
            slot.linePos = 0;
        }
    }
};

}  // namespace

TEST_F(Recovery, AMissingFileIsReportedByItsCauseAndTheProgramGoesOn) {
    // Each operation on the missing file in its slot: the cause stays the failed open.
    const std::pair<const char*, void (*)()> operations[] = {
        {"readLine", [] { (void)LineFiles::readLine("missing.txt"); }},
        {"writeLine", [] { LineFiles::writeLine("missing.txt", "x"); }},
        {"countLines", [] { (void)LineFiles::countLines("missing.txt"); }},
        {"copyFile", [] { LineFiles::copyFile("missing.txt", "copy.txt"); }},
    };
    LineFiles::openFile("missing.txt", 'T');
    ASSERT_EQ(Runtime::takeIoError(), 103) << "the close after the failed open replaces 2";
    EXPECT_EQ(Runtime::firstIoFailure().code, 2);
    for (auto [what, run] : operations) {
        SCOPED_TRACE(what);
        run();
        EXPECT_NE(Runtime::takeIoError(), 0);
        const Runtime::IoFailure& cause = Runtime::firstIoFailure();
        EXPECT_EQ(cause.code, 2);
        EXPECT_EQ(cause.hostError, ENOENT);
        EXPECT_EQ(cause.step, IoStep::open);
        EXPECT_EQ(cause.name, "missing.txt");
    }

    // The program makes the file and carries on with the slot it has.
    TestSupport::writeFile("missing.txt", "one\r\ntwo\r\n");
    LineFiles::rewindTo("missing.txt", 0);
    EXPECT_EQ(LineFiles::readLine("missing.txt"), "one");
    LineFiles::writeLine("missing.txt", "TWO");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(TestSupport::readFile("missing.txt"), "one\r\nTWO\r\n");
}
