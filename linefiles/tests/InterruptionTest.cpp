// Rewrites that are cut off: a scratch copy left holding the only whole copy of a file by a
// rebuild that was cut off, and how little of the file a rebuild writes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::pendingIoError;

namespace {

class Interruption : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        freeSlots();
    }
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        freeSlots();
        TempFolder::TearDown();
    }
    static void freeSlots() { TestSupport::resetLineFiles(); }
};

// Makes the rebuild's first write to the file fail for good, and the undo's too, so that the
// scratch copy is left holding the only whole copy, with the record of the rewrite.
int (*realTruncate)(zorv::Host::Handle, std::int64_t) = nullptr;
int truncations = 0;
int failFileLength(zorv::Host::Handle handle, std::int64_t length) {
    // The first cut is the scratch copy's length, the second the rebuilt file's, the third the
    // undo's.
    if (++truncations >= 2) {
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
        return -1;
    }
    return realTruncate(handle, length);
}

void leaveOnlyTheScratchCopyWhole(const ShortText& name) {
    openFile(name, 't');
    (void)readLine(name);
    truncations = 0;
    realTruncate = zorv::realHostCalls.truncate;
    zorv::hostCalls.truncate = failFileLength;
    writeLine(name, "a second line, much longer than the one it replaces");
    zorv::hostCalls = zorv::realHostCalls;
}

}  // namespace

TEST_F(Interruption, TheNextOperationOnTheFilePutsItBackAndOtherCopiesPutNothingBack) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here: nothing is put back later";
    }
    const std::string old = TestSupport::numberedLines(50);
    for (int next = 0; next < 3; ++next) {
        SCOPED_TRACE(next);
        freeSlots();
        std::remove("f");
        writeFile("f", old);
        leaveOnlyTheScratchCopyWhole("f");
        ASSERT_EQ(pendingIoError, 162);
        std::string torn = readFile("f");
        ASSERT_NE(torn, old) << "the rebuild was to be cut off part-way";
        freeSlots();
        if (next == 0) {
            openFile("f", 't');  // a later program opens the file
            EXPECT_EQ(pendingIoError, 0);
        } else if (next == 1) {
            // Another file opened into the same slot gets a new scratch copy; the one with the
            // record is kept under another name, and the file is left to its own operations.
            writeFile("other", "another file\r\n");
            openFile("other", 't');
            EXPECT_EQ(pendingIoError, 0);
            EXPECT_EQ(readFile("DATA$$$$.0"), "another file\r\n");
            EXPECT_EQ(readFile("f"), torn);
            EXPECT_EQ(countLines("f"), 51) << "the count puts the file right first";
        } else {
            // A copy onto a scratch copy that holds a record is refused and puts nothing back.
            writeFile("other", "another file\r\n");
            copyFile("other", "DATA$$$$.0");
            EXPECT_EQ(pendingIoError, 5);
            EXPECT_EQ(readFile("f"), torn);
            EXPECT_TRUE(readFile("DATA$$$$.0") == old);
            pendingIoError = 0;
            copyFile("f", "copy");
            EXPECT_EQ(pendingIoError, 0);
            EXPECT_TRUE(readFile("copy") == old) << "a copy from the file puts it right first";
        }
        EXPECT_TRUE(readFile("f") == old);
    }
}

TEST_F(Interruption, AScratchCopyThatHoldsTheOnlyWholeCopyIsNeverOverwritten) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here: nothing is put back later";
    }
    const std::string old = TestSupport::numberedLines(50);
    writeFile("f", old);
    leaveOnlyTheScratchCopyWhole("f");
    std::string scratch = readFile("DATA$$$$.0");
    ASSERT_EQ(std::rename("f", "f.moved"), 0);
    writeFile("other", "another file\r\n");
    freeSlots();
    openFile("other", 't');
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_EQ(readFile("DATA$$$$.0"), "another file\r\n");
    std::string keptUnder;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        // The copy set aside, and not the files of its record that a host keeps beside it.
        if (name.rfind("DATA$$$$.0.", 0) == 0 && name.find('.', 11) == std::string::npos) {
            keptUnder = name;
        }
    }
    ASSERT_EQ(keptUnder.size(), std::string("DATA$$$$.0.").size() + 16) << "set aside";
    EXPECT_TRUE(readFile(keptUnder) == scratch);
    // A new file under the old name is another file object: the old content never goes there.
    writeFile("f", "a file of that name\r\n");
    EXPECT_EQ(countLines("f"), 2);
    EXPECT_EQ(readFile("f"), "a file of that name\r\n");
    // The very file, under its new name, is put back from the copy where it was set aside; where
    // the record stays beside the name the rewrite used, once the file has that name again.
    std::string moved = "f.moved";
    if (!TestSupport::recordsFollowRenames()) {
        ASSERT_EQ(std::remove("f"), 0);
        ASSERT_EQ(std::rename("f.moved", "f"), 0);
        moved = "f";
    }
    EXPECT_EQ(countLines(moved.c_str()), 51);
    EXPECT_EQ(pendingIoError, 0);
    EXPECT_TRUE(readFile(moved) == old);
}

namespace {
std::size_t bytesWritten = 0;
bool emptied = false;
std::uint64_t watchedIdentity = 0;
// Counts the bytes written to the watched file itself; the scratch copy's bytes, which a host
// without a kernel copy writes too, do not count.
std::ptrdiff_t countingWrite(zorv::Host::Handle handle, const void* bytes, std::size_t count) {
    zorv::Host::FileFacts facts;
    bool watched =
        zorv::realHostCalls.facts(handle, &facts) == 0 && facts.identity == watchedIdentity;
    std::ptrdiff_t put = zorv::realHostCalls.write(handle, bytes, count);
    bytesWritten += watched && put > 0 ? static_cast<std::size_t>(put) : 0;
    return put;
}
int watchingTruncate(zorv::Host::Handle handle, std::int64_t length) {
    emptied = emptied || length == 0;
    return zorv::realHostCalls.truncate(handle, length);
}
std::uint64_t identityOf(const char* name) {
    zorv::Host::Handle handle = zorv::realHostCalls.open(name, zorv::Host::openRead, 0);
    zorv::Host::FileFacts facts;
    bool known = handle != zorv::Host::noHandle && zorv::realHostCalls.facts(handle, &facts) == 0;
    if (handle != zorv::Host::noHandle) {
        zorv::realHostCalls.close(handle);
    }
    return known ? facts.identity : 0;
}
}  // namespace

// The rebuild leaves the whole CR LF lines in front of the cursor line where they are, writes
// only from there on, and never empties a file: the bytes written to the file are the rebuilt
// tail.
TEST_F(Interruption, TheRebuildWritesOnlyWhatFollowsTheUnchangedStart) {
    const std::string old = TestSupport::numberedLines(1000);
    struct Case {
        const char* what;
        std::string before;
        std::int32_t cursor;
        std::size_t leastWritten;
        std::size_t mostWritten;
    };
    const std::string bareCr = "line 0\r\nline 1\rstill line 1\r\n" + old;
    const Case cases[] = {
        {"the last line", old, 999, 3, 80},
        {"a line near the end", old, 990, 3, 180},
        {"a bare CR near the start ends the kept part there", bareCr, 900, bareCr.size() - 20,
         bareCr.size() + 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freeSlots();
        writeFile("f", c.before);
        openFile("f", 't');
        lineSlots[0].linePos = c.cursor;
        bytesWritten = 0;
        emptied = false;
        watchedIdentity = identityOf("f");
        zorv::hostCalls.write = countingWrite;
        zorv::hostCalls.truncate = watchingTruncate;
        writeLine("f", "X");
        zorv::hostCalls = zorv::realHostCalls;
        EXPECT_EQ(pendingIoError, 0);
        EXPECT_LE(bytesWritten, c.mostWritten);
        EXPECT_GE(bytesWritten, c.leastWritten);
        EXPECT_FALSE(emptied);
    }
    // Kept or not, the bytes are those of a full rebuild.
    EXPECT_EQ(readFile("f").substr(0, 30), "line 0\r\nline 1\r\nstill line 1\r\n");
}
