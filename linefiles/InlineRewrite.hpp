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
/// birth time), or the bytes do not fit, the rewrite takes a copy as Rewrite.hpp tells.

#include <cstdint>

#include <zorv/BlockFile.hpp>
#include <zorv/HostHandle.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::Rewrite {

/// Rewrites `file` (locked exclusively, put right, signals held; `facts` its facts) in place
/// with an inline record drawn from `nonce`, by `rebuild`, planned in place to overwrite the
/// bytes [kept, end), when they and the new bytes are few enough. True when it is done or
/// failed (its code recorded; `rebuild` finished); false, nothing touched and no code, when
/// the rewrite must take a copy.
bool rewriteInline(BlockFile& file, const Facts& facts, std::int64_t kept, std::int64_t end,
                   const std::uint8_t* nonce, Rebuild& rebuild) noexcept;

/// Whether the record of the open file `handle` is an inline one made for another file object
/// than `object` (the file is a copy that took the record along, or a new file on the number):
/// no record of this file. False when it is not, or cannot be read.
bool inlineRecordOfAnother(Host::Handle handle, const FileObject& object) noexcept;

/// What a put-back of an inline record did.
enum class InlineBack : std::uint8_t { notInline, whole, failed };

/// Puts `file` (open by `path`, locked exclusively) right when its record is an inline one:
/// `notInline` when it is not (nothing done); `whole` once no record stands; `failed` with
/// the code recorded. The file's bytes at the record's place decide: wholly the new ones (and
/// the new size) stay, wholly the old ones stay, a mix of the two (a cut in step 3) gets the
/// old ones back; anything else (the user's edit since) is first kept beside the file as
/// NAME.zorv-kept.XXXXXXXXXXXXXXXX (made in `room`), then gets the old bytes and size back.
InlineBack putBackInline(BlockFile& file, PathRef path, NameRoom room) noexcept;

}  // namespace zorv::LineFiles::Rewrite
