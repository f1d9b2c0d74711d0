#pragma once
/// \file
/// A handle on a CR LF text file, by line number, on the engine of the line-file unit
/// (LineFiles.hpp): the same locks, the same rewrite and its recovery record, the same syncs
/// (`LineFiles::setSyncing`), the same line memo and the same I/O codes.
///
/// Lines are numbered from 1, as a person counts them: `read(1)` is the first line, and
/// `count()` is the number of the last one. A line is the bytes up to its CR, one LF directly
/// after the CR belonging to the line end; a byte 26 ends the data. A final line end opens no
/// further line: "a\r\nb\r\n" holds 2 lines ("a\r\nb" too), "" none.
///
/// Limits, each reported as a code, never by a silent cut:
/// - at most `openLimit` handles open at once in the program (4, too many open files);
/// - names of at most 255 bytes (3, as the units);
/// - line numbers from 1 to `lineLimit` (201, line number out of range, which `read` also gives
///   past the last line);
/// - a line's text holds no CR and no byte 26 (202); its length has no limit but the disk's,
///   and a read gives the whole line, however long.
///
/// Errors: every operation takes a `std::error_code&`, cleared on success and otherwise set to
/// the code of the first failure of the call, in `zorv::ioCategory()`; `lastFailure()` gives its
/// detail (step, host error, file name). Nothing throws, except `std::bad_alloc` when a returned
/// `std::string` cannot grow. The library's own state is fixed in size and takes nothing from
/// the heap; the strings it returns are the caller's, allocated as any `std::string`.
///
/// Each operation finds the file by name, under a shared lock to read and an exclusive one to
/// write, as the units do; between reads by number the handle may keep the file open, as a
/// slot does, while its memo proves the name still names it unchanged, and `close` gives it
/// up. A write rebuilds the file from a scratch copy named "DATA$$$$." and 23 plus the handle's
/// number (23 to 38), in the current folder beside the units' own (0 to 22) or in a folder the
/// caller names; the copy stays there. No write loses data: see LineFiles.hpp.
///
/// Pending codes: as errno, each thread has its own. A failed write leaves its code pending on
/// the thread; while one is pending, `write` on that thread touches no file and gives it back
/// (the scratch copy may hold the only whole copy of the file), until `clearPending()`. A
/// handle's call leaves the units' pending code and failure record (IoError.hpp) as it found
/// them, and a code pending for the units holds up no handle.
///
/// Threads: safe. One lock in the library guards the engine's shared state (the memos, the
/// transfer buffers, the table of handles), held for the length of each call, so calls from
/// several threads run one after the other; a call waiting for a file's lock (about 5 s at
/// most, then 5) holds up the others meanwhile. So a thread that holds a range over a file,
/// and calls the library inside its loop while another thread writes that file, waits until
/// that write gives up with 5. Different handles may be used on different threads at once, on
/// distinct files or on one file. Not safe: one handle used by two threads at once (as any
/// object of the standard library); and a call of the units (LineFiles, TextFile, BlockFile,
/// IoError) on another thread while a handle's call runs: their state is unguarded, so a
/// program mixing the two calls them from one thread.
///
/// Start-up: the table of handles is constant-initialised, so a global's initialiser may open
/// one.

#include <zorv/Config.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <zorv/IoError.hpp>
#include <zorv/LineFileExport.hpp>

namespace zorv {

/// A file opened by name, read and rewritten by line number; closed when it goes.
class ZORV_LINEFILE_API LineFile {
public:
    /// Handles open at once in the program, at most.
    static constexpr int openLimit = 16;
    /// The largest line number.
    static constexpr std::int64_t lineLimit = INT32_MAX;

    class Lines;

    /// A handle that holds no file.
    constexpr LineFile() noexcept = default;
    /// Opens `name`, which must be a regular file that opens for reading; with a code (2, 3, 4,
    /// 5, ...) the handle holds no file.
    LineFile(std::string_view name, std::error_code& ec) noexcept;
    /// As the constructor above, with the scratch copy in the folder `scratchFolder` (absolute,
    /// or from the current folder) in place of the current folder; 3 when the copy's name
    /// would pass 255 bytes. The folder is the caller's to make; a write gives 3 while it is not
    /// there.
    LineFile(std::string_view name, std::string_view scratchFolder, std::error_code& ec) noexcept;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    /// Takes over the file of `other`, which then holds none.
    LineFile(LineFile&& other) noexcept : number_(other.number_) { other.number_ = -1; }
    /// Closes this handle's file and takes over that of `other`.
    LineFile& operator=(LineFile&& other) noexcept;
    /// Closes the file.
    ~LineFile() { close(); }

    /// Frees the handle; the file and its scratch copy stay as they are.
    void close() noexcept;
    /// Whether the handle holds a file.
    [[nodiscard]] bool isOpen() const noexcept { return number_ >= 0; }
    /// The name the file was opened by; empty when the handle holds none.
    [[nodiscard]] std::string_view name() const noexcept;

    /// Line `n` (from 1), whole, without its line end; empty with a code when there is none
    /// (201 past the last line) or the file cannot be read.
    [[nodiscard]] std::string read(std::int64_t n, std::error_code& ec) const;
    /// Replaces line `n` (from 1) with `text`; every other line stays whole, and empty lines
    /// fill the gap when `n` lies past the last line plus one. The same bytes on disk as the
    /// units' `moveTo(n - 1)` and `writeLine(text)`.
    void write(std::int64_t n, std::string_view text, std::error_code& ec) noexcept;
    /// The number of lines (see the file comment); 0 with a code when the file cannot be read.
    [[nodiscard]] std::int64_t count(std::error_code& ec) const noexcept;
    /// The lines from the first, read in one pass under one shared lock held until the range
    /// goes (a write to the file meanwhile, even from this thread, waits for it and may fail
    /// with 5). With a code the range is empty; a failure on the way ends it (see Lines).
    [[nodiscard]] Lines lines(std::error_code& ec) const noexcept;

    /// The detail of the last failure on this thread: the first failure of its last failed
    /// call; all zero before any.
    [[nodiscard]] static const IoFailure& lastFailure() noexcept;
    /// The code pending on this thread (a failed write's), empty when none is.
    [[nodiscard]] static std::error_code pending() noexcept;
    /// Clears the code pending on this thread, so that writes run again.
    static void clearPending() noexcept;

private:
    int number_ = -1;  // the handle's entry in the library's table, -1 for none
};

/// The lines of a file, from the first, as an input range: one pass, under one shared lock held
/// from `lines()` until the range goes. Neither copied nor moved: use it where `lines()` gives
/// it, as in `for (const std::string& line : file.lines(ec))`. The open file and its transfer
/// buffer are the handle's; the text of the current line is kept in the range, in a string
/// that is the caller's allocation.
class ZORV_LINEFILE_API LineFile::Lines {
public:
    /// Steps through the lines; all iterators of a range share its one position.
    class iterator {
    public:
        using value_type = std::string;                    ///< a line's text
        using difference_type = std::ptrdiff_t;            ///< for the iterator concepts
        using iterator_concept = std::input_iterator_tag;  ///< one pass

        /// An iterator of no range, at its end.
        iterator() noexcept = default;
        /// The current line, without its line end.
        const std::string& operator*() const noexcept { return lines_->line_; }
        /// The current line's members.
        const std::string* operator->() const noexcept { return &lines_->line_; }
        /// Reads the next line.
        iterator& operator++() {
            lines_->next();
            return *this;
        }
        /// Reads the next line.
        void operator++(int) { lines_->next(); }
        /// Whether the range has ended: no line left, or a failure.
        friend bool operator==(const iterator& at, std::default_sentinel_t) noexcept {
            return at.ended();
        }

    private:
        friend class Lines;
        [[nodiscard]] bool ended() const noexcept { return lines_ == nullptr || lines_->ended_; }
        explicit iterator(Lines* lines) noexcept : lines_(lines) {}
        Lines* lines_ = nullptr;
    };

    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    /// Closes the file, giving up its lock.
    ~Lines();

    /// The first line, read on the first call.
    [[nodiscard]] iterator begin();
    /// The end, which an iterator reaches with the last line passed or a failure.
    [[nodiscard]] std::default_sentinel_t end() const noexcept { return {}; }
    /// The code of the failure that ended the range, or of the open; empty when it ran to the
    /// end of the data.
    [[nodiscard]] std::error_code error() const noexcept { return error_; }

private:
    friend class LineFile;
    // Opens the file of handle `number` for the range; a failure sets `ec` and ends the range.
    Lines(int number, std::error_code& ec) noexcept;
    void next();
    bool fill() noexcept;

    int number_ = -1;  // the handle whose entry holds the open file and the buffer
    std::string line_;
    std::error_code error_;
    std::int64_t offset_ = 0;  // the file offset of the buffer's first byte
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t stop_ = 0;    // the buffer's first byte 26, or its end
    bool holdsFile_ = false;  // the range opened the file and closes it when it goes
    bool started_ = false;
    bool ended_ = false;
    bool dataEnded_ = false;
};

}  // namespace zorv
