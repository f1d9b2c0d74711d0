// zorv: reads and changes a text file by line number, in place, through zorv::LineFile.

#include <exception>
#include <new>
#include <string>

#include <zorv/Version.hpp>

#include "Commands.hpp"

int main(int argc, char** argv) {
    namespace cli = zorv::cli;
    CLI::App zorv(
        "Reads and changes a text file by line number. An edit changes the file in place: the "
        "same inode, hard links follow, the file locked and synced, and after a kill or a power "
        "cut the whole old or the whole new file.",
        "zorv");
    zorv.set_version_flag("--version", std::string("zorv ") + zorv::versionString);
    zorv.require_subcommand(1);
    zorv.footer(
        "Lines are numbered from 1. Exit status: 0 on success, 1 when a file cannot be read or\n"
        "changed or a line is not there (one line on standard error names the file and the "
        "cause),\n"
        "2 on a usage error. 'zorv COMMAND --help' tells more of each command; see also zorv(1).\n"
        "\n"
        "Examples:\n");
    cli::Action chosen;
    cli::addCount(zorv, chosen);
    cli::addGet(zorv, chosen);
    cli::addSet(zorv, chosen);
    try {
        zorv.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return zorv.exit(e) == 0 ? cli::exitSuccess : cli::exitUsage;
    }
    try {
        return chosen();
    } catch (const std::bad_alloc&) {
        return cli::fail("zorv", "out of memory");
    } catch (const std::exception& e) {
        return cli::fail("zorv", e.what());
    }
}
