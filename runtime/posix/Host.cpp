// The POSIX host: the host-call table over the system calls, and errno turned into I/O codes.
//
// Calls and error numbers that only Linux has are used where it has them; ZORV_PORTABLE_POSIX
// leaves them out, so that a Linux build runs the paths that other POSIX hosts take.

#include "runtime/Host.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(ZORV_PORTABLE_POSIX)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <zorv/IoError.hpp>
#include "runtime/SpinTurn.hpp"
#include "runtime/posix/Descriptors.hpp"

namespace zorv {
namespace {

using Posix::descriptorOf;
using Posix::handleOf;

int openFlagsFor(unsigned flags) noexcept {
    int result = 0;
    bool reading = (flags & Host::openRead) != 0;
    bool writing = (flags & Host::openWrite) != 0;
    result = reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    if ((flags & Host::openCreate) != 0) {
        result |= O_CREAT;
    }
    if ((flags & Host::openTruncate) != 0) {
        result |= O_TRUNC;
    }
    if ((flags & Host::openNoFollow) != 0) {
        result |= O_NOFOLLOW;
    }
    if ((flags & Host::openExclusive) != 0) {
        result |= O_EXCL;
    }
    return result | O_CLOEXEC;
}

Host::Handle hostOpen(const char* path, unsigned flags, std::uint32_t permissions) {
    // Opened without waiting, so that a FIFO or a device opens at once, for the caller to refuse
    // it on its facts. The flag stays: the library reads and writes only regular files, on
    // which it changes nothing, and clearing it would cost a call on every open.
    return handleOf(
        ::open(path, openFlagsFor(flags) | O_NONBLOCK, static_cast<mode_t>(permissions)));
}

std::ptrdiff_t hostRead(Host::Handle handle, void* buffer, std::size_t count) {
    const int fd = descriptorOf(handle);
    return ::read(fd, buffer, count);
}

std::ptrdiff_t hostWrite(Host::Handle handle, const void* buffer, std::size_t count) {
    const int fd = descriptorOf(handle);
    if (fd > STDERR_FILENO) {
        return ::write(fd, buffer, count);
    }
    // A standard stream may be a pipe whose reader is gone: the write then fails with EPIPE
    // and the program carries on to report it, instead of ending on SIGPIPE.
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (::sigprocmask(SIG_BLOCK, &pipeSignal, &before) != 0) {
        return ::write(fd, buffer, count);
    }
    std::ptrdiff_t result = ::write(fd, buffer, count);
    int error = errno;
    if (result < 0 && error == EPIPE && sigismember(&before, SIGPIPE) == 0) {
        // The SIGPIPE that this write raised is taken, so that the unblock does not deliver it.
        // sigwait returns at once for a pending signal, and every POSIX host has it (macOS has
        // no sigtimedwait).
        sigset_t pending;
        int taken = 0;
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            ::sigwait(&pipeSignal, &taken);
        }
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return result;
}

std::ptrdiff_t hostReadAt(Host::Handle handle, void* buffer, std::size_t count,
                          std::int64_t offset) {
    const int fd = descriptorOf(handle);
    return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}

int hostSeek(Host::Handle handle, std::int64_t offset) {
    const int fd = descriptorOf(handle);
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t nanosecondsOf(const struct timespec& time) noexcept {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(time.tv_nsec);
}

#if defined(__linux__) && !defined(ZORV_PORTABLE_POSIX)
std::int64_t nanosecondsOf(const struct statx_timestamp& time) noexcept {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(time.tv_nsec);
}

#if !defined(FS_IOC_GETFSUUID)
// Linux 6.5 and later answer this for every file system that has a UUID; older headers lack it.
struct fsuuid2 {
    std::uint8_t len;
    std::uint8_t uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

// The file system's UUID, folded to 64 bits: what a reboot, or the volume coming back under
// another device number (loop, dm, USB, btrfs), keeps. 0 where the file system has none.
std::uint64_t volumeOf(int fd) noexcept {
    int error = errno;
    struct fsuuid2 uuid {};
    std::uint64_t folded = 0;
    if (::ioctl(fd, FS_IOC_GETFSUUID, &uuid) == 0 && uuid.len > 0 && uuid.len <= sizeof uuid.uuid) {
        // FNV-1a over the bytes, so that every byte counts.
        folded = 14695981039346656037ULL;
        for (unsigned i = 0; i < uuid.len; ++i) {
            folded = (folded ^ uuid.uuid[i]) * 1099511628211ULL;
        }
    }
    errno = error;
    return folded;
}

int hostFacts(Host::Handle handle, Host::FileFacts* facts) {
    const int fd = descriptorOf(handle);
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) < 0) {
        return -1;
    }
    facts->device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    facts->identity = info.stx_ino;
    facts->size = static_cast<std::int64_t>(info.stx_size);
    facts->permissions = static_cast<std::uint32_t>(info.stx_mode & 07777);
    facts->links = info.stx_nlink;
    facts->regular = S_ISREG(info.stx_mode);
    facts->ownedByUser = info.stx_uid == ::geteuid();
    facts->othersMayWrite = (info.stx_mode & 022) != 0;
    facts->birthKnown = false;
    facts->volume = volumeOf(fd);
    if ((info.stx_mask & STATX_BTIME) != 0) {
        facts->birth = static_cast<std::uint64_t>(nanosecondsOf(info.stx_btime));
        facts->birthKnown = true;
    } else if (facts->regular) {
        // Without a birth time, the generation that the file system gives each new inode.
        int error = errno;
        int generation = 0;
        if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
            facts->birth = static_cast<std::uint32_t>(generation);
            facts->birthKnown = true;
        }
        errno = error;
    }
    return 0;
}
#else
int hostFacts(Host::Handle handle, Host::FileFacts* facts) {
    const int fd = descriptorOf(handle);
    struct stat info {};
    if (::fstat(fd, &info) < 0) {
        return -1;
    }
    facts->device = static_cast<std::uint64_t>(info.st_dev);
    facts->identity = static_cast<std::uint64_t>(info.st_ino);
    facts->size = static_cast<std::int64_t>(info.st_size);
    facts->permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
    facts->links = static_cast<std::uint32_t>(info.st_nlink);
    facts->regular = S_ISREG(info.st_mode);
    facts->ownedByUser = info.st_uid == ::geteuid();
    facts->othersMayWrite = (info.st_mode & 022) != 0;
    facts->birthKnown = false;  // no fact that tells a reused file number apart
    return 0;
}
#endif

void stampFrom(const struct stat& info, Host::FileStamp* stamp) noexcept {
    stamp->device = static_cast<std::uint64_t>(info.st_dev);
    stamp->identity = static_cast<std::uint64_t>(info.st_ino);
    stamp->size = static_cast<std::int64_t>(info.st_size);
    stamp->modified = nanosecondsOf(info.st_mtim);
    stamp->changed = nanosecondsOf(info.st_ctim);
    stamp->regular = S_ISREG(info.st_mode);
    stamp->folder = S_ISDIR(info.st_mode);
}

int hostStamp(Host::Handle handle, Host::FileStamp* stamp) {
    struct stat info {};
    if (::fstat(descriptorOf(handle), &info) < 0) {
        return -1;
    }
    stampFrom(info, stamp);
    return 0;
}

int hostNameStamp(const char* path, Host::FileStamp* stamp) {
    struct stat info {};
    if (::stat(path, &info) < 0) {
        return -1;
    }
    stampFrom(info, stamp);
    return 0;
}

int hostListFolder(const char* folder, const char* prefix,
                   bool (*each)(const char* name, void* context), void* context) {
    DIR* listing = ::opendir(folder);
    if (listing == nullptr) {
        return -1;
    }
    std::size_t prefixLength = std::strlen(prefix);
    int result = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            result = errno == 0 ? 0 : -1;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            std::strncmp(name, prefix, prefixLength) != 0) {
            continue;
        }
        if (!each(name, context)) {
            break;
        }
    }
    int error = errno;
    ::closedir(listing);
    errno = error;
    return result;
}

int hostWatchForks(void (*inChild)()) {
    int result = ::pthread_atfork(nullptr, nullptr, inChild);
    if (result != 0) {
        errno = result;
        return -1;
    }
    return 0;
}

#if defined(__linux__) && !defined(ZORV_PORTABLE_POSIX)
// File systems whose time stamps are taken afresh for every change, to the nanosecond, from
// the kernel's clock (which lags the real one by at most a tick); a file of one of them whose
// stamps have no fraction of a second was stamped in whole seconds (a small ext4 inode).
constexpr unsigned long fineStamps[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // f2fs
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // zfs
    0x794C7630,  // overlay
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x7366746E,  // ntfs3
};
// File systems reached through a network or a user-space driver.
constexpr unsigned long remoteKinds[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE (sshfs, ntfs-3g, virtiofs, ...)
    0x01021997,  // 9P
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x00C36400,  // Ceph
    0x73757245,  // Coda
    0x564C,      // NCP
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
    0x20030528,  // OrangeFS
    0x786F4256,  // vboxsf
};

bool listed(const unsigned long* kinds, std::size_t count, unsigned long kind) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (kinds[i] == kind) {
            return true;
        }
    }
    return false;
}

int hostFileSystem(Host::Handle handle, Host::FileSystemFacts* facts) {
    const int fd = descriptorOf(handle);
    struct statfs info {};
    if (::fstatfs(fd, &info) < 0) {
        return -1;
    }
    auto kind = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    *facts = Host::FileSystemFacts{};
    facts->remote = listed(remoteKinds, std::size(remoteKinds), kind);
    if (listed(fineStamps, std::size(fineStamps), kind)) {
        facts->granularity = 100'000'000;  // ten ticks of the slowest kernel clock, with margin
        // The record is an extended attribute of the file, and each of these file systems sets
        // the ctime to now when one is set or removed.
        facts->recordMovesStamp = true;
    }
    facts->handlesMayStayOpen = true;
    return 0;
}
#else
// Without a way to tell the kind of a file system, each is taken for a remote one.
int hostFileSystem(Host::Handle, Host::FileSystemFacts* facts) {
    *facts = Host::FileSystemFacts{};
    return 0;
}
#endif

int hostClock(std::int64_t* nanoseconds) {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) < 0) {
        return -1;
    }
    *nanoseconds = nanosecondsOf(now);
    return 0;
}

int hostTruncate(Host::Handle handle, std::int64_t length) {
    const int fd = descriptorOf(handle);
    return ::ftruncate(fd, static_cast<off_t>(length));
}

#if defined(__linux__) && !defined(ZORV_PORTABLE_POSIX)
std::ptrdiff_t hostCopyRange(Host::Handle from, Host::Handle to, std::size_t count) {
    return ::copy_file_range(descriptorOf(from), nullptr, descriptorOf(to), nullptr, count, 0);
}
#else
// No copy inside the host: copies go through the program's buffers.
std::ptrdiff_t hostCopyRange(Host::Handle, Host::Handle, std::size_t) {
    errno = ENOSYS;
    return -1;
}
#endif

int hostSync(Host::Handle handle) { return ::fsync(descriptorOf(handle)); }

int hostSyncFolder(const char* path) {
    // The folder is the part of the name before its last slash; the current one without.
    char folder[4096];
    std::size_t cut = 0;
    for (std::size_t i = 0; path[i] != 0; ++i) {
        if (path[i] == '/') {
            cut = i == 0 ? 1 : i;
        }
    }
    if (cut >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (cut == 0) {
        folder[0] = '.';
        cut = 1;
    } else {
        for (std::size_t i = 0; i < cut; ++i) {
            folder[i] = path[i];
        }
    }
    folder[cut] = 0;
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

int hostLock(Host::Handle handle, Host::LockKind kind) {
    const int fd = descriptorOf(handle);
    return ::flock(fd, (kind == Host::LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
}

int hostUnlock(Host::Handle handle) { return ::flock(descriptorOf(handle), LOCK_UN); }

int hostSetPermissions(Host::Handle handle, std::uint32_t permissions) {
    const int fd = descriptorOf(handle);
    return ::fchmod(fd, static_cast<mode_t>(permissions));
}

int hostRemove(const char* path) { return ::unlink(path); }

int hostClose(Host::Handle handle) { return ::close(descriptorOf(handle)); }

int hostIsTerminal(Host::Handle handle) { return ::isatty(descriptorOf(handle)); }

// What holding the signals changed, to be put back on release: the termination signals that
// were not blocked already, in the thread's own mask; and the program's own action for SIGXFSZ,
// one for the process, set aside by the first of the threads that hold and put back by the last.
thread_local sigset_t signalsHeld;
struct sigaction fileSizeAction {};
int fileSizeHolds = 0;
// Held while the process-wide SIGXFSZ action changes hands.
std::atomic_flag fileSizeBusy;

constexpr int terminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int hostHoldSignals() {
    sigset_t termination;
    sigemptyset(&termination);
    for (int number : terminationSignals) {
        sigaddset(&termination, number);
    }
    sigset_t before;
    if (::sigprocmask(SIG_BLOCK, &termination, &before) != 0) {
        return -1;
    }
    // Signals the program blocked itself stay blocked after the release.
    sigemptyset(&signalsHeld);
    for (int number : terminationSignals) {
        if (sigismember(&before, number) == 0) {
            sigaddset(&signalsHeld, number);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    SpinTurn turn(fileSizeBusy);
    if (fileSizeHolds == 0 && ::sigaction(SIGXFSZ, &ignore, &fileSizeAction) != 0) {
        int error = errno;
        ::sigprocmask(SIG_UNBLOCK, &signalsHeld, nullptr);
        errno = error;
        return -1;
    }
    ++fileSizeHolds;
    return 0;
}

int hostReleaseSignals() {
    // The file-size action first: a SIGXFSZ that came while it was ignored is gone, and the
    // held signals may end the program as soon as they are unblocked.
    int result = 0;
    {
        SpinTurn turn(fileSizeBusy);
        if (--fileSizeHolds == 0) {
            result = ::sigaction(SIGXFSZ, &fileSizeAction, nullptr);
        }
    }
    int error = errno;
    if (::sigprocmask(SIG_UNBLOCK, &signalsHeld, nullptr) != 0) {
        return -1;
    }
    errno = error;
    return result;
}

// A rename that never replaces a file: a new name that exists already fails the link, and the
// old name goes only once the new one is there.
int renameByLink(const char* from, const char* to) {
    if (::link(from, to) < 0) {
        return -1;
    }
    return ::unlink(from);
}

#if defined(__linux__) && !defined(ZORV_PORTABLE_POSIX)
// The record lives in the user namespace of extended attributes: only a program that may write
// the file sets it, and no byte of the file's content reaches it.
constexpr const char* recordName = "user.zorv.rewrite";

std::ptrdiff_t hostReadRecord(Host::Handle handle, void* buffer, std::size_t count) {
    const int fd = descriptorOf(handle);
    ssize_t got = ::fgetxattr(fd, recordName, buffer, count);
    if (got < 0 && errno == ENODATA) {
        return 0;
    }
    return got;
}

int hostWriteRecord(Host::Handle handle, const void* buffer, std::size_t count) {
    const int fd = descriptorOf(handle);
    return ::fsetxattr(fd, recordName, buffer, count, 0);
}

int hostRemoveRecord(Host::Handle handle) {
    const int fd = descriptorOf(handle);
    if (::fremovexattr(fd, recordName) < 0) {
        return errno == ENODATA ? 0 : -1;
    }
    return 0;
}

int hostRandomBytes(void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

int hostRename(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // A file system that takes no flags with a rename (NFS among others) takes a link.
    return errno == EINVAL || errno == ENOSYS ? renameByLink(from, to) : -1;
}
#else
// Other POSIX hosts keep no records here: rewrites run without putting back.
std::ptrdiff_t hostReadRecord(Host::Handle, void*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

int hostWriteRecord(Host::Handle, const void*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

int hostRemoveRecord(Host::Handle) {
    errno = ENOTSUP;
    return -1;
}

int hostRandomBytes(void* buffer, std::size_t count) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd, bytes + done, count - done);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            int error = got < 0 ? errno : EIO;
            ::close(fd);
            errno = error;
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return ::close(fd);
}

int hostRename(const char* from, const char* to) { return renameByLink(from, to); }
#endif

std::ptrdiff_t hostCurrentFolder(char* buffer, std::size_t count) {
    if (::getcwd(buffer, count) == nullptr) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(std::strlen(buffer));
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
    .listFolder = hostListFolder,
};

HostCalls hostCalls = realHostCalls;

namespace Host {

int lastError() noexcept { return errno; }

void setLastError(int hostError) noexcept { errno = hostError; }

std::uint16_t codeFor(int hostError) noexcept {
    switch (hostError) {
    case ENOENT:
        return IoCode::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return IoCode::pathNotFound;
    case EMFILE:
    case ENFILE:
        return IoCode::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
        return IoCode::accessDenied;
    case EBADF:
        return IoCode::invalidHandle;
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
    case EFBIG:
    case EPIPE:
        return IoCode::shortWrite;
    case EROFS:
        return IoCode::writeProtected;
    case ENXIO:
        // What an open of a socket, or of a FIFO that no program reads, gives: a name that is
        // not a regular file, refused as every other such name is.
        return IoCode::accessDenied;
    case ENODEV:
#if defined(ENOMEDIUM) && !defined(ZORV_PORTABLE_POSIX)
    case ENOMEDIUM:
#endif
        return IoCode::notReady;
    default:
        // EIO and whatever else the host reports: the hardware did not do what was asked.
        return IoCode::hardwareFailure;
    }
}

const char* errorText(int hostError) noexcept { return std::strerror(hostError); }

std::string_view nativeLineEnd() noexcept { return "\n"; }

ErrorKind errorKind(int hostError) noexcept {
    switch (hostError) {
    case ENAMETOOLONG:
        return ErrorKind::nameTooLong;
    case EISDIR:
        return ErrorKind::isFolder;
    default:
        return ErrorKind::other;
    }
}

const char* programName() noexcept {
#if defined(__linux__)
    // The name the program was started by, as the C library keeps it (glibc, musl).
    const char* path = program_invocation_name;
#else
    const char* path = ::getprogname();  // macOS, the BSDs
#endif
    if (path == nullptr) {
        return "";
    }
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

Handle open(const char* path, unsigned flags, std::uint32_t permissions) noexcept {
    for (;;) {
        Handle handle = hostCalls.open(path, flags, permissions);
        if (handle != noHandle || errno != EINTR) {
            return handle;
        }
    }
}

int close(Handle handle) noexcept {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    return hostCalls.close(handle);
}

std::ptrdiff_t readSome(Handle handle, void* buffer, std::size_t count) noexcept {
    for (;;) {
        std::ptrdiff_t got = hostCalls.read(handle, buffer, count);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

std::ptrdiff_t readSomeAt(Handle handle, void* buffer, std::size_t count,
                          std::int64_t offset) noexcept {
    for (;;) {
        std::ptrdiff_t got = hostCalls.readAt(handle, buffer, count, offset);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

std::ptrdiff_t writeSome(Handle handle, const void* buffer, std::size_t count) noexcept {
    for (;;) {
        std::ptrdiff_t put = hostCalls.write(handle, buffer, count);
        if (put >= 0 || errno != EINTR) {
            return put;
        }
    }
}

int diskFullError() noexcept { return ENOSPC; }

std::ptrdiff_t copyRange(Handle from, Handle to, std::size_t count) noexcept {
    for (;;) {
        std::ptrdiff_t moved = hostCalls.copyRange(from, to, count);
        if (moved >= 0) {
            return moved;
        }
        int error = errno;
        if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
            return copyUnsupported;
        }
        if (error != EINTR) {
            return -1;
        }
    }
}

LockResult tryLock(Handle handle, LockKind kind) noexcept {
    for (;;) {
        if (hostCalls.lock(handle, kind) == 0) {
            return LockResult::locked;
        }
        if (errno == EWOULDBLOCK) {
            return LockResult::busy;
        }
        if (errno != EINTR) {
            return LockResult::failed;
        }
    }
}

namespace {
bool unsupportedError(int error) noexcept {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}
}  // namespace

RecordResult readRecord(Handle handle, void* buffer, std::size_t count,
                        std::size_t& length) noexcept {
    length = 0;
    std::ptrdiff_t got = hostCalls.readRecord(handle, buffer, count);
    if (got > 0) {
        length = static_cast<std::size_t>(got);
        return RecordResult::done;
    }
    if (got == 0) {
        return RecordResult::none;
    }
    if (errno == ERANGE) {
        // Larger than any record this version makes: a later version's, or planted. What it
        // holds cannot be read here, so it is never taken for no record.
        return RecordResult::unreadable;
    }
    return unsupportedError(errno) ? RecordResult::unsupported : RecordResult::failed;
}

RecordResult writeRecord(Handle handle, const void* buffer, std::size_t count) noexcept {
    if (hostCalls.writeRecord(handle, buffer, count) == 0) {
        return RecordResult::done;
    }
    return unsupportedError(errno) ? RecordResult::unsupported : RecordResult::failed;
}

RecordResult removeRecord(Handle handle) noexcept {
    if (hostCalls.removeRecord(handle) == 0) {
        return RecordResult::done;
    }
    return unsupportedError(errno) ? RecordResult::unsupported : RecordResult::failed;
}

void pause(int milliseconds) noexcept {
    struct timespec wait {};
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&wait, &wait) < 0 && errno == EINTR) {
    }
}

}  // namespace Host
}  // namespace zorv
