/*
 * Translates the host's results for rewrite records into answers the recovery code can act on,
 * recording a code only when the host call itself failed.
 */
#include "linefiles/RecordStore.hpp"

#include "linefiles/FileSteps.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::Rewrite {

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
    case Host::RecordResult::unreadable:
        // A record stands, and what it held cannot be known: as one this version cannot read.
        return Found::unknown;
    case Host::RecordResult::done:
        break;
    }
    if (decodeRecord(bytes, length, record)) {
        return Found::record;
    }
    // The order matters: only bytes that failed to decode get here, and those that start like a
    // record must stay apart from foreign ones, which putRight passes over as no record.
    return startsLikeRecord(bytes, length) ? Found::unknown : Found::foreign;
}

bool writeRecordOn(BlockFile& file, const unsigned char* bytes, std::size_t length,
                   bool& unsupported) noexcept {
    Host::RecordResult result = Host::writeRecord(file.handle(), bytes, length);
    // Set on every call, so a false return with this unset means a failure whose code was
    // recorded.
    unsupported = result == Host::RecordResult::unsupported;
    if (result == Host::RecordResult::failed) {
        hostFailed(IoStep::write, file.name());
    }
    return result == Host::RecordResult::done;
}

bool removeRecordOf(BlockFile& file) noexcept {
    // Having no record to remove, or a file system that keeps none, counts as success.
    if (Host::removeRecord(file.handle()) == Host::RecordResult::failed) {
        hostFailed(IoStep::write, file.name());
        return false;
    }
    return true;
}

}  // namespace zorv::LineFiles::Rewrite
