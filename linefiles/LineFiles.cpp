#include "linefiles/LineFiles.hpp"

#include <limits>

#include "runtime/BlockFile.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/IoError.hpp"

namespace LineFiles {

using Runtime::BlockFile;
using Runtime::pendingIoError;
using Runtime::TextFile;

// Constant-initialised, all slots free: the table is empty before any code runs, so an openFile
// from a program's own global takes a slot that stays taken.
constinit std::array<LineSlot, slotCount> lineSlots;

namespace {

// Whether rewrites sync to stable storage; set once by the program, read by every rewrite.
bool syncsOn = true;

constexpr std::string_view scratchPrefix = "DATA$$$$.";
// The copy works in blocks of this many bytes; the host may move many blocks in one call.
constexpr std::int64_t copyBlockSize = 2667;
// Pool buffers that countLines reads through at once, when they are free.
constexpr int countBuffers = 4;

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

enum class CopyOutcome { copied, sameFile };

// Copies `source` to `target`; a target that is the source itself is left alone. The target is
// created even when the source does not open, and is then left empty. `copied`, when given,
// receives the size of the source.
CopyOutcome copyBytes(const ShortText& source, const ShortText& target,
                      std::int64_t* copied = nullptr) noexcept {
    BlockFile from;
    from.openRead(source);
    std::int64_t size = from.size();
    if (copied != nullptr) {
        *copied = size;
    }
    BlockFile to;
    to.openWriteKeeping(target);
    if (from.isOpen() && to.isOpen() && from.sameFileAs(to)) {
        to.close();
        from.close();
        return CopyOutcome::sameFile;
    }
    if (to.isOpen()) {
        to.truncate();
    }
    // size / copyBlockSize whole blocks and size % copyBlockSize bytes after them: the whole
    // file, however large, in one transfer.
    static_assert(copyBlockSize == 2667);
    if (size > 0) {
        from.copyTo(to, static_cast<std::uint64_t>(size));
    }
    to.close();
    from.close();
    return CopyOutcome::copied;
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
            // After a failure the scratch copy may be the only whole copy of a file that was
            // closed and is opened again: it is made afresh only while nothing is pending.
            if (Runtime::pendingIoError == 0) {
                copyFile(name, slot.scratchName);
            }
            return;
        }
    }
}

void closeFile(const ShortText& name) noexcept {
    if (LineSlot* slot = findByName(name)) {
        slot->name = ShortText{};
        slot->isFree = true;
    }
}

ShortText readLine(const ShortText& name) noexcept {
    LineSlot* slot = findInUse(name);
    if (slot == nullptr) {
        return {};
    }
    TextFile& file = slot->slotText;
    file.openRead(name);
    file.skipLines(slot->linePos);
    ShortText line = file.readLine();
    file.skipLine();
    file.close();
    advance(*slot);
    return line;
}

void writeLine(const ShortText& name, const ShortText& text) noexcept {
    LineSlot* slot = findInUse(name);
    if (slot == nullptr) {
        return;
    }
    // After a failure the scratch copy may be the only whole copy left: touch nothing.
    if (pendingIoError != 0) {
        advance(*slot);
        return;
    }
    std::int64_t scratchSize = 0;
    if (copyBytes(name, slot->scratchName, &scratchSize) == CopyOutcome::sameFile) {
        // Unless the check itself failed, and its code stands.
        if (pendingIoError == 0) {
            Runtime::recordIoFailure(Runtime::IoCode::accessDenied, Runtime::IoStep::open, 0,
                                     name.view());
        }
        advance(*slot);
        return;
    }
    // The file is rebuilt only from a whole scratch copy.
    TextFile& scratch = slot->slotText;
    if (pendingIoError == 0) {
        scratch.openRead(slot->scratchName);
    }
    if (pendingIoError != 0) {
        if (scratch.isOpen()) {
            scratch.close();
        }
        advance(*slot);
        return;
    }
    TextFile output;
    output.openWrite(name);
    scratch.copyLinesTo(output, slot->linePos);
    scratch.skipLine();
    output.write(text);
    output.writeLineEnd();
    scratch.copyRestTo(output);
    // The scratch copy was made whole just now: data that ends sooner was cut short on the way.
    if (pendingIoError == 0 && scratch.endedBefore(static_cast<std::uint64_t>(scratchSize))) {
        Runtime::recordIoFailure(Runtime::IoCode::shortRead, Runtime::IoStep::read, 0,
                                 slot->scratchName.view());
    }
    scratch.close();
    if (output.isOpen()) {
        output.close();
    }
    if (pendingIoError != 0) {
        // The rebuild failed part-way: put the old content back, keeping the first failure's code.
        std::uint16_t firstFailure = pendingIoError;
        copyBytes(slot->scratchName, name);
        pendingIoError = firstFailure;
    }
    advance(*slot);
}

void rewindTo(const ShortText& name, std::int32_t line) noexcept {
    if (LineSlot* slot = findByName(name); slot != nullptr && slot->linePos >= line) {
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
    BlockFile file;
    file.openRead(name);
    std::int64_t size = file.size();
    // The count reads the file straight through: the larger the buffer, the fewer host calls.
    Runtime::IoBuffer pooled(countBuffers);
    char fallback[4096];
    char* bytes = pooled.valid() ? pooled.data() : fallback;
    std::size_t capacity = pooled.valid() ? pooled.size() : sizeof fallback;
    std::uint64_t count = 0;
    std::int64_t lastCr = 0;
    std::int64_t position = 0;
    while (position < size) {
        auto left = static_cast<std::uint64_t>(size - position);
        std::size_t ask = left < capacity ? static_cast<std::size_t>(left) : capacity;
        std::size_t got = file.read(bytes, ask);
        std::size_t crs = Runtime::ByteScan::count(bytes, got, '\r');
        if (crs > 0) {
            count += crs;
            std::size_t last = Runtime::ByteScan::findLast(bytes, got, '\r');
            lastCr = position + static_cast<std::int64_t>(last) + 1;
        }
        position += static_cast<std::int64_t>(got);
        if (got < ask) {
            break;
        }
    }
    file.close();
    if (lastCr < size) {
        ++count;
    }
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(count < most ? count : most);
}

void copyFile(const ShortText& source, const ShortText& target) noexcept {
    copyBytes(source, target);
}

void setSyncing(bool on) noexcept { syncsOn = on; }

bool syncing() noexcept { return syncsOn; }

}  // namespace LineFiles
