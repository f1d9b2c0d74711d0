// zorv append FILE TEXT: a new last line.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

int append(const std::string& file, const std::string& argument, const EditSettings& settings) {
    std::string text;
    if (!textOf(argument, text)) {
        return exitFailure;
    }
    std::error_code ec;
    LineFile handle = openFile(file, settings, ec);
    if (!ec) {
        handle.append(text, ec);
    }
    if (ec) {
        return fail(file, ec);
    }
    return exitSuccess;
}

}  // namespace

void addAppend(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
        std::string text;
        EditSettings settings;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App& command = addCommand(
        zorv, "append",
        "FILE TEXT: add TEXT as a new last line of FILE; a TEXT of - reads one line from standard "
        "input.",
        "  zorv append notes.txt 'last'        a new last line\n"
        "  date | zorv append log.txt -        the date as a new last line\n");
    addFile(command, arguments->file);
    command.add_option("TEXT", arguments->text, "the new line, or - for a line of standard input")
        ->required();
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        chosen = [arguments] {
            return append(arguments->file, arguments->text, arguments->settings);
        };
    });
}

}  // namespace zorv::cli
