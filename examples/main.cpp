// A shopping list kept in a CR LF text file: the entries are tidied with ZorvString and written
// with the run-time text files, one entry is replaced in place through LineFiles, and the list
// is printed back.

#include <string>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/ShortText.hpp>
#include <zorv/TextFile.hpp>
#include <zorv/ZorvString.hpp>

namespace {

using zorv::ShortText;

const ShortText listFile = "list.txt";

// Writes each entry with its runs of spaces cut to one and its capitals made small.
void writeList() {
    zorv::TextFile file;
    file.openWrite(listFile);
    for (const char* entry : {"Bread", "MILK,   2  litres", "eggs"}) {
        file.write(zorv::ZorvString::toLower(zorv::ZorvString::compact(entry)));
        file.writeLineEnd();
    }
    file.close();
    zorv::checkIo();
}

}  // namespace

int main() {
    writeList();

    // The cursor starts in front of the first line: replace it, keeping the other lines whole.
    // The rebuild goes through the scratch copy "DATA$$$$.0", which stays in this folder.
    zorv::LineFiles::openFile(listFile, 'T');
    zorv::LineFiles::writeLine(listFile, "butter");
    zorv::checkIo();

    zorv::LineFiles::rewindTo(listFile, 0);
    int entries = 0;
    for (ShortText entry = zorv::LineFiles::readLine(listFile); !entry.empty();
         entry = zorv::LineFiles::readLine(listFile)) {
        zorv::Console::writeLine(zorv::ZorvString::toUpper(entry));
        ++entries;
    }
    zorv::checkIo();
    zorv::LineFiles::closeFile(listFile);

    ShortText summary = "entries: ";
    summary.append(std::to_string(entries));
    zorv::Console::writeLine(summary);
    zorv::checkIo();
    return 0;
}
