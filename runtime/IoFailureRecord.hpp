#pragma once
// Recording a failure with what is known of its cause: the library's own way of leaving a code
// pending, kept out of the installed headers.

#include <cstdint>
#include <string_view>

#include <zorv/IoError.hpp>
#include <zorv/RuntimeExport.hpp>

namespace zorv {

/// Records `code` as `recordIoError` does, for a failed step of kind `step` on the file
/// `name`, with the host's error number `hostError` (0 when the host reported none). When
/// nothing was pending, the failure also becomes the one that `firstIoFailure` gives.
ZORV_RUNTIME_API void recordIoFailure(std::uint16_t code, IoStep step, int hostError,
                                      std::string_view name) noexcept;

/// Adds `detail` (see IoFailure::detail) to the record of the failure just recorded, when
/// that failure is the one `firstIoFailure` gives.
ZORV_RUNTIME_API void addIoFailureDetail(std::string_view detail) noexcept;

/// Makes `failure` the record that `firstIoFailure` gives again, for a caller that ran steps
/// apart from the program's pending code and puts the program's state back afterwards.
ZORV_RUNTIME_API void putBackFirstIoFailure(const IoFailure& failure) noexcept;

}  // namespace zorv
