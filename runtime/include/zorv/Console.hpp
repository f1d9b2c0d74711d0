#pragma once
/// \file
/// The console: standard output as a text file with CR LF line ends, and standard input.
///
/// Output follows the pending-error rules of IoError.hpp: while a code is pending it does
/// nothing. It is buffered and handed to the host at each line end when standard output is a
/// terminal, otherwise when the buffer is full, before input is read, and at program end. A
/// failed write of output (a full disk, /dev/full) records 101, or the code of the host error.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// console's buffers and the pending code), so a program with threads makes every call from one
/// thread, or holds one lock of its own around each call.
///
/// Start-up: the console sets itself up at its first use, so a global of the program may write to
/// it from its initialiser; its output is written out when the program ends.

#include <zorv/Config.hpp>

#include <cstdint>
#include <string_view>

#include <zorv/RuntimeExport.hpp>
#include <zorv/ShortText.hpp>

/// The console: lines to standard output, with CR LF line ends, and a line read from standard
/// input.
namespace zorv::Console {

/// Writes `text` at the cursor.
ZORV_RUNTIME_API void write(const ShortText& text) noexcept;
/// Writes raw bytes that are not text, such as terminal control sequences, ignoring the pending
/// code.
ZORV_RUNTIME_API void writeControl(std::string_view bytes) noexcept;
/// Writes `text` and a line end.
ZORV_RUNTIME_API void writeLine(const ShortText& text) noexcept;
/// Writes a line end (CR LF).
ZORV_RUNTIME_API void writeLineEnd() noexcept;
/// Reads and discards one line of standard input; returns at once at the end of input.
ZORV_RUNTIME_API void readLine() noexcept;
/// Hands buffered output to the host now.
ZORV_RUNTIME_API void flush() noexcept;
/// The code of the first failed write of output, 0 while all output went out.
[[nodiscard]] ZORV_RUNTIME_API std::uint16_t failedOutputCode() noexcept;
/// Whether standard output is a terminal.
[[nodiscard]] ZORV_RUNTIME_API bool outputIsTerminal() noexcept;

}  // namespace zorv::Console
