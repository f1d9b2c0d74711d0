// The program that the kill tests stop in the middle of a rewrite, and the next program that
// opens the file after it.
//
//   crash_rewriter rewrite SECONDS LINE-A LINE-B
//     opens test.dat, writes "r" to the file "ready" (or "f" when the open failed), then
//     rewrites the first line of test.dat with LINE-A and LINE-B in turn, so that every rewrite
//     changes the file, until it is stopped; after SECONDS it ends by itself with status 10, and
//     with 2 when a rewrite left a code.
//   crash_rewriter open
//     opens test.dat, which finishes a rewrite that was cut off; status 0 when no code is left,
//     1 otherwise.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>

namespace {

using zorv::ShortText;

void announce(const char* word) {
    if (std::FILE* ready = std::fopen("ready.tmp", "wb")) {
        std::fputs(word, ready);
        std::fclose(ready);
        std::rename("ready.tmp", "ready");
    }
}

int rewrite(int seconds, const ShortText& lineA, const ShortText& lineB) {
    zorv::LineFiles::openFile("test.dat", 't');
    bool writeA = zorv::LineFiles::readLine("test.dat") != lineA;
    announce(zorv::pendingIoError == 0 ? "r" : "f");
    if (zorv::pendingIoError != 0) {
        return 2;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        zorv::LineFiles::rewindTo("test.dat", 0);
        zorv::LineFiles::writeLine("test.dat", writeA ? lineA : lineB);
        writeA = !writeA;
        if (zorv::pendingIoError != 0) {
            return 2;
        }
    }
    return 10;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rewrite" && argc == 5) {
        return rewrite(std::atoi(argv[2]), ShortText(argv[3]), ShortText(argv[4]));
    }
    if (mode == "open" && argc == 2) {
        zorv::LineFiles::openFile("test.dat", 't');
        return zorv::pendingIoError == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: crash_rewriter rewrite SECONDS LINE-A LINE-B | open\n");
    return 64;
}
