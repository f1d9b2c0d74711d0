// zorv insert FILE N TEXT: a new line before line N; N one past the last line appends.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

void addInsert(CLI::App& zorv, Action& chosen) {
    auto arguments = std::make_shared<EditArguments>();
    CLI::App& command = addCommand(
        zorv, "insert",
        "FILE N TEXT: insert TEXT as a new line before line N of FILE, in place; N one past the "
        "last line appends; a TEXT of - reads one line from standard input.",
        "  zorv insert notes.txt 1 'a header' a new first line\n");
    addFile(command, arguments->file);
    addLine(command, "N", arguments->n, "the line to insert before, from 1");
    addText(command, arguments->text, "the new line");
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        chosen = [arguments] {
            std::string text;
            if (!textOf(arguments->text, text)) {
                return exitFailure;
            }
            return edit(*arguments, [&](LineFile& handle, std::error_code& ec) {
                handle.insert(arguments->n, text, ec);
            });
        };
    });
}

}  // namespace zorv::cli
