// The handle's commits with each host call failing in turn, with each kind of error: the
// commit fails with a code and the file keeps its old content, or it succeeds whole; after the
// pending code is cleared, the next open finds the whole old or new file and no copy beside it
// (unless the failing call was the removal of that copy).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <zorv/LineFile.hpp>
#include "tests/faults/FaultSupport.hpp"

namespace {

using zorv::LineFile;

struct Commit {
    const char* name;
    std::function<void(LineFile&, std::error_code&)> run;
};

std::vector<Commit> commits() {
    return {
        {"sameLength", [](LineFile& f, std::error_code& ec) { f.write(5, "LINE 5 OF IT", ec); }},
        {"insert", [](LineFile& f, std::error_code& ec) { f.insert(2, "a new line", ec); }},
        {"batch",
         [](LineFile& f, std::error_code& ec) {
             f.edit().write(1, "first").erase(3).insert(6, "six").append("end").commit(ec);
         }},
    };
}

std::vector<std::string> namesHere() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class LineFileFaults : public Faults::ScratchFolder {};

TEST_F(LineFileFaults, EveryCallOfACommitFailsInTurn) {
    std::string before;
    for (int i = 1; i <= 9; ++i) {
        before += "line " + std::to_string(i) + " of it\r\n";
    }
    for (const Commit& commit : commits()) {
        TestSupport::writeFile(Faults::userFile, before);
        std::string after;
        {
            LineFile file(Faults::userFile);
            std::error_code ec;
            commit.run(file, ec);
            ASSERT_FALSE(ec);
            after = TestSupport::readFile(Faults::userFile);
        }
        for (Faults::Fault fault :
             {Faults::Fault::ioError, Faults::Fault::noSpace, Faults::Fault::shortThenFail}) {
            for (unsigned nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(commit.name) + ", " + Faults::faultName(fault) +
                             ", call " + std::to_string(nth));
                TestSupport::writeFile(Faults::userFile, before);
                LineFile::clearPending();
                std::error_code ec;
                LineFile file(Faults::userFile);
                Faults::Plan plan;
                plan.fault = fault;
                plan.failAt = nth;
                Faults::install(plan);
                commit.run(file, ec);
                Faults::uninstall();
                const Faults::Hit& hit = Faults::firstHit();
                if (!hit.met) {
                    EXPECT_FALSE(ec);
                    EXPECT_EQ(TestSupport::readFile(Faults::userFile), after);
                    break;
                }
                std::string now = TestSupport::readFile(Faults::userFile);
                if (ec) {
                    EXPECT_TRUE(now == before || LineFile::pending())
                        << "a failed commit keeps the old content, or leaves it to the put-back";
                }
                LineFile::clearPending();
                {
                    LineFile next(Faults::userFile);
                    std::error_code countEc;
                    (void)next.count(countEc);
                    EXPECT_FALSE(countEc) << countEc.message();
                }
                now = TestSupport::readFile(Faults::userFile);
                EXPECT_TRUE(now == before || now == after) << now;
                // A call of the clean-up after the file is whole (a sync, the removal of a
                // record or of the copy, the check that the copy's name still names it) may
                // fail with the new content in place, its code reported, and may leave the copy.
                using Faults::Call;
                bool cleanUp = hit.call == Call::sync || hit.call == Call::syncFolder ||
                               hit.call == Call::removeRecord || hit.call == Call::remove ||
                               hit.call == Call::facts || hit.call == Call::stamp ||
                               hit.call == Call::nameStamp || hit.call == Call::close;
                EXPECT_TRUE(!ec || now == before || cleanUp)
                    << "a commit that failed changed nothing: " << Faults::callName(hit.call);
                if (!cleanUp) {
                    EXPECT_EQ(namesHere(), std::vector<std::string>{Faults::userFile})
                        << Faults::callName(hit.call);
                }
                for (const std::string& name : namesHere()) {
                    if (name != Faults::userFile) {
                        std::filesystem::remove(name);
                    }
                }
                ASSERT_LT(nth, 200U);
            }
        }
    }
    LineFile::clearPending();
}

}  // namespace
