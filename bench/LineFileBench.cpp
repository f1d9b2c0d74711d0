// The line-file handle next to what bounds it, on one cached file of CR LF lines: a read by
// line number against the units' moveTo + readLine, and the range over the lines against
// std::getline and a bare read of the file.
//
// Own flag, taken before Google Benchmark's: --large-mb=N, the file's size in MB (default 100);
// --max-lines=N, a flag of linefiles-bench, is taken and ignored, so both run with one command.
// The file is made in a fresh folder under TMPDIR (or /tmp), removed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include <zorv/LineFiles.hpp>
#include "bench/BenchFiles.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t largeBytes = 100'000'000;
std::string largeName = "large.txt";
std::uint32_t largeLines = 0;

// The same line numbers for every benchmark: from 0 to `lines` - 1.
struct Lines {
    std::uint32_t state = 16;
    std::uint32_t next(std::uint32_t lines) {
        state = state * 1664525U + 1013904223U;
        return state % lines;
    }
};

void BM_UnitsMoveToReadLine(benchmark::State& state) {
    zorv::ShortText name(largeName);
    zorv::LineFiles::openFile(name, 't');
    zorv::LineFiles::moveTo(name, static_cast<std::int32_t>(largeLines - 1));
    benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
    Lines lines;
    for (auto _ : state) {
        zorv::LineFiles::moveTo(name, static_cast<std::int32_t>(lines.next(largeLines)));
        benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
    }
    zorv::LineFiles::closeFile(name);
    if (zorv::takeIoError() != 0) {
        state.SkipWithError("I/O error");
    }
}
BENCHMARK(BM_UnitsMoveToReadLine)->UseRealTime();

void BM_HandleRead(benchmark::State& state) {
    std::error_code ec;
    zorv::LineFile file(largeName, ec);
    benchmark::DoNotOptimize(file.read(largeLines, ec));
    Lines lines;
    for (auto _ : state) {
        benchmark::DoNotOptimize(file.read(lines.next(largeLines) + 1, ec));
    }
    if (ec) {
        state.SkipWithError(ec.message().c_str());
    }
}
BENCHMARK(BM_HandleRead)->UseRealTime();

void BM_Getline(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(largeName, std::ios::binary);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.size();
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largeBytes));
}
BENCHMARK(BM_Getline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandleRange(benchmark::State& state) {
    std::error_code ec;
    zorv::LineFile file(largeName, ec);
    for (auto _ : state) {
        std::size_t count = 0;
        auto lines = file.lines(ec);
        for (const std::string& line : lines) {
            count += line.size();
        }
        benchmark::DoNotOptimize(count);
        if (ec || lines.error()) {
            state.SkipWithError("range failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largeBytes));
}
BENCHMARK(BM_HandleRange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The job of one thread: a pass over its own file's lines and reads by number at random lines.
constexpr int jobFiles = 4;
std::uint32_t jobLines = 0;

std::string jobName(int k) { return "job" + std::to_string(k) + ".txt"; }

bool runJob(int k) {
    std::error_code ec;
    zorv::LineFile file(jobName(k), ec);
    std::size_t total = 0;
    for (const std::string& line : file.lines(ec)) {
        total += line.size();
    }
    Lines lines;
    lines.state += static_cast<std::uint32_t>(k);
    for (int i = 0; i < 20'000 && !ec; ++i) {
        total += file.read(lines.next(jobLines) + 1, ec).size();
    }
    benchmark::DoNotOptimize(total);
    return !ec;
}

// Four jobs on four files, one after another: what the threads below are held to.
void BM_FourJobsOneAfterAnother(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < jobFiles; ++k) {
            if (!runJob(k)) {
                state.SkipWithError("job failed");
            }
        }
    }
}
BENCHMARK(BM_FourJobsOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four jobs on four threads at once.
void BM_FourJobsOnFourThreads(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::thread> threads;
        bool ok[jobFiles] = {};
        for (int k = 0; k < jobFiles; ++k) {
            threads.emplace_back([k, &ok] { ok[k] = runJob(k); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (bool done : ok) {
            if (!done) {
                state.SkipWithError("job failed");
            }
        }
    }
}
BENCHMARK(BM_FourJobsOnFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of any sequential pass: the file read through 64 KiB with nothing else done.
void BM_BareRead(benchmark::State& state) {
    std::vector<char> buffer(std::size_t{64} * 1024);
    int fd = ::open(largeName.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        std::size_t total = 0;
        for (off_t at = 0;;) {
            ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
            if (got <= 0) {
                break;
            }
            at += got;
            total += static_cast<std::size_t>(got);
        }
        benchmark::DoNotOptimize(total);
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largeBytes));
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--large-mb=", 11) == 0) {
            largeBytes = std::strtoull(argv[i] + 11, nullptr, 10) * 1'000'000;
        } else if (std::strncmp(argv[i], "--max-lines=", 12) != 0) {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/zorv-linefile-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
        std::perror(pattern.c_str());
        return 1;
    }
    std::string text = Bench::lineText(largeBytes, 60);
    largeLines = static_cast<std::uint32_t>(Bench::lineEnds(text).size());
    if (!Bench::writeFile(largeName, text)) {
        std::perror(largeName.c_str());
        return 1;
    }
    text.clear();
    text.shrink_to_fit();
    // The threads' files: a tenth of the large one each.
    std::string jobText = Bench::lineText(largeBytes / 10, 60, 7);
    jobLines = static_cast<std::uint32_t>(Bench::lineEnds(jobText).size());
    for (int k = 0; k < jobFiles; ++k) {
        if (!Bench::writeFile(jobName(k), jobText)) {
            std::perror(jobName(k).c_str());
            return 1;
        }
    }
    // A memo is trusted only once the file's last change lies further back than the file
    // system's granularity (2 s where stamps are whole seconds): the reads by number are timed
    // on a file as a program meets one that was not written a moment ago.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return 0;
}
