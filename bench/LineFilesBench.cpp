// Throughput of the line-file operations on cached files, next to the bare host calls that
// bound them.
//
// Own flags, taken before Google Benchmark's:
//   --large-mb=N   size of the large file in MB (default 100)
//   --max-lines=N  largest file for the read-to-end runs, in lines (default 100000)
//
// The files are made in a fresh folder under TMPDIR (or /tmp), which is the current folder
// while the benchmarks run (writeLine puts its scratch copies there) and is removed at the end.
//
// Times and byte rates are wall-clock: the calls wait on the host as much as they compute.
// Byte rates: countLines, atEnd, copyFile and writeLine count the bytes of the file per call,
// readLine the bytes in front of the line it reads. ReadToEnd/n reads a file of n lines as a
// program does (readLine until atEnd) and counts every byte each call passes; ns_per_n2 is its
// time over n squared, the constant of its growth.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "bench/BenchFiles.hpp"
#include "linefiles/LineSlots.hpp"

namespace {

namespace fs = std::filesystem;

struct TextFileInfo {
    std::string name;
    std::size_t size = 0;
    std::vector<std::size_t> lineEnds;
};

std::size_t largeBytes = 100'000'000;
std::size_t maxLines = 100'000;
TextFileInfo smallFile;                  // about 1 KB of short lines
TextFileInfo largeFile;                  // the large file, lines of 60 bytes on average
TextFileInfo writtenFile;                // a copy of the large file that writeLine rewrites
std::vector<TextFileInfo> countedFiles;  // 1 000, 10 000, 100 000 lines of 30 bytes on average

TextFileInfo makeFile(const std::string& name, const std::string& text) {
    if (!Bench::writeFile(name, text)) {
        std::perror(name.c_str());
        std::exit(1);
    }
    return {name, text.size(), Bench::lineEnds(text)};
}

// Stops the run when a file operation left an error pending: a benchmark of a failing call
// measures nothing.
void requireNoError(benchmark::State& state) {
    if (zorv::pendingIoError != 0) {
        state.SkipWithError(("I/O error " + std::to_string(zorv::pendingIoError)).c_str());
        zorv::pendingIoError = 0;
    }
}

// Reports `perCall` bytes for each iteration run.
void setBytes(benchmark::State& state, std::size_t perCall) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(perCall));
}

const TextFileInfo& sizedFile(std::int64_t which) { return which == 0 ? smallFile : largeFile; }

void BM_CountLines(benchmark::State& state) {
    const TextFileInfo& file = sizedFile(state.range(0));
    zorv::ShortText name(file.name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorv::LineFiles::countLines(name));
    }
    requireNoError(state);
    setBytes(state, file.size);
}
BENCHMARK(BM_CountLines)->ArgName("large")->Arg(0)->Arg(1)->UseRealTime();

// The floor under every walk over a cached file: read() of the whole file in chunks of
// range(1) KiB through one descriptor, with no other work.
void BM_BareRead(benchmark::State& state) {
    const TextFileInfo& file = sizedFile(state.range(0));
    std::vector<char> buffer(static_cast<std::size_t>(state.range(1)) * 1024);
    int fd = ::open(file.name.c_str(), O_RDONLY | O_CLOEXEC);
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
    setBytes(state, file.size);
}
BENCHMARK(BM_BareRead)->ArgNames({"large", "kib"})->Args({1, 64})->Args({1, 256})->UseRealTime();

void BM_AtEnd(benchmark::State& state) {
    zorv::ShortText name(largeFile.name);
    zorv::LineFiles::openFile(name, 't');
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorv::LineFiles::atEnd(name));
    }
    zorv::LineFiles::closeFile(name);
    requireNoError(state);
    setBytes(state, largeFile.size);
}
BENCHMARK(BM_AtEnd)->UseRealTime();

// readLine on a 1 KB file, the cursor going round its lines.
void BM_ReadLineSmall(benchmark::State& state) {
    zorv::ShortText name(smallFile.name);
    zorv::LineFiles::openFile(name, 't');
    auto lines = static_cast<std::int32_t>(smallFile.lineEnds.size());
    zorv::LineFiles::LineSlot& slot = zorv::LineFiles::lineSlots[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
        if (slot.linePos >= lines) {
            zorv::LineFiles::rewindTo(name, 0);
        }
    }
    zorv::LineFiles::closeFile(name);
    requireNoError(state);
}
BENCHMARK(BM_ReadLineSmall)->UseRealTime();

// What readLine on a small file cannot go below: open, one read of 4 KiB, close.
void BM_BareOpenReadClose(benchmark::State& state) {
    char buffer[4096];
    for (auto _ : state) {
        int fd = ::open(smallFile.name.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
    }
}
BENCHMARK(BM_BareOpenReadClose)->UseRealTime();

// readLine of the middle line of the large file.
void BM_ReadLineDeep(benchmark::State& state) {
    zorv::ShortText name(largeFile.name);
    zorv::LineFiles::openFile(name, 't');
    std::size_t middle = largeFile.lineEnds.size() / 2;
    for (auto _ : state) {
        zorv::LineFiles::lineSlots[0].linePos = static_cast<std::int32_t>(middle);
        benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
    }
    zorv::LineFiles::closeFile(name);
    requireNoError(state);
    setBytes(state, largeFile.lineEnds[middle]);
}
BENCHMARK(BM_ReadLineDeep)->UseRealTime();

// readLine at lines picked at random over the large file, its memo made by a first read of
// the last line, as a program reading by line number has it after its first calls.
void BM_ReadLineRandom(benchmark::State& state) {
    zorv::ShortText name(largeFile.name);
    zorv::LineFiles::openFile(name, 't');
    auto lines = static_cast<std::uint32_t>(largeFile.lineEnds.size());
    zorv::LineFiles::moveTo(name, static_cast<std::int32_t>(lines - 1));
    benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
    std::uint32_t random = 16;
    for (auto _ : state) {
        random = random * 1664525U + 1013904223U;
        zorv::LineFiles::moveTo(name, static_cast<std::int32_t>(random % lines));
        benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
    }
    zorv::LineFiles::closeFile(name);
    requireNoError(state);
}
BENCHMARK(BM_ReadLineRandom)->UseRealTime();

// What a read of one line at a random place of the large file cannot go below: open, one pread
// of 512 bytes (a line of 255 bytes and its end, wherever it starts), close.
void BM_BareOpenPreadClose(benchmark::State& state) {
    char buffer[512];
    auto lines = static_cast<std::uint32_t>(largeFile.lineEnds.size());
    std::uint32_t random = 16;
    for (auto _ : state) {
        random = random * 1664525U + 1013904223U;
        auto at = static_cast<off_t>(largeFile.lineEnds[random % lines]);
        int fd = ::open(largeFile.name.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::pread(fd, buffer, sizeof buffer, at));
        ::close(fd);
    }
}
BENCHMARK(BM_BareOpenPreadClose)->UseRealTime();

// writeLine over the middle line of a copy of the large file.
void BM_WriteLineMiddle(benchmark::State& state) {
    zorv::ShortText name(writtenFile.name);
    zorv::LineFiles::openFile(name, 't');
    std::size_t middle = writtenFile.lineEnds.size() / 2;
    for (auto _ : state) {
        zorv::LineFiles::lineSlots[0].linePos = static_cast<std::int32_t>(middle);
        zorv::LineFiles::writeLine(name, "X");
    }
    zorv::LineFiles::closeFile(name);
    requireNoError(state);
    setBytes(state, writtenFile.size);
}
BENCHMARK(BM_WriteLineMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFile(benchmark::State& state) {
    const TextFileInfo& file = sizedFile(state.range(0));
    zorv::ShortText source(file.name);
    zorv::ShortText target("copy.txt");
    for (auto _ : state) {
        zorv::LineFiles::copyFile(source, target);
    }
    requireNoError(state);
    setBytes(state, file.size);
}
BENCHMARK(BM_CopyFile)->ArgName("large")->Arg(0)->Arg(1)->UseRealTime();

const TextFileInfo* countedFile(std::int64_t lines) {
    for (const TextFileInfo& file : countedFiles) {
        if (file.lineEnds.size() == static_cast<std::size_t>(lines)) {
            return &file;
        }
    }
    return nullptr;
}

// Bytes that reading the file to its end passes: countLines gives lines + 1, so atEnd runs
// lines + 2 times over the whole file, and readLine lines + 1 times, each up to the end of the
// line it reads.
double bytesScannedToEnd(const TextFileInfo& file) {
    std::size_t lines = file.lineEnds.size();
    double total = static_cast<double>(lines + 2) * static_cast<double>(file.size);
    for (std::size_t end : file.lineEnds) {
        total += static_cast<double>(end);
    }
    return total + static_cast<double>(file.size);
}

void BM_ReadToEnd(benchmark::State& state) {
    const TextFileInfo* file = countedFile(state.range(0));
    if (file == nullptr) {
        state.SkipWithError("file not made (--max-lines)");
        return;
    }
    zorv::ShortText name(file->name);
    std::int64_t reads = 0;
    for (auto _ : state) {
        zorv::LineFiles::openFile(name, 't');
        while (!zorv::LineFiles::atEnd(name)) {
            benchmark::DoNotOptimize(zorv::LineFiles::readLine(name));
            ++reads;
        }
        zorv::LineFiles::closeFile(name);
    }
    requireNoError(state);
    if (reads != state.iterations() * static_cast<std::int64_t>(file->lineEnds.size() + 1)) {
        state.SkipWithError("wrong number of lines read");
    }
    auto n = static_cast<double>(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) *
                                                      bytesScannedToEnd(*file)));
    state.counters["ns_per_n2"] = benchmark::Counter(
        n * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadToEnd)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bare read() rate of the same file, for the read-to-end runs.
void BM_BareReadCounted(benchmark::State& state) {
    const TextFileInfo* file = countedFile(state.range(0));
    if (file == nullptr) {
        state.SkipWithError("file not made (--max-lines)");
        return;
    }
    std::vector<char> buffer(std::size_t{64} * 1024);
    int fd = ::open(file->name.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        for (off_t at = 0;;) {
            ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
            if (got <= 0) {
                break;
            }
            at += got;
        }
        benchmark::ClobberMemory();
    }
    ::close(fd);
    setBytes(state, file->size);
}
BENCHMARK(BM_BareReadCounted)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime();

bool takeFlag(const char* arg, const char* prefix, std::size_t& value) {
    std::size_t length = std::strlen(prefix);
    if (std::strncmp(arg, prefix, length) != 0) {
        return false;
    }
    value = static_cast<std::size_t>(std::strtoull(arg + length, nullptr, 10));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    std::size_t largeMb = largeBytes / 1'000'000;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && (takeFlag(argv[i], "--large-mb=", largeMb) ||
                      takeFlag(argv[i], "--max-lines=", maxLines))) {
            continue;
        }
        rest.push_back(argv[i]);
    }
    largeBytes = largeMb * 1'000'000;
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/linefiles-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        std::perror(pattern.c_str());
        return 1;
    }
    smallFile = makeFile("small.txt", Bench::lineText(1000, 30));
    largeFile = makeFile("large.txt", Bench::lineText(largeBytes, 60));
    writtenFile = makeFile("written.txt", Bench::lineText(largeBytes, 60));
    for (std::size_t lines : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
        if (lines <= maxLines) {
            countedFiles.push_back(
                makeFile("lines" + std::to_string(lines) + ".txt", Bench::countedLines(lines, 30)));
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout.flush();
    std::fflush(nullptr);

    std::error_code ignored;
    fs::current_path("/", ignored);
    fs::remove_all(pattern, ignored);
    return 0;
}
