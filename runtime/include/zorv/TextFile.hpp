#pragma once
/// \file
/// Line-oriented text files with CR LF line ends.
///
/// A line is the bytes up to, not including, the next CR (13), the next byte 26 or the end of
/// the data; LF (10) is an ordinary byte inside a line. Byte 26 ends the readable data: reads
/// stop in front of it and the end test is true there. Failures follow the pending-error rules
/// of IoError.hpp: opening and closing always run, and a failure replaces the pending code.
///
/// Reads and writes are buffered through a small fixed pool, so an open file costs no heap and
/// a whole file is never held in memory. Names count in full; a name holding byte 0 opens
/// nothing and records 2; a directory never opens (5).
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// pending code and the pool of transfer buffers that every file shares), so a program with threads
/// makes every call from one thread, or holds one lock of its own around each call.
///
/// Start-up: a TextFile may be opened from the initialiser of a program's global: the buffer pool
/// and the pending code are constant-initialised.

#include <zorv/Config.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/HostHandle.hpp>
#include <zorv/IoError.hpp>
#include <zorv/RuntimeExport.hpp>
#include <zorv/ShortText.hpp>

namespace zorv {

/// A text file bound to one name at a time: closed, open for reading or open for writing, with
/// a transfer buffer from the pool while it is open.
class ZORV_RUNTIME_API TextFile {
public:
    constexpr TextFile() noexcept = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    /// Closes the file if it is still open, recording nothing.
    ~TextFile();

    /// Opens the existing file `name` for reading from its start (a file open already is closed
    /// first), with a shared lock that waits for a program writing it (see BlockFile.hpp). A
    /// name that is not a regular file (a folder, FIFO, socket or device) is refused with 5.
    void openRead(const ShortText& name) noexcept;
    /// Creates the file `name`, or empties it if it exists, and opens it for writing.
    void openWrite(const ShortText& name) noexcept;
    /// Closes the file, writing out buffered output; 103 when it is not open.
    void close() noexcept;

    /// The next line, of which at most the first 255 bytes are taken; the rest stays unread, and
    /// the text's `wasCut()` tells that there was more. Empty at the end of the data.
    [[nodiscard]] ShortText readLine() noexcept;
    /// Passes everything up to and including the next CR and one LF directly after it; stops in
    /// front of a byte 26.
    void skipLine() noexcept;
    /// Skips `count` lines, as `count` calls of skipLine.
    void skipLines(std::int64_t count) noexcept;
    /// Writes the rest of the current line to `target` whole, however long, then a line end, and
    /// skips to the next line. Nothing moves while a code is pending.
    void copyLineTo(TextFile& target) noexcept;
    /// Takes the next byte, whatever it is; false at the end of the data.
    bool readByte(char& byte) noexcept;
    /// True when no data is left or the next byte is 26.
    [[nodiscard]] bool atEnd() noexcept;

    /// Writes the bytes of `text`.
    void write(const ShortText& text) noexcept { writeBytes(text.view()); }
    /// Writes CR LF.
    void writeLineEnd() noexcept { writeBytes("\r\n"); }
    /// Writes `bytes`, however many.
    void writeBytes(std::string_view bytes) noexcept;

    /// Hands buffered output to the host now; a failure records its code.
    void flush() noexcept;

    /// Whether the file is open for reading or for writing.
    [[nodiscard]] bool isOpen() const noexcept { return mode_ != Mode::closed; }

    /// Binds an already open descriptor (standard input or output) with a caller-owned buffer.
    /// Such a file is never closed by close(); close() only writes out its output.
    void bindStream(Host::Handle handle, bool forWriting, char* buffer,
                    std::size_t capacity) noexcept;

private:
    // The bulk steps of a rewrite, reached through runtime/TextFileRewriting.hpp.
    friend struct TextFileRewriting;
    /// Works on the open host handle `handle`, from its current position, for reading or for
    /// writing; `name` is for the diagnosis of a failure. close() writes out the output and
    /// leaves the handle open, for its owner to close.
    void openOn(Host::Handle handle, bool forWriting, const ShortText& name) noexcept;
    /// As `count` calls of copyLineTo, with the same bytes written, the same host calls made and
    /// the same codes recorded; runs of lines that already end in CR LF move in bulk.
    void copyLinesTo(TextFile& target, std::int64_t count) noexcept;
    /// As calls of copyLineTo while atEnd is false, with the same effects as those calls.
    void copyRestTo(TextFile& target) noexcept;
    /// Writes every byte left, from the current position to the end of the file, to `target`
    /// unchanged (a byte 26 and what follows it included). Nothing moves while a code is pending.
    void copyBytesTo(TextFile& target) noexcept;
    /// Passes the whole CR LF lines ahead, at most `count`, as long as each is one that
    /// copyLineTo would write again byte for byte (no bare CR, no byte 26, ended by CR LF):
    /// the lines passed. `passed` grows by their bytes.
    std::int64_t passUnchangedLines(std::int64_t count, std::int64_t& passed) noexcept;
    /// Ends the data, for reading, after `size` bytes from where the file was opened: what
    /// follows is not this file's text (a record kept behind a copy).
    void limitTo(std::uint64_t size) noexcept { limit_ = size; }
    /// Bytes handed to the host for writing since the file was opened.
    [[nodiscard]] std::uint64_t sent() const noexcept { return sent_; }
    /// Whether the host reported the end of the data before `size` bytes had come since the file
    /// was opened: a file known to hold `size` bytes was cut short while it was read.
    [[nodiscard]] bool endedBefore(std::uint64_t size) const noexcept {
        return dataEnded_ && received_ < size;
    }

    enum class Mode : std::uint8_t { closed, reading, writing };

    bool openWith(const ShortText& name, unsigned flags, Mode mode) noexcept;
    // Takes `handle`, open in `mode`, with the pool buffer `buffer`, from the start of its data.
    void adopt(Host::Handle handle, Mode mode, char* buffer) noexcept;
    bool readable() noexcept;
    bool writable() noexcept;
    bool fill() noexcept;
    /// How much of `space` a read may fill without passing the limit.
    [[nodiscard]] std::size_t room(std::size_t space) const noexcept;
    void release() noexcept;
    [[nodiscard]] std::size_t lineLength() noexcept;
    void passLineEnd() noexcept;
    /// Writes the run of whole CR LF lines at the front of the buffer, at most `most` of them, to
    /// `target` and passes it; the number of lines moved.
    std::uint64_t copyBufferedLinesTo(TextFile& target, std::uint64_t most) noexcept;

    Host::Handle fd_ = Host::noHandle;
    ShortText name_;  // the name it was opened by, for the diagnosis of a failure
    Mode mode_ = Mode::closed;
    bool dataEnded_ = false;
    std::uint64_t received_ = 0;        // bytes the host delivered since the file was opened
    std::uint64_t limit_ = UINT64_MAX;  // bytes of data to read at most
    std::uint64_t sent_ = 0;            // bytes handed to the host for writing
    bool ownsBuffer_ = false;
    bool isStream_ = false;
    bool borrowsHandle_ = false;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace zorv
