// ZORVDEMO: shows the ZorvString functions on fixed sample texts, one screen page at a time.

#include <string_view>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/Screen.hpp>
#include <zorv/ShortText.hpp>
#include <zorv/ZorvString.hpp>
#include "runtime/ProgramOptions.hpp"

namespace {

namespace Console = zorv::Console;
using zorv::checkIo;
using zorv::ShortText;

// Shows compact, toUpper, toLower and consistsOf on fixed texts, page by page. After the program
// options are dealt with, main writes each page and calls pressAnyKey, which waits for a key and
// already puts up the next page's banner. The pages share two sample texts, so their order
// matters.
constexpr std::string_view banner = "ZORVDEMO - A demonstration of the ZorvString unit.";
constexpr std::string_view stringLabel = "The string    : ";
constexpr std::string_view compactLabel = "\"compacts\" to : ";
constexpr std::string_view upperLabel = "The same string \"toUppers\" to : ";
constexpr std::string_view lowerLabel = "\"toLowers\" to : ";
constexpr std::string_view prompt = "Press any key to continue...";

constexpr std::string_view usage =
    "Usage: zorvdemo [--help | --version]\n"
    "Shows the ZorvString functions on sample texts, five screen pages with a key press\n"
    "between them. It touches no file.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

ShortText sampleText;
ShortText numberText;

void writeEmptyLine() {
    Console::writeLineEnd();
    checkIo();
}

// Ends a page: the prompt below three empty lines, one key press, then a cleared screen with the
// banner on top.
void pressAnyKey() {
    writeEmptyLine();
    writeEmptyLine();
    writeEmptyLine();
    Console::writeLine(prompt);
    checkIo();
    zorv::Screen::readKey();
    zorv::Screen::clearScreen();
    Console::writeLine(banner);
    checkIo();
}

}  // namespace

int main(int argc, char** argv) {
    // A negative status means the arguments asked for nothing and the demo goes on; zero or more
    // is the exit status.
    if (int status = zorv::ProgramOptions::answer(argc, argv, "zorvdemo", usage); status >= 0) {
        return status;
    }
    zorv::Screen::clearScreen();
    Console::writeLine(banner);
    checkIo();
    // The first page is the banner alone.
    pressAnyKey();

    writeEmptyLine();
    sampleText = " for i         := 1 to        100 do begin";
    numberText = "1123";

    Console::write(stringLabel);
    checkIo();
    Console::writeLine(sampleText);
    checkIo();
    writeEmptyLine();

    Console::write(compactLabel);
    // Each run of spaces shrinks to one, the leading space stays: " for i         := 1" becomes "
    // for i := 1".
    Console::writeLine(zorv::ZorvString::compact(sampleText));
    checkIo();
    pressAnyKey();

    writeEmptyLine();
    writeEmptyLine();
    Console::write(upperLabel);
    checkIo();
    // The wide gaps are back, since compact left sampleText itself unchanged.
    Console::writeLine(zorv::ZorvString::toUpper(sampleText));
    checkIo();
    pressAnyKey();

    // Replaces the text of the earlier pages; capitals give toLower something to change.
    sampleText = "HELLO WORLD";
    writeEmptyLine();
    writeEmptyLine();
    Console::write(stringLabel);
    checkIo();
    Console::writeLine(sampleText);
    checkIo();

    Console::write(lowerLabel);
    Console::writeLine(zorv::ZorvString::toLower(sampleText));
    checkIo();
    pressAnyKey();

    writeEmptyLine();
    writeEmptyLine();
    Console::write("The string ");
    Console::write(numberText);
    Console::write(" ");
    checkIo();
    Console::write("is");
    checkIo();
    // Both choices carry their own spaces around the word; with "1123" the line reads "The string
    // 1123 is numerical data."
    Console::write(
        zorv::ZorvString::consistsOf(numberText, zorv::ZorvString::digitChars) ? " " : " not ");
    checkIo();
    Console::writeLine("numerical data.");
    checkIo();

    // The fifth key press, which clears the screen and writes the banner a sixth time before the
    // program ends.
    pressAnyKey();
    writeEmptyLine();
    writeEmptyLine();
    return 0;
}
