// The crash-state checker itself: the states it builds from a trace, and hand-made traces of
// rewrites with and without the syncs that make them safe, under a recovery written for them.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "runtime/Host.hpp"
#include "tests/crash/CrashStates.hpp"
#include "tests/faults/FaultSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using Crash::Change;
using Crash::Event;
using Crash::Folder;
using Crash::LostTail;
using Crash::Trace;

// Builds a trace by hand: files by name, events in order.
class TraceBuilder {
public:
    TraceBuilder& existing(const std::string& name, const std::string& bytes) {
        files_[name] = trace_.addExisting(name, {bytes, 0644});
        return *this;
    }
    TraceBuilder& create(const std::string& name) {
        int file = static_cast<int>(trace_.fileNames.size());
        trace_.fileNames.push_back(name);
        files_[name] = file;
        return add({Change::create, file, name, 0, {}, 0644, 0});
    }
    TraceBuilder& remove(const std::string& name) {
        return add({Change::remove, files_.at(name), name, 0, {}, 0, 0});
    }
    TraceBuilder& truncate(const std::string& name, std::int64_t length) {
        return add({Change::truncate, files_.at(name), {}, length, {}, 0, 0});
    }
    TraceBuilder& write(const std::string& name, std::int64_t offset, const std::string& bytes) {
        return add({Change::write, files_.at(name), {}, offset, bytes, 0, 0});
    }
    TraceBuilder& sync(const std::string& name) {
        return add({Change::sync, files_.at(name), {}, 0, {}, 0, 0});
    }
    TraceBuilder& syncFolder() { return add({Change::syncFolder, -1, ".", 0, {}, 0, 0}); }
    [[nodiscard]] const Trace& trace() const { return trace_; }

private:
    TraceBuilder& add(Event event) {
        trace_.events.push_back(std::move(event));
        return *this;
    }
    Trace trace_;
    std::map<std::string, int> files_;
};

std::vector<bool> losing(const Trace& trace, const std::vector<std::size_t>& writes) {
    std::vector<bool> lost(trace.events.size(), false);
    for (std::size_t index : writes) {
        lost[index] = true;
    }
    return lost;
}

TEST(CrashModel, LostWritesKeepOldBytesAndZerosOrAShorterFileBeyondTheEnd) {
    Trace trace = TraceBuilder()
                      .existing("f", "abcdef")
                      .write("f", 2, "XY")    // 0: inside the old size
                      .write("f", 5, "PQRS")  // 1: over the end
                      .sync("f")              // 2
                      .truncate("f", 3)       // 3
                      .write("f", 3, "tail")  // 4
                      .write("f", 0, "H")     // 5
                      .create("g")            // 6
                      .write("g", 0, "new")   // 7
                      .trace();
    struct Case {
        std::size_t point;
        std::vector<std::size_t> lost;
        LostTail tail;
        std::string f;
        std::string g;  // "-" for no such name
    };
    const Case cases[] = {
        {0, {}, LostTail::zeros, "abcdef", "-"},
        {2, {}, LostTail::zeros, "abXYePQRS", "-"},
        {2, {0}, LostTail::zeros, "abcdePQRS", "-"},
        {2, {1}, LostTail::zeros, std::string("abXYef\0\0\0", 9), "-"},
        {2, {1}, LostTail::shorter, "abXYef", "-"},
        {8, {}, LostTail::zeros, "HbXtail", "new"},
        {8, {4, 5, 7}, LostTail::zeros, std::string("abX\0\0\0\0", 7), std::string(3, '\0')},
        {8, {4, 5, 7}, LostTail::shorter, "abX", ""},
        {8, {5}, LostTail::shorter, "abXtail", "new"},
    };
    for (const Case& c : cases) {
        Folder folder = Crash::replay(trace, c.point, losing(trace, c.lost), c.tail);
        std::string context =
            "cut at " + std::to_string(c.point) + ", " + std::to_string(c.lost.size()) + " lost";
        EXPECT_EQ(folder.at("f").bytes, c.f) << context;
        EXPECT_EQ(folder.count("g") != 0 ? folder.at("g").bytes : "-", c.g) << context;
    }
    // Writes made durable by the sync are never lost; the later ones may be.
    EXPECT_EQ(Crash::unsyncedWrites(trace, 2), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(Crash::unsyncedWrites(trace, 3), (std::vector<std::size_t>{}));
    EXPECT_EQ(Crash::unsyncedWrites(trace, 8), (std::vector<std::size_t>{4, 5, 7}));
}

TEST(CrashModel, RemovedNameCreatedAgainIsAnotherFile) {
    Trace trace =
        TraceBuilder().existing("f", "old").remove("f").create("f").write("f", 0, "fresh").trace();
    EXPECT_EQ(Crash::replay(trace, 1, {}, LostTail::zeros).count("f"), 0U);
    EXPECT_EQ(Crash::replay(trace, 2, {}, LostTail::zeros).at("f").bytes, "");
    EXPECT_EQ(Crash::replay(trace, 3, losing(trace, {2}), LostTail::shorter).at("f").bytes, "");
}

class CrashRecording : public Faults::ScratchFolder {};

ino_t numberOf(const char* name) {
    struct stat info {};
    return ::stat(name, &info) == 0 && info.st_nlink == 1 ? info.st_ino : 0;
}

// A state built from a recording has the files of the host that the run had, so that a record
// of a file's identity stays true; a file removed and created again is another one.
TEST_F(CrashRecording, BuiltStatesKeepTheFilesIdentities) {
    namespace Host = zorv::Host;
    TestSupport::writeFile("f", "old");
    ino_t f = numberOf("f");
    Trace trace;
    ino_t g = 0;
    ino_t second = 0;
    {
        Crash::Recorder recorder(trace, true);
        Host::Handle made = Host::open("g", Host::openWrite | Host::openCreate);
        Host::writeFull(made, "made", 4);
        Host::close(made);
        g = numberOf("g");
        zorv::hostCalls.remove("g");
        zorv::hostCalls.remove("f");
        made = Host::open("g", Host::openWrite | Host::openCreate);
        Host::close(made);
        second = numberOf("g");
    }
    ASSERT_EQ(trace.events.size(), 5U);
    EXPECT_NE(second, g);
    for (std::size_t point : std::vector<std::size_t>{2, 0, 4, 2, 5, 1}) {
        Crash::materialise(Crash::replay(trace, point, {}, LostTail::zeros));
        EXPECT_EQ(numberOf("f"), point < 4 ? f : 0) << point;
        EXPECT_EQ(numberOf("g"), point == 5 ? second : point >= 1 && point < 3 ? g : 0) << point;
        if (point == 2) {
            EXPECT_EQ(TestSupport::readFile("g"), "made");
        }
    }
}

// A rewrite protocol after a rollback journal: the old content goes to a scratch copy, a mark
// says that the file may be cut, the file is rewritten, the mark goes. The recovery puts the
// scratch copy back while a whole mark stands.
const std::string markBytes = "rewriting";

TraceBuilder journalledRewrite(bool syncScratch, bool syncFile, bool syncRemoval = true) {
    TraceBuilder builder;
    builder.existing("file", "the old content\r\n")
        .create("scratch")
        .write("scratch", 0, "the old ");
    builder.write("scratch", 8, "content\r\n");
    if (syncScratch) {
        builder.sync("scratch");
    }
    builder.create("mark").write("mark", 0, markBytes).sync("mark").syncFolder();
    builder.truncate("file", 0).write("file", 0, "the new").write("file", 7, " content\r\n");
    if (syncFile) {
        builder.sync("file");
    }
    builder.remove("mark");
    if (syncRemoval) {
        builder.syncFolder();
    }
    return builder;
}

std::string readThrough(const char* name) {
    zorv::Host::Handle file = zorv::Host::open(name, zorv::Host::openRead);
    if (file == zorv::Host::noHandle) {
        return "<missing>";
    }
    char bytes[256];
    std::ptrdiff_t got = zorv::Host::readFull(file, bytes, sizeof bytes);
    zorv::Host::close(file);
    return got < 0 ? "<unread>" : std::string(bytes, static_cast<std::size_t>(got));
}

// The recovery, through the host calls so that it can be recorded and cut off in its turn:
// while a whole mark stands, the scratch copy goes back over the file, which is synced before
// the mark goes. `markFirst` removes the mark before the copy, which a cut then defeats.
void recoverJournal(bool markFirst) {
    if (readThrough("mark") == markBytes) {
        if (markFirst) {
            zorv::hostCalls.remove("mark");
        }
        std::string old = readThrough("scratch");
        zorv::Host::Handle file = zorv::Host::open(
            "file", zorv::Host::openWrite | zorv::Host::openCreate | zorv::Host::openTruncate);
        zorv::Host::writeFull(file, old.data(), old.size());
        zorv::hostCalls.sync(file);
        zorv::Host::close(file);
    }
    zorv::hostCalls.remove("mark");
}

void recoverJournalInOrder() { recoverJournal(false); }

class CrashCheck : public Faults::ScratchFolder {};

TEST_F(CrashCheck, JournalledRewriteWithItsSyncsSurvivesEveryCut) {
    const std::vector<std::string> versions = {"the old content\r\n", "the new content\r\n"};
    Crash::CheckOptions options;
    options.recoveryCutsEvery = 1;
    Crash::CheckReport report = Crash::checkTrace(journalledRewrite(true, true).trace(), "file",
                                                  versions, recoverJournalInOrder, options);
    EXPECT_GT(report.recoveriesCut, 10U);
    EXPECT_GT(report.cuts, 14U + 3 * report.recoveriesCut);
    EXPECT_GT(report.states, report.cuts);
    EXPECT_TRUE(report.losses.empty()) << report.losses.front();
}

TEST_F(CrashCheck, MissingSyncIsFoundAsALoss) {
    const std::vector<std::string> versions = {"the old content\r\n", "the new content\r\n"};
    // Without the sync of the scratch copy before the mark and the emptying, the scratch copy
    // put back may hold zeros or nothing.
    Crash::CheckReport unsyncedScratch = Crash::checkTrace(
        journalledRewrite(false, true).trace(), "file", versions, recoverJournalInOrder, {});
    EXPECT_FALSE(unsyncedScratch.losses.empty());
    // Without the sync of the file before the mark goes, the rewrite that has returned is not
    // durable.
    Crash::CheckReport unsyncedFile = Crash::checkTrace(
        journalledRewrite(true, false).trace(), "file", versions, recoverJournalInOrder, {});
    EXPECT_FALSE(unsyncedFile.losses.empty());
    // Without the sync of the folder after the mark goes, the mark may come back, and the
    // recovery then puts the old content back over the new.
    Crash::CheckReport markBack = Crash::checkTrace(journalledRewrite(true, true, false).trace(),
                                                    "file", versions, recoverJournalInOrder, {});
    ASSERT_FALSE(markBack.losses.empty());
    EXPECT_NE(markBack.losses.front().find("sync file#0"), std::string::npos)
        << markBack.losses.front();
    // A recovery that clears the mark before the file is whole, cut off in its turn.
    Crash::CheckOptions cutRecovery;
    cutRecovery.recoveryCutsEvery = 1;
    Crash::CheckReport markFirst = Crash::checkTrace(
        journalledRewrite(true, true).trace(), "file", versions, [] { recoverJournal(true); },
        cutRecovery);
    ASSERT_FALSE(markFirst.losses.empty());
    EXPECT_EQ(markFirst.losses.front().rfind("recovery from [", 0), 0U) << markFirst.losses.front();
    // A rewrite with neither syncs nor a mark, and no recovery.
    Trace plain = TraceBuilder()
                      .existing("file", "the old content\r\n")
                      .create("scratch")
                      .write("scratch", 0, "the old content\r\n")
                      .truncate("file", 0)
                      .write("file", 0, "the new content\r\n")
                      .trace();
    EXPECT_FALSE(Crash::checkTrace(plain, "file", versions, [] {}, {}).losses.empty());
}

}  // namespace
