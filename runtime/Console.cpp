#include <zorv/Console.hpp>

#include <new>

#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "runtime/Host.hpp"

namespace zorv::Console {
namespace {

char outputBytes[8192];
char inputBytes[4096];

struct Streams {
    TextFile output;
    TextFile input;
    int outputTerminal = -1;  // -1 until asked
    std::uint16_t failedOutputCode = 0;
};

// The streams are never destroyed: the exit handler of CheckIo.cpp writes out the console after
// static objects may already be gone, so they live in storage of their own for the whole run.
alignas(Streams) unsigned char streamsStorage[sizeof(Streams)];
Streams* streamsInstance = nullptr;

Streams& streams() noexcept {
    if (streamsInstance == nullptr) {
        streamsInstance = new (streamsStorage) Streams;
        streamsInstance->output.bindStream(Host::standardOutput, true, outputBytes,
                                           sizeof outputBytes);
        streamsInstance->input.bindStream(Host::standardInput, false, inputBytes,
                                          sizeof inputBytes);
    }
    return *streamsInstance;
}

// Runs an output step and remembers the code if it made the output fail, so that the failure
// reaches the exit status even when no later check sees it.
template <typename Step>
void watchOutput(Step step) noexcept {
    std::uint16_t before = pendingIoError;
    step(streams());
    if (pendingIoError != before && streams().failedOutputCode == 0) {
        streams().failedOutputCode = pendingIoError;
    }
}

}  // namespace

std::uint16_t failedOutputCode() noexcept { return streams().failedOutputCode; }

bool outputIsTerminal() noexcept {
    Streams& s = streams();
    if (s.outputTerminal < 0) {
        s.outputTerminal = hostCalls.isTerminal(Host::standardOutput) == 1 ? 1 : 0;
    }
    return s.outputTerminal == 1;
}

void write(const ShortText& text) noexcept {
    watchOutput([&](Streams& s) { s.output.write(text); });
}

void writeControl(std::string_view bytes) noexcept {
    std::uint16_t pending = pendingIoError;
    pendingIoError = 0;
    watchOutput([&](Streams& s) { s.output.writeBytes(bytes); });
    if (pendingIoError == 0) {
        pendingIoError = pending;
    }
}

void writeLineEnd() noexcept {
    watchOutput([](Streams& s) {
        s.output.writeLineEnd();
        if (pendingIoError == 0 && outputIsTerminal()) {
            s.output.flush();
        }
    });
}

void writeLine(const ShortText& text) noexcept {
    write(text);
    writeLineEnd();
}

void flush() noexcept {
    watchOutput([](Streams& s) { s.output.flush(); });
}

void readLine() noexcept {
    if (pendingIoError != 0) {
        return;
    }
    flush();
    Streams& s = streams();
    // A terminal ends its lines with LF; everything up to and including it is discarded.
    TextFile& input = s.input;
    while (!input.atEnd()) {
        char byte = 0;
        if (!input.readByte(byte) || byte == '\n') {
            break;
        }
    }
}

}  // namespace zorv::Console
