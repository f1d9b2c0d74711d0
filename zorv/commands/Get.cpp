// zorv get FILE N [M]: line N, or lines N to M, each followed by an LF.

#include <string>

#include <zorv/IoError.hpp>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

// Prints one line of a file or a range of them. The callback in addGet settles the range during
// parsing, so get receives a `last` that is never below `first`. A single line is read directly,
// while a longer range walks the file from its start and skips what comes before `first`.
int get(const std::string& file, std::int64_t first, std::int64_t last) {
    std::error_code ec;
    LineFile handle = openFile(file, {}, ec);
    if (ec) {
        return fail(file, ec);
    }
    if (last == first) {
        const std::string text = handle.read(first, ec);
        if (ec) {
            return fail(file, ec, first);
        }
        writeLine(text);
        return finishOutput();
    }
    // One pass under one lock; the lines before the missing one are printed as they come.
    LineFile::Lines lines = handle.lines(ec);
    if (ec) {
        return fail(file, ec);
    }
    std::int64_t at = 0;
    for (const std::string& line : lines) {
        if (++at >= first) {
            writeLine(line);
        }
        if (at == last) {
            break;
        }
    }
    // A failed read can end the loop too, so it is ruled out before a low `at` is taken for the
    // end of the file.
    if (lines.error()) {
        return fail(file, lines.error());
    }
    if (at < last) {
        // Finishes the lines already printed; if that fails, its status is returned in place of
        // the missing line's.
        const int status = finishOutput();
        if (status != exitSuccess) {
            return status;
        }
        // Names the first line wanted but not there: for 10 to 20, a file of 15 lines reports 16,
        // one of 5 lines reports 10.
        return fail(file, std::error_code(IoCode::lineOutOfRange, ioCategory()),
                    at < first ? first : at + 1);
    }
    return finishOutput();
}

}  // namespace

void addGet(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App& command = addCommand(
        zorv, "get", "FILE N [M]: print line N of FILE, or lines N to M, each followed by an LF.",
        "  zorv get notes.txt 49000            line 49000 of notes.txt\n"
        "  zorv get notes.txt 10 20            lines 10 to 20\n");
    addFile(command, arguments->file);
    addLine(command, "N", arguments->first, "the first line to print, from 1");
    CLI::Option* last =
        addLine(command, "M", arguments->last, "the last line to print, N or after", false);
    command.callback([arguments, last, &chosen] {
        if (last->count() == 0) {
            arguments->last = arguments->first;
        } else if (arguments->last < arguments->first) {
            // Thrown while parsing, so run returns exitUsage and the file is never opened.
            throw CLI::ValidationError("M", "M (" + std::to_string(arguments->last) +
                                                ") comes before N (" +
                                                std::to_string(arguments->first) + ")");
        }
        chosen = [arguments] { return get(arguments->file, arguments->first, arguments->last); };
    });
}

}  // namespace zorv::cli
