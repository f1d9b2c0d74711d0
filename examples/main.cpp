// A shopping list kept in a CR LF text file: the entries are tidied with ZorvString and written
// with the run-time text files, one entry is replaced in place through LineFiles, and the list
// is printed back.

#include <string>

#include "linefiles/LineFiles.hpp"
#include "runtime/Console.hpp"
#include "runtime/IoError.hpp"
#include "runtime/ShortText.hpp"
#include "runtime/TextFile.hpp"
#include "zorvstring/ZorvString.hpp"

namespace {

using Runtime::ShortText;

const ShortText listFile = "list.txt";

// Writes each entry with its runs of spaces cut to one and its capitals made small.
void writeList() {
    Runtime::TextFile file;
    file.openWrite(listFile);
    for (const char* entry : {"Bread", "MILK,   2  litres", "eggs"}) {
        file.write(ZorvString::toLower(ZorvString::compact(entry)));
        file.writeLineEnd();
    }
    file.close();
    Runtime::checkIo();
}

}  // namespace

int main() {
    writeList();

    // The cursor starts in front of the first line: replace it, keeping the other lines whole.
    // The rebuild goes through the scratch copy "DATA$$$$.0", which stays in this folder.
    LineFiles::openFile(listFile, 'T');
    LineFiles::writeLine(listFile, "butter");
    Runtime::checkIo();

    LineFiles::rewindTo(listFile, 0);
    int entries = 0;
    for (ShortText entry = LineFiles::readLine(listFile); !entry.empty();
         entry = LineFiles::readLine(listFile)) {
        Runtime::Console::writeLine(ZorvString::toUpper(entry));
        ++entries;
    }
    Runtime::checkIo();
    LineFiles::closeFile(listFile);

    ShortText summary = "entries: ";
    summary.append(std::to_string(entries));
    Runtime::Console::writeLine(summary);
    Runtime::checkIo();
    return 0;
}
