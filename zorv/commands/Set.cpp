// zorv set FILE N TEXT: replaces line N, which must be there, keeping every other line whole.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

int set(const std::string& file, std::int64_t n, const std::string& argument,
        const EditSettings& settings) {
    std::string text;
    if (!textOf(argument, text)) {
        return exitFailure;
    }
    std::error_code ec;
    LineFile handle = openFile(file, settings, ec);
    if (ec) {
        return fail(file, ec);
    }
    // A write past the last line would add empty lines up to it: set only replaces a line.
    (void)handle.read(n, ec);
    if (!ec) {
        handle.write(n, text, ec);
    }
    if (ec) {
        return fail(file, ec, n);
    }
    return exitSuccess;
}

}  // namespace

void addSet(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
        std::int64_t n = 0;
        std::string text;
        EditSettings settings;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App& command = addCommand(
        zorv, "set",
        "FILE N TEXT: replace line N of FILE with TEXT, in place; a TEXT of - reads one line "
        "from standard input.",
        "  zorv set notes.txt 49000 'new text' replace line 49000, in place\n"
        "  printf '%s\\n' \"$v\" | zorv set notes.txt 3 -\n"
        "                                      replace line 3 with a line of standard input\n"
        "  zorv set --no-sync notes.txt 3 x    the same without syncing to stable storage\n");
    addFile(command, arguments->file);
    addLine(command, "N", arguments->n, "the line to replace, from 1");
    command.add_option("TEXT", arguments->text, "the new text, or - for a line of standard input")
        ->required();
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        chosen = [arguments] {
            return set(arguments->file, arguments->n, arguments->text, arguments->settings);
        };
    });
}

}  // namespace zorv::cli
