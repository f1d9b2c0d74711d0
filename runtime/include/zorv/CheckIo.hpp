#pragma once
/// \file
/// The end of the run: `checkIo`, the check point that stops the program when an I/O error is
/// pending (IoError.hpp), and the ways a program ends through the runtime.
///
/// Every program that links the runtime ends through it, however it ends (a return from main,
/// `checkIo`, `terminate`): the console's output is written out and the shutdown hooks run, once.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded
/// (the shutdown hooks), so a program with threads makes every call from one thread.

#include <zorv/Config.hpp>

#include <cstdint>
#include <source_location>

#include <zorv/RuntimeExport.hpp>

namespace zorv {

/// The place of a call in the source, for the message of `checkIo`: std::source_location, or
/// where the standard library does not offer it to this compiler (libstdc++ under clang 14),
/// the same line and column from the compiler's builtins.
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

namespace detail {
// checkIo with the place given as line and column. The library itself has only this one, so
// that programs built by either compiler link with it whichever SourcePlace they see.
ZORV_RUNTIME_API void checkIoAt(std::uint_least32_t line, std::uint_least32_t column) noexcept;
}  // namespace detail

/// Returns when nothing is pending. Otherwise flushes standard output, writes
/// "Runtime error NNN at LLLL:CCCC." and a line end to it, where LLLL and CCCC are the source
/// line and column of this call in hexadecimal, runs the shutdown hooks and ends the program as
/// std::exit does, with the code's low byte as exit status: the program's own exit handlers and
/// the destructors of its static objects run. Standard error gets one line on the first failure
/// (`firstIoFailure`): the program, the step, the file and the host's reason, as in
/// "linetest: open test.dat: No such file or directory". It never clears the code. Called while
/// the run is already ending (from an exit handler that runs after the library's own), it ends
/// at once.
inline void checkIo(SourcePlace where = SourcePlace::current()) noexcept {
    detail::checkIoAt(where.line(), where.column());
}

/// Ends the program now with `status`, after the shutdown hooks ran and standard output was
/// flushed. When that flush fails and `status` is 0, the program reports error 101 and ends
/// with status 101 instead.
[[noreturn]] ZORV_RUNTIME_API void terminate(int status) noexcept;

/// Registers `hook` to run once when the program ends, however it ends through this runtime
/// (normal return from main, `checkIo`, `terminate`). Up to 8 hooks; they run last first.
ZORV_RUNTIME_API void atShutdown(void (*hook)() noexcept) noexcept;

}  // namespace zorv
