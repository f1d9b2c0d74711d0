// Exercises the line-file unit on "test.dat" in the current folder and shows what it reads.

#include <string_view>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/LineFiles.hpp>
#include "runtime/ProgramOptions.hpp"

namespace {

const zorv::ShortText testFile = "test.dat";

constexpr std::string_view usage =
    "Usage: linetest [--help | --version]\n"
    "Exercises the line-file unit on test.dat in the current folder: reads, rewrites and\n"
    "rewinds its lines through the scratch copy DATA$$$$.0, which stays there, writes each\n"
    "line it reads to standard output and waits for Enter at the end. A failed file step\n"
    "stops it with a run-time error message, its code as the exit status.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

// The check comes after both the read and the console write, so a failure of either, or a code
// still pending from an earlier call, stops the program here.
void show() {
    zorv::Console::writeLine(zorv::LineFiles::readLine(testFile));
    zorv::checkIo();
}

}  // namespace

int main(int argc, char** argv) {
    // A status of 0 or more means the arguments have been answered and becomes the exit status; a
    // negative one lets the program run on.
    if (int status = zorv::ProgramOptions::answer(argc, argv, "linetest", usage); status >= 0) {
        return status;
    }
    zorv::LineFiles::openFile(testFile, 't');
    show();
    // Replaces line two, since show has moved past line one. After the rewind "(1)" replaces line
    // one, and the next show reads line two back.
    zorv::LineFiles::writeLine(testFile, "mayonaise en pickles, mag er zout op?");
    zorv::LineFiles::rewindTo(testFile, 0);
    zorv::LineFiles::writeLine(testFile, "(1)");
    show();
    while (!zorv::LineFiles::atEnd(testFile)) {
        show();
    }
    // Reads once more at the end of the file, which gives an empty line and no error.
    show();
    zorv::LineFiles::closeFile(testFile);
    zorv::Console::readLine();
    zorv::checkIo();
    return 0;
}
