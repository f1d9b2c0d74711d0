#pragma once
// The pending I/O error: one process-wide code that file and console operations leave behind.
//
// No file or console operation reports failure through its result. A failing operation stores
// its code in `pendingIoError`; a later success never clears it. While a code is pending, text
// reads give an empty text, end tests give true, and skips, text writes and console output do
// nothing; opens, closes and block transfers still run. Programs call `checkIo` after each
// console statement, which stops the program when a code is pending.
//
// Codes: 2 file not found; 3 path not found; 4 too many open files; 5 access denied;
// 6 invalid handle; 100 short block read; 101 short write or disk full; 103 file not open;
// 104 file not open for reading; 105 file not open for writing; 150 write-protected medium;
// 152 device not ready; 162 hardware failure (I/O error).

#include <cstdint>
#include <source_location>

namespace Runtime {

// The code left by the most recent failure, 0 while nothing has failed.
extern std::uint16_t pendingIoError;

namespace IoCode {
inline constexpr std::uint16_t fileNotFound = 2;
inline constexpr std::uint16_t pathNotFound = 3;
inline constexpr std::uint16_t tooManyOpenFiles = 4;
inline constexpr std::uint16_t accessDenied = 5;
inline constexpr std::uint16_t invalidHandle = 6;
inline constexpr std::uint16_t shortRead = 100;
inline constexpr std::uint16_t shortWrite = 101;
inline constexpr std::uint16_t notOpen = 103;
inline constexpr std::uint16_t notOpenForReading = 104;
inline constexpr std::uint16_t notOpenForWriting = 105;
inline constexpr std::uint16_t writeProtected = 150;
inline constexpr std::uint16_t notReady = 152;
inline constexpr std::uint16_t hardwareFailure = 162;
}  // namespace IoCode

// Records `code` as the pending error, replacing whatever was pending.
void recordIoError(std::uint16_t code) noexcept;

// The place of a call in the source, for the message of `checkIo`: std::source_location, or
// where the standard library does not offer it to this compiler (libstdc++ under clang 14),
// the same line and column from the compiler's builtins.
#if defined(__cpp_lib_source_location)
using SourcePlace = std::source_location;
#else
class SourcePlace {
public:
    static constexpr SourcePlace current(std::uint_least32_t line = __builtin_LINE(),
                                         std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourcePlace place;
        place.line_ = line;
        place.column_ = column;
        return place;
    }
    [[nodiscard]] constexpr std::uint_least32_t line() const noexcept { return line_; }
    [[nodiscard]] constexpr std::uint_least32_t column() const noexcept { return column_; }

private:
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif

// checkIo with the place given as line and column. The library itself has only this one, so
// that programs built by either compiler link with it whichever SourcePlace they see.
void checkIoAt(std::uint_least32_t line, std::uint_least32_t column) noexcept;

// Returns when nothing is pending. Otherwise flushes standard output, writes
// "Runtime error NNN at LLLL:CCCC." and a line end to it, where LLLL and CCCC are the source
// line and column of this call in hexadecimal, and ends the program with the code's low byte
// as exit status. It never clears the code.
inline void checkIo(SourcePlace where = SourcePlace::current()) noexcept {
    checkIoAt(where.line(), where.column());
}

// Ends the program now with `status`, after the shutdown hooks ran and standard output was
// flushed. When that flush fails and `status` is 0, the program reports error 101 and ends
// with status 101 instead.
[[noreturn]] void terminate(int status) noexcept;

// Registers `hook` to run once when the program ends, however it ends through this runtime
// (normal return from main, `checkIo`, `terminate`). Up to 8 hooks; they run last first.
void atShutdown(void (*hook)() noexcept) noexcept;

}  // namespace Runtime
