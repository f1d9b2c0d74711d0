#pragma once
// The console: standard output as a text file with CR LF line ends, and standard input.
//
// Output follows the pending-error rules of IoError.hpp: while a code is pending it does
// nothing. It is buffered and handed to the host at each line end when standard output is a
// terminal, otherwise when the buffer is full, before input is read, and at program end. A
// failed write of output (a full disk, /dev/full) records 101, or the code of the host error.

#include <cstdint>
#include <string_view>

#include "runtime/ShortText.hpp"
#include "zorv/RuntimeExport.hpp"

namespace Runtime::Console {

// Writes `text` at the cursor.
ZORV_RUNTIME_API void write(const ShortText& text) noexcept;
// Writes raw bytes that are not text, such as terminal control sequences, ignoring the pending
// code.
ZORV_RUNTIME_API void writeControl(std::string_view bytes) noexcept;
// Writes `text` and a line end.
ZORV_RUNTIME_API void writeLine(const ShortText& text) noexcept;
// Writes a line end (CR LF).
ZORV_RUNTIME_API void writeLineEnd() noexcept;
// Reads and discards one line of standard input; returns at once at the end of input.
ZORV_RUNTIME_API void readLine() noexcept;
// Hands buffered output to the host now.
ZORV_RUNTIME_API void flush() noexcept;
// The code of the first failed write of output, 0 while all output went out.
[[nodiscard]] ZORV_RUNTIME_API std::uint16_t failedOutputCode() noexcept;
// Whether standard output is a terminal.
[[nodiscard]] ZORV_RUNTIME_API bool outputIsTerminal() noexcept;

}  // namespace Runtime::Console
