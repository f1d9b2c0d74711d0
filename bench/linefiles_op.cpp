// One line-file operation per process, for timing whole processes against their command-line
// peers, and the makers of the test files they run on.
//
//   linefiles-op count FILE              prints countLines of FILE
//   linefiles-op copy SOURCE TARGET      copyFile
//   linefiles-op write FILE LINE TEXT    writeLine of TEXT over line LINE (from 1); the scratch
//                                        copy goes to the current folder
//   linefiles-op write-nosync FILE LINE TEXT   the same with syncing off (setSyncing)
//   linefiles-op read FILE LINE          prints readLine of line LINE (from 1)
//   linefiles-op read-to-end FILE        reads FILE line by line until atEnd; prints the count
//   linefiles-op read-all FILE LINES     opens FILE and reads lines 1 to LINES, each by its
//                                        number (moveTo, then readLine); prints their bytes
//   linefiles-op update FILE LINE TEXT   opens FILE, moves to line LINE (from 1) and writes
//                                        TEXT over it, as a program updating one line does
//   linefiles-op update-nosync FILE LINE TEXT   the same with syncing off
//   linefiles-op nop                     starts and ends: the cost of the process alone
//   linefiles-op make-text FILE BYTES MEAN    CR LF lines of pseudo-random text, MEAN bytes long
//                                             on average, BYTES in all
//   linefiles-op make-long FILE BYTES LINES   LINES equal lines of BYTES in all
//
// The exit status is that of the run-time: 0, or the code of a pending I/O error.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/LineFiles.hpp>
#include "bench/BenchFiles.hpp"
#include "linefiles/LineSlots.hpp"

namespace {

using zorv::ShortText;

int usage() {
    std::fputs(
        "usage: linefiles-op "
        "count|copy|write|write-nosync|read|read-to-end|read-all|update|update-nosync|nop|"
        "make-text|make-long ...\n",
        stderr);
    return 2;
}

bool number(const char* text, std::int64_t& value) {
    std::string_view digits(text);
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return failure == std::errc{} && end == digits.data() + digits.size();
}

void printNumber(std::int64_t value) {
    char digits[24];
    auto [end, failure] = std::to_chars(digits, digits + sizeof digits, value);
    (void)failure;
    zorv::Console::writeLine(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Puts `name` into slot 0 with its cursor before line `line`, as openFile and that many reads
// would leave it, but without their work, so that only the operation itself is timed.
void placeCursor(const ShortText& name, std::int64_t line) {
    zorv::LineFiles::LineSlot& slot = zorv::LineFiles::lineSlots[0];
    slot.name = name;
    slot.scratchName = "DATA$$$$.0";
    slot.isFree = false;
    slot.linePos = static_cast<std::int32_t>(line - 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    std::string_view command(argv[1]);
    std::int64_t value = 0;
    if (command == "nop" && argc == 2) {
        return 0;
    }
    if (command == "count" && argc == 3) {
        printNumber(zorv::LineFiles::countLines(argv[2]));
    } else if (command == "copy" && argc == 4) {
        zorv::LineFiles::copyFile(argv[2], argv[3]);
    } else if ((command == "write" || command == "write-nosync") && argc == 5 &&
               number(argv[3], value) && value >= 1) {
        zorv::LineFiles::setSyncing(command == "write");
        placeCursor(argv[2], value);
        zorv::LineFiles::writeLine(argv[2], argv[4]);
    } else if (command == "read" && argc == 4 && number(argv[3], value) && value >= 1) {
        placeCursor(argv[2], value);
        zorv::Console::writeLine(zorv::LineFiles::readLine(argv[2]));
    } else if (command == "read-to-end" && argc == 3) {
        zorv::LineFiles::openFile(argv[2], 't');
        std::int64_t lines = 0;
        while (!zorv::LineFiles::atEnd(argv[2])) {
            (void)zorv::LineFiles::readLine(argv[2]);
            ++lines;
        }
        zorv::LineFiles::closeFile(argv[2]);
        printNumber(lines);
    } else if (command == "read-all" && argc == 4 && number(argv[3], value) && value >= 0) {
        zorv::LineFiles::openFile(argv[2], 't');
        std::int64_t bytes = 0;
        for (std::int64_t line = 0; line < value; ++line) {
            zorv::LineFiles::moveTo(argv[2], static_cast<std::int32_t>(line));
            bytes += static_cast<std::int64_t>(zorv::LineFiles::readLine(argv[2]).size());
        }
        zorv::LineFiles::closeFile(argv[2]);
        printNumber(bytes);
    } else if ((command == "update" || command == "update-nosync") && argc == 5 &&
               number(argv[3], value) && value >= 1) {
        zorv::LineFiles::setSyncing(command == "update");
        zorv::LineFiles::openFile(argv[2], 't');
        zorv::LineFiles::moveTo(argv[2], static_cast<std::int32_t>(value - 1));
        zorv::LineFiles::writeLine(argv[2], argv[4]);
        zorv::LineFiles::closeFile(argv[2]);
    } else if ((command == "make-text" || command == "make-long") && argc == 5) {
        std::int64_t bytes = 0;
        if (!number(argv[3], bytes) || !number(argv[4], value) || bytes < 0 || value < 1) {
            return usage();
        }
        auto size = static_cast<std::size_t>(bytes);
        auto shape = static_cast<std::size_t>(value);
        std::string text =
            command == "make-text" ? Bench::lineText(size, shape) : Bench::longLines(size, shape);
        if (!Bench::writeFile(argv[2], text)) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    } else {
        return usage();
    }
    zorv::checkIo();
    return 0;
}
