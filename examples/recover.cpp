// A program that keeps going when a file is missing: it asks for the cause of the failure,
// reports it with the code's text and the host's reason, clears the code, makes the file with
// default content and carries on. It ends by returning from main, so its own exit handler and
// the destructor of its static object run, as they would after checkIo.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <zorv/CheckIo.hpp>
#include <zorv/Console.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/ShortText.hpp>
#include <zorv/TextFile.hpp>

namespace {

using zorv::ShortText;

const ShortText pricesFile = "prices.txt";

// Output of the program's own, kept in the C library's buffer until the end of the run.
struct RunLog {
    RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog() { std::fputs("run log closed\n", stdout); }
};
RunLog runLog;

void sayGoodbye() { std::fputs("exit handler ran\n", stdout); }

void writeDefaults() {
    zorv::TextFile file;
    file.openWrite(pricesFile);
    for (const char* line : {"bread 2.10", "milk 1.05"}) {
        file.write(line);
        file.writeLineEnd();
    }
    file.close();
}

void say(const std::string& text) { zorv::Console::writeLine(ShortText(text)); }

}  // namespace

int main() {
    std::atexit(sayGoodbye);

    zorv::LineFiles::openFile(pricesFile, 'T');
    std::uint16_t code = zorv::takeIoError();
    if (code != 0) {
        // The pending code is that of the last failed step; the record keeps the first.
        const zorv::IoFailure& cause = zorv::firstIoFailure();
        std::error_code error(cause.code, zorv::ioCategory());
        say("could not " + std::string(zorv::ioStepText(cause.step)) + " " +
            std::string(cause.name.view()) + ": " + error.message() + " (" +
            std::string(zorv::hostErrorText(cause.hostError)) + ")");
        say("pending code was " + std::to_string(code) + ": " +
            std::string(zorv::ioErrorText(code)));
        writeDefaults();
        zorv::checkIo();
        say("made " + std::string(pricesFile.view()) + " with default prices");
    }

    for (ShortText line = zorv::LineFiles::readLine(pricesFile); !line.empty();
         line = zorv::LineFiles::readLine(pricesFile)) {
        zorv::Console::writeLine(line);
    }
    zorv::LineFiles::closeFile(pricesFile);
    zorv::checkIo();
    return 0;
}
