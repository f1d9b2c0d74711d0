// zorv: reads and changes a text file by line number, in place, through zorv::LineFile.

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <zorv/Version.hpp>

#include "Commands.hpp"

namespace {

namespace cli = zorv::cli;

// Builds the command line, parses it and runs the command it names. Each add function gets a
// reference to `chosen`; parsing fires the callback of the named command, which fills `chosen`,
// and run calls it after parse has returned. An exception that escapes run becomes a message on
// standard error and exitFailure in main.
int run(int argc, char** argv) {
    CLI::App zorv(
        "Reads and changes a text file by line number. An edit changes the file in place: the "
        "same inode, hard links follow, the file locked and synced, and after a kill or a power "
        "cut the whole old or the whole new file.",
        "zorv");
    zorv.set_version_flag("--version", std::string("zorv ") + zorv::versionString);
    // Exactly one command must be named, so that `chosen` is set by the time it is called.
    zorv.require_subcommand(1);
    zorv.footer(
        "Lines are numbered from 1. Exit status: 0 on success; 1 when a file cannot be read\n"
        "or changed, or a line is not there, with one line on standard error naming the file\n"
        "and the cause; 2 on a usage error. 'zorv COMMAND --help' tells more of each command,\n"
        "and zorv(1) all of it.\n"
        "\n"
        "Examples:\n");
    cli::Action chosen;
    cli::addCount(zorv, chosen);
    cli::addGet(zorv, chosen);
    cli::addSet(zorv, chosen);
    cli::addInsert(zorv, chosen);
    cli::addDelete(zorv, chosen);
    cli::addAppend(zorv, chosen);
    cli::addRecover(zorv, chosen);
    try {
        zorv.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive here as well, with 0 from exit; any other code becomes
        // exitUsage.
        return zorv.exit(e) == 0 ? cli::exitSuccess : cli::exitUsage;
    }
    return chosen();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("zorv: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorv: %s\n", e.what());
    } catch (...) {
        std::fputs("zorv: unexpected failure\n", stderr);
    }
    return cli::exitFailure;
}
