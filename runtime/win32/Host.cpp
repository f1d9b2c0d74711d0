// The Win32 host: the host-call table over the wide-character file calls. Its subjects have
// files of their own: the table of HANDLEs behind the small integer handles (HandleTable.hpp),
// names (WidePath.hpp), what a file and its volume are (FileFacts.hpp), the hold of Ctrl-C
// (ControlHold.hpp), the rewrite records (RecordFiles.hpp), and the thread's last error turned
// into I/O codes (ErrorCodes.cpp).
//
// Files are always opened in binary: the bytes go through ReadFile and WriteFile unchanged (no
// C run-time text mode that would turn LF into CR LF or stop a read at byte 26), standard
// output included.

#include "runtime/Host.hpp"

#include <cstring>

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>

#include "runtime/win32/ControlHold.hpp"
#include "runtime/win32/FileFacts.hpp"
#include "runtime/win32/HandleTable.hpp"
#include "runtime/win32/RecordFiles.hpp"
#include "runtime/win32/WidePath.hpp"

namespace zorv {
namespace {

using Win32::dropJournal;
using Win32::osHandle;
using Win32::Slot;
using Win32::slotOf;
using Win32::WidePath;

DWORD creationFor(unsigned flags) noexcept {
    bool create = (flags & Host::openCreate) != 0;
    bool truncate = (flags & Host::openTruncate) != 0;
    if (create && (flags & Host::openExclusive) != 0) {
        return CREATE_NEW;
    }
    if (create) {
        return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
    return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

Host::Handle hostOpen(const char* path, unsigned flags, std::uint32_t permissions) {
    WidePath name(path);
    if (!name.usable()) {
        return Host::noHandle;
    }
    Host::Handle free = Win32::freeHandle();
    if (free == Host::noHandle) {
        return Host::noHandle;
    }
    // The claimed slot goes back unless a file takes it.
    struct Claim {
        explicit Claim(Host::Handle claimed) noexcept : handle(claimed) {}
        Host::Handle handle;
        bool placed = false;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() {
            if (!placed) {
                Win32::unclaim(handle);
            }
        }
    } claim(free);
    bool writing = (flags & Host::openWrite) != 0;
    DWORD access =
        ((flags & Host::openRead) != 0 ? GENERIC_READ : 0) | (writing ? GENERIC_WRITE : 0);
    // Other handles may read, write and remove the file meanwhile, as on POSIX.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Without write permission for the owner a new file is read-only, the one bit Windows has.
    DWORD attributes = (permissions & 0200U) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if ((flags & Host::openNoFollow) != 0) {
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DWORD creation = creationFor(flags);
    if (creation == CREATE_ALWAYS) {
        // CREATE_ALWAYS would also give an existing file the new file's attributes; an
        // existing file is emptied as it is, and only a missing one created.
        creation = TRUNCATE_EXISTING;
    }
    HANDLE handle =
        CreateFileW(name.text, access, share, &notInherited, creation, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE && creation == TRUNCATE_EXISTING &&
        (flags & Host::openCreate) != 0 && GetLastError() == ERROR_FILE_NOT_FOUND) {
        handle = CreateFileW(name.text, access, share, &notInherited, CREATE_ALWAYS, attributes,
                             nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return Host::noHandle;
    }
    if (Win32::hasShortPart(name.text) && Win32::opensRecordFile(handle)) {
        // A short name of a record file is that file too.
        CloseHandle(handle);
        SetLastError(ERROR_ACCESS_DENIED);
        return Host::noHandle;
    }
    if ((flags & Host::openNoFollow) != 0) {
        // The reparse point itself opened: refuse it as POSIX refuses a symbolic link.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) != 0 &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(handle);
            SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return Host::noHandle;
        }
    }
    Win32::place(free, Slot{handle, writing, false, INVALID_HANDLE_VALUE});
    claim.placed = true;
    return free;
}

int hostUnlock(Host::Handle handle);

int hostClose(Host::Handle handle) {
    if (Win32::isStandard(handle)) {
        return Win32::closeStandard(handle);
    }
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (slot->locked) {
        // Windows lets go of a closed handle's locks only some time later.
        hostUnlock(handle);
    }
    dropJournal(*slot);
    HANDLE closing = slot->handle;
    *slot = Slot{};
    return CloseHandle(closing) != 0 ? 0 : -1;
}

// One ReadFile or WriteFile moves at most this much, so that its count fits a DWORD.
constexpr std::size_t maxTransfer = 1U << 30;

DWORD transferSize(std::size_t count) noexcept {
    return static_cast<DWORD>(count < maxTransfer ? count : maxTransfer);
}

std::ptrdiff_t hostRead(Host::Handle handle, void* buffer, std::size_t count) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DWORD got = 0;
    if (ReadFile(file, buffer, transferSize(count), &got, nullptr) == 0) {
        DWORD error = GetLastError();
        // A pipe whose writer has gone, or a file read at its end: the data has ended.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return 0;
        }
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// A read from a given offset: the handles are opened for synchronous access, so the read
// completes before ReadFile returns (and leaves the file pointer after the bytes read).
std::ptrdiff_t hostReadAt(Host::Handle handle, void* buffer, std::size_t count,
                          std::int64_t offset) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
    DWORD got = 0;
    if (ReadFile(file, buffer, transferSize(count), &got, &at) == 0) {
        // Past the end of the file, a synchronous read fails with ERROR_HANDLE_EOF.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t hostWrite(Host::Handle handle, const void* buffer, std::size_t count) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DWORD put = 0;
    if (WriteFile(file, buffer, transferSize(count), &put, nullptr) == 0) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(put);
}

int hostSeek(Host::Handle handle, std::int64_t offset) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0 ? 0 : -1;
}

int hostFacts(Host::Handle handle, Host::FileFacts* facts) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return Win32::factsOf(file, facts);
}

int hostStamp(Host::Handle handle, Host::FileStamp* stamp) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return Win32::stampOf(file, stamp);
}

int hostFileSystem(Host::Handle handle, Host::FileSystemFacts* facts) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return Win32::fileSystemOf(file, facts);
}

int hostTruncate(Host::Handle handle, std::int64_t length) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // SetEndOfFile cuts at the file position; the position is put back afterwards, since
    // truncating does not move it on the other hosts.
    LARGE_INTEGER none{};
    LARGE_INTEGER position{};
    if (SetFilePointerEx(file, none, &position, FILE_CURRENT) == 0) {
        return -1;
    }
    LARGE_INTEGER to{};
    to.QuadPart = length;
    if (SetFilePointerEx(file, to, nullptr, FILE_BEGIN) == 0) {
        return -1;
    }
    BOOL cut = SetEndOfFile(file);
    DWORD error = GetLastError();
    SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (cut == 0) {
        SetLastError(error);
        return -1;
    }
    return 0;
}

std::ptrdiff_t hostCopyRange(Host::Handle, Host::Handle, std::size_t) {
    // Win32 has no call that moves part of one open file into another at their positions.
    SetLastError(ERROR_NOT_SUPPORTED);
    return Host::copyUnsupported;
}

int hostSync(Host::Handle handle) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    Slot* slot = slotOf(handle);
    if (slot != nullptr && !Win32::settleJournal(*slot)) {
        return -1;
    }
    if (slot != nullptr && !slot->writable) {
        // FlushFileBuffers needs write access; a handle that cannot write has nothing of its
        // own to put on the disk, and what other handles wrote they flush themselves.
        return 0;
    }
    return FlushFileBuffers(file) != 0 ? 0 : -1;
}

int hostSyncFolder(const char*) {
    // Nothing to do: NTFS keeps names in its journaled metadata and commits a new name with the
    // file's own flush, and Win32 offers no flush of a folder (FlushFileBuffers refuses a
    // folder handle).
    return 0;
}

// The lock is one byte far past any data the files hold. Windows locks are mandatory: a lock on
// the content would make reads and writes through other handles fail, where the POSIX lock is
// advisory and only stops other lockers. The lock byte keeps that meaning.
constexpr DWORD lockOffsetHigh = 0x7FFF0000;

OVERLAPPED lockPlace() noexcept {
    OVERLAPPED place{};
    place.Offset = 0;
    place.OffsetHigh = lockOffsetHigh;
    return place;
}

int hostUnlock(Host::Handle handle) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    Slot* slot = slotOf(handle);
    if (slot == nullptr || !slot->locked) {
        return 0;  // No lock held: nothing to give up, as with flock.
    }
    OVERLAPPED place = lockPlace();
    if (UnlockFileEx(file, 0, 1, 0, &place) == 0) {
        return -1;
    }
    slot->locked = false;
    return 0;
}

int hostLock(Host::Handle handle, Host::LockKind kind) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // A pipe or a device takes no byte-range lock (LockFileEx fails with an invalid handle).
    // As flock on a FIFO, the lock is granted; the caller refuses the handle on its facts.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return 0;
    }
    // A lock already held is replaced, as flock converts it; Windows would stack a second one.
    if (slot->locked && hostUnlock(handle) != 0) {
        return -1;
    }
    OVERLAPPED place = lockPlace();
    DWORD how = LOCKFILE_FAIL_IMMEDIATELY |
                (kind == Host::LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0U);
    if (LockFileEx(file, how, 0, 1, 0, &place) == 0) {
        return -1;
    }
    slot->locked = true;
    return 0;
}

int hostSetPermissions(Host::Handle handle, std::uint32_t permissions) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The owner's write bit is the read-only attribute; the other bits have no counterpart.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return -1;
    }
    if ((permissions & 0200U) == 0) {
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    } else {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    }
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0 ? 0 : -1;
}

int hostRemove(const char* path) {
    WidePath name(path);
    if (!name.usable()) {
        return -1;
    }
    return DeleteFileW(name.text) != 0 ? 0 : -1;
}

int hostIsTerminal(Host::Handle handle) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD mode = 0;
    return GetConsoleMode(file, &mode) != 0 ? 1 : 0;
}

// Rewrite records: a pin and a journal beside the file (see RecordFiles.hpp).
std::ptrdiff_t hostReadRecord(Host::Handle handle, void* buffer, std::size_t count) {
    HANDLE file = osHandle(handle);
    return file == INVALID_HANDLE_VALUE ? -1 : Win32::readRecordFile(file, buffer, count);
}

int hostWriteRecord(Host::Handle handle, const void* buffer, std::size_t count) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    int written = Win32::writeRecordFile(slot->handle, buffer, count, slot->journal);
    slot->journalFlushed = false;
    return written;
}

int hostRemoveRecord(Host::Handle handle) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return Win32::removeRecordFile(slot->handle, slot->journal);
}

int hostRandomBytes(void* buffer, std::size_t count) {
    NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer),
                                      static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return -1;
    }
    return 0;
}

std::ptrdiff_t hostCurrentFolder(char* buffer, std::size_t count) {
    wchar_t wide[1024];
    DWORD length = GetCurrentDirectoryW(1024, wide);
    if (length == 0) {
        return -1;
    }
    if (length >= 1024) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), buffer,
                                    static_cast<int>(count) - 1, nullptr, nullptr);
    if (bytes <= 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    buffer[bytes] = 0;
    return bytes;
}

int hostRename(const char* from, const char* to) {
    WidePath source(from);
    WidePath target(to);
    if (!source.usable() || !target.usable()) {
        return -1;
    }
    if (MoveFileExW(source.text, target.text, 0) == 0) {
        return -1;
    }
    Win32::moveRecordFiles(source.text, target.text);
    return 0;
}

// The name is opened for its attributes alone, sharing everything, so that it stands in no
// other program's way; a folder opens too, and is told apart by its stamp.
int hostNameStamp(const char* path, Host::FileStamp* stamp) {
    WidePath name(path);
    if (!name.usable()) {
        return -1;
    }
    HANDLE file = CreateFileW(name.text, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int result = Win32::stampOf(file, stamp);
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return result;
}

// Windows makes no process by forking this one.
int hostWatchForks(void (*)()) { return 0; }

int hostListFolder(const char* folder, const char* prefix,
                   bool (*each)(const char* name, void* context), void* context) {
    char pattern[1024];
    std::size_t length = std::strlen(folder);
    if (length + 3 > sizeof pattern) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    std::memcpy(pattern, folder, length + 1);
    std::strcat(pattern, "\\*");  // the folder's entries: FOLDER\*
    WidePath path(pattern);
    if (!path.usable()) {
        return -1;
    }
    WIN32_FIND_DATAW found{};
    HANDLE listing =
        FindFirstFileExW(path.text, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    }
    std::size_t prefixLength = std::strlen(prefix);
    int result = 0;
    for (;;) {
        char name[1024];
        int bytes = WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name,
                                        static_cast<int>(sizeof name), nullptr, nullptr);
        if (bytes > 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
            std::strncmp(name, prefix, prefixLength) == 0 && !each(name, context)) {
            break;
        }
        if (FindNextFileW(listing, &found) == 0) {
            result = GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
            break;
        }
    }
    DWORD error = GetLastError();
    FindClose(listing);
    SetLastError(error);
    return result;
}

}  // namespace

const HostCalls realHostCalls = {
    .open = hostOpen,
    .close = hostClose,
    .read = hostRead,
    .write = hostWrite,
    .seek = hostSeek,
    .facts = hostFacts,
    .truncate = hostTruncate,
    .copyRange = hostCopyRange,
    .sync = hostSync,
    .syncFolder = hostSyncFolder,
    .lock = hostLock,
    .unlock = hostUnlock,
    .setPermissions = hostSetPermissions,
    .remove = hostRemove,
    .isTerminal = hostIsTerminal,
    .holdSignals = Win32::holdSignals,
    .releaseSignals = Win32::releaseSignals,
    .stamp = hostStamp,
    .fileSystem = hostFileSystem,
    .clock = Win32::clock,
    .readRecord = hostReadRecord,
    .writeRecord = hostWriteRecord,
    .removeRecord = hostRemoveRecord,
    .randomBytes = hostRandomBytes,
    .currentFolder = hostCurrentFolder,
    .rename = hostRename,
    .readAt = hostReadAt,
    .nameStamp = hostNameStamp,
    .watchForks = hostWatchForks,
    .listFolder = hostListFolder,
};

HostCalls hostCalls = realHostCalls;

namespace Host {

std::string_view nativeLineEnd() noexcept { return "\r\n"; }

ErrorKind errorKind(int hostError) noexcept {
    switch (hostError) {
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ErrorKind::nameTooLong;
    case ERROR_DIRECTORY:
        return ErrorKind::isFolder;
    default:
        return ErrorKind::other;
    }
}

const char* programName() noexcept {
    static char name[MAX_PATH * 3];
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "";
    }
    DWORD start = length;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') {
        --start;
    }
    DWORD end = length;
    if (end - start > 4 && path[end - 4] == L'.' && (path[end - 3] | 0x20) == L'e' &&
        (path[end - 2] | 0x20) == L'x' && (path[end - 1] | 0x20) == L'e') {
        end -= 4;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path + start, static_cast<int>(end - start), name,
                                    sizeof name - 1, nullptr, nullptr);
    name[bytes > 0 ? bytes : 0] = 0;
    return name;
}

// Win32 calls are not interrupted as POSIX calls are by signals, so the wrappers only continue
// partial transfers.

Handle open(const char* path, unsigned flags, std::uint32_t permissions) noexcept {
    return hostCalls.open(path, flags, permissions);
}

int close(Handle handle) noexcept { return hostCalls.close(handle); }

std::ptrdiff_t readSome(Handle handle, void* buffer, std::size_t count) noexcept {
    return hostCalls.read(handle, buffer, count);
}

std::ptrdiff_t readSomeAt(Handle handle, void* buffer, std::size_t count,
                          std::int64_t offset) noexcept {
    return hostCalls.readAt(handle, buffer, count, offset);
}

std::ptrdiff_t writeSome(Handle handle, const void* buffer, std::size_t count) noexcept {
    return hostCalls.write(handle, buffer, count);
}

std::ptrdiff_t copyRange(Handle from, Handle to, std::size_t count) noexcept {
    std::ptrdiff_t moved = hostCalls.copyRange(from, to, count);
    if (moved >= 0 || moved == copyUnsupported) {
        return moved;
    }
    DWORD error = GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_CALL_NOT_IMPLEMENTED) {
        return copyUnsupported;
    }
    return -1;
}

LockResult tryLock(Handle handle, LockKind kind) noexcept {
    if (hostCalls.lock(handle, kind) == 0) {
        return LockResult::locked;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::busy : LockResult::failed;
}

namespace {
RecordResult recordOutcome(bool done) noexcept {
    if (done) {
        return RecordResult::done;
    }
    return GetLastError() == ERROR_NOT_SUPPORTED ? RecordResult::unsupported : RecordResult::failed;
}
}  // namespace

RecordResult readRecord(Handle handle, void* buffer, std::size_t count,
                        std::size_t& length) noexcept {
    length = 0;
    std::ptrdiff_t got = hostCalls.readRecord(handle, buffer, count);
    if (got == 0) {
        return RecordResult::none;
    }
    if (got > 0) {
        length = static_cast<std::size_t>(got);
    }
    if (got < 0 && GetLastError() == Win32::journalGone) {
        return RecordResult::unreadable;
    }
    return recordOutcome(got > 0);
}

RecordResult writeRecord(Handle handle, const void* buffer, std::size_t count) noexcept {
    return recordOutcome(hostCalls.writeRecord(handle, buffer, count) == 0);
}

RecordResult removeRecord(Handle handle) noexcept {
    return recordOutcome(hostCalls.removeRecord(handle) == 0);
}

void pause(int milliseconds) noexcept { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace Host
}  // namespace zorv
