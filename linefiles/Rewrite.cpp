#include "linefiles/Rewrite.hpp"
#include "runtime/IoScope.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/InlineRewrite.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "linefiles/ScratchCopy.hpp"
#include "runtime/FileName.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/SignalHold.hpp"
#include "runtime/TextFileRewriting.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

using zorv::BlockFile;
using zorv::FileLock;
using zorv::TextFile;
using zorv::TextFileRewriting;

using FirstCode = zorv::KeepFirstCode;
using zorv::SignalHold;

// Records 5 for a file that is its own scratch copy, unless the check itself failed and its
// code stands.
void refuseOwnScratch(const ShortText& name) noexcept {
    if (pendingCode() == 0) {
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

// Where the new line goes in the old content of `file` (still the old content, `size` bytes,
// whose first `kept` bytes are `keptLines` whole lines), so that a put-back can tell the
// states the rewrite can leave from a user's edit: set in `record` when the new content is
// the old one spliced there (see RecoveryRecord.hpp). Read through the file's own handle
// before the rebuild positions it. False with a code when a read failed.
bool findSplice(BlockFile& file, std::int64_t size, std::int64_t kept, std::int64_t keptLines,
                std::int64_t linePos, std::string_view text, RecoveryRecord& record) noexcept {
    record.spliced = false;
    if (text.size() > recordTextMost) {
        return true;
    }
    // Reads `count` bytes at `at` (all within the file's `size` bytes) to `bytes`: the count,
    // or -1 with the code recorded. A read of one byte takes the one before it too, so that
    // no read is of a single byte. The rebuild positions the file afterwards.
    char window[4097];
    char* bytes = window + 1;
    auto readAt = [&](std::int64_t at, std::size_t count) -> std::ptrdiff_t {
        if (at + static_cast<std::int64_t>(count) > size) {
            count = static_cast<std::size_t>(size - at);
        }
        if (count == 0) {
            return 0;
        }
        std::int64_t from = count == 1 && at > 0 ? at - 1 : at;
        std::size_t ask = count + static_cast<std::size_t>(at - from);
        return file.seek(from) && file.read(bytes - (at - from), ask) == ask
                   ? static_cast<std::ptrdiff_t>(count)
                   : -1;
    };
    std::int64_t resume = kept;
    if (keptLines < linePos) {
        // Past the end of the data, or at a byte 26: empty lines fill the gap. Before any
        // other line that the rebuild would write otherwise, nothing is known.
        if (kept < size) {
            std::ptrdiff_t got = readAt(kept, 1);
            if (got < 0) {
                return false;
            }
            if (got != 1 || bytes[0] != 26) {
                return true;
            }
        }
        record.fillers = linePos - keptLines;
    } else {
        // The cursor line ends at its CR (and the LF after it), or before a byte 26.
        bool ended = false;
        while (!ended && resume < size) {
            std::int64_t left = size - resume;
            std::ptrdiff_t got =
                readAt(resume, left < 4096 ? static_cast<std::size_t>(left) : 4096);
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            for (std::ptrdiff_t i = 0; i < got; ++i) {
                if (bytes[i] == 26) {
                    resume += i;
                    ended = true;
                    break;
                }
                if (bytes[i] == '\r') {
                    resume += i + 1;
                    std::ptrdiff_t next = readAt(resume, 1);
                    if (next < 0) {
                        return false;
                    }
                    if (next == 1 && bytes[0] == '\n') {
                        ++resume;
                    }
                    ended = true;
                    break;
                }
            }
            if (!ended) {
                resume += got;
            }
        }
    }
    // The lines after it are copied as they are when they end in CR LF, as the file does.
    if (resume < size) {
        if (size - resume < 2) {
            return true;
        }
        std::ptrdiff_t got = readAt(size - 2, 2);
        if (got < 0) {
            return false;
        }
        if (got != 2 || bytes[0] != '\r' || bytes[1] != '\n') {
            return true;
        }
    }
    record.spliced = true;
    record.spliceStart = kept;
    record.spliceResume = resume;
    record.textLength = static_cast<std::uint16_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        record.text[i] = text[i];
    }
    return true;
}

// The file is whole: its record says so first (on stable storage), then the copy's record
// goes, then the file's. A cut in between leaves a record that proves the rewrite finished.
// True once the file's record says so, when the copy is needed no more.
bool finishRecords(BlockFile& file, BlockFile& scratch, RecoveryRecord& record) noexcept {
    FirstCode keep;
    record.finished = true;
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    bool unsupported = false;
    if (!writeRecordOn(file, bytes, length, unsupported) || !syncIfOn(file)) {
        return false;
    }
    if (removeRecordOf(scratch)) {
        removeRecordOf(file);
    }
    return true;
}

// What a rewrite knows of its rebuild before its copy is made: for a journal, the bytes the
// rebuild overwrites, [kept, end).
struct Plan {
    bool journal = false;
    std::int64_t kept = 0;
    std::int64_t end = 0;
};

// A copy of the rewrite's own beside the file (or in the caller's folder), which goes once the
// file is whole. While it is made, the file holds a record saying so (`making`, see
// RecoveryRecord.hpp), so that a cut at any moment leaves either the copy with a record on the
// file that leads a put-back to it, or no copy.
struct FreshCopy {
    PathRef name;
    RecoveryRecord making;
    // Whether `making` is on the file.
    bool marked = false;
};

// Writes `record` onto `file`: false with `unsupported` set where the file system keeps none,
// else with the code recorded.
bool putRecord(BlockFile& file, const RecoveryRecord& record, bool& unsupported) noexcept {
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(record, bytes);
    return writeRecordOn(file, bytes, length, unsupported);
}

// Done with a fresh copy: the file is whole (rebuilt, or never touched). The copy goes before
// the file's record that leads a put-back to it: with `full` (the file holds the whole
// `record`), that record first says the rewrite finished, on stable storage; then the copy
// goes and its folder is synced; then the file's record. True when all of it is done; else the
// record left on the file has the next operation finish it.
bool dropFresh(BlockFile& file, BlockFile& copy, FreshCopy& fresh, RecoveryRecord* full) noexcept {
    FirstCode keep;
    if (full != nullptr) {
        full->finished = true;
        bool unsupported = false;
        if (!putRecord(file, *full, unsupported) || !syncIfOn(file)) {
            return false;
        }
    }
    if (!removeCopy(copy, fresh.name) || (syncing() && !copy.syncFolder())) {
        return false;
    }
    if ((full != nullptr || fresh.marked) && !removeRecordOf(file)) {
        return false;
    }
    fresh.marked = false;
    return true;
}

// The part of the rewrite that changes stored state, signals held: the copy made, the record
// written, the file rebuilt (or put back). True while the file's record stands, so that its
// copy is still needed for the put-back. A fresh copy (`fresh`) is removed here once the file
// is whole, and its record with it (see dropFresh).
bool settle(BlockFile& file, BlockFile& scratch, const ShortText* named, const std::uint8_t* nonce,
            Rebuild& rebuild, const Facts& fileFacts, const Facts& scratchFacts, const Plan& plan,
            FreshCopy* fresh) noexcept {
    std::int64_t size = fileFacts.size;
    std::int64_t kept = plan.kept;
    std::int64_t end = plan.end;
    bool journal = plan.journal;
    // Gives up before the file is touched: a fresh copy goes, and its record.
    auto giveUp = [&]() {
        rebuild.finish();
        if (fresh != nullptr) {
            dropFresh(file, scratch, *fresh, nullptr);
        }
        return false;
    };
    if (!journal && pendingCode() != 0) {
        return giveUp();
    }
    if (journal && end < kept) {
        return giveUp();  // nothing changes
    }
    std::int64_t copied = journal ? end - kept : size;
    std::uint64_t keptChecksum = 0;
    bool copyMade =
        journal
            ? file.seek(kept) && moveBytes(file, scratch, copied) && scratch.setLength(copied) &&
                  scratch.seek(0) && checksumOf(file, kept, keptChecksum)
            : moveBytes(file, scratch, size) && scratch.setLength(size) && scratch.seek(0);
    if (!copyMade) {
        return giveUp();
    }
    if (!journal && !rebuild.plan(scratch, size, kept)) {
        return giveUp();
    }
    // The record, when both file systems keep one: the old content is on stable storage with
    // the record on the copy before the record goes onto the file, and that before the file
    // changes.
    bool recorded = false;
    bool ready = true;
    RecoveryRecord record;
    if (fileFacts.birthKnown && scratchFacts.birthKnown) {
        record.file = fileFacts.object;
        record.scratch = scratchFacts.object;
        record.oldSize = size;
        record.kept = kept;
        record.journal = journal;
        record.copied = copied;
        record.keptChecksum = keptChecksum;
        unsigned char bytes[recordMost];
        bool unsupported = false;
        if ((named != nullptr && !fullNameOf(*named, record.scratchName)) ||
            !rebuild.splice(file, size, kept, record)) {
            ready = false;
        } else if (nonce == nullptr &&
                   hostCalls.randomBytes(record.nonce, sizeof record.nonce) < 0) {
            hostFailed(IoStep::write, scratch.name());
            ready = false;
        } else {
            if (nonce != nullptr) {
                std::memcpy(record.nonce, nonce, sizeof record.nonce);
            }
            std::size_t length = encodeRecord(record, bytes);
            recorded = writeRecordOn(scratch, bytes, length, unsupported);
            ready = recorded || unsupported;
            ready = ready && syncIfOn(scratch) &&
                    (!scratch.created() || !syncing() || scratch.syncFolder());
            if (ready && recorded) {
                // The whole record takes the place of the one saying the copy is being made;
                // where that one stands, the file is never changed without this one.
                bool marked = fresh != nullptr && fresh->marked;
                bool onFile = writeRecordOn(file, bytes, length, unsupported);
                ready = (onFile || (unsupported && !marked)) && (!onFile || syncIfOn(file));
                if (!onFile) {
                    FirstCode keep;
                    removeRecordOf(scratch);
                    recorded = false;
                }
            }
        }
    } else {
        ready = syncIfOn(scratch) && (!scratch.created() || !syncing() || scratch.syncFolder());
    }
    if (ready && !recorded && fresh != nullptr && fresh->marked) {
        // The copy keeps no record: neither does the file, on stable storage before it changes.
        ready = removeRecordOf(file) && syncIfOn(file);
        fresh->marked = !ready;
    }
    // The file is rebuilt only from a whole copy (or journal), and only while it is still the file
    // that the copy was made from: a program that ignores the locks may have changed it.
    if (!ready || !file.unchangedSince(file.device(), fileFacts.object.number, size) ||
        (kept > 0 && !file.seek(kept)) || (kept == 0 && !file.seek(0))) {
        rebuild.finish();
        if (fresh != nullptr) {
            // The file was not touched: whole, as its record may say.
            return !dropFresh(file, scratch, *fresh, recorded ? &record : nullptr) && recorded;
        }
        bool stands = recorded;
        if (recorded) {
            // The file was not touched: the record goes, the file's first, keeping the code.
            FirstCode keep;
            if (removeRecordOf(file) && syncIfOn(file)) {
                stands = false;
                removeRecordOf(scratch);
            }
        }
        return stands;
    }
    bool whole = rebuild.build(file, scratch, size, kept);
    rebuild.finish();
    if (!whole) {
        // The rebuild failed part-way: put the old content back, keeping the first failure's
        // code. Should that fail too, the record stays, and the next operation on the file
        // puts it back.
        FirstCode keep;
        whole = journal ? scratch.seek(0) && file.seek(kept) && moveBytes(scratch, file, copied) &&
                              file.setLength(size) && syncIfOn(file)
                        : scratch.seek(0) && file.seek(0) && copyOver(scratch, file, size) &&
                              syncIfOn(file);
    }
    if (fresh != nullptr) {
        return whole ? !dropFresh(file, scratch, *fresh, recorded ? &record : nullptr) && recorded
                     : recorded;
    }
    bool stands = recorded;
    if (whole && recorded) {
        stands = !finishRecords(file, scratch, record);
    }
    return stands;
}

// The rewrite once both files are open and locked and the file is put right: true while the
// file's record stands (see settle).
bool rewriteLocked(BlockFile& file, BlockFile& scratch, const ShortText* named,
                   const std::uint8_t* nonce, Rebuild& rebuild) noexcept {
    Facts fileFacts;
    Facts scratchFacts;
    if (!factsOf(file, fileFacts) || !factsOf(scratch, scratchFacts) || !file.seek(0)) {
        return false;
    }
    if (pendingCode() != 0) {
        return false;
    }
    // Until both files are settled, a request to end the program waits, and a file size limit
    // makes a write fail instead of ending it.
    SignalHold hold;
    return settle(file, scratch, named, nonce, rebuild, fileFacts, scratchFacts, Plan{}, nullptr);
}

// The units' rewrite, and a face's with a named copy: the copy is the slot's scratch copy,
// taken as it is when fit, and kept.
void rewriteNamed(BlockFile& file, PathRef path, const ShortText& scratchName,
                  Rebuild& rebuild) noexcept {
    BlockFile scratch;
    scratch.openScratch(scratchName, scratchBits);
    if (!scratch.isOpen()) {
        return;
    }
    if (file.sameFileAs(scratch)) {
        refuseOwnScratch(ShortText(path.view()));
        return;
    }
    if (!file.lockWith(FileLock::exclusive, &scratch, FileLock::exclusive) ||
        !putRight(file, path) || !takeFitScratch(scratch, scratchName, &file)) {
        return;
    }
    rewriteLocked(file, scratch, &scratchName, nullptr, rebuild);
    file.close();
    scratch.close();
}

// A rewrite from a copy of its own, `copyName` (named in its record as `named` when it lies in
// a folder of the caller's), for the random number `nonce`. The file is locked and put right
// first; the rebuild is planned from it; the record that the copy is being made goes onto it
// (naming the copy once the copy exists); then the copy is made, under its name drawn afresh,
// without replacing anything, private to the user; the rest is settle's. Every way out removes
// the copy before the record that leads to it (see dropFresh).
void rewriteFresh(BlockFile& file, PathRef path, PathRef copyName, const ShortText* named,
                  const std::uint8_t (&nonce)[16], NameRoom rest, Rebuild& rebuild) noexcept {
    Facts fileFacts;
    if (!file.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) ||
        !putRight(file, path, rest) || !factsOf(file, fileFacts) || !file.seek(0) ||
        pendingCode() != 0) {
        return;
    }
    SignalHold hold;
    Plan plan;
    plan.journal = rebuild.planInPlace(file, fileFacts.size, plan.kept, plan.end);
    if ((plan.journal && plan.end < plan.kept) || (!plan.journal && pendingCode() != 0)) {
        rebuild.finish();
        return;  // nothing changes, or the plan failed: no copy is made
    }
    // A few bytes overwritten: they go into the record itself, and no copy is made.
    if (plan.journal && rewriteInline(file, fileFacts, plan.kept, plan.end, nonce, rebuild)) {
        return;
    }
    FreshCopy fresh{copyName, {}, false};
    fresh.making.copying = true;
    std::memcpy(fresh.making.nonce, nonce, sizeof nonce);
    fresh.making.file = fileFacts.object;
    if (named != nullptr && !fullNameOf(*named, fresh.making.scratchName)) {
        rebuild.finish();
        return;
    }
    bool unsupported = false;
    if (fileFacts.birthKnown) {
        fresh.marked = putRecord(file, fresh.making, unsupported);
        if (!fresh.marked && !unsupported) {
            rebuild.finish();
            return;
        }
    }
    BlockFile copy;
    copy.openNew(copyName, 0600);
    Facts copyFacts;
    bool made = copy.isOpen() && copy.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) &&
                factsOf(copy, copyFacts);
    if (made && fresh.marked && copyFacts.birthKnown) {
        fresh.making.scratch = copyFacts.object;
        made = putRecord(file, fresh.making, unsupported);
    }
    if (!made) {
        rebuild.finish();
        FirstCode keep;
        if (copy.isOpen()) {
            dropFresh(file, copy, fresh, nullptr);
        } else if (fresh.marked) {
            removeRecordOf(file);
        }
        return;
    }
    settle(file, copy, named, nonce, rebuild, fileFacts, copyFacts, plan, &fresh);
    copy.close();
}

}  // namespace

bool UnitLineRebuild::plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept {
    TextFileRewriting::openOn(input_, copy.handle(), false, copyName_);
    TextFileRewriting::limitTo(input_, static_cast<std::uint64_t>(size));
    keptLines_ = TextFileRewriting::passUnchangedLines(input_, linePos_, kept);
    return pendingCode() == 0;
}

// Rebuilds `file` from the copy (past the `kept` bytes of unchanged lines at its start; the
// file positioned there): the lines before the cursor, the new text in place of the cursor
// line, the rest; then the bytes from the copy's first byte 26 on, unchanged.
bool UnitLineRebuild::build(BlockFile& file, BlockFile& /*copy*/, std::int64_t size,
                            std::int64_t kept) noexcept {
    TextFile output;
    TextFileRewriting::openOn(output, file.handle(), true, name_);
    TextFileRewriting::copyLinesTo(input_, output, linePos_ - keptLines_);
    input_.skipLine();
    output.writeBytes(text_);
    output.writeLineEnd();
    TextFileRewriting::copyRestTo(input_, output);
    TextFileRewriting::copyBytesTo(input_, output);
    // The copy was made whole just now: data that ends sooner was cut short on the way.
    if (pendingCode() == 0 &&
        TextFileRewriting::endedBefore(input_, static_cast<std::uint64_t>(size))) {
        recordIoFailure(IoCode::shortRead, IoStep::read, 0, copyName_.view());
    }
    if (output.isOpen()) {
        output.close();
    }
    if (pendingCode() != 0) {
        return false;
    }
    return file.setLength(kept + static_cast<std::int64_t>(TextFileRewriting::sent(output))) &&
           syncIfOn(file);
}

bool UnitLineRebuild::splice(BlockFile& file, std::int64_t size, std::int64_t kept,
                             RecoveryRecord& record) noexcept {
    return findSplice(file, size, kept, keptLines_, linePos_, text_, record);
}

void UnitLineRebuild::finish() noexcept {
    if (input_.isOpen()) {
        input_.close();
    }
}

// The file and its copy are locked for the whole rewrite, so that to every other program using
// this library it happens at once or not at all; see the invariants in Rewrite.hpp for what
// makes it survive a kill or a power cut.
void rewrite(const Slot& slot, std::string_view text) noexcept {
    BlockFile file;
    file.openRead(slot.name);
    if (!file.isOpen()) {
        if (!slot.name.wasCut()) {
            file.close();  // 103, as the close of the copy's source always gave
        }
        return;
    }
    HostPath path(slot.name);
    UnitLineRebuild rebuild(slot.name, slot.scratchName, slot.linePos, text);
    rewriteNamed(file, path.ref(), slot.scratchName, rebuild);
}

void rewrite(PathRef path, const CopyPlace& place, Rebuild& rebuild) noexcept {
    BlockFile file;
    file.openRead(path);
    if (!file.isOpen()) {
        return;
    }
    if (place.named != nullptr) {
        rewriteNamed(file, path, *place.named, rebuild);
        return;
    }
    // A copy of its own for this rewrite: its name is drawn afresh, made without replacing
    // anything, private to the user, and removed once the file holds no record.
    std::uint8_t nonce[16];
    if (hostCalls.randomBytes(nonce, sizeof nonce) < 0) {
        Host::recordFailure(IoStep::open, path.view());
        return;
    }
    // The copy's name takes the first third of the caller's room for a long path; the put-back
    // the rest (see LineFile's room).
    char local[ShortText::capacity + 1 + nameRoomExtra];
    std::size_t third = place.room.size / 3;
    NameRoom room = path.size + place.folder.size + nameRoomExtra <= sizeof local
                        ? NameRoom{local, sizeof local}
                        : NameRoom{place.room.bytes, third};
    NameRoom rest = place.room.bytes == nullptr
                        ? NameRoom{}
                        : NameRoom{place.room.bytes + third, place.room.size - third};
    PathRef copyName = place.folder.empty() ? besideCopyName(path, nonce, room)
                                            : copyNameIn(place.folder, path, nonce, room);
    ShortText namedCopy(copyName.view());
    if (copyName.empty() || (!place.folder.empty() && namedCopy.wasCut())) {
        recordIoFailure(IoCode::pathNotFound, IoStep::open, 0, path.view());
        return;
    }
    rewriteFresh(file, path, copyName, place.folder.empty() ? nullptr : &namedCopy, nonce, rest,
                 rebuild);
    file.close();
}

}  // namespace zorv::LineFiles::Rewrite
