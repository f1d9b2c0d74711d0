// zorv append FILE TEXT: a new last line.

#include "../Commands.hpp"

namespace zorv::cli {

// Hands addTextEdit the command's name, its help and the lambda that makes the edit; the lambda
// leaves its line number unnamed, since an append has no line to choose, and reports failure
// through `ec`.
void addAppend(CLI::App& zorv, Action& chosen) {
    addTextEdit(zorv, chosen, "append",
                "FILE TEXT: add TEXT as a new last line of FILE; a TEXT of - reads one line from "
                "standard input.",
                "  zorv append notes.txt 'last'        a new last line\n"
                "  date | zorv append log.txt -        the date as a new last line\n",
                "", "the new line",
                [](LineFile& handle, std::int64_t, const std::string& text, std::error_code& ec) {
                    handle.append(text, ec);
                });
}

}  // namespace zorv::cli
