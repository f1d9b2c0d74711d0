// zorv delete FILE N: line N removed, the lines after it moving up.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

int erase(const std::string& file, std::int64_t n, const EditSettings& settings) {
    std::error_code ec;
    LineFile handle = openFile(file, settings, ec);
    if (!ec) {
        handle.erase(n, ec);
    }
    if (ec) {
        return fail(file, ec, n);
    }
    return exitSuccess;
}

}  // namespace

void addDelete(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
        std::int64_t n = 0;
        EditSettings settings;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App& command =
        addCommand(zorv, "delete", "FILE N: delete line N of FILE, in place.",
                   "  zorv delete notes.txt 7             remove line 7; line 8 becomes line 7\n");
    addFile(command, arguments->file);
    addLine(command, "N", arguments->n, "the line to delete, from 1");
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        chosen = [arguments] { return erase(arguments->file, arguments->n, arguments->settings); };
    });
}

}  // namespace zorv::cli
