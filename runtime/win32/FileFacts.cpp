#include "runtime/win32/FileFacts.hpp"

#include <cwchar>

#include "runtime/win32/RecordFiles.hpp"

namespace zorv::Win32 {
namespace {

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

}  // namespace

int factsOf(HANDLE file, Host::FileFacts* facts) noexcept {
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
    facts->volume = info.dwVolumeSerialNumber;  // kept by the volume itself, across reboots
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
    facts->links = namesOf(file, info.nNumberOfLinks);
    facts->ownedByUser = ownedByThisUser(file);
    SetLastError(error);
    return 0;
}

int stampOf(HANDLE file, Host::FileStamp* stamp) noexcept {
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

int fileSystemOf(HANDLE file, Host::FileSystemFacts* facts) noexcept {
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

int clock(std::int64_t* nanoseconds) noexcept {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER value{};
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    *nanoseconds = nanosecondsOf(static_cast<LONGLONG>(value.QuadPart));
    return 0;
}

}  // namespace zorv::Win32
