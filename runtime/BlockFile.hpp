#pragma once
/// \file
/// Byte-oriented files: whole-byte transfers of a given count, with no buffering of their own.
///
/// Opening for reading asks for read and write access, so a file that may not be written does
/// not open (5). Transfers and the size query run on an open file whatever is pending; on a file
/// that is not open they record 103 and move nothing. A read that delivers fewer bytes than asked
/// records 100, a write that takes fewer 101; a count of 0 moves nothing.
///
/// Thread safety: the units are single-threaded. Their state is one per process and unguarded (the
/// pending code and the pool of transfer buffers that every file shares), so a program with threads
/// makes every call from one thread, or holds one lock of its own around each call.
///
/// Start-up: a BlockFile may be opened from the initialiser of a program's global: the buffer pool
/// and the pending code are constant-initialised.

#include <cstddef>
#include <cstdint>

#include "runtime/IoError.hpp"
#include "runtime/ShortText.hpp"
#include "zorv/RuntimeExport.hpp"

namespace Runtime {

/// A file of bytes bound to one name at a time: closed or open, with no buffer of its own.
class ZORV_RUNTIME_API BlockFile {
public:
    constexpr BlockFile() noexcept = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    /// Closes the file if it is still open, recording nothing.
    ~BlockFile();

    /// Opens the existing file `name` for reading (with read and write access).
    void openRead(const ShortText& name) noexcept;
    /// Creates the file `name`, or empties it if it exists, and opens it for writing.
    void openWrite(const ShortText& name) noexcept;
    /// Opens `name` for writing, creating it but keeping its content, so that the caller can
    /// tell whether it is the same file as another before emptying it with truncate().
    void openWriteKeeping(const ShortText& name) noexcept;
    /// Cuts the open file to length 0.
    void truncate() noexcept;
    /// Closes the file; 103 when it is not open.
    void close() noexcept;

    /// Size in bytes; 0 (and 103) when the file is not open.
    [[nodiscard]] std::int64_t size() noexcept;
    /// Reads `count` bytes into `buffer`; bytes delivered (100 recorded when fewer than asked).
    std::size_t read(void* buffer, std::size_t count) noexcept;
    /// Writes `count` bytes from `buffer`; 101 when the host takes fewer. True when all went.
    bool write(const void* buffer, std::size_t count) noexcept;
    /// Moves the next `count` bytes of this file to the end of `target`, as a read into a
    /// buffer and a write of what was read, in as few host calls as the host allows: 100 when
    /// this file ends first, 101 when the target takes fewer.
    void copyTo(BlockFile& target, std::uint64_t count) noexcept;

    /// Whether this and `other` are both open on one and the same file (links included). When
    /// the host cannot tell, its code is recorded and the answer is true, so that the caller
    /// leaves both files alone.
    [[nodiscard]] bool sameFileAs(BlockFile& other) noexcept;
    /// Whether the file is open.
    [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }

private:
    void openWith(const ShortText& name, unsigned flags) noexcept;
    bool usable() noexcept;
    /// Records the code of the host error that a step of kind `step` on this file just left.
    void hostFailed(IoStep step) const noexcept;
    /// Asks the host about the open file and keeps who it is; false, with the code recorded,
    /// when the host cannot tell.
    bool query(std::int64_t& size) noexcept;

    int fd_ = -1;
    ShortText name_;  // the name it was opened by, for the diagnosis of a failure
    std::uint64_t device_ = 0;
    std::uint64_t identity_ = 0;
    bool identityKnown_ = false;
};

}  // namespace Runtime
