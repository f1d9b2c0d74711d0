#pragma once
/// \file
/// The pending I/O error: one process-wide code that file and console operations leave behind.
///
/// No file or console operation reports failure through its result. A failing operation stores
/// its code in `pendingIoError`; a later success never clears it. While a code is pending, text
/// reads give an empty text, end tests give true, and skips, text writes and console output do
/// nothing; opens, closes and block transfers still run. Programs call `checkIo` (CheckIo.hpp)
/// after each console statement, which stops the program when a code is pending.
///
/// Codes: 2 file not found; 3 path not found; 4 too many open files; 5 access denied;
/// 6 invalid handle; 100 short block read; 101 short write or disk full; 103 file not open;
/// 104 file not open for reading; 105 file not open for writing; 150 write-protected medium;
/// 152 device not ready; 162 hardware failure (I/O error). On Windows the other critical errors
/// of the disk interface fill 151 to 161 (`ioErrorText` names them). The line-file handle
/// (LineFile.hpp) adds 201 line number out of range, 202 line end in a line's text, and, in
/// place of a 3 or a 5 whose cause it can tell, 203 is a directory, 204 locked by another
/// program, 205 not a regular file and 206 path too long; no unit records them.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// pending code and the record of the first failure), so a program with threads
/// makes every call from one thread, or holds one lock of its own around each call.
///
/// Start-up: the pending code and the record are constant-initialised, so they hold 0 before any
/// code runs; a global of the program may call these functions from its initialiser.

#include <zorv/Config.hpp>

#include <cstdint>
#include <string_view>
#include <system_error>

#include <zorv/RuntimeExport.hpp>
#include <zorv/ShortText.hpp>

namespace zorv {

/// The code left by the most recent failure, 0 while nothing has failed.
extern ZORV_RUNTIME_API std::uint16_t pendingIoError;

/// The codes that failures leave pending.
namespace IoCode {
inline constexpr std::uint16_t fileNotFound =
    2;  ///< file not found, an empty name, or a name holding byte 0
inline constexpr std::uint16_t pathNotFound =
    3;  ///< path not found: a missing folder, a name too long
inline constexpr std::uint16_t tooManyOpenFiles = 4;  ///< too many open files
inline constexpr std::uint16_t accessDenied =
    5;  ///< access denied: no permission, a folder, a read-only file opened as a block file
inline constexpr std::uint16_t invalidHandle = 6;  ///< invalid handle
inline constexpr std::uint16_t shortRead = 100;  ///< a block read delivered fewer bytes than asked
inline constexpr std::uint16_t shortWrite =
    101;  ///< a write fell short: disk full, quota, file too large
inline constexpr std::uint16_t notOpen = 103;            ///< file not open
inline constexpr std::uint16_t notOpenForReading = 104;  ///< file not open for reading
inline constexpr std::uint16_t notOpenForWriting = 105;  ///< file not open for writing
inline constexpr std::uint16_t writeProtected =
    150;                                        ///< read-only file system (write-protected medium)
inline constexpr std::uint16_t notReady = 152;  ///< device not ready
inline constexpr std::uint16_t hardwareFailure =
    162;  ///< hardware failure: an I/O error, or any other host error
inline constexpr std::uint16_t lineOutOfRange =
    201;  ///< a line number below 1, past the last line read, or above the handle's limit
inline constexpr std::uint16_t lineEndInText =
    202;  ///< a line's text to write holds a line end of the file's kind, which would end it
inline constexpr std::uint16_t isFolder = 203;  ///< the handle's file is a folder
inline constexpr std::uint16_t lockedElsewhere =
    204;  ///< another program held the file's lock past the wait
inline constexpr std::uint16_t notRegularFile =
    205;  ///< the handle's file is a device, a pipe or a socket, not a regular file
inline constexpr std::uint16_t pathTooLong = 206;  ///< a path longer than the host takes
}  // namespace IoCode

/// Records `code` as the pending error, replacing whatever was pending.
ZORV_RUNTIME_API void recordIoError(std::uint16_t code) noexcept;

/// The kinds of file step that can fail, for the diagnosis record `IoFailure`. `none` marks a
/// code that no single host step gave (a file that was not open, a file that is its own
/// scratch copy).
enum class IoStep : std::uint8_t { none, open, read, write, close, size, sync, lock };

/// What is known of the first failure since the pending code was last clear: the pending code
/// itself may since have been replaced by a later one (a failed open is followed by the close
/// of a file that is not open, 103), but this record keeps the cause.
struct IoFailure {
    std::uint16_t code = 0;      ///< the code that the failure recorded; 0 when none
    int hostError = 0;           ///< the host's error number (errno on POSIX); 0 when none
    IoStep step = IoStep::none;  ///< the kind of step that failed
    ShortText name;              ///< the name of the file, as the program gave it; may be empty
    /// What else the library knows of the cause, and the way out, when it refused a file for a
    /// rewrite's record (which record, which copy); empty otherwise.
    ShortText detail;
};

/// The first failure recorded while the pending code was 0. It stays as it is after the code
/// is cleared, until the next failure replaces it; all zero before any failure. The record
/// lives in fixed storage, so reading it never allocates.
[[nodiscard]] ZORV_RUNTIME_API const IoFailure& firstIoFailure() noexcept;

/// Gives the pending code (0 when nothing is pending) and clears it, for a program that
/// recovers from a failure instead of stopping at `checkIo`. `firstIoFailure` keeps its record.
[[nodiscard]] ZORV_RUNTIME_API std::uint16_t takeIoError() noexcept;

/// A short English text for `code`: "file not found" for 2, "no error" for 0, and so on for
/// every code above; "unknown I/O error" for any other value. The text is static.
[[nodiscard]] ZORV_RUNTIME_API std::string_view ioErrorText(std::uint16_t code) noexcept;

/// The name of a kind of step: "open", "read", ...; "none" for `IoStep::none`.
[[nodiscard]] ZORV_RUNTIME_API std::string_view ioStepText(IoStep step) noexcept;

/// The host's own text for its error number `hostError` (for errno, what strerror gives); the
/// text is static or lasts until the next call.
[[nodiscard]] ZORV_RUNTIME_API std::string_view hostErrorText(int hostError) noexcept;

/// The error category of the I/O codes: `std::error_code(code, ioCategory())` has the text of
/// `ioErrorText` as its message, and compares equal to the matching `std::errc` value where
/// there is one (2 and no_such_file_or_directory, 5 and permission_denied, ...).
[[nodiscard]] ZORV_RUNTIME_API const std::error_category& ioCategory() noexcept;

}  // namespace zorv
