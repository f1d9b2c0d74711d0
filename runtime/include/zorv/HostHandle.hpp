#pragma once
/// \file
/// The handle of an open file, terminal or stream of the host, as the run-time units hold it.

#include <zorv/Config.hpp>

namespace zorv::Host {

/// An open file, terminal or stream of the host: a number that only the host gives a meaning
/// to, a type of its own so that no count, code or other number passes for one.
enum class Handle : int {};
/// No handle: what a failed open gives, and what a closed file holds.
inline constexpr Handle noHandle{-1};
/// Standard input, open for the whole run.
inline constexpr Handle standardInput{0};
/// Standard output, open for the whole run.
inline constexpr Handle standardOutput{1};
/// Standard error, open for the whole run.
inline constexpr Handle standardError{2};

}  // namespace zorv::Host
