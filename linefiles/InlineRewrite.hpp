#pragma once
/// \file
/// The rewrite of a few bytes in place, with no copy: a commit of the handle that overwrites at
/// most `inlineMost` bytes of the file and writes at most as many (a line replaced by one of
/// the same length, a short last line erased or appended) keeps the old bytes and the new ones
/// in the file's own record (InlineRecord.hpp). The steps (file F, locked exclusively and put
/// right):
///
///     step                                     F's record   a cut here leaves   put back by
///     1 plan F in place                        none         F old               -
///     2 record on F, sync F                    stands       F old               putBackInline
///     3 new bytes at their place (and the new  stands       F torn or new       putBackInline
///       length), sync F
///     4 remove F's record (no sync)            none         F new               -
///
/// Two syncs. A record whose removal a power cut loses comes back on a file that holds the new
/// bytes, and the put-back keeps them: the record only says which states the commit can
/// leave, and a finished one is among them. Where the file system keeps no records (or no
/// birth time), or the bytes do not fit, the rewrite takes a copy as Rewrite.hpp tells. The
/// put-back of such a record is the recovery's (Recovery.cpp), with the byte steps below.

#include <cstddef>
#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/HostHandle.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/Rebuild.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::Rewrite {

/// Rewrites `file` (locked exclusively, put right, signals held; `facts` its facts) in place
/// with an inline record drawn from `nonce`, by `rebuild`, planned in place to overwrite the
/// bytes [kept, end), when they and the new bytes are few enough. True when it is done or
/// failed (its code recorded; `rebuild` finished); false, nothing touched and no code, when
/// the rewrite must take a copy.
bool rewriteInline(BlockFile& file, const Facts& facts, std::int64_t kept, std::int64_t end,
                   const std::uint8_t* nonce, Rebuild& rebuild) noexcept;

/// Reads up to `count` bytes of `file` at `offset` into `bytes`, fewer where the file ends:
/// their count, or -1 with the code recorded.
std::ptrdiff_t readBytesAt(BlockFile& file, std::int64_t offset, unsigned char* bytes,
                           std::size_t count) noexcept;

/// Writes `count` bytes at `offset` and gives the file `size` bytes (unless `sizeNow`, its
/// size, is that already), then syncs it: true when all of that is done.
bool writeBytesAt(BlockFile& file, std::int64_t offset, const unsigned char* bytes,
                  std::size_t count, std::int64_t size, std::int64_t sizeNow) noexcept;

}  // namespace zorv::LineFiles::Rewrite
