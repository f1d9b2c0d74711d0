#include "linefiles/Recovery.hpp"
#include "runtime/IoScope.hpp"

#include <cstring>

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
using FirstCode = zorv::KeepFirstCode;
using zorv::SignalHold;

// The names a record's copy may have: where the rewrite made it, and where it was set aside;
// made in the caller's room, for the file `file`.
struct CopyNames {
    CopyNames(const RecoveryRecord& record, PathRef file, NameRoom given) noexcept {
        NameRoom room{local_, sizeof local_};
        if (file.size + 2 * nameRoomExtra > room.size && given.bytes != nullptr) {
            room = given;
        }
        std::size_t half = room.size / 2;
        if (!record.scratchName.empty()) {
            std::memcpy(named_, record.scratchName.data(), record.scratchName.size());
            names[0] = {named_, record.scratchName.size()};
        } else {
            names[0] = besideCopyName(file, record.nonce, {room.bytes, half});
        }
        if (!names[0].empty()) {
            names[1] = setAsideName(names[0], record.nonce, {room.bytes + half, half});
        }
    }
    PathRef names[2];

private:
    char named_[ShortText::capacity + 1] = {};
    char local_[2 * (ShortText::capacity + 1 + nameRoomExtra)] = {};
};

// Opens the scratch copy that `record` names (or the name it was set aside under), when it is
// still the very copy the record was made with; false, touching nothing, when none is.
bool openRecordedScratch(const RecoveryRecord& record, BlockFile& scratch, const CopyNames& names,
                         PathRef& opened) noexcept {
    for (PathRef name : names.names) {
        if (name.empty()) {
            continue;
        }
        std::uint16_t before = pendingCode();
        scratch.openRead(name);
        pendingCode() = before;
        Facts facts;
        RecoveryRecord own;
        if (scratch.isOpen() && factsOf(scratch, facts) && facts.object == record.scratch &&
            facts.owned && facts.links == 1 && facts.size == record.copied &&
            recordOf(scratch.handle(), scratch.name(), own) == Found::record) {
            unsigned char mine[recordMost];
            unsigned char theirs[recordMost];
            std::size_t mineLength = encodeRecord(own, mine);
            std::size_t theirLength = encodeRecord(record, theirs);
            bool same = mineLength == theirLength;
            for (std::size_t i = 0; same && i < mineLength; ++i) {
                same = mine[i] == theirs[i];
            }
            if (same) {
                opened = name;
                return true;
            }
        }
        pendingCode() = before;
        if (scratch.isOpen()) {
            scratch.close();
        }
        pendingCode() = before;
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

}  // namespace

bool putRight(BlockFile& file, PathRef path, NameRoom room) noexcept {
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
    CopyNames names(record, path, room);
    PathRef opened;
    if (!openRecordedScratch(record, scratch, names, opened) ||
        !scratch.lockWith(FileLock::exclusive, nullptr, FileLock::exclusive)) {
        if (pendingCode() == 0) {
            refuse(file.name());
        }
        return false;
    }
    // A cut-off rewrite leaves the first `kept` bytes as they were; a file that differs there
    // was changed since, by its user: that content stands, and the old stays in the copy.
    // A journal holds no copy of those bytes, but its record their checksum.
    std::uint64_t keptChecksum = 0;
    bool leftByRewrite =
        facts.size >= record.kept &&
        (record.journal
             ? checksumOf(file, record.kept, keptChecksum) && keptChecksum == record.keptChecksum
             : file.seek(0) && scratch.seek(0) && samePrefix(file, scratch, record.kept));
    if (pendingCode() != 0) {
        return false;
    }
    SignalHold hold;
    if (!leftByRewrite) {
        // The copy, with its record, is set aside so that no later copy overwrites the old
        // content; then the file's record goes.
        // Another program may have set it aside already, or taken its name away since it was
        // opened: the move acts only on this very copy (see moveAside).
        PathRef aside = names.names[1];
        Naming there = aside.empty() ? Naming::moved : namingOf(scratch, aside);
        if (there == Naming::failed ||
            (there == Naming::moved && !moveAside(scratch, opened, aside))) {
            return false;
        }
        return removeRecordOf(file) && syncIfOn(file) && file.seek(0);
    }
    bool put =
        scratch.seek(0) &&
        (record.journal ? file.seek(record.kept) && moveBytes(scratch, file, record.copied) &&
                              file.setLength(record.oldSize)
                        : file.seek(0) && copyOver(scratch, file, record.oldSize)) &&
        syncIfOn(file) && removeRecordOf(file) && syncIfOn(file);
    if (put) {
        // A record left on the copy alone is never applied: it only has the copy set aside. A
        // copy beside the file goes: the file is whole.
        FirstCode keep;
        if (record.scratchName.empty() ||
            namesHandleCopy(record.scratchName.view(), path, record.nonce)) {
            removeCopy(scratch, opened);
        } else {
            removeRecordOf(scratch);
        }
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

}  // namespace zorv::LineFiles::Rewrite
