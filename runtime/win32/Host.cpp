// The Win32 host: the host-call table over the wide-character file calls, a fixed table of
// HANDLEs behind the small integer handles, and the thread's last error turned into I/O codes.
//
// Files are always opened in binary: the bytes go through ReadFile and WriteFile unchanged (no
// C run-time text mode that would turn LF into CR LF or stop a read at byte 26), standard
// output included.

#include "runtime/Host.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/IoError.hpp>
#include "runtime/win32/ConsoleCalls.hpp"
#include "runtime/win32/Handles.hpp"
#include "runtime/win32/RecordFiles.hpp"

namespace zorv {
namespace {

// ---- The handle table --------------------------------------------------------------------------

struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writable = false;  // opened with write access
    bool locked = false;    // holds the lock byte (see hostLock)
    // The journal of a record set on the file and not yet flushed: the file's sync flushes it.
    HANDLE journal = INVALID_HANDLE_VALUE;
};

// Flushes and closes the slot's journal, if it has one: false with the last error set when the
// flush failed.
bool settleJournal(Slot& slot) noexcept {
    if (slot.journal == INVALID_HANDLE_VALUE) {
        return true;
    }
    bool flushed = FlushFileBuffers(slot.journal) != 0;
    DWORD error = GetLastError();
    CloseHandle(slot.journal);
    slot.journal = INVALID_HANDLE_VALUE;
    SetLastError(error);
    return flushed;
}

// Closes the slot's journal unflushed: the record it holds is on its way out or not wanted.
void dropJournal(Slot& slot) noexcept {
    if (slot.journal != INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(slot.journal);
        slot.journal = INVALID_HANDLE_VALUE;
        SetLastError(error);
    }
}

Slot slots[Win32::handleSlots];
// Held while a free slot is claimed: the handle's calls open files on several threads at once.
SRWLOCK slotClaim = SRWLOCK_INIT;
// What a claimed slot holds until its file is open.
const HANDLE claimedSlot = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-16));
// The standard handles count as open until the program closes one of them.
bool standardClosed[3] = {};

constexpr DWORD standardIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The index in the table that a handle stands for, and the handle of an index.
int indexOf(Host::Handle handle) noexcept { return static_cast<int>(handle); }
Host::Handle handleAt(int index) noexcept { return static_cast<Host::Handle>(index); }

Slot* slotOf(Host::Handle handle) noexcept {
    int index = indexOf(handle);
    if (index < 3 || index >= Win32::handleSlots || slots[index].handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return &slots[index];
}

// The HANDLE behind `handle`; INVALID_HANDLE_VALUE (with the last error set) when none is open.
HANDLE osHandle(Host::Handle handle) noexcept {
    int index = indexOf(handle);
    if (index >= 0 && index < 3 && !standardClosed[index]) {
        HANDLE standard = GetStdHandle(standardIds[index]);
        if (standard != nullptr && standard != INVALID_HANDLE_VALUE) {
            return standard;
        }
    } else if (Slot* slot = slotOf(handle)) {
        return slot->handle;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

// The C run-time's own standard streams, which a program may use beside the console, are
// switched to binary too, so that a program leaves the same bytes as on the other hosts.
const bool standardStreamsBinary = [] {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    return true;
}();

// ---- Names -------------------------------------------------------------------------------------

// The names that Win32 gives to devices in every folder: a last part that is one of them, in
// any case, with or without an extension or trailing spaces ("nul", "NUL.txt", "con .dat",
// "com1:"), opens the device and not a file. Such a name is refused as access denied (5), the
// one code for it in every form, the \\?\ form included (where Win32 would make a file of it).
bool isDeviceName(const wchar_t* path) noexcept {
    const wchar_t* part = path;
    for (const wchar_t* unit = path; *unit != 0; ++unit) {
        if (*unit == L'/' || *unit == L'\\' || (unit == path + 1 && *unit == L':')) {
            part = unit + 1;
        }
    }
    // The base: up to the first dot or colon, trailing spaces dropped, folded to upper case.
    wchar_t base[8] = {};
    std::size_t length = 0;
    for (const wchar_t* unit = part; *unit != 0 && *unit != L'.' && *unit != L':'; ++unit) {
        if (length == sizeof base / sizeof base[0] - 1) {
            return false;
        }
        wchar_t c = *unit;
        base[length++] = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    }
    while (length > 0 && base[length - 1] == L' ') {
        base[--length] = 0;
    }
    const std::wstring_view name(base, length);
    if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" ||
        name == L"CONOUT$") {
        return true;
    }
    // COM0 to COM9 and LPT0 to LPT9, and the superscript digits 1, 2 and 3 that Win32 counts too.
    if (length == 4 && (name.substr(0, 3) == L"COM" || name.substr(0, 3) == L"LPT")) {
        wchar_t digit = base[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

// Whether a wide name is absolute: a drive and a separator ("C:\\", "C:/"), or a server share
// ("\\\\server\\share", "//server/share"); `unc` tells the share.
bool isAbsolute(const wchar_t* path, bool& unc) noexcept {
    auto separator = [](wchar_t c) { return c == L'/' || c == L'\\'; };
    unc = separator(path[0]) && separator(path[1]) && path[2] != 0 && !separator(path[2]);
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                 path[1] == L':' && separator(path[2]);
    return drive || unc;
}

// Whether a wide name is in the \\?\ or \\.\ form already, which Win32 takes as it is.
bool isPrefixed(const wchar_t* path) noexcept {
    auto separator = [](wchar_t c) { return c == L'/' || c == L'\\'; };
    return separator(path[0]) && separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
           separator(path[3]);
}

// A UTF-8 name as the wide-character text the file calls take, in fixed storage. An absolute
// name is first folded as Win32 folds every name (separators, "." and "..", trailing dots and
// spaces) and then given in the \\?\ form, which Windows takes at any length without its
// long-path setting; a relative name is passed as it is, resolved against the current folder.
// A name that is already in the \\?\ or \\.\ form is passed as it is. Names longer than
// the host takes fail as too long, invalid UTF-8 as a name no file can have, device names as
// access denied.
struct WidePath {
    explicit WidePath(const char* path) noexcept {
        if (path[0] == 0) {
            // An empty name is a file that is not there, as on the other hosts.
            error = ERROR_FILE_NOT_FOUND;
            return;
        }
        // The converted name, before it is folded.
        wchar_t given[maxLength];
        int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, given,
                                         static_cast<int>(maxLength));
        if (length == 0) {
            error = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                                : ERROR_INVALID_NAME;
            return;
        }
        // The names of the rewrite record's files beside a file are the host's own.
        if (isDeviceName(given) || Win32::isRecordName(given)) {
            error = ERROR_ACCESS_DENIED;
            return;
        }
        bool unc = false;
        if (!isPrefixed(given) && isAbsolute(given, unc)) {
            // \\?\C:\... for a drive, \\?\UNC\server\share\... for a share.
            const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
            std::size_t prefixLength = unc ? 7 : 4;
            for (std::size_t i = 0; i < prefixLength; ++i) {
                text[i] = prefix[i];
            }
            wchar_t* into = text + prefixLength;
            auto room = static_cast<DWORD>(maxLength - prefixLength);
            DWORD full = GetFullPathNameW(given, room, into, nullptr);
            if (full == 0 || full >= room) {
                error = full == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
                return;
            }
            if (unc) {
                // The folded share name starts with its two separators; one stays after "UNC".
                for (wchar_t* unit = into; *unit != 0; ++unit) {
                    unit[0] = unit[1];
                }
            }
        } else {
            for (int i = 0; i < length; ++i) {
                text[i] = given[i];
            }
        }
        // A part of the name longer than a file system takes is too long, as on POSIX, whatever
        // the Windows version or its long-path setting says.
        int part = 0;
        for (const wchar_t* unit = text; *unit != 0; ++unit) {
            part = *unit == L'/' || *unit == L'\\' ? 0 : part + 1;
            if (part > maxNamePart) {
                error = ERROR_FILENAME_EXCED_RANGE;
                return;
            }
        }
    }
    static constexpr int maxNamePart = 255;
    // The longest name Win32 takes, in UTF-16 units with the terminating zero.
    static constexpr std::size_t maxLength = 32768;
    // Whether the name converted; otherwise the last error is set.
    [[nodiscard]] bool usable() const noexcept {
        if (error != 0) {
            SetLastError(error);
        }
        return error == 0;
    }
    wchar_t text[maxLength] = {};
    DWORD error = 0;
};

// ---- The host calls ----------------------------------------------------------------------------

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

// Whether the last part of a name may be a short (8.3) name that Win32 makes for a longer one.
bool hasShortPart(const wchar_t* path) noexcept {
    bool tilde = false;
    for (const wchar_t* unit = path; *unit != 0; ++unit) {
        tilde = *unit == L'/' || *unit == L'\\' ? false : tilde || *unit == L'~';
    }
    return tilde;
}

Host::Handle openInSlot(const WidePath& name, unsigned flags, std::uint32_t permissions, int index);

Host::Handle hostOpen(const char* path, unsigned flags, std::uint32_t permissions) {
    WidePath name(path);
    if (!name.usable()) {
        return Host::noHandle;
    }
    int index = 3;
    AcquireSRWLockExclusive(&slotClaim);
    while (index < Win32::handleSlots && slots[index].handle != INVALID_HANDLE_VALUE) {
        ++index;
    }
    if (index < Win32::handleSlots) {
        slots[index].handle = claimedSlot;
    }
    ReleaseSRWLockExclusive(&slotClaim);
    if (index == Win32::handleSlots) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return Host::noHandle;
    }
    Host::Handle opened = openInSlot(name, flags, permissions, index);
    if (opened == Host::noHandle) {
        DWORD error = GetLastError();
        slots[index].handle = INVALID_HANDLE_VALUE;
        SetLastError(error);
    }
    return opened;
}

Host::Handle openInSlot(const WidePath& name, unsigned flags, std::uint32_t permissions,
                        int index) {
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
    if (hasShortPart(name.text) && Win32::opensRecordFile(handle)) {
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
    slots[index] = Slot{handle, writing, false, INVALID_HANDLE_VALUE};
    return handleAt(index);
}

int hostUnlock(Host::Handle handle);

int hostClose(Host::Handle handle) {
    int index = indexOf(handle);
    if (index >= 0 && index < 3) {
        HANDLE standard = osHandle(handle);
        if (standard == INVALID_HANDLE_VALUE) {
            return -1;
        }
        standardClosed[index] = true;
        return CloseHandle(standard) != 0 ? 0 : -1;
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

// Whether the file's owner is the user this program runs as, or the owner it gives new files
// (an elevated administrator's files belong to the Administrators group). Fixed buffers: the
// security calls that allocate are not used. A file system that keeps no owners (FAT), or an
// owner that cannot be read, counts as the user's own.
bool ownedByThisUser(HANDLE file) noexcept {
    alignas(8) static unsigned char userBuffer[256];
    alignas(8) static unsigned char ownerBuffer[256];
    static PSID user = nullptr;
    static PSID owner = nullptr;
    static bool asked = false;
    if (!asked) {
        asked = true;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
            DWORD needed = 0;
            if (GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &needed) !=
                0) {
                user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
            }
            if (GetTokenInformation(token, TokenOwner, ownerBuffer, sizeof ownerBuffer, &needed) !=
                0) {
                owner = reinterpret_cast<TOKEN_OWNER*>(ownerBuffer)->Owner;
            }
            CloseHandle(token);
        }
    }
    alignas(8) unsigned char descriptor[512];
    DWORD needed = 0;
    PSID fileOwner = nullptr;
    BOOL defaulted = FALSE;
    if (user == nullptr ||
        GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                                &needed) == 0 ||
        GetSecurityDescriptorOwner(descriptor, &fileOwner, &defaulted) == 0 ||
        fileOwner == nullptr) {
        return true;
    }
    return EqualSid(fileOwner, user) != 0 || (owner != nullptr && EqualSid(fileOwner, owner) != 0);
}

// File times and the clock count 100 ns steps from 1601.
std::int64_t nanosecondsOf(LONGLONG fileTime) noexcept {
    return static_cast<std::int64_t>(fileTime) * 100;
}

// Whether the creation time that the host gives is the file's birth. Under wine it is not: it
// moves with every write and every change of the file's metadata (wine 8 takes it from the
// POSIX time stamps), so it would tell a file that a rewrite was cut off in from the same file
// as the rewrite began.
bool creationTimeIsBirth() noexcept {
    static const bool birth =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    return birth;
}

int hostFacts(Host::Handle handle, Host::FileFacts* facts) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    *facts = Host::FileFacts{};
    facts->ownedByUser = true;
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        return -1;
    }
    if (type != FILE_TYPE_DISK) {
        // A console or a pipe: no volume, no size; the handle tells it apart from others.
        facts->device = ~std::uint64_t{0};
        facts->identity = reinterpret_cast<std::uintptr_t>(file);
        facts->permissions = 0600;
        facts->links = 1;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) {
        return -1;
    }
    facts->device = info.dwVolumeSerialNumber;
    facts->identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    facts->size =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    facts->permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U;
    facts->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // Where the creation time is one (see creationTimeIsBirth), it tells a later file on the
    // same number apart; a rewrite record's pin keeps the number from coming back meanwhile in
    // any case, so the birth is known either way.
    if (creationTimeIsBirth()) {
        facts->birth = (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) |
                       info.ftCreationTime.dwLowDateTime;
    }
    facts->birthKnown = true;
    DWORD error = GetLastError();
    facts->links = Win32::namesOf(file, info.nNumberOfLinks);
    facts->ownedByUser = ownedByThisUser(file);
    SetLastError(error);
    return 0;
}

int stampOf(HANDLE file, Host::FileStamp* stamp) {
    *stamp = Host::FileStamp{};
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        return -1;
    }
    if (type != FILE_TYPE_DISK) {
        return 0;  // a console or a pipe: not a regular file
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (GetFileInformationByHandle(file, &info) == 0 ||
        GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) == 0) {
        return -1;
    }
    stamp->device = info.dwVolumeSerialNumber;
    stamp->identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp->size =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    stamp->modified = nanosecondsOf(times.LastWriteTime.QuadPart);
    stamp->changed = nanosecondsOf(times.ChangeTime.QuadPart);
    stamp->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    stamp->folder = !stamp->regular;
    return 0;
}

int hostStamp(Host::Handle handle, Host::FileStamp* stamp) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return stampOf(file, stamp);
}

// Whether the file's path leads through a network share: a UNC path, or a drive letter that
// names a share.
bool onNetwork(HANDLE file, bool& remote) noexcept {
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH + 16, VOLUME_NAME_DOS);
    if (length == 0) {
        return false;
    }
    if (length >= MAX_PATH + 16) {
        remote = true;  // too long to tell here: taken as remote
        return true;
    }
    const wchar_t* at = path;
    if (wcsncmp(at, L"\\\\?\\", 4) == 0) {
        at += 4;
    }
    if (wcsncmp(at, L"UNC\\", 4) == 0 || wcsncmp(at, L"\\\\", 2) == 0) {
        remote = true;
        return true;
    }
    if (at[0] != 0 && at[1] == L':') {
        wchar_t root[4] = {at[0], L':', L'\\', 0};
        remote = GetDriveTypeW(root) == DRIVE_REMOTE;
        return true;
    }
    remote = true;
    return true;
}

int hostFileSystem(Host::Handle handle, Host::FileSystemFacts* facts) {
    HANDLE file = osHandle(handle);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    *facts = Host::FileSystemFacts{};
    bool remote = true;
    if (!onNetwork(file, remote)) {
        return -1;
    }
    wchar_t kind[MAX_PATH + 1] = {};
    if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, kind,
                                      MAX_PATH + 1) == 0) {
        return -1;
    }
    facts->remote = remote;
    // NTFS and ReFS stamp each change from the system time, which moves in steps of about 16 ms;
    // FAT keeps whole pairs of seconds.
    if (wcscmp(kind, L"NTFS") == 0 || wcscmp(kind, L"ReFS") == 0) {
        facts->granularity = 100'000'000;
    }
    return 0;
}

int hostClock(std::int64_t* nanoseconds) {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER value{};
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    *nanoseconds = nanosecondsOf(static_cast<LONGLONG>(value.QuadPart));
    return 0;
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
    if (slot != nullptr && !settleJournal(*slot)) {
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

// ---- Holding Ctrl-C ----------------------------------------------------------------------------
//
// Windows asks a console program to stop by running its console control handlers on a thread of
// their own. While held, the handler installed here keeps that thread waiting; the release lets
// it go on to the next handler (the program's own, or the default one that ends the program)
// and waits until that thread is through, so that the event takes effect before the program
// goes on.

HANDLE releasedEvent = nullptr;     // set while nothing is held
HANDLE deliveringThread = nullptr;  // the handler thread that waits, when one does
volatile LONG holdingEvents = 0;
CRITICAL_SECTION holdLock;
bool holdReady = false;

BOOL WINAPI holdingHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    EnterCriticalSection(&holdLock);
    bool held = holdingEvents != 0;
    if (held && deliveringThread == nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                        &deliveringThread, SYNCHRONIZE, FALSE, 0);
    }
    LeaveCriticalSection(&holdLock);
    if (held) {
        WaitForSingleObject(releasedEvent, INFINITE);
    }
    return FALSE;  // On to the next handler: the event takes effect now.
}

int hostHoldSignals() {
    if (!holdReady) {
        InitializeCriticalSection(&holdLock);
        releasedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        if (releasedEvent == nullptr) {
            DeleteCriticalSection(&holdLock);
            return -1;
        }
        if (consoleCalls.setCtrlHandler(holdingHandler, TRUE) == 0) {
            DWORD error = GetLastError();
            CloseHandle(releasedEvent);
            releasedEvent = nullptr;
            DeleteCriticalSection(&holdLock);
            SetLastError(error);
            return -1;
        }
        holdReady = true;
    } else {
        // Handlers run last registered first: registered again, this one comes before any the
        // program added since, so that theirs too waits for the release.
        consoleCalls.setCtrlHandler(holdingHandler, FALSE);
        consoleCalls.setCtrlHandler(holdingHandler, TRUE);
    }
    EnterCriticalSection(&holdLock);
    holdingEvents = 1;
    ResetEvent(releasedEvent);
    LeaveCriticalSection(&holdLock);
    return 0;
}

int hostReleaseSignals() {
    if (!holdReady) {
        return 0;
    }
    EnterCriticalSection(&holdLock);
    holdingEvents = 0;
    HANDLE delivering = deliveringThread;
    deliveringThread = nullptr;
    SetEvent(releasedEvent);
    LeaveCriticalSection(&holdLock);
    if (delivering != nullptr) {
        // The default handler ends the program on that thread; a program's own handler returns.
        // A handler that never returns does not hold the program up for long.
        WaitForSingleObject(delivering, 5000);
        CloseHandle(delivering);
    }
    return 0;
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
    dropJournal(*slot);
    HANDLE journal = INVALID_HANDLE_VALUE;
    if (Win32::writeRecordFile(slot->handle, buffer, count, journal) < 0) {
        return -1;
    }
    slot->journal = journal;
    return 0;
}

int hostRemoveRecord(Host::Handle handle) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    dropJournal(*slot);
    return Win32::removeRecordFile(slot->handle);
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
    int result = stampOf(file, stamp);
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return result;
}

// Windows makes no process by forking this one.
int hostWatchForks(void (*)()) { return 0; }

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
    .holdSignals = hostHoldSignals,
    .releaseSignals = hostReleaseSignals,
    .stamp = hostStamp,
    .fileSystem = hostFileSystem,
    .clock = hostClock,
    .readRecord = hostReadRecord,
    .writeRecord = hostWriteRecord,
    .removeRecord = hostRemoveRecord,
    .randomBytes = hostRandomBytes,
    .currentFolder = hostCurrentFolder,
    .rename = hostRename,
    .readAt = hostReadAt,
    .nameStamp = hostNameStamp,
    .watchForks = hostWatchForks,
};

HostCalls hostCalls = realHostCalls;

namespace Win32 {

HANDLE handleOf(Host::Handle handle) noexcept {
    DWORD error = GetLastError();
    HANDLE result = osHandle(handle);
    SetLastError(error);
    return result;
}

int openFileCount() noexcept {
    int count = 0;
    for (const Slot& slot : slots) {
        count += slot.handle != INVALID_HANDLE_VALUE ? 1 : 0;
    }
    return count;
}

}  // namespace Win32

namespace Host {
namespace {
// Newer than the mingw-w64 headers.
constexpr DWORD errorDiskQuotaExceeded = 1295;
}  // namespace

int lastError() noexcept { return static_cast<int>(GetLastError()); }

void setLastError(int hostError) noexcept { SetLastError(static_cast<DWORD>(hostError)); }

std::uint16_t codeFor(int hostError) noexcept {
    auto error = static_cast<DWORD>(hostError);
    // The critical errors of the old disk interface, write-protected to general failure, keep
    // their order in the codes 150 to 162.
    if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE) {
        return static_cast<std::uint16_t>(IoCode::writeProtected + (error - ERROR_WRITE_PROTECT));
    }
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_NO_UNICODE_TRANSLATION:
        return IoCode::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_CANT_RESOLVE_FILENAME:
        return IoCode::pathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
        return IoCode::tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DIRECTORY:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
        return IoCode::accessDenied;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
        return IoCode::invalidHandle;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case errorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return IoCode::shortWrite;
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
        return IoCode::notReady;
    default:
        // Whatever else the host reports: the hardware did not do what was asked.
        return IoCode::hardwareFailure;
    }
}

const char* errorText(int hostError) noexcept {
    static char text[256];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(hostError), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    if (length == 0) {
        const char unknown[] = "Win32 error";
        for (std::size_t i = 0; i < sizeof unknown; ++i) {
            text[i] = unknown[i];
        }
        return text;
    }
    text[length] = 0;
    return text;
}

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

int diskFullError() noexcept { return static_cast<int>(ERROR_DISK_FULL); }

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
