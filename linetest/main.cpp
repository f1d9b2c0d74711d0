// Exercises the line-file unit on "test.dat" in the current folder and shows what it reads.

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/LineFiles.hpp>

namespace {

const zorv::ShortText testFile = "test.dat";

void show() {
    zorv::Console::writeLine(zorv::LineFiles::readLine(testFile));
    zorv::checkIo();
}

}  // namespace

int main() {
    zorv::LineFiles::openFile(testFile, 't');
    show();
    zorv::LineFiles::writeLine(testFile, "mayonaise en pickles, mag er zout op?");
    zorv::LineFiles::rewindTo(testFile, 0);
    zorv::LineFiles::writeLine(testFile, "(1)");
    show();
    while (!zorv::LineFiles::atEnd(testFile)) {
        show();
    }
    show();
    zorv::LineFiles::closeFile(testFile);
    zorv::Console::readLine();
    zorv::checkIo();
    return 0;
}
