// The program that the kill tests stop in the middle of a rewrite, and the next program that
// opens the file after it.
//
//   crash_rewriter rewrite SECONDS LINE-A LINE-B
//     opens test.dat, writes "r" to the file "ready" (or "f" when the open failed), then
//     rewrites the first line of test.dat with LINE-A and LINE-B in turn, so that every rewrite
//     changes the file, until it is stopped; after SECONDS it ends by itself with status 10, and
//     with 2 when a rewrite left a code.
//   crash_rewriter cut LINE [SLOT]
//     opens test.dat (in slot SLOT, 0 when not given: the slots below it take files fill-N.txt
//     of their own) and rewrites its first line with LINE, but stops inside the rebuild, when
//     the new bytes are in and the file's length is not yet set: writes "c" to the file
//     "ready" and waits there to be killed (ending by itself with status 10 after a minute).
//   crash_rewriter open
//     opens test.dat, which finishes a rewrite that was cut off; status 0 when no code is left,
//     1 otherwise.
// In every mode a Ctrl-C ends it as the host's own end for it does, once the library lets the
// event through (see InterruptibleRun.hpp).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "runtime/Host.hpp"
#include "tests/faults/InterruptibleRun.hpp"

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

// The second cut of a length in a rewrite is the rebuilt file's (the first is the scratch
// copy's): the rewrite waits there.
int cuts = 0;
int waitAtSecondCut(zorv::Host::Handle handle, std::int64_t length) {
    if (++cuts == 2) {
        announce("c");
        for (int second = 0; second < 60; ++second) {
            zorv::Host::pause(1000);
        }
        std::exit(10);
    }
    return zorv::realHostCalls.truncate(handle, length);
}

int cutOff(const ShortText& line, int slot) {
    for (int below = 0; below < slot; ++below) {
        const std::string filler = "fill-" + std::to_string(below) + ".txt";
        if (std::FILE* made = std::fopen(filler.c_str(), "ab")) {
            std::fclose(made);
        }
        zorv::LineFiles::openFile(ShortText(filler.c_str()), 't');
    }
    zorv::LineFiles::openFile("test.dat", 't');
    if (zorv::pendingIoError != 0) {
        announce("f");
        return 2;
    }
    zorv::hostCalls.truncate = waitAtSecondCut;
    zorv::LineFiles::writeLine("test.dat", line);
    announce("f");  // the rewrite never reached its rebuild
    return 2;
}

int run(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rewrite" && argc == 5) {
        return rewrite(std::atoi(argv[2]), ShortText(argv[3]), ShortText(argv[4]));
    }
    if (mode == "cut" && (argc == 3 || argc == 4)) {
        return cutOff(ShortText(argv[2]), argc == 4 ? std::atoi(argv[3]) : 0);
    }
    if (mode == "open" && argc == 2) {
        zorv::LineFiles::openFile("test.dat", 't');
        if (zorv::pendingIoError != 0) {
            // What the test then reports: the code, the host's error and the detail.
            const zorv::IoFailure& failure = zorv::firstIoFailure();
            std::fprintf(stderr, "open left code %d (host error %d): %.*s\n",
                         static_cast<int>(failure.code), failure.hostError,
                         static_cast<int>(failure.detail.view().size()),
                         failure.detail.view().data());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: crash_rewriter rewrite SECONDS LINE-A LINE-B | cut LINE [SLOT] | open\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    return Faults::runInterruptibly([argc, argv] { return run(argc, argv); });
}
