// Paired wall-clock timing of two commands on a noisy machine.
//
//   pairtime RUNS WARMUP -- COMMAND-A ARGS... -- COMMAND-B ARGS...
//
// Runs each command WARMUP times untimed, then RUNS pairs, A before B in even pairs and B before
// A in odd ones, so that drift in the machine's load falls on both alike. Standard input comes
// from /dev/null and output goes to /dev/null. Prints one line:
//
//   <median A ms> <median B ms> <median A / median B> <median of the per-pair ratios A / B>
//
// Exits 1, naming the command, when a run fails (a non-zero status or a signal).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs `argv` to its end; the elapsed milliseconds, or a negative value when it failed.
double timedRun(char** argv) {
    double start = nowMs();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return -1;
    }
    if (child == 0) {
        int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    double elapsed = nowMs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pairtime: %s failed (status %d)\n", argv[0], status);
        return -1;
    }
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
        std::fputs("usage: pairtime RUNS WARMUP -- COMMAND-A ARGS... -- COMMAND-B ARGS...\n",
                   stderr);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    int warmup = std::atoi(argv[2]);
    char** commandA = argv + 4;
    char** commandB = nullptr;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            commandB = argv + i + 1;
            break;
        }
    }
    if (runs < 1 || warmup < 0 || commandB == nullptr || *commandA == nullptr ||
        *commandB == nullptr) {
        std::fputs("pairtime: need RUNS >= 1 and two commands\n", stderr);
        return 2;
    }
    for (int i = 0; i < warmup; ++i) {
        if (timedRun(commandA) < 0 || timedRun(commandB) < 0) {
            return 1;
        }
    }
    std::vector<double> timesA, timesB, ratios;
    for (int i = 0; i < runs; ++i) {
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = timedRun(commandA);
            b = a < 0 ? -1 : timedRun(commandB);
        } else {
            b = timedRun(commandB);
            a = b < 0 ? -1 : timedRun(commandA);
        }
        if (a < 0 || b < 0) {
            return 1;
        }
        timesA.push_back(a);
        timesB.push_back(b);
        ratios.push_back(a / b);
    }
    double medianA = median(timesA);
    double medianB = median(timesB);
    std::printf("%.3f %.3f %.3f %.3f\n", medianA, medianB, medianA / medianB, median(ratios));
    return 0;
}
