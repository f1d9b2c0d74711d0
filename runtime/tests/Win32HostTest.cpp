// The Win32 host layer where it differs from POSIX: its error table, UTF-8 names, bytes that
// pass unchanged, the lock byte, truncation, file identities and the fixed handle table.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zorv/Console.hpp>
#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "runtime/Host.hpp"
#include "runtime/win32/ConsoleCalls.hpp"
#include "runtime/win32/Handles.hpp"
#include "runtime/win32/NameListing.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

namespace Host = zorv::Host;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

class Win32Host : public TestSupport::TempFolder {};

std::uint16_t codeOfLastError() { return Host::codeFor(Host::lastError()); }

TEST(Win32Codes, Win32ErrorsMapToTheirCodes) {
    const std::pair<DWORD, int> cases[] = {
        {ERROR_FILE_NOT_FOUND, 2},
        {ERROR_INVALID_NAME, 2},
        {ERROR_NO_UNICODE_TRANSLATION, 2},
        {ERROR_PATH_NOT_FOUND, 3},
        {ERROR_INVALID_DRIVE, 3},
        {ERROR_BAD_PATHNAME, 3},
        {ERROR_FILENAME_EXCED_RANGE, 3},
        {ERROR_CANT_RESOLVE_FILENAME, 3},
        {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},
        {ERROR_SHARING_VIOLATION, 5},
        {ERROR_LOCK_VIOLATION, 5},
        {ERROR_FILE_EXISTS, 5},
        {ERROR_ALREADY_EXISTS, 5},
        {ERROR_DIRECTORY, 5},
        {ERROR_INVALID_HANDLE, 6},
        {ERROR_HANDLE_DISK_FULL, 101},
        {ERROR_DISK_FULL, 101},
        {1295, 101},  // ERROR_DISK_QUOTA_EXCEEDED
        {ERROR_BROKEN_PIPE, 101},
        {ERROR_NO_DATA, 101},
        {ERROR_DEV_NOT_EXIST, 152},
        {ERROR_NO_MEDIA_IN_DRIVE, 152},
        {ERROR_INVALID_PARAMETER, 162},
    };
    for (auto [error, code] : cases) {
        EXPECT_EQ(Host::codeFor(static_cast<int>(error)), code) << "Win32 error " << error;
    }
    // The critical errors, write-protected (19) to general failure (31), are 150 to 162.
    for (DWORD error = ERROR_WRITE_PROTECT; error <= ERROR_GEN_FAILURE; ++error) {
        EXPECT_EQ(Host::codeFor(static_cast<int>(error)), 150 + (error - ERROR_WRITE_PROTECT))
            << "Win32 error " << error;
    }
    EXPECT_EQ(Host::codeFor(ERROR_NOT_READY), zorv::IoCode::notReady);
    for (std::uint16_t code = 150; code <= 162; ++code) {
        EXPECT_NE(zorv::ioErrorText(code), "unknown I/O error") << "code " << code;
    }
}

TEST_F(Win32Host, NamesAreUtf8) {
    const char name[] =
        "gr\xC3\xBC\xC3\x9F"
        "e-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // grüße-日本.txt
    Host::Handle file = Host::open(name, Host::openWrite | Host::openCreate | Host::openTruncate);
    ASSERT_NE(file, Host::noHandle);
    EXPECT_EQ(Host::writeFull(file, "x", 1), 1U);
    EXPECT_EQ(Host::close(file), 0);
    EXPECT_NE(GetFileAttributesW(L"gr\u00FC\u00DFe-\u65E5\u672C.txt"), INVALID_FILE_ATTRIBUTES)
        << "the name on the disk is the same text in UTF-16";

    const std::pair<const char*, int> refused[] = {
        {"", 2},             // as on POSIX
        {"\xFF.txt", 2},     // not UTF-8: no file can have that name
        {"no/such.txt", 3},  // Windows tells a missing folder apart
    };
    for (auto [bad, code] : refused) {
        EXPECT_EQ(Host::open(bad, Host::openRead), Host::noHandle) << bad;
        EXPECT_EQ(codeOfLastError(), code) << bad;
    }
    std::string longName(300, 'n');
    EXPECT_EQ(Host::open(longName.c_str(), Host::openRead), Host::noHandle);
    EXPECT_EQ(codeOfLastError(), 3);
}

// The temporary folder as an absolute Win32 name, with backslashes.
std::string absoluteFolder() {
    std::string path = std::filesystem::current_path().string();
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// An absolute name of exactly `length` characters inside the current folder: folders of up to
// 200 characters, made on the way, and a file at the end.
std::string absoluteNameOf(std::size_t length) {
    std::string path = absoluteFolder();
    static char letter = 'a';
    while (length - path.size() > 201) {
        path += "\\" + std::string(200, letter++);
        EXPECT_TRUE(TestSupport::makeFolder("\\\\?\\" + path)) << path.size();
    }
    path += "\\" + std::string(length - path.size() - 1 - 4, 'f') + ".dat";
    return path;
}

TEST_F(Win32Host, AbsoluteNamesOfAnyLengthWork) {
    for (std::size_t length : {std::size_t{300}, std::size_t{1000}}) {
        SCOPED_TRACE(length);
        const std::string name = absoluteNameOf(length);
        ASSERT_EQ(name.size(), length);
        Host::Handle file = Host::open(name.c_str(), Host::openWrite | Host::openCreate);
        ASSERT_NE(file, Host::noHandle) << "code " << codeOfLastError();
        EXPECT_EQ(Host::writeFull(file, "long", 4), 4U);
        EXPECT_EQ(Host::close(file), 0);
        // The same file under the other separator, and its data read back.
        std::string slashed = name;
        for (char& c : slashed) {
            c = c == '\\' ? '/' : c;
        }
        file = Host::open(slashed.c_str(), Host::openRead);
        ASSERT_NE(file, Host::noHandle) << "code " << codeOfLastError();
        char bytes[8] = {};
        EXPECT_EQ(Host::readFull(file, bytes, sizeof bytes), 4);
        EXPECT_EQ(std::string(bytes), "long");
        EXPECT_EQ(Host::close(file), 0);
        EXPECT_EQ(zorv::hostCalls.remove(name.c_str()), 0);
        EXPECT_EQ(Host::open(name.c_str(), Host::openRead), Host::noHandle);
        EXPECT_EQ(codeOfLastError(), 2);
    }
    // A name longer than Win32 takes at all is too long (3), as is a part over 255.
    std::string tooLong = absoluteFolder() + "\\" + std::string(40000, 'x');
    EXPECT_EQ(Host::open(tooLong.c_str(), Host::openRead), Host::noHandle);
    EXPECT_EQ(codeOfLastError(), 3);
}

// Win32 folds several forms of a name into one file, in relative and in absolute names alike.
TEST_F(Win32Host, NameFormsThatWin32FoldsNameOneFile) {
    writeFile("keep.dat", "kept");
    ASSERT_TRUE(TestSupport::makeFolder("sub"));
    const std::string here = absoluteFolder() + "\\";
    for (const std::string& prefix : {std::string(), here}) {
        for (const char* form : {"keep.dat", "KEEP.DAT", "keep.dat.", "keep.dat ", "keep.dat. .",
                                 "sub\\..\\keep.dat", "sub/../keep.dat", ".\\keep.dat"}) {
            std::string name = prefix + form;
            Host::Handle file = Host::open(name.c_str(), Host::openRead);
            ASSERT_NE(file, Host::noHandle) << "\"" << name << "\": code " << codeOfLastError();
            char bytes[8] = {};
            EXPECT_EQ(Host::readFull(file, bytes, sizeof bytes), 4) << name;
            EXPECT_EQ(std::string(bytes), "kept") << name;
            Host::close(file);
        }
    }
}

// After a colon comes a stream of the file: "::$DATA" is its own data, a named stream is data
// beside it that the file's own data does not show. wine keeps no streams.
TEST_F(Win32Host, AColonNamesAStreamOfTheFile) {
    writeFile("keep.dat", "kept");
    Host::Handle data = Host::open("keep.dat::$DATA", Host::openRead);
    Host::Handle stream = Host::open("keep.dat:s", Host::openWrite | Host::openCreate);
    if (data == Host::noHandle || stream == Host::noHandle) {
        // The one that opened is closed first, so that the test's folder can go.
        for (Host::Handle opened : {data, stream}) {
            if (opened != Host::noHandle) {
                Host::close(opened);
            }
        }
        GTEST_SKIP() << "this file system keeps no streams (code " << codeOfLastError() << ")";
    }
    char bytes[8] = {};
    EXPECT_EQ(Host::readFull(data, bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes), "kept");
    Host::close(data);
    EXPECT_EQ(Host::writeFull(stream, "stream", 6), 6U);
    Host::close(stream);
    EXPECT_EQ(readFile("keep.dat"), "kept");
    EXPECT_EQ(readFile("keep.dat:s"), "stream");
}

// The device names, in any case, with any extension, in a folder or not: one code, 5, whether
// the name is opened, created, removed or opened by the library's files.
TEST_F(Win32Host, DeviceNamesAreAccessDeniedInEveryForm) {
    const std::string here = absoluteFolder() + "\\";
    std::vector<std::string> forms = {
        "CON",      "con",      "NUL",        "nul.txt",  "Nul.tar.gz", "AUX",      "aux.dat",
        "COM1",     "com1.log", "LPT1",       "lpt1.txt", "PRN",        "com9",     "LPT0.x",
        "con .txt", "nul.",     "nul ",       "nul:",     "nul:s",      "sub\\nul", "sub/CON.dat",
        "conin$",   "CONOUT$",  R"(\\.\nul)", "C:nul"};
    forms.push_back(here + "nul.txt");
    forms.push_back(here + "COM1");
    forms.push_back(R"(\\?\)" + here + "NUL");
    for (const std::string& name : forms) {
        SCOPED_TRACE("\"" + name + "\"");
        for (unsigned flags : {unsigned{Host::openRead}, Host::openRead | Host::openWrite,
                               Host::openWrite | Host::openCreate | Host::openTruncate}) {
            Host::setLastError(0);
            EXPECT_EQ(Host::open(name.c_str(), flags), Host::noHandle) << "flags " << flags;
            EXPECT_EQ(codeOfLastError(), 5) << "flags " << flags;
        }
        EXPECT_EQ(zorv::hostCalls.remove(name.c_str()), -1);
        EXPECT_EQ(codeOfLastError(), 5);
        zorv::TextFile text;
        pendingIoError = 0;
        text.openRead(zorv::ShortText(name));
        EXPECT_EQ(zorv::takeIoError(), 5);
        text.openWrite(zorv::ShortText(name));
        EXPECT_EQ(zorv::takeIoError(), 5);
    }
    // Names that only start like a device are files.
    for (const char* name : {"console", "nul2", "com10", "lpt", "auxiliary.txt", "x.nul", "con_"}) {
        Host::Handle file = Host::open(name, Host::openWrite | Host::openCreate);
        EXPECT_NE(file, Host::noHandle) << name << ": code " << codeOfLastError();
        Host::close(file);
    }
}

TEST_F(Win32Host, FileAndStandardOutputBytesPassUnchanged) {
    const std::string bytes = std::string(
        "a\nb\r\n\x1A"
        "after\r",
        12);
    Host::Handle file = Host::open("raw.bin", Host::openWrite | Host::openCreate);
    ASSERT_NE(file, Host::noHandle);
    EXPECT_EQ(Host::writeFull(file, bytes.data(), bytes.size()), bytes.size());
    Host::close(file);
    EXPECT_EQ(readFile("raw.bin"), bytes);

    // The console; the C library's own stream is binary too (CheckIoExit shows it).
    auto child = TestSupport::runInChild([] {
        zorv::Console::writeControl("one\ntwo\x1A\r\n");
        zorv::Console::flush();
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output, "one\ntwo\x1A\r\n");
}

TEST_F(Win32Host, LocksKeepOtherLockersOutButNotReadersOrWriters) {
    writeFile("locked.txt", "content");
    Host::Handle first = Host::open("locked.txt", Host::openRead | Host::openWrite);
    Host::Handle second = Host::open("locked.txt", Host::openRead | Host::openWrite);
    ASSERT_NE(first, Host::noHandle);
    ASSERT_NE(second, Host::noHandle);
    using Host::LockKind;
    using Host::LockResult;
    EXPECT_EQ(Host::tryLock(first, LockKind::exclusive), LockResult::locked);
    EXPECT_EQ(Host::tryLock(second, LockKind::shared), LockResult::busy);
    // The lock is advisory, as on POSIX: the content stays open to every handle.
    char read[7] = {};
    EXPECT_EQ(Host::readFull(second, read, sizeof read), 7);
    EXPECT_EQ(std::string(read, sizeof read), "content");
    EXPECT_EQ(Host::writeFull(second, "!", 1), 1U);

    // A held lock is replaced, not stacked: shared, then exclusive, then given up once.
    EXPECT_EQ(Host::tryLock(first, LockKind::shared), LockResult::locked);
    EXPECT_EQ(Host::tryLock(second, LockKind::shared), LockResult::locked);
    EXPECT_EQ(Host::tryLock(first, LockKind::exclusive), LockResult::busy);
    EXPECT_EQ(zorv::hostCalls.unlock(second), 0);
    EXPECT_EQ(Host::tryLock(first, LockKind::exclusive), LockResult::locked);
    EXPECT_EQ(zorv::hostCalls.unlock(first), 0);
    EXPECT_EQ(zorv::hostCalls.unlock(first), 0) << "nothing held: nothing to give up";

    // Closing a handle gives its lock up at once.
    EXPECT_EQ(Host::tryLock(first, LockKind::exclusive), LockResult::locked);
    EXPECT_EQ(Host::close(first), 0);
    EXPECT_EQ(Host::tryLock(second, LockKind::exclusive), LockResult::locked);
    EXPECT_EQ(Host::close(second), 0);
    EXPECT_EQ(readFile("locked.txt"), "content!");
}

TEST_F(Win32Host, TruncateLeavesThePositionWhereItWas) {
    Host::Handle file = Host::open("cut.bin", Host::openRead | Host::openWrite | Host::openCreate);
    ASSERT_NE(file, Host::noHandle);
    ASSERT_EQ(Host::writeFull(file, "0123456789", 10), 10U);
    EXPECT_EQ(zorv::hostCalls.truncate(file, 4), 0);
    Host::FileFacts facts;
    ASSERT_EQ(zorv::hostCalls.facts(file, &facts), 0);
    EXPECT_EQ(facts.size, 4);
    EXPECT_EQ(Host::writeFull(file, "z", 1), 1U);  // at 10, as after ftruncate
    Host::close(file);
    EXPECT_EQ(readFile("cut.bin"), std::string("0123\0\0\0\0\0\0z", 11));
}

TEST_F(Win32Host, FactsTellTheFileAndItsNames) {
    writeFile("a.txt", "abc");
    writeFile("other.txt", "x");
    ASSERT_TRUE(TestSupport::makeHardLink("a.txt", "b.txt"));
    ASSERT_TRUE(TestSupport::makeReadOnly("other.txt"));
    const char* names[] = {"a.txt", "b.txt", "other.txt"};
    Host::FileFacts facts[3];
    for (int i = 0; i < 3; ++i) {
        Host::Handle file = Host::open(names[i], Host::openRead);
        ASSERT_NE(file, Host::noHandle) << names[i];
        ASSERT_EQ(zorv::hostCalls.facts(file, &facts[i]), 0);
        Host::close(file);
    }
    EXPECT_EQ(facts[0].device, facts[1].device);
    EXPECT_EQ(facts[0].identity, facts[1].identity);
    EXPECT_NE(facts[0].identity, facts[2].identity);
    EXPECT_EQ(facts[0].links, 2U);
    EXPECT_EQ(facts[0].size, 3);
    EXPECT_TRUE(facts[0].regular);
    EXPECT_TRUE(facts[0].ownedByUser) << "made by this program";
    EXPECT_EQ(facts[0].permissions, 0666U);
    EXPECT_EQ(facts[2].permissions, 0444U) << "the read-only attribute";
    SetFileAttributesW(L"other.txt", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Host, PermissionsAreTheReadOnlyAttribute) {
    Host::Handle file =
        Host::open("made.txt", Host::openWrite | Host::openCreate | Host::openExclusive, 0444);
    ASSERT_NE(file, Host::noHandle);
    EXPECT_EQ(Host::writeFull(file, "x", 1), 1U) << "the handle that made it may write";
    Host::close(file);
    EXPECT_NE(GetFileAttributesW(L"made.txt") & FILE_ATTRIBUTE_READONLY, 0U);
    EXPECT_EQ(Host::open("made.txt", Host::openWrite | Host::openCreate | Host::openExclusive),
              Host::noHandle);
    EXPECT_EQ(codeOfLastError(), 5) << "an exclusive create of a name that is taken";

    file = Host::open("made.txt", Host::openRead);
    ASSERT_NE(file, Host::noHandle);
    EXPECT_EQ(zorv::hostCalls.setPermissions(file, 0644), 0);
    EXPECT_EQ(GetFileAttributesW(L"made.txt") & FILE_ATTRIBUTE_READONLY, 0U);
    EXPECT_EQ(zorv::hostCalls.setPermissions(file, 0444), 0);
    EXPECT_NE(GetFileAttributesW(L"made.txt") & FILE_ATTRIBUTE_READONLY, 0U);
    Host::close(file);
    SetFileAttributesW(L"made.txt", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Host, CopiesGoThroughBuffersAndSyncsSucceed) {
    writeFile("src.txt", "abc");
    Host::Handle from = Host::open("src.txt", Host::openRead);
    Host::Handle to = Host::open("dst.txt", Host::openWrite | Host::openCreate);
    ASSERT_NE(from, Host::noHandle);
    ASSERT_NE(to, Host::noHandle);
    EXPECT_EQ(Host::copyRange(from, to, 3), Host::copyUnsupported);
    EXPECT_EQ(zorv::hostCalls.sync(to), 0);
    EXPECT_EQ(zorv::hostCalls.sync(from), 0) << "a handle that cannot write has nothing to flush";
    EXPECT_EQ(zorv::hostCalls.syncFolder("dst.txt"), 0);
    Host::close(from);
    Host::close(to);
}

TEST_F(Win32Host, NoFollowRefusesALinkButOpensAFile) {
    writeFile("target.txt", "t");
    Host::Handle plain = Host::open("target.txt", Host::openRead | Host::openNoFollow);
    ASSERT_NE(plain, Host::noHandle);
    Host::close(plain);
    if (!TestSupport::makeSymbolicLink("target.txt", "link.txt")) {
        GTEST_SKIP() << "no symbolic link that opens can be made here (wine, or no privilege)";
    }
    EXPECT_EQ(Host::open("link.txt", Host::openRead | Host::openNoFollow), Host::noHandle);
    EXPECT_EQ(codeOfLastError(), 3);
    Host::Handle followed = Host::open("link.txt", Host::openRead);
    EXPECT_NE(followed, Host::noHandle);
    Host::close(followed);
}

TEST_F(Win32Host, AFullHandleTableGivesCode4AndClosingFreesIt) {
    writeFile("many.txt", "m");
    int before = zorv::Win32::openFileCount();
    std::vector<Host::Handle> open;
    for (;;) {
        Host::Handle file = Host::open("many.txt", Host::openRead);
        if (file == Host::noHandle) {
            break;
        }
        open.push_back(file);
    }
    EXPECT_EQ(codeOfLastError(), 4);
    EXPECT_EQ(static_cast<int>(open.size()) + before, zorv::Win32::handleSlots - 3);
    for (Host::Handle file : open) {
        EXPECT_EQ(Host::close(file), 0);
    }
    EXPECT_EQ(zorv::Win32::openFileCount(), before);
    EXPECT_EQ(Host::close(open.front()), -1) << "a closed handle is no handle";
    EXPECT_EQ(codeOfLastError(), 6);
}

// A pipe whose other end has gone: writing to it is output that could not be written (101),
// reading from it is the end of the data.
TEST(Win32Pipes, AWriterWithoutReaderGets101AndAReaderWithoutWriterTheEnd) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
    CloseHandle(readEnd);
    HANDLE savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    std::size_t put = Host::writeFull(Host::standardOutput, "lost", 4);
    int error = Host::lastError();
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
    CloseHandle(writeEnd);
    EXPECT_EQ(put, 0U);
    EXPECT_EQ(Host::codeFor(error), 101);

    ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
    DWORD written = 0;
    WriteFile(writeEnd, "ab", 2, &written, nullptr);
    CloseHandle(writeEnd);
    HANDLE savedInput = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    char bytes[8] = {};
    std::ptrdiff_t first = Host::readSome(Host::standardInput, bytes, sizeof bytes);
    std::ptrdiff_t then = Host::readSome(Host::standardInput, bytes, sizeof bytes);
    SetStdHandle(STD_INPUT_HANDLE, savedInput);
    CloseHandle(readEnd);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(then, 0);
}

// Ctrl-C while held: the control handler's thread is kept waiting until the last release,
// which lets it go on to the next handler (by default, the end of the program) and waits for
// it. The handler is called here as Windows calls it, on a thread of its own.
PHANDLER_ROUTINE holdingHandler = nullptr;
BOOL handlerAnswer = TRUE;

BOOL WINAPI keepHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (add != FALSE) {
        holdingHandler = handler;
    }
    return TRUE;
}

HANDLE pressCtrlC() {
    return CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            handlerAnswer = holdingHandler(CTRL_C_EVENT);
            return 0;
        },
        nullptr, 0, nullptr);
}

void say(const char* text) {
    Host::writeFull(Host::standardOutput, text, std::char_traits<char>::length(text));
}

TEST(Win32CtrlC, HeldUntilTheLastReleaseThenPassedOn) {
    auto child = TestSupport::runInChild([] {
        zorv::consoleCalls.setCtrlHandler = keepHandler;
        Host::holdSignals();
        if (holdingHandler == nullptr) {
            say("no handler");
            return;
        }
        HANDLE press = pressCtrlC();
        say(WaitForSingleObject(press, 200) == WAIT_TIMEOUT ? "held;" : "through;");
        Host::holdSignals();
        Host::releaseSignals();
        say(WaitForSingleObject(press, 100) == WAIT_TIMEOUT ? "inner release;" : "early;");
        Host::releaseSignals();
        say(WaitForSingleObject(press, 0) == WAIT_OBJECT_0 ? "delivered;" : "late;");
        say(handlerAnswer == FALSE ? "passed on;" : "swallowed;");
        CloseHandle(press);
        handlerAnswer = TRUE;
        press = pressCtrlC();
        say(WaitForSingleObject(press, 2000) == WAIT_OBJECT_0 && handlerAnswer == FALSE
                ? "not held"
                : "held without a hold");
        CloseHandle(press);
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output, "held;inner release;delivered;passed on;not held");
}

}  // namespace

// ---- The rewrite record's files ------------------------------------------------------------

// Sets a record on `name` through the host; false when the host did not keep it.
bool recordOn(const std::string& name, std::string_view bytes) {
    Host::Handle handle = Host::open(name.c_str(), Host::openRead | Host::openWrite);
    bool done = handle != Host::noHandle &&
                Host::writeRecord(handle, bytes.data(), bytes.size()) == Host::RecordResult::done;
    if (handle != Host::noHandle) {
        Host::close(handle);
    }
    return done;
}

// The host's answer for the record of `name`, with the bytes it gave.
Host::RecordResult recordOf(const std::string& name, std::string& bytes) {
    Host::Handle handle = Host::open(name.c_str(), Host::openRead);
    if (handle == Host::noHandle) {
        return Host::RecordResult::failed;
    }
    char buffer[512];
    std::size_t length = 0;
    Host::RecordResult result = Host::readRecord(handle, buffer, sizeof buffer, length);
    bytes.assign(buffer, length);
    Host::close(handle);
    return result;
}

// Removes the record of `name` through the host.
Host::RecordResult removeRecordOf(const std::string& name) {
    Host::Handle file = Host::open(name.c_str(), Host::openRead | Host::openWrite);
    if (file == Host::noHandle) {
        return Host::RecordResult::failed;
    }
    Host::RecordResult result = Host::removeRecord(file);
    Host::close(file);
    return result;
}

// The names of a record's pin and journal, in any form Win32 folds to them, are refused to
// every caller, as are the short names of the journal.
TEST_F(Win32Host, TheNamesOfARecordsFilesAreRefused) {
    writeFile("a.txt", "content\r\n");
    ASSERT_TRUE(recordOn("a.txt", "a record"));
    std::vector<std::string> names = {
        "a.txt.zorv-pin",          "a.txt.zorv-rewrite",        "A.TXT.ZORV-PIN",
        "a.txt.Zorv-Rewrite. .",   "a.txt.zorv-rewrite::$DATA", "a.txt.zorv-pin:stream",
        "sub\\..\\a.txt.zorv-pin", "new.zorv-rewrite"};
    wchar_t shortName[MAX_PATH] = {};
    if (GetShortPathNameW(L"a.txt.zorv-rewrite", shortName, MAX_PATH) > 0 &&
        std::wstring_view(shortName) != L"a.txt.zorv-rewrite") {
        names.push_back(std::filesystem::path(shortName).string());
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (unsigned flags :
             {unsigned{Host::openRead}, Host::openRead | Host::openWrite | Host::openCreate}) {
            EXPECT_EQ(Host::open(name.c_str(), flags), Host::noHandle);
            EXPECT_EQ(codeOfLastError(), 5);
        }
    }
    EXPECT_FALSE(TestSupport::exists("new.zorv-rewrite"));
    std::string bytes;
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "a record");
}

// A record set through a name that Win32 folds onto the file, a literal trailing dot through
// \\?\ included, is kept where it is found again through that file, or not at all: its removal
// leaves no pin or journal behind, of this file or of another.
TEST_F(Win32Host, ARecordThroughAFoldedNameLeavesNothingBehind) {
    writeFile("keep.dat", "keep\r\n");
    const std::string folder = absoluteFolder();
    for (const std::string& name :
         {folder + "\\keep.dat.", R"(\\?\)" + folder + "\\keep.dat.", std::string("KEEP.DAT")}) {
        SCOPED_TRACE(name);
        Host::Handle file = Host::open(name.c_str(), Host::openRead | Host::openWrite);
        if (file == Host::noHandle) {
            continue;  // a literal name that no file has
        }
        Host::RecordResult wrote = Host::writeRecord(file, "a record", 8);
        EXPECT_TRUE(wrote == Host::RecordResult::done || wrote == Host::RecordResult::unsupported);
        EXPECT_NE(Host::removeRecord(file), Host::RecordResult::failed);
        EXPECT_EQ(Host::close(file), 0);
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            std::string left = entry.path().filename().string();
            EXPECT_EQ(left.find(".zorv-"), std::string::npos) << left << " left behind";
        }
    }
    EXPECT_EQ(readFile("keep.dat"), "keep\r\n");
}

// A journal counts only beside its pin, for the very file object it names, with its own
// identity, owned and writable by the user alone. Without a pin there is no record; a pin with
// no journal that counts is a record whose bytes are gone (unreadable); a journal that another
// may have written is a record never applied: access denied.
TEST_F(Win32Host, AJournalCountsOnlyForItsOwnFileObject) {
    std::string bytes;
    writeFile("a.txt", "content\r\n");
    ASSERT_TRUE(recordOn("a.txt", "a record"));
    ASSERT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "a record");

    // The journal copied beside another file with a pin of its own: it names a.txt, not
    // b.txt, so b.txt's pin has no journal that counts.
    writeFile("b.txt", "other\r\n");
    std::filesystem::copy_file("a.txt.zorv-rewrite", "b.txt.zorv-rewrite");
    std::filesystem::create_hard_link("b.txt", "b.txt.zorv-pin");
    EXPECT_EQ(recordOf("b.txt", bytes), Host::RecordResult::unreadable);

    // A copy of the journal in its place is another file object than the one its head names;
    // with no journal at all the pin stands alone.
    std::filesystem::rename("a.txt.zorv-rewrite", "kept");
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::unreadable);
    std::filesystem::copy_file("kept", "a.txt.zorv-rewrite");
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::unreadable);
    std::filesystem::remove("a.txt.zorv-rewrite");
    std::filesystem::rename("kept", "a.txt.zorv-rewrite");
    ASSERT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);

    // Without its pin, or with the pin a name of another file, the journal counts no more.
    std::filesystem::rename("a.txt.zorv-pin", "pin");
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::none);
    writeFile("a.txt.zorv-pin", "not a.txt\r\n");
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::none);
    std::filesystem::remove("a.txt.zorv-pin");
    std::filesystem::rename("pin", "a.txt.zorv-pin");
    ASSERT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);

    // A journal that everyone may write: never applied.
    SECURITY_DESCRIPTOR open{};
    ASSERT_NE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION), 0);
    ASSERT_NE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE), 0);
    ASSERT_NE(SetFileSecurityW(L"a.txt.zorv-rewrite", DACL_SECURITY_INFORMATION, &open), 0);
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::failed);
    EXPECT_EQ(codeOfLastError(), 5);

    // Removed with its pin; a file of one name then has none, in one call.
    Host::Handle handle = Host::open("a.txt", Host::openRead | Host::openWrite);
    ASSERT_NE(handle, Host::noHandle);
    EXPECT_EQ(Host::removeRecord(handle), Host::RecordResult::done);
    Host::close(handle);
    EXPECT_FALSE(TestSupport::exists("a.txt.zorv-pin"));
    EXPECT_FALSE(TestSupport::exists("a.txt.zorv-rewrite"));
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::none);
}

// A journal that a handle made is destroyed through that handle when the next record replaces
// it or the record is removed, whatever name it has by then (after the file's sync too): taken
// away during the write and put back after it with a new pin, it holds nothing, and the pin
// with no journal that counts is a record whose bytes are gone, which the removal takes.
TEST_F(Win32Host, AJournalTakenAwayIsDestroyedWhenItsRecordIsReplacedOrRemoved) {
    writeFile("a.txt", "content\r\n");
    Host::Handle handle = Host::open("a.txt", Host::openRead | Host::openWrite);
    ASSERT_NE(handle, Host::noHandle);
    ASSERT_EQ(Host::writeRecord(handle, "first", 5), Host::RecordResult::done);
    ASSERT_EQ(zorv::hostCalls.sync(handle), 0);
    std::filesystem::rename("a.txt.zorv-rewrite", "replaced");
    ASSERT_EQ(Host::writeRecord(handle, "second", 6), Host::RecordResult::done);
    std::string bytes;
    ASSERT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "second");
    std::filesystem::rename("a.txt.zorv-rewrite", "removed");
    ASSERT_EQ(Host::removeRecord(handle), Host::RecordResult::done);
    EXPECT_EQ(Host::close(handle), 0);
    for (const char* name : {"replaced", "removed"}) {
        SCOPED_TRACE(name);
        // Windows deletes the object; wine deletes the name its handle knew, so the object
        // renamed away stays there, emptied.
        if (TestSupport::exists(name)) {
            EXPECT_EQ(readFile(name), "");
            std::filesystem::rename(name, "a.txt.zorv-rewrite");
        }
        ASSERT_TRUE(TestSupport::makeHardLink("a.txt", "a.txt.zorv-pin"));
        EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::unreadable);
        ASSERT_EQ(removeRecordOf("a.txt"), Host::RecordResult::done);
        EXPECT_FALSE(TestSupport::exists("a.txt.zorv-rewrite"));
        EXPECT_FALSE(TestSupport::exists("a.txt.zorv-pin"));
        EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::none);
    }
    EXPECT_EQ(readFile("a.txt"), "content\r\n");
}

// A whole journal under the next journal's name (a kill came after it was made and before it
// took the journal's name) is the record where the journal's name holds none that counts; the
// next record takes its place, and the removal takes both names.
TEST_F(Win32Host, AWholeJournalUnderTheNextNameIsTheRecordWhereTheJournalsNameHoldsNone) {
    writeFile("a.txt", "content\r\n");
    ASSERT_TRUE(recordOn("a.txt", "made"));
    std::filesystem::rename("a.txt.zorv-rewrite", "a.txt.zorv-rewrite.zorv-rewrite");
    std::string bytes;
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "made");
    writeFile("a.txt.zorv-rewrite", "");  // as a journal emptied by its handle
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "made");
    ASSERT_TRUE(recordOn("a.txt", "next"));
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "next");
    EXPECT_FALSE(TestSupport::exists("a.txt.zorv-rewrite.zorv-rewrite"));
    ASSERT_EQ(removeRecordOf("a.txt"), Host::RecordResult::done);
    EXPECT_EQ(recordOf("a.txt", bytes), Host::RecordResult::none);
}

// ---- A record found through another name of the file ---------------------------------------

namespace {

using zorv::Win32::nameListing;

// The name of `path` on its volume, as a listing of names gives it: "\\dir\\file".
std::wstring nameOnVolume(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    wchar_t name[MAX_PATH * 4] = {};
    DWORD length = 0;
    if (file != INVALID_HANDLE_VALUE) {
        length = GetFinalPathNameByHandleW(file, name, MAX_PATH * 4,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
        CloseHandle(file);
    }
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(name, length) : std::wstring();
}

// Stands in for a host that lists a file's names: the names that the file has in the test's
// folder, with the names in `added` after them, or the failures a test asks for.
struct FakeListing {
    static inline std::vector<std::wstring> names;
    static inline std::size_t at = 0;
    static inline std::vector<std::wstring> added;
    static inline DWORD firstError = NO_ERROR;
    static inline DWORD nextError = NO_ERROR;
    static inline int listings = 0;
    static inline void (*beforeListing)() = nullptr;  // once, as the listing starts

    static BOOL give(LPDWORD length, PWSTR name) {
        if (at == names.size()) {
            SetLastError(nextError != NO_ERROR ? nextError : ERROR_HANDLE_EOF);
            return FALSE;
        }
        if (names[at].size() + 1 > *length) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        std::wmemcpy(name, names[at].c_str(), names[at].size() + 1);
        *length = static_cast<DWORD>(names[at].size());
        ++at;
        return TRUE;
    }
    static HANDLE WINAPI first(LPCWSTR path, DWORD /*flags*/, LPDWORD length, PWSTR name) {
        ++listings;
        if (beforeListing != nullptr) {
            std::exchange(beforeListing, nullptr)();
        }
        if (firstError != NO_ERROR) {
            SetLastError(firstError);
            return INVALID_HANDLE_VALUE;
        }
        names.clear();
        at = 0;
        const std::wstring self = nameOnVolume(path);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
            std::wstring listed = nameOnVolume(std::filesystem::absolute(entry.path()).wstring());
            if (entry.is_regular_file() && !listed.empty() &&
                std::filesystem::equivalent(entry.path(), std::filesystem::path(path))) {
                names.push_back(listed);
            }
        }
        names.insert(names.end(), added.begin(), added.end());
        if (self.empty() || names.empty() || give(length, name) == FALSE) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return reinterpret_cast<HANDLE>(&names);
    }
    static BOOL WINAPI next(HANDLE /*listing*/, LPDWORD length, PWSTR name) {
        return give(length, name);
    }
    static BOOL WINAPI close(HANDLE /*listing*/) { return TRUE; }
};

// The test's folder, with the fake listing in place of the host's while a test runs.
class RecordThroughLinks : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TestSupport::TempFolder::SetUp();
        FakeListing::added.clear();
        FakeListing::firstError = NO_ERROR;
        FakeListing::nextError = NO_ERROR;
        FakeListing::listings = 0;
        FakeListing::beforeListing = nullptr;
        nameListing = {FakeListing::first, FakeListing::next, FakeListing::close};
    }
    void TearDown() override {
        nameListing = zorv::Win32::hostNameListing();
        TestSupport::TempFolder::TearDown();
    }
};

std::uint32_t namesOf(const std::string& name) {
    Host::Handle file = Host::open(name.c_str(), Host::openRead);
    Host::FileFacts facts;
    bool known = file != Host::noHandle && zorv::hostCalls.facts(file, &facts) == 0;
    if (file != Host::noHandle) {
        Host::close(file);
    }
    return known ? facts.links : 0;
}

// A pin being taken away (renamed beside itself, then deleted, which a host may defer while the
// file is open elsewhere) is counted among the file's pins, not among the names the user gave
// it, with or without a listing of names; a name the user gave still counts.
TEST_F(Win32Host, APinBeingTakenAwayIsNoNameTheUserGave) {
    writeFile("a.txt", "content\r\n");
    ASSERT_TRUE(
        TestSupport::makeHardLink("a.txt", "a.txt.zorv-pin.000001a4000001b000000001.zorv-pin"));
    EXPECT_EQ(namesOf("a.txt"), 1U);
    ASSERT_TRUE(TestSupport::makeHardLink("a.txt", "mine.txt"));
    EXPECT_EQ(namesOf("a.txt"), 2U);
    // Through another name, only a host that lists a file's names finds it (not wine).
    EXPECT_EQ(namesOf("mine.txt"), TestSupport::recordsFollowRenames() ? 2U : 3U);
}

// Where the host cannot list a file's names (wine), a file with other names is still read, and
// its record is found beside the name the rewrite used alone.
TEST_F(Win32Host, WithoutANameListingAFileWithOtherNamesKeepsItsRecordBesideTheNameUsed) {
    if (nameListing.first != nullptr) {
        GTEST_SKIP() << "this host lists a file's names";
    }
    writeFile("test.dat", "content\r\n");
    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "elsewhere\\link.dat"));
    ASSERT_TRUE(recordOn("test.dat", "made through test.dat"));
    std::string bytes;
    EXPECT_EQ(recordOf("elsewhere\\link.dat", bytes), Host::RecordResult::none);
    EXPECT_EQ(recordOf("test.dat", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "made through test.dat");
}

// A record made through one name of a file is read, counted and removed through each of its
// other names, in its folder or another.
TEST_F(RecordThroughLinks, ARecordIsFoundReadAndRemovedThroughEveryNameOfTheFile) {
    struct Case {
        const char* made;  // the name the rewrite used
        const char* used;  // the name the file is opened by afterwards
    };
    const Case cases[] = {
        {"test.dat", "elsewhere\\link.dat"},
        {"elsewhere\\link.dat", "test.dat"},
        {"test.dat", "other.dat"},
        {"test.dat", "test.dat"},
    };
    writeFile("test.dat", "content\r\n");
    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "elsewhere\\link.dat"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "other.dat"));
    for (const Case& kase : cases) {
        SCOPED_TRACE(std::string(kase.made) + " then " + kase.used);
        const std::string made = kase.made;
        ASSERT_TRUE(recordOn(made, "made through " + made));
        std::string bytes;
        EXPECT_EQ(recordOf(kase.used, bytes), Host::RecordResult::done);
        EXPECT_EQ(bytes, "made through " + made);
        EXPECT_EQ(namesOf(kase.used), 3U) << "the pin is not a name the user gave";
        EXPECT_EQ(removeRecordOf(kase.used), Host::RecordResult::done);
        EXPECT_FALSE(TestSupport::exists(made + ".zorv-pin"));
        EXPECT_FALSE(TestSupport::exists(made + ".zorv-rewrite"));
        EXPECT_EQ(recordOf(made, bytes), Host::RecordResult::none);
        EXPECT_EQ(namesOf(made), 3U);
    }
    EXPECT_GT(FakeListing::listings, 0);
}

// A listing that fails leaves the record unread and in place: the caller gets access denied.
// One that answers that the host cannot list names finds the pin beside the name used alone.
TEST_F(RecordThroughLinks, AFailedListingIsAccessDeniedAndAnUnlistingHostLooksBesideTheName) {
    writeFile("test.dat", "content\r\n");
    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "elsewhere\\link.dat"));
    ASSERT_TRUE(recordOn("test.dat", "a record"));
    std::string bytes;
    for (DWORD* error : {&FakeListing::firstError, &FakeListing::nextError}) {
        *error = ERROR_GEN_FAILURE;
        EXPECT_EQ(recordOf("elsewhere\\link.dat", bytes), Host::RecordResult::failed);
        EXPECT_EQ(codeOfLastError(), 5);
        EXPECT_EQ(removeRecordOf("elsewhere\\link.dat"), Host::RecordResult::failed);
        EXPECT_EQ(codeOfLastError(), 5);
        EXPECT_TRUE(TestSupport::exists("test.dat.zorv-pin"));
        EXPECT_TRUE(TestSupport::exists("test.dat.zorv-rewrite"));
        EXPECT_EQ(namesOf("elsewhere\\link.dat"), 3U) << "pins not told apart: all counted";
        *error = NO_ERROR;
    }
    for (DWORD unlisted : {DWORD{ERROR_NOT_SUPPORTED}, DWORD{ERROR_CALL_NOT_IMPLEMENTED}}) {
        FakeListing::firstError = unlisted;
        EXPECT_EQ(recordOf("elsewhere\\link.dat", bytes), Host::RecordResult::none);
        EXPECT_EQ(recordOf("test.dat", bytes), Host::RecordResult::done);
        EXPECT_EQ(bytes, "a record");
    }
}

// Names listed from the file's final name after another file took that name are not the
// file's: the listing counts as failed, not as a file without a record.
TEST_F(RecordThroughLinks, NamesListedAfterAnotherFileTookTheNameAreNotTheFiles) {
    writeFile("test.dat", "content\r\n");
    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "elsewhere\\link.dat"));
    ASSERT_TRUE(recordOn("test.dat", "a record"));
    Host::Handle file = Host::open("elsewhere\\link.dat", Host::openRead);
    ASSERT_NE(file, Host::noHandle);
    FakeListing::beforeListing = [] {
        std::filesystem::rename("elsewhere\\link.dat", "elsewhere\\moved.dat");
        writeFile("elsewhere\\link.dat", "another file\r\n");
    };
    char buffer[64];
    std::size_t length = 0;
    EXPECT_EQ(Host::readRecord(file, buffer, sizeof buffer, length), Host::RecordResult::failed);
    EXPECT_EQ(codeOfLastError(), 5);
    Host::close(file);
    EXPECT_TRUE(TestSupport::exists("elsewhere\\moved.dat"));
    std::string bytes;
    EXPECT_EQ(recordOf("elsewhere\\moved.dat", bytes), Host::RecordResult::done);
}

// Among the listed names, only pins of this very file count, and of its pins the one with a
// journal: a pin of another file is passed over, neither read nor removed.
TEST_F(RecordThroughLinks, OnlyAPinOfThisFileWithItsJournalCounts) {
    writeFile("test.dat", "content\r\n");
    writeFile("b.txt", "other\r\n");
    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "elsewhere\\link.dat"));
    ASSERT_TRUE(recordOn("b.txt", "the record of b.txt"));
    FakeListing::added = {nameOnVolume(std::filesystem::absolute("b.txt.zorv-pin").wstring())};
    ASSERT_FALSE(FakeListing::added[0].empty());
    std::string bytes;
    EXPECT_EQ(recordOf("elsewhere\\link.dat", bytes), Host::RecordResult::none);
    EXPECT_EQ(removeRecordOf("elsewhere\\link.dat"), Host::RecordResult::done);
    EXPECT_EQ(namesOf("elsewhere\\link.dat"), 2U);
    EXPECT_TRUE(TestSupport::exists("b.txt.zorv-pin"));
    EXPECT_TRUE(TestSupport::exists("b.txt.zorv-rewrite"));
    EXPECT_EQ(recordOf("b.txt", bytes), Host::RecordResult::done);
    FakeListing::added.clear();

    // A pin left without its journal beside the name used gives way to the one with a journal.
    ASSERT_TRUE(recordOn("elsewhere\\link.dat", "made through link.dat"));
    ASSERT_TRUE(TestSupport::makeHardLink("test.dat", "test.dat.zorv-pin"));
    EXPECT_EQ(recordOf("test.dat", bytes), Host::RecordResult::done);
    EXPECT_EQ(bytes, "made through link.dat");
    EXPECT_EQ(namesOf("test.dat"), 2U) << "neither pin is a name the user gave";
    EXPECT_EQ(removeRecordOf("test.dat"), Host::RecordResult::done);
    EXPECT_FALSE(TestSupport::exists("elsewhere\\link.dat.zorv-rewrite"));
    // The pin left without its journal is then a record whose bytes are gone, which the next
    // removal takes.
    EXPECT_EQ(recordOf("test.dat", bytes), Host::RecordResult::unreadable);
    EXPECT_EQ(removeRecordOf("test.dat"), Host::RecordResult::done);
    EXPECT_EQ(recordOf("test.dat", bytes), Host::RecordResult::none);
}

}  // namespace
