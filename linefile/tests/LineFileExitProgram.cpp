// A program as a library user writes one with threads: handles opened, used and closed on six
// threads at once, one handle on each thread in a thread_local object (closed by its
// destructor when the thread ends), one in a global object and one in a function's static
// (closed after main returns), a failure on each thread (its detail kept for the thread), and
// then main returns. LineFileExitTest runs it to its end under a time bound: a program that
// hangs after main returns, or as its threads end, would hang a user's program too.
//
// Writes "done" and ends with 0 when every thread's calls did what they should; 1 otherwise.
// With --no-thread-local the threads keep that handle in a local object instead, for a build
// whose thread_local destructors run on freed storage (TestSupport.hpp says which).

#include <array>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zorv/LineFile.hpp>

namespace {

constexpr int threadCount = 6;

zorv::LineFile global;  // closed by its destructor, after main has returned

zorv::LineFile& kept() {
    static zorv::LineFile file;  // closed after main has returned, before or after the global
    return file;
}

thread_local zorv::LineFile threadFile;  // closed when its thread ends

bool make(const std::string& name, const char* bytes) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fputs(bytes, file) >= 0;
    return std::fclose(file) == 0 && written;
}

bool work(int t, bool threadLocal) {
    const std::string name = "t" + std::to_string(t);
    std::error_code ec;
    if (!make(name, "a\r\nb\r\nc\r\n")) {
        return false;
    }
    zorv::LineFile localFile;
    zorv::LineFile& shared = threadLocal ? threadFile : localFile;
    shared = zorv::LineFile("shared", ec);
    if (ec) {
        return false;
    }
    zorv::LineFile file(name, ec);
    if (ec) {
        return false;
    }
    for (int round = 0; round < 12; ++round) {
        const std::string text = "t" + std::to_string(t) + " r" + std::to_string(round);
        const std::int64_t n = 1 + round % 3;
        file.write(n, text, ec);
        if (ec || file.read(n, ec) != text || ec || file.count(ec) != 3 || ec) {
            return false;
        }
        int lines = 0;
        for (const std::string& line : file.lines(ec)) {
            lines += line.empty() ? 0 : 1;
        }
        if (ec || lines != 3 || shared.read(1, ec) != "shared" || ec) {
            return false;
        }
    }
    // A failure: its detail stays with this thread until it ends.
    (void)file.read(99, ec);
    return ec.value() == 201 && zorv::LineFile::lastFailure().code == 201;
}

}  // namespace

int main(int argc, char** argv) {
    const bool threadLocal = !(argc == 2 && std::string(argv[1]) == "--no-thread-local");
    std::error_code ec;
    if (!make("shared", "shared\r\n")) {
        return 1;
    }
    global = zorv::LineFile("shared", ec);
    if (!ec) {
        kept() = zorv::LineFile("shared", ec);
    }
    if (ec) {
        return 1;
    }
    std::array<bool, threadCount> passed{};
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, threadLocal, &passed] {
            passed[static_cast<std::size_t>(t)] = work(t, threadLocal);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (bool one : passed) {
        if (!one) {
            return 1;
        }
    }
    std::fputs("done\n", stdout);
    return 0;
}
