#pragma once
// What the fuzz targets share: a working folder of their own and whole-file reads and writes
// that go straight to the host, past the run-time's host-call table.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace FuzzSupport {

// Makes a fresh folder the current one for the whole run and removes it when the run ends.
// The run's own paths (corpus folders, inputs, where crash inputs are kept) still mean what they
// meant in the folder it started in: they are made absolute first.
inline void enterScratchFolder(int* argc, char*** argv) {
    static std::string folder;
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) {
        std::abort();
    }
    bool artifactPrefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        artifactPrefix = artifactPrefix || argument.rfind("-artifact_prefix=", 0) == 0;
        if (i > 0 && !argument.empty() && argument[0] != '-' && argument[0] != '/') {
            argument.insert(0, std::string(here) + "/");
        }
        arguments.push_back(argument);
    }
    if (!artifactPrefix) {
        arguments.push_back(std::string("-artifact_prefix=") + here + "/");
    }
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    *argc = static_cast<int>(arguments.size());
    *argv = pointers.data();

    std::string pattern =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/zorv-fuzz-XXXXXX" : "/tmp/zorv-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        std::perror("zorv fuzz: scratch folder");
        std::abort();
    }
    folder = pattern;
    std::atexit([] {
        std::string command = "rm -rf '" + folder + "'";
        (void)!std::system(command.c_str());
    });
}

inline void writeWhole(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::abort();
    }
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put <= 0) {
            std::abort();
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(fd);
}

// The content of `path`, or nothing when there is no such file.
inline std::optional<std::string> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// Stops the run with a message when `holds` is false: libFuzzer keeps the input that did it.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace FuzzSupport
