// A cut-off rewrite put right against another local user and a careless one: each program is a
// process of its own, each cut a real SIGKILL inside the rebuild, and the other user a real
// one (made with useradd when the suite runs as root). Nothing another user plants makes the
// library read, write, rename or block a file of the user's; nothing the user wrote after the
// cut is lost; a volume back under another device number is still put right; a copy whose
// file lost its record is kept; and no file is refused for ever.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/Host.hpp"
#include "tests/support/SlotReset.hpp"
#include "tests/support/TestSupport.hpp"

using namespace zorv::LineFiles;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// The pipe a child reports through: what `body` returned, or "<died>".
std::string inChild(const std::function<std::string()>& body, uid_t uid = 0, gid_t gid = 0,
                    gid_t group = 0) {
    int link[2];
    if (pipe(link) != 0) {
        return "<no pipe>";
    }
    pid_t child = fork();
    if (child == 0) {
        close(link[0]);
        bool ok = uid == 0 || (setgroups(1, &group) == 0 && setgid(gid) == 0 && setuid(uid) == 0);
        std::string result = ok ? body() : "<not the user>";
        std::size_t done = 0;
        while (done < result.size()) {
            ssize_t put = write(link[1], result.data() + done, result.size() - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        _exit(0);
    }
    close(link[1]);
    std::string result;
    char chunk[4096];
    for (ssize_t got; (got = read(link[0], chunk, sizeof chunk)) > 0;) {
        result.append(chunk, static_cast<std::size_t>(got));
    }
    close(link[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? result : "<died>";
}

// The code the calls in `body` left, from a fresh start of the unit.
int codeOf(const std::function<void()>& body) {
    TestSupport::resetLineFiles();
    zorv::pendingIoError = 0;
    body();
    return zorv::pendingIoError;
}

// The pipe that the rewrite waits on: it writes a byte there when it reaches its rebuild.
int cutSignal = -1;
int truncations = 0;
int waitAtSecondCut(zorv::Host::Handle handle, std::int64_t length) {
    if (++truncations == 2) {
        char byte = 'c';
        (void)!write(cutSignal, &byte, 1);
        for (;;) {
            pause();
        }
    }
    return zorv::realHostCalls.truncate(handle, length);
}

// Kills a program (as `uid`, 0 for this one) in the middle of a rewrite of line `line` of
// `name` in `folder`, the new bytes in and the old length still set. False when it did not
// get that far.
bool cutRewrite(const std::string& folder, const std::string& name, int line, uid_t uid = 0,
                gid_t gid = 0, gid_t group = 0) {
    return TestSupport::killWhenReached([&](int reached) {
        if ((uid != 0 && (setgroups(1, &group) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) ||
            chdir(folder.c_str()) != 0) {
            _exit(2);
        }
        TestSupport::resetLineFiles();
        const ShortText file(name);
        openFile(file, 't');
        moveTo(file, line);
        cutSignal = reached;
        truncations = 0;
        zorv::hostCalls.truncate = waitAtSecondCut;
        writeLine(file, "the new line, longer than the one it replaces, cut off");
    });
}

std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool hasRecord(const std::string& path) {
    return getxattr(path.c_str(), "user.zorv.rewrite", nullptr, 0) > 0;
}

// The record of `path`, read as any user who may read the file reads it.
bool recordOf(const std::string& path, RecoveryRecord& record) {
    unsigned char bytes[recordMost];
    ssize_t got = getxattr(path.c_str(), "user.zorv.rewrite", bytes, sizeof bytes);
    return got > 0 && decodeRecord(bytes, static_cast<std::size_t>(got), record);
}

// Who a file is, as the library names it in a record.
FileObject objectOfPath(const std::string& path, unsigned flags) {
    zorv::Host::Handle handle = zorv::Host::open(path.c_str(), flags);
    zorv::Host::FileFacts facts;
    FileObject object;
    if (handle != zorv::Host::noHandle && zorv::hostCalls.facts(handle, &facts) == 0) {
        object = FileObject{facts.volume, facts.identity, facts.birth};
    }
    if (handle != zorv::Host::noHandle) {
        zorv::Host::close(handle);
    }
    return object;
}

// What another user plants: a perfect record, on the file `on` (opened with `flags`).
bool plant(const std::string& on, unsigned flags, const RecoveryRecord& record) {
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    zorv::Host::Handle handle = zorv::Host::open(on.c_str(), flags);
    bool planted = handle != zorv::Host::noHandle &&
                   zorv::Host::writeRecord(handle, bytes, length) == zorv::Host::RecordResult::done;
    if (handle != zorv::Host::noHandle) {
        zorv::Host::close(handle);
    }
    return planted;
}

class CutRewriteAttack : public TestSupport::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        TestSupport::resetLineFiles();
        zorv::setLockPatience(300);
        ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
    }
    void TearDown() override {
        TestSupport::resetLineFiles();
        zorv::setLockPatience(5000);
        TempFolder::TearDown();
    }
    // The user whose files these are and another in the same group; false with the reason
    // when they cannot be had here.
    bool twoUsers(std::string& reason) {
        if (geteuid() != 0) {
            reason = "needs root, to make a second user and run each user's program as that user";
            return false;
        }
        if (!TestSupport::rewriteRecordsKept()) {
            reason = "the test folder's file system keeps no rewrite records";
            return false;
        }
        if (getgrnam("zorvshare") == nullptr &&
            std::system("groupadd zorvshare >/dev/null 2>&1") != 0) {
            reason = "groupadd could not make the shared group";
            return false;
        }
        for (const char* user : {"zorvowner", "zorvother"}) {
            std::string make = std::string("useradd -M -N -g zorvshare -s /usr/sbin/nologin ") +
                               user + " >/dev/null 2>&1";
            if (getpwnam(user) == nullptr && std::system(make.c_str()) != 0) {
                reason = "useradd could not make the second user";
                return false;
            }
        }
        const passwd* owner = getpwnam("zorvowner");
        const passwd* other = getpwnam("zorvother");
        if (owner == nullptr || other == nullptr) {
            reason = "the users are not there";
            return false;
        }
        owner_ = owner->pw_uid;
        other_ = other->pw_uid;
        group_ = getgrnam("zorvshare")->gr_gid;
        return true;
    }
    std::string asOwner(const std::function<std::string()>& body) {
        return inChild(body, owner_, group_, group_);
    }
    std::string asOther(const std::function<std::string()>& body) {
        return inChild(body, other_, group_, group_);
    }
    // A file of the owner's with `bytes` and `mode`, in the shared group.
    void ownersFile(const std::string& path, const std::string& bytes, mode_t mode) {
        writeFile(path, bytes);
        ASSERT_EQ(chown(path.c_str(), owner_, group_), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    uid_t owner_ = 0;
    uid_t other_ = 0;
    gid_t group_ = 0;
};

// What the owner's program gets from opening `name` and reading its first line: the codes and
// the failure's detail.
std::string openAndRead(const std::string& name) {
    std::string result;
    int open = codeOf([&] { openFile(ShortText(name), 't'); });
    std::string detail(zorv::firstIoFailure().name.view());
    detail += ": ";
    detail += zorv::firstIoFailure().detail.view();
    zorv::pendingIoError = 0;
    (void)readLine(ShortText(name));
    result = "open=" + std::to_string(open) + " read=" + std::to_string(zorv::pendingIoError);
    return result + " " + detail;
}

}  // namespace

// Another user who may write a shared file and a file of the owner's that is
// group-writable plants a record on both naming the owner's file as the copy. The owner's
// next read of the shared file is refused, and neither file is read, written or renamed.
TEST_F(CutRewriteAttack, ARecordNamingAFileThatIsNotTheLibrarysCopyIsRefused) {
    std::string reason;
    if (!twoUsers(reason)) {
        GTEST_SKIP() << reason;
    }
    struct Case {
        const char* what;
        const char* victim;
        mode_t mode;
        std::int64_t
            kept;  // 1: the shared file's first byte differs, so that the copy would be set aside
    };
    const Case cases[] = {
        {"a write-only file of the owner's read into the shared file", "secret.txt", 0620, 0},
        {"a group-writable file of the owner's renamed aside", "notes.txt", 0664, 1},
        {"a group-writable file at a scratch name", "DATA$$$$.7", 0660, 0},
    };
    // The owner's folder, where the owner's program works and the other user may not write.
    ASSERT_EQ(mkdir("home", 0755), 0);
    ASSERT_EQ(chown("home", owner_, group_), 0);
    ASSERT_EQ(chdir("home"), 0);
    const std::string home = folder() + "/home";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string victim = home + "/" + c.victim;
        const std::string content = std::string("the owner's own ") + c.victim + "\r\n";
        ownersFile(c.victim, content, c.mode);
        writeFile("shared.txt", "a shared file\r\n");
        ASSERT_EQ(chown("shared.txt", other_, group_), 0);
        ASSERT_EQ(chmod("shared.txt", 0666), 0);
        std::string planted = asOther([&] {
            RecoveryRecord record;
            (void)zorv::hostCalls.randomBytes(record.nonce, sizeof record.nonce);
            record.file = objectOfPath("shared.txt", zorv::Host::openRead | zorv::Host::openWrite);
            record.scratch = objectOfPath(victim, zorv::Host::openWrite);
            record.oldSize = static_cast<std::int64_t>(content.size());
            record.kept = c.kept;
            record.scratchName = ShortText(victim);
            bool done = plant("shared.txt", zorv::Host::openRead | zorv::Host::openWrite, record) &&
                        plant(victim, zorv::Host::openWrite, record);
            return std::string(done ? "planted" : "not planted");
        });
        ASSERT_EQ(planted, "planted");

        std::string seen = asOwner(
            [&] { return chdir(home.c_str()) == 0 ? openAndRead("shared.txt") : "<no folder>"; });
        EXPECT_EQ(seen.substr(0, 14), "open=5 read=5 ") << seen;
        EXPECT_NE(seen.find(c.victim), std::string::npos) << "the refusal names the copy: " << seen;
        EXPECT_NE(seen.find("recoverFile"), std::string::npos) << "and the way out: " << seen;
        EXPECT_EQ(readFile("shared.txt"), "a shared file\r\n");
        EXPECT_EQ(readFile(c.victim), content);
        EXPECT_EQ(namesIn(".", std::string(c.victim) + "."), std::vector<std::string>{});
        std::remove(c.victim);
        std::remove("shared.txt");
    }
    ASSERT_EQ(chdir(folder().c_str()), 0);
}

// A copy made while its file was readable by all is the owner's alone, and the name
// it is set aside under is drawn afresh: a file that another user planted under the name the
// record's random number gives, in a shared sticky folder, blocks nothing.
TEST_F(CutRewriteAttack, APlantedSetAsideNameBlocksNothing) {
    std::string reason;
    if (!twoUsers(reason)) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(mkdir("pub", 01777), 0);
    ASSERT_EQ(chmod("pub", 01777), 0);
    const std::string pub = folder() + "/pub";
    const std::string old = TestSupport::numberedLines(30);
    ownersFile("pub/f.txt", old, 0644);
    ASSERT_TRUE(cutRewrite(pub, "f.txt", 5, owner_, group_, group_));
    struct stat copy {};
    ASSERT_EQ(stat("pub/DATA$$$$.0", &copy), 0);
    EXPECT_EQ(copy.st_mode & 077, 0U) << "the copy is the owner's alone";

    // The other user reads the record where it can and plants under the names it gives.
    std::string planted = asOther([&] {
        RecoveryRecord record;
        if (!recordOf(pub + "/f.txt", record)) {
            return std::string("no record read");
        }
        std::string names;
        constexpr char digits[] = "0123456789abcdef";
        std::string suffix = ".";
        for (int i = 0; i < 8; ++i) {
            suffix += digits[record.nonce[i] >> 4];
            suffix += digits[record.nonce[i] & 15];
        }
        std::string setAside = std::string(record.scratchName.view()) + suffix;
        std::string setAsideInPub = pub;
        setAsideInPub += "/DATA$$$$.0";
        setAsideInPub += suffix;
        for (const std::string& at : {setAside, setAsideInPub}) {
            writeFile(at, "planted\r\n");
            names += TestSupport::exists(at) ? "+" : "-";
        }
        return names;
    });
    ASSERT_EQ(planted.substr(0, 1), "+") << planted;
    const std::vector<std::string> plantedNames = namesIn("pub", "DATA$$$$.0.");

    // The owner changed the file's start since the cut: the copy is set aside, and the file's
    // content stands.
    ASSERT_EQ(truncate("pub/f.txt", 0), 0);
    writeFile("pub/f.txt", "the owner's own new start\r\n");
    std::string seen = asOwner([&] {
        if (chdir(pub.c_str()) != 0) {
            return std::string("<no folder>");
        }
        return openAndRead("f.txt");
    });
    EXPECT_EQ(seen.substr(0, 13), "open=0 read=0") << seen;
    EXPECT_EQ(readFile("pub/f.txt"), "the owner's own new start\r\n");
    bool kept = false;
    for (const std::string& name : namesIn("pub", "DATA$$$$.0.")) {
        if (std::find(plantedNames.begin(), plantedNames.end(), name) != plantedNames.end()) {
            EXPECT_EQ(readFile("pub/" + name), "planted\r\n") << "a planted file was touched";
            continue;
        }
        struct stat info {};
        ASSERT_EQ(stat(("pub/" + name).c_str(), &info), 0);
        kept = kept || (info.st_uid == owner_ && readFile("pub/" + name) == old);
    }
    EXPECT_TRUE(kept) << "the old content is kept, set aside under a name of its own";
}

// After a cut at line 0 the user wrote the file anew, cut it and wrote on, or
// appended to it: the old content goes back, and what the user wrote is kept beside the file
// under NAME.zorv-kept. and 16 hex digits. A cut with no edit leaves nothing extra.
TEST_F(CutRewriteAttack, WhatTheUserWroteSinceTheCutIsKeptBesideTheFile) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the test folder's file system keeps no rewrite records";
    }
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"no edit", [] {}},
        {"written anew", [] { writeFile("a.txt", "USER-EDIT\r\n"); }},
        {"cut and written on",
         [] {
             ASSERT_EQ(truncate("a.txt", 40), 0);
             TestSupport::appendFile("a.txt", "the user's own end\r\n");
         }},
        {"appended to (>>)", [] { TestSupport::appendFile("a.txt", "APPENDED\r\n"); }},
        {"written at its end after a seek",
         [] {
             FILE* file = std::fopen("a.txt", "r+b");
             ASSERT_NE(file, nullptr);
             ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
             std::fputs("AT THE END\r\n", file);
             std::fclose(file);
         }},
    };
    const std::string old = TestSupport::numberedLines(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : namesIn(".", "")) {
            std::remove(name.c_str());
        }
        writeFile("a.txt", old);
        ASSERT_EQ(chmod("a.txt", 0644), 0);  // readable by all: what is kept of it is not
        ASSERT_TRUE(cutRewrite(folder(), "a.txt", 0));
        ASSERT_EQ(readFile("a.txt").substr(0, 9), "the new l");
        c.edit();
        const std::string edited = readFile("a.txt");
        std::string seen = inChild([] {
            int code = codeOf([] { (void)countLines("a.txt"); });
            return std::to_string(code);
        });
        EXPECT_EQ(seen, "0");
        EXPECT_TRUE(readFile("a.txt") == old) << "the old content is back";
        std::vector<std::string> kept = namesIn(".", "a.txt.zorv-kept.");
        if (std::string(c.what) == "no edit") {
            EXPECT_TRUE(kept.empty()) << "a plain cut leaves nothing extra";
        } else {
            ASSERT_EQ(kept.size(), 1U);
            EXPECT_EQ(kept[0].size(), std::string("a.txt.zorv-kept.").size() + 16);
            EXPECT_TRUE(readFile(kept[0]) == edited) << "what the user wrote is kept";
            struct stat facts {};
            ASSERT_EQ(stat(kept[0].c_str(), &facts), 0);
            EXPECT_EQ(facts.st_mode & 07777, 0600U) << "kept content is the user's alone";
        }
        EXPECT_FALSE(hasRecord("a.txt"));
    }
}

// The file's record was taken away by hand (or by a tool that drops extended
// attributes): the copy, the only whole old content, is kept when the next openFile makes a
// new one, and the file is put back from it by the documented call.
TEST_F(CutRewriteAttack, ACopyWhoseFileLostItsRecordIsKept) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the test folder's file system keeps no rewrite records";
    }
    std::string old;
    for (int i = 0; old.size() < 3'000'000; ++i) {
        old += "line " + std::to_string(i) + " of a file of some megabytes\r\n";
    }
    writeFile("a.txt", old);
    ASSERT_TRUE(cutRewrite(folder(), "a.txt", 3));
    const std::string torn = readFile("a.txt");
    ASSERT_EQ(removexattr("a.txt", "user.zorv.rewrite"), 0);
    EXPECT_EQ(inChild([] { return std::to_string(codeOf([] { openFile("a.txt", 't'); })); }), "0");
    std::vector<std::string> aside = namesIn(".", "DATA$$$$.0.");
    ASSERT_EQ(aside.size(), 1U) << "the copy is set aside";
    EXPECT_TRUE(readFile(aside[0]) == old);
    EXPECT_TRUE(readFile("DATA$$$$.0") == torn) << "and a new copy made";

    EXPECT_EQ(inChild([&] {
                  return std::to_string(codeOf([&] { recoverFile("a.txt", ShortText(aside[0])); }));
              }),
              "0");
    EXPECT_TRUE(readFile("a.txt") == old);
    std::vector<std::string> kept = namesIn(".", "a.txt.zorv-kept.");
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(readFile(kept[0]) == torn) << "what the file held is kept before the put-back";
}

// No file is refused for ever. A copy removed, renamed or linked: the refusal names
// the copy and the way out, and acceptFile or recoverFile take it; a folder renamed with the
// file and its copy in it, and a folder whose set-aside names would pass 255 bytes, are put
// right by themselves.
TEST_F(CutRewriteAttack, NoFileIsRefusedForEver) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "the test folder's file system keeps no rewrite records";
    }
    const std::string old = TestSupport::numberedLines(60);
    struct Case {
        const char* what;
        std::function<void()> after;   // what the user did after the cut
        std::function<void()> wayOut;  // the call that gets out, or none
        bool putRight;                 // the old content comes back
    };
    const Case cases[] = {
        {"copy removed", [] { std::remove("w/DATA$$$$.0"); }, [] { acceptFile("a.txt"); }, false},
        {"copy renamed", [] { std::rename("w/DATA$$$$.0", "w/saved.dat"); },
         [] { recoverFile("a.txt", "saved.dat"); }, true},
        {"copy kept as a hard link",
         [] { ASSERT_TRUE(TestSupport::makeHardLink("w/DATA$$$$.0", "w/extra.dat")); },
         [] {
             recoverFile("a.txt", "extra.dat");
             std::remove("extra.dat");
         },
         true},
        {"folder renamed", [] { std::rename("w", "w2"); }, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("w");
        std::filesystem::remove_all("w2");
        ASSERT_TRUE(TestSupport::makeFolder("w"));
        writeFile("w/a.txt", old);
        ASSERT_TRUE(cutRewrite(folder() + "/w", "a.txt", 4));
        const std::string torn = readFile("w/a.txt");
        c.after();
        const std::string where =
            folder() + (std::string(c.what) == "folder renamed" ? "/w2" : "/w");
        std::string seen = inChild([&] {
            if (chdir(where.c_str()) != 0) {
                return std::string("<no folder>");
            }
            std::string first = openAndRead("a.txt");
            if (!c.wayOut) {
                return first;
            }
            int out = codeOf(c.wayOut);
            return first + "|" + std::to_string(out) + "|" + openAndRead("a.txt");
        });
        if (!c.wayOut) {
            EXPECT_EQ(seen.substr(0, 13), "open=0 read=0") << seen;
        } else {
            EXPECT_EQ(seen.substr(0, 14), "open=5 read=5 ") << seen;
            EXPECT_NE(seen.find("DATA$$$$.0"), std::string::npos) << "names the copy: " << seen;
            EXPECT_TRUE(seen.find("acceptFile") != std::string::npos ||
                        seen.find("move this one") != std::string::npos)
                << "and the way out: " << seen;
            EXPECT_NE(seen.find("|0|open=0 read=0"), std::string::npos) << seen;
        }
        EXPECT_TRUE(readFile(where + "/a.txt") == (c.putRight ? old : torn));
    }

    // A working folder whose name and a set-aside name pass 255 bytes.
    std::string deep = folder();
    std::string step(60, 'd');
    while (deep.size() + 1 + 10 + 17 <= 255) {
        deep += "/" + step.substr(0, std::min<std::size_t>(60, 255 - 11 - 17 - deep.size()));
        ASSERT_TRUE(TestSupport::makeFolder(deep));
    }
    ASSERT_LE(deep.size() + 11, 255U);
    writeFile(deep + "/a.txt", old);
    ASSERT_TRUE(cutRewrite(deep, "a.txt", 4));
    writeFile(deep + "/a.txt", "the user's own\r\n");  // so that the copy is set aside
    std::string seen = inChild([&] {
        if (chdir(deep.c_str()) != 0) {
            return std::string("<no folder>");
        }
        return openAndRead("a.txt");
    });
    EXPECT_EQ(seen.substr(0, 13), "open=0 read=0") << seen;
    std::vector<std::string> aside = namesIn(deep, "DATA$$$$.0.");
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_TRUE(readFile(deep + "/" + aside[0]) == old);
}

namespace {

// The words a command prints, its line end dropped; empty when it failed.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
            output += chunk;
        }
        if (pclose(pipe) != 0) {
            return {};
        }
    }
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// Loop devices and a mount made for a test, undone when it goes.
struct LoopVolumes {
    std::vector<std::string> devices;
    std::string mounted;
    ~LoopVolumes() {
        if (!mounted.empty()) {
            (void)std::system(("umount " + mounted + " >/dev/null 2>&1").c_str());
        }
        for (const std::string& device : devices) {
            (void)std::system(("losetup -d " + device + " >/dev/null 2>&1").c_str());
        }
    }
    std::string attach(const std::string& image) {
        std::string device = commandOutput("losetup -f --show " + image + " 2>/dev/null");
        if (!device.empty()) {
            devices.push_back(device);
        }
        return device;
    }
    void detach(const std::string& device) {
        (void)std::system(("losetup -d " + device + " >/dev/null 2>&1").c_str());
        devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
    }
};

}  // namespace

// A volume that comes back under another device number (as loop, dm, USB and btrfs
// volumes do after a reboot) is still the volume the record names: the torn file is put
// right, never read as whole.
TEST_F(CutRewriteAttack, AVolumeBackUnderAnotherDeviceNumberIsPutRight) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to attach loop devices and mount a file system on them";
    }
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this build keeps no rewrite records";
    }
    if (std::system("command -v losetup mkfs.ext4 mount umount >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs losetup, mkfs.ext4, mount and umount";
    }
    const std::string image = folder() + "/volume.img";
    const std::string spare = folder() + "/spare.img";
    const std::string mnt = folder() + "/mnt";
    ASSERT_EQ(std::system(("truncate -s 32M " + image + " && truncate -s 1M " + spare +
                           " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_TRUE(TestSupport::makeFolder(mnt));
    LoopVolumes loops;
    std::string first = loops.attach(image);
    if (first.empty() ||
        std::system(("mount " + first + " " + mnt + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no loop device can be attached and mounted here";
    }
    loops.mounted = mnt;
    const std::string old = TestSupport::numberedLines(80);
    writeFile(mnt + "/a.txt", old);
    ASSERT_TRUE(cutRewrite(mnt, "a.txt", 2));
    ASSERT_TRUE(hasRecord(mnt + "/a.txt"));
    struct stat before {};
    ASSERT_EQ(stat((mnt + "/a.txt").c_str(), &before), 0);
    ASSERT_EQ(std::system(("umount " + mnt).c_str()), 0);
    loops.mounted.clear();
    loops.detach(first);

    // Another volume takes the number the first one had; the volume comes back on the next.
    ASSERT_FALSE(loops.attach(spare).empty());
    std::string second = loops.attach(image);
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(std::system(("mount " + second + " " + mnt).c_str()), 0);
    loops.mounted = mnt;
    struct stat after {};
    ASSERT_EQ(stat((mnt + "/a.txt").c_str(), &after), 0);
    if (after.st_dev == before.st_dev) {
        GTEST_SKIP() << "the volume came back under the same device number";
    }
    std::string seen = inChild([&] {
        if (chdir(mnt.c_str()) != 0) {
            return std::string("<no folder>");
        }
        int code = codeOf([] { (void)countLines("a.txt"); });
        return std::to_string(code);
    });
    EXPECT_EQ(seen, "0");
    EXPECT_TRUE(readFile(mnt + "/a.txt") == old) << "the torn file is put right";
    EXPECT_FALSE(hasRecord(mnt + "/a.txt"));
}
