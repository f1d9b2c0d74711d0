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

namespace Runtime::Console {

// Writes `text` at the cursor.
void write(const ShortText& text) noexcept;
// Writes raw bytes that are not text, such as terminal control sequences, ignoring the pending
// code.
void writeControl(std::string_view bytes) noexcept;
// Writes `text` and a line end.
void writeLine(const ShortText& text) noexcept;
// Writes a line end (CR LF).
void writeLineEnd() noexcept;
// Reads and discards one line of standard input; returns at once at the end of input.
void readLine() noexcept;
// Hands buffered output to the host now.
void flush() noexcept;
// The code of the first failed write of output, 0 while all output went out.
[[nodiscard]] std::uint16_t failedOutputCode() noexcept;
// Whether standard output is a terminal.
[[nodiscard]] bool outputIsTerminal() noexcept;

}  // namespace Runtime::Console
