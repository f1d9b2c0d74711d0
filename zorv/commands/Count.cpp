// zorv count FILE: the number of lines.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

// Opens the file, asks the handle for its number of lines and prints it; a failure of either step
// goes to fail before a line is written.
int count(const std::string& file) {
    std::error_code ec;
    LineFile handle = openFile(file, {}, ec);
    if (ec) {
        return fail(file, ec);
    }
    const std::int64_t lines = handle.count(ec);
    if (ec) {
        return fail(file, ec);
    }
    writeLine(std::to_string(lines));
    return finishOutput();
}

}  // namespace

void addCount(CLI::App& zorv, Action& chosen) {
    auto file = std::make_shared<std::string>();
    CLI::App& command =
        addCommand(zorv, "count", "FILE: print the number of lines of FILE.",
                   "  zorv count notes.txt                the number of lines of notes.txt\n");
    addFile(command, *file);
    // The shared pointer keeps the file name alive after addCount returns; the counting itself
    // waits until `chosen` is called.
    command.callback([file, &chosen] { chosen = [file] { return count(*file); }; });
}

}  // namespace zorv::cli
