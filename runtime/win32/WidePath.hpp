#pragma once
// File names as the Win32 file calls take them: UTF-8 turned into wide characters, absolute names
// in the \\?\ form, and the names that are no file's refused.

#include <windows.h>

#include <cstddef>

namespace zorv::Win32 {

// A UTF-8 name as the wide-character text the file calls take, in fixed storage. An absolute
// name is first folded as Win32 folds every name (separators, "." and "..", trailing dots and
// spaces) and then given in the \\?\ form, which Windows takes at any length without its
// long-path setting; a relative name is passed as it is, resolved against the current folder.
// A name that is already in the \\?\ or \\.\ form is passed as it is. Names longer than
// the host takes fail as too long, invalid UTF-8 as a name no file can have, device names as
// access denied.
struct WidePath {
    explicit WidePath(const char* path) noexcept;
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

// Whether the last part of a name may be a short (8.3) name that Win32 makes for a longer one.
bool hasShortPart(const wchar_t* path) noexcept;

}  // namespace zorv::Win32
