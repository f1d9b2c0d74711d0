// zorv insert FILE N TEXT: a new line before line N; N one past the last line appends.

#include "../Commands.hpp"

namespace zorv::cli {

void addInsert(CLI::App& zorv, Action& chosen) {
    addTextEdit(zorv, chosen, "insert",
                "FILE N TEXT: insert TEXT as a new line before line N of FILE, in place; N one "
                "past the last line appends; a TEXT of - reads one line from standard input.",
                "  zorv insert notes.txt 1 'a header' a new first line\n",
                "the line to insert before, from 1", "the new line",
                [](LineFile& handle, std::int64_t n, const std::string& text, std::error_code& ec) {
                    handle.insert(n, text, ec);
                });
}

}  // namespace zorv::cli
