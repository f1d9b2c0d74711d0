// The text-file reader on arbitrary bytes: every way of walking a file gives what the plain
// model of the rules gives.
//
// The first input byte picks a shape: with its low bit set, a long first line is put in front
// so that the bytes that follow straddle the end of the first 64 KiB read, where the buffered
// scans change blocks; the other bits say how far before that end the bytes begin.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/TextFile.hpp>
#include "fuzz/FuzzSupport.hpp"
#include "tests/faults/LineModel.hpp"

namespace {

using FuzzSupport::require;
using zorv::ShortText;
using zorv::TextFile;

constexpr std::size_t readBlock = std::size_t{64} * 1024;

std::string shape(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1U) == 0) {
        return std::string(bytes);
    }
    std::size_t before = data[0] >> 1U;
    return std::string(readBlock - before, 'p') + std::string(bytes);
}

// Lines read one by one until the end test says the data is over.
void readsLineByLine(const std::string& content) {
    TextFile file;
    file.openRead("in.txt");
    LineModel::Reader model(content);
    for (int lines = 0; lines < 100000; ++lines) {
        bool end = file.atEnd();
        require(end == model.atEnd(), "atEnd agrees with the model");
        if (end) {
            break;
        }
        ShortText line = file.readLine();
        require(line.view() == model.readLine(), "readLine agrees with the model");
        file.skipLine();
        model.skipLine();
    }
    require(file.readLine().empty(), "a read at the end gives the empty text");
    file.close();
}

// skipLines of n as n calls of skipLine.
void skipsInBulk(const std::string& content, std::int64_t count) {
    TextFile file;
    file.openRead("in.txt");
    file.skipLines(count);
    require(
        file.readLine().view() == LineModel::readLineAt(content, static_cast<std::int32_t>(count)),
        "skipLines then readLine agrees with the model");
    file.close();
}

// readByte delivers every byte, byte 26 and what follows it included.
void readsByteByByte(const std::string& content) {
    TextFile file;
    file.openRead("in.txt");
    std::string bytes;
    char byte = 0;
    while (file.readByte(byte)) {
        bytes += byte;
    }
    require(bytes == content, "readByte gives every byte");
    file.close();
}

// copyLineTo while not at the end: every line whole with a CR LF, nothing from byte 26 on.
void copiesLineByLine(const std::string& content) {
    TextFile in;
    TextFile out;
    in.openRead("in.txt");
    out.openWrite("out.txt");
    std::string expected;
    LineModel::Reader model(content);
    while (!in.atEnd()) {
        in.copyLineTo(out);
        model.copyLineTo(expected);
    }
    in.close();
    out.close();
    require(FuzzSupport::readWhole("out.txt") == expected, "copyLineTo agrees with the model");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::enterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content = shape(data, size);
    FuzzSupport::writeWhole("in.txt", content);
    zorv::pendingIoError = 0;

    readsLineByLine(content);
    std::int32_t lines = LineModel::countLines(content);
    for (std::int64_t count : {std::int64_t{1}, std::int64_t{2}, std::int64_t{lines} - 1,
                               std::int64_t{lines}, std::int64_t{lines} + 1}) {
        if (count > 0) {
            skipsInBulk(content, count);
        }
    }
    if (size == 0 || (data[0] & 1U) == 0) {
        readsByteByByte(content);  // byte by byte through a long first line would only be slow
    }
    copiesLineByLine(content);
    require(zorv::LineFiles::countLines("in.txt") == lines, "countLines agrees with the model");
    require(zorv::pendingIoError == 0, "nothing fails on a plain file");
    return 0;
}
