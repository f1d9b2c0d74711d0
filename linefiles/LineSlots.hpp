#pragma once
// The slot table of the line-file unit: its state, kept out of the installed header. The
// unit's own code and the tests, which set up and inspect slots, include it.

#include <array>
#include <cstdint>

#include <zorv/LineFiles.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include <zorv/TextFile.hpp>

namespace zorv::LineFiles {

/// One file of the table.
struct LineSlot {
    /// The file name exactly as passed to openFile; empty while the slot is free.
    ShortText name;
    /// "DATA$$$$." and the slot number in decimal: the scratch copy's name.
    ShortText scratchName;
    /// The slot holds no file.
    bool isFree = true;
    /// The slot's text file; open only inside readLine and writeLine.
    zorv::TextFile slotText;
    /// Lines before the cursor.
    std::int32_t linePos = 0;
};

/// The slot table; empty (constant-initialised) before any code of the program runs.
extern ZORV_LINEFILES_API std::array<LineSlot, slotCount> lineSlots;

}  // namespace zorv::LineFiles
