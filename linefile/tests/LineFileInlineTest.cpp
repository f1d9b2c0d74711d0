// The handle's commit of a few bytes: no copy, the old and the new bytes in the file's own
// record ("Zorv rewrite r6"), two syncs. Its record's bytes; its put-back of each state a cut
// can leave (the new bytes, the old ones, a mix, a user's edit since), made by failing host
// calls; and records of that form that do not decode.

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

class LineFileInline : public TestSupport::TempFolder {
protected:
    LineFileInline() : TempFolder(true) {}
    void SetUp() override {
        TempFolder::SetUp();
        if (!TestSupport::rewriteRecordsKept()) {
            GTEST_SKIP() << "this file system keeps no rewrite records";
        }
    }
    void TearDown() override {
        zorv::hostCalls = zorv::realHostCalls;
        LineFile::clearPending();
        TempFolder::TearDown();
    }
};

// What the calls of a commit did: its syncs, the files it made, its last record.
int syncs = 0;
int filesMade = 0;
std::string lastRecord;

void countCalls() {
    syncs = 0;
    filesMade = 0;
    lastRecord.clear();
    zorv::hostCalls.sync = [](zorv::Host::Handle handle) {
        ++syncs;
        return zorv::realHostCalls.sync(handle);
    };
    zorv::hostCalls.open = [](const char* path, unsigned flags, std::uint32_t permissions) {
        if ((flags & zorv::Host::openCreate) != 0) {
            ++filesMade;
        }
        return zorv::realHostCalls.open(path, flags, permissions);
    };
    zorv::hostCalls.writeRecord = [](zorv::Host::Handle handle, const void* bytes,
                                     std::size_t count) {
        lastRecord.assign(static_cast<const char*>(bytes), count);
        return zorv::realHostCalls.writeRecord(handle, bytes, count);
    };
}

std::uint64_t numberAt(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

void putNumber(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// The record on `name` (empty when none).
std::string recordOnFile(const char* name = "f") {
    zorv::Host::Handle handle = zorv::Host::open(name, zorv::Host::openRead);
    char bytes[1024] = {};
    std::size_t length = 0;
    bool read = handle != zorv::Host::noHandle &&
                zorv::Host::readRecord(handle, bytes, sizeof bytes, length) ==
                    zorv::Host::RecordResult::done;
    if (handle != zorv::Host::noHandle) {
        zorv::Host::close(handle);
    }
    return read ? std::string(bytes, length) : std::string();
}

// Puts `bytes` on `name` as its record.
void putRecordOnFile(const std::string& bytes, const char* name = "f") {
    zorv::Host::Handle handle =
        zorv::Host::open(name, zorv::Host::openRead | zorv::Host::openWrite);
    ASSERT_NE(handle, zorv::Host::noHandle);
    EXPECT_EQ(zorv::Host::writeRecord(handle, bytes.data(), bytes.size()),
              zorv::Host::RecordResult::done);
    zorv::Host::close(handle);
}

// The names in the folder that start with `prefix`.
std::vector<std::string> namesStarting(const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Host writes that put `written` bytes of the first write and fail from then on.
std::size_t writtenBeforeFailing = 0;
void failWritesAfter(std::size_t written) {
    writtenBeforeFailing = written;
    zorv::hostCalls.write = [](zorv::Host::Handle handle, const void* bytes, std::size_t count) {
        if (writtenBeforeFailing == 0) {
            zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
            return std::ptrdiff_t{-1};
        }
        std::size_t now = count < writtenBeforeFailing ? count : writtenBeforeFailing;
        writtenBeforeFailing = 0;
        return zorv::realHostCalls.write(handle, bytes, now);
    };
}

}  // namespace

// Each edit that overwrites few bytes makes no file and syncs twice; its record holds the place,
// both sizes and the old and the new bytes. An edit of more bytes than a record holds takes a
// copy, as before.
TEST_F(LineFileInline, AFewBytesAreRewrittenInPlaceWithTwoSyncsAndNoCopy) {
    struct Case {
        const char* what;
        void (*edit)(LineFile&);
        std::string result;
        std::uint64_t kept;
        std::string oldBytes;
        std::string newBytes;
    };
    const Case cases[] = {
        {"a line of the same length", [](LineFile& f) { f.write(2, "TWO"); }, "one\nTWO\nthree\n",
         4, "two", "TWO"},
        {"two lines of the same length, one between them",
         [](LineFile& f) { f.edit().write(1, "ONE").write(3, "THREE").commit(); },
         "ONE\ntwo\nTHREE\n", 0, "one\ntwo\nthree", "ONE\ntwo\nTHREE"},
        {"a longer line", [](LineFile& f) { f.write(2, "second"); }, "one\nsecond\nthree\n", 4,
         "two\nthree\n", "second\nthree\n"},
        {"the last line erased", [](LineFile& f) { f.erase(3); }, "one\ntwo\n", 8, "three\n", ""},
        {"a line appended", [](LineFile& f) { f.append("four"); }, "one\ntwo\nthree\nfour\n", 14,
         "", "four\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", oldContent);
        LineFile file("f");
        countCalls();
        c.edit(file);
        zorv::hostCalls = zorv::realHostCalls;
        EXPECT_EQ(readFile("f"), c.result);
        EXPECT_EQ(syncs, 2);
        EXPECT_EQ(filesMade, 0);
        EXPECT_EQ(recordOnFile(), "") << "the record goes";
        const std::string& r = lastRecord;
        ASSERT_EQ(r.size(), 108 + c.oldBytes.size() + c.newBytes.size());
        EXPECT_EQ(r.substr(0, 16), std::string("Zorv rewrite r6") + '\0');
        EXPECT_EQ(r.substr(56, 24), std::string(24, '\0')) << "no copy";
        EXPECT_EQ(numberAt(r, 80, 8), c.kept);
        EXPECT_EQ(numberAt(r, 88, 8), oldContent.size());
        EXPECT_EQ(numberAt(r, 96, 8), c.result.size());
        EXPECT_EQ(numberAt(r, 104, 2), c.oldBytes.size());
        EXPECT_EQ(numberAt(r, 106, 2), c.newBytes.size());
        EXPECT_EQ(r.substr(108), c.oldBytes + c.newBytes);
    }
    writeFile("f", oldContent);
    LineFile file("f");
    countCalls();
    file.write(2, LineFileTests::takingACopy("two"));
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_GT(syncs, 2);
    EXPECT_GE(filesMade, 1) << "a copy";
    EXPECT_EQ(lastRecord.substr(0, 15), "Zorv rewrite r5");
}

// A write of the same length whose bytes could not all be written, nor the old ones put back:
// its record stands, and the next open tells the state from the bytes at its place. The new
// bytes whole stay, the old ones whole stay, a mix gets the old ones back; anything else was
// the user's since, and is kept beside the file before the old bytes go back. Each time the
// record goes, and nothing but a kept content is left beside the file.
TEST_F(LineFileInline, APutBackTellsTheStateACutLeft) {
    struct Case {
        const char* what;
        void (*cut)();
        std::string leftAs;     // what the cut left ("" where the user then wrote `edited`)
        std::string edited;     // the user's own content since, or ""
        std::string putBackAs;  // what the next open finds
    };
    const Case cases[] = {
        {"the new bytes, their record's removal failed",
         [] {
             zorv::hostCalls.removeRecord = [](zorv::Host::Handle) {
                 zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
                 return -1;
             };
         },
         "one\nTWO\nthree\n", "", "one\nTWO\nthree\n"},
        {"the old bytes, none written", [] { failWritesAfter(0); }, oldContent, "", oldContent},
        {"a mix, one new byte written", [] { failWritesAfter(1); }, "one\nTwo\nthree\n", "",
         oldContent},
        {"the user's edit at the place since", [] { failWritesAfter(1); }, "one\nTwo\nthree\n",
         "one\nTwX\nthree\n", oldContent},
        {"the user's line appended since", [] { failWritesAfter(1); }, "one\nTwo\nthree\n",
         "one\nTwo\nthree\nfour\n", oldContent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", oldContent);
        {
            LineFile file("f");
            c.cut();
            std::error_code ec;
            file.write(2, "TWO", ec);
            zorv::hostCalls = zorv::realHostCalls;
            EXPECT_EQ(ec.value(), zorv::IoCode::hardwareFailure);
            LineFile::clearPending();
        }
        ASSERT_EQ(readFile("f"), c.leftAs);
        ASSERT_EQ(recordOnFile().substr(0, 15), "Zorv rewrite r6") << "the record stands";
        if (!c.edited.empty()) {
            writeFile("f", c.edited);
        }
        LineFile file("f");
        std::error_code ec;
        EXPECT_EQ(file.read(3, ec), "three");
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(readFile("f"), c.putBackAs);
        EXPECT_EQ(recordOnFile(), "");
        std::vector<std::string> kept = namesStarting("f.zorv-kept.");
        ASSERT_EQ(kept.size(), c.edited.empty() ? 0U : 1U);
        if (!kept.empty()) {
            EXPECT_EQ(readFile(kept[0]), c.edited) << "the user's content survives";
            std::filesystem::remove(kept[0]);
        }
        EXPECT_EQ(namesStarting(".f.zorv-").size(), 0U) << "no copy";
    }
}

// A write whose new bytes fail part-way puts the old ones back itself: the code of the failure,
// the old content, no record.
TEST_F(LineFileInline, AWriteThatFailsPutsTheOldBytesBack) {
    writeFile("f", oldContent);
    LineFile file("f");
    int writes = 0;
    static int* counted = nullptr;
    counted = &writes;
    zorv::hostCalls.write = [](zorv::Host::Handle handle, const void* bytes, std::size_t count) {
        if (++*counted == 1) {
            zorv::realHostCalls.write(handle, bytes, 1);
            zorv::Host::setLastError(TestSupport::hostErrors.ioFailure);
            return std::ptrdiff_t{-1};
        }
        return zorv::realHostCalls.write(handle, bytes, count);
    };
    std::error_code ec;
    file.write(2, "TWO", ec);
    zorv::hostCalls = zorv::realHostCalls;
    EXPECT_EQ(ec.value(), zorv::IoCode::hardwareFailure);
    EXPECT_EQ(readFile("f"), oldContent);
    EXPECT_EQ(recordOnFile(), "");
}

// A record of this form that does not decode is an unknown one: the file is refused with 5 and
// left as it is, until acceptFile takes it as it is.
TEST_F(LineFileInline, ADamagedRecordRefusesTheFileUntilAccepted) {
    // A record of the write of "TWO" over "two", as the commit makes it, for this very file.
    writeFile("f", oldContent);
    {
        LineFile file("f");
        countCalls();
        zorv::hostCalls.removeRecord = [](zorv::Host::Handle) { return 0; };  // left standing
        file.write(2, "TWO");
        zorv::hostCalls = zorv::realHostCalls;
    }
    const std::string made = lastRecord;
    ASSERT_EQ(made.size(), 114U);
    struct Case {
        const char* what;
        void (*damage)(std::string&);
    };
    const Case cases[] = {
        {"cut short", [](std::string& r) { r.pop_back(); }},
        {"a byte past its end", [](std::string& r) { r += 'x'; }},
        {"a copy named", [](std::string& r) { r[60] = 1; }},
        {"old and new lengths that differ at one size",
         [](std::string& r) {
             putNumber(r, 106, 2, 2);
             r.pop_back();
         }},
        {"its place past the end", [](std::string& r) { putNumber(r, 80, 100, 8); }},
        {"sizes that differ with bytes short of their ends",
         [](std::string& r) { putNumber(r, 96, 15, 8); }},
        {"more old bytes than a record holds",
         [](std::string& r) {
             putNumber(r, 104, 449, 2);
             r.resize(108 + 449 + 3, 'o');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("f", "one\nTWO\nthree\n");
        std::string damaged = made;
        c.damage(damaged);
        putRecordOnFile(damaged);
        LineFile file("f");
        std::error_code ec;
        EXPECT_EQ(file.read(1, ec), "");
        EXPECT_EQ(ec.value(), zorv::IoCode::accessDenied);
        EXPECT_NE(file.lastFailure().detail.view().find("unknown rewrite record"),
                  std::string_view::npos);
        EXPECT_EQ(readFile("f"), "one\nTWO\nthree\n");
        zorv::LineFiles::acceptFile("f");
        EXPECT_EQ(file.read(2, ec), "TWO");
        EXPECT_FALSE(ec) << ec.message();
    }
    putRecordOnFile(made);  // undamaged, it is applied: the new bytes stay
    LineFile file("f");
    EXPECT_EQ(file.read(2), "TWO");
    EXPECT_EQ(recordOnFile(), "");
    // On another file object (a copy that took the record along) it is no record of that file:
    // neither refused nor applied.
    writeFile("g", oldContent);
    putRecordOnFile(made, "g");
    LineFile copy("g");
    std::error_code ec;
    EXPECT_EQ(copy.read(2, ec), "two");
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile("g"), oldContent);
    EXPECT_EQ(recordOnFile("g"), made);
}
