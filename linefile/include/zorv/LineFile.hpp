#pragma once
/// \file
/// A text file read and rewritten by line number: `zorv::LineFile`, the library's handle for
/// the text files people have, on Linux and on Windows.
///
///     zorv::LineFile file("data.csv");             // throws std::filesystem::filesystem_error
///     std::string header = file.read(1);
///     file.write(2, "42,Ada");
///     for (const std::string& line : file.lines()) { ... }
///
/// Lines are numbered from 1, as a person counts them: `read(1)` is the first line, and
/// `count()` is the number of the last one. A final line end opens no further line: "a\nb\n"
/// holds 2 lines ("a\nb" too), "" none.
///
/// Line ends (`Options::lineEnds`):
/// - `detect`, the default: a line ends at LF, and a CR directly before that LF belongs to the
///   line end. Every other byte is data, a lone CR and byte 26 included. A new line gets the
///   file's line end: that of its first line end, or the host's own (LF on POSIX, CR LF on
///   Windows) when the file has none yet.
/// - `lf` and `crlf`: the same reading, with LF or CR LF for new lines.
/// - `units`: the rules of LineFiles (LineFiles.hpp), for files shared with it: a CR ends a
///   line, one LF directly after it belongs to that end, a byte 26 ends the data; a rewritten
///   line ends in CR LF, the same bytes as the units write.
///
/// In the first three modes each line keeps its own line end when it is rewritten, a file
/// without a final line end keeps none, and a UTF-8 byte order mark at the start of the file is
/// no part of line 1: `read(1)` leaves it out, `write(1, ...)` keeps it in front. A text to
/// write may hold no line end of the file's kind: no LF (nor a final CR, which would join the
/// line end) in those modes, no CR and no byte 26 in the units' mode (202, the file kept).
///
/// Writes. A write (an insert, an erase, an append, a batch's commit) rebuilds the file in
/// place: it keeps its inode, links, owner and permissions. First it copies beside the file
/// (the same folder, so the same file system), under a name drawn for that write alone
/// (`.NAME.zorv-` and 16 hexadecimal digits) that only the user may read and write, the bytes
/// it overwrites: those of lines replaced by lines of the same length, or else the file from
/// its first changed byte to its end (by the units' rules, `write` copies the whole file, as
/// the units do). The copy is removed as soon as the file is whole, after
/// a put-back too, so no copy of old content outlives the write. A write cut off by a kill or a
/// power cut leaves a record with the file, and the next operation on the file (by a handle or
/// by the units) puts the old content back from the copy and removes it. `Options::copyFolder`
/// puts the copy in a folder of the caller's instead (it must be on the file's file system for
/// the put-back to hold after a power cut). `Options::sync` (on by default) syncs each step to
/// stable storage; the units' switch (`LineFiles::setSyncing`) does not touch it.
///
/// Paths: any path the host opens, as a `std::filesystem::path` (a string or a string literal
/// converts to one): past 255 bytes on POSIX, and `\\?\` long paths on Windows.
///
/// Errors, in the two forms of `std::filesystem`: each operation has a form that takes a
/// `std::error_code&` and never throws (cleared on success, otherwise the code of the call's
/// first failure, in `zorv::ioCategory()`), and a form without it that throws
/// `std::filesystem::filesystem_error`, whose `what()` names the operation, the file and the
/// cause, and whose `path1()` is the file. Beyond the units' codes (IoError.hpp) the handle
/// tells apart 203 a folder, 204 a file locked by another program past the wait (about 5 s),
/// 205 a name that is not a regular file and 206 a path too long; 201 is a line number out of
/// range (`read` past the last line too), 202 a line end in a text. `lastFailure()` gives the
/// detail of the thread's last failed call, and is cleared by a call that succeeds. A string a
/// call returns throws `std::bad_alloc` when it cannot grow, in either form.
///
/// Pending codes: as errno, each thread has its own. A failed write leaves its code pending on
/// the thread; while one is pending, `write` on that thread touches no file and gives it back,
/// until `clearPending()`. The units' pending code and failure record (IoError.hpp) are left
/// as they were, and a code pending for the units holds up no handle.
///
/// Memory: one heap block per open handle (its path, its line memo and its read buffer), none
/// per call beyond the strings it returns. No limit on the handles open at once but memory.
///
/// Threads: calls on different handles run side by side; no lock of the library is held while
/// a call waits for a file's lock. Two handles on one file, on any threads or in any programs,
/// see each write whole. Not safe: one handle used by two threads at once (as any object of the
/// standard library).

#include <zorv/Config.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <zorv/IoError.hpp>
#include <zorv/LineFileExport.hpp>

namespace zorv {

/// How a handle's file makes lines (see the file comment).
enum class LineEnds : std::uint8_t {
    detect,  ///< LF or CR LF, each line keeping its own; new lines as the file's first
    lf,      ///< as detect; new lines end in LF
    crlf,    ///< as detect; new lines end in CR LF
    units,   ///< the units' rules: CR ends a line, byte 26 ends the data
};

/// A file opened by path, read and rewritten by line number; closed when it goes.
class ZORV_LINEFILE_API LineFile {
public:
    /// How a handle works its file.
    struct Options {
        /// How the file makes lines.
        LineEnds lineEnds = LineEnds::detect;
        /// Whether each step of a write is synced to stable storage.
        bool sync = true;
        /// Where a write's copy goes; empty: beside the file.
        std::filesystem::path copyFolder{};
    };

    /// The largest line number.
    static constexpr std::int64_t lineLimit = INT32_MAX;

    class Lines;
    /// The handle's heap block, opaque.
    struct State;

    /// A handle that holds no file.
    constexpr LineFile() noexcept = default;
    /// Opens `path`, which must be a regular file that opens for reading; throws
    /// `std::filesystem::filesystem_error` otherwise.
    explicit LineFile(const std::filesystem::path& path);
    /// As above, with `options`.
    LineFile(const std::filesystem::path& path, const Options& options);
    /// Opens `path`; with a code (2, 3, 5, 203, 205, 206, ...) the handle holds no file.
    LineFile(const std::filesystem::path& path, std::error_code& ec) noexcept;
    /// As above, with `options`.
    LineFile(const std::filesystem::path& path, const Options& options,
             std::error_code& ec) noexcept;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    /// Takes over the file of `other`, which then holds none.
    LineFile(LineFile&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    /// Closes this handle's file and takes over that of `other`.
    LineFile& operator=(LineFile&& other) noexcept;
    /// Closes the file.
    ~LineFile() { close(); }

    /// Frees the handle; the file stays as it is.
    void close() noexcept;
    /// Whether the handle holds a file.
    [[nodiscard]] bool isOpen() const noexcept { return state_ != nullptr; }
    /// The path the file was opened by; empty when the handle holds none.
    [[nodiscard]] std::filesystem::path path() const;
    /// The path the file was opened by, in UTF-8; empty when the handle holds none.
    [[nodiscard]] std::string_view name() const noexcept;
    /// How the handle works its file (the defaults when it holds none).
    [[nodiscard]] Options options() const;

    /// Line `n` (from 1), whole, without its line end; throws when there is none (201) or the
    /// file cannot be read.
    [[nodiscard]] std::string read(std::int64_t n) const;
    /// As above; empty with a code.
    [[nodiscard]] std::string read(std::int64_t n, std::error_code& ec) const;
    /// Replaces line `n` (from 1) with `text`; every other line stays whole, and empty lines
    /// fill the gap when `n` lies past the last line plus one. Throws on failure.
    void write(std::int64_t n, std::string_view text);
    /// As above, with a code.
    void write(std::int64_t n, std::string_view text, std::error_code& ec) noexcept;
    /// Puts `text` as a new line before line `n` (from 1), with the file's line end;
    /// `insert(count() + 1, text)` appends. Throws on failure: 201 when `n` lies outside
    /// 1 .. count() + 1, the file kept.
    void insert(std::int64_t n, std::string_view text);
    /// As above, with a code.
    void insert(std::int64_t n, std::string_view text, std::error_code& ec) noexcept;
    /// Removes line `n` (from 1), its line end with it. Throws on failure: 201 when there is no
    /// line `n`, the file kept.
    void erase(std::int64_t n);
    /// As above, with a code.
    void erase(std::int64_t n, std::error_code& ec) noexcept;
    /// Puts `text` as a new line after the last one. Throws on failure.
    void append(std::string_view text);
    /// As above, with a code.
    void append(std::string_view text, std::error_code& ec) noexcept;
    class Edit;
    /// A batch of edits on this file, which reach it all at once in its `commit`. The handle
    /// must stay open, where it is, while the batch is used.
    [[nodiscard]] Edit edit() noexcept;

    /// The number of lines (see the file comment); throws when the file cannot be read.
    [[nodiscard]] std::int64_t count() const;
    /// As above; 0 with a code.
    [[nodiscard]] std::int64_t count(std::error_code& ec) const noexcept;
    /// Puts right a rewrite of the file cut off by a kill or a power cut, as any operation
    /// would: true when one stood and the file was put back, false when the file was whole;
    /// throws when one stands that cannot be put right (the failure's detail gives the way out).
    bool putRight();
    /// As above; false with a code.
    bool putRight(std::error_code& ec) noexcept;
    /// The lines from the first, read in one pass under one shared lock held until the range
    /// goes (a write to the file meanwhile, even from this thread, waits for it and may fail
    /// with 204). Throws when the file does not open; a failure on the way ends the range (see
    /// Lines::error).
    [[nodiscard]] Lines lines() const;
    /// As above; with a code the range is empty.
    [[nodiscard]] Lines lines(std::error_code& ec) const noexcept;

    /// The detail of the last failure on this thread: the first failure of its last call,
    /// all zero when that call succeeded.
    [[nodiscard]] static const IoFailure& lastFailure() noexcept;
    /// The code pending on this thread (a failed write's), empty when none is.
    [[nodiscard]] static std::error_code pending() noexcept;
    /// Clears the code pending on this thread, so that writes run again.
    static void clearPending() noexcept;

private:
    struct EditList;
    friend class Lines;
    friend class Edit;
    // Applies the edits of `list` in one rewrite.
    void apply(const EditList& list, std::error_code& ec) noexcept;
    // Applies one edit of the kind `kind` (an edit kind of the engine's) in one rewrite.
    void applyOne(std::uint8_t kind, std::int64_t n, std::string_view text,
                  std::error_code& ec) noexcept;
    State* state_ = nullptr;  // the handle's one heap block; null for none
};

/// Edits to a file, kept in the batch and applied in order in one commit, each to the lines as
/// the edits before it left them, as on a `std::vector` of lines: write, insert, erase and
/// append as the handle's own. Nothing reaches the file before `commit`, and a batch that goes
/// without a commit changes nothing. The commit is one rewrite under one lock: the file has
/// all of the edits or, after any failure, kill or power cut, none of them. A line number
/// outside the file at its edit (a write or an erase past the last line, an insert past one
/// after it) fails the commit with 201, as a line end in a text does with 202, the file kept.
///
///     auto e = file.edit();
///     e.write(3, "x").insert(10, "y").erase(20).append("z");
///     e.commit(ec);
///
/// The batch holds a copy of each text; recording an edit throws only `std::bad_alloc`.
class ZORV_LINEFILE_API LineFile::Edit {
public:
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
    /// Takes over the edits of `other`, which then holds none.
    Edit(Edit&& other) noexcept = default;
    /// Drops this batch's edits and takes over those of `other`.
    Edit& operator=(Edit&& other) noexcept = default;
    /// Drops the edits: the file stays as it is.
    ~Edit() = default;

    /// Replaces line `n` with `text`; line `n` must exist at this point.
    Edit& write(std::int64_t n, std::string_view text);
    /// Puts `text` as a new line before line `n`; `n` may be one past the last.
    Edit& insert(std::int64_t n, std::string_view text);
    /// Removes line `n`, which must exist at this point.
    Edit& erase(std::int64_t n);
    /// Puts `text` as a new line after the last.
    Edit& append(std::string_view text);

    /// Applies the edits to the file in one rewrite; throws on failure, the file kept. The
    /// batch is empty afterwards when it succeeded, and keeps its edits when it failed.
    void commit();
    /// As above, with a code; throws only `std::bad_alloc`.
    void commit(std::error_code& ec);

    /// The number of edits kept.
    [[nodiscard]] std::size_t size() const noexcept { return steps_.size(); }
    /// Whether no edit is kept.
    [[nodiscard]] bool empty() const noexcept { return steps_.empty(); }
    /// Drops the edits kept.
    void clear() noexcept;

private:
    friend class LineFile;
    struct Step {
        std::uint8_t kind = 0;
        std::int64_t line = 0;
        std::size_t offset = 0;  // the text's first byte in `texts_`
        std::size_t length = 0;
    };
    explicit Edit(LineFile* file) noexcept : file_(file) {}
    Edit& add(std::uint8_t kind, std::int64_t line, std::string_view text);

    LineFile* file_ = nullptr;
    std::vector<Step> steps_;
    std::string texts_;
};

/// The lines of a file, from the first, as an input range: one pass, under one shared lock held
/// from `lines()` until the range goes. Neither copied nor moved: use it where `lines()` gives
/// it, as in `for (const std::string& line : file.lines())`. The open file and its read buffer
/// are the handle's; the text of the current line is kept in the range.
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
    // Opens the file of the handle `state` for the range; a failure sets `ec` and ends it.
    Lines(State* state, std::error_code& ec) noexcept;
    // As above; a failure throws.
    explicit Lines(State* state);
    void open(std::error_code& ec) noexcept;
    void next();
    bool fill() noexcept;

    State* state_ = nullptr;  // the handle whose block holds the open file and the buffer
    std::string line_;
    std::error_code error_;
    std::int64_t offset_ = 0;  // the file offset of the buffer's first byte
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t stop_ = 0;    // the buffer's first byte 26 (units' rules), or its end
    bool holdsFile_ = false;  // the range opened the file and closes it when it goes
    bool started_ = false;
    bool ended_ = false;
    bool dataEnded_ = false;
};

}  // namespace zorv
