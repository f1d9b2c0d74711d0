#include "linefiles/Rewrite.hpp"

#include <string_view>

#include <zorv/IoError.hpp>
#include <zorv/TextFile.hpp>
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/SignalHold.hpp"
#include "runtime/TextFileRewriting.hpp"

namespace zorv::LineFiles::Rewrite {

bool syncsOn = true;

namespace {

using zorv::BlockFile;
using zorv::FileLock;
using zorv::pendingIoError;
using zorv::TextFile;
using zorv::TextFileRewriting;

bool syncIfOn(BlockFile& file) noexcept { return !syncsOn || file.sync(); }

void hostFailed(IoStep step, const ShortText& name) noexcept {
    Host::recordFailure(step, name.view());
}

void refuse(const ShortText& name) noexcept {
    recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name.view());
}

using FirstCode = zorv::KeepFirstCode;
using zorv::SignalHold;

// Moves the `size` bytes of `from` to `to`, both from their current positions, never emptying
// `to` first: its old bytes are overwritten in place. True when all of them came.
bool moveBytes(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    // The whole file, however large, in one transfer: the host moves it in as many calls as
    // it needs.
    return size <= 0 || from.copyTo(to, static_cast<std::uint64_t>(size));
}

// Moves the `size` bytes of `from` over the start of `to` (both positioned at their start)
// and, when all of them came, sets the length of `to` to `size`. True when it is done.
bool copyOver(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    return moveBytes(from, to, size) && to.isOpen() && to.setLength(size);
}

struct Facts {
    FileObject object;
    std::int64_t size = 0;
    std::uint32_t permissions = 0;
    std::uint32_t links = 0;
    bool owned = false;
    bool birthKnown = false;
};

bool factsOf(BlockFile& file, Facts& facts) noexcept {
    Host::FileFacts host;
    if (hostCalls.facts(file.handle(), &host) < 0) {
        hostFailed(IoStep::size, file.name());
        return false;
    }
    facts.object = FileObject{host.device, host.identity, host.birth};
    facts.size = host.size;
    facts.permissions = host.permissions;
    facts.links = host.links;
    facts.owned = host.ownedByUser;
    facts.birthKnown = host.birthKnown;
    return true;
}

enum class Found : std::uint8_t { none, record, foreign, failed };

// Reads the record kept with the open file `handle`: `foreign` for bytes this library did not
// write, `failed` with the code recorded.
Found recordOf(Host::Handle handle, const ShortText& name, RecoveryRecord& record) noexcept {
    unsigned char bytes[recordMost];
    std::size_t length = 0;
    switch (Host::readRecord(handle, bytes, sizeof bytes, length)) {
    case Host::RecordResult::none:
    case Host::RecordResult::unsupported:
        return Found::none;
    case Host::RecordResult::failed:
        hostFailed(IoStep::read, name);
        return Found::failed;
    case Host::RecordResult::done:
        break;
    }
    return decodeRecord(bytes, length, record) ? Found::record : Found::foreign;
}

bool writeRecordOn(BlockFile& file, const unsigned char* bytes, std::size_t length,
                   bool& unsupported) noexcept {
    Host::RecordResult result = Host::writeRecord(file.handle(), bytes, length);
    unsupported = result == Host::RecordResult::unsupported;
    if (result == Host::RecordResult::failed) {
        hostFailed(IoStep::write, file.name());
    }
    return result == Host::RecordResult::done;
}

bool removeRecordOf(BlockFile& file) noexcept {
    if (Host::removeRecord(file.handle()) == Host::RecordResult::failed) {
        hostFailed(IoStep::write, file.name());
        return false;
    }
    return true;
}

// The name under which a scratch copy that is not for its slot's file is kept.
ShortText setAsideName(const ShortText& name, const std::uint8_t (&nonce)[16]) noexcept {
    constexpr char digits[] = "0123456789abcdef";
    char suffix[17] = {'.'};
    for (std::size_t i = 0; i < 8; ++i) {
        suffix[1 + 2 * i] = digits[nonce[i] >> 4];
        suffix[2 + 2 * i] = digits[nonce[i] & 15];
    }
    ShortText result = name;
    result.append({suffix, sizeof suffix});
    return result;
}

// The host's path for an ASCII-safe name of at most 255 bytes.
struct NamePath {
    explicit NamePath(const ShortText& name) noexcept {
        for (std::size_t i = 0; i < name.size(); ++i) {
            text[i] = name[i];
        }
        text[name.size()] = 0;
    }
    char text[ShortText::capacity + 1] = {};
};

// Opens the scratch copy that `record` names (or the name it was set aside under), when it is
// still the very copy the record was made with; false, touching nothing, when none is.
bool openRecordedScratch(const RecoveryRecord& record, BlockFile& scratch) noexcept {
    const ShortText names[2] = {record.scratchName, setAsideName(record.scratchName, record.nonce)};
    for (const ShortText& name : names) {
        if (name.wasCut() || name.empty()) {
            continue;
        }
        std::uint16_t before = pendingIoError;
        scratch.openRead(name);
        pendingIoError = before;
        Facts facts;
        RecoveryRecord own;
        if (scratch.isOpen() && factsOf(scratch, facts) && facts.object == record.scratch &&
            facts.owned && facts.links == 1 && facts.size == record.oldSize &&
            recordOf(scratch.handle(), name, own) == Found::record) {
            unsigned char mine[recordMost];
            unsigned char theirs[recordMost];
            std::size_t mineLength = encodeRecord(own, mine);
            std::size_t theirLength = encodeRecord(record, theirs);
            bool same = mineLength == theirLength;
            for (std::size_t i = 0; same && i < mineLength; ++i) {
                same = mine[i] == theirs[i];
            }
            if (same) {
                return true;
            }
        }
        pendingIoError = before;
        if (scratch.isOpen()) {
            scratch.close();
        }
        pendingIoError = before;
    }
    return false;
}

// Whether the first `count` bytes of both files (positioned at their start) are the same.
bool samePrefix(BlockFile& a, BlockFile& b, std::int64_t count) noexcept {
    char left[4096];
    char right[4096];
    while (count > 0) {
        auto ask = static_cast<std::size_t>(count < 4096 ? count : 4096);
        if (a.read(left, ask) != ask || b.read(right, ask) != ask) {
            return false;
        }
        for (std::size_t i = 0; i < ask; ++i) {
            if (left[i] != right[i]) {
                return false;
            }
        }
        count -= static_cast<std::int64_t>(ask);
    }
    return true;
}

// Puts `file` (open, locked exclusively) right when a record of a cut-off rewrite stands for
// it. True when none stands any more; false with a code, the file untouched.
bool putRight(BlockFile& file) noexcept {
    RecoveryRecord record;
    Found found = recordOf(file.handle(), file.name(), record);
    if (found == Found::failed) {
        return false;
    }
    if (found != Found::record) {
        return true;  // bytes this library did not write are no record
    }
    Facts facts;
    if (!factsOf(file, facts)) {
        return false;
    }
    if (facts.object != record.file) {
        return true;  // made for another file object (this one is a copy, or a new file)
    }
    BlockFile scratch;
    if (!openRecordedScratch(record, scratch) ||
        !scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) {
        if (pendingIoError == 0) {
            refuse(file.name());
        }
        return false;
    }
    // A cut-off rewrite leaves the first `kept` bytes as they were; a file that differs there
    // was changed since, by its user: that content stands, and the old stays in the copy.
    bool leftByRewrite = facts.size >= record.kept && file.seek(0) && scratch.seek(0) &&
                         samePrefix(file, scratch, record.kept);
    if (pendingIoError != 0) {
        return false;
    }
    SignalHold hold;
    if (!leftByRewrite) {
        // The copy, with its record, is set aside so that no later copy overwrites the old
        // content; then the file's record goes.
        ShortText aside = setAsideName(record.scratchName, record.nonce);
        if (!(scratch.name() == aside)) {
            NamePath from(scratch.name());
            NamePath to(aside);
            if (aside.wasCut() || hostCalls.rename(from.text, to.text) < 0) {
                hostFailed(IoStep::open, scratch.name());
                return false;
            }
        }
        return removeRecordOf(file) && syncIfOn(file) && file.seek(0);
    }
    bool put = scratch.seek(0) && file.seek(0) && copyOver(scratch, file, record.oldSize) &&
               syncIfOn(file) && removeRecordOf(file) && syncIfOn(file);
    if (put) {
        // A record left on the copy alone is never applied: it only has the copy set aside.
        FirstCode keep;
        removeRecordOf(scratch);
    }
    return put && file.seek(0);
}

// Whether `file` (when given) ends in the `count` bytes `tail`: a mark that the file's own
// content holds is only content, and its copy is no copy of the first format to keep.
bool endsWith(BlockFile* file, const unsigned char* tail, std::size_t count) noexcept {
    if (file == nullptr) {
        return false;
    }
    std::int64_t length = 0;
    unsigned char own[firstFormatMarkSize];
    bool same = count == sizeof own && file->sizeInto(length) &&
                length >= static_cast<std::int64_t>(count) &&
                file->seek(length - static_cast<std::int64_t>(count)) &&
                file->read(own, count) == count;
    for (std::size_t i = 0; same && i < count; ++i) {
        same = own[i] == tail[i];
    }
    return same && file->seek(0);
}

// Whether `scratch` (open and locked) may take a new copy of `file` (when given): not when it
// holds a record for another file object or a
// first-format mark, whose copy is kept, nor when its permission bits are wider than
// `allowed`. Such a copy is set aside or, when it holds nothing of worth, removed, and a new
// one takes its name (open and locked in its turn). False with a code when that failed.
bool takeFitScratch(BlockFile& scratch, const ShortText& name, std::uint32_t permissions,
                    BlockFile* file) noexcept {
    std::uint32_t allowed = (permissions & 0777) | 0600;
    RecoveryRecord record;
    Found found = recordOf(scratch.handle(), name, record);
    if (found == Found::failed) {
        return false;
    }
    if (found == Found::record && file != nullptr) {
        // A record for the very file this slot copies, which holds none (its own was checked
        // first): left by a rewrite cut off before the file was touched or after it was whole.
        Facts facts;
        if (!factsOf(*file, facts)) {
            return false;
        }
        if (facts.object == record.file) {
            if (!removeRecordOf(scratch)) {
                return false;
            }
            found = Found::none;
        }
    }
    bool keep = found != Found::none;
    std::int64_t length = 0;
    if (!keep) {
        if (!scratch.sizeInto(length)) {
            return false;
        }
        unsigned char tail[firstFormatMarkSize];
        if (length >= static_cast<std::int64_t>(firstFormatMarkSize)) {
            if (!scratch.seek(length - static_cast<std::int64_t>(firstFormatMarkSize)) ||
                scratch.read(tail, sizeof tail) != sizeof tail) {
                return false;
            }
            keep =
                isFirstFormatMark(tail, sizeof tail, length) && !endsWith(file, tail, sizeof tail);
        }
    }
    bool tooWide = (scratch.permissions() & ~allowed) != 0;
    if (!keep && !tooWide) {
        return scratch.seek(0);
    }
    if (found != Found::record && keep) {
        if (hostCalls.randomBytes(record.nonce, sizeof record.nonce) < 0) {
            hostFailed(IoStep::open, name);
            return false;
        }
    }
    NamePath path(name);
    if (keep) {
        NamePath aside(setAsideName(name, record.nonce));
        if (hostCalls.rename(path.text, aside.text) < 0) {
            hostFailed(IoStep::open, name);
            return false;
        }
    } else if (hostCalls.remove(path.text) < 0) {
        hostFailed(IoStep::open, name);
        return false;
    }
    scratch.close();
    scratch.openScratch(name, permissions);
    if (!scratch.isOpen()) {
        return false;
    }
    if (!scratch.created()) {
        refuse(name);  // another program put a file there meanwhile
        return false;
    }
    return scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive);
}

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

}  // namespace

Standing standingOf(Host::Handle handle, const ShortText& name) noexcept {
    RecoveryRecord record;
    Found found = recordOf(handle, name, record);
    if (found == Found::failed) {
        return Standing::failed;
    }
    if (found != Found::record) {
        return Standing::whole;
    }
    Host::FileFacts facts;
    if (hostCalls.facts(handle, &facts) < 0) {
        hostFailed(IoStep::size, name);
        return Standing::failed;
    }
    return FileObject{facts.device, facts.identity, facts.birth} == record.file ? Standing::cutOff
                                                                                : Standing::whole;
}

bool putRightByName(const ShortText& name) noexcept {
    BlockFile file;
    file.openRead(name);
    if (!file.isOpen()) {
        return false;
    }
    return file.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) && putRight(file);
}

bool putRightOrRefuse(Standing standing, const ShortText& name) noexcept {
    if (standing == Standing::cutOff && pendingIoError == 0 && putRightByName(name)) {
        return true;
    }
    if (pendingIoError == 0) {
        refuse(name);
    }
    return false;
}

// The source is read under a shared lock, the target written under an exclusive one. A source
// for which a record stands is put right first (or the copy records 5 and touches nothing); a
// target that holds a record is refused with 5: a copy never puts anything back there. The
// slot's scratch copy is taken only when fit (see takeFitScratch). The target is created even
// when the source does not open, and is then left empty.
void copyBytes(const ShortText& source, const ShortText& target, bool toScratch) noexcept {
    for (int attempt = 0; attempt < 2; ++attempt) {
        BlockFile from;
        from.openRead(source);
        if (source.wasCut()) {
            return;  // a cut name denotes another file: nothing is touched
        }
        std::uint32_t permissions = from.isOpen() ? from.permissions() : 0666;
        BlockFile to;
        if (toScratch) {
            to.openScratch(target, permissions);
        } else {
            to.openTarget(target, permissions);
        }
        if (!to.isOpen()) {
            // The steps of a copy run on as on any file that did not open: its close records
            // 103. A refused scratch copy or a cut name keeps its own code.
            if (!toScratch && !target.wasCut()) {
                to.close();
            }
            from.close();
            return;
        }
        if (from.isOpen() && from.sameFileAs(to)) {
            return;
        }
        bool locked = from.isOpen()
                          ? from.lockWith(FileLock::shared, &to, FileLock::exclusive)
                          : to.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive);
        if (!locked) {
            return;
        }
        if (from.isOpen()) {
            Standing standing = standingOf(from.handle(), source);
            if (standing == Standing::failed) {
                return;
            }
            if (standing == Standing::cutOff) {
                from.close();
                to.close();
                if (attempt == 1 || !putRightByName(source)) {
                    if (pendingIoError == 0) {
                        refuse(source);
                    }
                    return;
                }
                continue;
            }
        }
        if (toScratch) {
            if (!takeFitScratch(to, target, permissions, from.isOpen() ? &from : nullptr)) {
                return;
            }
        } else {
            RecoveryRecord record;
            Found found = recordOf(to.handle(), target, record);
            if (found == Found::failed) {
                return;
            }
            if (found != Found::none) {
                refuse(target);  // the only whole copy of another file, perhaps
                return;
            }
        }
        // Taken under the lock: a writer that finished meanwhile may have changed it.
        std::int64_t size = 0;
        if (from.isOpen() && !from.sizeInto(size)) {
            return;
        }
        SignalHold hold;
        if (copyOver(from, to, size) && toScratch && to.created() && syncsOn) {
            to.syncFolder();  // the new name lasts, for the rebuilds that rely on this copy
        }
        to.close();
        from.close();
        return;
    }
}

namespace {

// Rebuilds `file` from `input` (on the scratch copy, past the `kept` bytes of unchanged lines
// at its start; the file positioned there): the lines before the cursor, the new text in place
// of the cursor line, the rest; then the bytes from the scratch copy's first byte 26 on,
// unchanged. True when the file is whole.
bool rebuild(BlockFile& file, TextFile& input, const LineSlot& slot, std::string_view text,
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
void settle(BlockFile& file, BlockFile& scratch, const LineSlot& slot, std::string_view text,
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
void rewrite(const LineSlot& slot, std::string_view text) noexcept {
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
