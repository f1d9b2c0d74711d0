/*
 * Exercises BlockFile against real files and checks each outcome through the shared
 * pendingIoError, which keeps its value until a test resets it. The tests therefore set it to 0
 * before a step whose error they want to see alone, and a final check for 0 covers every step
 * since the last reset. Written files are closed before their content is read back by name. The
 * last test goes below BlockFile to the host call table and compares what a name refers to with an
 * open file.
 */
#include <gtest/gtest.h>

#include <string>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

using TestSupport::readFile;
using TestSupport::writeFile;
using zorv::BlockFile;
using zorv::pendingIoError;

namespace {
class BlockFiles : public TestSupport::TempFolder {};
}  // namespace

TEST_F(BlockFiles, ReadsSizesAndWrites) {
    // The explicit length keeps the zero byte inside the content; a plain literal would end at
    // "ab".
    writeFile("in.bin", std::string("ab\0cd", 5));
    BlockFile in;
    in.openRead("in.bin");
    EXPECT_EQ(in.size(), 5);
    char bytes[8] = {};
    EXPECT_EQ(in.read(bytes, 3), 3U);
    EXPECT_EQ(std::string(bytes, 3), std::string("ab\0", 3));
    EXPECT_EQ(pendingIoError, 0);
    // Three of the five bytes are consumed, so asking for 4 yields the last 2 and sets 100.
    EXPECT_EQ(in.read(bytes, 4), 2U) << "a short read delivers what is there";
    EXPECT_EQ(pendingIoError, 100);
    in.close();

    pendingIoError = 0;
    BlockFile out;
    out.openWrite("out.bin");
    EXPECT_TRUE(out.write("xyz", 3));
    EXPECT_TRUE(out.write("", 0));
    out.close();
    EXPECT_EQ(readFile("out.bin"), "xyz");
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(BlockFiles, TransfersRunWhateverIsPendingButNotOnAClosedFile) {
    writeFile("in.bin", "12345");
    BlockFile in;
    in.openRead("in.bin");
    // An error already pending neither blocks the read nor is cleared by its success or by the
    // close.
    pendingIoError = 2;
    char bytes[5] = {};
    EXPECT_EQ(in.read(bytes, 5), 5U);
    EXPECT_EQ(pendingIoError, 2);
    in.close();
    EXPECT_EQ(pendingIoError, 2);

    struct Case {
        const char* what;
        void (*step)(BlockFile&);
    };
    const Case cases[] = {
        {"size", [](BlockFile& f) { EXPECT_EQ(f.size(), 0); }},
        {"read",
         [](BlockFile& f) {
             char b[1];
             EXPECT_EQ(f.read(b, 1), 0U);
         }},
        {"write", [](BlockFile& f) { EXPECT_FALSE(f.write("x", 1)); }},
        {"close", [](BlockFile& f) { f.close(); }},
    };
    // Each step gets a fresh, never opened BlockFile and a cleared error, so the 103 can only come
    // from that step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pendingIoError = 0;
        BlockFile closed;
        c.step(closed);
        EXPECT_EQ(pendingIoError, 103);
    }
}

TEST_F(BlockFiles, OpeningForReadingAsksForWriteAccessToo) {
    ASSERT_TRUE(TestSupport::makeFolder("folder"));
    BlockFile file;
    file.openRead("folder");
    EXPECT_EQ(pendingIoError, 5);
    pendingIoError = 0;
    file.openWrite("folder");
    EXPECT_EQ(pendingIoError, 5);
    pendingIoError = 0;
    file.openRead("missing.bin");
    EXPECT_EQ(pendingIoError, 2);
    // Some accounts, such as root on POSIX, can write despite a read-only mode, so this case runs
    // only where the permission takes effect.
    if (TestSupport::writePermissionBinds()) {
        writeFile("readonly.bin", "r");
        ASSERT_TRUE(TestSupport::makeReadOnly("readonly.bin"));
        pendingIoError = 0;
        file.openRead("readonly.bin");
        EXPECT_EQ(pendingIoError, 5);
    }
}

TEST_F(BlockFiles, CopyToMovesLargeCountsWholeAndReportsAShortSource) {
    std::string content;
    for (int i = 0; i < 300000; ++i) {
        // The multiplier is odd, so the bytes run through all 256 values before repeating.
        content += static_cast<char>(i * 7);
    }
    writeFile("in.bin", content);
    BlockFile in;
    BlockFile out;
    in.openRead("in.bin");
    out.openWrite("out.bin");
    in.copyTo(out, content.size());
    EXPECT_EQ(pendingIoError, 0);
    // The first copy used up the source, so none of these 10 bytes exist; the output still equals
    // the content afterwards.
    in.copyTo(out, 10);
    EXPECT_EQ(pendingIoError, 100) << "the source ended first";
    out.close();
    in.close();
    EXPECT_EQ(readFile("out.bin"), content);
}

TEST_F(BlockFiles, SameFileAsSeesLinks) {
    writeFile("a.bin", "a");
    ASSERT_TRUE(TestSupport::makeHardLink("a.bin", "b.bin"));
    writeFile("c.bin", "c");
    BlockFile a;
    BlockFile b;
    BlockFile c;
    a.openRead("a.bin");
    b.openWriteKeeping("b.bin");
    c.openWriteKeeping("c.bin");
    EXPECT_TRUE(a.sameFileAs(b));
    EXPECT_FALSE(a.sameFileAs(c));
    a.close();
    b.close();
    c.close();
    // The content survives because openWriteKeeping does not truncate; b.bin names the same file
    // as a.bin.
    EXPECT_EQ(readFile("b.bin"), "a");
    EXPECT_EQ(pendingIoError, 0);
}

// A scratch copy set aside must never take the place of a file already under the new name,
// and a name must show which file it names now.
TEST_F(BlockFiles, TheHostRenamesWithoutReplacingAndTellsWhatANameNames) {
    writeFile("a.bin", "a");
    writeFile("b.bin", "b");
    EXPECT_EQ(zorv::hostCalls.rename("a.bin", "b.bin"), -1);
    EXPECT_EQ(readFile("a.bin"), "a");
    EXPECT_EQ(readFile("b.bin"), "b");
    // The file stays open across the rename, so its device and identity can be matched with the
    // new name's stamp.
    BlockFile a;
    a.openRead("a.bin");
    EXPECT_EQ(zorv::hostCalls.rename("a.bin", "c.bin"), 0);
    zorv::Host::FileStamp seen;
    ASSERT_EQ(zorv::hostCalls.nameStamp("c.bin", &seen), 0);
    EXPECT_TRUE(seen.device == a.device() && seen.identity == a.identity() && seen.regular);
    ASSERT_EQ(zorv::hostCalls.nameStamp("b.bin", &seen), 0);
    // Two files may share a device, so only the pair together tells them apart.
    EXPECT_FALSE(seen.device == a.device() && seen.identity == a.identity());
    EXPECT_EQ(zorv::hostCalls.nameStamp("a.bin", &seen), -1);
    EXPECT_EQ(zorv::Host::codeFor(zorv::Host::lastError()), zorv::IoCode::fileNotFound);
    a.close();
    EXPECT_EQ(readFile("c.bin"), "a");
    EXPECT_EQ(pendingIoError, 0);
}
