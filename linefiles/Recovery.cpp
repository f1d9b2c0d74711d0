#include "linefiles/Recovery.hpp"

#include <cstring>
#include <string_view>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/InlineRecord.hpp"
#include "linefiles/InlineRewrite.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "linefiles/ScratchCopy.hpp"
#include "runtime/FileName.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/IoScope.hpp"
#include "runtime/SignalHold.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

using zorv::FileLock;
using FirstCode = zorv::KeepFirstCode;
using zorv::SignalHold;

// The pending code and first failure of this thread's steps, as they were when it was made,
// put back by `restore`: for steps that only look, whose failures are no failure of the call.
class QuietSteps {
public:
    QuietSteps() noexcept
        : code_(pendingCode()),
          scope_(IoScope::current()),
          first_(scope_ != nullptr ? scope_->first : firstIoFailure()) {}
    void restore() const noexcept {
        pendingCode() = code_;
        if (scope_ != nullptr) {
            scope_->first = first_;
        } else {
            putBackFirstIoFailure(first_);
        }
    }

private:
    std::uint16_t code_;
    IoScope* scope_;
    IoFailure first_;
};

// Room for the names a put-back makes: where the copy is found, and where it is set aside (or
// the file's content kept); the caller's room for a long path, its own for a short one.
class CopyRooms {
public:
    CopyRooms(PathRef file, NameRoom given) noexcept {
        NameRoom room{local_, sizeof local_};
        if (file.size + nameRoomExtra > sizeof local_ / 2 && given.bytes != nullptr) {
            room = given;
        }
        std::size_t half = room.size / 2;
        found = {room.bytes, half};
        aside = {room.bytes + half, room.size - half};
    }
    NameRoom found;
    NameRoom aside;

private:
    char local_[2 * (ShortText::capacity + 1 + nameRoomExtra)] = {};
};

// Joins `folder` and `base` in `room`: empty when they do not fit.
PathRef joined(std::string_view folder, std::string_view base, NameRoom room) noexcept {
    if (room.bytes == nullptr || folder.size() + base.size() + 1 > room.size) {
        return {};
    }
    // An empty view may carry no pointer at all, which memcpy must not be given.
    if (!folder.empty()) {
        std::memcpy(room.bytes, folder.data(), folder.size());
    }
    if (!base.empty()) {
        std::memcpy(room.bytes + folder.size(), base.data(), base.size());
    }
    room.bytes[folder.size() + base.size()] = 0;
    return {room.bytes, folder.size() + base.size()};
}

// What the refusal of a file says after its reason: the way out.
constexpr std::string_view wayOut =
    "; way out: LineFiles::recoverFile or acceptFile, or `zorv recover` (docs/crash-safety.md)";

// What the refusal of a file whose record this version cannot read says.
constexpr std::string_view unknownRecordDetail =
    "an unknown rewrite record stands (a later version's, or damaged); way out: "
    "`zorv recover --accept` or LineFiles::acceptFile, which take the file as it is "
    "(docs/crash-safety.md)";

// Records 5 for `name`, saying which copy the record names and why it is not used.
void refuseWithCopy(const ShortText& name, std::string_view copy, std::string_view why) noexcept {
    ShortText detail("record of a cut-off rewrite names copy ");
    detail.append(copy);
    detail.append(": ");
    detail.append(why);
    detail.append(wayOut);
    refuse(name, detail.view());
}

// The search for the copy a record names; `why` tells the worst that was found instead.
struct CopySearch {
    const RecoveryRecord* record = nullptr;
    BlockFile* scratch = nullptr;
    NameRoom room;            // where the path tried is made
    PathRef opened;           // the path of the copy found
    std::string_view folder;  // of the names the listing gives
    std::string_view base;    // the copy's own name, which a set-aside name starts with
    std::string_view why = "not found";
    bool found = false;
    // Only to remove a handle's copy of a file that is whole: the copy's record may be gone
    // already (a cut while the copy was removed), and its size tells nothing.
    bool toRemove = false;
};

// Whether `folder` and `base` name the copy of `search.record`, left open in `search.scratch`
// when so.
bool tryCopy(CopySearch& search, std::string_view folder, std::string_view base) noexcept {
    PathRef path = joined(folder, base, search.room);
    if (path.empty()) {
        return false;
    }
    const RecoveryRecord& record = *search.record;
    BlockFile& scratch = *search.scratch;
    QuietSteps quiet;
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
                   (!search.toRemove && facts.size != record.copied)) {
            if (search.why == std::string_view("not found")) {
                search.why = "no copy there is the one it names";
            }
        } else if (Found ownFound = recordOf(scratch.handle(), scratch.name(), own);
                   !(search.toRemove && ownFound == Found::none) &&
                   (ownFound != Found::record || !sameRewrite(own, record) || own.finished)) {
            search.why = "the copy holds another record, or none";
        } else {
            copy = true;
        }
    }
    quiet.restore();
    if (!copy && scratch.isOpen()) {
        scratch.close();
        quiet.restore();
    }
    search.found = copy;
    if (copy) {
        search.opened = path;
    }
    return copy;
}

bool tryListed(const char* name, void* context) noexcept {
    auto& search = *static_cast<CopySearch*>(context);
    if (!isSetAsideOf(name, search.base)) {
        return true;
    }
    return !tryCopy(search, search.folder, name);  // on until found
}

// Looks for the set-aside copies of `base` in `folder`; `room` holds the folder's path.
bool trySetAside(CopySearch& search, std::string_view folder, std::string_view base,
                 NameRoom room) noexcept {
    char prefix[ShortText::capacity + 64];
    PathRef where = joined(folder.empty() ? std::string_view(".") : folder, {}, room);
    if (base.size() + 2 > sizeof prefix || where.empty()) {
        return false;
    }
    std::memcpy(prefix, base.data(), base.size());
    prefix[base.size()] = '.';
    prefix[base.size() + 1] = 0;
    search.folder = folder;
    search.base = base;
    QuietSteps quiet;
    hostCalls.listFolder(where.text, prefix, tryListed, &search);
    if (!search.found) {
        quiet.restore();
    }
    return search.found;
}

// The copy a record names, for the file `path`: the folder and own name the rewrite made it
// under, and the file's own folder. Empty `base` when the record names no copy the library
// would make for that file.
struct CopyPlaceOf {
    CopyPlaceOf(const RecoveryRecord& record, PathRef path) noexcept
        : fileFolder(folderOf(path.view())) {
        std::string_view recorded = record.scratchName.view();
        if (recorded.empty()) {
            // The handle's copy beside the file: its name made from the file's own and the
            // record's number alone.
            std::string_view fileBase = baseOf(path.view());
            PathRef own = besideCopyName({fileBase.data(), fileBase.size()}, record.nonce,
                                         {ownName_, sizeof ownName_});
            folder = fileFolder;
            base = own.view();
            return;
        }
        std::string_view own = baseOf(recorded);
        if (isScratchBase(own) || namesHandleCopy(recorded, path, record.nonce)) {
            folder = folderOf(recorded);
            base = own;
        }
    }
    std::string_view folder;
    std::string_view base;
    std::string_view fileFolder;

private:
    char ownName_[ShortText::capacity + 1 + nameRoomExtra] = {};
};

// Opens the copy that `record` names, for the file `path`, when it is still the very copy the
// record was made with: under its name, set aside beside it, or, should the folder have been
// moved or renamed with the file, under its name in the file's folder. False, touching
// nothing, with `why` set, when none is; `opened` is its path, made in `rooms.found`.
bool openRecordedScratch(const RecoveryRecord& record, PathRef path, BlockFile& scratch,
                         CopyRooms& rooms, PathRef& opened, std::string_view& why,
                         bool toRemove = false) noexcept {
    CopyPlaceOf place(record, path);
    if (place.base.empty()) {
        why = "that is no copy's name the library makes for this file";
        return false;
    }
    CopySearch search;
    search.record = &record;
    search.scratch = &scratch;
    search.room = rooms.found;
    search.toRemove = toRemove;
    bool found = tryCopy(search, place.folder, place.base) ||
                 trySetAside(search, place.folder, place.base, rooms.aside);
    if (!found && place.fileFolder != place.folder) {
        found = tryCopy(search, place.fileFolder, place.base) ||
                trySetAside(search, place.fileFolder, place.base, rooms.aside);
    }
    why = search.why;
    opened = search.opened;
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

// Whether the `count` bytes of `file` from `from` on are the first `count` of `copy`. False
// with a code when a read failed.
bool sameBytesAt(BlockFile& file, std::int64_t from, BlockFile& copy, std::int64_t count,
                 bool& same) noexcept {
    ByteReader got(file);
    ByteReader old(copy);
    same = false;
    for (std::int64_t at = 0; at < count; ++at) {
        unsigned char byte = 0;
        unsigned char oldByte = 0;
        if (!got.at(from + at, byte) || !old.at(at, oldByte)) {
            return false;
        }
        if (byte != oldByte) {
            return true;
        }
    }
    same = true;
    return true;
}

// The new bytes of a journal's rebuild, one position after another, from its record's recipe.
class NewBytes {
public:
    NewBytes(const RecoveryRecord& record, BlockFile& journal, BlockFile& file,
             std::int64_t size) noexcept
        : record_(record),
          moved_(journal),
          file_(file),
          size_(size),
          lineEnd_(recipeLineEnd(record)),
          stepEnd_(record.kept) {}
    // The new byte at `position` (at least the last one asked for), given `oldByte`, the old
    // one there (when `oldKnown`), and the file's, `fileByte`: false when it is not known (a
    // read failed: with its code).
    bool at(std::int64_t position, bool oldKnown, unsigned char oldByte, unsigned char fileByte,
            unsigned char& byte) noexcept {
        while (position >= stepEnd_) {
            stepStart_ = stepEnd_;
            if (!nextRecipeStep(record_, cursor_, step_)) {
                return false;
            }
            stepEnd_ = stepStart_ + step_.length;
            summed_ = false;
        }
        std::int64_t into = position - stepStart_;
        switch (step_.kind) {
        case 'T':
            // Bytes known by their checksum alone: the file's are the new ones only when the
            // whole run of them in the file gives it.
            if (!summed_) {
                summed_ = true;
                whole_ = stepEnd_ <= size_ && sums(stepStart_, step_.length, step_.sum);
            }
            byte = fileByte;
            return whole_;
        case 'p':
            byte = oldByte;
            return oldKnown;
        case 'o':
            return step_.source + into - record_.kept < record_.copied &&
                   moved_.at(step_.source + into - record_.kept, byte);
        case 't':
            byte = static_cast<unsigned char>(
                record_.text[step_.textAt + static_cast<std::size_t>(into)]);
            return true;
        case 'e':
            byte = static_cast<unsigned char>(
                lineEnd_[static_cast<std::size_t>(into) % lineEnd_.size()]);
            return true;
        default:
            return false;
        }
    }

private:
    // Whether the file's `count` bytes at `from` give the TailSum `sum`; false too when a read
    // failed, with its code.
    bool sums(std::int64_t from, std::int64_t count, std::uint64_t sum) noexcept {
        TailSum made;
        unsigned char chunk[4096];
        for (std::int64_t at = 0; at < count;) {
            std::size_t want = count - at < 4096 ? static_cast<std::size_t>(count - at) : 4096;
            std::ptrdiff_t got = Host::readSomeAt(file_.handle(), chunk, want, from + at);
            if (got <= 0) {
                if (got < 0) {
                    hostFailed(IoStep::read, file_.name());
                }
                return false;
            }
            made.add(chunk, static_cast<std::size_t>(got));
            at += got;
        }
        return made.sum() == sum;
    }

    const RecoveryRecord& record_;
    ByteReader moved_;
    BlockFile& file_;
    std::int64_t size_;
    bool summed_ = false;
    bool whole_ = false;
    std::string_view lineEnd_;
    std::size_t cursor_ = 0;
    RecipeStep step_;
    std::int64_t stepStart_ = 0;
    std::int64_t stepEnd_;
};

// For a journal: whether `file` (of `size` bytes, its first `record.kept` those the rewrite left
// as they were) is in a state that the cut-off rebuild can have left: its length between the
// old and the new, and from `kept` on, where the rebuild writes, each byte the old one (the
// journal's) or the new one at its place, or a 0 past the shorter of the two ends (a power cut
// that kept a length and lost the bytes written there, by the rebuild or by a put-back). Where the
// record keeps no recipe of the new bytes, only the old bytes, or the new ones whole by their
// checksum; a record of the fourth form: only the old bytes. False with a code when a read failed.
bool leftByJournal(BlockFile& file, BlockFile& journal, const RecoveryRecord& record,
                   std::int64_t size, bool& left) noexcept {
    left = false;
    std::int64_t least = record.oldSize < record.newSize ? record.oldSize : record.newSize;
    std::int64_t most = record.oldSize < record.newSize ? record.newSize : record.oldSize;
    if (size < least || size > most) {
        return true;
    }
    // Past the journal, a rebuild that keeps the size changes nothing, nor does the put-back.
    const std::int64_t reach = record.kept + record.copied;
    if (record.newKnown && record.textLength != 0) {
        std::int64_t end = record.newSize == record.oldSize && size > reach ? reach : size;
        ByteReader got(file);
        ByteReader before(journal);
        NewBytes made(record, journal, file, size);
        for (std::int64_t at = record.kept; at < end; ++at) {
            unsigned char byte = 0;
            unsigned char oldByte = 0;
            if (!got.at(at, byte) || (at < reach && !before.at(at - record.kept, oldByte))) {
                return false;
            }
            if (at < reach && byte == oldByte) {
                continue;
            }
            unsigned char newByte = 0;
            std::uint16_t code = pendingCode();
            bool known = at < record.newSize && made.at(at, at < reach, oldByte, byte, newByte);
            if (pendingCode() != code) {
                return false;
            }
            if (!(known && byte == newByte) && !(at >= least && byte == 0)) {
                return true;
            }
        }
        left = true;
        return true;
    }
    bool old = false;
    if (size == record.oldSize && !sameBytesAt(file, record.kept, journal, record.copied, old)) {
        return false;
    }
    if (old || !record.newKnown || size != record.newSize) {
        left = old;
        return true;
    }
    TailSum sum;
    unsigned char chunk[4096];
    std::int64_t span = newSpan(record);
    if (!file.seek(record.kept)) {
        return false;
    }
    for (std::int64_t at = 0; at < span;) {
        std::size_t want = span - at < 4096 ? static_cast<std::size_t>(span - at) : 4096;
        if (file.read(chunk, want) != want) {
            return false;
        }
        sum.add(chunk, want);
        at += static_cast<std::int64_t>(want);
    }
    left = sum.sum() == record.newChecksum;
    return true;
}

// Whether `file` (of `size` bytes, its first `record.kept` those of the copy) is in a state
// that the cut-off rewrite can have left: each byte the old one or the new one at its place
// (as the rebuild, the undoing of a failed one, or a power cut in either leaves it), its
// length between the old and the new. Unknown new content (a record of the second format, a
// line too long to keep, a units' file whose lines do not all end in CR LF): only the old
// content itself. For a journal, see leftByJournal. False with a code when a read failed.
bool leftByRewrite(BlockFile& file, BlockFile& scratch, const RecoveryRecord& record,
                   std::int64_t size, bool& left) noexcept {
    left = false;
    if (record.journal) {
        return leftByJournal(file, scratch, record, size, left);
    }
    const std::int64_t old = record.oldSize;
    std::int64_t extra = 0;
    std::int64_t made = old;
    std::string_view fillerEnd = record.fillersEndInLf ? "\n" : "\r\n";
    std::string_view lineEnd = record.lineEndsInNothing ? "" : record.lineEndsInLf ? "\n" : "\r\n";
    auto fillerBytes = record.fillers * static_cast<std::int64_t>(fillerEnd.size());
    if (record.spliced) {
        extra = fillerBytes + record.textLength + static_cast<std::int64_t>(lineEnd.size());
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
            std::int64_t line = into - fillerBytes;
            if (line < 0) {
                newByte = static_cast<unsigned char>(
                    fillerEnd[static_cast<std::size_t>(into) % fillerEnd.size()]);
            } else if (line < record.textLength) {
                newByte = static_cast<unsigned char>(record.text[line]);
            } else {
                newByte = static_cast<unsigned char>(
                    lineEnd[static_cast<std::size_t>(line - record.textLength)]);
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

// Keeps the `size` bytes of `file` (open by `path`) beside it, as NAME.zorv-kept. and 16 hex
// digits drawn afresh, made without replacing anything, on stable storage: what a put-back
// would otherwise destroy. The name is made in `room`.
bool keepAside(BlockFile& file, PathRef path, std::int64_t size, NameRoom room) noexcept {
    constexpr std::string_view mark = ".zorv-kept.";
    constexpr std::size_t digits = 16;
    if (room.bytes == nullptr || path.size + mark.size() + digits + 1 > room.size ||
        baseOf(path.view()).size() + mark.size() + digits > ShortText::capacity) {
        refuse(file.name(),
               "changed since a rewrite was cut off, and the name to keep its content under "
               "beside it would be too long; way out: LineFiles::recoverFile or acceptFile, or "
               "`zorv recover` (docs/crash-safety.md)");
        return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint8_t drawn[digits / 2];
        if (hostCalls.randomBytes(drawn, sizeof drawn) < 0) {
            hostFailed(IoStep::open, file.name());
            return false;
        }
        constexpr char hex[] = "0123456789abcdef";
        std::memcpy(room.bytes, path.text, path.size);
        std::memcpy(room.bytes + path.size, mark.data(), mark.size());
        char* at = room.bytes + path.size + mark.size();
        for (std::size_t i = 0; i < sizeof drawn; ++i) {
            at[2 * i] = hex[drawn[i] >> 4];
            at[2 * i + 1] = hex[drawn[i] & 15];
        }
        at[digits] = 0;
        PathRef name{room.bytes, path.size + mark.size() + digits};
        BlockFile aside;
        QuietSteps quiet;
        aside.openNew(name, 0600);  // the user's alone, whoever may read the file
        if (!aside.isOpen()) {
            Host::FileStamp taken;
            if (hostCalls.nameStamp(name.text, &taken) < 0) {
                return false;  // not a name taken: the open's code stands
            }
            quiet.restore();  // a name taken: drawn again
            continue;
        }
        bool kept = file.seek(0) && moveBytes(file, aside, size) && syncIfOn(aside) &&
                    (!syncing() || aside.syncFolder());
        aside.close();
        return kept && pendingCode() == 0;
    }
    refuse(file.name());
    return false;
}

// Whether `record` names the handle's copy of the file `path`, which goes once the file is
// whole, rather than a slot's scratch copy, which stays.
bool handleCopyOf(const RecoveryRecord& record, PathRef path) noexcept {
    return record.scratchName.empty() ||
           namesHandleCopy(record.scratchName.view(), path, record.nonce);
}

// Done with the copy `scratch` (open by `opened`, locked) of a file that is whole: a handle's
// copy goes, and its folder is synced; a slot's loses its record.
bool dropCopy(BlockFile& scratch, PathRef opened, bool handleCopy) noexcept {
    if (!handleCopy) {
        return removeRecordOf(scratch);
    }
    return removeCopy(scratch, opened) && (!syncing() || scratch.syncFolder());
}

// Opens `path` into `copy` when it is the copy that the rewrite of the record `record` (one
// saying its copy is being made) made: the user's alone, with one name, and the very object
// the record names, holding this rewrite's record or none; or, while the record names no copy
// yet, empty and without a record. False, touching nothing, otherwise.
bool openMadeCopy(const RecoveryRecord& record, PathRef path, BlockFile& copy) noexcept {
    QuietSteps quiet;
    copy.openExisting(path);
    Facts facts;
    bool made = copy.isOpen() && factsOf(copy, facts) && facts.owned && facts.links == 1 &&
                !facts.othersMayWrite;
    if (made) {
        RecoveryRecord own;
        Found found = recordOf(copy.handle(), copy.name(), own);
        bool ofThisRewrite = found == Found::record && own.file == record.file &&
                             std::memcmp(own.nonce, record.nonce, sizeof own.nonce) == 0;
        made = record.scratch == FileObject{} ? facts.size == 0 && found == Found::none
                                              : namesObject(record, record.scratch, facts.object) &&
                                                    (found == Found::none || ofThisRewrite);
    }
    quiet.restore();
    if (!made && copy.isOpen()) {
        copy.close();
        quiet.restore();
    }
    return made;
}

// Puts right a file whose record says only that its copy was being made: the rewrite was cut
// off before it touched the file. That copy goes where it is found (see openMadeCopy), then the
// record; a file under the copy's name that is not that copy is left alone. The file holds all
// of its content either way.
bool dropMadeCopy(BlockFile& file, const RecoveryRecord& record, PathRef path,
                  CopyRooms& rooms) noexcept {
    SignalHold hold;
    CopyPlaceOf place(record, path);
    if (!place.base.empty() && handleCopyOf(record, path)) {
        const std::string_view folders[2] = {place.folder, place.fileFolder};
        std::size_t count = place.folder == place.fileFolder ? 1 : 2;
        for (std::size_t i = 0; i < count; ++i) {
            PathRef name = joined(folders[i], place.base, rooms.found);
            BlockFile copy;
            if (name.empty() || !openMadeCopy(record, name, copy)) {
                continue;
            }
            if (!copy.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) ||
                !removeCopy(copy, name) || (syncing() && !copy.syncFolder())) {
                return false;
            }
            break;
        }
    }
    return removeRecordOf(file) && file.seek(0);
}

// The file's record, after a put-back from a handle's copy: it says the file is whole, on
// stable storage, so that the copy can go before it (a cut between leaves a record that has
// the next operation remove the copy).
bool markWhole(BlockFile& file, const RecoveryRecord& record) noexcept {
    RecoveryRecord whole = record;
    whole.finished = true;
    unsigned char bytes[recordMost];
    std::size_t length = encodeRecord(whole, bytes);
    bool unsupported = false;
    return writeRecordOn(file, bytes, length, unsupported) && syncIfOn(file);
}

// The name to tell for the copy that `record` names for the file `path`.
ShortText copyNameOf(const RecoveryRecord& record, PathRef path, NameRoom room) noexcept {
    if (!record.scratchName.empty()) {
        return record.scratchName;
    }
    return ShortText{besideCopyName(path, record.nonce, room).view()};
}

}  // namespace

bool keepContentAside(BlockFile& file, PathRef path, std::int64_t size, NameRoom room) noexcept {
    return keepAside(file, path, size, room);
}

namespace {

// ---- The put-back of a rewrite of a few bytes without a copy (InlineRewrite.hpp) -------------

// What a put-back of an inline record did: nothing (the record is no inline one), or the file
// is whole with no record, or the put-back failed with its code recorded.
enum class InlineBack : std::uint8_t { notInline, whole, failed };

// Where a file stands against its inline record.
enum class Left : std::uint8_t { newBytes, oldBytes, torn, other };

// Which state of the commit the file (of `size` bytes) is in: its bytes from `kept` on the new
// ones or the old ones whole, with their size; or each the old or the new one at its place, or
// a 0 past the shorter of the two ends (a power cut that kept a length and lost the bytes),
// with a size between the two; else the user's.
bool classify(BlockFile& file, const InlineRecord& record, std::int64_t size, Left& left) noexcept {
    left = Left::other;
    std::int64_t least = record.oldSize < record.newSize ? record.oldSize : record.newSize;
    std::int64_t most = record.oldSize < record.newSize ? record.newSize : record.oldSize;
    if (size < least || size > most || size < record.kept) {
        return true;
    }
    std::size_t span = record.oldLength > record.newLength ? record.oldLength : record.newLength;
    unsigned char now[inlineMost];
    std::ptrdiff_t got = readBytesAt(file, record.kept, now, span);
    if (got < 0) {
        return false;
    }
    auto count = static_cast<std::size_t>(got);
    auto whole = [&](const unsigned char* bytes, std::size_t length, std::int64_t ofSize) {
        return size == ofSize && count >= length && std::memcmp(now, bytes, length) == 0;
    };
    if (whole(record.newBytes(), record.newLength, record.newSize)) {
        left = Left::newBytes;
        return true;
    }
    if (whole(record.oldBytes(), record.oldLength, record.oldSize)) {
        left = Left::oldBytes;
        return true;
    }
    if (count != static_cast<std::size_t>(size - record.kept < static_cast<std::int64_t>(span)
                                              ? size - record.kept
                                              : static_cast<std::int64_t>(span))) {
        return true;  // cut shorter than its size says while read: no state of the commit
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t at = record.kept + static_cast<std::int64_t>(i);
        bool old = i < record.oldLength && now[i] == record.oldBytes()[i];
        bool made = i < record.newLength && now[i] == record.newBytes()[i];
        if (!old && !made && !(at >= least && now[i] == 0)) {
            return true;
        }
    }
    left = Left::torn;
    return true;
}

// Reads the record of `handle` as an inline one: false when there is none or it is another's.
bool inlineRecordOf(Host::Handle handle, InlineRecord& record) noexcept {
    unsigned char bytes[recordMost];
    std::size_t length = 0;
    return Host::readRecord(handle, bytes, sizeof bytes, length) == Host::RecordResult::done &&
           decodeInline(bytes, length, record);
}

// Whether the record of `handle` is an inline one made for another file object than `object`
// (a copy that took the record along, or a new file on the number): no record of this file.
bool inlineRecordOfAnother(Host::Handle handle, const FileObject& object) noexcept {
    InlineRecord record;
    return inlineRecordOf(handle, record) && record.file != object;
}

// Puts `file` (open by `path`, locked exclusively) right when its record is an inline one. The
// bytes at the record's place decide: wholly the new ones (and the new size) stay, wholly the
// old ones stay, a mix of the two (a cut while they were written) gets the old ones back;
// anything else (the user's edit since) is first kept beside the file as
// NAME.zorv-kept.XXXXXXXXXXXXXXXX (made in `room`), then gets the old bytes and size back.
InlineBack putBackInline(BlockFile& file, PathRef path, NameRoom room) noexcept {
    InlineRecord record;
    if (!inlineRecordOf(file.handle(), record)) {
        return InlineBack::notInline;
    }
    Facts facts;
    if (!factsOf(file, facts)) {
        return InlineBack::failed;
    }
    if (facts.object != record.file) {
        return InlineBack::whole;  // made for another file object (a copy, or a new file)
    }
    Left left = Left::other;
    if (!classify(file, record, facts.size, left)) {
        return InlineBack::failed;
    }
    SignalHold hold;
    bool put = true;
    if (left == Left::other) {
        // The user's content since the cut: kept first, then the old bytes go back.
        put = keepContentAside(file, path, facts.size, room);
    }
    if (put && (left == Left::torn || left == Left::other)) {
        put = writeBytesAt(file, record.kept, record.oldBytes(), record.oldLength, record.oldSize,
                           -1);
    }
    return put && removeRecordOf(file) && file.seek(0) ? InlineBack::whole : InlineBack::failed;
}

}  // namespace

bool putRight(BlockFile& file, PathRef path, NameRoom room) noexcept {
    RecoveryRecord record;
    Found found = recordOf(file.handle(), file.name(), record);
    if (found == Found::failed) {
        return false;
    }
    if (found == Found::unknown) {
        // A rewrite without a copy keeps its record in a form of its own.
        CopyRooms rooms(path, room);
        InlineBack back = putBackInline(file, path, rooms.aside);
        if (back != InlineBack::notInline) {
            return back == InlineBack::whole;
        }
        // A later version's record, or a damaged one: what the file holds is not known to be
        // whole, and nothing the record says can be acted on.
        refuse(file.name(), unknownRecordDetail);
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
    CopyRooms rooms(path, room);
    if (record.copying) {
        return dropMadeCopy(file, record, path, rooms);
    }
    BlockFile scratch;
    PathRef opened;
    std::string_view why;
    bool handleCopy = handleCopyOf(record, path);
    bool reached = openRecordedScratch(record, path, scratch, rooms, opened, why,
                                       record.finished && handleCopy);
    if (record.finished) {
        // The file is whole: its copy's record goes (a handle's copy itself) where the copy is
        // reached, then the file's own.
        SignalHold hold;
        if (reached && (!scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) ||
                        !dropCopy(scratch, opened, handleCopy))) {
            return false;
        }
        return removeRecordOf(file) && file.seek(0);
    }
    if (!reached) {
        if (pendingCode() == 0) {
            refuseWithCopy(file.name(), copyNameOf(record, path, rooms.aside).view(), why);
        }
        return false;
    }
    if (!scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) {
        return false;
    }
    // A cut-off rewrite leaves the first `kept` bytes as they were; a file that differs there
    // was changed since, by its user: that content stands, and the old stays in the copy.
    // A journal holds no copy of those bytes, but its record their checksum.
    std::uint64_t keptChecksum = 0;
    bool prefixKept = facts.size >= record.kept &&
                      (record.journal ? checksumOf(file, record.kept, keptChecksum) &&
                                            keptChecksum == record.keptChecksum
                                      : sameStart(file, scratch, record.kept));
    if (pendingCode() != 0) {
        return false;
    }
    SignalHold hold;
    if (!prefixKept) {
        // The copy, with its record, is set aside under a name drawn afresh so that no later
        // copy overwrites the old content; then the file's record goes. Another program may
        // have taken its name away since it was opened: the move acts only on this very copy
        // (see moveAside).
        PathRef aside;
        if (!moveAside(scratch, opened, rooms.aside, aside)) {
            return false;
        }
        return removeRecordOf(file) && syncIfOn(file) && file.seek(0);
    }
    // What the user wrote since the cut (an edit, an append, a cut to another length) is kept
    // beside the file before the old content goes back over it.
    bool left = false;
    if (!leftByRewrite(file, scratch, record, facts.size, left) ||
        (!left && !keepAside(file, path, facts.size, rooms.aside))) {
        return false;
    }
    bool put =
        scratch.seek(0) &&
        (record.journal ? file.seek(record.kept) && moveBytes(scratch, file, record.copied) &&
                              file.setLength(record.oldSize)
                        : file.seek(0) && copyOver(scratch, file, record.oldSize)) &&
        syncIfOn(file);
    if (put && handleCopy && !record.secondFormat) {
        // A handle's copy goes once the file is whole, before the record that leads to it.
        return markWhole(file, record) && dropCopy(scratch, opened, handleCopy) &&
               removeRecordOf(file) && file.seek(0);
    }
    put = put && removeRecordOf(file) && syncIfOn(file);
    if (put) {
        // A record left on the copy alone is never applied: it only has the copy kept.
        FirstCode keep;
        dropCopy(scratch, opened, handleCopy);
    }
    return put && file.seek(0);
}

Standing standingOf(Host::Handle handle, PathRef path) noexcept {
    ShortText name(path.view());
    RecoveryRecord record;
    Found found = recordOf(handle, name, record);
    if (found == Found::failed) {
        return Standing::failed;
    }
    if (found != Found::record && found != Found::unknown) {
        return Standing::whole;
    }
    Host::FileFacts facts;
    if (hostCalls.facts(handle, &facts) < 0) {
        hostFailed(IoStep::size, name);
        return Standing::failed;
    }
    if (found == Found::unknown) {
        // Never read as whole (the put-back refuses it, saying why), unless it is a rewrite's
        // without a copy made for another file object.
        return inlineRecordOfAnother(handle, objectOf(facts)) ? Standing::whole : Standing::cutOff;
    }
    return namesObject(record, record.file, objectOf(facts)) ? Standing::cutOff : Standing::whole;
}

bool putRightByName(PathRef name, NameRoom room) noexcept {
    BlockFile file;
    file.openRead(name);
    if (!file.isOpen()) {
        return false;
    }
    return file.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) &&
           putRight(file, name, room);
}

bool putRightOrRefuse(Standing standing, PathRef name, NameRoom room) noexcept {
    if (standing == Standing::cutOff && pendingCode() == 0 && putRightByName(name, room)) {
        return true;
    }
    if (pendingCode() == 0) {
        refuse(ShortText(name.view()));
    }
    return false;
}

void recoverFrom(const ShortText& name, const ShortText& copyName) noexcept {
    HostPath path(name);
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
        if (pendingCode() == 0) {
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
    std::uint16_t pending = pendingCode();
    bool same = facts.size == copyFacts.size && sameStart(file, copy, facts.size);
    if (pendingCode() != pending) {
        return;
    }
    SignalHold hold;
    // Unless the file holds what the copy holds, or what the very cut-off rewrite of the copy
    // can have left, its content is kept beside it first.
    bool left = same;
    bool ofThisRewrite = found == Found::record && copyFound == Found::record &&
                         sameRewrite(record, copyRecord) &&
                         namesObject(record, record.file, facts.object);
    // A journal of this very rewrite goes back where it was taken from; any other copy is
    // the file's whole content.
    bool journal = ofThisRewrite && record.journal && copyFacts.size == record.copied;
    if (journal) {
        left = false;
    }
    if (!left && ofThisRewrite && copyFacts.size == record.copied) {
        std::uint16_t before = pendingCode();
        std::uint64_t keptChecksum = 0;
        left = facts.size >= record.kept &&
               (record.journal ? checksumOf(file, record.kept, keptChecksum) &&
                                     keptChecksum == record.keptChecksum
                               : sameStart(file, copy, record.kept)) &&
               leftByRewrite(file, copy, record, facts.size, left) && left;
        if (pendingCode() != before) {
            return;
        }
    }
    CopyRooms rooms(path.ref(), {});
    if (!left && !keepAside(file, path.ref(), facts.size, rooms.aside)) {
        return;
    }
    bool put = journal ? copy.seek(0) && file.seek(record.kept) &&
                             moveBytes(copy, file, record.copied) && file.setLength(record.oldSize)
                       : copy.seek(0) && file.seek(0) && copyOver(copy, file, copyFacts.size);
    if (!(put && syncIfOn(file) && removeRecordOf(file) && syncIfOn(file))) {
        return;
    }
    if (ofThisRewrite) {
        removeRecordOf(copy);
    }
}

void acceptAsIs(const ShortText& name) noexcept {
    HostPath path(name);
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
    CopyRooms rooms(path.ref(), {});
    PathRef opened;
    if (found == Found::record && record.copying && factsOf(file, facts) &&
        namesObject(record, record.file, facts.object)) {
        // The file was never touched, and its copy holds nothing to keep.
        CopyRooms made(path.ref(), {});
        dropMadeCopy(file, record, path.ref(), made);
        return;
    }
    if (found == Found::record && factsOf(file, facts) &&
        namesObject(record, record.file, facts.object) && !record.finished &&
        openRecordedScratch(record, path.ref(), scratch, rooms, opened, why)) {
        // The old content is kept: the copy, with its record, goes aside, where no later copy
        // overwrites it.
        PathRef aside;
        if (!scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive) ||
            !moveAside(scratch, opened, rooms.aside, aside)) {
            return;
        }
    }
    if (pendingCode() == 0 && removeRecordOf(file)) {
        syncIfOn(file);
    }
}

}  // namespace zorv::LineFiles::Rewrite
