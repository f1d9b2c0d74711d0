#include "linefiles/Recovery.hpp"

#include <string_view>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "linefiles/ScratchCopy.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/SignalHold.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

using zorv::FileLock;
using zorv::pendingIoError;
using FirstCode = zorv::KeepFirstCode;
using zorv::SignalHold;

// What the refusal of a file says after its reason: the way out.
constexpr std::string_view wayOut =
    "; way out: LineFiles::recoverFile or acceptFile, or `zorv recover` (docs/crash-safety.md)";

// Records 5 for `name`, saying which copy the record names and why it is not used.
void refuseWithCopy(const ShortText& name, const RecoveryRecord& record,
                    std::string_view why) noexcept {
    ShortText detail("record of a cut-off rewrite names copy ");
    detail.append(record.scratchName.view());
    detail.append(": ");
    detail.append(why);
    detail.append(wayOut);
    refuse(name, detail.view());
}

// The search for the copy a record names; `why` tells the worst that was found instead.
struct CopySearch {
    const RecoveryRecord* record = nullptr;
    BlockFile* scratch = nullptr;
    std::string_view folder;  // of the names the listing gives
    std::string_view why = "not found";
    bool found = false;
};

// Whether `path` names the copy of `search.record`, left open in `search.scratch` when so.
bool tryCopy(CopySearch& search, const ShortText& path) noexcept {
    if (path.wasCut() || path.empty()) {
        return false;
    }
    const RecoveryRecord& record = *search.record;
    BlockFile& scratch = *search.scratch;
    std::uint16_t before = pendingIoError;
    IoFailure first = firstIoFailure();
    scratch.openExisting(path);
    Facts facts;
    bool copy = false;
    if (scratch.isOpen() && factsOf(scratch, facts)) {
        RecoveryRecord own;
        if (!facts.owned || facts.links != 1 || facts.othersMayWrite) {
            // Another user's, one that others may write (who could have set its record), or
            // one with other names: never the library's copy.
            search.why = "it is not the user's alone (owner, permission bits or links)";
        } else if (!namesObject(record, record.scratch, facts.object) ||
                   facts.size != record.oldSize) {
            if (search.why == std::string_view("not found")) {
                search.why = "no copy there is the one it names";
            }
        } else if (recordOf(scratch.handle(), path, own) != Found::record ||
                   !sameRewrite(own, record) || own.finished) {
            search.why = "the copy holds another record, or none";
        } else {
            copy = true;
        }
    }
    pendingIoError = before;
    putBackFirstIoFailure(first);
    if (!copy && scratch.isOpen()) {
        scratch.close();
        pendingIoError = before;
        putBackFirstIoFailure(first);
    }
    search.found = copy;
    return copy;
}

bool tryListed(const char* name, void* context) noexcept {
    auto& search = *static_cast<CopySearch*>(context);
    if (!isSetAsideBase(name)) {
        return true;
    }
    ShortText path(search.folder);
    path.append(name);
    return !tryCopy(search, path);  // on until found
}

// Looks for the set-aside copies of `base` in `folder`.
bool trySetAside(CopySearch& search, std::string_view folder, std::string_view base) noexcept {
    ShortText prefix(base);
    prefix.append(".");
    ShortText listed(folder.empty() ? std::string_view(".") : folder);
    if (prefix.wasCut() || listed.wasCut()) {
        return false;
    }
    NamePath where(listed);
    NamePath start(prefix);
    search.folder = folder;
    std::uint16_t before = pendingIoError;
    hostCalls.listFolder(where.text, start.text, tryListed, &search);
    pendingIoError = before;
    return search.found;
}

// Opens the copy that `record` names, for the file `fileName`, when it is still the very copy
// the record was made with: under the recorded name, set aside beside it, or, should the
// folder have been moved or renamed with the file, under its name in the file's folder. False,
// touching nothing, with `why` set, when none is.
bool openRecordedScratch(const RecoveryRecord& record, const ShortText& fileName,
                         BlockFile& scratch, std::string_view& why) noexcept {
    CopySearch search;
    search.record = &record;
    search.scratch = &scratch;
    std::string_view recorded = record.scratchName.view();
    std::string_view base = baseOf(recorded);
    if (!isScratchBase(base)) {
        why = "that is no scratch copy's name";
        return false;
    }
    std::string_view folder = folderOf(recorded);
    std::string_view fileFolder = folderOf(fileName.view());
    bool found = tryCopy(search, record.scratchName) || trySetAside(search, folder, base);
    if (!found && fileFolder != folder) {
        ShortText beside(fileFolder);
        beside.append(base);
        found = tryCopy(search, beside) || trySetAside(search, fileFolder, base);
    }
    why = search.why;
    return found;
}

// Reads the bytes of an open file one at a time, from a window of its own.
class ByteReader {
public:
    explicit ByteReader(BlockFile& file) noexcept : file_(file) {}
    // The byte at `position`; false with the code recorded when it could not be read.
    bool at(std::int64_t position, unsigned char& byte) noexcept {
        if (position < start_ || position >= start_ + length_) {
            std::ptrdiff_t got =
                Host::readSomeAt(file_.handle(), window_, sizeof window_, position);
            if (got <= 0) {
                if (got < 0) {
                    hostFailed(IoStep::read, file_.name());
                } else {
                    recordIoFailure(IoCode::shortRead, IoStep::read, 0, file_.name().view());
                }
                return false;
            }
            start_ = position;
            length_ = got;
        }
        byte = window_[position - start_];
        return true;
    }

private:
    BlockFile& file_;
    unsigned char window_[4096] = {};
    std::int64_t start_ = 0;
    std::int64_t length_ = 0;
};

// Whether `file` (of `size` bytes, its first `record.kept` those of the copy) is in a state
// that the cut-off rewrite can have left: each byte the old one or the new one at its place
// (as the rebuild, the undoing of a failed one, or a power cut in either leaves it), its
// length between the old and the new. Unknown new content (a record of the second format, a
// line too long to keep, a file whose lines do not all end in CR LF): only the old content
// itself. False with a code when a read failed.
bool leftByRewrite(BlockFile& file, BlockFile& scratch, const RecoveryRecord& record,
                   std::int64_t size, bool& left) noexcept {
    left = false;
    const std::int64_t old = record.oldSize;
    std::int64_t extra = 0;
    std::int64_t made = old;
    if (record.spliced) {
        extra = 2 * record.fillers + record.textLength + 2;
        made = record.spliceStart + extra + (old - record.spliceResume);
    }
    if (size < (old < made ? old : made) || size > (old < made ? made : old)) {
        return true;
    }
    if (!record.spliced && size != old) {
        return true;
    }
    ByteReader got(file);
    ByteReader before(scratch);
    ByteReader shifted(scratch);
    for (std::int64_t at = record.kept; at < size; ++at) {
        unsigned char byte = 0;
        unsigned char oldByte = 0;
        if (!got.at(at, byte)) {
            return false;
        }
        if (at < old) {
            if (!before.at(at, oldByte)) {
                return false;
            }
            if (byte == oldByte) {
                continue;
            }
        }
        if (!record.spliced || at >= made || at < record.spliceStart) {
            return true;  // where the new content is the old one, or there is none
        }
        unsigned char newByte = 0;
        std::int64_t into = at - record.spliceStart;
        if (into < extra) {
            std::int64_t line = into - 2 * record.fillers;
            if (line < 0) {
                newByte = (into % 2) == 0 ? '\r' : '\n';
            } else if (line < record.textLength) {
                newByte = static_cast<unsigned char>(record.text[line]);
            } else {
                newByte = line == record.textLength ? '\r' : '\n';
            }
        } else if (!shifted.at(at - extra - record.spliceStart + record.spliceResume, newByte)) {
            return false;
        }
        if (byte != newByte) {
            return true;
        }
    }
    left = true;
    return true;
}

// Keeps the `size` bytes of `file` beside it, as NAME.zorv-kept. and 16 hex digits drawn
// afresh, on stable storage: what a put-back would otherwise destroy.
bool keepAside(BlockFile& file, std::int64_t size) noexcept {
    ShortText stem = file.name();
    stem.append(".zorv-kept");
    for (int attempt = 0; attempt < 8; ++attempt) {
        ShortText name;
        if (!drawAsideName(stem, name)) {
            return false;
        }
        if (name.wasCut()) {
            refuse(file.name(),
                   "changed since a rewrite was cut off, and the name to keep its content under "
                   "beside it would pass 255 bytes; way out: LineFiles::recoverFile or "
                   "acceptFile, or `zorv recover` (docs/crash-safety.md)");
            return false;
        }
        BlockFile aside;
        aside.openScratch(name, file.permissions());
        if (!aside.isOpen()) {
            return false;
        }
        if (!aside.created()) {
            aside.close();  // a name taken: drawn again
            continue;
        }
        bool kept = file.seek(0) && moveBytes(file, aside, size) && syncIfOn(aside) &&
                    (!syncsOn || aside.syncFolder());
        aside.close();
        return kept && pendingIoError == 0;
    }
    refuse(file.name());
    return false;
}

// The copy of a record whose file is whole (the record on the file says the rewrite finished)
// loses its record, then the file.
bool finishRecords(BlockFile& file, BlockFile* scratch) noexcept {
    if (scratch != nullptr && !removeRecordOf(*scratch)) {
        return false;
    }
    return removeRecordOf(file) && file.seek(0);
}

}  // namespace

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
    if (!namesObject(record, record.file, facts.object)) {
        return true;  // made for another file object (this one is a copy, or a new file)
    }
    BlockFile scratch;
    std::string_view why;
    bool reached = openRecordedScratch(record, file.name(), scratch, why);
    if (record.finished) {
        // The file is whole: its copy's record goes where the copy is reached, then its own.
        SignalHold hold;
        return (!reached || scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) &&
               finishRecords(file, reached ? &scratch : nullptr);
    }
    if (!reached) {
        if (pendingIoError == 0) {
            refuseWithCopy(file.name(), record, why);
        }
        return false;
    }
    if (!scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) {
        return false;
    }
    // A cut-off rewrite leaves the first `kept` bytes as they were; a file that differs there
    // was changed since, by its user: that content stands, and the old stays in the copy.
    bool prefixKept = facts.size >= record.kept && sameStart(file, scratch, record.kept);
    if (pendingIoError != 0) {
        return false;
    }
    SignalHold hold;
    if (!prefixKept) {
        // The copy, with its record, is set aside so that no later copy overwrites the old
        // content; then the file's record goes.
        // Another program may have set it aside already, or taken its name away since it was
        // opened: the move acts only on this very copy (see moveAside).
        ShortText aside;
        if (!moveAside(scratch, scratch.name(), aside)) {
            return false;
        }
        return removeRecordOf(file) && syncIfOn(file) && file.seek(0);
    }
    // What the user wrote since the cut (an edit, an append, a cut to another length) is kept
    // beside the file before the old content goes back over it.
    bool left = false;
    if (!leftByRewrite(file, scratch, record, facts.size, left) ||
        (!left && !keepAside(file, facts.size))) {
        return false;
    }
    bool put = scratch.seek(0) && file.seek(0) && copyOver(scratch, file, record.oldSize) &&
               syncIfOn(file) && removeRecordOf(file) && syncIfOn(file);
    if (put) {
        // A record left on the copy alone is never applied: it only has the copy kept.
        FirstCode keep;
        removeRecordOf(scratch);
    }
    return put && file.seek(0);
}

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
    return namesObject(record, record.file, objectOf(facts)) ? Standing::cutOff : Standing::whole;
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

void recoverFrom(const ShortText& name, const ShortText& copyName) noexcept {
    BlockFile file;
    file.openRead(name);
    if (!file.isOpen()) {
        return;
    }
    BlockFile copy;
    copy.openExisting(copyName);
    if (!copy.isOpen()) {
        return;
    }
    Facts copyFacts;
    if (file.sameFileAs(copy) || !factsOf(copy, copyFacts)) {
        if (pendingIoError == 0) {
            refuse(name);
        }
        return;
    }
    if (!copyFacts.owned) {
        refuse(copyName, "the copy to put a file back from must be the user's own");
        return;
    }
    if (!file.lockWith(FileLock::exclusive, &copy, FileLock::exclusive)) {
        return;
    }
    Facts facts;
    if (!factsOf(file, facts)) {
        return;
    }
    RecoveryRecord record;
    RecoveryRecord copyRecord;
    Found found = recordOf(file.handle(), name, record);
    Found copyFound = recordOf(copy.handle(), copyName, copyRecord);
    if (found == Found::failed || copyFound == Found::failed) {
        return;
    }
    std::uint16_t pending = pendingIoError;
    bool same = facts.size == copyFacts.size && sameStart(file, copy, facts.size);
    if (pendingIoError != pending) {
        return;
    }
    SignalHold hold;
    // Unless the file holds what the copy holds, or what the very cut-off rewrite of the copy
    // can have left, its content is kept beside it first.
    bool left = same;
    bool ofThisRewrite = found == Found::record && copyFound == Found::record &&
                         sameRewrite(record, copyRecord) &&
                         namesObject(record, record.file, facts.object);
    if (!left && ofThisRewrite && copyFacts.size == record.oldSize) {
        std::uint16_t before = pendingIoError;
        left = facts.size >= record.kept && sameStart(file, copy, record.kept) &&
               leftByRewrite(file, copy, record, facts.size, left) && left;
        if (pendingIoError != before) {
            return;
        }
    }
    if (!left && !keepAside(file, facts.size)) {
        return;
    }
    if (!(copy.seek(0) && file.seek(0) && copyOver(copy, file, copyFacts.size) && syncIfOn(file) &&
          removeRecordOf(file) && syncIfOn(file))) {
        return;
    }
    if (ofThisRewrite) {
        removeRecordOf(copy);
    }
}

void acceptAsIs(const ShortText& name) noexcept {
    BlockFile file;
    file.openRead(name);
    if (!file.isOpen() || !file.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) {
        return;
    }
    RecoveryRecord record;
    Found found = recordOf(file.handle(), name, record);
    if (found == Found::failed || found == Found::none) {
        return;
    }
    SignalHold hold;
    BlockFile scratch;
    std::string_view why;
    Facts facts;
    if (found == Found::record && factsOf(file, facts) &&
        namesObject(record, record.file, facts.object) && !record.finished &&
        openRecordedScratch(record, name, scratch, why)) {
        // The old content is kept: the copy, with its record, goes aside, where no later copy
        // overwrites it.
        ShortText aside;
        if (!scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) ||
            !moveAside(scratch, scratch.name(), aside)) {
            return;
        }
    }
    if (pendingIoError == 0 && removeRecordOf(file)) {
        syncIfOn(file);
    }
}

}  // namespace zorv::LineFiles::Rewrite
