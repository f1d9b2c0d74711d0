#pragma once
/// \file
/// The host layer: every call that the run-time services make to the operating system goes
/// through `zorv::hostCalls`, a table whose entries each host fills in its own folder
/// (`runtime/posix/`, `runtime/win32/`); the build picks one. Nothing above this header names a
/// host type or a host call, so the units read the same on every host.
///
/// Error contract, for every entry: a failure returns -1 (or `Host::noHandle`) and leaves the
/// host's own error number where `Host::lastError()` finds it (errno on POSIX, the thread's
/// last error on Win32); `Host::codeFor` turns that number into one of the I/O codes of
/// IoError.hpp, in one place per host. A test may replace any entry, to make that call fail
/// (after `Host::setLastError`), and must put the original back afterwards.
///
/// The wrappers in `zorv::Host` add what every caller needs on top of the bare entries:
/// calls that a signal interrupted are retried, partial transfers are continued, and host
/// errors that mean "not supported here" or "busy" are told apart from failures.
///
/// What a new host provides, and where it is registered (CMake, test support, fault harness),
/// is listed in runtime/HOSTS.md.
///
/// This header is internal to the library: it is not installed. Its declarations carry the
/// library's export macro all the same, so that the test suites reach them in a shared build.

#include <cstddef>
#include <cstdint>

#include <string_view>

#include <zorv/HostHandle.hpp>
#include <zorv/IoError.hpp>
#include <zorv/RuntimeExport.hpp>

namespace zorv {
namespace Host {

/// Flags of `HostCalls::open`, or-ed together.
enum OpenFlag : unsigned {
    openRead = 1U << 0,       ///< read access
    openWrite = 1U << 1,      ///< write access
    openCreate = 1U << 2,     ///< create the file when it does not exist
    openTruncate = 1U << 3,   ///< empty the file when it opens
    openNoFollow = 1U << 4,   ///< fail when the name is a symbolic link (or a reparse point)
    openExclusive = 1U << 5,  ///< with openCreate: fail when the file exists
};

/// What the host tells about an open file.
struct FileFacts {
    std::uint64_t device = 0;       ///< the volume the file lives on
    std::uint64_t identity = 0;     ///< the file's number on that volume (with `device`, who it is)
    std::int64_t size = 0;          ///< bytes in the file
    std::uint32_t permissions = 0;  ///< permission bits, as POSIX 0777 (owner, group, others)
    std::uint32_t links = 0;        ///< names the file has
    bool regular = false;           ///< a plain file (not a folder, device, pipe or socket)
    bool ownedByUser = false;       ///< owned by the user the program runs as
    /// Users other than the owner may write the file (POSIX: a group or other write bit; Win32
    /// keeps it false: its access lists are checked where a record is read).
    bool othersMayWrite = false;
    /// A fact that a later file on the same number never repeats: the birth time in
    /// nanoseconds (or the inode generation) on POSIX, the creation time on Win32.
    std::uint64_t birth = 0;
    bool birthKnown = false;  ///< whether the file system told `birth`
    /// The file system's own lasting identity (its UUID, folded to 64 bits), which a reboot or
    /// a new device number keeps; 0 where the host gives none. Unlike `device`, never the
    /// number the volume happens to have now.
    std::uint64_t volume = 0;
};

/// Who an open file is and how it stands now: what any change to it moves.
struct FileStamp {
    std::uint64_t device = 0;    ///< the volume the file lives on
    std::uint64_t identity = 0;  ///< the file's number on that volume
    std::int64_t size = 0;       ///< bytes in the file
    std::int64_t modified = 0;   ///< last change of the data, in nanoseconds of the host clock
    std::int64_t changed = 0;    ///< last change of the data or the facts (POSIX ctime), likewise
    bool regular = false;        ///< a plain file (not a folder, device, pipe or socket)
    bool folder = false;         ///< a folder
};

/// What the host tells about the file system an open file lives on.
struct FileSystemFacts {
    /// The file system is reached through a network or a user-space driver (NFS, SMB, FUSE):
    /// its times and sizes may lag behind changes made elsewhere.
    bool remote = true;
    /// How far a time stamp of a change may lie before the moment of the change, in nanoseconds
    /// (the stamps' resolution, or the lag of the clock they are taken from).
    std::int64_t granularity = 2'000'000'000;
    /// Setting or removing a file's rewrite record moves the file's change time (`changed` of
    /// its stamp) as a change of its data does: the record is kept with the file (an extended
    /// attribute), not beside it.
    bool recordMovesStamp = false;
    /// A handle kept open between calls stands in no other program's way: files are removed
    /// and renamed, and names replaced, while it is open (POSIX names are apart from open
    /// files; a Win32 handle keeps a removed file's name taken until it is closed).
    bool handlesMayStayOpen = false;
};

/// Advisory locks on a whole file.
enum class LockKind : std::uint8_t { shared, exclusive };

}  // namespace Host

/// The host calls. See the error contract above.
struct HostCalls {
    /// Opens `path` (UTF-8) with `Host::OpenFlag`s; a created file gets `permissions` less the
    /// process's mask. The handle is not inherited by child programs. The open never waits: a
    /// FIFO or a device opens at once (the caller refuses it on its facts before any read).
    Host::Handle (*open)(const char* path, unsigned flags, std::uint32_t permissions);
    /// Closes a handle; it is released even when the host reports a failure.
    int (*close)(Host::Handle handle);
    /// Reads up to `count` bytes at the file position: bytes read, 0 at the end of the data.
    std::ptrdiff_t (*read)(Host::Handle handle, void* buffer, std::size_t count);
    /// Writes up to `count` bytes at the file position: bytes written.
    std::ptrdiff_t (*write)(Host::Handle handle, const void* buffer, std::size_t count);
    /// Moves the file position to `offset` bytes from the start.
    int (*seek)(Host::Handle handle, std::int64_t offset);
    /// Fills `facts` for the open file.
    int (*facts)(Host::Handle handle, Host::FileFacts* facts);
    /// Sets the length of the file to `length` bytes.
    int (*truncate)(Host::Handle handle, std::int64_t length);
    /// Moves up to `count` bytes from `from` to `to` at their file positions inside the host,
    /// without a round trip through the program: bytes moved, 0 at the end of `from`.
    std::ptrdiff_t (*copyRange)(Host::Handle from, Host::Handle to, std::size_t count);
    /// Puts the file's data (and what is needed to find it) on stable storage.
    int (*sync)(Host::Handle handle);
    /// Puts the folder that holds `path` on stable storage, so that a new name in it lasts.
    int (*syncFolder)(const char* path);
    /// Takes an advisory lock on the whole file without waiting; fails when another holds it.
    int (*lock)(Host::Handle handle, Host::LockKind kind);
    /// Gives up the lock on the file.
    int (*unlock)(Host::Handle handle);
    /// Sets the file's permission bits (0777 form).
    int (*setPermissions)(Host::Handle handle, std::uint32_t permissions);
    /// Removes the name `path`.
    int (*remove)(const char* path);
    /// 1 when the handle is a terminal (a console), 0 otherwise.
    int (*isTerminal)(Host::Handle handle);
    /// Holds back the signals that end a program on request (interrupt, terminate, hang-up,
    /// quit) and ignores the one for exceeding the file-size limit, remembering what to put
    /// back; the host's own way of asking a program to stop waits until `releaseSignals`.
    int (*holdSignals)();
    /// Puts back what `holdSignals` changed: signals held back meanwhile take effect now.
    int (*releaseSignals)();
    /// Fills `stamp` for the open file: fewer calls to the host than `facts`.
    int (*stamp)(Host::Handle handle, Host::FileStamp* stamp);
    /// Fills `facts` for the file system of the open file.
    int (*fileSystem)(Host::Handle handle, Host::FileSystemFacts* facts);
    /// The time now, in nanoseconds of the clock that file time stamps are taken from.
    int (*clock)(std::int64_t* nanoseconds);
    /// Reads the library's rewrite record kept with the open file (an extended attribute, or
    /// a stream), never its content: bytes read, 0 when it has none.
    std::ptrdiff_t (*readRecord)(Host::Handle handle, void* buffer, std::size_t count);
    /// Sets the rewrite record kept with the open file to `count` bytes.
    int (*writeRecord)(Host::Handle handle, const void* buffer, std::size_t count);
    /// Removes the rewrite record kept with the open file; a file without one is no failure.
    int (*removeRecord)(Host::Handle handle);
    /// Fills `buffer` with `count` bytes from the host's source of unpredictable numbers.
    int (*randomBytes)(void* buffer, std::size_t count);
    /// Writes the current folder's full name (UTF-8, ended by byte 0): its length.
    std::ptrdiff_t (*currentFolder)(char* buffer, std::size_t count);
    /// Gives the file `from` the name `to`, in the same folder; fails when `to` exists.
    int (*rename)(const char* from, const char* to);
    /// Reads up to `count` bytes from byte `offset` of the file: bytes read, 0 at or past the
    /// end of the data. Where the file position is left afterwards depends on the host.
    std::ptrdiff_t (*readAt)(Host::Handle handle, void* buffer, std::size_t count,
                             std::int64_t offset);
    /// Fills `stamp` for the file that `path` names now, following symbolic links as `open`
    /// does, without opening it for reading or writing: whether a name still names an open file.
    int (*nameStamp)(const char* path, Host::FileStamp* stamp);
    /// Has `inChild` run in every child process that a fork makes of this one, before the
    /// child goes on; a host without fork does nothing. `inChild` must be async-signal-safe.
    int (*watchForks)(void (*inChild)());
    /// Calls `each` with every name in the folder `folder` (UTF-8; "." and ".." left out) that
    /// starts with `prefix`, until `each` returns false. 0 when the listing ran to its end or
    /// was stopped by `each`.
    int (*listFolder)(const char* folder, const char* prefix,
                      bool (*each)(const char* name, void* context), void* context);
};

/// The table in use; starts out with the real host calls.
extern ZORV_RUNTIME_API HostCalls hostCalls;

/// The real host calls, for putting an entry back.
extern ZORV_RUNTIME_API const HostCalls realHostCalls;

namespace Host {

/// The host's error number of the last failed call.
[[nodiscard]] ZORV_RUNTIME_API int lastError() noexcept;
/// Sets the number that `lastError` gives, as a failing call does.
ZORV_RUNTIME_API void setLastError(int hostError) noexcept;
/// The I/O code for a host error number (see the codes in IoError.hpp).
[[nodiscard]] ZORV_RUNTIME_API std::uint16_t codeFor(int hostError) noexcept;
/// The host's text for an error number; static, or lasting until the next call.
[[nodiscard]] ZORV_RUNTIME_API const char* errorText(int hostError) noexcept;
/// The line end of the host's own text files: LF on POSIX, CR LF on Windows. Static.
[[nodiscard]] ZORV_RUNTIME_API std::string_view nativeLineEnd() noexcept;
/// What a host error number means beyond its I/O code, where a caller tells its users more.
enum class ErrorKind : std::uint8_t { other, nameTooLong, isFolder };
/// The kind of the host error number `hostError`.
[[nodiscard]] ZORV_RUNTIME_API ErrorKind errorKind(int hostError) noexcept;
/// The name of the running program, as its users call it (the file name of its executable,
/// without folder or ".exe"); empty when the host cannot tell. Static.
[[nodiscard]] ZORV_RUNTIME_API const char* programName() noexcept;

/// Records the failure of a step of kind `step` on the file `name` that the host call just
/// made left behind: its error number (`lastError`) and the code that number means (`codeFor`).
ZORV_RUNTIME_API void recordFailure(IoStep step, std::string_view name) noexcept;
/// As `recordFailure`, with `code` in place of the code the host error means, for a step whose
/// failure means something else to its caller.
ZORV_RUNTIME_API void recordFailure(IoStep step, std::string_view name,
                                    std::uint16_t code) noexcept;

/// `hostCalls.open`, retried when interrupted; a new file gets `permissions` less the mask.
ZORV_RUNTIME_API Handle open(const char* path, unsigned flags,
                             std::uint32_t permissions = 0666) noexcept;
/// `hostCalls.close`; -1 on failure (the handle is released either way).
ZORV_RUNTIME_API int close(Handle handle) noexcept;
/// Reads up to `count` bytes, retried when interrupted: bytes read, 0 at the end, -1.
ZORV_RUNTIME_API std::ptrdiff_t readSome(Handle handle, void* buffer, std::size_t count) noexcept;
/// `hostCalls.readAt`, retried when interrupted: bytes read from `offset` on, 0 at the end, -1.
ZORV_RUNTIME_API std::ptrdiff_t readSomeAt(Handle handle, void* buffer, std::size_t count,
                                           std::int64_t offset) noexcept;
/// Reads until `count` bytes arrived or the data ended: bytes read, or -1.
ZORV_RUNTIME_API std::ptrdiff_t readFull(Handle handle, void* buffer, std::size_t count) noexcept;
/// Writes up to `count` bytes, retried when interrupted: bytes written (0 when the host took
/// none without saying why), or -1.
ZORV_RUNTIME_API std::ptrdiff_t writeSome(Handle handle, const void* buffer,
                                          std::size_t count) noexcept;
/// The host's error number for a full disk, which `writeFull` sets when a write took nothing.
[[nodiscard]] ZORV_RUNTIME_API int diskFullError() noexcept;
/// Writes all `count` bytes: the bytes written before a failure stopped it, with the error
/// set then (disk full when the host took no more bytes without saying why).
ZORV_RUNTIME_API std::size_t writeFull(Handle handle, const void* buffer,
                                       std::size_t count) noexcept;

/// What `copyRange` gives when the host cannot move bytes between these two files itself;
/// the caller then copies through a buffer.
inline constexpr std::ptrdiff_t copyUnsupported = -2;
/// `hostCalls.copyRange`, retried when interrupted: bytes moved, 0 at the end of `from`, -1
/// on failure, or `copyUnsupported`.
ZORV_RUNTIME_API std::ptrdiff_t copyRange(Handle from, Handle to, std::size_t count) noexcept;

/// How a try for a lock ended.
enum class LockResult : std::uint8_t { locked, busy, failed };
/// `hostCalls.lock`, retried when interrupted; `busy` when another holds a conflicting lock.
ZORV_RUNTIME_API LockResult tryLock(Handle handle, LockKind kind) noexcept;

/// Holds back the signals that would end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT), so
/// that a change to a file is not cut off half-way; a file-size limit met meanwhile (SIGXFSZ)
/// makes the write fail instead of ending the program. Calls nest: only the outermost
/// `releaseSignals` lets the held signals through, and a signal that arrived meanwhile then
/// takes effect (the program's own handler runs, or the program ends). Async-signal-safe, keeps
/// the host's error number; when the host cannot hold them, the work goes on unprotected.
ZORV_RUNTIME_API void holdSignals() noexcept;
/// Ends one `holdSignals`; see there.
ZORV_RUNTIME_API void releaseSignals() noexcept;

/// How a step on a file's rewrite record ended.
enum class RecordResult : std::uint8_t { done, none, unsupported, failed, unreadable };
/// `hostCalls.readRecord`: `done` with `length` set, `none` when the file has no record,
/// `unsupported` when its file system keeps none, `unreadable` when a record stands that cannot
/// be read (longer than `count`, or its bytes gone where the host keeps them apart from the
/// file), `failed` with the error set.
ZORV_RUNTIME_API RecordResult readRecord(Handle handle, void* buffer, std::size_t count,
                                         std::size_t& length) noexcept;
/// `hostCalls.writeRecord`; `unsupported` when the file system keeps no records.
ZORV_RUNTIME_API RecordResult writeRecord(Handle handle, const void* buffer,
                                          std::size_t count) noexcept;
/// `hostCalls.removeRecord`; `none` when there was none.
ZORV_RUNTIME_API RecordResult removeRecord(Handle handle) noexcept;

/// Waits about `milliseconds` (for bounded retries).
ZORV_RUNTIME_API void pause(int milliseconds) noexcept;

}  // namespace Host
}  // namespace zorv
