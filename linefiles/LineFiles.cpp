#include "linefiles/LineFiles.hpp"

#include <limits>

#include "runtime/BlockFile.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/Host.hpp"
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

enum class CopyOutcome { copied, sameFile, failed };

// Moves the `size` bytes of `from` over the start of `to` and, when all of them came, sets the
// length of `to` to `size`: the old bytes of `to` are overwritten in place, never emptied first.
void copyOver(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    // size / copyBlockSize whole blocks and size % copyBlockSize bytes after them: the whole
    // file, however large, in one transfer.
    static_assert(copyBlockSize == 2667);
    bool whole = size <= 0 || from.copyTo(to, static_cast<std::uint64_t>(size));
    if (whole && to.isOpen()) {
        to.setLength(size);
    }
}

// Copies `source` to `target` (a scratch copy when `toScratch`, else a target of copyFile,
// created with the source's permission bits); a target that is the source itself is left
// alone. The source is read under a shared lock, the target written under an exclusive one.
// The target is created even when the source does not open, and is then left empty.
CopyOutcome copyBytes(const ShortText& source, const ShortText& target, bool toScratch) noexcept {
    BlockFile from;
    from.openRead(source);
    if (source.wasCut()) {
        return CopyOutcome::failed;  // a cut name denotes another file: nothing is touched
    }
    std::uint32_t permissions = from.isOpen() ? from.permissions() : 0666;
    BlockFile to;
    if (toScratch) {
        to.openScratch(target, permissions);
    } else {
        to.openTarget(target, permissions);
    }
    if (!to.isOpen()) {
        // The steps of a copy run on as on any file that did not open: its close records 103.
        // A refused scratch copy or a cut name keeps its own code.
        if (!toScratch && !target.wasCut()) {
            to.close();
        }
        from.close();
        return CopyOutcome::failed;
    }
    if (from.isOpen() && from.sameFileAs(to)) {
        return CopyOutcome::sameFile;
    }
    bool locked =
        from.isOpen()
            ? from.lockWith(Runtime::FileLock::shared, &to, Runtime::FileLock::exclusive)
            : to.lockWith(Runtime::FileLock::exclusive, nullptr, Runtime::FileLock::exclusive);
    if (!locked) {
        return CopyOutcome::failed;
    }
    // Taken under the lock: a writer that finished meanwhile may have changed it.
    std::int64_t size = from.isOpen() ? from.size() : 0;
    if (from.isOpen() && pendingIoError != 0) {
        return CopyOutcome::failed;
    }
    copyOver(from, to, size);
    to.close();
    from.close();
    return CopyOutcome::copied;
}

// A name that was cut to 255 bytes names another file: records 3, and the caller touches
// nothing.
bool refusedAsCut(const ShortText& name) noexcept {
    if (!name.wasCut()) {
        return false;
    }
    Runtime::recordIoFailure(Runtime::IoCode::pathNotFound, Runtime::IoStep::open, 0, name.view());
    return true;
}

// Records 5 for a file that is its own scratch copy, unless the check itself failed and its
// code stands.
void refuseOwnScratch(const ShortText& name) noexcept {
    if (pendingIoError == 0) {
        Runtime::recordIoFailure(Runtime::IoCode::accessDenied, Runtime::IoStep::open, 0,
                                 name.view());
    }
}

// Rebuilds `file` from `scratch`, which holds its old content: the lines before the cursor,
// the new text in place of the cursor line, the rest; then the bytes from the scratch copy's
// first byte 26 on, unchanged. Both are positioned at their start.
void rebuild(BlockFile& file, BlockFile& scratch, const LineSlot& slot, const ShortText& text,
             std::int64_t size) noexcept {
    TextFile input;
    TextFile output;
    input.openOn(scratch.handle(), false, slot.scratchName);
    output.openOn(file.handle(), true, slot.name);
    input.copyLinesTo(output, slot.linePos);
    input.skipLine();
    output.write(text);
    output.writeLineEnd();
    input.copyRestTo(output);
    input.copyBytesTo(output);
    // The scratch copy was made whole just now: data that ends sooner was cut short on the way.
    if (pendingIoError == 0 && input.endedBefore(static_cast<std::uint64_t>(size))) {
        Runtime::recordIoFailure(Runtime::IoCode::shortRead, Runtime::IoStep::read, 0,
                                 slot.scratchName.view());
    }
    if (input.isOpen()) {
        input.close();
    }
    if (output.isOpen()) {
        output.close();
    }
}

// The rewrite of writeLine: the file and its scratch copy are locked for the whole of it, so
// that to every other program using this library it happens at once or not at all.
void rewrite(LineSlot& slot, const ShortText& text) noexcept {
    BlockFile file;
    file.openRead(slot.name);
    if (!file.isOpen()) {
        if (!slot.name.wasCut()) {
            file.close();  // 103, as the close of the copy's source always gave
        }
        return;
    }
    BlockFile scratch;
    scratch.openScratch(slot.scratchName, file.permissions());
    if (!scratch.isOpen()) {
        return;
    }
    if (file.sameFileAs(scratch)) {
        refuseOwnScratch(slot.name);
        return;
    }
    if (!file.lockWith(Runtime::FileLock::exclusive, &scratch, Runtime::FileLock::exclusive)) {
        return;
    }
    std::int64_t size = file.size();
    std::uint64_t device = file.device();
    std::uint64_t identity = file.identity();
    if (pendingIoError != 0) {
        return;
    }
    copyOver(file, scratch, size);
    // The file is rebuilt only from a whole scratch copy, and only while it is still the file
    // that the copy was made from: a program that ignores the locks may have changed it.
    if (pendingIoError != 0 || !file.unchangedSince(device, identity, size)) {
        return;
    }
    scratch.seek(0);
    file.seek(0);
    if (pendingIoError != 0) {
        return;
    }
    Runtime::Host::holdSignals();
    file.truncate();
    if (pendingIoError == 0) {
        rebuild(file, scratch, slot, text, size);
    }
    if (pendingIoError != 0) {
        // The rebuild failed part-way: put the old content back, keeping the first failure's code.
        std::uint16_t firstFailure = pendingIoError;
        scratch.seek(0);
        file.seek(0);
        copyOver(scratch, file, size);
        pendingIoError = firstFailure;
    }
    Runtime::Host::releaseSignals();
    file.close();
    scratch.close();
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
                copyBytes(name, slot.scratchName, true);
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
    if (refusedAsCut(name)) {
        advance(*slot);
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
    rewrite(*slot, text);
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
    if (refusedAsCut(name)) {
        return 0;
    }
    BlockFile file;
    file.openRead(name);
    if (file.isOpen() &&
        !file.lockWith(Runtime::FileLock::shared, nullptr, Runtime::FileLock::shared)) {
        file.close();
    }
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
    copyBytes(source, target, false);
}

void setSyncing(bool on) noexcept { syncsOn = on; }

bool syncing() noexcept { return syncsOn; }

}  // namespace LineFiles
