#include "linefiles/ScratchCopy.hpp"

#include "linefiles/FileSteps.hpp"
#include "linefiles/RecordStore.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::Rewrite {

using zorv::FileLock;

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

}  // namespace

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

}  // namespace zorv::LineFiles::Rewrite
