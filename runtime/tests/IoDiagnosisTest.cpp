// The API for programs that recover from failures: the texts of the codes, the error category,
// takeIoError and the record of the first failure.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using zorv::BlockFile;
using zorv::IoStep;
using zorv::pendingIoError;
using zorv::TextFile;

namespace {

class IoDiagnosis : public TestSupport::TempFolder {
protected:
    // The table of host calls is shared by the whole test program, so an entry replaced here would
    // go on failing in later tests. It is put back before the base class cleans up, so that its
    // part runs with the real calls.
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        TempFolder::TearDown();
    }
};

// The host error that the failing entries below report.
int injectedError = 0;

// The lambda captures nothing and takes the error from injectedError when it is called. The three
// functions here share that variable, so a second one changes what an entry installed earlier
// reports.
void failReads(int hostError) {
    injectedError = hostError;
    zorv::hostCalls.read = [](zorv::Host::Handle, void*, std::size_t) -> std::ptrdiff_t {
        zorv::Host::setLastError(injectedError);
        return -1;
    };
}

// The call fails without touching the facts it was asked to fill in.
void failFacts(int hostError) {
    injectedError = hostError;
    zorv::hostCalls.facts = [](zorv::Host::Handle, zorv::Host::FileFacts*) {
        zorv::Host::setLastError(injectedError);
        return -1;
    };
}

// The handle is released, as the host does, and then the failure is reported.
void failCloses(int hostError) {
    injectedError = hostError;
    // The real close comes first, for two reasons: the handle isn't leaked, and the host can't
    // overwrite the error that is set after it.
    zorv::hostCalls.close = [](zorv::Host::Handle handle) {
        zorv::realHostCalls.close(handle);
        zorv::Host::setLastError(injectedError);
        return -1;
    };
}

}  // namespace

TEST(IoErrorTexts, EveryCodeOfTheTableHasItsOwnTextAndTheCategoryGivesTheSame) {
    // The last three rows are numbers without a text of their own, one below, one between and one
    // far above the known codes. They share the fallback text.
    const std::pair<std::uint16_t, std::string_view> cases[] = {
        {0, "no error"},
        {2, "file not found"},
        {3, "path not found"},
        {4, "too many open files"},
        {5, "access denied"},
        {6, "invalid handle"},
        {100, "short read: the file ended early"},
        {101, "short write: disk full"},
        {103, "file not open"},
        {104, "file not open for reading"},
        {105, "file not open for writing"},
        {150, "read-only file system"},
        {152, "device not ready"},
        {162, "hardware failure"},
        {1, "unknown I/O error"},
        {102, "unknown I/O error"},
        {65535, "unknown I/O error"},
    };
    for (auto [code, text] : cases) {
        EXPECT_EQ(zorv::ioErrorText(code), text) << "code " << code;
        EXPECT_EQ(std::error_code(code, zorv::ioCategory()).message(), text) << "code " << code;
    }
    EXPECT_STREQ(zorv::ioCategory().name(), "zorv-io");
}

TEST(IoErrorTexts, CodesCompareWithTheStandardConditionsTheyMean) {
    const std::pair<std::uint16_t, std::errc> cases[] = {
        {2, std::errc::no_such_file_or_directory},
        {4, std::errc::too_many_files_open},
        {5, std::errc::permission_denied},
        {6, std::errc::bad_file_descriptor},
        {150, std::errc::read_only_file_system},
        {152, std::errc::no_such_device},
        {162, std::errc::io_error},
    };
    for (auto [code, condition] : cases) {
        // Comparing a code with a std::errc asks the code's category whether the two are
        // equivalent, so this tests the mapping in ioCategory and not equal numbers.
        EXPECT_TRUE(std::error_code(code, zorv::ioCategory()) == condition) << "code " << code;
    }
    // A code matches its own condition and not a neighbouring one. 103, a file that isn't open,
    // has no match with bad_file_descriptor, which belongs to 6.
    EXPECT_FALSE(std::error_code(2, zorv::ioCategory()) == std::errc::permission_denied);
    EXPECT_FALSE(std::error_code(103, zorv::ioCategory()) == std::errc::bad_file_descriptor);
    // Both sides hold the number 2. They differ because equality of error codes compares the
    // category as well as the value.
    EXPECT_NE(std::error_code(2, zorv::ioCategory()), std::error_code(2, std::generic_category()))
        << "the codes are not errno values";
}

TEST(IoErrorTexts, StepsHaveNamesAndTheHostExplainsItsErrors) {
    const std::pair<IoStep, std::string_view> steps[] = {
        {IoStep::none, "none"},   {IoStep::open, "open"},   {IoStep::read, "read"},
        {IoStep::write, "write"}, {IoStep::close, "close"}, {IoStep::size, "size"},
        {IoStep::sync, "sync"},   {IoStep::lock, "lock"},
    };
    for (auto [step, text] : steps) {
        EXPECT_EQ(zorv::ioStepText(step), text);
    }
    // The system's own message; where its words differ between versions of the host, only
    // that there is one.
    const int notFound = TestSupport::hostErrors.notFound;
    const std::string fixed = TestSupport::fixedHostErrorText(notFound);
    if (fixed.empty()) {
        EXPECT_FALSE(zorv::hostErrorText(notFound).empty());
    } else {
        EXPECT_EQ(zorv::hostErrorText(notFound), fixed);
    }
}

// A take gives the code once: the missing file leaves 2, the first take returns it and sets the
// variable to 0, and the second take returns 0.
TEST_F(IoDiagnosis, TakeIoErrorGivesTheCodeAndClearsIt) {
    EXPECT_EQ(zorv::takeIoError(), 0);
    TextFile file;
    file.openRead("missing.txt");
    EXPECT_EQ(zorv::takeIoError(), 2);
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(zorv::takeIoError(), 0);
    // Once clear, the next failure counts again: writes run and record their own codes.
    file.openWrite("made.txt");
    file.writeBytes("x");
    file.close();
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(TestSupport::readFile("made.txt"), "x");
}

TEST_F(IoDiagnosis, TheFirstFailureKeepsItsCauseWhenLaterStepsReplaceTheCode) {
    struct Expected {
        std::uint16_t code;
        int hostError;
        IoStep step;
        std::string_view name;
    };
    struct Case {
        const char* what;
        // A plain function pointer, so the steps can't capture anything. That is why they name
        // TestSupport::hostErrors in full and don't use the local errors.
        void (*run)();
        // The variable holds the code of the latest failing step, so it can differ from
        // first.code, which belongs to the step that failed first.
        std::uint16_t pendingAfter;
        Expected first;
    };
    TestSupport::writeFile("here.txt", "one\r\ntwo\r\n");
    const TestSupport::HostErrors& errors = TestSupport::hostErrors;
    // The first row shows the pattern: the open fails with 2, then the close finds no open file
    // and replaces the code with 103. The record still holds 2, the host's error, the step and the
    // name. A hostError of 0 marks failures that the library found without an error from the host.
    const Case cases[] = {
        {"text file open, then close of the file that is not open",
         [] {
             TextFile f;
             f.openRead("missing.txt");
             f.close();
         },
         103,
         {2, errors.notFound, IoStep::open, "missing.txt"}},
        {"block file open in a missing folder, then its size",
         [] {
             BlockFile f;
             f.openRead("no/such/folder.bin");
             (void)f.size();
         },
         103,
         {errors.missingFolderCode, errors.missingFolder, IoStep::open, "no/such/folder.bin"}},
        {"a name holding byte 0: no host call, so no host error",
         [] {
             BlockFile f;
             f.openRead(std::string_view("a\0b", 3));
         },
         2,
         {2, 0, IoStep::open, std::string_view("a\0b", 3)}},
        {"a folder opened as a text file",
         [] {
             TextFile f;
             f.openRead(".");
         },
         5,
         {5, errors.folder, IoStep::open, "."}},
        {"text output that the disk does not take, at close",
         [] {
             TextFile f;
             f.openWrite("/dev/full");
             // The bytes are buffered, so the disk refuses them only when close writes them out.
             // The step on record is therefore write, not close.
             f.writeBytes("lost");
             f.close();
         },
         101,
         {101, ENOSPC, IoStep::write, "/dev/full"}},
        {"block read with a hardware error",
         [] {
             BlockFile f;
             f.openRead("here.txt");
             // The read is replaced only after the open, so that the open succeeds. The close
             // stays real and adds no failure of its own.
             failReads(TestSupport::hostErrors.ioFailure);
             char bytes[4];
             (void)f.read(bytes, sizeof bytes);
             f.close();
         },
         162,
         {162, errors.ioFailure, IoStep::read, "here.txt"}},
        {"block read past the end: the library's own finding",
         [] {
             BlockFile f;
             f.openRead("here.txt");
             // The file holds 10 bytes, two lines of three letters with CR LF, so a request for 64
             // must come up short. The host reports no error for that, hence code 100 with
             // hostError 0.
             char bytes[64];
             (void)f.read(bytes, sizeof bytes);
             f.close();
         },
         100,
         {100, 0, IoStep::read, "here.txt"}},
        {"size query refused",
         [] {
             BlockFile f;
             f.openRead("here.txt");
             failFacts(TestSupport::hostErrors.accessDenied);
             (void)f.size();
             f.close();
         },
         5,
         {5, errors.accessDenied, IoStep::size, "here.txt"}},
        {"close that reports an error",
         [] {
             TextFile f;
             f.openRead("here.txt");
             failCloses(TestSupport::hostErrors.ioFailure);
             f.close();
             // This open fails while 162 is pending: it replaces the code with 2 but leaves the
             // record of the close alone.
             f.openRead("missing.txt");
         },
         2,
         {162, errors.ioFailure, IoStep::close, "here.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.first.name == "/dev/full" && !TestSupport::hasFullDevice()) {
            continue;
        }
        // A failure starts a new record only when no code is pending. Without this line a row
        // would find the record of the row before it.
        pendingIoError = 0;
        c.run();
        // The row may have replaced a host call, and the next row needs the real ones for its
        // opens.
        zorv::hostCalls = zorv::realHostCalls;
        EXPECT_EQ(pendingIoError, c.pendingAfter);
        const zorv::IoFailure& first = zorv::firstIoFailure();
        EXPECT_EQ(first.code, c.first.code);
        EXPECT_EQ(first.hostError, c.first.hostError);
        // The steps are compared by their names so that a failure prints words.
        EXPECT_EQ(zorv::ioStepText(first.step), zorv::ioStepText(c.first.step));
        EXPECT_EQ(first.name.view(), c.first.name);
    }
}

// A record is replaced by the first failure that finds no code pending. Taking the code doesn't
// clear the record, so a program can take the code first and look up the cause afterwards.
TEST_F(IoDiagnosis, TheRecordStaysAfterTheCodeIsTakenUntilTheNextFailure) {
    TextFile f;
    f.openRead("first.txt");
    f.openRead("second.txt");
    EXPECT_EQ(zorv::firstIoFailure().name.view(), "first.txt") << "a code was pending";
    EXPECT_EQ(zorv::takeIoError(), 2);
    EXPECT_EQ(zorv::firstIoFailure().name.view(), "first.txt") << "kept after the take";
    f.openRead("third.txt");
    EXPECT_EQ(zorv::firstIoFailure().name.view(), "third.txt");
    // Clearing the variable directly, as older code does, counts the same as a take.
    pendingIoError = 0;
    f.openRead("fourth.txt");
    EXPECT_EQ(zorv::firstIoFailure().name.view(), "fourth.txt");
}

// A clean-up after a failure leaves the code of that failure pending, whatever its own steps
// recorded; a scope entered with nothing pending keeps what it recorded.
TEST_F(IoDiagnosis, KeepFirstCodeGivesBackTheCodeOfTheFailureBeforeTheScope) {
    BlockFile f;
    f.openRead("missing.dat");
    {
        // The scope is entered with 2 pending. Closing the file that never opened records 103
        // inside it, and the end of the scope puts the 2 back. The record was not touched in
        // between and still names the missing file.
        zorv::KeepFirstCode keep;
        f.close();
        EXPECT_EQ(pendingIoError, 103);
    }
    EXPECT_EQ(pendingIoError, 2);
    EXPECT_EQ(zorv::firstIoFailure().name.view(), "missing.dat");
    pendingIoError = 0;
    {
        // Here nothing is pending on entry, so there is no earlier code to give back and the 103
        // from the close stays.
        zorv::KeepFirstCode keep;
        f.close();
    }
    EXPECT_EQ(pendingIoError, 103);
}
