// The power-cut test's program, one static binary for both sides (run.sh drives it):
//
//   powercut init FILE [PLAN]               writes generation 0 of the plan to FILE
//   powercut run NAME MODE WRITES [PLAN]    inside the machine: rewrites NAME in the current
//                                           folder WRITES times, MODE library, nosync, plain
//                                           or renaming
//   powercut check FOLDER NAME UPTO [PLAN]  on the host: recovers NAME in FOLDER through the
//                                           library, then names the generation it holds
//   powercut cut MARKER FRACTION TIMEOUT LOG -- COMMAND...
//                                           on the host: runs the machine, kills it at the cut
//
// PLAN is `--seed S --lines N` (Model.hpp). `run` prints `BEGIN j` before and `DONE j` after
// write j on standard output, each written at once. In library mode a write is one
// zorv::LineFiles::writeLine; nosync is the same with the library's syncs turned off
// (zorv::LineFiles::setSyncing); in handle mode a zorv::LineFile's write; in plain mode the program
// writes the whole new generation with open(O_TRUNC), write and close and no sync, which a power
// cut is expected to lose; in renaming mode it writes a new file, syncs it, renames it over the old
// one and syncs the folder, which no cut may lose.
//
// `check` prints which generation (0..UPTO) each file in FOLDER holds, then the one NAME holds
// after the recovery, and exits 0 when that is a whole generation, 1 when it is not, 2 on a
// usage error. `cut` starts COMMAND with its output on a pipe, copies that output
// to LOG, waits for the line `BEGIN MARKER`, then for FRACTION (0 to 1) of the mean time from
// one BEGIN to the next so far, and kills COMMAND with SIGKILL. It prints one line of
// key=value facts about the cut and exits 0, or 3 when the marker did not come within TIMEOUT
// seconds or COMMAND ended before it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zorv/CheckIo.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFile.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "tests/powercut/Model.hpp"

namespace {

using Powercut::Generation;
using Powercut::Plan;

int usage() {
    std::fputs(
        "usage: powercut init FILE [--seed S] [--lines N]\n"
        "       powercut run NAME library|nosync|plain|renaming|handle WRITES [--seed S] [--lines "
        "N]\n"
        "       powercut check FOLDER NAME UPTO [--seed S] [--lines N]\n"
        "       powercut cut MARKER FRACTION TIMEOUT LOG -- COMMAND...\n",
        stderr);
    return 2;
}

template <typename Number>
std::optional<Number> parse(std::string_view text) {
    Number value{};
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads `--seed S --lines N` from args[from...]; false on anything else.
bool parsePlan(const std::vector<std::string_view>& args, std::size_t from, Plan& plan) {
    for (std::size_t i = from; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            return false;
        }
        if (args[i] == "--seed") {
            auto seed = parse<std::uint64_t>(args[i + 1]);
            if (!seed) {
                return false;
            }
            plan.seed = *seed;
        } else if (args[i] == "--lines") {
            auto lines = parse<std::int32_t>(args[i + 1]);
            if (!lines || *lines < 1) {
                return false;
            }
            plan.lines = *lines;
        } else {
            return false;
        }
    }
    return true;
}

// Writes all of `bytes` to `fd`; false when the kernel takes less.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// One marker line on standard output, out at once: the host keys the cut on it.
void say(std::string_view word, std::int32_t number = -1) {
    std::string line(word);
    if (number >= 0) {
        line += ' ';
        line += std::to_string(number);
    }
    line += '\n';
    (void)writeAll(STDOUT_FILENO, line);
}

int initFile(const std::string& file, const Plan& plan) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << Generation(plan).bytes();
    out.close();
    return out ? 0 : 1;
}

int runLibrary(const std::string& name, std::int32_t writes, const Plan& plan, bool syncs) {
    zorv::LineFiles::setSyncing(syncs);
    zorv::LineFiles::openFile(name.c_str(), 't');
    zorv::checkIo();
    zorv::LineFiles::LineSlot& slot = zorv::LineFiles::lineSlots[0];
    for (std::int32_t j = 1; j <= writes; ++j) {
        // The cursor is set straight onto the target line: walking there with readLine would
        // cost a pass over the file for every line passed.
        slot.linePos = Powercut::writeTarget(plan, j);
        std::string text = Powercut::writeText(plan, j);
        say("BEGIN", j);
        zorv::LineFiles::writeLine(name.c_str(), text.c_str());
        say("DONE", j);
        zorv::checkIo();
    }
    return 0;
}

// As runLibrary, through a zorv::LineFile: each write journals only what it overwrites.
int runHandle(const std::string& name, std::int32_t writes, const Plan& plan) {
    std::error_code ec;
    zorv::LineFile file(name, ec);
    if (ec) {
        say("FAILED", 0);
        return 1;
    }
    for (std::int32_t j = 1; j <= writes; ++j) {
        std::int64_t line = Powercut::writeTarget(plan, j) + 1;
        std::string text = Powercut::writeText(plan, j);
        say("BEGIN", j);
        file.write(line, text, ec);
        if (ec) {
            say("FAILED", j);
            return 1;
        }
        say("DONE", j);
    }
    return 0;
}

// Writes each generation whole to NAME in place (`replace` false: open with O_TRUNC, write,
// close, no sync) or to NAME.new, synced, renamed over NAME, with the folder synced after it
// (`replace` true): the way a rewrite that no cut can lose is done.
int runPosix(const std::string& name, std::int32_t writes, const Plan& plan, bool replace) {
    Generation generation(plan);
    const std::string fresh = replace ? name + ".new" : name;
    for (std::int32_t j = 1; j <= writes; ++j) {
        generation.advance();
        std::string bytes = generation.bytes();
        say("BEGIN", j);
        int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool written = fd >= 0 && writeAll(fd, bytes) && (!replace || ::fsync(fd) == 0);
        if (fd >= 0 && ::close(fd) != 0) {
            written = false;
        }
        if (written && replace) {
            int folder = ::open(".", O_RDONLY | O_DIRECTORY);
            written =
                ::rename(fresh.c_str(), name.c_str()) == 0 && folder >= 0 && ::fsync(folder) == 0;
            if (folder >= 0) {
                ::close(folder);
            }
        }
        if (!written) {
            say("FAILED", j);
            return 1;
        }
        say("DONE", j);
    }
    return 0;
}

int run(const std::string& name, std::string_view mode, std::int32_t writes, const Plan& plan) {
    say("START");
    int status = mode == "plain"      ? runPosix(name, writes, plan, false)
                 : mode == "renaming" ? runPosix(name, writes, plan, true)
                 : mode == "handle"   ? runHandle(name, writes, plan)
                                      : runLibrary(name, writes, plan, mode == "library");
    say("END");
    // The machine stays up until the host cuts it; the host's timeout bounds the wait.
    std::this_thread::sleep_for(std::chrono::hours(1));
    return status;
}

// The lines of `bytes` when every line ends in CR LF and holds no other CR; nullopt otherwise.
std::optional<std::vector<std::string_view>> crlfLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        std::size_t cr = bytes.find('\r');
        if (cr == std::string_view::npos || cr + 1 >= bytes.size() || bytes[cr + 1] != '\n') {
            return std::nullopt;
        }
        lines.push_back(bytes.substr(0, cr));
        bytes.remove_prefix(cr + 2);
    }
    return lines;
}

// The generation 0..upto that `bytes` is, or nullopt. Generation k differs from generation
// k - 1 in one line only, so the count of differing lines follows along in one step per write.
std::optional<std::int32_t> matchGeneration(std::string_view bytes, std::int32_t upto,
                                            const Plan& plan) {
    auto lines = crlfLines(bytes);
    if (!lines || lines->size() != static_cast<std::size_t>(plan.lines)) {
        return std::nullopt;
    }
    Generation generation(plan);
    std::int64_t differing = 0;
    for (std::int32_t i = 0; i < plan.lines; ++i) {
        differing += (*lines)[static_cast<std::size_t>(i)] != generation.line(i) ? 1 : 0;
    }
    for (std::int32_t k = 0;; ++k) {
        if (differing == 0) {
            return k;
        }
        if (k == upto) {
            return std::nullopt;
        }
        std::int32_t target = Powercut::writeTarget(plan, k + 1);
        std::string_view found = (*lines)[static_cast<std::size_t>(target)];
        differing -= found != generation.line(target) ? 1 : 0;
        generation.advance();
        differing += found != generation.line(target) ? 1 : 0;
    }
}

std::string readAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "generation" or "none", then ":" and the size; for a file that is no generation also ":"
// and its count of zero bytes, which blocks that a cut left unwritten read as.
std::string describe(const std::string& bytes, std::int32_t upto, const Plan& plan) {
    if (auto found = matchGeneration(bytes, upto, plan)) {
        return std::to_string(*found) + ":" + std::to_string(bytes.size());
    }
    return "none:" + std::to_string(bytes.size()) + ":" +
           std::to_string(std::count(bytes.begin(), bytes.end(), '\0'));
}

int check(const std::string& folder, const std::string& name, std::int32_t upto, const Plan& plan) {
    if (::chdir(folder.c_str()) != 0) {
        std::perror(folder.c_str());
        return 2;
    }
    // What each file held as the cut left it, the scratch copies among them.
    std::string before;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
        before += (before.empty() ? "" : ",") + file + ":" + describe(readAll(file), upto, plan);
    }

    // What the next program to use the file does first: open it, count it, read from it. A
    // rewrite that a cut left half done is put right here, from what it left on disk.
    zorv::LineFiles::openFile(name.c_str(), 't');
    std::int32_t counted = zorv::LineFiles::countLines(name.c_str());
    zorv::LineFiles::rewindTo(name.c_str(), 0);
    (void)zorv::LineFiles::readLine(name.c_str());
    zorv::LineFiles::closeFile(name.c_str());
    std::uint16_t code = zorv::takeIoError();

    // A handle's copy beside the file that the recovery left: none may be.
    std::string left;
    const std::string copyStart = "." + name + ".zorv-";
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string file = entry.path().filename().string();
        if (file.starts_with(copyStart)) {
            left += (left.empty() ? "" : ",") + file;
        }
    }

    std::string bytes = readAll(name);
    auto found = matchGeneration(bytes, upto, plan);
    std::printf("generation=%s bytes=%zu lines=%d io=%u left=%s before=%s\n",
                found ? std::to_string(*found).c_str() : "none", bytes.size(), counted, code,
                left.empty() ? "none" : left.c_str(), before.c_str());
    return found ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

long millisSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The machine under the cut: its process, its output and what that output said so far.
struct Machine {
    pid_t pid = -1;
    int output = -1;
    std::FILE* log = nullptr;
    Clock::time_point started;
    std::string pending;
    long startMillis = -1;
    std::int32_t lastBegin = 0;
    std::int32_t lastDone = 0;
    std::vector<long> beginMillis;
    bool ended = false;
    // The BEGIN that the cut is keyed on, when it came and the mean time from one BEGIN to the
    // next up to it.
    std::int32_t marker = 0;
    long markerMillis = -1;
    long meanCycle = 0;

    void take(std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::fprintf(log, "%7ld %.*s\n", millisSince(started), static_cast<int>(line.size()),
                     line.data());
        if (line == "START") {
            startMillis = millisSince(started);
        } else if (line.starts_with("BEGIN ")) {
            if (auto n = parse<std::int32_t>(line.substr(6))) {
                lastBegin = *n;
                beginMillis.push_back(millisSince(started));
                if (*n == marker && markerMillis < 0) {
                    markerMillis = beginMillis.back();
                    auto cycles = static_cast<long>(beginMillis.size() - 1);
                    meanCycle = cycles > 0 ? (markerMillis - beginMillis.front()) / cycles : 0;
                }
            }
        } else if (line.starts_with("DONE ")) {
            if (auto n = parse<std::int32_t>(line.substr(5))) {
                lastDone = *n;
            }
        }
    }

    // Reads what the machine printed within `millis`; false once its output has ended.
    bool pump(int millis) {
        pollfd fd{output, POLLIN, 0};
        int ready = ::poll(&fd, 1, millis < 0 ? 0 : millis);
        if (ready <= 0) {
            return true;
        }
        char buffer[4096];
        ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            return true;
        }
        if (got <= 0) {
            ended = true;
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            take(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
        }
        return true;
    }
};

int cut(std::int32_t marker, double fraction, int timeoutSeconds, const std::string& logName,
        char** command) {
    Machine machine;
    machine.log = std::fopen(logName.c_str(), "w");
    if (machine.log == nullptr) {
        std::perror(logName.c_str());
        return 2;
    }
    std::setvbuf(machine.log, nullptr, _IOLBF, 0);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        std::perror("pipe");
        return 2;
    }
    machine.started = Clock::now();
    machine.pid = ::fork();
    if (machine.pid == 0) {
        // The machine dies with this program, however it ends; the cut kills the whole group,
        // so a wrapper around qemu goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::execvp(command[0], command);
        std::perror(command[0]);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    ::setpgid(machine.pid, machine.pid);
    machine.output = pipeEnds[0];
    const long deadline = static_cast<long>(timeoutSeconds) * 1000;

    machine.marker = marker;
    while (!machine.ended && machine.markerMillis < 0 && millisSince(machine.started) < deadline) {
        machine.pump(static_cast<int>(deadline - millisSince(machine.started)));
    }
    bool seen = machine.markerMillis >= 0;
    long delay = 0;
    if (seen) {
        // The cut falls anywhere from this BEGIN to the next one, as timed so far.
        delay = static_cast<long>(fraction * static_cast<double>(machine.meanCycle));
        long cutAt = machine.markerMillis + delay;
        while (!machine.ended && millisSince(machine.started) < cutAt) {
            machine.pump(static_cast<int>(cutAt - millisSince(machine.started)));
        }
    }
    long cutMillis = millisSince(machine.started);
    ::kill(-machine.pid, SIGKILL);
    ::kill(machine.pid, SIGKILL);
    int status = 0;
    ::waitpid(machine.pid, &status, 0);
    // What the machine printed before it died may still be in the pipe: it counts, since the
    // machine got that far before the cut. Once the pipe is empty nothing more comes.
    while (!machine.ended) {
        pollfd fd{machine.output, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || !machine.pump(0)) {
            break;
        }
    }
    std::int32_t begin = machine.lastBegin;
    std::int32_t done = machine.lastDone;
    ::close(machine.output);
    std::fclose(machine.log);

    long firstBegin = machine.beginMillis.empty() ? -1 : machine.beginMillis.front();
    std::printf(
        "seen=%d begin=%d done=%d delay_ms=%ld cycle_ms=%ld cut_ms=%ld start_ms=%ld "
        "first_begin_ms=%ld\n",
        seen ? 1 : 0, begin, done, delay, machine.meanCycle, cutMillis, machine.startMillis,
        firstBegin);
    return seen ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    Plan plan;
    std::string_view command = args[0];
    if (command == "init" && args.size() >= 2 && parsePlan(args, 2, plan)) {
        return initFile(std::string(args[1]), plan);
    }
    if (command == "run" && args.size() >= 4 &&
        (args[2] == "library" || args[2] == "nosync" || args[2] == "plain" ||
         args[2] == "renaming" || args[2] == "handle") &&
        parsePlan(args, 4, plan)) {
        auto writes = parse<std::int32_t>(args[3]);
        if (writes && *writes >= 1) {
            return run(std::string(args[1]), args[2], *writes, plan);
        }
    }
    if (command == "check" && args.size() >= 4 && parsePlan(args, 4, plan)) {
        auto upto = parse<std::int32_t>(args[3]);
        if (upto && *upto >= 0) {
            return check(std::string(args[1]), std::string(args[2]), *upto, plan);
        }
    }
    if (command == "cut" && args.size() >= 7 && args[5] == "--") {
        auto marker = parse<std::int32_t>(args[1]);
        auto fraction = parse<double>(args[2]);
        auto timeout = parse<int>(args[3]);
        if (marker && *marker >= 1 && fraction && *fraction >= 0 && *fraction <= 1 && timeout &&
            *timeout > 0) {
            return cut(*marker, *fraction, *timeout, std::string(args[4]), argv + 7);
        }
    }
    return usage();
}
