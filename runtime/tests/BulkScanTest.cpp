// The fast paths of the text services against the plain ones they stand for: the byte scans
// against byte-by-byte loops, the bulk line copies against copyLineTo one line at a time (same
// bytes, same host calls, same codes, also when a host call fails), and the buffer runs of the
// pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/Host.hpp"
#include "runtime/TextFileRewriting.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::IoBuffer;
using zorv::pendingIoError;
using zorv::TextFile;

namespace {

namespace ByteScan = zorv::ByteScan;

// Checks the fast count against a plain loop over the same bytes. The generator has a fixed seed,
// so a failing start and size come back on the next run.
TEST(ByteScanCount, AgreesWithAByteByByteCountAtEverySizeAndStart) {
    std::mt19937 random(7);
    std::string bytes(70000, 'a');
    for (char& byte : bytes) {
        // Six characters to pick from, with CR among them twice, so about a third of the bytes
        // match. LF and byte 26 are there as near neighbours that must not be counted.
        byte = "\r\n\rab\x1a"[random() % 6];
    }
    auto slowCount = [&](std::size_t start, std::size_t size) {
        std::size_t total = 0;
        for (std::size_t i = start; i < start + size; ++i) {
            total += bytes[i] == '\r' ? 1U : 0U;
        }
        return total;
    };
    // Moving the start from 0 to 39 shifts the text against any alignment, and sizes from 0 to 599
    // leave every length of tail after the wide steps. The furthest byte touched is 638, well
    // inside the 70000.
    for (std::size_t start = 0; start < 40; ++start) {
        for (std::size_t size = 0; size < 600; ++size) {
            ASSERT_EQ(ByteScan::count(bytes.data() + start, size, '\r'), slowCount(start, size))
                << "start " << start << ", size " << size;
        }
    }
    // Past 255 rounds of 128 bytes, where the byte lanes are summed and start again.
    for (std::size_t size : {32639U, 32640U, 32641U, 32768U, 65535U, 65536U, 69999U}) {
        // 255 times 128 is 32640, so the first three sizes lie just below, on and just above the
        // point where the lanes are summed. The start of 1 makes the last size, 69999, end exactly
        // at the end of the string.
        EXPECT_EQ(ByteScan::count(bytes.data() + 1, size, '\r'), slowCount(1, size))
            << "size " << size;
    }
    // With every byte a match, each byte lane grows by one at every step and reaches 255, the most
    // it can hold. A sum taken one round too late would wrap here, while the random text above,
    // with a third matching, could hide it.
    std::string allCr(70000, '\r');
    EXPECT_EQ(ByteScan::count(allCr.data(), allCr.size(), '\r'), allCr.size());
}

TEST(ByteScanCountBefore, CountsInFrontOfTheFirstStopByteWhereverItIs) {
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        // Every tenth round may be up to 69999 bytes long, the others up to 1199. A size of 0 can
        // come up too and must give a count and a stop of 0.
        std::size_t size = random() % (round % 10 == 0 ? 70000 : 1200);
        std::string bytes(size, 'a');
        for (char& byte : bytes) {
            byte = random() % 7 == 0 ? '\r' : 'a';
        }
        // About two in three rounds get a single stop byte, which may replace a CR; the others
        // have none. The test of size comes first because a remainder by 0 is undefined.
        if (size > 0 && random() % 3 != 0) {
            bytes[random() % size] = '\x1a';
        }
        // Without a stop byte find gives npos, the largest value, and min turns that into the
        // size. That is also what countBefore has to report as its stop, with the whole text
        // counted.
        std::size_t stop = std::min(bytes.find('\x1a'), size);
        auto expected = static_cast<std::size_t>(
            std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stop), '\r'));
        ByteScan::CountBefore found = ByteScan::countBefore(bytes.data(), size, '\r', '\x1a');
        ASSERT_EQ(found.stop, stop) << "round " << round;
        ASSERT_EQ(found.count, expected) << "round " << round;
    }
}

TEST(ByteScanFindNth, FindsEachOccurrenceAndGivesTheSizeWhenThereAreFewer) {
    std::mt19937 random(3);
    for (std::size_t size : {0U, 1U, 100U, 1024U, 1025U, 5000U}) {
        std::string bytes(size, 'a');
        for (char& byte : bytes) {
            byte = random() % 9 == 0 ? '\r' : 'a';
        }
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\r') {
                positions.push_back(i);
            }
        }
        // Counting starts at 1 and goes two past the last occurrence, so that the answer for too
        // few matches is checked as well. With size 0 there are no positions, and both nth 1 and
        // nth 2 must give 0.
        for (std::size_t nth = 1; nth <= positions.size() + 2; ++nth) {
            std::size_t expected = nth <= positions.size() ? positions[nth - 1] : size;
            ASSERT_EQ(ByteScan::findNth(bytes.data(), size, '\r', nth), expected)
                << "size " << size << ", nth " << nth;
        }
    }
}

// Matches dense and sparse, around the blocks of 64 bytes and the pieces counted in bulk: the
// nth, or with fewer the last one, wherever it lies.
TEST(ByteScanFindNthOrLast, StopsAtTheNthOrGivesTheLastOfFewer) {
    std::mt19937 random(11);
    for (std::size_t size :
         {0U, 1U, 63U, 64U, 65U, 255U, 256U, 257U, 1280U, 1281U, 2400U, 70000U}) {
        // One byte in this many is a match: 1 makes every byte one, and 0 stands for no match at
        // all, which is why 0 is tested before the remainder is taken.
        for (unsigned every : {1U, 9U, 300U, 0U}) {
            std::string bytes(size, 'a');
            for (char& byte : bytes) {
                byte = every != 0 && random() % every == 0 ? '\n' : 'a';
            }
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < size; ++i) {
                if (bytes[i] == '\n') {
                    positions.push_back(i);
                }
            }
            // Trying every nth on dense text would take far too many scans. With 70000 matches the
            // step is 233, which leaves about 300 values; up to 600 matches every nth is tried.
            std::size_t step = positions.size() > 600 ? positions.size() / 300 : 1;
            std::vector<std::size_t> nths;
            for (std::size_t nth = 1; nth <= positions.size() + 2; nth += step) {
                nths.push_back(nth);
            }
            // The last match in front of each 4 KiB, and the first after it.
            for (std::size_t edge = 4096; edge < size; edge += 4096) {
                // The number of matches at positions below the edge, which is also the nth of the
                // last of them. With every byte a match and an edge of 4096 it is 4096, found at
                // position 4095, and the next nth is at 4096. With no match in front it is 0, so
                // nth 0 is tried too.
                auto before = static_cast<std::size_t>(
                    std::lower_bound(positions.begin(), positions.end(), edge) - positions.begin());
                nths.insert(nths.end(), {before, before + 1});
            }
            for (std::size_t nth : nths) {
                // The expected pair: with matches at 2, 5 and 9, nth 5 gives count 3 and position
                // 9. With nothing counted the position is the size.
                std::size_t count = std::min(nth, positions.size());
                std::size_t at = count > 0 ? positions[count - 1] : size;
                // The processor's fastest way, and the one for any processor.
                for (ByteScan::NthMatch found :
                     {ByteScan::findNthOrLast(bytes.data(), size, '\n', nth),
                      ByteScan::Detail::findNthOrLastPortable(bytes.data(), size, '\n', nth)}) {
                    ASSERT_EQ(found.count, count)
                        << "size " << size << ", every " << every << ", nth " << nth;
                    ASSERT_EQ(found.at, at)
                        << "size " << size << ", every " << every << ", nth " << nth;
                }
            }
        }
    }
    // Asking for the nth of 0 counts nothing even though a match is there. Only the count is
    // checked here.
    EXPECT_EQ(ByteScan::findNthOrLast("a\n", 2, '\n', 0).count, 0U);
    EXPECT_EQ(ByteScan::Detail::findNthOrLastPortable("a\n", 2, '\n', 0).count, 0U);
}

// What wholeLines stands for: lines taken one at a time while each ends in CR LF inside the bytes
// and holds no byte 26 and no other CR.
ByteScan::LineRun slowWholeLines(std::string_view bytes, std::size_t maxLines) {
    ByteScan::LineRun run;
    std::size_t at = 0;
    while (run.lines < maxLines) {
        std::size_t cr = bytes.find('\r', at);
        // The order matters: npos plus 1 wraps to 0, so a missing CR has to be ruled out before
        // the byte after it is looked at. For "ab", CR, LF, "cd", CR the first line takes 4 bytes;
        // the next CR is at 6, the last byte, so the run stays at length 4 and 1 line.
        if (cr == std::string_view::npos || cr + 1 >= bytes.size() || bytes[cr + 1] != '\n' ||
            bytes.substr(at, cr - at).find('\x1a') != std::string_view::npos) {
            break;
        }
        at = cr + 2;
        run.length = at;
        ++run.lines;
    }
    return run;
}

TEST(ByteScanWholeLines, TakesOnlyLinesThatACopyWouldLeaveUnchanged) {
    // The text and maxLines go in; length and lines are what must come out. The length covers
    // whole lines including their CR LF, so it is where a caller would go on.
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t maxLines;
        std::size_t length;
        std::size_t lines;
    };
    // In the last case the CR is byte 63 and its LF byte 64, so the pair straddles two blocks; 63
    // + 2 + 70 + 2 gives the 137. The cases with 100 filler bytes put the offending byte beyond
    // the first block, where the line before it must still be taken.
    const std::vector<Case> cases = {
        {"nothing", "", 5, 0, 0},
        {"one line", "ab\r\n", 5, 4, 1},
        {"limited to one line", "ab\r\ncd\r\n", 1, 4, 1},
        {"no lines wanted", "ab\r\n", 0, 0, 0},
        {"a last line without its end", "ab\r\ncd", 5, 4, 1},
        {"a CR whose LF is not there yet", "ab\r\ncd\r", 5, 4, 1},
        {"a CR without LF", "ab\rcd\r\n", 5, 0, 0},
        {"CR CR LF", "ab\r\r\n", 5, 0, 0},
        {"byte 26 in the second line", "ab\r\nc\x1a\r\n", 5, 4, 1},
        {"byte 26 after the first line", "ab\r\n\x1a", 5, 4, 1},
        {"LF alone is an ordinary byte", "a\nb\r\n", 5, 5, 1},
        {"empty lines", "\r\n\r\n\r\n", 5, 6, 3},
        {"a CR without LF far in",
         "ab\r\n" + std::string(100, 'x') + "\ry\r\n" + std::string(100, 'x'), 5, 4, 1},
        {"byte 26 far in", "ab\r\n" + std::string(100, 'x') + "\x1a\r\n", 5, 4, 1},
        {"a CR LF across 64 bytes", std::string(63, 'x') + "\r\n" + std::string(70, 'x') + "\r\n",
         5, 137, 2},
    };
    for (const Case& c : cases) {
        ByteScan::LineRun run = ByteScan::wholeLines(c.bytes.data(), c.bytes.size(), c.maxLines);
        EXPECT_EQ(run.length, c.length) << c.what;
        EXPECT_EQ(run.lines, c.lines) << c.what;
    }
}

TEST(ByteScanWholeLines, AgreesWithLineByLineOnRandomText) {
    std::mt19937 random(11);
    for (int round = 0; round < 4000; ++round) {
        std::size_t size = random() % (round % 4 == 0 ? 2000 : 400);
        std::string bytes(size, 'a');
        // Mostly CR LF lines, with now and then a lone CR, a lone LF or a byte 26.
        for (std::size_t i = 0; i < size; ++i) {
            auto pick = static_cast<unsigned>(random() % 1000);
            bytes[i] = pick < 30 ? '\r' : pick < 32 ? '\x1a' : pick < 40 ? '\n' : 'x';
            // Nineteen in twenty CRs get their LF at once, and the index moves on so that the next
            // pick does not overwrite it. A CR that falls on the last byte stays without one,
            // which tests the end of the text.
            if (bytes[i] == '\r' && random() % 20 != 0 && i + 1 < size) {
                bytes[++i] = '\n';
            }
        }
        // A third of the rounds have no limit; the rest allow 0 to 11 lines, so the run also stops
        // at the limit, in the middle of good text.
        std::size_t maxLines = random() % 3 == 0 ? SIZE_MAX : random() % 12;
        ByteScan::LineRun fast = ByteScan::wholeLines(bytes.data(), size, maxLines);
        ByteScan::LineRun slow = slowWholeLines(bytes, maxLines);
        ASSERT_EQ(fast.length, slow.length) << "round " << round;
        ASSERT_EQ(fast.lines, slow.lines) << "round " << round;
    }
}

// Host reads and writes as they happen, and a call that is made to fail.
struct HostTrace {
    std::vector<std::string> calls;
    int failAt = 0;  // number of the read or write that fails (from 1), 0 for none
    // Reads and writes share this one count, and the call that fails is counted too.
    int made = 0;
};
// The record of the run in progress, for the two traced calls, which get no argument to pass it
// in. It points to a local of rebuild and is null between runs, so the traced calls may only be
// installed while it is set.
HostTrace* trace = nullptr;

// Counts before comparing, so the first call is number 1 and a failAt of 0 never matches. Only
// that one call fails; later ones go through again, and a retry would show in the trace.
bool failsNow() { return ++trace->made == trace->failAt; }

std::ptrdiff_t tracedRead(zorv::Host::Handle handle, void* buffer, std::size_t count) {
    if (failsNow()) {
        trace->calls.emplace_back("read fails");
        errno = EIO;
        return -1;
    }
    // Goes through realHostCalls because the entry in hostCalls is this very function during a
    // run, and calling that would never end.
    std::ptrdiff_t got = zorv::realHostCalls.read(handle, buffer, count);
    trace->calls.push_back("read " + std::to_string(count) + " -> " + std::to_string(got));
    return got;
}

std::ptrdiff_t tracedWrite(zorv::Host::Handle handle, const void* buffer, std::size_t count) {
    if (failsNow()) {
        trace->calls.emplace_back("write fails");
        errno = ENOSPC;
        return -1;
    }
    std::ptrdiff_t put = zorv::realHostCalls.write(handle, buffer, count);
    trace->calls.push_back("write " + std::to_string(count) + " -> " + std::to_string(put));
    return put;
}

// Everything the two ways of copying must agree on: the bytes in the output file, the code left
// pending, and the reads and writes in order with their sizes.
struct Outcome {
    std::string written;
    std::uint16_t code = 0;
    std::vector<std::string> calls;
};

// The rebuild that writeLine does: `before` lines copied, one line dropped, a new one written,
// the rest copied; in bulk or one copyLineTo at a time.
Outcome rebuild(const std::string& content, std::int64_t before, bool bulk, int failAt) {
    writeFile("in.txt", content);
    // A code left from an earlier run would keep the copies from doing anything, so each run
    // starts with none.
    pendingIoError = 0;
    HostTrace recorded;
    recorded.failAt = failAt;
    trace = &recorded;
    zorv::hostCalls.read = tracedRead;
    zorv::hostCalls.write = tracedWrite;
    {
        // The files live in a scope of their own, so they are destroyed while the traced calls and
        // the record are still in place.
        TextFile in;
        TextFile out;
        in.openRead("in.txt");
        out.openWrite("out.txt");
        if (bulk) {
            zorv::TextFileRewriting::copyLinesTo(in, out, before);
        } else {
            // A count of 0 or below copies nothing here, and copyLinesTo has to treat -1 in the
            // same way.
            for (std::int64_t line = 0; line < before; ++line) {
                in.copyLineTo(out);
            }
        }
        in.skipLine();
        out.write("new");
        out.writeLineEnd();
        if (bulk) {
            zorv::TextFileRewriting::copyRestTo(in, out);
        } else {
            while (!in.atEnd()) {
                in.copyLineTo(out);
            }
        }
        in.close();
        out.close();
    }
    // The real calls come back before the output is read, so that reading it can neither be
    // recorded nor made to fail.
    zorv::hostCalls = zorv::realHostCalls;
    trace = nullptr;
    Outcome outcome{readFile("out.txt"), pendingIoError, recorded.calls};
    pendingIoError = 0;
    return outcome;
}

class BulkLineCopy : public TestSupport::TempFolder {};

TEST_F(BulkLineCopy, MatchesLineByLineCopiesInBytesHostCallsAndCodes) {
    const std::size_t block = IoBuffer::capacity;
    std::string manyLines;
    // The row of dots grows from 0 to 36 and starts again, so line ends fall at ever different
    // places against the block edges.
    for (int i = 0; manyLines.size() < 3 * block; ++i) {
        manyLines += "line " + std::to_string(i) +
                     std::string(static_cast<std::size_t>(i % 37), '.') + "\r\n";
    }
    // Ends up as block - 1 bytes, beginning with one short line, so that the CR appended next is
    // the last byte of the first block and its LF the first byte of the second.
    std::string crAtBlockEnd(block - 1, 'c');
    crAtBlockEnd.insert(0, "a\r\n");
    crAtBlockEnd.resize(block - 1);
    crAtBlockEnd += "\r\nnext\r\nlast\r\n";
    struct Case {
        const char* what;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"three lines", "one\r\ntwo\r\nthree\r\n"},
        {"last line without its end", "one\r\ntwo\r\nthree"},
        {"a lone CR and a lone LF", "one\rtwo\r\nthr\nee\r\nfour\r\n"},
        {"CR CR LF", "one\r\r\ntwo\r\n"},
        {"byte 26 inside", "one\r\ntw\x1ao\r\nthree\r\n"},
        {"byte 26 at a line start", "one\r\ntwo\r\n\x1athree\r\n"},
        {"empty lines", "\r\n\r\n\r\n\r\n"},
        {"many lines over several blocks", manyLines},
        {"a CR at the end of a block", crAtBlockEnd},
        {"a line longer than a block", "one\r\n" + std::string(block + 500, 'x') + "\r\ntwo\r\n"},
        {"a lone CR among many lines",
         manyLines.substr(0, block / 2) + "\r" + manyLines.substr(block / 2)},
        {"lone CRs across blocks", std::string(block - 2, 'y') + "\r\rz\r\n" + manyLines},
    };
    // Includes a negative count, none, and counts far beyond the lines of the short files, where
    // the copying runs into the end before the dropped line and the new one.
    const std::int64_t befores[] = {-1, 0, 1, 2, 5, 1000, 100000};
    for (const Case& c : cases) {
        for (std::int64_t before : befores) {
            Outcome plain = rebuild(c.content, before, false, 0);
            Outcome bulk = rebuild(c.content, before, true, 0);
            ASSERT_EQ(bulk.written, plain.written) << c.what << ", " << before << " lines before";
            ASSERT_EQ(bulk.code, plain.code) << c.what << ", " << before << " lines before";
            ASSERT_EQ(bulk.calls, plain.calls) << c.what << ", " << before << " lines before";
            // Each read or write failing in turn.
            for (int failAt = 1; failAt <= static_cast<int>(plain.calls.size()); ++failAt) {
                Outcome plainFault = rebuild(c.content, before, false, failAt);
                Outcome bulkFault = rebuild(c.content, before, true, failAt);
                ASSERT_EQ(bulkFault.written, plainFault.written)
                    << c.what << ", call " << failAt << " fails";
                ASSERT_EQ(bulkFault.code, plainFault.code)
                    << c.what << ", call " << failAt << " fails";
                ASSERT_EQ(bulkFault.calls, plainFault.calls)
                    << c.what << ", call " << failAt << " fails";
            }
        }
    }
}

TEST_F(BulkLineCopy, DoesNothingWithACodePendingAndRecords104OnAFileNotOpenForReading) {
    writeFile("in.txt", "one\r\ntwo\r\n");
    TextFile in;
    TextFile out;
    out.openWrite("out.txt");
    zorv::TextFileRewriting::copyLinesTo(in, out, 2);
    EXPECT_EQ(pendingIoError, 104);
    // The 104 is deliberately still pending from here on. Neither bulk copy may pass on a line or
    // replace the code, so the output stays empty.
    in.openRead("in.txt");
    zorv::TextFileRewriting::copyLinesTo(in, out, 2);
    zorv::TextFileRewriting::copyRestTo(in, out);
    in.close();
    out.close();
    EXPECT_EQ(readFile("out.txt"), "");
    EXPECT_EQ(pendingIoError, 104);
}

// Needs the whole pool free at the start: a buffer still held elsewhere in the process makes the
// first size come out short.
TEST(BufferPoolRuns, TakesTheLongestRunOfAdjacentFreeBuffers) {
    constexpr std::size_t size = IoBuffer::capacity;
    {
        // Asking for more than there is gives what can be had, here 6 of the 10 wanted. While it
        // is held, the next request gets nothing and reports itself as not valid.
        IoBuffer all(10);
        ASSERT_TRUE(all.valid());
        EXPECT_EQ(all.size(), 6 * size) << "the whole pool, no more";
        IoBuffer none(2);
        EXPECT_FALSE(none.valid());
        EXPECT_EQ(none.size(), 0U);
    }
    // Buffers from take are bare pointers and go back only through give, unlike an IoBuffer, which
    // returns its run at the end of its scope.
    char* first = IoBuffer::take();
    char* second = IoBuffer::take();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(second, first + size) << "the pool hands out its buffers in order";
    IoBuffer::give(first);
    {
        // Free now: buffer 0 alone, and the four after the taken buffer 1.
        IoBuffer four(4);
        // Buffer 2, straight after the taken buffer 1. The lone buffer 0 comes first in the pool
        // but is passed over, because the longer run wins.
        EXPECT_EQ(four.data(), second + size);
        EXPECT_EQ(four.size(), 4 * size);
        IoBuffer one(4);
        EXPECT_EQ(one.data(), first) << "only buffer 0 is left";
        EXPECT_EQ(one.size(), size);
    }
    IoBuffer::give(second);
    // All six are free again, so a run of four fits at the front. Had one of the first four not
    // come back, the address or the size would differ.
    IoBuffer again(4);
    EXPECT_EQ(again.data(), first) << "every buffer was given back";
    EXPECT_EQ(again.size(), 4 * size);
}

}  // namespace
