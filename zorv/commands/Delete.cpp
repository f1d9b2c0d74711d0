// zorv delete FILE N: line N removed, the lines after it moving up.

#include "../Commands.hpp"

namespace zorv::cli {

// Declares FILE, N and the edit options into one shared EditArguments; parsing then stores in
// `chosen` a run that gives edit a lambda erasing line N.
void addDelete(CLI::App& zorv, Action& chosen) {
    auto arguments = std::make_shared<EditArguments>();
    CLI::App& command =
        addCommand(zorv, "delete", "FILE N: delete line N of FILE, in place.",
                   "  zorv delete notes.txt 7             remove line 7; line 8 becomes line 7\n");
    addFile(command, arguments->file);
    addLine(command, "N", arguments->n, "the line to delete, from 1");
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen] {
        // Holds its own copy of the shared pointer, as the run comes after addDelete has returned.
        chosen = [arguments] {
            return edit(*arguments, [&](LineFile& handle, std::error_code& ec) {
                handle.erase(arguments->n, ec);
            });
        };
    });
}

}  // namespace zorv::cli
