#pragma once
/// \file
/// What every command of `zorv` shares: the handle opened on the file the user named, the
/// report of a failure on standard error, the TEXT argument that `-` reads from standard input,
/// the output of lines, and the arguments that several commands take. Each command is one function
/// over the handle (commands/*.cpp), added to the command line by `add...` (Commands.hpp).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <CLI/CLI.hpp>
#include <zorv/LineFile.hpp>

namespace zorv::cli {

/// The exit statuses: success, a failure reported on standard error, a usage error.
inline constexpr int exitSuccess = 0;
/// A file that could not be read or changed, or a line that is not there.
inline constexpr int exitFailure = 1;
/// A command line that does not parse.
inline constexpr int exitUsage = 2;

/// What the command chosen on the command line runs, once parsing has succeeded.
using Action = std::function<int()>;

/// How an editing command treats the file.
struct EditSettings {
    bool sync = true;  ///< sync the rewritten file to stable storage (off with --no-sync)
};

/// What an editing command is given: the file, a line number (0 when it takes none), the TEXT
/// argument as written, and the settings.
struct EditArguments {
    std::string file;       ///< FILE
    std::int64_t n = 0;     ///< N, or 0
    std::string text;       ///< TEXT, "-" for a line of standard input
    EditSettings settings;  ///< --no-sync
};

/// One change to an open file through the handle, reporting its failure in `ec`.
using Change = std::function<void(LineFile& handle, std::error_code& ec)>;

/// Opens the file of `arguments` and makes `change` on it: exitSuccess, or exitFailure with the
/// failure reported (naming line N where the code is of a line).
[[nodiscard]] int edit(const EditArguments& arguments, const Change& change);

/// Opens `file` for a command; with a code the handle holds no file.
[[nodiscard]] LineFile openFile(const std::string& file, const EditSettings& settings,
                                std::error_code& ec);

/// Reports on standard error, in one line, that `subject` (a file's name, "standard input", ...)
/// failed with `ec`, naming `line` (when not 0) for a line that is not there or a text that
/// cannot be one, with the host's reason and the library's detail where the handle gives them;
/// returns exitFailure.
int fail(std::string_view subject, std::error_code ec, std::int64_t line = 0);

/// Reports on standard error, in one line, the failure of a call of the units on `subject`,
/// whose code has been taken (`takeIoError`), from `firstIoFailure`; returns exitFailure.
int failUnits(std::string_view subject);

/// Reports on standard error, in one line, that `subject` failed because of `cause`; returns
/// exitFailure.
int fail(std::string_view subject, std::string_view cause);

/// The text of a TEXT argument: `argument` itself, or for "-" one line read from standard input
/// without its line end (LF, or CR LF). False, with the failure reported, when standard input
/// holds no line.
[[nodiscard]] bool textOf(const std::string& argument, std::string& text);

/// Writes `text` and an LF to standard output.
void writeLine(std::string_view text);

/// Flushes standard output: exitSuccess, or exitFailure with the failure reported.
[[nodiscard]] int finishOutput();

/// Adds the command `name` to `zorv`, with its one-line `description` and `examples` (lines of
/// "  zorv ..." with what each does), shown in its own help and in the help of `zorv`.
CLI::App& addCommand(CLI::App& zorv, const std::string& name, const std::string& description,
                     const std::string& examples);
/// Adds the argument FILE, the file the command works on, to `command`.
void addFile(CLI::App& command, std::string& file);
/// Adds a line number argument `name`, from 1, to `command`: required, or else left as it is
/// when not given. Returns its option, which tells whether it was given.
CLI::Option* addLine(CLI::App& command, const std::string& name, std::int64_t& line,
                     const std::string& description, bool required = true);
/// Adds the argument TEXT, `what` with "-" for a line of standard input, to `command`.
void addText(CLI::App& command, std::string& text, const std::string& what);
/// Adds the options that every editing command takes (--no-sync) to `command`.
void addEditOptions(CLI::App& command, EditSettings& settings);

/// A change that takes the command's line N (0 for a command without one) and its TEXT.
using TextChange = std::function<void(LineFile& handle, std::int64_t n, const std::string& text,
                                      std::error_code& ec)>;
/// Adds the editing command `name` (see addCommand) over FILE, N (described by `lineWhat`; none
/// when it is empty), TEXT (`textWhat`) and --no-sync, which makes `change` on the file.
void addTextEdit(CLI::App& zorv, Action& chosen, const std::string& name,
                 const std::string& description, const std::string& examples,
                 const std::string& lineWhat, const std::string& textWhat, TextChange change);

}  // namespace zorv::cli
