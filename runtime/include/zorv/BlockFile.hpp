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

#include <zorv/Config.hpp>

#include <cstddef>
#include <cstdint>

#include <zorv/HostHandle.hpp>
#include <zorv/IoError.hpp>
#include <zorv/RuntimeExport.hpp>
#include <zorv/ShortText.hpp>

namespace zorv {

struct PathRef;

/// Advisory locks that cooperating programs take on the files they work on.
enum class FileLock : std::uint8_t { shared, exclusive };

/// Sets how long a lock held by another program is waited for before the step gives up with
/// 5 (about 5000 ms by default); tests shorten it.
ZORV_RUNTIME_API void setLockPatience(int milliseconds) noexcept;

/// A file of bytes bound to one name at a time: closed or open, with no buffer of its own.
class ZORV_RUNTIME_API BlockFile {
public:
    constexpr BlockFile() noexcept = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    /// Closes the file if it is still open, recording nothing.
    ~BlockFile();

    /// Opens the existing file `name` for reading (with read and write access). Anything but a
    /// regular file (a folder, FIFO, socket or device) is refused with 5 and left unopened.
    void openRead(const ShortText& name) noexcept;
    /// Creates the file `name`, or empties it if it exists, and opens it for writing.
    void openWrite(const ShortText& name) noexcept;
    /// Opens `name` for writing, creating it but keeping its content, so that the caller can
    /// tell whether it is the same file as another before emptying it with setLength(0).
    void openWriteKeeping(const ShortText& name) noexcept;
    /// Opens the regular file `name` for reading and writing, keeping its content, or creates it
    /// with `permissions` (0777 form) less the process's mask. Refuses anything else with 5.
    void openTarget(const ShortText& name, std::uint32_t permissions) noexcept;
    /// Opens `name` as a scratch copy that only this user owns, for reading and writing, keeping
    /// its content, or creates it. Refused with 5 and left alone: a symbolic link, anything but
    /// a regular file, a file of another user, a file with more than one name. A new copy gets
    /// `permissions`, owner read and write always kept; an existing one keeps its bits (the
    /// caller replaces a copy whose bits are wider than the file's).
    void openScratch(const ShortText& name, std::uint32_t permissions) noexcept;
    /// Opens the existing regular file `name` for reading and writing without following a
    /// symbolic link and without creating anything; refuses anything else with 5.
    void openExisting(const ShortText& name) noexcept;
    /// As above, by a path of any length, which the caller keeps alive while the file is open.
    void openExisting(const PathRef& path) noexcept;
    /// As `openRead`, by a path of any length (library-internal: the engine's own opens), which
    /// the caller keeps alive while the file is open; the name kept for diagnosis is its first
    /// 255 bytes.
    void openRead(const PathRef& path) noexcept;
    /// Creates `path`, which must not exist yet (5 when it does), as a regular file for reading
    /// and writing with `permissions` (0777 form) less the process's mask, never following a
    /// symbolic link; the caller keeps the path alive while the file is open.
    void openNew(const PathRef& path, std::uint32_t permissions) noexcept;
    /// Puts the folder that holds the file on stable storage, so that a name it gained lasts.
    bool syncFolder() noexcept;
    /// Whether the last open created the file.
    [[nodiscard]] bool created() const noexcept { return created_; }
    /// Sets the length of the open file to `length` bytes; true when it did.
    bool setLength(std::int64_t length) noexcept;
    /// Moves the file position to `offset` bytes from the start; true when it did.
    bool seek(std::int64_t offset) noexcept;
    /// Puts the file's data on stable storage; true when it did.
    bool sync() noexcept;
    /// Closes the file; 103 when it is not open.
    void close() noexcept;

    /// Puts the size in bytes into `size`; false, with the code recorded, when the host cannot
    /// tell or the file is not open (103).
    bool sizeInto(std::int64_t& size) noexcept;
    /// Size in bytes; 0 (and 103) when the file is not open.
    [[nodiscard]] std::int64_t size() noexcept;
    /// Permission bits (0777 form) as the last size query or open saw them.
    [[nodiscard]] std::uint32_t permissions() const noexcept { return permissions_; }
    /// Reads `count` bytes into `buffer`; bytes delivered (100 recorded when fewer than asked).
    std::size_t read(void* buffer, std::size_t count) noexcept;
    /// Writes `count` bytes from `buffer`; 101 when the host takes fewer. True when all went.
    bool write(const void* buffer, std::size_t count) noexcept;
    /// Moves the next `count` bytes of this file to the end of `target`, as a read into a
    /// buffer and a write of what was read, in as few host calls as the host allows: 100 when
    /// this file ends first, 101 when the target takes fewer. True when all `count` moved.
    bool copyTo(BlockFile& target, std::uint64_t count) noexcept;

    /// Whether this and `other` are both open on one and the same file (links included). When
    /// the host cannot tell, its code is recorded and the answer is true, so that the caller
    /// leaves both files alone.
    [[nodiscard]] bool sameFileAs(BlockFile& other) noexcept;
    /// Whether the open file is still the one with this identity and size; false, with 5 (or
    /// the host's code) recorded, when another program changed it.
    [[nodiscard]] bool unchangedSince(std::uint64_t device, std::uint64_t identity,
                                      std::int64_t size) noexcept;
    /// The volume of the open file, as the last size query or open saw it.
    [[nodiscard]] std::uint64_t device() const noexcept { return device_; }
    /// The file's number on its volume, as the last size query or open saw it.
    [[nodiscard]] std::uint64_t identity() const noexcept { return identity_; }
    /// Whether the file is open.
    [[nodiscard]] bool isOpen() const noexcept { return fd_ != Host::noHandle; }
    /// The host handle, for a text file that works on this open file.
    [[nodiscard]] Host::Handle handle() const noexcept { return fd_; }
    /// The name the file was last opened by.
    [[nodiscard]] const ShortText& name() const noexcept { return name_; }

    /// Locks this file with `kind`, and `other` (when given) with `otherKind`, both or neither,
    /// waiting for other programs within the patience; false with 5 (or the host's code)
    /// recorded when the locks could not be had. Closing a file gives its lock up.
    bool lockWith(FileLock kind, BlockFile* other, FileLock otherKind) noexcept;

private:
    bool openWith(const ShortText& name, unsigned flags, std::uint32_t permissions = 0666) noexcept;
    bool openPath(const PathRef& path, unsigned flags, std::uint32_t permissions) noexcept;
    /// Refuses the open file with 5 unless it is a regular file; true when it is.
    bool keepRegular() noexcept;
    bool usable() noexcept;
    /// Closes the handle, recording nothing: the file was refused, or a step failed.
    void shut() noexcept;
    /// Closes the handle of a file that is refused as it is, recording 5.
    void refuse() noexcept;
    /// Asks the host about the open file and keeps who it is; false, with the code recorded,
    /// when the host cannot tell.
    bool query(std::int64_t& size) noexcept;

    Host::Handle fd_ = Host::noHandle;
    ShortText name_;              // the name it was opened by, for the diagnosis of a failure
    const char* path_ = nullptr;  // the whole path when opened by one, else null
    std::uint64_t device_ = 0;
    std::uint64_t identity_ = 0;
    std::uint32_t permissions_ = 0;
    std::uint32_t links_ = 0;
    bool regular_ = false;
    bool ownedByUser_ = false;
    bool identityKnown_ = false;
    bool created_ = false;
};

}  // namespace zorv
