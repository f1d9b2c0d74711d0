// The helpers of TestSupport.hpp that every host shares: whole-file reads and writes and the
// runtime's error message.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/Host.hpp"
#include "tests/support/TestSupport.hpp"

namespace TestSupport {

// Gives the tests byte-exact file access, a numbered sample text and a strict matcher for the
// runtime's error line. Files are opened in binary mode, so CR LF pairs pass through unchanged on
// each host. The record probe finds by trial whether a record can be written through a read-write
// handle: it lets writeFile make an empty file, writes one byte, then undoes the record, handle
// and file in that order. A failed open also counts as not kept.
bool rewriteRecordsKept() {
    const char* probe = "record-probe";
    writeFile(probe, "");
    zorv::Host::Handle handle =
        zorv::Host::open(probe, zorv::Host::openRead | zorv::Host::openWrite);
    bool kept = handle != zorv::Host::noHandle &&
                zorv::Host::writeRecord(handle, "x", 1) == zorv::Host::RecordResult::done;
    if (handle != zorv::Host::noHandle) {
        (void)zorv::Host::removeRecord(handle);
        zorv::Host::close(handle);
    }
    std::remove(probe);
    return kept;
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A marker instead of an empty string lets a comparison tell a missing file from an empty
        // one.
        return "<missing>";
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void appendFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

bool isRuntimeErrorMessage(const std::string& text, int code) {
    char start[32];
    std::snprintf(start, sizeof start, "Runtime error %03d at ", code);
    const std::string head = start;
    // The fixed length keeps the indices below within 0 to 11. Code 5 is padded to "005", and a
    // matching tail is "0040:12AB." followed by CR LF.
    if (text.size() != head.size() + 12 || text.compare(0, head.size(), head) != 0) {
        return false;
    }
    const std::string place = text.substr(head.size());
    for (std::size_t i = 0; i < place.size(); ++i) {
        char c = place[i];
        // Hex digits must be upper case: "12AB" passes and "12ab" does not.
        bool ok = i == 4    ? c == ':'
                  : i == 9  ? c == '.'
                  : i == 10 ? c == '\r'
                  : i == 11 ? c == '\n'
                            : std::isxdigit(static_cast<unsigned char>(c)) != 0 &&
                                  std::islower(static_cast<unsigned char>(c)) == 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace TestSupport
