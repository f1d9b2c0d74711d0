#pragma once
// The bytes that end lines and data in the text files, under every rule the library reads by.

namespace zorv::LineBytes {

/// CR: ends a line by the units' rules, and stands before the LF of a CR LF line end.
inline constexpr char carriageReturn = '\r';
/// LF: ends a line by the handle's rules, and belongs to the line end after a CR by the units'.
inline constexpr char lineFeed = '\n';
/// Byte 26: ends the data by the units' rules; plain data by the handle's.
inline constexpr char endOfText = 26;

}  // namespace zorv::LineBytes
