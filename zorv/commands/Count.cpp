// zorv count FILE: the number of lines.

#include <string>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

int count(const std::string& file) {
    std::error_code ec;
    LineFile handle = openFile(file, {}, ec);
    if (ec) {
        return fail(file, ec);
    }
    const std::int64_t lines = handle.count(ec);
    if (ec) {
        return fail(file, ec);
    }
    writeLine(std::to_string(lines));
    return finishOutput();
}

constexpr const char* examples =
    "  zorv count notes.txt                the number of lines of notes.txt\n";

}  // namespace

void addCount(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = zorv.add_subcommand("count", "FILE: print the number of lines of FILE.");
    command->add_option("FILE", arguments->file, "the file")->required();
    command->footer(std::string("Example:\n") + examples);
    zorv.footer(zorv.get_footer() + examples);
    command->callback(
        [arguments, &chosen] { chosen = [arguments] { return count(arguments->file); }; });
}

}  // namespace zorv::cli
