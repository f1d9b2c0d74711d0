/*
 * Builds the pieces that the commands are put together from: arguments registered with CLI11, one
 * edit run on an opened file, and failures turned into one line on standard error plus an exit
 * status. Registration only binds variables and stores an action; the work happens when that
 * action is called. An editing action first settles its text, then opens the file, then applies
 * the change. The failure paths here all end in the same report function, so they share one
 * message shape.
 */
#include "Command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <zorv/IoError.hpp>

namespace zorv::cli {

LineFile openFile(const std::string& file, const EditSettings& settings, std::error_code& ec) {
    LineFile::Options options;  // each line keeps its own line end (LineEnds::detect)
    options.sync = settings.sync;
    return {file, options, ec};
}

CLI::App& addCommand(CLI::App& zorv, const std::string& name, const std::string& description,
                     const std::string& examples) {
    CLI::App* command = zorv.add_subcommand(name, description);
    command->footer("Examples:\n" + examples);
    // The examples are appended with no separator, so they show in the order the commands are
    // added, and each text has to bring its own final line end.
    zorv.footer(zorv.get_footer() + examples);
    return *command;
}

void addFile(CLI::App& command, std::string& file) {
    command.add_option("FILE", file, "the file")->required();
}

CLI::Option* addLine(CLI::App& command, const std::string& name, std::int64_t& line,
                     const std::string& description, bool required) {
    CLI::Option* option =
        command.add_option(name, line, description)
            ->type_name("LINE")
            ->check(CLI::Range(std::int64_t{1}, LineFile::lineLimit).description(""));
    return option->required(required);
}

int edit(const EditArguments& arguments, const Change& change) {
    std::error_code ec;
    LineFile handle = openFile(arguments.file, arguments.settings, ec);
    if (!ec) {
        change(handle, ec);
    }
    return ec ? fail(arguments.file, ec, arguments.n) : exitSuccess;
}

void addText(CLI::App& command, std::string& text, const std::string& what) {
    command.add_option("TEXT", text, what + ", or - for a line of standard input")->required();
}

void addEditOptions(CLI::App& command, EditSettings& settings) {
    // The flag holds a reference to the settings, so they must outlive the parse.
    command.add_flag_callback(
        "--no-sync", [&settings] { settings.sync = false; },
        "do not sync the file to stable storage: faster, and a kill still leaves the file whole, "
        "but a power cut may lose the edit");
}

namespace {

void report(std::string_view subject, std::string_view cause) {
    std::string message = "zorv: ";
    message.append(subject).append(": ").append(cause).append("\n");
    // Flushing first puts output already written ahead of the message when both streams go to one
    // place.
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
}

}  // namespace

namespace {

// The cause of a failure: the code's text, the host's reason, and what else the library knows.
std::string causeOf(std::error_code ec, const IoFailure& detail) {
    std::string cause = ec.message();
    // The detail is a separate record that may belong to another failure, so it is used only when
    // category and code both match.
    const bool same = ec.category() == ioCategory() && detail.code == ec.value();
    if (same && detail.hostError != 0) {
        cause.append(" (").append(hostErrorText(detail.hostError)).append(")");
    }
    if (same && !detail.detail.empty()) {
        cause.append(" (").append(detail.detail.view()).append(")");
    }
    return cause;
}

}  // namespace

int fail(std::string_view subject, std::error_code ec, std::int64_t line) {
    std::string cause;
    const bool ofTheLine = ec == std::error_code(IoCode::lineOutOfRange, ioCategory()) ||
                           ec == std::error_code(IoCode::lineEndInText, ioCategory());
    if (line != 0 && ofTheLine) {
        cause = "line " + std::to_string(line) + ": ";
    }
    report(subject, cause + causeOf(ec, LineFile::lastFailure()));
    return exitFailure;
}

int failUnits(std::string_view subject) {
    const IoFailure& detail = firstIoFailure();
    // The code and the detail come from one record, so the match in causeOf holds.
    report(subject, causeOf(std::error_code(detail.code, ioCategory()), detail));
    return exitFailure;
}

int fail(std::string_view subject, std::string_view cause) {
    report(subject, cause);
    return exitFailure;
}

bool textOf(const std::string& argument, std::string& text) {
    if (argument != "-") {
        text = argument;
        return true;
    }
    text.clear();
    bool any = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        any = true;
        if (c == '\n') {
            // One CR before the LF is dropped: "ab\r\n" gives "ab". A CR that ends the input
            // without an LF stays in the text.
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            return true;
        }
        text.push_back(static_cast<char>(c));
    }
    if (std::ferror(stdin)) {
        fail("standard input", std::strerror(errno));
        return false;
    }
    // An empty line has set the flag and counts as a text; only input without a single byte fails.
    if (!any) {
        fail("standard input", "no line to read for TEXT '-'");
        return false;
    }
    return true;  // a last line without its line end
}

void writeLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::putchar('\n');
}

int finishOutput() {
    // The error flag also catches an earlier write that failed, even if this last flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::clearerr(stdout);
        return fail("standard output", std::strerror(error));
    }
    return exitSuccess;
}

void addTextEdit(CLI::App& zorv, Action& chosen, const std::string& name,
                 const std::string& description, const std::string& examples,
                 const std::string& lineWhat, const std::string& textWhat, TextChange change) {
    // The parser keeps references to these fields after this function returns; the callback's
    // shared copy keeps them alive.
    auto arguments = std::make_shared<EditArguments>();
    CLI::App& command = addCommand(zorv, name, description, examples);
    addFile(command, arguments->file);
    if (!lineWhat.empty()) {
        addLine(command, "N", arguments->n, lineWhat);
    }
    addText(command, arguments->text, textWhat);
    addEditOptions(command, arguments->settings);
    command.callback([arguments, &chosen, change = std::move(change)] {
        chosen = [arguments, change] {
            std::string text;
            // Reading the text before opening means that a failed read leaves the file untouched.
            if (!textOf(arguments->text, text)) {
                return exitFailure;
            }
            return edit(*arguments, [&](LineFile& handle, std::error_code& ec) {
                change(handle, arguments->n, text, ec);
            });
        };
    });
}

}  // namespace zorv::cli
