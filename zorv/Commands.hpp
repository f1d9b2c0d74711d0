#pragma once
/// \file
/// The commands of `zorv`, each added to the command line by one function: it declares the
/// command's arguments and help, and sets `chosen` to the command's run when the command line
/// names it.

#include <CLI/CLI.hpp>

#include "Command.hpp"

namespace zorv::cli {

/// Adds the options that every editing command takes (--no-sync) to `command`.
void addEditOptions(CLI::App& command, EditSettings& settings);

/// `zorv count FILE`: the number of lines.
void addCount(CLI::App& zorv, Action& chosen);
/// `zorv get FILE N [M]`: line N, or lines N to M.
void addGet(CLI::App& zorv, Action& chosen);
/// `zorv set FILE N TEXT`: replaces line N.
void addSet(CLI::App& zorv, Action& chosen);

}  // namespace zorv::cli
