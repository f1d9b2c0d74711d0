#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"

#include <limits>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include "linefiles/Copy.hpp"
#include "linefiles/FileSteps.hpp"
#include "linefiles/LineMemo.hpp"
#include "linefiles/MemoTable.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/FileName.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv::LineFiles {

using zorv::BlockFile;
using zorv::pendingIoError;
using zorv::TextFile;

// Constant-initialised, all slots free: the table is empty before any code runs, so an openFile
// from a program's own global takes a slot that stays taken.
constinit std::array<LineSlot, slotCount> lineSlots;

static_assert(slotCount <= LineMemo::memoCount, "every slot has a line memo of its own");

namespace {

constexpr std::string_view scratchPrefix = "DATA$$$$.";

// First slot with this name, free or not.
LineSlot* findByName(const ShortText& name) noexcept {
    for (LineSlot& slot : lineSlots) {
        if (slot.name == name) {
            return &slot;
        }
    }
    return nullptr;
}

// First slot in use with this name.
LineSlot* findInUse(const ShortText& name) noexcept {
    for (LineSlot& slot : lineSlots) {
        if (!slot.isFree && slot.name == name) {
            return &slot;
        }
    }
    return nullptr;
}

int slotNumber(const LineSlot& slot) noexcept { return static_cast<int>(&slot - lineSlots.data()); }

// The cursor moves on by one line; at the largest count it stays there.
void advance(LineSlot& slot) noexcept {
    if (slot.linePos < std::numeric_limits<std::int32_t>::max()) {
        ++slot.linePos;
    }
}

ShortText scratchNameOf(int slotNumber) noexcept {
    ShortText scratch(scratchPrefix);
    char digits[2] = {};
    std::size_t count = 0;
    if (slotNumber >= 10) {
        digits[count++] = static_cast<char>('0' + slotNumber / 10);
    }
    digits[count++] = static_cast<char>('0' + slotNumber % 10);
    scratch.append({digits, count});
    return scratch;
}

}  // namespace

void openFile(const ShortText& name, char mode) noexcept {
    if (mode >= 'a' && mode <= 'z') {
        mode = static_cast<char>(mode - ('a' - 'A'));
    }
    if (mode != 'B' && mode != 'T') {
        return;
    }
    if (findByName(name) != nullptr) {
        return;
    }
    for (int k = 0; k < slotCount; ++k) {
        LineSlot& slot = lineSlots[static_cast<std::size_t>(k)];
        if (slot.isFree) {
            slot.isFree = false;
            slot.name = name;
            slot.linePos = 0;
            slot.scratchName = scratchNameOf(k);
            LineMemo::release(k);
            // After a failure the scratch copy may be the only whole copy of a file that was
            // closed and is opened again: it is made afresh only while nothing is pending.
            if (zorv::pendingIoError == 0) {
                Rewrite::copyBytes(name, slot.scratchName, true);
            }
            return;
        }
    }
    // Every slot is taken: the caller's later calls on this name would find no file.
    zorv::recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name.view());
}

void closeFile(const ShortText& name) noexcept {
    if (LineSlot* slot = findByName(name)) {
        LineMemo::release(slotNumber(*slot));
        slot->name = ShortText{};
        slot->isFree = true;
    }
}

ShortText readLine(const ShortText& name) noexcept {
    LineSlot* slot = findInUse(name);
    if (slot == nullptr) {
        return {};
    }
    if (zorv::refuseCutName(name)) {
        advance(*slot);
        return {};
    }
    ShortText line = LineMemo::readLineAt(slotNumber(*slot), name, slot->linePos);
    advance(*slot);
    return line;
}

void writeLine(const ShortText& name, const ShortText& text) noexcept {
    LineSlot* slot = findInUse(name);
    if (slot == nullptr) {
        // The text would be dropped without a word: the file is not open.
        zorv::recordIoFailure(IoCode::notOpen, IoStep::none, 0, name.view());
        return;
    }
    // After a failure the scratch copy may be the only whole copy left: touch nothing.
    if (pendingIoError != 0) {
        advance(*slot);
        return;
    }
    LineMemo::forget(slotNumber(*slot));
    Rewrite::rewrite({slot->name, slot->scratchName, slot->linePos}, text.view());
    advance(*slot);
}

void rewindTo(const ShortText& name, std::int32_t line) noexcept {
    if (LineSlot* slot = findByName(name); slot != nullptr && slot->linePos >= line) {
        slot->linePos = line;
    }
}

void moveTo(const ShortText& name, std::int32_t line) noexcept {
    if (LineSlot* slot = findByName(name)) {
        slot->linePos = line;
    }
}

bool atEnd(const ShortText& name) noexcept {
    LineSlot* slot = findByName(name);
    if (slot == nullptr) {
        return true;
    }
    return slot->linePos >= countLines(name);
}

std::int32_t countLines(const ShortText& name) noexcept {
    if (zorv::refuseCutName(name)) {
        return 0;
    }
    LineSlot* slot = findInUse(name);
    return LineMemo::countLinesOf(slot != nullptr ? slotNumber(*slot) : -1, name);
}

void copyFile(const ShortText& source, const ShortText& target) noexcept {
    Rewrite::copyBytes(source, target, false);
}

void recoverFile(const ShortText& name, const ShortText& copy) noexcept {
    if (zorv::refuseCutName(name) || zorv::refuseCutName(copy)) {
        return;
    }
    Rewrite::recoverFrom(name, copy);
}

void acceptFile(const ShortText& name) noexcept {
    if (zorv::refuseCutName(name)) {
        return;
    }
    Rewrite::acceptAsIs(name);
}

void setSyncing(bool on) noexcept { Rewrite::syncsOn = on; }

bool syncing() noexcept { return Rewrite::syncsOn; }

}  // namespace zorv::LineFiles
