// One program of the sharing tests. It works through the line-file unit on the files it is
// given, as any program using the library would, and logs every call with its result, its
// code and the clock before and after it; the test judges the logs of all programs together.
//
//   sharing_driver run LOG SEED PASSES SECONDS PATIENCE PROGRAM START FILE...
//     FILE is PATH,FILE-ID,LINES: the file's name as this program opens it, its id in the
//     layout (SharingLayout.hpp) and the lines this program writes ('.' between them; none
//     for a file it only reads). The files take slots 0, 1, ... in the order given. The
//     program waits until the file START exists, so that all programs start together, and
//     starts no pass after SECONDS (a slow host ends the run early).
//     PATIENCE is how long (ms) a lock held by another program is waited for; -1 keeps the
//     library's own wait.
//     Each pass goes over every file from line 0 to past its end: a line of its own is
//     rewritten (by chance, one time in two) and then the whole file is read under a shared
//     lock as a snapshot; any other line is read with readLine; after the last line come
//     atEnd, countLines, one more readLine and atEnd again. A file whose LINES hold the word
//     "copy" is then also copied with copyFile to a file of this program's own, and the copy
//     read back whole.
//
//   sharing_driver once NAME
//     openFile, writeLine of "new", readLine, countLines and copyFile from NAME to copy.dat,
//     each with the code cleared before; prints the codes, "open=N write=N read=N count=N
//     copy=N", to standard output.
//
//   sharing_driver beside SLOT NAME OP [TEXT]
//     opens NAME in slot SLOT (the slots below it take files fill-N.txt of their own), then
//     does OP once: "read" reads every line with readLine up to atEnd, "count" takes
//     countLines, "copy" copies the file with copyFile to seen.dat and reads that back,
//     "write" writes TEXT over the first line. Prints "open=N op=N" and a line break, then
//     what it saw: the lines read (CR LF after each), the count, or the copy's bytes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"
#include "runtime/Host.hpp"
#include "tests/sharing/SharingLayout.hpp"

namespace {

using zorv::ShortText;

struct FileUse {
    std::string path;
    int fileId = 0;
    std::vector<bool> owned = std::vector<bool>(Sharing::lineCount, false);
    bool copies = false;
};

FileUse parseFile(const std::string& argument) {
    FileUse use;
    std::size_t first = argument.find(',');
    std::size_t second = argument.find(',', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        std::fprintf(stderr, "bad file argument %s\n", argument.c_str());
        std::exit(64);
    }
    use.path = argument.substr(0, first);
    use.fileId = std::stoi(argument.substr(first + 1, second - first - 1));
    std::string lines = argument.substr(second + 1);
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t end = lines.find('.', at);
        if (end == std::string::npos) {
            end = lines.size();
        }
        std::string word = lines.substr(at, end - at);
        if (word == "copy") {
            use.copies = true;
            at = end + 1;
            continue;
        }
        int line = std::stoi(word);
        if (line >= 0 && line < Sharing::lineCount && line != Sharing::fillerLine) {
            use.owned[static_cast<std::size_t>(line)] = true;
        }
        at = end + 1;
    }
    return use;
}

class Log {
public:
    explicit Log(const char* path) : out_(std::fopen(path, "wb")) {
        if (out_ == nullptr) {
            std::perror(path);
            std::exit(65);
        }
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log() { std::fclose(out_); }
    void put(const std::string& record) {
        std::fputs(record.c_str(), out_);
        std::fputc('\n', out_);
    }

private:
    std::FILE* out_;
};

// The code of the first failure of the call just made (0 when none), cleared for the next
// one. A failed open is followed by other failing steps that replace the pending code; the
// first one tells the cause.
int takeCode() {
    int pending = zorv::takeIoError();
    return pending == 0 ? 0 : zorv::firstIoFailure().code;
}

std::string stamp(std::int64_t before, std::int64_t after) {
    return " " + std::to_string(before) + " " + std::to_string(after);
}

namespace Host = zorv::Host;

void pauseMicroseconds(int microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// Everything left to read from `handle`.
std::string readAll(Host::Handle handle) {
    std::string content;
    static char chunk[65536];
    for (;;) {
        std::ptrdiff_t got = Host::readSome(handle, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return content;
}

// The whole content of `path`, read without a lock.
std::string readWhole(const std::string& path) {
    Host::Handle handle = Host::open(path.c_str(), Host::openRead);
    if (handle == Host::noHandle) {
        return {};
    }
    std::string content = readAll(handle);
    Host::close(handle);
    return content;
}

// The whole file read under a shared lock, the one the library takes, as a record
// "S FILE-ID T0 T1 LINE...", or "X FILE-ID reason" when the file could not be read.
std::string snapshot(const FileUse& use) {
    const std::string id = std::to_string(use.fileId);
    Host::Handle handle = Host::open(use.path.c_str(), Host::openRead);
    if (handle == Host::noHandle) {
        return "X " + id + " open-error-" + std::to_string(Host::lastError());
    }
    for (;;) {
        Host::LockResult lock = Host::tryLock(handle, Host::LockKind::shared);
        if (lock == Host::LockResult::locked) {
            break;
        }
        if (lock == Host::LockResult::failed) {
            int error = Host::lastError();
            Host::close(handle);
            return "X " + id + " lock-error-" + std::to_string(error);
        }
        pauseMicroseconds(200);
    }
    std::int64_t locked = Sharing::now();
    std::string content = readAll(handle);
    std::int64_t done = Sharing::now();
    Host::close(handle);
    std::string record = "S " + id + stamp(locked, done);
    for (const std::string& line : Sharing::describeFile(content)) {
        record += " " + line;
    }
    return record;
}

int run(int argc, char** argv) {
    if (argc < 10) {
        std::fprintf(
            stderr,
            "usage: sharing_driver run LOG SEED PASSES SECONDS PATIENCE PROGRAM START FILE...\n");
        return 64;
    }
    Log log(argv[2]);
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::stoul(argv[3])));
    const int passes = std::stoi(argv[4]);
    const auto seconds = std::chrono::seconds(std::stoi(argv[5]));
    if (int patience = std::stoi(argv[6]); patience >= 0) {
        zorv::setLockPatience(patience);
    }
    const int program = std::stoi(argv[7]);
    const std::string start = argv[8];
    std::vector<FileUse> files;
    for (int i = 9; i < argc; ++i) {
        files.push_back(parseFile(argv[i]));
    }
    for (;;) {
        Host::Handle started = Host::open(start.c_str(), Host::openRead);
        if (started != Host::noHandle) {
            Host::close(started);
            break;
        }
        pauseMicroseconds(500);
    }
    const auto until = std::chrono::steady_clock::now() + seconds;

    // Each file must hold its slot, in order; an open that found a lock held by another
    // program may have left the slot free, and is tried again.
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
        const ShortText name(files[slot].path);
        for (int attempt = 0; attempt < 200 && zorv::LineFiles::lineSlots[slot].name != name;
             ++attempt) {
            zorv::LineFiles::openFile(name, 't');
            log.put("O " + std::to_string(files[slot].fileId) + " " + std::to_string(takeCode()));
            if (zorv::LineFiles::lineSlots[slot].name != name) {
                pauseMicroseconds(1000);
            }
        }
        if (zorv::LineFiles::lineSlots[slot].name != name) {
            std::fprintf(stderr, "%s did not open into slot %zu\n", files[slot].path.c_str(), slot);
            return 66;
        }
    }
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> pause(0, 7);
    int sequence = 0;
    auto maybePause = [&] {
        if (int wait = pause(random); wait < 3) {
            pauseMicroseconds(wait * 100);
        }
    };
    for (int pass = 0; pass < passes && (pass == 0 || std::chrono::steady_clock::now() < until);
         ++pass) {
        for (std::size_t slot = 0; slot < files.size(); ++slot) {
            const FileUse& use = files[slot];
            const ShortText name(use.path);
            const std::string id = std::to_string(use.fileId);
            // The cursor is placed directly, so that a call that failed without moving it
            // does not shift the rest of the pass.
            auto place = [&](int line) { zorv::LineFiles::lineSlots[slot].linePos = line; };
            for (int line = 0; line < Sharing::lineCount; ++line) {
                maybePause();
                place(line);
                std::int64_t before = Sharing::now();
                if (use.owned[static_cast<std::size_t>(line)] && coin(random) == 1) {
                    std::string core = Sharing::tokenCore(use.fileId, line, program, ++sequence);
                    zorv::LineFiles::writeLine(name, ShortText(Sharing::padded(core)));
                    std::int64_t after = Sharing::now();
                    int code = takeCode();
                    std::string record = "W " + id + " " + std::to_string(line) + " ";
                    record += core;
                    log.put(record + " " + std::to_string(code) + stamp(before, after));
                    log.put(snapshot(use));
                } else {
                    ShortText text = zorv::LineFiles::readLine(name);
                    std::int64_t after = Sharing::now();
                    int code = takeCode();
                    log.put("R " + id + " " + std::to_string(line) + " " +
                            Sharing::describe(text.view(), true) + " " + std::to_string(code) +
                            stamp(before, after));
                }
            }
            auto endTest = [&](int line) {
                place(line);
                std::int64_t before = Sharing::now();
                bool end = zorv::LineFiles::atEnd(name);
                std::int64_t after = Sharing::now();
                int code = takeCode();
                log.put("A " + id + " " + std::to_string(line) + " " + (end ? "1" : "0") + " " +
                        std::to_string(code) + stamp(before, after));
            };
            endTest(Sharing::lineCount);
            {
                std::int64_t before = Sharing::now();
                std::int32_t count = zorv::LineFiles::countLines(name);
                std::int64_t after = Sharing::now();
                int code = takeCode();
                log.put("C " + id + " " + std::to_string(count) + " " + std::to_string(code) +
                        stamp(before, after));
            }
            {
                place(Sharing::lineCount);
                std::int64_t before = Sharing::now();
                ShortText text = zorv::LineFiles::readLine(name);
                std::int64_t after = Sharing::now();
                int code = takeCode();
                log.put("R " + id + " " + std::to_string(Sharing::lineCount) + " " +
                        Sharing::describe(text.view(), true) + " " + std::to_string(code) +
                        stamp(before, after));
            }
            endTest(Sharing::lineCount + 1);
            if (use.copies) {
                // The copy, read back whole afterwards (nobody else writes it), is the file
                // as it stood at one moment of the copyFile call.
                const std::string target =
                    "copy-" + std::to_string(program) + "-" + std::to_string(slot) + ".dat";
                std::int64_t before = Sharing::now();
                zorv::LineFiles::copyFile(name, ShortText(target));
                std::int64_t after = Sharing::now();
                std::string record =
                    "K " + id + " " + std::to_string(takeCode()) + stamp(before, after);
                for (const std::string& line : Sharing::describeFile(readWhole(target))) {
                    record += " " + line;
                }
                log.put(record);
            }
        }
    }
    log.put("D");
    return 0;
}

int once(const char* fileName) {
    const ShortText name(fileName);
    zorv::LineFiles::openFile(name, 't');
    int open = takeCode();
    zorv::LineFiles::writeLine(name, "new");
    int write = takeCode();
    (void)zorv::LineFiles::readLine(name);
    int read = takeCode();
    (void)zorv::LineFiles::countLines(name);
    int count = takeCode();
    zorv::LineFiles::copyFile(name, "copy.dat");
    int copy = takeCode();
    std::printf("open=%d write=%d read=%d count=%d copy=%d", open, write, read, count, copy);
    return 0;
}

int beside(int slot, const char* fileName, const std::string& op, const char* text) {
    for (int below = 0; below < slot; ++below) {
        const std::string filler = "fill-" + std::to_string(below) + ".txt";
        if (std::FILE* made = std::fopen(filler.c_str(), "ab")) {
            std::fclose(made);
        }
        zorv::LineFiles::openFile(ShortText(filler.c_str()), 't');
    }
    const ShortText name(fileName);
    zorv::LineFiles::openFile(name, 't');
    int open = takeCode();
    std::string seen;
    int code = 0;
    if (op == "read") {
        for (int line = 0; line < 1000 && code == 0; ++line) {
            bool end = zorv::LineFiles::atEnd(name);
            code = takeCode();
            if (end || code != 0) {
                break;
            }
            ShortText got = zorv::LineFiles::readLine(name);
            code = takeCode();
            if (code == 0) {
                seen += std::string(got.view()) + "\r\n";
            }
        }
    } else if (op == "count") {
        std::int64_t lines = zorv::LineFiles::countLines(name);
        code = takeCode();
        seen = std::to_string(lines);
    } else if (op == "copy") {
        zorv::LineFiles::copyFile(name, "seen.dat");
        code = takeCode();
        seen = readWhole("seen.dat");
    } else if (op == "write") {
        zorv::LineFiles::writeLine(name, ShortText(text));
        code = takeCode();
    }
    std::printf("open=%d op=%d\n%s", open, code, seen.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run") {
        return run(argc, argv);
    }
    if (mode == "once" && argc == 3) {
        return once(argv[2]);
    }
    if (mode == "beside" && (argc == 5 || argc == 6)) {
        return beside(std::atoi(argv[2]), argv[3], argv[4], argc == 6 ? argv[5] : "");
    }
    std::fprintf(stderr,
                 "usage: sharing_driver run ... | once NAME | beside SLOT NAME OP [TEXT]\n");
    return 64;
}
