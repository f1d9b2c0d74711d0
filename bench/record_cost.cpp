// The cost of the rewrite record: rewrites of the middle line of one file, with the record kept
// as the host keeps it (an extended attribute on Linux; a pin and a journal beside the file on
// Windows), or with the host's record calls answering as on a file system that keeps none, so
// that the rewrite runs without the putting back (its syncs stay). Timed as whole processes
// with hyperfine (bench/record-cost.sh), natively and under wine, next to a run with no
// rewrite, which times what the process costs besides.
//
//   record-cost make MB                         makes cost.txt: MB million bytes, lines of 60
//   record-cost write N [nosync] [norecord]     N rewrites of the middle line of cost.txt

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "bench/BenchFiles.hpp"
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"

namespace {

#ifdef _WIN32
constexpr int notSupported = ERROR_NOT_SUPPORTED;
#else
constexpr int notSupported = ENOTSUP;
#endif

// The record calls of a file system that keeps no records.
std::ptrdiff_t noRecordToRead(zorv::Host::Handle, void*, std::size_t) { return 0; }
int noRecordKept(zorv::Host::Handle, const void*, std::size_t) {
    zorv::Host::setLastError(notSupported);
    return -1;
}
int noRecordToRemove(zorv::Host::Handle) { return 0; }

bool has(int argc, char** argv, const char* word) {
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], word) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "write") != 0)) {
        std::fprintf(stderr, "usage: record-cost make MB | write N [nosync] [norecord]\n");
        return 2;
    }
    std::size_t count = std::strtoull(argv[2], nullptr, 10);
    if (std::strcmp(argv[1], "make") == 0) {
        return Bench::writeFile("cost.txt", Bench::lineText(count * 1'000'000, 60)) ? 0 : 1;
    }
    if (has(argc, argv, "norecord")) {
        zorv::hostCalls.readRecord = noRecordToRead;
        zorv::hostCalls.writeRecord = noRecordKept;
        zorv::hostCalls.removeRecord = noRecordToRemove;
    }
    zorv::LineFiles::setSyncing(!has(argc, argv, "nosync"));
    zorv::ShortText name("cost.txt");
    std::int32_t middle = zorv::LineFiles::countLines(name) / 2;
    zorv::LineFiles::openFile(name, 't');
    for (std::size_t i = 0; i < count; ++i) {
        zorv::LineFiles::lineSlots[0].linePos = middle;
        zorv::LineFiles::writeLine(name, "X");
    }
    zorv::LineFiles::closeFile(name);
    if (zorv::pendingIoError != 0) {
        std::fprintf(stderr, "record-cost: I/O error %u\n", unsigned{zorv::pendingIoError});
        return 1;
    }
    return 0;
}
