// A cut-off rewrite is put right only from a record that the library made, only onto the very
// file object it was made for, and never over a write that returned; no bytes of a file, no
// text and no copy can pose as such a record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

class ForgedRecord : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        zorv::setLockPatience(200);
    }
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        TestSupport::resetLineFiles();
        zorv::setLockPatience(5000);
        pendingIoError = 0;
        TempFolder::TearDown();
    }
};

std::vector<std::string> folderNames(const std::string& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool hasRecord(const std::string& name) {
    zorv::Host::Handle handle = zorv::Host::open(name.c_str(), zorv::Host::openRead);
    unsigned char bytes[512];
    std::size_t length = 0;
    zorv::Host::RecordResult read =
        handle != zorv::Host::noHandle ? zorv::Host::readRecord(handle, bytes, sizeof bytes, length)
                                       : zorv::Host::RecordResult::failed;
    bool has =
        read == zorv::Host::RecordResult::done || read == zorv::Host::RecordResult::unreadable;
    if (handle != zorv::Host::noHandle) {
        zorv::Host::close(handle);
    }
    return has;
}

void enter(const std::string& folder) { std::filesystem::current_path(folder); }

// The first cut of a length (the scratch copy's) goes through; the rebuilt file's length and
// the undo's fail: the rewrite is cut off with the file torn and the records standing.
int truncations = 0;
int failFromSecondCut(zorv::Host::Handle handle, std::int64_t length) {
    if (++truncations >= 2) {
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
        return -1;
    }
    return zorv::realHostCalls.truncate(handle, length);
}

// Cuts off a rewrite of the second line of `name`, in the slot that the next open takes.
void cutOffRewrite(const ShortText& name) {
    openFile(name, 't');
    (void)readLine(name);
    truncations = 0;
    zorv::hostCalls.truncate = failFromSecondCut;
    writeLine(name, "a second line, much longer than the one it replaces");
    zorv::hostCalls = zorv::realHostCalls;
    ASSERT_EQ(pendingIoError, 162);
    pendingIoError = 0;
}

// A record in the first format, 320 bytes at the end of a scratch copy, naming `victim`,
// forged by anyone who can write the file: the checksum is public. `fill` changes the padding
// until `accept` takes the bytes.
template <typename Accept>
std::string firstFormatMark(std::size_t before, const std::string& victim, Accept accept,
                            const std::vector<std::size_t>& lineEnds = {}) {
    std::string mark(320, '\0');
    for (std::size_t at : lineEnds) {
        mark[at] = '\r';
        mark[at + 1] = '\n';
    }
    std::memcpy(mark.data(), "Zorv rebuild mk1", 16);
    for (int i = 0; i < 8; ++i) {
        mark[16 + static_cast<std::size_t>(i)] = static_cast<char>(before >> (8 * i));
    }
    mark[40] = static_cast<char>(victim.size());
    std::memcpy(mark.data() + 41, victim.data(), victim.size());
    for (std::uint32_t fill = 0;; ++fill) {
        std::memcpy(mark.data() + 300, &fill, sizeof fill);
        std::uint64_t sum = 14695981039346656037ULL;
        for (std::size_t i = 0; i < 312; ++i) {
            sum = (sum ^ static_cast<unsigned char>(mark[i])) * 1099511628211ULL;
        }
        for (int i = 0; i < 8; ++i) {
            mark[312 + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
        }
        if (accept(mark)) {
            return mark;
        }
    }
}

}  // namespace

// 1 and 2: the file's last bytes, or the texts a program wrote, are a record of the first
// format naming another file: nothing is put back, no other file is written.
TEST_F(ForgedRecord, NoFileContentAndNoTextActsAsARecord) {
    const std::string precious = "the user's other file\r\n";
    const std::string head = "one\r\ntwo\r\n";
    for (const std::string& victim :
         {std::string("victim.txt"), std::filesystem::absolute("victim.txt").string()}) {
        SCOPED_TRACE(victim);
        TestSupport::resetLineFiles();
        writeFile("victim.txt", precious);
        std::string mark =
            firstFormatMark(head.size(), victim, [](const std::string&) { return true; });
        writeFile("test.dat", head + mark);
        openFile("test.dat", 't');
        writeLine("test.dat", "X");
        writeLine("test.dat", "Y");
        EXPECT_EQ(pendingIoError, 0);
        EXPECT_EQ(readFile("victim.txt"), precious);
        EXPECT_EQ(readFile("test.dat").substr(0, 6), "X\r\nY\r\n");
        // A copy that ends in what looks like a first-format mark is only kept aside, never
        // applied: what it holds is the file's own earlier content.
        for (const std::string& name : folderNames()) {
            if (name != "test.dat" && name != "victim.txt") {
                EXPECT_EQ(name.rfind("DATA$$$$.0", 0), 0U) << name;
                EXPECT_EQ(readFile(name).substr(0, 3), name == "DATA$$$$.0" ? "X\r\n" : "one");
            }
            std::remove(name.c_str());
        }
    }

    // Three lines written by the program, with texts chosen by someone else, end the file in
    // a mark; the next rewrite copies them to the scratch copy.
    TestSupport::resetLineFiles();
    writeFile("victim.txt", precious);
    writeFile("test.dat", "one\r\n");
    std::string mark = firstFormatMark(
        5, "victim.txt",
        [](const std::string& bytes) {
            // Line ends where the texts end, nowhere else; no byte 26.
            for (std::size_t i = 0; i < 318; ++i) {
                bool split = i == 100 || i == 101 || i == 200 || i == 201;
                if (bytes[i] == 26 || (bytes[i] == '\r') != (i == 100 || i == 200) ||
                    (split && bytes[i] != (i % 100 == 0 ? '\r' : '\n'))) {
                    return false;
                }
            }
            return bytes[318] == '\r' && bytes[319] == '\n';
        },
        {100, 200});
    openFile("test.dat", 't');
    lineSlots[0].linePos = 1;
    writeLine("test.dat", std::string_view(mark.data(), 100));
    writeLine("test.dat", std::string_view(mark.data() + 102, 98));
    writeLine("test.dat", std::string_view(mark.data() + 202, 116));
    ASSERT_EQ(readFile("test.dat"), "one\r\n" + mark) << "the texts made the mark";
    rewindTo("test.dat", 0);
    writeLine("test.dat", "ONE");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("victim.txt"), precious);
    EXPECT_EQ(readFile("test.dat"), "ONE\r\n" + mark);
}

// 3: a genuine cut-off scratch copy, handed over as an ordinary file or copied, records and
// all, into another folder as its scratch copy, is applied to nothing there.
TEST_F(ForgedRecord, AGenuineCopyHandedOverIsAppliedToNothing) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(40);
    writeFile("a.txt", old);
    cutOffRewrite("a.txt");
    std::string torn = readFile("a.txt");
    ASSERT_TRUE(hasRecord("DATA$$$$.0"));
    ASSERT_TRUE(TestSupport::copyWithRecord("DATA$$$$.0", "handed.txt"));
    ASSERT_TRUE(TestSupport::makeFolder("b"));
    ASSERT_TRUE(TestSupport::copyWithRecord("DATA$$$$.0", "b/DATA$$$$.0"));
    writeFile("b/a.txt", "another folder's a.txt\r\n");

    TestSupport::resetLineFiles();
    const std::string handed = readFile("handed.txt");
    openFile("handed.txt", 't');
    if (TestSupport::copiedRecordRefusesTheCopy()) {
        // A pin made for the copy, with a journal that names another file object: refused,
        // touched nowhere, until it is accepted as it is.
        EXPECT_EQ(pendingIoError, 5);
        pendingIoError = 0;
        EXPECT_EQ(readFile("handed.txt"), handed);
        acceptFile("handed.txt");
        ASSERT_EQ(pendingIoError, 0);
        openFile("handed.txt", 't');
    }
    writeLine("handed.txt", "H");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("handed.txt").substr(0, 3), "H\r\n");
    EXPECT_EQ(readFile("a.txt"), torn) << "the handed-over copy put nothing back";

    enter("b");
    TestSupport::resetLineFiles();
    openFile("a.txt", 't');
    writeLine("a.txt", "B");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("a.txt"), "B\r\n");
    enter("..");
    EXPECT_EQ(readFile("a.txt"), torn);
    // The file itself is put right, from its own copy, by the next operation on it.
    EXPECT_EQ(countLines("a.txt"), 41);
    EXPECT_TRUE(readFile("a.txt") == old);
}

// 4: after the cut the user fixed or replaced the file; the old content never goes over the
// user's work, and stays where the user can find it.
TEST_F(ForgedRecord, TheOldContentNeverGoesOverAFileFixedOrReplacedSince) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(40);
    const std::string mine = "the user's own new content\r\n";
    const char* ways[] = {"written in place", "moved over", "removed and made anew"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        for (const std::string& name : folderNames()) {
            std::remove(name.c_str());
        }
        TestSupport::resetLineFiles();
        writeFile("a.txt", old);
        cutOffRewrite("a.txt");
        std::string way_(way);
        if (way_ == "written in place") {
            writeFile("a.txt", mine);  // emptied and written, as an editor or cp does
        } else if (way_ == "moved over") {
            writeFile("new.txt", mine);
            std::filesystem::rename("new.txt", "a.txt");
        } else {
            ASSERT_EQ(std::remove("a.txt"), 0);
            writeFile("a.txt", mine);
        }
        TestSupport::resetLineFiles();
        openFile("a.txt", 't');
        EXPECT_EQ(readLine("a.txt"), "the user's own new content");
        writeLine("a.txt", "and a line of the program's");
        EXPECT_EQ(pendingIoError, 0);
        EXPECT_EQ(readFile("a.txt"), mine + "and a line of the program's\r\n");
        // The old content: kept under the scratch copy's name and a suffix.
        bool kept = false;
        for (const std::string& name : folderNames()) {
            kept = kept || (name.rfind("DATA$$$$.0.", 0) == 0 && readFile(name) == old);
        }
        EXPECT_TRUE(kept);
    }
}

// 5: a rewrite cut off in slot 1; another program writes the file through slot 0 and returns;
// a third program's slot 1 then puts nothing back over that write. Readers in other folders
// meet the file put right, never torn.
TEST_F(ForgedRecord, AWriteThatReturnedIsNeverUndone) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(40);
    writeFile("a.txt", old);
    writeFile("other.txt", "other\r\n");
    openFile("other.txt", 't');
    cutOffRewrite("a.txt");
    ASSERT_EQ(lineSlots[1].name, "a.txt");
    std::string torn = readFile("a.txt");

    ASSERT_TRUE(TestSupport::makeFolder("elsewhere"));
    enter("elsewhere");
    TestSupport::resetLineFiles();
    openFile("../a.txt", 't');  // another program, in another folder, in slot 0
    EXPECT_EQ(readLine("../a.txt"), "line 0");
    writeLine("../a.txt", "written and returned");
    EXPECT_EQ(pendingIoError, 0);
    enter("..");
    std::string written = readFile("a.txt");
    EXPECT_EQ(written, "line 0\r\nwritten and returned\r\n" + old.substr(16));

    TestSupport::resetLineFiles();
    openFile("other.txt", 't');
    openFile("a.txt", 't');  // a third program, in slot 1 again
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(countLines("a.txt"), 41);
    writeLine("a.txt", "a third line 0");
    EXPECT_EQ(readFile("a.txt"), "a third line 0\r\nwritten and returned\r\n" + old.substr(16));
}

// 6: a copy onto another folder's scratch copy that holds a record is refused, and puts
// nothing back anywhere.
TEST_F(ForgedRecord, ACopyOntoAScratchCopyWithARecordIsRefused) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(40);
    ASSERT_TRUE(TestSupport::makeFolder("A"));
    ASSERT_TRUE(TestSupport::makeFolder("B"));
    enter("A");
    writeFile("test.dat", old);
    cutOffRewrite("test.dat");
    std::string tornA = readFile("test.dat");
    enter("../B");
    writeFile("test.dat", "B's own file\r\n");
    writeFile("src.txt", "source\r\n");
    TestSupport::resetLineFiles();
    copyFile("src.txt", "../A/DATA$$$$.0");
    EXPECT_EQ(pendingIoError, 5);
    EXPECT_EQ(readFile("test.dat"), "B's own file\r\n");
    EXPECT_TRUE(readFile("../A/DATA$$$$.0") == old);
    EXPECT_EQ(readFile("../A/test.dat"), tornA);
    pendingIoError = 0;
    // From B, the copy from A's file puts A's file right first.
    copyFile("../A/test.dat", "fromA.txt");
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_TRUE(readFile("fromA.txt") == old);
    EXPECT_TRUE(readFile("../A/test.dat") == old);
    enter("..");
}

// The scratch copy is checked through its open, locked handle, and acted on through its name:
// the name may have changed in between. Another program of ours may have replaced the copy
// before the lock (set an unfit one aside, or removed it, and made its own), or a program that
// ignores the locks may move the name at any moment. Only the very copy checked is ever moved
// or removed, and no rewrite runs on a copy that no name reaches.

// The identity of the file `name` names now.
std::pair<std::uint64_t, std::uint64_t> identityOf(const std::string& name) {
    zorv::Host::FileStamp stamp;
    if (zorv::realHostCalls.nameStamp(name.c_str(), &stamp) < 0) {
        return {0, 0};
    }
    return {stamp.device, stamp.identity};
}

// What another program does between this one's open of the scratch copy and its lock, run at
// the first lock try on that copy.
std::pair<std::uint64_t, std::uint64_t> lockedCopy;
void (*beforeLock)() = nullptr;
int lockAfterAnother(zorv::Host::Handle handle, zorv::Host::LockKind kind) {
    zorv::Host::FileStamp stamp;
    if (beforeLock != nullptr && zorv::realHostCalls.stamp(handle, &stamp) == 0 &&
        std::make_pair(stamp.device, stamp.identity) == lockedCopy) {
        auto run = beforeLock;
        beforeLock = nullptr;
        run();
    }
    return zorv::realHostCalls.lock(handle, kind);
}

// Another program of ours removes the slot's copy: it gives the copy a name of its own first
// and removes that, as the library does.
void removeScratch() {
    ASSERT_EQ(zorv::realHostCalls.rename("DATA$$$$.0", "DATA$$$$.0.gone"), 0);
    ASSERT_EQ(zorv::realHostCalls.remove("DATA$$$$.0.gone"), 0);
}

// At the first rename, another program has moved the slot's copy away (as `mv` would, with
// its record where that is kept beside it), and the name names b.txt's cut-off copy.
int renames = 0;
int renameAfterAnother(const char* from, const char* to) {
    if (renames++ == 0) {
        zorv::realHostCalls.rename("DATA$$$$.0", "moved");
        zorv::realHostCalls.rename("held", "DATA$$$$.0");
    }
    return zorv::realHostCalls.rename(from, to);
}

// The slot's copy held by a rewrite of b.txt that was cut off, put where no program looks.
void holdCutOffCopyOfB(const std::string& old) {
    writeFile("b.txt", old);
    TestSupport::resetLineFiles();
    cutOffRewrite("b.txt");
    ASSERT_EQ(zorv::realHostCalls.rename("DATA$$$$.0", "held"), 0);
    TestSupport::resetLineFiles();
}

// Whether `name` is put right from its copy by the next program: its old content of 40 lines,
// whole.
void expectPutRight(const char* name, const std::string& old) {
    pendingIoError = 0;
    TestSupport::resetLineFiles();
    EXPECT_EQ(countLines(name), 41);
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_TRUE(readFile(name) == old);
}

// Another program found the copy too wide for its file and replaced it with its own, whose
// rewrite was then cut off: the too-wide copy that this program checked is not there to
// remove, and the other program's copy, the only whole copy of b.txt, is not removed in its
// place.
TEST_F(ForgedRecord, ATooWideCopyReplacedBeforeTheLockIsNotRemovedInItsPlace) {
    if (!TestSupport::hasPermissionBits()) {
        GTEST_SKIP() << "no permission bits to be too wide";
    }
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(40);
    holdCutOffCopyOfB(old);
    writeFile("a.txt", "a0\r\na1\r\n");
    ASSERT_TRUE(TestSupport::setPermissions("a.txt", 0600));
    openFile("a.txt", 't');
    (void)readLine("a.txt");
    ASSERT_TRUE(TestSupport::setPermissions("DATA$$$$.0", 0666));
    lockedCopy = identityOf("DATA$$$$.0");
    beforeLock = [] {
        removeScratch();
        ASSERT_EQ(zorv::realHostCalls.rename("held", "DATA$$$$.0"), 0);
    };
    zorv::hostCalls.lock = lockAfterAnother;
    writeLine("a.txt", "new");
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(beforeLock, nullptr);
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("a.txt"), "a0\r\nnew\r\n");
    expectPutRight("b.txt", old);
}

// Another program removed the copy between this one's open and its lock: the rewrite runs on
// the copy the name reaches now, so that a rewrite cut off is put right from it.
TEST_F(ForgedRecord, ACopyRemovedBeforeTheLockIsNotRewrittenFrom) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(40);
    writeFile("a.txt", old);
    openFile("a.txt", 't');
    (void)readLine("a.txt");
    lockedCopy = identityOf("DATA$$$$.0");
    beforeLock = removeScratch;
    zorv::hostCalls.lock = lockAfterAnother;
    truncations = 0;
    zorv::hostCalls.truncate = failFromSecondCut;
    writeLine("a.txt", "a second line, much longer than the one it replaces");
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(beforeLock, nullptr);
    EXPECT_EQ(pendingIoError, 162);
    expectPutRight("a.txt", old);
}

// While a copy is being set aside, a program that ignores the locks moves it away and the
// slot's name comes to name b.txt's cut-off copy: that copy is not moved under a name that its
// own record never leads to, but put back; the set-aside is refused.
TEST_F(ForgedRecord, ANameChangedDuringASetAsideIsPutBack) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    struct Case {
        const char* what;
        void (*prepare)(const std::string& old);  // leaves a.txt's copy to be set aside
        void (*run)();
    };
    const Case cases[] = {
        {"a copy for another file, before a new copy is taken",
         [](const std::string& old) {
             writeFile("c.txt", old);
             cutOffRewrite("c.txt");
             TestSupport::resetLineFiles();
             writeFile("a.txt", "a0\r\n");
         },
         [] { openFile("a.txt", 't'); }},
        {"the copy of a file changed since its rewrite was cut off",
         [](const std::string& old) {
             writeFile("a.txt", old);
             cutOffRewrite("a.txt");
             writeFile("a.txt", "the user's own new content\r\n");
             TestSupport::resetLineFiles();
         },
         [] { (void)countLines("a.txt"); }},
    };
    const std::string old = TestSupport::numberedLines(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : folderNames()) {
            std::remove(name.c_str());
        }
        holdCutOffCopyOfB(old);
        c.prepare(old);
        renames = 0;
        zorv::hostCalls.rename = renameAfterAnother;
        c.run();
        zorv::hostCalls = zorv::realHostCalls;
        EXPECT_EQ(renames, 2) << "the set-aside and its undoing";
        EXPECT_EQ(pendingIoError, 5);
        expectPutRight("b.txt", old);
    }
}

// A record's random number and file objects, for the format's tests.
static RecoveryRecord sampleObjects() {
    RecoveryRecord record;
    for (std::uint8_t i = 0; i < 16; ++i) {
        record.nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    record.file = FileObject{0x0102, 0x0304, 0x0506};
    record.scratch = FileObject{0x0708, 0x090A, 0x0B0C};
    return record;
}

// The record's form, byte for byte.
TEST(RecoveryRecordFormat, GoldenBytes) {
    RecoveryRecord record = sampleObjects();
    record.oldSize = 0x1122;
    record.kept = 0x33;
    record.spliceStart = 0x40;
    record.spliceResume = 0x50;
    record.fillers = 2;
    record.spliced = true;
    record.textLength = 2;
    record.text[0] = 'a';
    record.text[1] = 'b';
    record.scratchName = "/w/DATA$$$$.7";
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    auto hexOf = [](const unsigned char* from, std::size_t count) {
        std::string hex;
        for (std::size_t i = 0; i < count; ++i) {
            constexpr char digits[] = "0123456789abcdef";
            hex += digits[from[i] >> 4];
            hex += digits[from[i] & 15];
        }
        return hex;
    };
    EXPECT_EQ(hexOf(bytes, length),
              "5a6f727620726577726974652072330"
              "0"
              "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
              "0201000000000000"
              "0403000000000000"
              "0605000000000000"
              "0807000000000000"
              "0a09000000000000"
              "0c0b000000000000"
              "2211000000000000"
              "3300000000000000"
              "4000000000000000"
              "5000000000000000"
              "0200000000000000"
              "01"
              "0200"
              "0d"
              "2f772f44415441242424242e37"
              "6162");
    RecoveryRecord back;
    ASSERT_TRUE(decodeRecord(bytes, length, back));
    EXPECT_TRUE(back.file == record.file && back.scratch == record.scratch);
    EXPECT_EQ(back.scratchName, record.scratchName);
    EXPECT_TRUE(sameRewrite(back, record));
    EXPECT_FALSE(back.finished);
    EXPECT_FALSE(back.secondFormat);
    // The finished flag alone tells the file's record from the copy's.
    record.finished = true;
    length = encodeRecord(record, bytes);
    EXPECT_EQ(bytes[120], 3);
    ASSERT_TRUE(decodeRecord(bytes, length, back));
    EXPECT_TRUE(back.finished);
    EXPECT_TRUE(sameRewrite(back, record));
    // Any other length, a changed magic, a kept part past the old size: no record.
    EXPECT_FALSE(decodeRecord(bytes, length - 1, back));
    bytes[0] ^= 1;
    EXPECT_FALSE(decodeRecord(bytes, length, back));
}

// A journal's record is a form of its own, "Zorv rewrite r5": the bytes in the copy, the old
// and new sizes, the checksums of the bytes before the journal and of the new bytes, then the
// finished flag, the name and the recipe of the new bytes; it reads back as written, and a
// kept part or journal past the old size, or a recipe that does not give the new bytes, is
// none.
TEST(RecoveryRecordFormat, JournalFormatBytes) {
    RecoveryRecord record = sampleObjects();
    record.journal = true;
    record.newKnown = true;
    record.copied = 0x44;
    record.kept = 0x33;
    record.oldSize = 0x77;
    record.keptChecksum = 0x0123456789ABCDEFULL;
    record.newSize = 0x80;
    record.newChecksum = 0xFEDCBA9876543210ULL;
    // LF; 0x10 bytes in place, the 3 bytes "new", one line end, 0x39 old bytes from 0x3E on.
    std::string recipe("\x01\n\0p", 4);
    auto number = [&recipe](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            recipe += static_cast<char>(value >> (8 * i));
        }
    };
    number(0x10, 8);
    recipe += 't';
    number(3, 2);
    recipe += "newe";
    number(1, 8);
    recipe += 'o';
    number(0x39, 8);
    number(0x3E, 8);
    std::memcpy(record.text, recipe.data(), recipe.size());
    record.textLength = static_cast<std::uint16_t>(recipe.size());
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    ASSERT_EQ(length, 132U + recipe.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 16),
              std::string("Zorv rewrite r5\0", 16));
    auto numberAt = [&bytes](std::size_t at) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
        }
        return value;
    };
    EXPECT_EQ(numberAt(80), 0x44U);
    EXPECT_EQ(numberAt(88), 0x33U);
    EXPECT_EQ(numberAt(96), 0x77U);
    EXPECT_EQ(numberAt(104), 0x0123456789ABCDEFULL);
    EXPECT_EQ(numberAt(112), 0x80U);
    EXPECT_EQ(numberAt(120), 0xFEDCBA9876543210ULL);
    EXPECT_EQ(bytes[128], 0);
    EXPECT_EQ(bytes[129], 0);
    EXPECT_EQ(bytes[130] | (bytes[131] << 8), static_cast<int>(recipe.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 132, recipe.size()), recipe);
    RecoveryRecord back;
    ASSERT_TRUE(decodeRecord(bytes, length, back));
    EXPECT_TRUE(back.journal && back.newKnown);
    EXPECT_EQ(back.copied, 0x44);
    EXPECT_EQ(back.oldSize, 0x77);
    EXPECT_EQ(back.newSize, 0x80);
    EXPECT_EQ(back.keptChecksum, record.keptChecksum);
    EXPECT_EQ(back.newChecksum, record.newChecksum);
    EXPECT_TRUE(sameRewrite(back, record));
    std::size_t cursor = 0;
    RecipeStep step;
    std::string steps;
    while (nextRecipeStep(back, cursor, step)) {
        steps += step.kind + std::to_string(step.length) + " ";
    }
    EXPECT_EQ(steps, "p16 t3 e1 o57 ");
    record.finished = true;
    length = encodeRecord(record, bytes);
    EXPECT_EQ(bytes[128], 2);
    ASSERT_TRUE(decodeRecord(bytes, length, back));
    EXPECT_TRUE(back.finished && sameRewrite(back, record));
    record.finished = false;
    struct Broken {
        const char* what;
        void (*change)(RecoveryRecord&);
    };
    const Broken broken[] = {
        {"a journal past the old end", [](RecoveryRecord& r) { r.copied = 0x45; }},
        {"a recipe short of the new size", [](RecoveryRecord& r) { r.newSize = 0x81; }},
        {"old bytes moved from past the old end", [](RecoveryRecord& r) { r.oldSize = 0x76; }},
        {"a step of no kind", [](RecoveryRecord& r) { r.text[3] = 'x'; }},
        {"a recipe cut short", [](RecoveryRecord& r) { --r.textLength; }},
    };
    for (const Broken& kase : broken) {
        SCOPED_TRACE(kase.what);
        RecoveryRecord changed = record;
        kase.change(changed);
        length = encodeRecord(changed, bytes);
        EXPECT_FALSE(decodeRecord(bytes, length, back));
    }
    length = encodeRecord(record, bytes);
    bytes[128] = 1;  // no flag but finished
    EXPECT_FALSE(decodeRecord(bytes, length, back));

    // The fourth form, of an earlier version, is still read, its new bytes unknown.
    std::string fourth(reinterpret_cast<const char*>(bytes), 120);
    fourth[14] = '4';
    fourth += std::string(2, '\0');
    ASSERT_TRUE(
        decodeRecord(reinterpret_cast<const unsigned char*>(fourth.data()), fourth.size(), back));
    EXPECT_TRUE(back.journal);
    EXPECT_FALSE(back.newKnown);
    EXPECT_EQ(back.newSize, 0x80);
    EXPECT_EQ(back.keptChecksum, record.keptChecksum);
}

// A journal's record keeps the checksum of the bytes in front of its journal, which a put-back
// by any later version compares: the function gives the very values it always gave, for pieces
// of every length around its blocks of 32 bytes, at any offset, one piece or a run at a time.
TEST(RecoveryRecordFormat, JournalChecksumValues) {
    std::vector<unsigned char> bytes(journalChunk);
    std::uint32_t seed = 20270103;
    for (unsigned char& byte : bytes) {
        seed = seed * 1103515245U + 12345U;
        byte = static_cast<unsigned char>(seed >> 23);
    }
    struct Value {
        std::size_t count;
        std::int64_t offset;
        std::uint64_t sum;
    };
    const Value values[] = {
        {0, 0, 14166438953553785678ULL},
        {1, 0, 7340614559527823134ULL},
        {31, 0, 7599809657207781510ULL},
        {32, 0, 17398111381967103066ULL},
        {33, 0, 5857779085266453200ULL},
        {255, 0, 15708127493578966196ULL},
        {256, 0, 18280889280960914268ULL},
        {257, 0, 1132362146477248924ULL},
        {4096, 0, 16325258073925822058ULL},
        {4127, 0, 13872042413846422875ULL},
        {journalChunk, 0, 1554721424768890221ULL},
        {journalChunk, 3 * static_cast<std::int64_t>(journalChunk), 2071131247198142019ULL},
        {1000, 7 * static_cast<std::int64_t>(journalChunk), 6250990359325993379ULL},
    };
    for (const Value& value : values) {
        SCOPED_TRACE(std::to_string(value.count) + " bytes at " + std::to_string(value.offset));
        EXPECT_EQ(journalChecksum(bytes.data(), value.count, value.offset), value.sum);
    }
    // A run of pieces sums to the checksums of its pieces, however many are taken at once.
    std::vector<unsigned char> run(9 * journalChunk + 1000);
    for (std::size_t i = 0; i < run.size(); ++i) {
        run[i] = bytes[(i * 7 + i / journalChunk) % bytes.size()];
    }
    for (std::size_t length :
         {std::size_t{0}, journalChunk - 1, 4 * journalChunk, 5 * journalChunk + 33, run.size()}) {
        SCOPED_TRACE("a run of " + std::to_string(length) + " bytes");
        std::int64_t offset = 2 * static_cast<std::int64_t>(journalChunk);
        std::uint64_t pieces = 0;
        for (std::size_t at = 0; at < length; at += journalChunk) {
            std::size_t piece = std::min(journalChunk, length - at);
            pieces +=
                journalChecksum(run.data() + at, piece, offset + static_cast<std::int64_t>(at));
        }
        EXPECT_EQ(journalChecksumOfRun(run.data(), length, offset), pieces);
    }
}

// The record that a handle's copy is being made: flag 32 alone, no line, nothing of the old
// content; it reads back as written, before and once it names the copy, and any other flag or
// field set beside it makes it no record.
TEST(RecoveryRecordFormat, CopyBeingMadeSaysNothingElse) {
    RecoveryRecord record = sampleObjects();
    record.scratch = {};
    record.copying = true;
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    EXPECT_EQ(bytes[120], 32);
    RecoveryRecord back;
    ASSERT_TRUE(decodeRecord(bytes, length, back));
    EXPECT_TRUE(back.copying && back.scratch == FileObject{} && back.file == record.file);
    record.scratch = sampleObjects().scratch;
    length = encodeRecord(record, bytes);
    ASSERT_TRUE(decodeRecord(bytes, length, back));
    EXPECT_TRUE(back.copying && back.scratch == record.scratch && sameRewrite(back, record));
    for (std::size_t at : {std::size_t{80}, std::size_t{88}, std::size_t{119}, std::size_t{120}}) {
        SCOPED_TRACE(at);
        unsigned char changed[recordMost];
        std::copy(bytes, bytes + length, changed);
        changed[at] |= 1;
        EXPECT_FALSE(decodeRecord(changed, length, back));
    }
    record.textLength = 1;
    record.text[0] = 'x';
    length = encodeRecord(record, bytes);
    EXPECT_FALSE(decodeRecord(bytes, length, back)) << "a line beside it";
}

// A record of the second format, left by an earlier version, is still read: its objects are
// compared by number and birth (its device number may have changed), its new content unknown.
TEST(RecoveryRecordFormat, SecondFormatIsStillRead) {
    std::string bytes("Zorv rewrite r2", 15);
    bytes += '\0';
    bytes += std::string(16, '\x5a');
    auto number = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            bytes += static_cast<char>(value >> (8 * i));
        }
    };
    number(0x801);  // the device number, as the second format kept it
    number(12);
    number(34);
    number(0x801);
    number(56);
    number(78);
    number(100);
    number(10);
    bytes += '\x0c';
    bytes += "/w/DATA$$$$.0";
    bytes.pop_back();
    bytes.pop_back();
    bytes += ".0";
    RecoveryRecord back;
    ASSERT_TRUE(decodeRecord(reinterpret_cast<const unsigned char*>(bytes.data()), 97 + 12, back))
        << bytes.size();
    EXPECT_TRUE(back.secondFormat);
    EXPECT_FALSE(back.spliced);
    EXPECT_TRUE(namesObject(back, back.file, FileObject{0x1234, 12, 34}));
    EXPECT_FALSE(namesObject(back, back.file, FileObject{0x801, 12, 35}));
}

namespace {

// Puts `bytes` on `name` as its rewrite record, as the host keeps one.
bool setRecord(const std::string& name, const std::string& bytes) {
    zorv::Host::Handle handle =
        zorv::Host::open(name.c_str(), zorv::Host::openRead | zorv::Host::openWrite);
    bool set = handle != zorv::Host::noHandle &&
               zorv::Host::writeRecord(handle, bytes.data(), bytes.size()) ==
                   zorv::Host::RecordResult::done;
    if (handle != zorv::Host::noHandle) {
        zorv::Host::close(handle);
    }
    return set;
}

// A record of the third format for `test.dat` that decodes, to be changed into one that does
// not: a later form, a damaged one.
std::string decodableRecord() {
    RecoveryRecord record;
    record.oldSize = 10;
    record.kept = 5;
    record.copied = 10;
    record.scratchName = "/nowhere/DATA$$$$.0";
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    return {reinterpret_cast<const char*>(bytes), length};
}

}  // namespace

// A record that starts as the library's do but does not decode (a later version's form, or a
// damaged one), or one longer than any it makes, is never taken for no record: every operation
// refuses the file with 5, saying
// that an unknown record stands and the way out, and touches nothing; acceptFile takes the file
// as it is. Bytes that do not start so are no record of the library's: the file is read.
TEST_F(ForgedRecord, AnUnknownRecordOfTheLibrarysIsRefusedAndAForeignOneIgnored) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the file system keeps no rewrite records";
    }
    const std::string content = "one\r\ntwo\r\n";
    std::string later = decodableRecord();
    later[14] = '9';
    std::string cut = decodableRecord();
    cut.pop_back();
    std::string flags = decodableRecord();
    flags[120] = static_cast<char>(0x80);
    struct Case {
        const char* what;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {"a later form", later, true},
        {"a record cut short", cut, true},
        {"a flag this version does not know", flags, true},
        {"the prefix alone", "Zorv rewrite r", true},
        {"longer than any record this version makes", std::string(3000, 'x'), true},
        {"another program's bytes", "Zorv rebuild r3 and more bytes", false},
        {"bytes no form starts with", std::string(40, 'x'), false},
    };
    for (const Case& kase : cases) {
        SCOPED_TRACE(kase.what);
        TestSupport::resetLineFiles();
        pendingIoError = 0;
        writeFile("test.dat", content);
        if (!setRecord("test.dat", kase.bytes)) {
            // Windows takes no record longer than the library makes (its journal's form).
            ASSERT_GT(kase.bytes.size(), 1024U);
            continue;
        }
        openFile("test.dat", 't');
        ShortText line = readLine("test.dat");
        if (!kase.refused) {
            EXPECT_EQ(pendingIoError, 0);
            EXPECT_EQ(line.view(), "one");
            writeLine("test.dat", "ONE");
            EXPECT_EQ(pendingIoError, 0);
            EXPECT_EQ(readFile("test.dat"), "one\r\nONE\r\n");
        } else {
            EXPECT_EQ(pendingIoError, 5);
            std::string detail(zorv::firstIoFailure().detail.view());
            EXPECT_NE(detail.find("unknown rewrite record"), std::string::npos) << detail;
            EXPECT_NE(detail.find("zorv recover --accept"), std::string::npos) << detail;
            EXPECT_NE(detail.find("acceptFile"), std::string::npos) << detail;
            pendingIoError = 0;
            writeLine("test.dat", "ONE");
            EXPECT_EQ(pendingIoError, 5) << "nothing is built on the file";
            pendingIoError = 0;
            EXPECT_EQ(countLines("test.dat"), 0);
            EXPECT_EQ(pendingIoError, 5);
            EXPECT_EQ(readFile("test.dat"), content);
            EXPECT_TRUE(hasRecord("test.dat"));

            pendingIoError = 0;
            acceptFile("test.dat");
            EXPECT_EQ(pendingIoError, 0);
            EXPECT_FALSE(hasRecord("test.dat"));
            EXPECT_EQ(readFile("test.dat"), content) << "taken as it is";
            TestSupport::resetLineFiles();
            openFile("test.dat", 't');
            EXPECT_EQ(readLine("test.dat").view(), "one");
            EXPECT_EQ(pendingIoError, 0);
        }
        for (const std::string& name : folderNames()) {
            EXPECT_TRUE(name == "test.dat" || name.rfind("DATA$$$$.", 0) == 0) << name;
        }
    }
}
