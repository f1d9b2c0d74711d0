// A commit of the handle killed by SIGKILL in its rebuild, the new bytes written and the
// length not yet set: the next program puts the old content back, and a user's edit made
// since past the first changed byte, keeping the length, is kept beside the file first.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <zorv/LineFile.hpp>
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineFile;

namespace {

class LineFileKill : public TestSupport::TempFolder {
protected:
    LineFileKill() : TempFolder(true) {}
};

// The pipe that the commit writes a byte to when it reaches the length of its rebuild, where
// it waits to be killed.
int reached = -1;
int lengths = 0;
int waitAtTheRebuildsLength(zorv::Host::Handle handle, std::int64_t length) {
    if (++lengths == 2) {  // the first is the journal's
        char byte = 'c';
        (void)!write(reached, &byte, 1);
        for (;;) {
            pause();
        }
    }
    return zorv::realHostCalls.truncate(handle, length);
}

// Runs `commit` on "f" in a child killed in its rebuild: false when it did not get that far.
bool killInRebuild(const std::function<void(LineFile&)>& commit) {
    return TestSupport::killWhenReached([&commit](int signal) {
        reached = signal;
        lengths = 0;
        zorv::hostCalls.truncate = waitAtTheRebuildsLength;
        LineFile file("f");
        commit(file);
    });
}

std::vector<std::string> keptCopies() {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("f.zorv-kept.", 0) == 0) {
            kept.push_back(name);
        }
    }
    return kept;
}

}  // namespace

TEST_F(LineFileKill, AUsersEditAfterAKilledCommitIsKeptAndAPlainKillLeavesNothing) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    struct Case {
        const char* what;
        std::function<void(LineFile&)> commit;
    };
    const Case cases[] = {
        {"a longer line",
         [](LineFile& f) { f.write(2, "a longer line 2, cut off in its rebuild"); }},
        {"an erase, the file torn at its old length", [](LineFile& f) { f.erase(3); }},
        {"a batch", [](LineFile& f) { f.edit().write(4, "four").insert(9, "nine").commit(); }},
    };
    const std::string old = TestSupport::numberedLines(60);
    for (const Case& kase : cases) {
        for (bool edited : {false, true}) {
            SCOPED_TRACE(std::string(kase.what) + (edited ? ", edited" : ", as the kill left it"));
            writeFile("f", old);
            ASSERT_TRUE(killInRebuild(kase.commit));
            std::string content = readFile("f");
            ASSERT_NE(content, old);
            if (edited) {
                content[content.size() - 5] = '#';  // in the last line, moved by the commit
                writeFile("f", content);
            }
            LineFile file("f");
            EXPECT_EQ(file.count(), 60);
            EXPECT_EQ(readFile("f"), old) << "the old content is back";
            std::vector<std::string> kept = keptCopies();
            ASSERT_EQ(kept.size(), edited ? 1U : 0U);
            if (edited) {
                EXPECT_EQ(readFile(kept[0]), content) << "the user's edit survives";
                std::filesystem::remove(kept[0]);
            }
        }
    }
}
