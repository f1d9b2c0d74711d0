// Insert, erase, append and batches of edits, against a model: a vector of lines, each with
// its own line end.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include "linefile/tests/LineFileFolder.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineFile;

namespace {

class LineFileEditTest : public LineFileFolder {};

enum class Op { write, insert, erase, append };

struct Step {
    Op op;
    std::int64_t n;
    std::string text;
};

// The file as lines: each keeps its own line end; new lines get `end`. A file that had lines
// but no final line end keeps none.
struct Model {
    struct Line {
        std::string text;
        std::string end;
    };
    std::string head;  // a byte order mark
    std::vector<Line> lines;
    std::string end;
    bool noFinalEnd = false;

    static Model of(const std::string& bytes, const std::string& newEnd) {
        Model model;
        std::size_t at = 0;
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            model.head = bytes.substr(0, 3);
            at = 3;
        }
        while (at < bytes.size()) {
            std::size_t lf = bytes.find('\n', at);
            if (lf == std::string::npos) {
                model.lines.push_back({bytes.substr(at), ""});
                model.noFinalEnd = true;
                break;
            }
            std::size_t contentEnd = lf > at && bytes[lf - 1] == '\r' ? lf - 1 : lf;
            model.lines.push_back(
                {bytes.substr(at, contentEnd - at), bytes.substr(contentEnd, lf + 1 - contentEnd)});
            at = lf + 1;
        }
        model.end = newEnd;
        if (model.end.empty()) {
            model.end = model.lines.empty() || model.lines[0].end.empty()
                            ? std::string(zorv::Host::nativeLineEnd())
                            : model.lines[0].end;
        }
        return model;
    }

    // Applies the step as on a std::vector; false when its line lies outside.
    bool apply(const Step& step) {
        auto size = static_cast<std::int64_t>(lines.size());
        switch (step.op) {
        case Op::write:
            if (step.n < 1 || step.n > size) {
                return false;
            }
            lines[static_cast<std::size_t>(step.n - 1)].text = step.text;
            return true;
        case Op::insert:
            if (step.n < 1 || step.n > size + 1) {
                return false;
            }
            lines.insert(lines.begin() + (step.n - 1), Line{step.text, end});
            return true;
        case Op::erase:
            if (step.n < 1 || step.n > size) {
                return false;
            }
            lines.erase(lines.begin() + (step.n - 1));
            return true;
        case Op::append:
            lines.push_back({step.text, end});
            return true;
        }
        return false;
    }

    [[nodiscard]] std::string bytes() const {
        std::string out = head;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i].text;
            if (i + 1 == lines.size() && noFinalEnd) {
                break;
            }
            out += lines[i].end.empty() ? end : lines[i].end;
        }
        return out;
    }
};

// Does `step` on `target`: a batch, or the handle in either error form (`extra` a code).
template <class Target, class... Extra>
void perform(Target& target, const Step& step, Extra&... extra) {
    switch (step.op) {
    case Op::write:
        target.write(step.n, step.text, extra...);
        break;
    case Op::insert:
        target.insert(step.n, step.text, extra...);
        break;
    case Op::erase:
        target.erase(step.n, extra...);
        break;
    case Op::append:
        target.append(step.text, extra...);
        break;
    }
}

// Commits `steps` as one batch on a file holding `before`: the model's bytes, or the file kept
// with 201 when a step's line lies outside. No copy is left beside the file.
void expectBatch(const std::string& before, const std::vector<Step>& steps,
                 zorv::LineEnds lineEnds = zorv::LineEnds::detect, const std::string& newEnd = {}) {
    writeFile("f", before);
    Model model = Model::of(before, newEnd);
    bool inRange = true;
    for (const Step& step : steps) {
        inRange = inRange && model.apply(step);
    }
    std::error_code ec;
    LineFile file("f", {.lineEnds = lineEnds}, ec);
    ASSERT_FALSE(ec);
    LineFile::Edit edit = file.edit();
    for (const Step& step : steps) {
        perform(edit, step);
    }
    edit.commit(ec);
    if (inRange) {
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(readFile("f"), model.bytes());
        EXPECT_TRUE(edit.empty());
    } else {
        EXPECT_EQ(ec.value(), zorv::IoCode::lineOutOfRange);
        EXPECT_EQ(readFile("f"), before) << "nothing changes";
        EXPECT_EQ(edit.size(), steps.size()) << "the edits stay for another try";
        EXPECT_FALSE(LineFile::pending()) << "nothing to put back";
    }
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) {
        ++names;
    }
    EXPECT_EQ(names, 1U) << "no copy left beside the file";
}

struct BatchCase {
    const char* name;
    std::vector<Step> steps;
};

const std::vector<BatchCase>& batchCases() {
    static const std::vector<BatchCase> cases = {
        {"write the first line", {{Op::write, 1, "first"}}},
        {"write the last line", {{Op::write, 3, "last"}}},
        {"write past the last line", {{Op::write, 4, "x"}}},
        {"write line 0", {{Op::write, 0, "x"}}},
        {"insert at the start", {{Op::insert, 1, "new"}}},
        {"insert in the middle", {{Op::insert, 2, "new"}}},
        {"insert one past the last", {{Op::insert, 4, "new"}}},
        {"insert two past the last", {{Op::insert, 5, "new"}}},
        {"insert an empty line", {{Op::insert, 3, ""}}},
        {"erase the first line", {{Op::erase, 1, ""}}},
        {"erase the last line", {{Op::erase, 3, ""}}},
        {"erase past the last line", {{Op::erase, 4, ""}}},
        {"erase every line", {{Op::erase, 1, ""}, {Op::erase, 1, ""}, {Op::erase, 1, ""}}},
        {"erase one line too many", {{Op::erase, 1, ""}, {Op::erase, 1, ""}, {Op::erase, 2, ""}}},
        {"append", {{Op::append, 0, "tail"}}},
        {"append twice", {{Op::append, 0, "t1"}, {Op::append, 0, "t2"}}},
        {"write an appended line", {{Op::append, 0, "t"}, {Op::write, 4, "T"}}},
        {"erase an inserted line", {{Op::insert, 2, "x"}, {Op::erase, 2, ""}}},
        {"each edit on the lines the ones before left",
         {{Op::write, 3, "c"},
          {Op::insert, 1, "0"},
          {Op::erase, 2, ""},
          {Op::append, 0, "d"},
          {Op::insert, 5, "e"},
          {Op::write, 4, "D"}}},
        {"a write past the end made by erases", {{Op::erase, 1, ""}, {Op::write, 3, "x"}}},
        {"an insert that makes room for a write", {{Op::insert, 4, "x"}, {Op::write, 4, "y"}}},
        {"every kind at the end", {{Op::erase, 3, ""}, {Op::append, 0, "x"}, {Op::insert, 3, "y"}}},
    };
    return cases;
}

// Files of three lines in every shape a line end takes: each batch against the model.
TEST_F(LineFileEditTest, BatchesApplyInOrderAsOnAVectorOfLines) {
    const std::vector<std::string> files = {
        "a\nbb\nccc\n",   "a\r\nbb\r\nccc\r\n", "a\nbb\nccc",
        "a\r\nbb\r\nccc", "a\r\nbb\nccc\r\n",   std::string("\xEF\xBB\xBF") + "a\nbb\nccc\n",
        "a\rx\nbb\n\n",
    };
    for (const std::string& before : files) {
        for (const BatchCase& batch : batchCases()) {
            SCOPED_TRACE(std::string(batch.name) + " on " + testing::PrintToString(before));
            expectBatch(before, batch.steps);
        }
    }
}

// An empty file and one of a single line without its end, and the line-end options.
TEST_F(LineFileEditTest, NewLinesGetTheFilesLineEnd) {
    std::string host(zorv::Host::nativeLineEnd());
    expectBatch("", {{Op::append, 0, "a"}, {Op::append, 0, "b"}});
    EXPECT_EQ(readFile("f"), "a" + host + "b" + host);
    expectBatch("", {{Op::insert, 1, "a"}});
    expectBatch("", {{Op::write, 1, "a"}});
    expectBatch("", {{Op::erase, 1, ""}});
    expectBatch("only", {{Op::append, 0, "b"}});
    EXPECT_EQ(readFile("f"), "only" + host + "b");
    expectBatch("only", {{Op::insert, 1, "b"}});
    expectBatch("only", {{Op::erase, 1, ""}});
    EXPECT_EQ(readFile("f"), "");
    expectBatch("a\r\nb\n", {{Op::insert, 3, "c"}});
    EXPECT_EQ(readFile("f"), "a\r\nb\nc\r\n") << "the file's first line end";
    expectBatch("a\r\nb\r\n", {{Op::insert, 2, "c"}}, zorv::LineEnds::lf, "\n");
    EXPECT_EQ(readFile("f"), "a\r\nc\nb\r\n");
    expectBatch("a\nb\n", {{Op::append, 0, "c"}}, zorv::LineEnds::crlf, "\r\n");
    EXPECT_EQ(readFile("f"), "a\nb\nc\r\n");
    expectBatch(
        "\xEF\xBB\xBF"
        "a\n",
        {{Op::erase, 1, ""}, {Op::insert, 1, "b"}});
    EXPECT_EQ(readFile("f"),
              "\xEF\xBB\xBF"
              "b\n")
        << "the byte order mark stays in front";
}

// Seeded batches of random edits on random small files, LF and CR LF, against the model.
TEST_F(LineFileEditTest, RandomBatchesMatchTheModel) {
    std::mt19937 random(20270102);
    auto pick = [&](int below) {
        return static_cast<int>(random() % static_cast<unsigned>(below));
    };
    for (int round = 0; round < 300; ++round) {
        std::string end = pick(2) == 0 ? "\n" : "\r\n";
        std::string before;
        int lines = pick(6);
        for (int i = 0; i < lines; ++i) {
            before += std::string(static_cast<std::size_t>(pick(4)), static_cast<char>('a' + i));
            if (i + 1 < lines || pick(3) != 0) {
                before += end;
            }
        }
        std::vector<Step> steps;
        int count = 1 + pick(6);
        for (int i = 0; i < count; ++i) {
            auto op = static_cast<Op>(pick(4));
            steps.push_back(
                {op, pick(lines + 3), std::string(static_cast<std::size_t>(pick(5)), 'x')});
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expectBatch(before, steps);
    }
}

// Lines longer than the buffers a file is read through, ends split across them, and a long last
// line without its end.
TEST_F(LineFileEditTest, BatchesOnLargeFilesMatchTheModel) {
    std::mt19937 random(20270103);
    auto pick = [&](int below) {
        return static_cast<int>(random() % static_cast<unsigned>(below));
    };
    for (int round = 0; round < 12; ++round) {
        std::string end = round % 2 == 0 ? "\n" : "\r\n";
        std::string before;
        int lines = 150 + pick(100);
        for (int i = 0; i < lines; ++i) {
            std::size_t length = pick(4) == 0 ? static_cast<std::size_t>(pick(70000))
                                              : static_cast<std::size_t>(pick(40));
            before += std::string(length, static_cast<char>('a' + i % 26));
            before += end;
        }
        if (round % 3 == 2) {
            before += std::string(100000, 'z');  // a last line without its end, over pieces
        }
        std::vector<Step> steps;
        for (int i = 0; i < 40; ++i) {
            auto op = static_cast<Op>(pick(4));
            steps.push_back(
                {op, 1 + pick(lines), std::string(static_cast<std::size_t>(pick(300)), 'x')});
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expectBatch(before, steps);
    }
}

// The handle by which the library opened the file "f" last: the one the failing calls strike.
zorv::Host::Handle struckFile = zorv::Host::noHandle;

// Writes into it that still go through: the file is torn when the others fail.
int writesThrough = 0;

bool strikes(zorv::Host::Handle handle) { return handle == struckFile && writesThrough-- <= 0; }

// A commit whose writes into the file fail after the first, its own put-back too, leaves the
// file torn and its record standing; the next open puts the old content back from the journal,
// whose record holds the checksum of the bytes in front of the first change, wherever they end.
TEST_F(LineFileEditTest, ACommitCutOffWithItsRecordStandingIsPutBack) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the host keeps no rewrite records here";
    }
    std::string before;
    for (int i = 1; before.size() < 400000; ++i) {
        before += "row " + std::to_string(i) + ",some text of the row\r\n";
    }
    for (std::int64_t line : {3, 6000, 12800}) {
        SCOPED_TRACE(line);
        writeFile("f", before);
        LineFile file("f");
        writesThrough = 1;
        zorv::hostCalls.open = [](const char* path, unsigned flags,
                                  std::uint32_t permissions) -> zorv::Host::Handle {
            zorv::Host::Handle handle = zorv::realHostCalls.open(path, flags, permissions);
            if (std::string_view(path) == "f") {
                struckFile = handle;
            }
            return handle;
        };
        zorv::hostCalls.write = [](zorv::Host::Handle handle, const void* bytes,
                                   std::size_t count) -> std::ptrdiff_t {
            if (strikes(handle)) {
                zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
                return -1;
            }
            return zorv::realHostCalls.write(handle, bytes, count);
        };
        zorv::hostCalls.copyRange = [](zorv::Host::Handle from, zorv::Host::Handle to,
                                       std::size_t count) -> std::ptrdiff_t {
            if (strikes(to)) {
                zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
                return -1;
            }
            return zorv::realHostCalls.copyRange(from, to, count);
        };
        std::error_code ec;
        file.edit().write(line, "a longer line in place of the old").insert(line, "x").commit(ec);
        zorv::hostCalls = zorv::realHostCalls;
        EXPECT_TRUE(ec);
        EXPECT_TRUE(LineFile::pending());
        EXPECT_NE(readFile("f"), before) << "torn";
        LineFile::clearPending();
        EXPECT_EQ(LineFile("f").count(), 12848) << "put back";
        EXPECT_EQ(readFile("f"), before);
        std::size_t names = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) {
            ++names;
        }
        EXPECT_EQ(names, 1U) << "the journal goes with the put-back";
    }
}

// The clock an hour on: every file's last change lies far enough back that a memo made of it is
// trusted at once.
int clockAnHourOn(std::int64_t* nanoseconds) {
    int result = zorv::realHostCalls.clock(nanoseconds);
    *nanoseconds += std::int64_t{3600} * 1'000'000'000;
    return result;
}

// Bytes read from files by offset since it was last set to 0.
std::int64_t bytesRead = 0;

std::ptrdiff_t countingReadAt(zorv::Host::Handle handle, void* buffer, std::size_t count,
                              std::int64_t offset) {
    std::ptrdiff_t got = zorv::realHostCalls.readAt(handle, buffer, count, offset);
    bytesRead += got > 0 ? got : 0;
    return got;
}

// Whether a memo of the file "f" can be trusted where it lies, so that edits count from it.
bool memosTrustedHere() {
    zorv::Host::Handle handle = zorv::realHostCalls.open("f", zorv::Host::openRead, 0);
    zorv::Host::FileSystemFacts system;
    bool trusted = zorv::realHostCalls.fileSystem(handle, &system) == 0 && !system.remote &&
                   system.recordMovesStamp;
    zorv::realHostCalls.close(handle);
    return trusted;
}

// After a read, the handle's edits count lines from where its memo knows a line to start,
// reading the file only near the lines they touch; but only for the very file the memo was made
// for, as it stood then. Another file given the name, or the file changed in place to the same
// size with its lines moved (two lines in front made one), has its lines found afresh.
TEST_F(LineFileEditTest, EditsCountFromTheMemoOnlyForTheFileItWasMadeFor) {
    zorv::hostCalls.clock = clockAnHourOn;
    const std::vector<std::vector<Step>> batches = {
        {{Op::write, 0, "same length, other bytes"}},
        {{Op::write, 0, "a longer line than the one it replaces"}},
        {{Op::insert, 0, "new"}},
        {{Op::erase, 0, ""}},
        {{Op::write, 2, "x"}, {Op::insert, 0, "y"}, {Op::erase, 1, ""}},
    };
    enum class Change { none, otherFile, inPlace };
    for (const char* end : {"\n", "\r\n"}) {
        for (const char* mark : {"", "\xEF\xBB\xBF"}) {
            std::string before = mark;
            for (int i = 1; i <= 20'000; ++i) {
                std::string text = "row " + std::to_string(i);
                before += text + std::string(24 - text.size(), '.') + end;
            }
            // Lines 3 and 4 made one, the line end between them taken into the text.
            std::string moved = before;
            std::size_t third = moved.find(end, moved.find(end) + 1) + std::strlen(end);
            std::size_t joint = moved.find(end, third);
            moved.replace(joint, std::strlen(end), std::string(std::strlen(end), '-'));
            for (std::int64_t n : {2, 5, 9'000, 19'990}) {
                for (const std::vector<Step>& batch : batches) {
                    for (Change change : {Change::none, Change::otherFile, Change::inPlace}) {
                        SCOPED_TRACE("line " + std::to_string(n) + ", change " +
                                     std::to_string(static_cast<int>(change)) + ", end " +
                                     testing::PrintToString(std::string(end)) + ", mark " +
                                     std::to_string(*mark != 0) + ", " +
                                     std::to_string(batch.size()) + " edits, the first " +
                                     batch[0].text);
                        writeFile("f", before);
                        LineFile file("f");
                        ASSERT_EQ(file.read(n),
                                  "row " + std::to_string(n) +
                                      std::string(24 - 4 - std::to_string(n).size(), '.'));
                        const std::string& now = change == Change::none ? before : moved;
                        if (change == Change::otherFile) {
                            writeFile("g", moved);
                            std::filesystem::rename("g", "f");
                        } else if (change == Change::inPlace) {
                            // Rewritten until its stamp moves: a change within the tick of the
                            // one before could keep it, which only the racy rule catches.
                            zorv::Host::FileStamp old;
                            zorv::Host::FileStamp seen;
                            ASSERT_EQ(zorv::realHostCalls.nameStamp("f", &old), 0);
                            do {
                                writeFile("f", moved);
                                ASSERT_EQ(zorv::realHostCalls.nameStamp("f", &seen), 0);
                            } while (seen.changed == old.changed && seen.modified == old.modified);
                        }
                        Model model = Model::of(now, {});
                        LineFile::Edit edit = file.edit();
                        for (Step step : batch) {
                            step.n += n;
                            ASSERT_TRUE(model.apply(step));
                            perform(edit, step);
                        }
                        zorv::hostCalls.readAt = countingReadAt;
                        bytesRead = 0;
                        edit.commit();
                        zorv::hostCalls.readAt = zorv::realHostCalls.readAt;
                        ASSERT_EQ(readFile("f"), model.bytes());
                        // Only a journal's checksum reads the lines in front of the edit,
                        // once.
                        auto lineStart = static_cast<std::int64_t>(std::strlen(mark) +
                                                                   static_cast<std::size_t>(n - 1) *
                                                                       (24 + std::strlen(end)));
                        if (change == Change::none && n > 5'000 && batch.size() == 1 &&
                            memosTrustedHere()) {
                            EXPECT_LT(bytesRead,
                                      lineStart + static_cast<std::int64_t>(before.size()) / 4)
                                << "the lines in front of the edit are not counted again";
                        }
                    }
                }
            }
        }
    }
}

// The single calls are batches of one, with the same codes; the throwing form names the file.
TEST_F(LineFileEditTest, SingleEditsInBothErrorForms) {
    const std::string before = "a\r\nb\r\n";
    const std::vector<Step> steps = {
        {Op::insert, 1, "x"}, {Op::insert, 3, "x"}, {Op::insert, 4, "x"}, {Op::erase, 2, ""},
        {Op::erase, 3, ""},   {Op::erase, 0, ""},   {Op::append, 0, "x"}, {Op::insert, -1, "x"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.op) * 100 + static_cast<int>(step.n));
        writeFile("f", before);
        Model model = Model::of(before, {});
        bool inRange = model.apply(step);
        LineFile file("f");
        std::error_code ec;
        perform(file, step, ec);
        EXPECT_EQ(ec.value(), inRange ? 0 : zorv::IoCode::lineOutOfRange);
        EXPECT_EQ(readFile("f"), inRange ? model.bytes() : before);
        writeFile("f", before);
        try {
            perform(file, step);
            EXPECT_TRUE(inRange);
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_FALSE(inRange);
            EXPECT_EQ(error.code().value(), zorv::IoCode::lineOutOfRange);
            EXPECT_EQ(error.path1(), std::filesystem::path("f"));
        }
        EXPECT_EQ(readFile("f"), inRange ? model.bytes() : before);
    }
}

TEST_F(LineFileEditTest, BadEditsChangeNothing) {
    writeFile("f", "a\nb\n");
    LineFile file("f");
    std::error_code ec;
    file.insert(1, "x\ny", ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::lineEndInText);
    file.append("x\r", ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::lineEndInText) << "a final CR would join the line end";
    file.insert(LineFile::lineLimit + 1, "x", ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::lineOutOfRange);
    {
        auto edit = file.edit();
        edit.write(1, "new").append("more");
        EXPECT_EQ(edit.size(), 2U);
    }
    EXPECT_EQ(readFile("f"), "a\nb\n") << "a batch that goes without a commit changes nothing";
    auto edit = file.edit();
    edit.write(1, "new").append("bad\n");
    edit.commit(ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::lineEndInText);
    EXPECT_EQ(readFile("f"), "a\nb\n") << "one bad edit stops them all";
    edit.clear();
    edit.write(1, "new");
    writeFile("f", "changed\n");
    edit.commit(ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile("f"), "new\n") << "the commit reads the file as it is then";
    edit.erase(2);
    EXPECT_THROW(edit.commit(), std::filesystem::filesystem_error);
    EXPECT_EQ(readFile("f"), "new\n");

    LineFile closed;
    auto none = closed.edit();
    none.append("x");
    none.commit(ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::notOpen);
    closed.append("x", ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::notOpen);
}

// A failed commit leaves its code pending, as a failed write does: no edit runs until cleared.
TEST_F(LineFileEditTest, AFailedCommitBlocksEditsUntilCleared) {
    writeFile("f", "a\nb\n");
    LineFile file("f");
    zorv::hostCalls.write = [](zorv::Host::Handle, const void*, std::size_t) -> std::ptrdiff_t {
        zorv::Host::setLastError(TestSupport::hostErrors.noSpace);
        return -1;
    };
    std::error_code ec;
    file.edit().insert(1, "x").append("y").commit(ec);
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(ec.value(), zorv::IoCode::shortWrite);
    EXPECT_EQ(readFile("f"), "a\nb\n");
    file.erase(1, ec);
    EXPECT_EQ(ec.value(), zorv::IoCode::shortWrite);
    EXPECT_EQ(readFile("f"), "a\nb\n");
    LineFile::clearPending();
    file.erase(1, ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile("f"), "b\n");
}

// By the units' rules: CR ends a line, new lines end in CR LF, a byte 26 ends the data and
// what follows it stays.
TEST_F(LineFileEditTest, EditsByTheUnitsRules) {
    writeFile("f",
              "a\rb\r\nc\x1a"
              "tail");
    LineFile file("f", {.lineEnds = zorv::LineEnds::units});
    file.edit().insert(2, "x").erase(1).append("z").commit();
    EXPECT_EQ(readFile("f"),
              "x\r\nb\r\nc\r\nz\x1a"
              "tail");
    file.edit().erase(4).erase(3).commit();
    EXPECT_EQ(readFile("f"),
              "x\r\nb\x1a"
              "tail")
        << "and no final line end";
    EXPECT_EQ(file.count(), 2);
}

}  // namespace
