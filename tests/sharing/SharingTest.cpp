// Several programs (sharing_driver) at once on files in one folder and across folders: some
// rewrite one file together, some their own files through the same scratch name, and readers
// go through the files beside them. Each program logs every call with the clock before and
// after it; the test then checks every logged value against the writes that succeeded:
//
// - a line read holds a value written to that line, one that was current at some moment
//   while the read ran (it was written before the read ended and not yet overwritten when the
//   read began), and a count or end test matches the file's fixed number of lines;
// - a snapshot (the whole file read under a shared lock after each rewrite) is one state that
//   some order of whole writeLine calls produces: every line is a value of that line, and the
//   values of all lines were current together at one moment of the snapshot;
// - so is a copy that copyFile made of a file while others rewrote it;
// - a writeLine that left a code took no effect at all, and every code is one the library
//   gives when a lock cannot be had;
// - at the end every file holds exactly the last value written to each line, and every
//   scratch copy is one whole file (or empty, made by an open that gave up on a lock).
//
// Each program starts no pass after a time bound, so a slow host (wine) ends the run early;
// one that does not end within a far longer limit hangs, and is killed and fails the test.
// The programs start through the host's own calls (fork and exec; CreateProcess), so the same
// suite runs on every host. Runs are seeded (ZORV_SHARING_SEED overrides the seed); the checks only
// depend on the order that the locks imposed, so no interleaving makes them fail when the library
// is right.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sharing/SharingLayout.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// Codes a call may leave when a lock that it needs is held by another program.
bool isLockCode(int code) { return code == 5; }

// A file that a program opens: its name as seen from the program's folder, and its lines.
struct Use {
    std::string path;
    int fileId = 0;
    std::vector<int> lines;
    bool copies = false;  // also copied with copyFile, each pass
};

struct Program {
    std::string folder;
    std::vector<Use> uses;
};

// A file of the scenario: where it lies (from the test's folder) and the files whose lines
// may show up in it: itself, and in the scenarios where it is another program's scratch copy,
// the files copied over it.
struct TrackedFile {
    int fileId = 0;
    std::string location;
    std::vector<int> sources;
};

struct Scenario {
    const char* name;
    std::vector<std::string> folders;
    std::vector<TrackedFile> files;
    std::vector<Program> programs;
    int passes = 0;
    // How long (ms) each program waits for a lock that another holds; -1 for the library's own
    // wait. A short wait makes calls give up with 5 often, which must then touch nothing.
    int lockPatience = -1;
};

// `rest` inside the folder `root`.
std::string under(const std::string& root, const std::string& rest) {
    std::string path = root;
    path += '/';
    path += rest;
    return path;
}

// Shown by name in test output.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t always = std::numeric_limits<std::int64_t>::min();
// After this no program starts another pass; after the limit a program counts as hung.
constexpr int passTimeBound = 30;
constexpr auto programTimeLimit = std::chrono::seconds(180);

unsigned baseSeed() {
    const char* text = std::getenv("ZORV_SHARING_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 20261220U;
}

std::string join(const std::vector<int>& lines) {
    std::string text;
    for (int line : lines) {
        text += (text.empty() ? "" : ".") + std::to_string(line);
    }
    return text;
}

// The lines of the layout that hold tokens.
std::vector<int> tokenLines() {
    std::vector<int> lines;
    for (int line = 0; line < Sharing::lineCount; ++line) {
        if (line != Sharing::fillerLine) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The token lines i with i % count == index (taken from a rotation by `shift`).
std::vector<int> share(int index, int count, int shift = 0) {
    std::vector<int> all = tokenLines();
    std::vector<int> mine;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (static_cast<int>((i + static_cast<std::size_t>(shift)) %
                             static_cast<std::size_t>(count)) == index) {
            mine.push_back(all[i]);
        }
    }
    return mine;
}

// One logged call.
struct Record {
    int program = 0;
    std::string text;
    std::vector<std::string> fields;
};

struct Write {
    std::string core;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Where a token core came from.
struct Origin {
    int fileId = 0;
    int line = 0;
    int index = 0;  // in the line's list of successful writes
};

class Judge {
public:
    Judge(const Scenario& scenario, const std::vector<std::vector<Record>>& logs)
        : scenario_(scenario), logs_(logs) {
        for (const TrackedFile& file : scenario.files) {
            tracked_[file.fileId] = &file;
            history_[file.fileId].resize(Sharing::lineCount);
        }
        for (const auto& log : logs) {
            for (const Record& r : log) {
                if (r.fields[0] != "W") {
                    continue;
                }
                int fileId = std::stoi(r.fields[1]);
                int line = std::stoi(r.fields[2]);
                int code = std::stoi(r.fields[4]);
                if (code != 0) {
                    failed_[r.fields[3]] = code;
                    continue;
                }
                auto& list = history_[fileId][static_cast<std::size_t>(line)];
                origin_[r.fields[3]] = {fileId, line, static_cast<int>(list.size())};
                list.push_back({r.fields[3], std::stoll(r.fields[5]), std::stoll(r.fields[6])});
            }
        }
    }

    void checkRecords() {
        for (const auto& log : logs_) {
            for (const Record& r : log) {
                checkRecord(r);
            }
        }
    }

    // Every tracked file holds the last value written to each line.
    void checkFinalFiles(const std::string& root) {
        for (const TrackedFile& file : scenario_.files) {
            std::string content = readFile(under(root, file.location));
            if (file.sources.size() == 1) {
                std::string expected;
                for (int line = 0; line < Sharing::lineCount; ++line) {
                    const auto& list = history_[file.fileId][static_cast<std::size_t>(line)];
                    expected += line == Sharing::fillerLine ? Sharing::filler(file.fileId)
                                : list.empty()
                                    ? Sharing::padded(Sharing::initialCore(file.fileId, line))
                                    : Sharing::padded(list.back().core);
                    expected += "\r\n";
                }
                if (content != expected) {
                    fail("at the end " + file.location +
                         " does not hold the last value of each line: " +
                         join(Sharing::describeFile(content)));
                }
            } else if (std::string why = wholeFrom(content, file.sources); !why.empty()) {
                fail("at the end " + file.location + " is no whole file: " + why);
            }
        }
    }

    // Every scratch copy left in the folders is a whole state of one tracked file, or empty:
    // an openFile that gave up on a lock leaves the scratch copy it created empty, as one of a
    // file that does not open does.
    void checkScratchCopies(const std::string& root) {
        std::set<std::string> locations;
        for (const TrackedFile& file : scenario_.files) {
            locations.insert(file.location);
        }
        for (const std::string& folder : scenario_.folders) {
            for (int slot = 0; slot < 4; ++slot) {
                std::string location = folder + "/DATA$$$$." + std::to_string(slot);
                if (locations.count(location) != 0 || !TestSupport::exists(under(root, location))) {
                    continue;
                }
                std::string content = readFile(under(root, location));
                bool whole = content.empty() ||
                             std::any_of(scenario_.files.begin(), scenario_.files.end(),
                                         [&](const TrackedFile& file) {
                                             return wholeFrom(content, file.sources).empty();
                                         });
                if (!whole) {
                    fail("the scratch copy " + location +
                         " is no whole file: " + join(Sharing::describeFile(content)));
                }
            }
        }
    }

    [[nodiscard]] std::size_t failures() const { return failures_; }

private:
    static std::string join(const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) {
            text += (text.empty() ? "" : " ") + part;
        }
        return text;
    }

    void fail(const std::string& what) {
        if (++failures_ <= 20) {
            ADD_FAILURE() << scenario_.name << ": " << what;
        }
    }

    void fail(const Record& r, const std::string& what) {
        fail("program " + std::to_string(r.program) + ", \"" + r.text.substr(0, 300) +
             "\": " + what);
    }

    // Why `value` cannot be line `line` of a file made of lines of `sources` at any moment;
    // empty when it can. With one source, `validFrom` and `validTo` receive the moments it
    // was current; with several (files copied over one another) only whole values are asked.
    std::string judgeValue(const std::vector<int>& sources, int line, const std::string& value,
                           std::int64_t& validFrom, std::int64_t& validTo) {
        validFrom = always;
        validTo = never;
        if (line == Sharing::fillerLine) {
            for (int source : sources) {
                if (value == "@F" + std::to_string(source)) {
                    return {};
                }
            }
            return "the long line is not whole";
        }
        if (failed_.count(value) != 0) {
            return "the value of a writeLine that left code " + std::to_string(failed_.at(value));
        }
        int source = -1;
        int index = -1;
        for (int s : sources) {
            if (value == Sharing::initialCore(s, line)) {
                source = s;
            }
        }
        if (source < 0) {
            auto found = origin_.find(value);
            if (found == origin_.end()) {
                return "a value nobody wrote";
            }
            source = found->second.fileId;
            index = found->second.index;
            if (found->second.line != line ||
                std::find(sources.begin(), sources.end(), source) == sources.end()) {
                return "a value written to another line or file";
            }
        }
        if (sources.size() > 1) {
            return {};
        }
        const auto& list = history_[source][static_cast<std::size_t>(line)];
        if (index >= 0) {
            validFrom = list[static_cast<std::size_t>(index)].start;
        }
        std::size_t next = index < 0 ? 0 : static_cast<std::size_t>(index) + 1;
        if (next < list.size()) {
            validTo = list[next].end;
        }
        return {};
    }

    // Why `content` is not a whole file made of lines of `sources`; empty when it is.
    std::string wholeFrom(const std::string& content, const std::vector<int>& sources) {
        std::vector<std::string> lines = Sharing::describeFile(content);
        if (lines.size() != static_cast<std::size_t>(Sharing::lineCount)) {
            return std::to_string(lines.size()) + " lines: " + join(lines);
        }
        for (int line = 0; line < Sharing::lineCount; ++line) {
            std::int64_t from = 0;
            std::int64_t to = 0;
            const std::string& value = lines[static_cast<std::size_t>(line)];
            if (std::string why = judgeValue(sources, line, value, from, to); !why.empty()) {
                std::string where = "line " + std::to_string(line) + " ";
                where += value;
                where += ": ";
                return where + why;
            }
        }
        return {};
    }

    [[nodiscard]] const std::vector<int>& sourcesOf(int fileId) const {
        return tracked_.at(fileId)->sources;
    }

    void checkRecord(const Record& r) {
        const std::vector<std::string>& f = r.fields;
        const std::string& kind = f[0];
        if (kind == "D") {
            return;
        }
        if (kind == "X") {
            fail(r, "the file could not be read for a snapshot");
            return;
        }
        int fileId = std::stoi(f[1]);
        if (kind == "O") {
            int code = std::stoi(f[2]);
            if (code != 0 && !isLockCode(code)) {
                fail(r, "openFile left code " + f[2]);
            }
            return;
        }
        if (kind == "S") {
            checkSnapshot(r, fileId, 2);
            return;
        }
        if (kind == "K") {
            // A copy made by copyFile: whole, unless the copy gave up on a lock.
            if (int code = std::stoi(f[2]); code != 0) {
                if (!isLockCode(code)) {
                    fail(r, "a code that no lock explains");
                }
            } else {
                checkSnapshot(r, fileId, 3);
            }
            return;
        }
        int code = std::stoi(f[kind == "C" ? 3 : 4]);
        if (code != 0) {
            if (!isLockCode(code)) {
                fail(r, "a code that no lock explains");
            } else if (kind == "R" && f[3] != "@E") {
                fail(r, "a text with a code pending");
            }
            return;
        }
        if (kind == "C") {
            if (std::stoi(f[2]) != Sharing::lineCount + 1) {
                fail(r, "countLines of a file that always has " +
                            std::to_string(Sharing::lineCount) + " whole lines");
            }
            return;
        }
        int line = std::stoi(f[2]);
        if (kind == "A") {
            bool expected = line >= Sharing::lineCount + 1;
            if ((f[3] == "1") != expected) {
                fail(r, "atEnd of a file that always has " + std::to_string(Sharing::lineCount) +
                            " whole lines");
            }
            return;
        }
        if (kind == "W") {
            return;
        }
        // R: a line read.
        if (line >= Sharing::lineCount) {
            if (f[3] != "@E") {
                fail(r, "a text read past the last line");
            }
            return;
        }
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::string why = judgeValue(sourcesOf(fileId), line, f[3], from, to);
        std::int64_t start = std::stoll(f[5]);
        std::int64_t end = std::stoll(f[6]);
        if (why.empty() && (from > end || to < start)) {
            why = "a value not current while the read ran";
        }
        if (!why.empty()) {
            fail(r, why);
        }
    }

    // A whole file as it stood at one moment between the clock values at fields `times` and
    // `times` + 1; its lines follow them.
    void checkSnapshot(const Record& r, int fileId, std::size_t times) {
        const std::vector<std::string>& f = r.fields;
        std::int64_t earliest = std::stoll(f[times]);
        std::int64_t latest = std::stoll(f[times + 1]);
        const std::size_t first = times + 2;
        if (f.size() != first + static_cast<std::size_t>(Sharing::lineCount)) {
            fail(r, "a file of " + std::to_string(f.size() - first) + " lines");
            return;
        }
        for (int line = 0; line < Sharing::lineCount; ++line) {
            std::int64_t from = 0;
            std::int64_t to = 0;
            std::string why = judgeValue(sourcesOf(fileId), line,
                                         f[first + static_cast<std::size_t>(line)], from, to);
            if (!why.empty()) {
                fail(r, "line " + std::to_string(line) + ": " + why);
                return;
            }
            earliest = std::max(earliest, from);
            latest = std::min(latest, to);
        }
        if (earliest > latest) {
            fail(r,
                 "lines that were never current together: no order of whole writeLine calls gives "
                 "this file");
        }
    }

    const Scenario& scenario_;
    const std::vector<std::vector<Record>>& logs_;
    std::map<int, const TrackedFile*> tracked_;
    std::map<int, std::vector<std::vector<Write>>> history_;
    std::map<std::string, Origin> origin_;
    std::map<std::string, int> failed_;
    std::size_t failures_ = 0;
};

std::vector<Record> readLog(const std::string& path, int program) {
    std::vector<Record> records;
    std::istringstream in(readFile(path));
    std::string text;
    while (std::getline(in, text)) {
        Record r{program, text, {}};
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            r.fields.push_back(word);
        }
        if (!r.fields.empty()) {
            records.push_back(std::move(r));
        }
    }
    return records;
}

class SharingTest : public TestSupport::TempFolder, public ::testing::WithParamInterface<Scenario> {
protected:
    SharingTest() : TempFolder(true) {}
};

TEST_P(SharingTest, EveryStateIsOneThatWholeWritesGiveAndNothingIsLost) {
    const Scenario& scenario = GetParam();
    const std::string root = folder();
    for (const std::string& name : scenario.folders) {
        ASSERT_TRUE(TestSupport::makeFolder(under(root, name)));
    }
    ASSERT_TRUE(TestSupport::makeFolder(root + "/logs"));
    for (const TrackedFile& file : scenario.files) {
        writeFile(under(root, file.location), Sharing::initialContent(file.fileId));
    }
    const unsigned seed = baseSeed();
    RecordProperty("seed", static_cast<int>(seed));

    // The programs wait for this file, so that they all start together.
    const std::string go = root + "/logs/go";
    std::vector<std::unique_ptr<TestSupport::ChildProgram>> children;
    for (std::size_t p = 0; p < scenario.programs.size(); ++p) {
        const Program& program = scenario.programs[p];
        std::vector<std::string> args = {"run",
                                         under(root, "logs/" + std::to_string(p) + ".log"),
                                         std::to_string(seed + 7919U * static_cast<unsigned>(p)),
                                         std::to_string(scenario.passes),
                                         std::to_string(passTimeBound),
                                         std::to_string(scenario.lockPatience),
                                         std::to_string(p),
                                         go};
        for (const Use& use : program.uses) {
            std::string lines = join(use.lines);
            if (use.copies) {
                lines += lines.empty() ? "copy" : ".copy";
            }
            args.push_back(use.path + "," + std::to_string(use.fileId) + "," + lines);
        }
        children.push_back(std::make_unique<TestSupport::ChildProgram>());
        ASSERT_TRUE(children.back()->start(SHARING_DRIVER, args, under(root, program.folder),
                                           root + "/logs/" + std::to_string(p) + ".err"))
            << "program " << p << " did not start";
    }
    auto began = std::chrono::steady_clock::now();
    writeFile(go, "");  // all start now

    std::vector<TestSupport::ChildResult> status(children.size());
    std::vector<bool> ended(children.size(), false);
    std::size_t running = children.size();
    bool expired = false;
    while (running > 0) {
        for (std::size_t p = 0; p < children.size(); ++p) {
            if (!ended[p] && children[p]->ended()) {
                status[p] = children[p]->wait();
                ended[p] = true;
                --running;
            }
        }
        if (running > 0 && std::chrono::steady_clock::now() - began > programTimeLimit) {
            expired = true;
            for (std::size_t p = 0; p < children.size(); ++p) {
                if (!ended[p]) {
                    children[p]->stop(TestSupport::Stop::kill);
                    status[p] = children[p]->wait();
                    ADD_FAILURE() << scenario.name << ": program " << p << " did not end within "
                                  << programTimeLimit.count() << " s and was killed";
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    ASSERT_FALSE(expired) << "seed " << seed;

    std::vector<std::vector<Record>> logs;
    std::map<std::string, int> codes;
    std::size_t calls = 0;
    for (std::size_t p = 0; p < children.size(); ++p) {
        const std::string log = root + "/logs/" + std::to_string(p) + ".log";
        EXPECT_TRUE(status[p].exitStatus == 0 && status[p].signal == 0)
            << scenario.name << ": program " << p << " ended with status " << status[p].exitStatus
            << " (signal " << status[p].signal
            << "): " << readFile(root + "/logs/" + std::to_string(p) + ".err");
        logs.push_back(readLog(log, static_cast<int>(p)));
        const auto& records = logs.back();
        EXPECT_TRUE(!records.empty() && records.back().fields[0] == "D")
            << scenario.name << ": program " << p << " did not finish its log";
        int writes = 0;
        int reads = 0;
        for (const Record& r : records) {
            const std::string& kind = r.fields[0];
            if (kind == "S" || kind == "D" || kind == "X") {
                continue;
            }
            ++calls;
            const std::string& code = r.fields[kind == "O" || kind == "K" ? 2
                                               : kind == "C"              ? 3
                                                                          : 4];
            std::string counted = kind;
            counted += '=';
            ++codes[counted + code];
            writes += kind == "W" && code == "0" ? 1 : 0;
            reads += kind == "R" && code == "0" ? 1 : 0;
        }
        bool writer =
            std::any_of(scenario.programs[p].uses.begin(), scenario.programs[p].uses.end(),
                        [](const Use& use) { return !use.lines.empty(); });
        // With the library's own wait every program gets through; with none, on a slow machine
        // (an emulator) a program may lose every race, and its calls only have to fail cleanly.
        if (scenario.lockPatience < 0) {
            EXPECT_TRUE(!writer || writes > 0)
                << scenario.name << ": program " << p << " never wrote";
            EXPECT_GT(reads, 0) << scenario.name << ": program " << p << " never read";
        }
    }

    Judge judge(scenario, logs);
    judge.checkRecords();
    judge.checkFinalFiles(root);
    judge.checkScratchCopies(root);
    EXPECT_EQ(judge.failures(), 0U) << "seed " << seed;

    std::string summary;
    for (const auto& [what, count] : codes) {
        summary += " " + what + ":" + std::to_string(count);
    }
    std::printf("%s: %zu programs, %zu calls in %lld ms, seed %u; calls by kind=code:%s\n",
                scenario.name, children.size(), calls, static_cast<long long>(took.count()), seed,
                summary.c_str());
}

const char* const impatientNames[] = {
    "OneFolderOwnFilesOneScratchNameNoWaiting", "TwoFoldersOneFileNoWaiting",
    "EightProgramsTwoFoldersTwoFilesNoWaiting", "OneProgramsFileIsAnothersScratchCopyNoWaiting",
    "EachProgramsFileIsTheOthersScratchCopyNoWaiting"};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> list;
    const std::vector<int> all = tokenLines();
    // Three programs in one folder, each rewriting its own file in slot 0, so all three make
    // their scratch copies under one name; one reader beside them (which also copies a file
    // with copyFile) and one in another folder.
    list.push_back({"OneFolderOwnFilesOneScratchName",
                    {"a", "b"},
                    {{0, "a/one.dat", {0}}, {1, "a/two.dat", {1}}, {2, "a/three.dat", {2}}},
                    {{"a", {{"one.dat", 0, all}}},
                     {"a", {{"two.dat", 1, all}}},
                     {"a", {{"three.dat", 2, all}}},
                     {"a", {{"one.dat", 0, {}}, {"two.dat", 1, {}, true}, {"three.dat", 2, {}}}},
                     {"b", {{"../a/one.dat", 0, {}}, {"../a/three.dat", 2, {}}}}},
                    40});
    // Four programs in two folders rewriting distinct lines of one file, with readers in both
    // folders and a third (which also copies the file).
    list.push_back({"TwoFoldersOneFile",
                    {"a", "b", "c", "common"},
                    {{0, "common/data.dat", {0}}},
                    {{"a", {{"../common/data.dat", 0, share(0, 4)}}},
                     {"b", {{"../common/data.dat", 0, share(1, 4)}}},
                     {"a", {{"../common/data.dat", 0, share(2, 4)}}},
                     {"b", {{"../common/data.dat", 0, share(3, 4)}}},
                     {"a", {{"../common/data.dat", 0, {}}}},
                     {"c", {{"../common/data.dat", 0, {}, true}}}},
                    40});
    // Eight programs in two folders, each on two shared files (slots 0 and 1), every program
    // writing some lines of both and reading the rest.
    Scenario eight{"EightProgramsTwoFoldersTwoFiles",
                   {"a", "b"},
                   {{0, "a/shared.dat", {0}}, {1, "b/other.dat", {1}}},
                   {},
                   25};
    for (int p = 0; p < 8; ++p) {
        bool inA = p < 4;
        eight.programs.push_back({inA ? "a" : "b",
                                  {{inA ? "shared.dat" : "../a/shared.dat", 0, share(p, 8), p == 7},
                                   {inA ? "../b/other.dat" : "other.dat", 1, share(p, 8, 4)}}});
    }
    list.push_back(eight);
    // Program A's file is named DATA$$$$.0 in the folder where program B works on slot 0: each
    // scratch copy that B makes replaces A's file with B's, so A's file may hold B's lines,
    // but only ever whole lines of a whole file, and every program ends.
    list.push_back({"OneProgramsFileIsAnothersScratchCopy",
                    {"a", "c"},
                    {{0, "a/DATA$$$$.0", {0, 2}}, {2, "a/b.dat", {2}}},
                    {{"c", {{"../a/DATA$$$$.0", 0, all}}},
                     {"a", {{"b.dat", 2, all}}},
                     {"c", {{"../a/b.dat", 2, {}, true}, {"../a/DATA$$$$.0", 0, {}, true}}}},
                    40});
    // Each program's file is the other's scratch copy: the locks each rewrite takes, on its
    // file and on its scratch copy, come in opposite orders in the two programs.
    list.push_back({"EachProgramsFileIsTheOthersScratchCopy",
                    {"a", "b"},
                    {{0, "b/DATA$$$$.0", {0, 1}}, {1, "a/DATA$$$$.0", {0, 1}}},
                    {{"a", {{"../b/DATA$$$$.0", 0, all}}}, {"b", {{"../a/DATA$$$$.0", 1, all}}}},
                    40});
    // The same with locks that are given up at once when another program holds them: many
    // calls fail with 5, and each of them must leave every file as it was.
    for (std::size_t i = 0; i < 5; ++i) {
        Scenario impatient = list[i];
        impatient.name = impatientNames[i];
        impatient.lockPatience = 0;
        list.push_back(impatient);
    }
    return list;
}

std::string scenarioName(const ::testing::TestParamInfo<Scenario>& scenario) {
    return scenario.param.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, SharingTest, ::testing::ValuesIn(scenarios()), scenarioName);

}  // namespace
