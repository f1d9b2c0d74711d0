// zorv set FILE N TEXT: replaces line N, which must be there, keeping every other line whole.

#include "../Commands.hpp"

namespace zorv::cli {

void addSet(CLI::App& zorv, Action& chosen) {
    addTextEdit(
        zorv, chosen, "set",
        "FILE N TEXT: replace line N of FILE with TEXT, in place; a TEXT of - reads one line "
        "from standard input.",
        "  zorv set notes.txt 49000 'new text' replace line 49000, in place\n"
        "  printf '%s\\n' \"$v\" | zorv set notes.txt 3 -\n"
        "                                      replace line 3 with a line of standard input\n"
        "  zorv set --no-sync notes.txt 3 x    the same without syncing to stable storage\n",
        "the line to replace, from 1", "the new text",
        [](LineFile& handle, std::int64_t n, const std::string& text, std::error_code& ec) {
            // A write past the last line would add empty lines up to it: set only replaces a
            // line that is there.
            (void)handle.read(n, ec);
            if (!ec) {
                handle.write(n, text, ec);
            }
        });
}

}  // namespace zorv::cli
