// The Win32 host's errors: the thread's last error, and the I/O codes and texts it stands for.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include <zorv/IoError.hpp>
#include "runtime/Host.hpp"

namespace zorv::Host {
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

int diskFullError() noexcept { return static_cast<int>(ERROR_DISK_FULL); }

}  // namespace zorv::Host
