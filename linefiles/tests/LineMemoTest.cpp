// The line memo: what readLine, countLines and atEnd give with it is what a walk from the start
// gives, for every shape of file, order of reads and size of table, and after every kind of
// change made between calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "linefiles/MemoTable.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::writeFile;

namespace {

// What readLine gives after `n` lines, walked from the start: the bytes up to a CR, a byte 26
// or the end, at most 255 of them and a 256th when the line is longer; a line is passed with its CR
// and one LF after it, and nothing passes a byte 26.
std::string walkedLine(const std::string& bytes, std::int64_t n) {
    std::size_t at = 0;
    auto stops = [&](std::size_t i) { return bytes[i] == '\r' || bytes[i] == 26; };
    for (std::int64_t i = 0; i < n && at < bytes.size() && bytes[at] != 26; ++i) {
        while (at < bytes.size() && !stops(at)) {
            ++at;
        }
        if (at < bytes.size() && bytes[at] == '\r') {
            ++at;
            if (at < bytes.size() && bytes[at] == '\n') {
                ++at;
            }
        }
    }
    std::size_t end = at;
    while (end < bytes.size() && !stops(end) && end - at < 256) {
        ++end;
    }
    return bytes.substr(at, end - at);
}

// countLines walked: the CRs, plus 1 when a byte follows the last.
// The text that readLine gives for a walked line: its first 255 bytes, cut when it is longer.
std::string asRead(const ShortText& text) {
    return std::string(text.view()) + (text.wasCut() ? "+" : "");
}
std::string asWalked(const std::string& line) {
    return line.size() > 255 ? line.substr(0, 255) + "+" : line;
}

std::int32_t walkedCount(const std::string& bytes) {
    auto crs = static_cast<std::int32_t>(std::count(bytes.begin(), bytes.end(), '\r'));
    std::size_t last = bytes.rfind('\r');
    bool tail = last == std::string::npos ? !bytes.empty() : last + 1 < bytes.size();
    return crs + (tail ? 1 : 0);
}

std::string numbered(int lines, const std::string& end, std::size_t (*width)(int)) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(std::max(line.size(), width(i)), static_cast<char>('a' + i % 26));
        bytes += line + end;
    }
    return bytes;
}

std::size_t shortLine(int) { return 0; }
std::size_t longLine(int i) { return 250 + static_cast<std::size_t>(i % 7) * 60; }
// Lengths that put line ends on every side of the 512-byte first read and the 64 KiB buffer.
std::size_t unevenLine(int i) { return static_cast<std::size_t>((i * 7919) % 3001); }

struct Shape {
    const char* name;
    std::string bytes;
};

std::vector<Shape> shapes() {
    std::string withEof = numbered(60, "\r\n", shortLine);
    withEof += '\x1a' + numbered(50, "\r\n", shortLine);
    std::string midLineEof = "one\r\ntw";
    midLineEof += '\x1a';
    midLineEof += "o\r\nthree\r\n";
    return {
        {"crLf", numbered(100, "\r\n", shortLine)},
        {"bareCr", numbered(100, "\r", shortLine)},
        {"lfInsideLines", numbered(100, "\n-\r\n", shortLine)},
        {"byte26", withEof},
        {"byte26MidLine", midLineEof},
        {"longLines", numbered(100, "\r\n", longLine)},
        {"acrossBufferEdges", numbered(60, "\r\n", unevenLine)},
        {"empty", ""},
        {"noFinalLineEnd", numbered(40, "\r\n", shortLine) + "last"},
        {"finalBareCr", numbered(40, "\r\n", shortLine) + "last\r"},
        {"lfOnly", "a\nb\nc\n"},
    };
}

std::int64_t lineCount(const std::string& bytes) { return walkedCount(bytes) + 2; }

enum class Order { sequential, shuffled, reversed };

std::vector<std::int32_t> positions(std::int64_t lines, Order order) {
    std::vector<std::int32_t> all;
    for (std::int32_t i = 0; i <= lines; ++i) {
        all.push_back(i);
    }
    if (order == Order::shuffled) {
        std::mt19937 random(16);
        std::shuffle(all.begin(), all.end(), random);
    } else if (order == Order::reversed) {
        std::reverse(all.begin(), all.end());
    }
    return all;
}

// The clock as a program sees it long after the files were written, so that their memos are
// trusted at once: without it every memo of a file just written would wait out the granularity.
int clockLater(std::int64_t* nanoseconds) {
    int result = zorv::realHostCalls.clock(nanoseconds);
    *nanoseconds += std::int64_t{60} * 1'000'000'000;
    return result;
}

// Time stamps of a file system that stamps in whole ticks of `tick`: an edit within one tick
// leaves them as they were.
constexpr std::int64_t tick = 2'000'000'000;
std::int64_t frozenStamp = 0;
int coarseStamp(zorv::Host::Handle handle, zorv::Host::FileStamp* stamp) {
    int result = zorv::realHostCalls.stamp(handle, stamp);
    stamp->modified = frozenStamp;
    stamp->changed = frozenStamp;
    return result;
}
int coarseNameStamp(const char* path, zorv::Host::FileStamp* stamp) {
    int result = zorv::realHostCalls.nameStamp(path, stamp);
    stamp->modified = frozenStamp;
    stamp->changed = frozenStamp;
    return result;
}
int clockWithinTick(std::int64_t* nanoseconds) {
    *nanoseconds = frozenStamp + tick / 2;
    return 0;
}
int fixedGranularity(zorv::Host::Handle, zorv::Host::FileSystemFacts* facts) {
    *facts = zorv::Host::FileSystemFacts{};
    facts->remote = false;
    facts->granularity = tick;
    return 0;
}

int remoteFileSystem(zorv::Host::Handle, zorv::Host::FileSystemFacts* facts) {
    *facts = zorv::Host::FileSystemFacts{};
    facts->remote = true;
    return 0;
}

class LineMemoTest : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        reset();
        zorv::hostCalls.clock = clockLater;
    }
    void TearDown() override {
        reset();
        LineMemo::limitEntries(0);
        zorv::hostCalls = zorv::realHostCalls;
        TempFolder::TearDown();
    }
    static void reset() { TestSupport::resetLineFiles(); }

    // Every line read through the slot, and the count, match the walk of `bytes`.
    static void expectWalk(const ShortText& name, const std::string& bytes, const char* when) {
        for (std::int32_t p : {0, 1, 2, 7, 39, 40, 41, 119, 120, 121, 170, 299, 300, 301}) {
            moveTo(name, p);
            EXPECT_EQ(asRead(readLine(name)), asWalked(walkedLine(bytes, p)))
                << when << ", line " << p;
        }
        EXPECT_EQ(countLines(name), walkedCount(bytes)) << when;
        EXPECT_EQ(zorv::pendingIoError, 0) << when;
    }
};

// The walk itself, on the bytes that the unit's own edge cases name.
TEST(WalkedLines, FollowTheTextFileRules) {
    EXPECT_EQ(walkedCount("A\r\nB\r\n"), 3);
    EXPECT_EQ(walkedCount("A\r\nB"), 2);
    EXPECT_EQ(walkedCount(""), 0);
    EXPECT_EQ(walkedCount("a\nb\n"), 1);
    EXPECT_EQ(walkedLine("A\r\n\x1a"
                         "B\r\n",
                         1),
              "");
    EXPECT_EQ(walkedLine("A\r\r\nB", 1), "");
    EXPECT_EQ(walkedLine("A\r\r\nB", 2), "B");
}

class LineMemoShapes : public LineMemoTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LineMemoShapes, EveryOrderAndTableSizeReadsAsAWalkFromTheStart) {
    const ShortText name("shape.txt");
    const Shape shape = shapes()[GetParam()];
    writeFile("shape.txt", shape.bytes);
    std::int64_t lines = lineCount(shape.bytes);
    std::int32_t count = walkedCount(shape.bytes);
    for (std::size_t entries : {std::size_t{2}, std::size_t{6}, std::size_t{0}}) {
        for (Order order : {Order::sequential, Order::shuffled, Order::reversed}) {
            LineMemo::limitEntries(entries);
            openFile(name, 't');
            for (std::int32_t p : positions(lines, order)) {
                moveTo(name, p);
                ASSERT_EQ(asRead(readLine(name)), asWalked(walkedLine(shape.bytes, p)))
                    << shape.name << ", table " << entries << ", order " << static_cast<int>(order)
                    << ", line " << p;
                ASSERT_EQ(lineSlots[0].linePos, p + 1);
            }
            // The loop of a program reading to the end, after the reads above.
            moveTo(name, 0);
            std::int32_t reads = 0;
            while (!atEnd(name)) {
                ASSERT_EQ(asRead(readLine(name)), asWalked(walkedLine(shape.bytes, reads)));
                ++reads;
            }
            EXPECT_EQ(reads, count) << shape.name;
            EXPECT_EQ(zorv::pendingIoError, 0) << shape.name;
            closeFile(name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LineMemoShapes, ::testing::Range(std::size_t{0}, shapes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& shapeParam) {
                             return std::string(shapes()[shapeParam.param].name);
                         });

TEST_F(LineMemoTest, TheMemoIsUsedOnALocalFileSystem) {
    writeFile("f.txt", numbered(300, "\r\n", shortLine));
    openFile("f.txt", 't');
    ASSERT_EQ(readLine("f.txt").view(), "line 0 ");
    // On a host that cannot tell a local file system, no memo is ever kept.
    zorv::Host::FileSystemFacts system;
    zorv::Host::Handle handle = zorv::Host::open("f.txt", zorv::Host::openRead);
    ASSERT_NE(handle, zorv::Host::noHandle);
    bool local = zorv::hostCalls.fileSystem(handle, &system) == 0 && !system.remote;
    zorv::Host::close(handle);
    if (!local) {
        GTEST_SKIP() << "the test folder's file system is remote, or its kind unknown";
    }
    EXPECT_TRUE(LineMemo::trusted(0));
}

// Changes between calls, of every kind: each gives what a fresh walk gives.
TEST_F(LineMemoTest, AChangeOfAnyKindBetweenCallsIsSeenAtOnce) {
    namespace fs = std::filesystem;
    const std::string before = numbered(300, "\r\n", shortLine);
    struct Change {
        const char* name;
        void (*apply)(const std::string& before);
    };
    const Change changes[] = {
        {"same size in place, times put back",
         [](const std::string&) {
             auto stamp = fs::last_write_time("f.txt");
             std::fstream file("f.txt", std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(5);
             file.write("X\r\nY\r", 5);
             file.close();
             fs::last_write_time("f.txt", stamp);
         }},
        {"replaced by another file of the same size",
         [](const std::string& old) {
             std::string other = old;
             other[5] = 'Z';
             writeFile("g.txt", other);
             fs::rename("g.txt", "f.txt");
         }},
        {"truncated and grown again to the same size",
         [](const std::string& old) {
             fs::resize_file("f.txt", 0);
             std::string other = old.substr(0, 2000) + "\r\n" + old.substr(2002);
             writeFile("f.txt", other);
         }},
        {"grown", [](const std::string& old) { writeFile("f.txt", old + "more\r\nand more\r\n"); }},
        {"shortened",
         [](const std::string& old) { writeFile("f.txt", old.substr(0, old.size() / 3)); }},
        {"a byte 26 put in",
         [](const std::string& old) {
             std::string other = old;
             other[300] = 26;
             writeFile("f.txt", other);
         }},
        {"removed", [](const std::string&) { fs::remove("f.txt"); }},
    };
    for (const Change& change : changes) {
        writeFile("f.txt", before);
        openFile("f.txt", 't');
        expectWalk("f.txt", before, change.name);
        change.apply(before);
        std::string now = TestSupport::readFile("f.txt");
        if (now == "<missing>") {
            moveTo("f.txt", 4);
            EXPECT_EQ(readLine("f.txt").view(), "") << change.name;
            EXPECT_EQ(zorv::pendingIoError, 103) << change.name;
        } else {
            // The count first, as the next atEnd of a loop asks for it.
            EXPECT_EQ(countLines("f.txt"), walkedCount(now)) << change.name;
            expectWalk("f.txt", now, change.name);
        }
        reset();
    }
}

// A rewrite by this program, through another name of the same file, and a copy over it.
TEST_F(LineMemoTest, ChangesByThisLibraryThroughOtherSlotsAreSeen) {
    const std::string before = numbered(300, "\r\n", shortLine);
    writeFile("f.txt", before);
    openFile("f.txt", 't');
    openFile("./f.txt", 't');
    expectWalk("f.txt", before, "before");
    moveTo("./f.txt", 120);
    writeLine("./f.txt", "changed");
    expectWalk("f.txt", TestSupport::readFile("f.txt"), "after a writeLine of another slot");
    writeFile("h.txt", "other\r\ncontent\r\n");
    copyFile("h.txt", "f.txt");
    expectWalk("f.txt", "other\r\ncontent\r\n", "after a copyFile over it");
    moveTo("f.txt", 1);
    writeLine("f.txt", "own");
    expectWalk("f.txt", "other\r\nown\r\n", "after its own writeLine");
}

// An edit within one tick of a coarse clock leaves size and stamps as they were: only the
// racy rule keeps the memo from being trusted then.
TEST_F(LineMemoTest, AnEditWithinOneTimestampTickIsCaughtByTheRacyRule) {
    const std::string before = numbered(300, "\r\n", shortLine);
    writeFile("f.txt", before);
    frozenStamp = std::int64_t{1'700'000'000} * 1'000'000'000;
    zorv::hostCalls.stamp = coarseStamp;
    zorv::hostCalls.clock = clockWithinTick;
    zorv::hostCalls.fileSystem = fixedGranularity;
    openFile("f.txt", 't');
    expectWalk("f.txt", before, "before");
    EXPECT_FALSE(LineMemo::trusted(0));
    std::string after = before;
    after.replace(5, 5, "X\r\nY\r");
    writeFile("f.txt", after);
    expectWalk("f.txt", after, "after an edit in the same tick");
}

// Makes a rebuild's first write to the file fail for good, and its undo's too, so that the
// rewrite is left cut off, with its record on the file.
int (*realTruncate)(zorv::Host::Handle, std::int64_t) = nullptr;
int truncations = 0;
int failAfterTheScratchCopy(zorv::Host::Handle handle, std::int64_t length) {
    if (++truncations >= 2) {
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
        return -1;
    }
    return realTruncate(handle, length);
}

// The memo spares the look for a rewrite record only while the file's stamp is the memo's: a
// rewrite cut off through another name of the file, after the memo was made, leaves a record
// that the next read or count through the memo's slot finds, and puts right first.
TEST_F(LineMemoTest, ARecordLeftAfterTheMemoWasMadeIsFoundByTheNextCall) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here";
    }
    const std::string before = numbered(300, "\r\n", shortLine);
    for (bool count : {false, true}) {
        SCOPED_TRACE(count ? "countLines" : "readLine");
        reset();
        writeFile("f.txt", before);
        openFile("f.txt", 't');
        expectWalk("f.txt", before, "before");
        if (!LineMemo::trusted(0)) {
            GTEST_SKIP() << "no memo is kept on the test folder's file system";
        }
        openFile("./f.txt", 't');
        (void)readLine("./f.txt");
        truncations = 0;
        realTruncate = zorv::realHostCalls.truncate;
        zorv::hostCalls.truncate = failAfterTheScratchCopy;
        writeLine("./f.txt", "a line much longer than the one it replaces");
        zorv::hostCalls.truncate = zorv::realHostCalls.truncate;
        ASSERT_EQ(zorv::pendingIoError, 162);
        ASSERT_NE(TestSupport::readFile("f.txt"), before) << "the rebuild was to be cut off";
        zorv::pendingIoError = 0;
        if (count) {
            EXPECT_EQ(countLines("f.txt"), walkedCount(before));
        } else {
            moveTo("f.txt", 7);
            EXPECT_EQ(asRead(readLine("f.txt")), walkedLine(before, 7));
        }
        EXPECT_EQ(zorv::pendingIoError, 0);
        EXPECT_TRUE(TestSupport::readFile("f.txt") == before) << "put right before it was read";
    }
}

// A writer through a shared mapping can change the bytes without moving the file's stamp (the
// stamps are held still here, as such a writer leaves them): a line start that the memo gives and
// that no longer follows a line end is not used, and every line reads as a walk gives it.
TEST_F(LineMemoTest, ALineStartThatNoLongerFollowsALineEndIsNotUsed) {
    const std::string before = numbered(3000, "\r\n", shortLine);
    frozenStamp = std::int64_t{1'700'000'000} * 1'000'000'000;
    zorv::hostCalls.stamp = coarseStamp;
    zorv::hostCalls.nameStamp = coarseNameStamp;
    struct Move {
        const char* name;
        const char* bytes;  // in place of "line 7 \r\nline 8 ", as long
    };
    const Move moves[] = {
        {"a line end one byte earlier", "line 7\r\n line 8 "},
        {"a line end one byte later", "line 7 l\r\nine 8 "},
    };
    for (const Move& move : moves) {
        writeFile("f.txt", before);
        openFile("f.txt", 't');
        // The memo made, and the bytes kept from the last read far from line 8.
        for (std::int32_t p : {2990, 8, 2900}) {
            moveTo("f.txt", p);
            ASSERT_EQ(asRead(readLine("f.txt")), walkedLine(before, p)) << move.name;
        }
        if (!LineMemo::trusted(0)) {
            GTEST_SKIP() << "no memo is kept on the test folder's file system";
        }
        std::string after = before;
        std::size_t at = after.find("line 7 \r\nline 8 ");
        after.replace(at, std::string(move.bytes).size(), move.bytes);
        ASSERT_EQ(after.size(), before.size());
        {
            std::fstream file("f.txt", std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(at));
            file.write(move.bytes, static_cast<std::streamsize>(std::string(move.bytes).size()));
        }
        moveTo("f.txt", 8);
        EXPECT_EQ(asRead(readLine("f.txt")), walkedLine(after, 8)) << move.name;
        expectWalk("f.txt", after, move.name);
        reset();
    }
}

TEST_F(LineMemoTest, NoMemoIsKeptOnANetworkFileSystem) {
    zorv::hostCalls.fileSystem = remoteFileSystem;
    const std::string before = numbered(300, "\r\n", shortLine);
    writeFile("f.txt", before);
    openFile("f.txt", 't');
    expectWalk("f.txt", before, "remote");
    EXPECT_FALSE(LineMemo::trusted(0));
}

TEST_F(LineMemoTest, MoveToSetsTheCursorForwardAndBack) {
    writeFile("f.txt", "A\r\nB\r\nC\r\nD\r\n");
    openFile("f.txt", 't');
    moveTo("f.txt", 2);
    EXPECT_EQ(readLine("f.txt").view(), "C");
    moveTo("f.txt", 0);
    EXPECT_EQ(readLine("f.txt").view(), "A");
    moveTo("f.txt", 3);
    writeLine("f.txt", "d");
    EXPECT_EQ(TestSupport::readFile("f.txt"), "A\r\nB\r\nC\r\nd\r\n");
    moveTo("f.txt", -2);
    EXPECT_EQ(lineSlots[0].linePos, -2);
    EXPECT_EQ(readLine("f.txt").view(), "A") << "a cursor below 0 reads line 1";
    moveTo("nothing", 5);  // no slot: nothing happens
    EXPECT_EQ(zorv::pendingIoError, 0);
}

}  // namespace
