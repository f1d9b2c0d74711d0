#include "linefiles/ScratchCopy.hpp"
#include "runtime/IoScope.hpp"

#include <cstring>
#include <string_view>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/FirstCode.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::Rewrite {

using zorv::FileLock;
using FirstCode = zorv::KeepFirstCode;

namespace {

constexpr std::string_view scratchStem = "DATA$$$$.";

bool isSeparator(char c) noexcept { return c == '/' || c == '\\'; }

bool isHex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string_view folderOf(std::string_view name) noexcept {
    for (std::size_t i = name.size(); i > 0; --i) {
        if (isSeparator(name[i - 1])) {
            return name.substr(0, i);
        }
    }
    return {};
}

std::string_view baseOf(std::string_view name) noexcept {
    return name.substr(folderOf(name).size());
}

bool isScratchBase(std::string_view base) noexcept {
    if (base.size() < scratchStem.size() + 1 || base.size() > scratchStem.size() + 2 ||
        base.substr(0, scratchStem.size()) != scratchStem) {
        return false;
    }
    std::string_view digits = base.substr(scratchStem.size());
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The units' slots and the handles after them (LineFile), written without a leading zero.
    return digits.size() == 1 || digits[0] != '0';
}

bool isSetAsideBase(std::string_view base) noexcept {
    if (base.size() < 17 || base[base.size() - 17] != '.' ||
        !isScratchBase(base.substr(0, base.size() - 17))) {
        return false;
    }
    for (char c : base.substr(base.size() - 16)) {
        if (!isHex(c)) {
            return false;
        }
    }
    return true;
}

bool isSetAsideOf(std::string_view name, std::string_view copy) noexcept {
    if (name.size() != copy.size() + 17 || name.substr(0, copy.size()) != copy ||
        name[copy.size()] != '.') {
        return false;
    }
    for (char c : name.substr(copy.size() + 1)) {
        if (!isHex(c)) {
            return false;
        }
    }
    return true;
}

bool drawAsideName(const ShortText& name, ShortText& aside) noexcept {
    std::uint8_t drawn[8];
    if (hostCalls.randomBytes(drawn, sizeof drawn) < 0) {
        hostFailed(IoStep::open, name);
        return false;
    }
    constexpr char digits[] = "0123456789abcdef";
    char suffix[17] = {'.'};
    for (std::size_t i = 0; i < sizeof drawn; ++i) {
        suffix[1 + 2 * i] = digits[drawn[i] >> 4];
        suffix[2 + 2 * i] = digits[drawn[i] & 15];
    }
    aside = name;
    aside.append({suffix, sizeof suffix});
    return true;
}

namespace {

// Writes the 16 hexadecimal digits of the first 8 bytes of `nonce` at `into`.
void hexDigitsOf(const std::uint8_t* nonce, char* into) noexcept {
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        into[2 * i] = digits[nonce[i] >> 4];
        into[2 * i + 1] = digits[nonce[i] & 15];
    }
}

// Whether `byte` parts a folder from a name: either slash, as on Windows.
bool separator(char byte) noexcept { return byte == '/' || byte == '\\'; }

}  // namespace

namespace {

constexpr std::string_view copyMark = ".zorv-";

// The file's own name: the part of its path after the last separator.
std::size_t baseAt(PathRef file) noexcept {
    std::size_t base = file.size;
    while (base > 0 && !separator(file.text[base - 1])) {
        --base;
    }
    return base;
}

// "." and the file's own name, ".zorv-" and 16 hexadecimal digits of `nonce`, at `into`.
std::size_t writeCopyPart(PathRef file, std::size_t base, const std::uint8_t (&nonce)[16],
                          char* into) noexcept {
    std::size_t own = file.size - base;
    into[0] = '.';
    std::memcpy(into + 1, file.text + base, own);
    std::memcpy(into + 1 + own, copyMark.data(), copyMark.size());
    hexDigitsOf(nonce + 8, into + 1 + own + copyMark.size());
    return 1 + own + copyMark.size() + 16;
}

}  // namespace

PathRef besideCopyName(PathRef file, const std::uint8_t (&nonce)[16], NameRoom room) noexcept {
    std::size_t base = baseAt(file);
    std::size_t length = file.size + 1 + copyMark.size() + 16;
    if (room.bytes == nullptr || base == file.size || length + 1 > room.size) {
        return {};
    }
    std::memcpy(room.bytes, file.text, base);
    writeCopyPart(file, base, nonce, room.bytes + base);
    room.bytes[length] = 0;
    return {room.bytes, length};
}

PathRef copyNameIn(PathRef folder, PathRef file, const std::uint8_t (&nonce)[16],
                   NameRoom room) noexcept {
    std::size_t base = baseAt(file);
    bool joined = folder.size > 0 && !separator(folder.text[folder.size - 1]);
    std::size_t length =
        folder.size + (joined ? 1 : 0) + 1 + (file.size - base) + copyMark.size() + 16;
    if (room.bytes == nullptr || base == file.size || length + 1 > room.size) {
        return {};
    }
    std::memcpy(room.bytes, folder.text, folder.size);
    std::size_t at = folder.size;
    if (joined) {
        room.bytes[at++] = '/';
    }
    writeCopyPart(file, base, nonce, room.bytes + at);
    room.bytes[length] = 0;
    return {room.bytes, length};
}

bool namesHandleCopy(std::string_view copy, PathRef file,
                     const std::uint8_t (&nonce)[16]) noexcept {
    std::size_t base = baseAt(file);
    std::size_t own = file.size - base;
    std::size_t part = 1 + own + copyMark.size() + 16;
    if (base == file.size || copy.size() < part + 1 || !separator(copy[copy.size() - part - 1])) {
        return false;
    }
    char expected[ShortText::capacity + 1];
    if (part > sizeof expected) {
        return false;
    }
    writeCopyPart(file, base, nonce, expected);
    return copy.substr(copy.size() - part) == std::string_view(expected, part);
}

namespace {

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

// Opens and locks the copy that `name` names now, in place of the one `scratch` held; never
// the file `file` itself, which a changed name may reach.
bool reopenLocked(BlockFile& scratch, const ShortText& name, BlockFile* file) noexcept {
    scratch.close();
    scratch.openScratch(name, scratchBits);
    if (!scratch.isOpen()) {
        return false;
    }
    if (file != nullptr && file->sameFileAs(scratch)) {
        if (pendingCode() == 0) {
            refuse(name);
        }
        return false;
    }
    return scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive);
}

// Whether `file` holds exactly the `size` bytes that start `scratch`: the old content of a
// rewrite that was cut off before it touched the file.
bool holdsOldContent(BlockFile& file, BlockFile& scratch, std::int64_t size, bool& holds) noexcept {
    holds = false;
    std::int64_t length = 0;
    if (!file.sizeInto(length)) {
        return false;
    }
    if (length != size) {
        return true;
    }
    std::uint16_t before = pendingCode();
    holds = sameStart(file, scratch, size);
    if (pendingCode() != before) {
        return false;
    }
    return file.seek(0) && scratch.seek(0);
}

}  // namespace

Naming namingOf(BlockFile& scratch, const ShortText& name) noexcept {
    if (name.wasCut()) {
        return Naming::moved;  // a cut name denotes another file
    }
    NamePath path(name);
    return namingOf(scratch, PathRef(path.text, name.size()));
}

Naming namingOf(BlockFile& scratch, PathRef name) noexcept {
    Host::FileStamp seen;
    if (hostCalls.nameStamp(name.text, &seen) < 0) {
        std::uint16_t code = Host::codeFor(Host::lastError());
        if (code == IoCode::fileNotFound || code == IoCode::pathNotFound) {
            return Naming::moved;
        }
        Host::recordFailure(IoStep::open, name.view());
        return Naming::failed;
    }
    // The open copy keeps its number from going to another file meanwhile.
    return seen.device == scratch.device() && seen.identity == scratch.identity() ? Naming::names
                                                                                  : Naming::moved;
}

namespace {

// `name` as short as it can be said: without its folder when that is the current folder, so
// that a name beside it (a set-aside name) fits where the full one would not.
ShortText shortest(const ShortText& name) noexcept {
    std::string_view folder = folderOf(name.view());
    if (folder.size() < 2) {
        return name;
    }
    char current[4096];
    std::ptrdiff_t length = hostCalls.currentFolder(current, sizeof current);
    if (length <= 0 || static_cast<std::size_t>(length) + 1 != folder.size() ||
        folder.substr(0, folder.size() - 1) !=
            std::string_view(current, static_cast<std::size_t>(length))) {
        return name;
    }
    return ShortText{baseOf(name.view())};
}

}  // namespace

bool moveAside(BlockFile& scratch, const ShortText& given, ShortText& aside) noexcept {
    // A name drawn afresh, that no one can know beforehand; one that is taken all the same (a
    // rename never replaces) is drawn again.
    ShortText from = given;
    if (ShortText longest = from; longest.append(".0123456789abcdef"), longest.wasCut()) {
        from = shortest(given);
    }
    NamePath source(from);
    if (ShortText longest = from; longest.append(".0123456789abcdef"), longest.wasCut()) {
        refuse(from,
               "the name to set this copy aside under would pass 255 bytes: rename the copy, or "
               "run from a folder with a shorter name");
        return false;
    }
    char room[ShortText::capacity + 1];
    PathRef moved;
    if (!moveAside(scratch, PathRef(source.text, from.size()), {room, sizeof room}, moved)) {
        return false;
    }
    aside = ShortText(moved.view());
    return true;
}

bool moveAside(BlockFile& scratch, PathRef source, NameRoom room, PathRef& target) noexcept {
    if (room.bytes == nullptr || source.size + 18 > room.size) {
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, source.view());
        return false;
    }
    bool moved = false;
    for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
        std::uint8_t drawn[8];
        if (hostCalls.randomBytes(drawn, sizeof drawn) < 0) {
            Host::recordFailure(IoStep::open, source.view());
            return false;
        }
        std::memcpy(room.bytes, source.text, source.size);
        room.bytes[source.size] = '.';
        hexDigitsOf(drawn, room.bytes + source.size + 1);
        room.bytes[source.size + 17] = 0;
        target = {room.bytes, source.size + 17};
        if (hostCalls.rename(source.text, target.text) == 0) {
            moved = true;
            break;
        }
        int error = Host::lastError();
        Host::FileStamp taken;
        if (hostCalls.nameStamp(target.text, &taken) < 0) {
            Host::setLastError(error);
            Host::recordFailure(IoStep::open, source.view());
            return false;  // the rename failed for another cause than a taken name
        }
    }
    if (!moved) {
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, source.view());
        return false;
    }
    // The check follows the move, so that no change of the name between a check and the move
    // can slip in: whatever else was moved goes back (or, should a file have taken its old
    // name since, stays under the new one, where nothing overwrites it).
    Naming naming = namingOf(scratch, target);
    if (naming == Naming::names) {
        // As every other rename: the new name lasts before anything relies on it.
        if (syncing() && hostCalls.syncFolder(target.text) < 0) {
            Host::recordFailure(IoStep::sync, target.view());
            return false;
        }
        return true;
    }
    if (naming == Naming::moved) {
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, source.view());
    }
    FirstCode keep;
    if (hostCalls.rename(target.text, source.text) < 0) {
        Host::recordFailure(IoStep::open, target.view());
    }
    return false;
}

bool removeCopy(BlockFile& scratch, PathRef name) noexcept {
    Naming naming = namingOf(scratch, name);
    if (naming != Naming::names) {
        return naming == Naming::moved;
    }
    if (!removeRecordOf(scratch)) {
        return false;
    }
    if (hostCalls.remove(name.text) < 0) {
        Host::recordFailure(IoStep::open, name.view());
        return false;
    }
    return true;
}

bool takeFitScratch(BlockFile& scratch, const ShortText& name, BlockFile* file) noexcept {
    // Only the copy that the name still names is the slot's: another program may have set the
    // one opened here aside, or removed it, before the lock was had. A copy that no name
    // reaches would be no copy to put a file back from, and a name that now names another
    // program's copy must not be acted on as if it named this one.
    for (int attempt = 0;; ++attempt) {
        Naming naming = namingOf(scratch, name);
        if (naming == Naming::failed) {
            return false;
        }
        if (naming == Naming::names) {
            break;
        }
        if (attempt == 1) {
            refuse(name);
            return false;
        }
        if (!reopenLocked(scratch, name, file)) {
            return false;
        }
    }
    RecoveryRecord record;
    Found found = recordOf(scratch.handle(), name, record);
    if (found == Found::failed) {
        return false;
    }
    if (found == Found::record && file != nullptr) {
        // A record for the very file this slot copies, which holds none (its own was checked
        // first): left by a rewrite cut off before the file was touched, or by one whose
        // file's record was taken away since (by hand, or by a tool that drops extended
        // attributes), when the file may be torn. Only a file that still holds the very old
        // content proves that nothing is lost with the copy; otherwise the copy is kept.
        Facts facts;
        if (!factsOf(*file, facts)) {
            return false;
        }
        bool holds = false;
        if (namesObject(record, record.file, facts.object) &&
            !holdsOldContent(*file, scratch, record.oldSize, holds)) {
            return false;
        }
        if (holds) {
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
    // A copy wider than its file's bits is replaced before any byte goes in, never narrowed in
    // place: a reader that opened it while it was wide would read the new bytes. A new copy is
    // the user's alone (scratchBits); one found no wider than its file shows nobody what the
    // file does not, and is left as it is (it may be another program's file, whose bits are
    // not this program's to change), its record opening no way in (set-aside names are drawn
    // afresh, never from a record).
    std::uint32_t allowed =
        file != nullptr ? (file->permissions() & 0777) | scratchBits : scratchBits;
    bool tooWide = (scratch.permissions() & 0777 & ~allowed) != 0;
    if (!keep && !tooWide) {
        return scratch.seek(0);
    }
    // A copy of no worth goes too through a name of its own, so that the remove reaches the
    // very copy checked here and no file that took the slot's name meanwhile.
    ShortText aside;
    if (!moveAside(scratch, name, aside)) {
        return false;
    }
    if (!keep) {
        NamePath path(aside);
        if (hostCalls.remove(path.text) < 0) {
            hostFailed(IoStep::open, name);
            return false;
        }
    }
    scratch.close();
    scratch.openScratch(name, scratchBits);
    if (!scratch.isOpen()) {
        return false;
    }
    if (!scratch.created()) {
        refuse(name);  // another program put a file there meanwhile
        return false;
    }
    if (!scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) {
        return false;
    }
    // As above: another program may have taken the new copy away before the lock.
    Naming naming = namingOf(scratch, name);
    if (naming == Naming::moved) {
        refuse(name);
    }
    return naming == Naming::names;
}

}  // namespace zorv::LineFiles::Rewrite
