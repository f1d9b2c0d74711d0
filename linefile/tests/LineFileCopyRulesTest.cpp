// The handle's copy beside its file under the rules of any copy a record names: a record
// applies only a copy the library would make for that very file (the user's, writable by the
// user alone, one name, the same record), the name a copy is set aside under is drawn afresh
// (so a file planted under a name the record's number gives blocks nothing), and a put-back
// keeps what the user wrote since the cut, then removes the copy.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/ShortText.hpp>
#include "linefile/tests/FailedUndo.hpp"
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::LineFile;

namespace {

const std::string oldContent = "one\ntwo\nthree\n";

class LineFileCopyRules : public TestSupport::TempFolder {
protected:
    LineFileCopyRules() : TempFolder(true) {}
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        LineFile::clearPending();
        TempFolder::TearDown();
    }
};

// The names in the folder that are `prefix` and 16 hexadecimal digits (not the names of their
// records beside them, on Windows).
std::vector<std::string> namesStarting(const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 16 && name.rfind(prefix, 0) == 0 &&
            name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// Makes the file's record saying that the write finished fail: the file is whole with its new
// content, its record stands, and its copy stays.
void failTheFinishedRecord() {
    zorv::hostCalls.writeRecord = [](zorv::Host::Handle handle, const void* bytes,
                                     std::size_t count) {
        // A journal's record (form r5) with its finished flag (offset 128, 2).
        const auto* record = static_cast<const unsigned char*>(bytes);
        if (count > 128 && std::memcmp(record, "Zorv rewrite r5", 16) == 0 &&
            (record[128] & 2U) != 0) {
            zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
            return -1;
        }
        return zorv::realHostCalls.writeRecord(handle, bytes, count);
    };
}

// A write of line 2 of "f" cut off by `cut` (by default, its rebuild and its undo both fail
// part-way), or with `inserts`, a commit of that many inserts of the line before line 2: its
// record stands, and its copy beside the file stays for the put-back. The copy's name, empty
// when none.
std::string cutWrite(const std::string& line = "a longer second line than before",
                     void (*cut)() = LineFileTests::failLengthsAfterTheFirst, int inserts = 0) {
    writeFile("f", oldContent);
    cut();
    {
        LineFile file("f");
        std::error_code ec;
        if (inserts == 0) {
            file.write(2, line, ec);
        } else {
            LineFile::Edit edit = file.edit();
            for (int i = 0; i < inserts; ++i) {
                edit.insert(2, line);
            }
            edit.commit(ec);
        }
    }
    zorv::hostCalls = zorv::realHostCalls;
    LineFile::clearPending();
    std::vector<std::string> copies = namesStarting(".f.zorv-");
    return copies.size() == 1 ? copies[0] : std::string();
}

// The set-aside name that the record's random number gives, as anyone who may read the file
// reads it from its record: the copy's name, "." and 16 hex digits of the number's first half.
std::string nameFromRecord(const std::string& copy) {
    zorv::Host::Handle handle = zorv::Host::open("f", zorv::Host::openRead);
    unsigned char bytes[1024] = {};
    std::size_t length = 0;
    bool read = handle != zorv::Host::noHandle &&
                zorv::Host::readRecord(handle, bytes, sizeof bytes, length) ==
                    zorv::Host::RecordResult::done &&
                length >= 32;
    if (handle != zorv::Host::noHandle) {
        zorv::Host::close(handle);
    }
    if (!read) {
        return {};
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string name = copy + ".";
    for (std::size_t i = 16; i < 24; ++i) {
        name += digits[bytes[i] >> 4];
        name += digits[bytes[i] & 15];
    }
    return name;
}

}  // namespace

// A user who changed the file's start since the cut keeps that content, and the copy is set
// aside under a name of its own: files planted under the names the record's number gives
// block nothing and are left as they were.
TEST_F(LineFileCopyRules, APlantedSetAsideNameBesideTheFileBlocksNothing) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    const std::string copy = cutWrite();
    ASSERT_FALSE(copy.empty()) << "the copy stays while the record stands";
    const std::string planted = nameFromRecord(copy);
    ASSERT_FALSE(planted.empty()) << "the record is read as others read it";
    writeFile(planted, "planted\n");
    writeFile("f", "the user's own start\n");

    LineFile file("f");
    std::error_code ec;
    EXPECT_EQ(file.read(1, ec), "the user's own start");
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile("f"), "the user's own start\n");
    EXPECT_EQ(readFile(planted), "planted\n") << "the planted file is left alone";
    EXPECT_FALSE(TestSupport::exists(copy));
    // The copy is a journal: the old bytes from the written line on.
    const std::string journal = oldContent.substr(oldContent.find('\n') + 1);
    bool kept = false;
    for (const std::string& name : namesStarting(copy + ".")) {
        kept = kept || (name != planted && readFile(name) == journal);
    }
    EXPECT_TRUE(kept) << "the old content is kept, under a name drawn afresh";
}

// A record whose copy beside the file is not the one the library made for it: another file of
// the user's under that name, or the copy made writable by others, or given a second name.
// The file is refused with 5, and neither it nor the file the record leads to is touched.
TEST_F(LineFileCopyRules, ARecordLeadingToAnotherFileBesideItIsRefused) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    struct Case {
        const char* what;
        void (*change)(const std::string& copy);
        bool needsBits;
    };
    const Case cases[] = {
        {"another file of the user's under the copy's name",
         [](const std::string& copy) {
             std::filesystem::rename(copy, "moved");
             writeFile(copy, oldContent);
         },
         false},
        {"the copy writable by its group",
         [](const std::string& copy) { TestSupport::setPermissions(copy, 0620); }, true},
        {"the copy with a second name",
         [](const std::string& copy) { TestSupport::makeHardLink(copy, "second"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsBits && !TestSupport::hasPermissionBits()) {
            continue;
        }
        const std::string copy = cutWrite();
        ASSERT_FALSE(copy.empty());
        const std::string torn = readFile("f");
        c.change(copy);
        const std::string atCopy = readFile(copy);

        LineFile file("f");
        std::error_code ec;
        EXPECT_EQ(file.read(1, ec), "");
        EXPECT_EQ(ec.value(), zorv::IoCode::accessDenied);
        EXPECT_NE(file.lastFailure().detail.view().find("recoverFile"), std::string_view::npos)
            << "the refusal tells the way out";
        EXPECT_EQ(readFile("f"), torn);
        EXPECT_EQ(readFile(copy), atCopy);
        EXPECT_EQ(namesStarting(copy + ".").size(), 0U) << "nothing set aside";
        for (const std::string& name : namesStarting(".f.zorv-")) {
            std::filesystem::remove(name);
        }
        std::filesystem::remove("moved");
        std::filesystem::remove("second");
        std::filesystem::remove("f");
    }
}

// After a cut the user appended to the file: the old content goes back, what the user wrote
// is kept beside the file, and the copy goes.
TEST_F(LineFileCopyRules, APutBackKeepsTheUsersEditAndRemovesTheCopy) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    const std::string copy = cutWrite();
    ASSERT_FALSE(copy.empty());
    const std::string edited = readFile("f") + "the user's appended line\n";
    writeFile("f", edited);

    LineFile file("f");
    EXPECT_EQ(file.read(3), "three");
    EXPECT_EQ(readFile("f"), oldContent);
    EXPECT_FALSE(TestSupport::exists(copy)) << "the copy goes once the file is whole";
    std::vector<std::string> kept = namesStarting("f.zorv-kept.");
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(readFile(kept[0]), edited);
}

// recoverFile given the journal a cut-off write left puts it back where it was taken from:
// the file as the cut left it needs nothing kept; a file the user appended to since keeps that
// content beside it first. Either way the old content is back and its record gone.
TEST_F(LineFileCopyRules, RecoverFileFromAJournalPutsItBackInPlace) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    for (bool appended : {false, true}) {
        SCOPED_TRACE(appended ? "appended to since" : "as the cut left it");
        const std::string copy = cutWrite();
        ASSERT_FALSE(copy.empty());
        const std::string edited = readFile("f") + (appended ? "the user's line\n" : "");
        writeFile("f", edited);

        zorv::LineFiles::recoverFile("f", zorv::ShortText(copy.c_str()));
        EXPECT_EQ(readFile("f"), oldContent);
        std::vector<std::string> kept = namesStarting("f.zorv-kept.");
        ASSERT_EQ(kept.size(), appended ? 1U : 0U);
        if (appended) {
            EXPECT_EQ(readFile(kept[0]), edited);
        }
        LineFile file("f");
        std::error_code ec;
        EXPECT_EQ(file.read(3, ec), "three") << "no record stands";
        EXPECT_FALSE(ec) << ec.message();
        for (const std::string& name : namesStarting(".f.zorv-")) {
            std::filesystem::remove(name);
        }
        for (const std::string& name : kept) {
            std::filesystem::remove(name);
        }
    }
}

// A cut-off write, and then, or not, a user's edit past the first changed byte that keeps the
// length: the edit is kept beside the file before the old content goes back, where it was
// overwritten when only the length was checked. A cut with no edit leaves nothing extra:
// the recipe of the new bytes in the record tells a torn file byte by byte, a line too long
// for it by its checksum; for a commit whose recipe does not fit, the checksum of all the new
// bytes tells the whole new content.
TEST_F(LineFileCopyRules, AUsersEditPastTheFirstChangedByteIsKept) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    struct Case {
        const char* what;
        std::string line;
        void (*cut)();
        int inserts;
    };
    const std::string longLine(700, 'w');
    const Case cases[] = {
        {"a torn write, its new bytes' recipe in the record", "a longer second line than before",
         LineFileTests::failLengthsAfterTheFirst, 0},
        {"a shorter line, the bytes after it moved", "2", failTheFinishedRecord, 0},
        {"a line known by its checksum", longLine, failTheFinishedRecord, 0},
        {"a whole new content, the checksum of all its new bytes", longLine, failTheFinishedRecord,
         40},
    };
    for (const Case& kase : cases) {
        for (bool edited : {false, true}) {
            SCOPED_TRACE(std::string(kase.what) + (edited ? ", edited" : ", as the cut left it"));
            const std::string copy = cutWrite(kase.line, kase.cut, kase.inserts);
            ASSERT_FALSE(copy.empty());
            std::string content = readFile("f");
            ASSERT_NE(content, oldContent) << "the cut left the file changed";
            if (edited) {
                content[content.size() - 3] = '#';  // in "three", moved or not
                writeFile("f", content);
            }

            LineFile file("f");
            std::error_code ec;
            EXPECT_EQ(file.read(3, ec), "three");
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(readFile("f"), oldContent);
            EXPECT_FALSE(TestSupport::exists(copy));
            std::vector<std::string> kept = namesStarting("f.zorv-kept.");
            ASSERT_EQ(kept.size(), edited ? 1U : 0U);
            if (edited) {
                EXPECT_EQ(readFile(kept[0]), content) << "the user's edit survives";
                std::filesystem::remove(kept[0]);
            }
        }
    }
}

// A record that starts as the library's but does not decode (a later version's form) refuses
// the handle's file too, which is neither read as whole nor written; acceptFile takes it as it
// is.
TEST_F(LineFileCopyRules, AnUnknownRecordRefusesTheFileUntilAccepted) {
    if (!TestSupport::rewriteRecordsKept()) {
        GTEST_SKIP() << "this file system keeps no rewrite records";
    }
    writeFile("f", oldContent);
    const std::string later = std::string("Zorv rewrite r9") + '\0' + std::string(200, '\x01');
    zorv::Host::Handle handle = zorv::Host::open("f", zorv::Host::openRead | zorv::Host::openWrite);
    ASSERT_NE(handle, zorv::Host::noHandle);
    EXPECT_EQ(zorv::Host::writeRecord(handle, later.data(), later.size()),
              zorv::Host::RecordResult::done);
    zorv::Host::close(handle);

    std::error_code ec;
    {
        LineFile file("f", ec);
        if (!ec) {
            (void)file.read(1, ec);
        }
        EXPECT_TRUE(ec) << "never read as whole";
        ec.clear();
        if (file.isOpen()) {
            file.write(1, "ONE", ec);
            EXPECT_TRUE(ec) << "never built on";
        }
    }
    EXPECT_EQ(readFile("f"), oldContent);
    LineFile::clearPending();
    zorv::LineFiles::acceptFile("f");
    EXPECT_EQ(zorv::takeIoError(), 0);
    LineFile file("f");
    EXPECT_EQ(file.read(1), "one");
}
