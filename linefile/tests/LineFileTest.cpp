#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include <zorv/LineFiles.hpp>
#include "linefile/tests/FailedUndo.hpp"
#include "linefile/tests/LineFileFolder.hpp"
#include "linefiles/HeldFiles.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineFile;

namespace {

class LineFileTest : public LineFileFolder {};

LineFile openOrFail(const std::string& name, zorv::LineEnds lineEnds = zorv::LineEnds::detect) {
    std::error_code ec;
    LineFile file(name, {.lineEnds = lineEnds}, ec);
    EXPECT_FALSE(ec) << name << ": " << ec.message();
    return file;
}

// A handle by the units' rules, for a file shared with them.
LineFile openUnits(const std::string& name) { return openOrFail(name, zorv::LineEnds::units); }

// The lines of `bytes` as std::getline finds them, each without the CR of its CR LF.
std::vector<std::string> getlines(const std::string& bytes) {
    // `std::getline` splits at LF alone, so this is a fair reference only for content whose CRs
    // and LFs come in pairs. "A\rB\nC\r\n" would give "A\rB" and "C" here, while a handle ends its
    // first line at the bare CR.
    std::istringstream in(bytes);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Collects the whole range and merges its two sources of failure into `ec`: the open, reported by
// `lines`, and a read on the way, which only `error()` tells. Lines gathered before a failure are
// still returned.
std::vector<std::string> rangeOf(const LineFile& file, std::error_code& ec) {
    std::vector<std::string> lines;
    // `Lines` can be neither copied nor moved; this compiles because the returned value is built
    // directly in `range`. The shared lock lasts until the function returns, so callers may write
    // to the file afterwards.
    auto range = file.lines(ec);
    for (const std::string& line : range) {
        lines.push_back(line);
    }
    if (!ec) {
        ec = range.error();
    }
    return lines;
}

// Fills a line with a pattern that repeats every 23 bytes. As 65,536 leaves 9 when divided by 23,
// text taken from one 64 KiB buffer too early or too late does not match. The starting letters
// used here yield no CR, LF or byte 26, though 'k' and 'z' run past 127.
std::string longLine(std::size_t size, char first) {
    std::string line(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
        line[i] = static_cast<char>(first + static_cast<char>(i % 23));
    }
    return line;
}

// Files with what matters to a line number: final line ends or none, bare CRs, LFs inside
// lines, empty lines, a byte 26, a line longer than the units' texts.
const std::vector<std::string> files = {
    "",
    "A\r\nB\r\nC\r\n",
    "A\r\nB",
    "\r\n\r\n",
    "A\rB\nC\r\n",
    "A\r\n\x1a\r\nZ\r\n",
    "one\r\n" + longLine(300, 'a') + "\r\nthree\r\n",
};

}  // namespace

// The handle's write(n) is the units' moveTo(n - 1) and writeLine: the same bytes on disk, and
// its read(n) the same text (whole where the units cut it at 255 bytes).
TEST_F(LineFileTest, WritesAndReadsAsTheUnitsDo) {
    const std::vector<std::string> texts = {"new", "", longLine(400, 'A')};
    for (const std::string& content : files) {
        for (std::int64_t n = 1; n <= 5; ++n) {
            for (const std::string& text : texts) {
                SCOPED_TRACE(::testing::PrintToString(content) + " line " + std::to_string(n) +
                             " text of " + std::to_string(text.size()));
                writeFile("u", content);
                writeFile("h", content);
                zorv::LineFiles::openFile("u", 'b');
                zorv::LineFiles::moveTo("u", static_cast<std::int32_t>(n - 1));
                zorv::LineFiles::writeLine("u", zorv::ShortText(text));
                zorv::LineFiles::closeFile("u");
                ASSERT_EQ(zorv::pendingIoError, 0);
                std::error_code ec;
                LineFile file = openUnits("h");
                file.write(n, text.substr(0, zorv::ShortText::capacity), ec);
                ASSERT_FALSE(ec) << ec.message();
                EXPECT_EQ(readFile("h"), readFile("u"));
            }
        }
        writeFile("u", content);
        zorv::LineFiles::openFile("u", 'b');
        LineFile file = openUnits("u");
        std::error_code ec;
        std::int64_t count = file.count(ec);
        ASSERT_FALSE(ec);
        for (std::int64_t n = 1; n <= count; ++n) {
            zorv::LineFiles::moveTo("u", static_cast<std::int32_t>(n - 1));
            zorv::ShortText unit = zorv::LineFiles::readLine("u");
            std::string line = file.read(n, ec);
            ASSERT_FALSE(ec) << "line " << n;
            EXPECT_EQ(line.substr(0, zorv::ShortText::capacity), unit.view()) << "line " << n;
            EXPECT_EQ(unit.wasCut(), line.size() > zorv::ShortText::capacity);
        }
        zorv::LineFiles::closeFile("u");
    }
}

// A person's count by the units' rules: no line after a final line end, none after a byte 26;
// the units count one more after a final CR LF.
TEST_F(LineFileTest, CountsLinesAsAPersonDoesByTheUnitsRules) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"", 0},    {"A", 1},    {"A\r\n", 1},   {"A\r\nB", 2},  {"A\r\nB\r\n", 2}, {"\r\n", 1},
        {"A\r", 1}, {"A\rB", 2}, {"A\n\r\n", 1}, {"A\r\n\n", 2}, {"A\x1a\r\nB", 1}, {"\x1a", 0},
    };
    for (const auto& [content, lines] : cases) {
        writeFile("f", content);
        LineFile file = openUnits("f");
        std::error_code ec;
        EXPECT_EQ(file.count(ec), lines) << ::testing::PrintToString(content);
        EXPECT_FALSE(ec);
        // The last line reads, the one after it does not.
        if (lines > 0) {
            (void)file.read(lines, ec);
            EXPECT_FALSE(ec) << ::testing::PrintToString(content);
        }
        EXPECT_EQ(file.read(lines + 1, ec), "");
        EXPECT_EQ(ec, std::error_code(zorv::IoCode::lineOutOfRange, zorv::ioCategory()));
        std::vector<std::string> range = rangeOf(file, ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(static_cast<std::int64_t>(range.size()), lines)
            << ::testing::PrintToString(content);
    }
}

TEST_F(LineFileTest, ReadsAndWritesLinesOfAnyLength) {
    // Far above both the units' 255 bytes and the range's 64 KiB buffer, so the line has to be put
    // together from many pieces.
    const std::string big = longLine(1'000'000, 'a');
    writeFile("f", "first\r\nsecond\r\n");
    LineFile file = openOrFail("f");
    std::error_code ec;
    file.write(2, big, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(readFile("f"), "first\r\n" + big + "\r\n");
    EXPECT_EQ(file.read(2, ec), big);
    EXPECT_EQ(file.count(ec), 2);
    file.write(4, "fourth", ec);
    EXPECT_EQ(readFile("f"), "first\r\n" + big + "\r\n\r\nfourth\r\n");
}

// The range gives what std::getline gives over CR LF files, across the buffer's edges.
TEST_F(LineFileTest, RangeReadsAsGetlineOverCrLfFiles) {
    std::vector<std::string> contents = {"", "a\r\n", "a\r\nb", "a\r\n\r\nb\r\n", "\r\n"};
    std::string many;
    std::uint32_t seed = 18;
    for (int i = 0; i < 20'000; ++i) {
        // Unsigned arithmetic wraps modulo 2 to the 32, which is well defined, and the seed is
        // fixed: each run builds the same 20,000 lines of 0 to 39 bytes, so a failure can be
        // repeated.
        seed = seed * 1'103'515'245U + 12'345U;
        many += longLine(seed % 40, 'a') + "\r\n";
    }
    contents.push_back(many);
    // The first line needs four buffers (200,000 is just over three times 65,536), and the last
    // one has no line end, so the end of the data has to close it.
    contents.push_back(longLine(200'000, 'k') + "\r\nshort\r\n" + longLine(65'535, 'z'));
    // A CR LF split between two reads of the range's 64 KiB buffer.
    contents.push_back(longLine(65'535, 'c') + "\r\nb\r\n");
    for (const std::string& content : contents) {
        writeFile("f", content);
        LineFile file = openOrFail("f");
        std::error_code ec;
        std::vector<std::string> lines = rangeOf(file, ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(lines, getlines(content)) << content.size() << " bytes";
        EXPECT_EQ(file.count(ec), static_cast<std::int64_t>(lines.size()));
    }
}

TEST_F(LineFileTest, TheRangeStopsAtAByte26) {
    const std::string first = longLine(65'534, 'a');
    const std::string second = longLine(65'535, 'b');
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
        {first + "\r\n\x1a" + "tail\r\n", {first}},  // the byte 26 first in the second read
        {second + "\r\x1a" + "tail\r\n", {second}},  // after a CR that ends the first
    };
    for (const auto& [content, lines] : cases) {
        writeFile("f", content);
        LineFile file = openUnits("f");
        std::error_code ec;
        EXPECT_EQ(rangeOf(file, ec), lines) << content.size() << " bytes";
        EXPECT_FALSE(ec);
        EXPECT_EQ(file.count(ec), static_cast<std::int64_t>(lines.size()));
    }
}

// No limit on the handles open at once: each is a block of its own, and holds no host handle
// between calls.
TEST_F(LineFileTest, HandlesMoveAndFreeTheirPlaceWhenTheyGo) {
    writeFile("f", "x\r\n");
    std::error_code ec;
    int before = TestSupport::openDescriptorCount();
    std::vector<LineFile> open;
    open.reserve(1000);
    for (int k = 0; k < 1000; ++k) {
        open.push_back(openOrFail("f"));
    }
    EXPECT_EQ(TestSupport::openDescriptorCount(), before);
    for (std::size_t k = 0; k < open.size(); k += 97) {
        EXPECT_EQ(open[k].read(1, ec), "x");
    }
    open.pop_back();
    LineFile again("f", ec);
    EXPECT_FALSE(ec);
    LineFile moved(std::move(again));
    EXPECT_FALSE(again.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(moved.name(), "f");
    EXPECT_EQ(moved.read(1, ec), "x");
    open.clear();
    LineFile other = openOrFail("f");
    other = std::move(moved);
    EXPECT_EQ(other.read(1, ec), "x");
    EXPECT_EQ(again.read(1, ec), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(ec.value(), zorv::IoCode::notOpen);
}

// Every way a call fails, with its code, its step and the file it names.
TEST_F(LineFileTest, ErrorPaths) {
    writeFile("f", "a\r\nb\r\n");
    TestSupport::makeFolder("folder");
    using Code = std::uint16_t;
    struct Case {
        const char* what;
        std::function<std::error_code()> call;
        Code code;
        zorv::IoStep step;
    };
    auto opening = [](const std::string& name) {
        return [name] {
            std::error_code ec;
            LineFile file(name, ec);
            EXPECT_EQ(file.isOpen(), !ec);
            return ec;
        };
    };
    auto onFile = [](const std::function<void(LineFile&, std::error_code&)>& step) {
        return [step] {
            std::error_code ec;
            LineFile file("f", ec);
            EXPECT_FALSE(ec);
            step(file, ec);
            return ec;
        };
    };
    auto failRead = [](zorv::Host::Handle, void*, std::size_t, std::int64_t) -> std::ptrdiff_t {
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
        return -1;
    };
    const std::vector<Case> cases = {
        {"open a missing file", opening("missing"), zorv::IoCode::fileNotFound, zorv::IoStep::open},
        {"open a folder", opening("folder"), zorv::IoCode::isFolder, zorv::IoStep::open},
        {"open a name of 256 bytes", opening(std::string(256, 'n')), zorv::IoCode::pathTooLong,
         zorv::IoStep::open},
        {"open a name holding byte 0", opening(std::string("f\0g", 3)), zorv::IoCode::fileNotFound,
         zorv::IoStep::open},
        {"read line 0", onFile([](LineFile& f, std::error_code& ec) { (void)f.read(0, ec); }),
         zorv::IoCode::lineOutOfRange, zorv::IoStep::read},
        {"read past the last line",
         onFile([](LineFile& f, std::error_code& ec) { (void)f.read(3, ec); }),
         zorv::IoCode::lineOutOfRange, zorv::IoStep::read},
        {"read above the limit", onFile([](LineFile& f, std::error_code& ec) {
             (void)f.read(LineFile::lineLimit + 1, ec);
         }),
         zorv::IoCode::lineOutOfRange, zorv::IoStep::read},
        {"write line 0", onFile([](LineFile& f, std::error_code& ec) { f.write(0, "x", ec); }),
         zorv::IoCode::lineOutOfRange, zorv::IoStep::write},
        {"write an LF", onFile([](LineFile& f, std::error_code& ec) { f.write(1, "x\ny", ec); }),
         zorv::IoCode::lineEndInText, zorv::IoStep::write},
        {"write a final CR",
         onFile([](LineFile& f, std::error_code& ec) { f.write(1, "x\r", ec); }),
         zorv::IoCode::lineEndInText, zorv::IoStep::write},
        {"write a CR by the units' rules", onFile([](LineFile& f, std::error_code& ec) {
             f = openUnits("f");
             f.write(1, "x\ry", ec);
         }),
         zorv::IoCode::lineEndInText, zorv::IoStep::write},
        {"write a byte 26 by the units' rules", onFile([](LineFile& f, std::error_code& ec) {
             f = openUnits("f");
             f.write(1, "x\x1a", ec);
         }),
         zorv::IoCode::lineEndInText, zorv::IoStep::write},
        {"read a closed handle", onFile([](LineFile& f, std::error_code& ec) {
             f.close();
             (void)f.read(1, ec);
         }),
         zorv::IoCode::notOpen, zorv::IoStep::none},
        {"count a closed handle", onFile([](LineFile& f, std::error_code& ec) {
             f.close();
             (void)f.count(ec);
         }),
         zorv::IoCode::notOpen, zorv::IoStep::none},
        {"a second range on one handle", onFile([](LineFile& f, std::error_code& ec) {
             auto first = f.lines(ec);
             auto second = f.lines(ec);
             EXPECT_EQ(second.begin(), second.end());
         }),
         zorv::IoCode::tooManyOpenFiles, zorv::IoStep::open},
        {"read a removed file", onFile([](LineFile& f, std::error_code& ec) {
             std::remove("f");
             (void)f.read(1, ec);
         }),
         zorv::IoCode::fileNotFound, zorv::IoStep::open},
        {"count a file turned into a folder", onFile([](LineFile& f, std::error_code& ec) {
             std::remove("f");
             TestSupport::makeFolder("f");
             (void)f.count(ec);
         }),
         zorv::IoCode::isFolder, zorv::IoStep::open},
        {"a read the host fails", onFile([failRead](LineFile& f, std::error_code& ec) {
             zorv::hostCalls.readAt = failRead;
             (void)f.read(1, ec);
         }),
         zorv::IoCode::hardwareFailure, zorv::IoStep::read},
        {"a range the host fails", onFile([failRead](LineFile& f, std::error_code& ec) {
             auto lines = f.lines(ec);
             zorv::hostCalls.readAt = failRead;
             EXPECT_EQ(lines.begin(), lines.end());
             ec = lines.error();
         }),
         zorv::IoCode::hardwareFailure, zorv::IoStep::read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", "a\r\nb\r\n");
        std::error_code ec = c.call();
        zorv::hostCalls = zorv::realHostCalls;
        EXPECT_EQ(ec, std::error_code(c.code, zorv::ioCategory()));
        EXPECT_EQ(LineFile::lastFailure().code, c.code);
        EXPECT_EQ(LineFile::lastFailure().step, c.step);
        EXPECT_FALSE(LineFile::pending()) << "only a failed rewrite leaves a code pending";
        EXPECT_EQ(zorv::pendingIoError, 0) << "the units' pending code is their own";
        if (std::filesystem::is_regular_file("f")) {
            EXPECT_EQ(readFile("f"), "a\r\nb\r\n");
        }
        std::error_code removed;
        std::filesystem::remove_all("f", removed);
    }
}

// A rewrite that fails leaves its code pending on the thread: later writes touch nothing until
// it is cleared, as the units' writeLine does while a code is pending.
TEST_F(LineFileTest, AFailedWriteBlocksWritesUntilCleared) {
    writeFile("f", "a\r\nb\r\n");
    LineFile file = openOrFail("f");
    // Fails each write of the rewrite, so no byte of the new text can reach the disk.
    zorv::hostCalls.write = [](zorv::Host::Handle, const void*, std::size_t) -> std::ptrdiff_t {
        zorv::Host::setLastError(TestSupport::hostErrors.noSpace);
        return -1;
    };
    std::error_code ec;
    file.write(1, "new", ec);
    // Restored before the second write, which could now succeed. That it still returns shortWrite
    // therefore comes from the pending code and not from the host.
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(ec.value(), zorv::IoCode::shortWrite);
    EXPECT_EQ(LineFile::lastFailure().hostError, TestSupport::hostErrors.noSpace);
    EXPECT_EQ(LineFile::lastFailure().step, zorv::IoStep::write);
    EXPECT_FALSE(LineFile::lastFailure().name.empty()) << "the file or its scratch copy";
    EXPECT_EQ(readFile("f"), "a\r\nb\r\n");
    EXPECT_EQ(LineFile::pending(), ec);
    file.write(2, "other", ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::shortWrite);
    EXPECT_EQ(readFile("f"), "a\r\nb\r\n");
    // A good read clears `ec` but not the thread's pending code, so the writes stay blocked until
    // the call below.
    EXPECT_EQ(file.read(2, ec), "b") << "reads still run";
    LineFile::clearPending();
    file.write(2, "other", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile("f"), "a\r\nother\r\n");
}

// The units' pending code and failure record stay as they were across a handle's calls, and a
// code pending for the units holds up no handle.
TEST_F(LineFileTest, KeepsApartFromTheUnitsPendingCode) {
    writeFile("f", "a\r\n");
    zorv::LineFiles::openFile("missing", 'b');
    zorv::LineFiles::writeLine("missing", "x");
    // Copies of the units' code and record, taken before the first call of a handle, for the
    // comparison at the end.
    std::uint16_t unitsCode = zorv::pendingIoError;
    zorv::IoFailure unitsFailure = zorv::firstIoFailure();
    ASSERT_NE(unitsCode, 0);
    std::error_code ec;
    // Fails on a different name on purpose of the last check: the codes of two missing files can
    // be equal, so only the name shows whether the units' record was overwritten.
    LineFile missing("other-missing", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    LineFile file = openOrFail("f");
    file.write(1, "b", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile("f"), "b\r\n");
    EXPECT_EQ(zorv::pendingIoError, unitsCode);
    EXPECT_EQ(zorv::firstIoFailure().code, unitsFailure.code);
    EXPECT_EQ(zorv::firstIoFailure().name, unitsFailure.name);
}

// With the clock long past the file's last change, the handle's memo is trusted at once: reads
// in any order, counts and rewrites give what a walk from the start gives.
TEST_F(LineFileTest, ReadsByTheMemoAsByAWalk) {
    zorv::hostCalls.clock = [](std::int64_t* nanoseconds) {
        int result = zorv::realHostCalls.clock(nanoseconds);
        *nanoseconds += std::int64_t{3600} * 1'000'000'000;
        return result;
    };
    std::string content;
    for (int i = 0; i < 30'000; ++i) {
        content +=
            "line " + std::to_string(i + 1) + (i % 7 == 0 ? longLine(300, 'a') : "") + "\r\n";
    }
    writeFile("f", content);
    std::vector<std::string> lines = getlines(content);
    LineFile file = openOrFail("f");
    std::error_code ec;
    EXPECT_EQ(file.count(ec), 30'000);
    std::uint32_t seed = 7;
    // Where the host lets a file stay open between reads, the handle keeps its own open: the
    // reads by number open the name again only after the write.
    static int opens = 0;
    opens = 0;
    zorv::hostCalls.open = [](const char* path, unsigned flags, std::uint32_t permissions) {
        ++opens;
        return zorv::realHostCalls.open(path, flags, permissions);
    };
    bool staysOpen = false;
    {
        zorv::Host::Handle handle = zorv::realHostCalls.open("f", zorv::Host::openRead, 0);
        zorv::Host::FileSystemFacts system;
        staysOpen = zorv::realHostCalls.fileSystem(handle, &system) == 0 && !system.remote &&
                    system.handlesMayStayOpen;
        zorv::realHostCalls.close(handle);
    }
    for (int round = 0; round < 300; ++round) {
        seed = seed * 1'103'515'245U + 12'345U;
        std::int64_t n = 1 + (seed >> 4) % 30'000;
        ASSERT_EQ(file.read(n, ec), lines[static_cast<std::size_t>(n - 1)]) << "line " << n;
        if (round == 150) {
            file.write(n, "changed", ec);
            ASSERT_FALSE(ec);
            lines[static_cast<std::size_t>(n - 1)] = "changed";
        }
    }
    if (staysOpen) {
        EXPECT_LT(opens, 40) << "the file kept open between reads, past the 64 watched places";
    }
    EXPECT_EQ(file.count(ec), 30'000);
    EXPECT_EQ(file.read(30'001, ec), "");
    EXPECT_EQ(ec.value(), zorv::IoCode::lineOutOfRange);
    file.close();
    EXPECT_EQ(zorv::LineFiles::LineMemo::heldHandles(), 0) << "a closed handle keeps no file open";
}

namespace {

std::vector<std::string> scratchCopiesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The copy's own name, not the names of its record beside it (Windows).
        std::size_t mark = name.find(".zorv-");
        if (mark != std::string::npos && name.size() == mark + 6 + 16) {
            names.push_back(name);
        }
    }
    return names;
}

// The first cut of a length (the scratch copy's) goes through; the rebuilt file's and the
// undo's fail: the rewrite is cut off with the file torn and its records standing.
int truncations = 0;
// Counts across calls, so `truncations` must be 0 before each use: call 1 reaches the host, calls
// 2 and later fail without changing the file.
int failFromSecondCut(zorv::Host::Handle handle, std::int64_t length) {
    if (++truncations >= 2) {
        zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
        return -1;
    }
    return zorv::realHostCalls.truncate(handle, length);
}

}  // namespace

// The copy goes to the folder the caller names, relative or absolute, and goes when the file is
// whole; the record of a cut-off rewrite names it there, so that the next read puts the file
// back from it, and removes it.
TEST_F(LineFileTest, TheScratchCopyGoesWhereTheCallerSays) {
    ASSERT_TRUE(TestSupport::makeFolder("relative"));
    ASSERT_TRUE(TestSupport::makeFolder("absolute"));
    const std::string old = "one\r\ntwo\r\nthree\r\n";
    for (const std::string& folder : {std::string("relative"), folder() + "/absolute"}) {
        SCOPED_TRACE(folder);
        writeFile("f", old);
        std::error_code ec;
        LineFile file("f", {.copyFolder = folder}, ec);
        ASSERT_FALSE(ec);
        file.write(2, "TWO", ec);
        ASSERT_FALSE(ec);
        EXPECT_EQ(readFile("f"), "one\r\nTWO\r\nthree\r\n");
        EXPECT_TRUE(scratchCopiesIn(folder).empty());
        EXPECT_TRUE(scratchCopiesIn(".").empty());
        if (TestSupport::rewriteRecordsKept()) {
            writeFile("f", old);
            truncations = 0;
            zorv::hostCalls.truncate = failFromSecondCut;
            file.write(
                2,
                LineFileTests::takingACopy("a second line, much longer than the one it replaces"),
                ec);
            zorv::hostCalls = zorv::realHostCalls;
            ASSERT_EQ(ec.value(), zorv::IoCode::hardwareFailure);
            EXPECT_EQ(scratchCopiesIn(folder).size(), 1U) << "kept for the put-back";
            EXPECT_EQ(file.read(3, ec), "three") << "put back first";
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(readFile("f"), old);
            EXPECT_TRUE(scratchCopiesIn(folder).empty()) << "removed by the put-back";
            LineFile::clearPending();
        }
    }
    std::error_code ec;
    writeFile("f", old);
    LineFile missing("f", {.copyFolder = "no-such-folder"}, ec);
    ASSERT_FALSE(ec);
    missing.write(1, LineFileTests::takingACopy("x"), ec);
    EXPECT_TRUE(ec) << "the scratch copy cannot be made";
    EXPECT_EQ(LineFile::lastFailure().step, zorv::IoStep::open);
    EXPECT_EQ(readFile("f"), old);
}

// Where both interfaces fail on the same file, they give the same code: the handle's is the
// first failure of its call, as `firstIoFailure` keeps it for the units.
TEST_F(LineFileTest, FailsWithTheUnitsCodes) {
    struct Case {
        const char* what;
        void (*change)(const std::string& name);
    };
    const std::vector<Case> cases = {
        {"removed", [](const std::string& name) { std::remove(name.c_str()); }},
        {"a folder now",
         [](const std::string& name) {
             std::remove(name.c_str());
             TestSupport::makeFolder(name);
         }},
        {"read-only",
         [](const std::string& name) {
             if (TestSupport::writePermissionBinds()) {
                 TestSupport::makeReadOnly(name);
             }
         }},
    };
    for (const Case& c : cases) {
        for (bool writing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (writing ? ", write" : ", read"));
            writeFile("u", "a\r\nb\r\n");
            writeFile("h", "a\r\nb\r\n");
            zorv::LineFiles::openFile("u", 'b');
            ASSERT_EQ(zorv::pendingIoError, 0);
            std::error_code ec;
            LineFile file = openUnits("h");
            c.change("u");
            c.change("h");
            if (writing) {
                zorv::LineFiles::writeLine("u", "x");
                file.write(1, "x", ec);
            } else {
                (void)zorv::LineFiles::readLine("u");
                (void)file.read(1, ec);
            }
            std::uint16_t units = zorv::pendingIoError != 0 ? zorv::firstIoFailure().code : 0;
            // Where the units say 5 for a folder, the handle says what it is.
            EXPECT_EQ(ec.value(), c.change == cases[1].change && units == zorv::IoCode::accessDenied
                                      ? zorv::IoCode::isFolder
                                      : units);
            if (c.change == cases[0].change) {
                EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
            }
            if (TestSupport::exists("u") && std::filesystem::is_regular_file("u")) {
                EXPECT_EQ(readFile("h"), readFile("u"));
            }
            zorv::LineFiles::closeFile("u");
            zorv::pendingIoError = 0;
            LineFile::clearPending();
            for (const char* name : {"u", "h"}) {
                std::error_code removed;
                std::filesystem::permissions(name, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, removed);
                std::filesystem::remove_all(name, removed);
            }
        }
    }
}
