#pragma once
/// \file
/// The commands of `zorv`, each added to the command line by one function: it declares the
/// command's arguments and help, and sets `chosen` to the command's run when the command line
/// names it.

#include <CLI/CLI.hpp>

#include "Command.hpp"

namespace zorv::cli {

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
