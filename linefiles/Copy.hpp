#pragma once
/// \file
/// The copy of a file's bytes to another file: the slot's scratch copy, or a target of
/// copyFile. A copy never builds on a file for which a record of a cut-off rewrite stands, and
/// never overwrites a file that holds a record.

#include <zorv/ShortText.hpp>

namespace zorv::LineFiles::Rewrite {

/// Copies `source` to `target`: the slot's scratch copy when `toScratch`, else a target of
/// copyFile, created with the source's permission bits. See Copy.cpp.
void copyBytes(const ShortText& source, const ShortText& target, bool toScratch) noexcept;

}  // namespace zorv::LineFiles::Rewrite
