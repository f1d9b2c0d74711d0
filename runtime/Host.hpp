#pragma once
// The host calls: every system call that the run-time services make goes through `hostCalls`.
//
// A test may replace any entry to make that call fail (set errno and return -1) and must put
// the original back afterwards. The wrappers below retry a call that a signal interrupted
// (EINTR) and loop over partial reads and writes, so the entries stay plain system calls.

#include <cstddef>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

namespace Runtime {

struct HostCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* buffer, std::size_t count);
    int (*fstat)(int fd, struct stat* info);
    int (*stat)(const char* path, struct stat* info);
    int (*ftruncate)(int fd, off_t length);
    ssize_t (*copyFileRange)(int fdIn, off_t* offIn, int fdOut, off_t* offOut, std::size_t count,
                             unsigned flags);
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, struct termios* modes);
    int (*tcsetattr)(int fd, int when, const struct termios* modes);
    int (*poll)(struct pollfd* fds, unsigned long count, int timeoutMs);
};

// The table in use; starts out with the real system calls.
extern HostCalls hostCalls;

// The real system calls, for putting an entry back.
extern const HostCalls realHostCalls;

namespace Host {

// open() with the close-on-exec flag; -1 with errno on failure.
int open(const char* path, int flags, mode_t mode = 0666) noexcept;
// close(); -1 with errno on failure (the descriptor is released either way).
int close(int fd) noexcept;
// Reads up to `count` bytes, retrying on EINTR: bytes read, 0 at end of data, -1 with errno.
ssize_t readSome(int fd, void* buffer, std::size_t count) noexcept;
// Reads until `count` bytes arrived or the data ended: bytes read, or -1 with errno.
ssize_t readFull(int fd, void* buffer, std::size_t count) noexcept;
// Writes all `count` bytes: bytes written before a failure stops it, with errno set then
// (ENOSPC when the host accepted no more bytes without saying why).
std::size_t writeFull(int fd, const void* buffer, std::size_t count) noexcept;

}  // namespace Host
}  // namespace Runtime
