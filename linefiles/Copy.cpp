#include "linefiles/Copy.hpp"
#include "runtime/IoScope.hpp"

#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/Recovery.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "linefiles/ScratchCopy.hpp"
#include "runtime/FileName.hpp"
#include "runtime/SignalHold.hpp"

namespace zorv::LineFiles::Rewrite {

using zorv::FileLock;
using zorv::SignalHold;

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
            to.openScratch(target, scratchBits);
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
            HostPath sourcePath(source);
            Standing standing = standingOf(from.handle(), sourcePath.ref());
            if (standing == Standing::failed) {
                return;
            }
            if (standing == Standing::cutOff) {
                from.close();
                to.close();
                if (attempt == 1 || !putRightByName(sourcePath.ref())) {
                    if (pendingCode() == 0) {
                        refuse(source);
                    }
                    return;
                }
                continue;
            }
        }
        if (toScratch) {
            if (!takeFitScratch(to, target, from.isOpen() ? &from : nullptr)) {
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
        if (copyOver(from, to, size) && toScratch && to.created() && syncing()) {
            to.syncFolder();  // the new name lasts, for the rebuilds that rely on this copy
        }
        to.close();
        from.close();
        return;
    }
}

}  // namespace zorv::LineFiles::Rewrite
