#include <zorv/LineFiles.hpp>
#include "linefiles/LineSlots.hpp"

#include <limits>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include "linefiles/LineMemo.hpp"
#include "runtime/BufferPool.hpp"
#include "runtime/ByteScan.hpp"
#include "runtime/FileName.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/SignalHold.hpp"

namespace zorv::LineFiles {

using zorv::BlockFile;
using zorv::pendingIoError;
using zorv::TextFile;

// Constant-initialised, all slots free: the table is empty before any code runs, so an openFile
// from a program's own global takes a slot that stays taken.
constinit std::array<LineSlot, slotCount> lineSlots;

namespace {

constexpr std::string_view scratchPrefix = "DATA$$$$.";
// The copy works in blocks of this many bytes; the host may move many blocks in one call.
constexpr std::int64_t copyBlockSize = 2667;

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

enum class CopyOutcome { copied, sameFile, failed };

// Moves the `size` bytes of `from` to `to`, both from their current positions, never emptying
// `to` first: its old bytes are overwritten in place. True when all of them came.
bool moveBytes(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    // size / copyBlockSize whole blocks and size % copyBlockSize bytes after them: the whole
    // file, however large, in one transfer.
    static_assert(copyBlockSize == 2667);
    return size <= 0 || from.copyTo(to, static_cast<std::uint64_t>(size));
}

// Moves the `size` bytes of `from` over the start of `to` (both positioned at their start)
// and, when all of them came, sets the length of `to` to `size`. True when it is done.
bool copyOver(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    return moveBytes(from, to, size) && to.isOpen() && to.setLength(size);
}

// The mark of a rebuild that has begun: a record kept behind the old content in the scratch
// copy, from before the file is first changed until it is whole again. It names the file (and
// who it was, to tell the caller's own open file), so that the next operation on that file or
// that scratch copy, in any program, can put the old content back when the rebuild was cut off
// (a kill, a power cut): while the mark is there, the scratch copy holds the only whole copy.
// A record that is not whole, or that does not fit the copy before it, is no mark.
constexpr std::size_t markSize = 320;
constexpr char markMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'b',
                                'u', 'i', 'l', 'd', ' ', 'm', 'k', '1'};
constexpr std::size_t markChecked = markSize - 8;

struct RebuildMark {
    std::int64_t size = 0;  // bytes of old content in front of the mark
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    ShortText name;
};

std::uint64_t markChecksum(const unsigned char* bytes) noexcept {
    std::uint64_t sum = 14695981039346656037ULL;
    for (std::size_t i = 0; i < markChecked; ++i) {
        sum = (sum ^ bytes[i]) * 1099511628211ULL;
    }
    return sum;
}

void putNumber(unsigned char* at, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t takeNumber(const unsigned char* at) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

void encodeMark(const RebuildMark& mark, unsigned char (&bytes)[markSize]) noexcept {
    for (unsigned char& byte : bytes) {
        byte = 0;
    }
    for (std::size_t i = 0; i < sizeof markMagic; ++i) {
        bytes[i] = static_cast<unsigned char>(markMagic[i]);
    }
    putNumber(bytes + 16, static_cast<std::uint64_t>(mark.size));
    putNumber(bytes + 24, mark.device);
    putNumber(bytes + 32, mark.identity);
    bytes[40] = static_cast<unsigned char>(mark.name.size());
    for (std::size_t i = 0; i < mark.name.size(); ++i) {
        bytes[41 + i] = static_cast<unsigned char>(mark.name[i]);
    }
    putNumber(bytes + markChecked, markChecksum(bytes));
}

bool decodeMark(const unsigned char (&bytes)[markSize], RebuildMark& mark) noexcept {
    for (std::size_t i = 0; i < sizeof markMagic; ++i) {
        if (bytes[i] != static_cast<unsigned char>(markMagic[i])) {
            return false;
        }
    }
    if (takeNumber(bytes + markChecked) != markChecksum(bytes)) {
        return false;
    }
    mark.size = static_cast<std::int64_t>(takeNumber(bytes + 16));
    mark.device = takeNumber(bytes + 24);
    mark.identity = takeNumber(bytes + 32);
    mark.name = std::string_view(reinterpret_cast<const char*>(bytes + 41), bytes[40]);
    return true;
}

// Puts the mark behind the `size` bytes of old content that the scratch copy holds (its
// position is at their end) and makes the copy end there. True when it is done.
bool leaveMark(BlockFile& scratch, BlockFile& file, std::int64_t size) noexcept {
    RebuildMark mark;
    mark.size = size;
    mark.device = file.device();
    mark.identity = file.identity();
    mark.name = file.name();
    unsigned char bytes[markSize];
    encodeMark(mark, bytes);
    return scratch.write(bytes, markSize) &&
           scratch.setLength(size + static_cast<std::int64_t>(markSize));
}

// Whether the scratch copy (open, locked, of `length` bytes) ends in a mark; it is read from
// the end, and the copy's position is left undefined;
// `unread` is set when the end could not be read (the code is recorded).
bool findMark(BlockFile& scratch, std::int64_t length, RebuildMark& mark, bool& unread) noexcept {
    if (length < static_cast<std::int64_t>(markSize)) {
        return false;
    }
    unsigned char bytes[markSize];
    std::int64_t at = length - static_cast<std::int64_t>(markSize);
    if (!scratch.seek(at) || scratch.read(bytes, markSize) != markSize) {
        unread = true;
        return false;
    }
    return decodeMark(bytes, mark) && mark.size == at;
}

// Whether the rewrites sync (a program's own choice, see setSyncing).
bool syncsOn = true;

bool syncIfOn(BlockFile& file) noexcept { return !syncsOn || file.sync(); }

// Drops the mark: the scratch copy ends with the old content again, on stable storage when
// syncing is on. True when it is done.
bool clearMark(BlockFile& scratch, std::int64_t size) noexcept {
    return scratch.setLength(size) && syncIfOn(scratch);
}

// Finishes a rebuild that was cut off: when the scratch copy (open and locked exclusively)
// holds a mark, the file it names is put back from it and the mark goes; `held` is a file the
// caller holds open, used when it is the one named. False, with a code, when the scratch copy
// holds the only whole copy and must be left alone: the file named could not be put back (it
// is missing, it is locked, or a step failed).
bool finishCutOffRebuild(BlockFile& scratch, BlockFile* held) noexcept {
    std::int64_t length = 0;
    if (!scratch.sizeInto(length)) {
        return false;
    }
    RebuildMark mark;
    bool unread = false;
    if (!findMark(scratch, length, mark, unread)) {
        return !unread && scratch.seek(0);
    }
    // The file is found by its name: after a restart or a restore from a backup of the folder
    // it may be another host file than the one the mark saw.
    BlockFile named;
    BlockFile* file = held;
    bool isHeld =
        held != nullptr && (held->name() == mark.name ||
                            (held->device() == mark.device && held->identity() == mark.identity));
    if (!isHeld) {
        named.openRead(mark.name);
        file = &named;
        if (!named.isOpen()) {
            return false;
        }
    }
    if (!file->lockWith(zorv::FileLock::exclusive, nullptr, zorv::FileLock::exclusive)) {
        return false;
    }
    bool put = false;
    {
        zorv::SignalHold hold;
        put = scratch.seek(0) && file->seek(0) && copyOver(scratch, *file, mark.size) &&
              syncIfOn(*file) && clearMark(scratch, mark.size);
    }
    return put && scratch.seek(0) && file->seek(0);
}

// Copies `source` to `target` (a scratch copy when `toScratch`, else a target of copyFile,
// created with the source's permission bits); a target that is the source itself is left
// alone. The source is read under a shared lock, the target written under an exclusive one;
// a target that holds the only whole copy of a file whose rebuild was cut off puts that file
// back first. The target is created even when the source does not open, and is then left
// empty.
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
    bool locked = from.isOpen()
                      ? from.lockWith(zorv::FileLock::shared, &to, zorv::FileLock::exclusive)
                      : to.lockWith(zorv::FileLock::exclusive, nullptr, zorv::FileLock::exclusive);
    if (!locked || !finishCutOffRebuild(to, from.isOpen() ? &from : nullptr)) {
        return CopyOutcome::failed;
    }
    // Taken under the lock: a writer that finished meanwhile may have changed it.
    std::int64_t size = 0;
    if (from.isOpen() && !from.sizeInto(size)) {
        return CopyOutcome::failed;
    }
    if (copyOver(from, to, size) && toScratch && to.created() && syncsOn) {
        to.syncFolder();  // the new name lasts, for the rebuilds that rely on this copy
    }
    to.close();
    from.close();
    return CopyOutcome::copied;
}

// Records 5 for a file that is its own scratch copy, unless the check itself failed and its
// code stands.
void refuseOwnScratch(const ShortText& name) noexcept {
    if (pendingIoError == 0) {
        zorv::recordIoFailure(zorv::IoCode::accessDenied, zorv::IoStep::open, 0, name.view());
    }
}

// Rebuilds `file` from `scratch`, which holds its old content in its first `size` bytes (both
// positioned at their start): the lines before the cursor, the new text in place of the cursor
// line, the rest; then the bytes from the scratch copy's first byte 26 on, unchanged. The whole
// CR LF lines at the start that would be written again unchanged stay where they are: only the
// bytes after them are written, and the length is set at the end. True when the file is whole.
bool rebuild(BlockFile& file, BlockFile& scratch, const LineSlot& slot, const ShortText& text,
             std::int64_t size) noexcept {
    TextFile input;
    TextFile output;
    input.openOn(scratch.handle(), false, slot.scratchName);
    input.limitTo(static_cast<std::uint64_t>(size));
    std::int64_t kept = 0;
    std::int64_t keptLines = input.passUnchangedLines(slot.linePos, kept);
    if (kept > 0 && !file.seek(kept)) {
        input.close();
        return false;
    }
    output.openOn(file.handle(), true, slot.name);
    input.copyLinesTo(output, slot.linePos - keptLines);
    input.skipLine();
    output.write(text);
    output.writeLineEnd();
    input.copyRestTo(output);
    input.copyBytesTo(output);
    // The scratch copy was made whole just now: data that ends sooner was cut short on the way.
    if (pendingIoError == 0 && input.endedBefore(static_cast<std::uint64_t>(size))) {
        zorv::recordIoFailure(zorv::IoCode::shortRead, zorv::IoStep::read, 0,
                              slot.scratchName.view());
    }
    if (input.isOpen()) {
        input.close();
    }
    if (output.isOpen()) {
        output.close();
    }
    if (pendingIoError != 0) {
        return false;
    }
    return file.setLength(kept + static_cast<std::int64_t>(output.sent())) && syncIfOn(file);
}

void settle(BlockFile& file, BlockFile& scratch, const LineSlot& slot, const ShortText& text,
            std::int64_t size, std::uint64_t device, std::uint64_t identity) noexcept;

// The rewrite of writeLine. The file and its scratch copy are locked for the whole of it, so
// that to every other program using this library it happens at once or not at all. The order
// is what makes it survive a kill or a power cut: the scratch copy and the mark behind it are
// on stable storage before the file is first changed, and the file is whole on stable storage
// before the mark goes.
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
    if (!file.lockWith(zorv::FileLock::exclusive, &scratch, zorv::FileLock::exclusive) ||
        !finishCutOffRebuild(scratch, &file)) {
        return;
    }
    std::int64_t size = file.size();
    std::uint64_t device = file.device();
    std::uint64_t identity = file.identity();
    if (pendingIoError != 0) {
        return;
    }
    // From here until both files are settled, a request to end the program waits, and a file
    // size limit makes a write fail instead of ending it.
    {
        zorv::SignalHold hold;
        settle(file, scratch, slot, text, size, device, identity);
    }
    file.close();
    scratch.close();
}

// The part of the rewrite that changes stored state, signals held.
void settle(BlockFile& file, BlockFile& scratch, const LineSlot& slot, const ShortText& text,
            std::int64_t size, std::uint64_t device, std::uint64_t identity) noexcept {
    // The old content is on stable storage before the mark that vouches for it: a disk that
    // kept the mark without the content would have the recovery copy stale bytes over the file.
    bool marked = moveBytes(file, scratch, size) && syncIfOn(scratch) &&
                  leaveMark(scratch, file, size) && syncIfOn(scratch) &&
                  (!scratch.created() || !syncsOn || scratch.syncFolder());
    // The file is rebuilt only from a whole scratch copy, and only while it is still the file
    // that the copy was made from: a program that ignores the locks may have changed it.
    if (!marked || !file.unchangedSince(device, identity, size) || !scratch.seek(0) ||
        !file.seek(0)) {
        // The file was not touched: a mark that may have been left goes, keeping the code.
        std::uint16_t code = pendingIoError;
        clearMark(scratch, size);
        pendingIoError = code != 0 ? code : pendingIoError;
        return;
    }
    bool whole = rebuild(file, scratch, slot, text, size);
    if (!whole) {
        // The rebuild failed part-way: put the old content back, keeping the first failure's
        // code. Should that fail too, the mark stays, and the next operation on the file or
        // the scratch copy puts it back.
        std::uint16_t firstFailure = pendingIoError;
        whole = scratch.seek(0) && file.seek(0) && copyOver(scratch, file, size) && syncIfOn(file);
        pendingIoError = firstFailure;
    }
    if (whole) {
        std::uint16_t code = pendingIoError;
        clearMark(scratch, size);
        if (code != 0) {
            pendingIoError = code;
        }
    }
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
            LineMemo::forget(k);
            // After a failure the scratch copy may be the only whole copy of a file that was
            // closed and is opened again: it is made afresh only while nothing is pending.
            if (zorv::pendingIoError == 0) {
                copyBytes(name, slot.scratchName, true);
            }
            return;
        }
    }
    // Every slot is taken: the caller's later calls on this name would find no file.
    zorv::recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name.view());
}

void closeFile(const ShortText& name) noexcept {
    if (LineSlot* slot = findByName(name)) {
        LineMemo::forget(slotNumber(*slot));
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
    rewrite(*slot, text);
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
    copyBytes(source, target, false);
}

void setSyncing(bool on) noexcept { syncsOn = on; }

bool syncing() noexcept { return syncsOn; }

}  // namespace zorv::LineFiles
