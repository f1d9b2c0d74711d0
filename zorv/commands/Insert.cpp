// zorv insert FILE N TEXT: a new line before line N; N one past the last line appends.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

int insert(const std::string& file, std::int64_t n, const std::string& argument,
           const EditSettings& settings) {
    std::string text;
    if (!textOf(argument, text)) {
        return exitFailure;
    }
    std::error_code ec;
    LineFile handle = openFile(file, settings, ec);
    if (!ec) {
        handle.insert(n, text, ec);
    }
    if (ec) {
        return fail(file, ec, n);
    }
    return exitSuccess;
}

}  // namespace

void addInsert(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
        std::int64_t n = 0;
        std::string text;
        EditSettings settings;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App& command = addCommand(
        zorv, "insert",
        "FILE N TEXT: insert TEXT as a new line before line N of FILE, in place; N one past the "
        "last line appends; a TEXT of - reads one line from standard input.",
        "  zorv insert notes.txt 1 'a header' a new first line\n");
    addFile(command, arguments->file);
    addLine(command, "N", arguments->n, "the line to insert before, from 1");
    command.add_option("TEXT", arguments->text, "the new line, or - for a line of standard input")
        ->required();
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        chosen = [arguments] {
            return insert(arguments->file, arguments->n, arguments->text, arguments->settings);
        };
    });
}

}  // namespace zorv::cli
