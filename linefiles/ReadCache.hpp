#pragma once
/// \file
/// The bytes that the last read through a trusted memo took from its file, kept (one block for
/// the whole table of memos) so that the next reads of lines inside them read nothing.
///
/// They serve for as long as the file's stamp is the one they were read under: the memo's
/// offsets come from those very bytes, and the stamp vouches for both alike. A read of a line
/// whose bytes are kept locks the file and checks its stamp as every read does, and reads
/// nothing.
///
/// Internal to the library: not installed.

#include <cstddef>
#include <cstdint>

#include "linefiles/MemoTable.hpp"

namespace zorv::LineFiles::LineMemo {

/// The most bytes kept.
inline constexpr std::size_t keptCapacity = 4096;

/// Keeps the first bytes of `bytes` (`count` of them, at most keptCapacity), read from offset
/// `base` on of the file whose stamp is `stamp` through the memo `memo`, in place of the
/// bytes kept before.
void keepRead(const Memo* memo, const Stamp& stamp, std::uint64_t base, const char* bytes,
              std::size_t count) noexcept;

/// Copies to `into` the kept bytes from offset `base` on, at most `most` of them, when they were
/// read through the memo `memo` from the file whose stamp is `stamp` and hold the byte at
/// `base`: `taken` tells how many. False, with nothing copied, otherwise.
[[nodiscard]] bool takeKept(const Memo* memo, const Stamp& stamp, std::uint64_t base, char* into,
                            std::size_t most, std::size_t& taken) noexcept;

/// Drops the bytes kept through the memo `memo`: the slot changes hands.
void dropKept(const Memo* memo) noexcept;

}  // namespace zorv::LineFiles::LineMemo
