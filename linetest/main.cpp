// Exercises the line-file unit on "test.dat" in the current folder and shows what it reads.

#include "linefiles/LineFiles.hpp"
#include "runtime/Console.hpp"
#include "runtime/IoError.hpp"

namespace {

const Runtime::ShortText testFile = "test.dat";

void show() {
    Runtime::Console::writeLine(LineFiles::readLine(testFile));
    Runtime::checkIo();
}

}  // namespace

int main() {
    LineFiles::openFile(testFile, 't');
    show();
    LineFiles::writeLine(testFile, "mayonaise en pickles, mag er zout op?");
    LineFiles::rewindTo(testFile, 0);
    LineFiles::writeLine(testFile, "(1)");
    show();
    while (!LineFiles::atEnd(testFile)) {
        show();
    }
    show();
    LineFiles::closeFile(testFile);
    Runtime::Console::readLine();
    Runtime::checkIo();
    return 0;
}
