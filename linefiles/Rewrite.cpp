#include "linefiles/Rewrite.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "linefiles/ScratchCopy.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/SignalHold.hpp"
#include "runtime/TextFileRewriting.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

using zorv::BlockFile;
using zorv::FileLock;
using zorv::pendingIoError;
using zorv::TextFile;
using zorv::TextFileRewriting;

using FirstCode = zorv::KeepFirstCode;
using zorv::SignalHold;

// Records 5 for a file that is its own scratch copy, unless the check itself failed and its
// code stands.
void refuseOwnScratch(const ShortText& name) noexcept {
    if (pendingIoError == 0) {
        refuse(name);
    }
}

// The full name of the slot's scratch copy, so that an operation from any folder reaches it;
// the bare name when the full one is too long. False with the code when the host cannot tell.
bool fullNameOf(const ShortText& scratchName, ShortText& full) noexcept {
    // A name from the root, or from a drive's root, is full already.
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    if ((!scratchName.empty() && separator(scratchName[0])) ||
        (scratchName.size() >= 3 && scratchName[1] == ':' && separator(scratchName[2]))) {
        full = scratchName;
        return true;
    }
    char folder[4096];
    std::ptrdiff_t length = hostCalls.currentFolder(folder, sizeof folder);
    if (length <= 0) {
        hostFailed(IoStep::open, scratchName);
        return false;
    }
    full = scratchName;
    if (static_cast<std::size_t>(length) + 1 + scratchName.size() > ShortText::capacity) {
        return true;
    }
    full = std::string_view(folder, static_cast<std::size_t>(length));
    if (folder[length - 1] != '/' && folder[length - 1] != '\\') {
        full.append("/");
    }
    full.append(scratchName.view());
    return true;
}

// Rebuilds `file` from `input` (on the scratch copy, past the `kept` bytes of unchanged lines
// at its start; the file positioned there): the lines before the cursor, the new text in place
// of the cursor line, the rest; then the bytes from the scratch copy's first byte 26 on,
// unchanged. True when the file is whole.
bool rebuild(BlockFile& file, TextFile& input, const Slot& slot, std::string_view text,
             std::int64_t size, std::int64_t kept, std::int64_t keptLines) noexcept {
    TextFile output;
    TextFileRewriting::openOn(output, file.handle(), true, slot.name);
    TextFileRewriting::copyLinesTo(input, output, slot.linePos - keptLines);
    input.skipLine();
    output.writeBytes(text);
    output.writeLineEnd();
    TextFileRewriting::copyRestTo(input, output);
    TextFileRewriting::copyBytesTo(input, output);
    // The scratch copy was made whole just now: data that ends sooner was cut short on the way.
    if (pendingIoError == 0 &&
        TextFileRewriting::endedBefore(input, static_cast<std::uint64_t>(size))) {
        recordIoFailure(IoCode::shortRead, IoStep::read, 0, slot.scratchName.view());
    }
    if (output.isOpen()) {
        output.close();
    }
    if (pendingIoError != 0) {
        return false;
    }
    return file.setLength(kept + static_cast<std::int64_t>(TextFileRewriting::sent(output))) &&
           syncIfOn(file);
}

// The part of the rewrite that changes stored state, signals held.
void settle(BlockFile& file, BlockFile& scratch, const Slot& slot, std::string_view text,
            const Facts& fileFacts, const Facts& scratchFacts) noexcept {
    std::int64_t size = fileFacts.size;
    bool copied = moveBytes(file, scratch, size) && scratch.setLength(size) && scratch.seek(0);
    if (!copied) {
        return;
    }
    TextFile input;
    TextFileRewriting::openOn(input, scratch.handle(), false, slot.scratchName);
    TextFileRewriting::limitTo(input, static_cast<std::uint64_t>(size));
    std::int64_t kept = 0;
    std::int64_t keptLines = TextFileRewriting::passUnchangedLines(input, slot.linePos, kept);
    if (pendingIoError != 0) {
        input.close();
        return;
    }
    // The record, when both file systems keep one: the old content is on stable storage with
    // the record on the copy before the record goes onto the file, and that before the file
    // changes.
    bool recorded = false;
    bool ready = true;
    if (fileFacts.birthKnown && scratchFacts.birthKnown) {
        RecoveryRecord record;
        record.file = fileFacts.object;
        record.scratch = scratchFacts.object;
        record.oldSize = size;
        record.kept = kept;
        unsigned char bytes[recordMost];
        bool unsupported = false;
        if (!fullNameOf(slot.scratchName, record.scratchName)) {
            ready = false;
        } else if (hostCalls.randomBytes(record.nonce, sizeof record.nonce) < 0) {
            hostFailed(IoStep::write, slot.scratchName);
            ready = false;
        } else {
            std::size_t length = encodeRecord(record, bytes);
            recorded = writeRecordOn(scratch, bytes, length, unsupported);
            ready = recorded || unsupported;
            ready = ready && syncIfOn(scratch) &&
                    (!scratch.created() || !syncsOn || scratch.syncFolder());
            if (ready && recorded) {
                bool onFile = writeRecordOn(file, bytes, length, unsupported);
                ready = (onFile || unsupported) && (!onFile || syncIfOn(file));
                if (!onFile) {
                    FirstCode keep;
                    removeRecordOf(scratch);
                    recorded = false;
                }
            }
        }
    } else {
        ready = syncIfOn(scratch) && (!scratch.created() || !syncsOn || scratch.syncFolder());
    }
    // The file is rebuilt only from a whole scratch copy, and only while it is still the file
    // that the copy was made from: a program that ignores the locks may have changed it.
    if (!ready || !file.unchangedSince(fileFacts.object.device, fileFacts.object.number, size) ||
        (kept > 0 && !file.seek(kept)) || (kept == 0 && !file.seek(0))) {
        input.close();
        if (recorded) {
            // The file was not touched: the record goes, the file's first, keeping the code.
            FirstCode keep;
            if (removeRecordOf(file) && syncIfOn(file)) {
                removeRecordOf(scratch);
            }
        }
        return;
    }
    bool whole = rebuild(file, input, slot, text, size, kept, keptLines);
    if (input.isOpen()) {
        input.close();
    }
    if (!whole) {
        // The rebuild failed part-way: put the old content back, keeping the first failure's
        // code. Should that fail too, the record stays, and the next operation on the file
        // puts it back.
        FirstCode keep;
        whole = scratch.seek(0) && file.seek(0) && copyOver(scratch, file, size) && syncIfOn(file);
    }
    if (whole && recorded) {
        FirstCode keep;
        if (removeRecordOf(file) && syncIfOn(file)) {
            removeRecordOf(scratch);
        }
    }
}

}  // namespace

// The file and its scratch copy are locked for the whole rewrite, so that to every other
// program using this library it happens at once or not at all; see the invariants in
// Rewrite.hpp for what makes it survive a kill or a power cut.
void rewrite(const Slot& slot, std::string_view text) noexcept {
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
    if (!file.lockWith(FileLock::exclusive, &scratch, FileLock::exclusive) || !putRight(file) ||
        !takeFitScratch(scratch, slot.scratchName, file.permissions(), &file)) {
        return;
    }
    Facts fileFacts;
    Facts scratchFacts;
    if (!factsOf(file, fileFacts) || !factsOf(scratch, scratchFacts) || !file.seek(0)) {
        return;
    }
    if (pendingIoError != 0) {
        return;
    }
    {
        // Until both files are settled, a request to end the program waits, and a file size
        // limit makes a write fail instead of ending it.
        SignalHold hold;
        settle(file, scratch, slot, text, fileFacts, scratchFacts);
    }
    file.close();
    scratch.close();
}

}  // namespace zorv::LineFiles::Rewrite
