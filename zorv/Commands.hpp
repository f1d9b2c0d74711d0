#pragma once
/// \file
/// The commands of `zorv`, each added to the command line by one function: it declares the
/// command's arguments and help, and sets `chosen` to the command's run when the command line
/// names it.

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "Command.hpp"

namespace zorv::cli {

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

/// `zorv count FILE`: the number of lines.
void addCount(CLI::App& zorv, Action& chosen);
/// `zorv get FILE N [M]`: line N, or lines N to M.
void addGet(CLI::App& zorv, Action& chosen);
/// `zorv set FILE N TEXT`: replaces line N.
void addSet(CLI::App& zorv, Action& chosen);
/// `zorv insert FILE N TEXT`: a new line before line N.
void addInsert(CLI::App& zorv, Action& chosen);
/// `zorv delete FILE N`: line N removed.
void addDelete(CLI::App& zorv, Action& chosen);
/// `zorv append FILE TEXT`: a new last line.
void addAppend(CLI::App& zorv, Action& chosen);
/// `zorv recover FILE [--accept | --from COPY]`: a cut-off rewrite put right.
void addRecover(CLI::App& zorv, Action& chosen);

}  // namespace zorv::cli
