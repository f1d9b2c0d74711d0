#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include "linefile/tests/FailedUndo.hpp"
#include "linefiles/MemoTable.hpp"
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineEnds;
using zorv::LineFile;

namespace {

class LineFileEndsTest : public TestSupport::TempFolder {
protected:
    LineFileEndsTest() : TempFolder(true) {}
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        zorv::LineFiles::LineMemo::limitEntries(0);
        LineFile::clearPending();
        TempFolder::TearDown();
    }
};

// The write copies in `folder`: ".NAME.zorv-" and 16 hexadecimal digits (not the names of
// their records beside them, on Windows).
std::size_t copiesIn(const std::string& folder = ".") {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::size_t mark = name.find(".zorv-");
        if (mark != std::string::npos && name.size() == mark + 6 + 16) {
            ++count;
        }
    }
    return count;
}

// The names in `folder`, to tell that a write left nothing beside its file.
std::set<std::string> listing(const std::string& folder = ".") {
    std::set<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end;
         entry.increment(ec)) {
        names.insert(entry->path().filename().string());
    }
    if (ec) {
        names.insert("<not listed: " + ec.message() + ">");  // the same before and after
    }
    return names;
}

std::vector<std::string> rangeOf(const LineFile& file) {
    std::vector<std::string> lines;
    for (const std::string& line : file.lines()) {
        lines.push_back(line);
    }
    return lines;
}

const std::string bom = "\xEF\xBB\xBF";

// The lines of `bytes` walked one by one by the handle's rules: an LF ends a line and takes a CR
// just before it; a BOM at the start is no part of line 1; every other byte is data.
std::vector<std::string> lineFeedLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = bytes.compare(0, 3, bom) == 0 ? 3 : 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        if (end == std::string::npos) {
            end = bytes.size();
        } else if (end > at && bytes[end - 1] == '\r') {
            --end;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = next;
    }
    return lines;
}

// The same by the units' rules: a CR ends a line and takes one LF after it; a byte 26 ends the
// data.
std::vector<std::string> unitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] != 26) {
        std::size_t end = bytes.find_first_of(std::string("\r\x1a", 2), at);
        end = end == std::string::npos ? bytes.size() : end;
        lines.push_back(bytes.substr(at, end - at));
        at = end;
        if (at < bytes.size() && bytes[at] == '\r') {
            at += at + 1 < bytes.size() && bytes[at + 1] == '\n' ? 2U : 1U;
        }
    }
    return lines;
}

// Lines of 0 to 40 bytes, some of 3000, ended by LF, CR LF, a lone CR or CR CR LF, with a byte
// 26 in some when `withByte26`.
std::string randomText(std::mt19937& random, std::size_t size, bool withByte26) {
    static const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n"};
    std::string bytes;
    while (bytes.size() < size) {
        std::size_t length = random() % 50 == 0 ? 3000 : random() % 41;
        for (std::size_t i = 0; i < length; ++i) {
            bytes += static_cast<char>('a' + random() % 26);
        }
        if (withByte26 && random() % 400 == 0) {
            bytes += '\x1a';
        }
        bytes += ends[random() % 4];
    }
    return bytes;
}

}  // namespace

// The files people have, through read, count, the range and write, against the bytes on disk:
// each line keeps its own line end, a new line gets the file's, a file without a final line end
// keeps none, a BOM stays in front of line 1, a lone CR and a byte 26 are data.
TEST_F(LineFileEndsTest, FilesOfEveryLineEndReadAndWriteAsTheirUsersExpect) {
    const std::string host(zorv::Host::nativeLineEnd());
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::string afterSecond;  // write(2, "X")
        std::string afterPast;    // write(count + 2, "Y")
    };
    const std::vector<Case> cases = {
        {"LF", "a\nb\nc\n", {"a", "b", "c"}, "a\nX\nc\n", "a\nb\nc\n\nY\n"},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}, "a\r\nX\r\n", "a\r\nb\r\n\r\nY\r\n"},
        {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}, "a\r\nX\nc\r\n", "a\r\nb\nc\r\n\r\nY\r\n"},
        {"LF, no final line end", "a\nb", {"a", "b"}, "a\nX", "a\nb\n\nY"},
        {"CR LF, no final line end", "a\r\nb", {"a", "b"}, "a\r\nX", "a\r\nb\r\n\r\nY"},
        {"a BOM",
         bom + "id,name\n1,x\n",
         {"id,name", "1,x"},
         bom + "id,name\nX\n",
         bom + "id,name\n1,x\n\nY\n"},
        {"a byte 26", "a\x1a\nb\n", {"a\x1a", "b"}, "a\x1a\nX\n", "a\x1a\nb\n\nY\n"},
        {"a lone CR", "a\rb\nc\n", {"a\rb", "c"}, "a\rb\nX\n", "a\rb\nc\n\nY\n"},
        {"a CR before a CR LF",
         "a\r\r\nb\r\n",
         {"a\r", "b"},
         "a\r\r\nX\r\n",
         "a\r\r\nb\r\n\r\nY\r\n"},
        {"empty", "", {}, host + "X" + host, host + "Y" + host},
        {"a BOM alone", bom, {}, bom + host + "X" + host, bom + host + "Y" + host},
        {"one empty line", "\n", {""}, "\nX\n", "\n\nY\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", c.bytes);
        std::set<std::string> before = listing();
        LineFile file("f");
        EXPECT_EQ(file.count(), static_cast<std::int64_t>(c.lines.size()));
        for (std::size_t n = 1; n <= c.lines.size(); ++n) {
            EXPECT_EQ(file.read(static_cast<std::int64_t>(n)), c.lines[n - 1]) << "line " << n;
        }
        std::error_code ec;
        EXPECT_EQ(file.read(static_cast<std::int64_t>(c.lines.size()) + 1, ec), "");
        EXPECT_EQ(ec.value(), zorv::IoCode::lineOutOfRange);
        EXPECT_EQ(rangeOf(file), c.lines);
        file.write(2, "X");
        EXPECT_EQ(readFile("f"), c.afterSecond);
        EXPECT_EQ(file.read(2), "X");
        writeFile("f", c.bytes);
        file.write(static_cast<std::int64_t>(c.lines.size()) + 2, "Y");
        EXPECT_EQ(readFile("f"), c.afterPast);
        EXPECT_EQ(listing(), before) << "no copy left beside the file";
    }
}

// The fixed line ends of new lines, and the units' rules for files shared with them.
TEST_F(LineFileEndsTest, NewLinesTakeTheLineEndTheHandleIsGiven) {
    const std::vector<std::pair<LineEnds, std::string>> cases = {
        {LineEnds::lf, "a\r\nb\r\n\nY\n"},
        {LineEnds::crlf, "a\r\nb\r\n\r\nY\r\n"},
        {LineEnds::detect, "a\r\nb\r\n\r\nY\r\n"},
    };
    for (const auto& [ends, expected] : cases) {
        writeFile("f", "a\r\nb\r\n");
        LineFile file("f", {.lineEnds = ends});
        file.write(4, "Y");
        EXPECT_EQ(readFile("f"), expected);
        file.write(1, "A");
        EXPECT_EQ(readFile("f").substr(0, 3), "A\r\n") << "a line keeps its own end";
    }
    writeFile("f", "a\nb\rc\x1a\r\nd");
    LineFile units("f", {.lineEnds = LineEnds::units});
    EXPECT_EQ(units.count(), 2);
    EXPECT_EQ(units.read(1), "a\nb");
    EXPECT_EQ(units.read(2), "c");
    units.write(1, "x");
    EXPECT_EQ(readFile("f"), "x\r\nc\r\n\x1a\r\nd") << "the bytes writeLine writes";
}

// Paths past the units' 255 bytes, in folders of their own.
TEST_F(LineFileEndsTest, PathsOfAnyLengthTheHostOpens) {
    // On Windows a path past 260 characters is given in the \\?\ form, with backslashes.
    bool drive = folder().size() > 2 && folder()[1] == ':';
    for (std::size_t length : {std::size_t{300}, std::size_t{3000}}) {
        SCOPED_TRACE(length);
        std::string path = folder();
        if (drive) {
            path.insert(0, R"(\\?\)");
            for (char& c : path) {
                c = c == '/' ? '\\' : c;
            }
        }
        const std::string separator = drive ? "\\" : "/";
        int part = 0;
        while (path.size() + 120 < length) {
            path += separator + std::string(100, static_cast<char>('a' + part++ % 26));
            ASSERT_TRUE(TestSupport::makeFolder(path) || TestSupport::exists(path)) << path;
        }
        path += separator + std::string(length - path.size() - 1, 'f');
        ASSERT_EQ(path.size(), length);
        writeFile(path, "one\ntwo\n");
        if (readFile(path) != "one\ntwo\n") {
            // The test's own file calls, not the library's, stop short of this length here.
            GTEST_SKIP() << "this C++ library's streams take no path of " << length << " bytes";
        }
        std::string parent = std::filesystem::path(path).parent_path().string();
        std::set<std::string> before = listing(parent);
        LineFile file(path);
        EXPECT_EQ(file.read(2), "two");
        file.write(1, "ONE");
        EXPECT_EQ(file.count(), 2);
        EXPECT_EQ(rangeOf(file), (std::vector<std::string>{"ONE", "two"}));
        EXPECT_EQ(readFile(path), "ONE\ntwo\n");
        EXPECT_EQ(listing(parent), before);
        EXPECT_EQ(file.path(), std::filesystem::path(path));
    }
}

// The throwing form names the operation, the file and the cause; the error_code form never
// throws, and lastFailure is cleared by a call that succeeds.
TEST_F(LineFileEndsTest, ErrorsInBothFormsOfTheStandardLibrary) {
    try {
        LineFile missing("missing.txt");
        ADD_FAILURE() << "no throw";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.path1(), std::filesystem::path("missing.txt"));
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        std::string what = error.what();
        EXPECT_NE(what.find("open"), std::string::npos) << what;
        EXPECT_NE(what.find("missing.txt"), std::string::npos) << what;
        EXPECT_NE(what.find("file not found"), std::string::npos) << what;
    }
    writeFile("f", "a\n");
    LineFile file("f");
    try {
        (void)file.read(5);
        ADD_FAILURE() << "no throw";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code().value(), zorv::IoCode::lineOutOfRange);
        EXPECT_NE(std::string(error.what()).find("read"), std::string::npos);
    }
    EXPECT_EQ(LineFile::lastFailure().code, zorv::IoCode::lineOutOfRange);
    EXPECT_EQ(file.read(1), "a");
    EXPECT_EQ(LineFile::lastFailure().code, 0) << "cleared by the call that succeeded";
    EXPECT_THROW(file.write(1, "x\ny"), std::filesystem::filesystem_error);
    EXPECT_EQ(readFile("f"), "a\n");
}

// A folder, a lock held past the wait, a name that is no regular file and a path too long each
// have a message of their own.
TEST_F(LineFileEndsTest, MessagesTellTheCausesApart) {
    ASSERT_TRUE(TestSupport::makeFolder("folder"));
    writeFile("locked", "a\n");
    std::set<std::string> messages;
    std::error_code ec;
    LineFile folder("folder", ec);
    EXPECT_EQ(ec, std::errc::is_a_directory);
    messages.insert(ec.message());
    LineFile tooLong(std::string(300, 'n'), ec);
    EXPECT_EQ(ec, std::errc::filename_too_long);
    messages.insert(ec.message());
    {
        zorv::setLockPatience(50);
        LineFile file("locked");
        TestSupport::HeldLock lock("locked", true);
        ASSERT_TRUE(lock.held());
        (void)file.read(1, ec);
        EXPECT_EQ(ec.value(), zorv::IoCode::lockedElsewhere);
        messages.insert(ec.message());
        zorv::setLockPatience(5000);
    }
    TestSupport::NonFileNames others;
    for (const std::string& name : others.names()) {
        LineFile other(name, ec);
        EXPECT_TRUE(ec) << name;
        if (ec.value() == zorv::IoCode::notRegularFile) {
            messages.insert(ec.message());
        }
    }
    EXPECT_GE(messages.size(), 4U);
}

// The handle's sync option is its own: off, a write makes no sync call.
TEST_F(LineFileEndsTest, SyncingIsAnOptionOfTheHandle) {
    static int syncs = 0;
    zorv::hostCalls.sync = [](zorv::Host::Handle handle) {
        ++syncs;
        return zorv::realHostCalls.sync(handle);
    };
    writeFile("f", "a\nb\n");
    LineFile quiet("f", {.sync = false});
    quiet.write(1, "x");
    EXPECT_EQ(syncs, 0);
    LineFile synced("f");
    synced.write(1, "y");
    EXPECT_GT(syncs, 0);
    EXPECT_EQ(readFile("f"), "y\nb\n");
}

// A write cut off with its record standing (the rebuild and its undo both fail) leaves the copy
// for the put-back; the next read puts the file back and removes it: nothing stays beside.
TEST_F(LineFileEndsTest, APutBackRemovesTheCopy) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    const std::string old = "one\ntwo\nthree\n";
    writeFile("f", old);
    std::set<std::string> before = listing();
    LineFileTests::failLengthsAfterTheFirst();
    LineFile file("f");
    std::error_code ec;
    file.write(2, "a longer second line than before", ec);
    zorv::hostCalls = zorv::realHostCalls;
    ASSERT_EQ(ec.value(), zorv::IoCode::hardwareFailure);
    EXPECT_EQ(copiesIn(), 1U) << "the copy stays for the put-back";
    LineFile other("f");
    EXPECT_EQ(other.read(3), "three");
    EXPECT_EQ(readFile("f"), old);
    EXPECT_EQ(listing(), before);
}

namespace {

int syncsSeen = 0;
int syncToStopAt = 0;

}  // namespace

// A write whose program ends at once at each of its syncs (the copy's, the file's record's, the
// rebuilt file's, the record's saying the write finished): the next operation puts the old
// content back, or finds the new one finished, removes the copy, and the folder lists what it
// did before.
TEST_F(LineFileEndsTest, AWriteKilledAtEachSyncIsPutRightAndLeavesNothing) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    const std::string old = "one\ntwo\nthree\n";
    const std::string line = "a second line, longer than the one before";
    for (int stop : {1, 2, 3, 4}) {
        SCOPED_TRACE(stop);
        writeFile("f", old);
        std::set<std::string> before = listing();
        syncToStopAt = stop;
        TestSupport::ChildResult child = TestSupport::runInChild([&line] {
            syncsSeen = 0;
            zorv::hostCalls.sync = [](zorv::Host::Handle handle) {
                if (++syncsSeen == syncToStopAt) {
                    std::_Exit(9);  // as a kill: nothing of the program runs on
                }
                return zorv::realHostCalls.sync(handle);
            };
            LineFile file("f");
            file.write(2, line);
        });
        EXPECT_EQ(child.exitStatus, 9);
        EXPECT_EQ(copiesIn(), 1U) << "the copy stays for the put-back";
        LineFile file("f");
        EXPECT_TRUE(file.putRight()) << "a cut-off rewrite stood";
        EXPECT_FALSE(file.putRight()) << "and is gone once put right";
        EXPECT_EQ(file.read(2), stop == 4 ? line : "two");
        EXPECT_EQ(listing(), before) << "the put-back removed the copy";
    }
}

// A write killed while its copy is made leaves a record that the copy was being made, naming
// the copy's file object: the next operation removes only that very copy. Another file put
// under its name (`secondName` false), or the copy given a second name, is left alone; the
// record goes, and the file keeps its content. One kill per test: on Windows a child runs the
// test again up to its call.
static void checkOnlyTheCopyMadeIsRemoved(bool secondName) {
    const std::string old = "one\ntwo\nthree\n";
    writeFile("f", old);
    syncToStopAt = 1;  // the copy's own sync
    TestSupport::ChildResult child = TestSupport::runInChild([] {
        syncsSeen = 0;
        zorv::hostCalls.sync = [](zorv::Host::Handle handle) {
            if (++syncsSeen == syncToStopAt) {
                std::_Exit(9);
            }
            return zorv::realHostCalls.sync(handle);
        };
        LineFile file("f");
        file.write(2, "a second line, longer than the one before");
    });
    EXPECT_EQ(child.exitStatus, 9);
    std::string copy;
    for (const std::string& name : listing()) {
        if (name.starts_with(".f.zorv-") && name.size() == 8 + 16) {
            copy = name;  // not the names of its record beside it, on Windows
        }
    }
    ASSERT_FALSE(copy.empty());
    if (secondName) {
        std::filesystem::create_hard_link(copy, "second");
    } else {
        std::filesystem::remove(copy);
        writeFile(copy, "planted");
    }
    std::string held = readFile(copy);
    LineFile file("f");
    EXPECT_TRUE(file.putRight()) << "a cut-off rewrite stood";
    EXPECT_FALSE(file.putRight()) << "and is gone";
    EXPECT_EQ(readFile("f"), old);
    EXPECT_EQ(readFile(copy), held) << "left alone";
}

TEST_F(LineFileEndsTest, AWriteKilledWhileItsCopyIsMadeLeavesAnotherFileUnderItsName) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    checkOnlyTheCopyMadeIsRemoved(false);
}

TEST_F(LineFileEndsTest, AWriteKilledWhileItsCopyIsMadeLeavesACopyWithASecondName) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    checkOnlyTheCopyMadeIsRemoved(true);
}

// Reads by number walk to their line a block of line ends at a time, from the nearest start the
// memo keeps (a table of few entries here, so that the walks are long): on random text of every
// line end and byte 26, in any order, each read gives what a walk line by line gives, by the
// handle's rules and by the units'.
TEST_F(LineFileEndsTest, ReadsByNumberGiveTheLinesOfAWalkByEachRule) {
    zorv::hostCalls.clock = [](std::int64_t* nanoseconds) {
        int result = zorv::realHostCalls.clock(nanoseconds);
        *nanoseconds += std::int64_t{3600} * 1'000'000'000;  // the memo trusted at once
        return result;
    };
    zorv::LineFiles::LineMemo::limitEntries(64);
    std::mt19937 random(29);
    struct Case {
        const char* what;
        LineEnds ends;
        std::string prefix;
        bool withByte26;
    };
    const Case cases[] = {
        {"LF rules", LineEnds::detect, "", true},
        {"LF rules after a BOM", LineEnds::lf, bom, true},
        {"units' rules", LineEnds::units, "", false},
        {"units' rules, stopped by a byte 26", LineEnds::units, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.prefix + randomText(random, 300'000, c.withByte26);
        std::vector<std::string> lines =
            c.ends == LineEnds::units ? unitLines(bytes) : lineFeedLines(bytes);
        writeFile("f", bytes);
        LineFile file("f", {.lineEnds = c.ends});
        std::vector<std::int64_t> order(lines.size() + 1);
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<std::int64_t>(i) + 1;
        }
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::int64_t> backwards = order;
        std::sort(backwards.rbegin(), backwards.rend());
        for (const auto* pass : {&order, &backwards}) {
            for (std::int64_t n : *pass) {
                std::error_code ec;
                std::string line = file.read(n, ec);
                if (n > static_cast<std::int64_t>(lines.size())) {
                    ASSERT_EQ(ec.value(), zorv::IoCode::lineOutOfRange) << "line " << n;
                } else {
                    ASSERT_FALSE(ec) << "line " << n << ": " << ec.message();
                    ASSERT_EQ(line, lines[static_cast<std::size_t>(n - 1)]) << "line " << n;
                }
            }
        }
    }
}

// A writer through a shared mapping changes bytes without moving the file's stamp (the stamps
// are held still here, as such a writer leaves them): a line start that the handle's memo gives
// and that no longer follows an LF is not used, and every line reads as a walk gives it.
TEST_F(LineFileEndsTest, ALineStartThatNoLongerFollowsALineFeedIsNotUsed) {
    zorv::hostCalls.stamp = [](zorv::Host::Handle handle, zorv::Host::FileStamp* stamp) {
        int result = zorv::realHostCalls.stamp(handle, stamp);
        stamp->modified = stamp->changed = std::int64_t{1'700'000'000} * 1'000'000'000;
        return result;
    };
    zorv::hostCalls.nameStamp = [](const char* path, zorv::Host::FileStamp* stamp) {
        int result = zorv::realHostCalls.nameStamp(path, stamp);
        stamp->modified = stamp->changed = std::int64_t{1'700'000'000} * 1'000'000'000;
        return result;
    };
    std::string before;
    for (int i = 1; i <= 3000; ++i) {
        before += "line " + std::to_string(i) + " \n";
    }
    struct Move {
        const char* what;
        const char* bytes;  // in place of "line 8 \nline 9 ", as long
    };
    const Move moves[] = {
        {"an LF one byte earlier", "line 8\n line 9 "},
        {"an LF one byte later", "line 8 l\nine 9 "},
        {"an LF turned into a CR", "line 8 \rline 9 "},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        writeFile("f", before);
        LineFile file("f");
        // The memo made, with the start of line 9 among its entries.
        for (std::int64_t n : {2990, 9, 2900}) {
            ASSERT_EQ(file.read(n), lineFeedLines(before)[static_cast<std::size_t>(n - 1)]);
        }
        std::string after = before;
        std::size_t at = after.find("line 8 \nline 9 ");
        after.replace(at, std::string(move.bytes).size(), move.bytes);
        {
            std::fstream out("f", std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(at));
            out.write(move.bytes, static_cast<std::streamsize>(std::string(move.bytes).size()));
        }
        std::vector<std::string> lines = lineFeedLines(after);
        EXPECT_EQ(file.read(9), lines[8]);
        for (std::size_t n = 1; n <= lines.size(); n += 37) {
            EXPECT_EQ(file.read(static_cast<std::int64_t>(n)), lines[n - 1]) << "line " << n;
        }
    }
}
