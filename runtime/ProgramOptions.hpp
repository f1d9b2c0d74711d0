#pragma once
// The two options that Zorv's programs answer, as command-line programs usually do: --help
// and --version. The programs take no other arguments and go on ignoring them.

#include <cstdio>
#include <string_view>

#include <zorv/Version.hpp>

namespace zorv::ProgramOptions {

// When an argument is exactly --help or --version, writes the first of them to be found, its
// answer, to standard output: `usage` for --help, "`program` (Zorv) <version>" for --version.
// The answer is all that happens: the caller then ends with the returned status (0; 1 when
// standard output could not be written) before it touches a file, the console or the screen.
// Returns -1 when no argument asks for either.
inline int answer(int argc, char** argv, std::string_view program, std::string_view usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
        } else if (argument == "--version") {
            std::printf("%.*s (Zorv) %s\n", static_cast<int>(program.size()), program.data(),
                        ZORV_VERSION_STRING);
        } else {
            continue;
        }
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    return -1;
}

}  // namespace zorv::ProgramOptions
