#include "linefiles/Recovery.hpp"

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
        // Another program may have set it aside already, or taken its name away since it was
        // opened: the move acts only on this very copy (see moveAside).
        ShortText aside = setAsideName(record.scratchName, record.nonce);
        Naming there = namingOf(scratch, aside);
        if (there == Naming::failed ||
            (there == Naming::moved && !moveAside(scratch, scratch.name(), aside))) {
            return false;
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

}  // namespace zorv::LineFiles::Rewrite
