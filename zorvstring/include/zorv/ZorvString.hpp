#pragma once
/// \file
/// Character classes and small text functions for programs that check and tidy user text.
///
/// The five sets are variables that hold their start values before any code of the program runs
/// (they are constant-initialised, so a global of the program may use them); a program may change
/// them, and `toLower` and `consistsOf` see their contents at the time of the call. Every function
/// works on its own copy of the text and never allocates.
///
/// Thread safety: the functions keep no state and may run on several threads at once, as long as no
/// thread changes the five sets meanwhile; the sets are process-wide variables without a lock.
///
/// Start-up: the five sets are constant-initialised: they hold their start values before any code
/// runs, so a global of the program may use them and the functions from its initialiser.

#include <zorv/Config.hpp>

#include <zorv/ShortText.hpp>
#include <zorv/ZorvStringExport.hpp>

/// The text utilities: five character-class sets and the functions compact, toUpper, toLower
/// and consistsOf.
namespace zorv::ZorvString {

/// The capital letters A to Z; `toLower` converts exactly the members of this set.
extern ZORV_ZORVSTRING_API zorv::CharSet upperChars;
/// The small letters a to z.
extern ZORV_ZORVSTRING_API zorv::CharSet lowerChars;
/// The digits 0 to 9.
extern ZORV_ZORVSTRING_API zorv::CharSet digitChars;
/// The digits and the period.
extern ZORV_ZORVSTRING_API zorv::CharSet numericChars;
/// The capital and the small letters.
extern ZORV_ZORVSTRING_API zorv::CharSet alphaChars;

/// `text` with every run of two or more spaces cut to one space; tabs and other bytes stay.
[[nodiscard]] ZORV_ZORVSTRING_API zorv::ShortText compact(zorv::ShortText text) noexcept;
/// `text` with a to z replaced by A to Z; every other byte, codes above 127 included, stays.
[[nodiscard]] ZORV_ZORVSTRING_API zorv::ShortText toUpper(zorv::ShortText text) noexcept;
/// `text` with each member of `upperChars` raised by 32 codes, modulo 256.
[[nodiscard]] ZORV_ZORVSTRING_API zorv::ShortText toLower(zorv::ShortText text) noexcept;
/// Whether every byte of `text` is a member of `set`; true for the empty text.
[[nodiscard]] ZORV_ZORVSTRING_API bool consistsOf(zorv::ShortText text, zorv::CharSet set) noexcept;

}  // namespace zorv::ZorvString
