// zorv append FILE TEXT: a new last line.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

void addAppend(CLI::App& zorv, Action& chosen) {
    auto arguments = std::make_shared<EditArguments>();
    CLI::App& command = addCommand(
        zorv, "append",
        "FILE TEXT: add TEXT as a new last line of FILE; a TEXT of - reads one line from standard "
        "input.",
        "  zorv append notes.txt 'last'        a new last line\n"
        "  date | zorv append log.txt -        the date as a new last line\n");
    addFile(command, arguments->file);
    addText(command, arguments->text, "the new line");
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        chosen = [arguments] {
            std::string text;
            if (!textOf(arguments->text, text)) {
                return exitFailure;
            }
            return edit(*arguments,
                        [&](LineFile& handle, std::error_code& ec) { handle.append(text, ec); });
        };
    });
}

}  // namespace zorv::cli
