#pragma once
/// \file
/// The host's rewrite record on a file or a scratch copy: reading, writing and removing it.
/// Nothing here decides what a record means; bytes that do not decode as a record are never
/// reported as one: those that start as a record of this library's do (see startsLikeRecord)
/// as unknown, any others as foreign.

#include <cstddef>
#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/HostHandle.hpp>
#include <zorv/ShortText.hpp>
#include "linefiles/RecoveryRecord.hpp"

namespace zorv::LineFiles::Rewrite {

/// What the host keeps with a file in place of a record.
enum class Found : std::uint8_t { none, record, unknown, foreign, failed };

/// Reads the record kept with the open file `handle`: `unknown` for bytes that start as a
/// record but do not decode (a later version's form, or damaged), which must never be taken
/// for no record; `foreign` for bytes this library did not write; `failed` with the code
/// recorded.
Found recordOf(Host::Handle handle, const ShortText& name, RecoveryRecord& record) noexcept;

/// Writes the `length` bytes of a record onto `file`: true when done; false with `unsupported`
/// set where its file system keeps no records, else with the code recorded.
bool writeRecordOn(BlockFile& file, const unsigned char* bytes, std::size_t length,
                   bool& unsupported) noexcept;

/// Removes the record of `file`, if any: false with the code recorded when that failed.
bool removeRecordOf(BlockFile& file) noexcept;

}  // namespace zorv::LineFiles::Rewrite
