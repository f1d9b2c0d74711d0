#include "runtime/win32/WidePath.hpp"

#include <string_view>

#include "runtime/win32/RecordFiles.hpp"

namespace zorv::Win32 {
namespace {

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

}  // namespace

WidePath::WidePath(const char* path) noexcept {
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
    if (isDeviceName(given) || isRecordName(given)) {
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

bool hasShortPart(const wchar_t* path) noexcept {
    bool tilde = false;
    for (const wchar_t* unit = path; *unit != 0; ++unit) {
        tilde = *unit == L'/' || *unit == L'\\' ? false : tilde || *unit == L'~';
    }
    return tilde;
}

}  // namespace zorv::Win32
