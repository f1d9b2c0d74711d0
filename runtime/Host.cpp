#include "runtime/Host.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Runtime {
namespace {

int hostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int hostPoll(struct pollfd* fds, unsigned long count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}
ssize_t hostCopyFileRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, std::size_t count,
                          unsigned flags) {
    return ::copy_file_range(fdIn, offIn, fdOut, offOut, count, flags);
}

}  // namespace

const HostCalls realHostCalls = {
    hostOpen,    ::close,           ::read,   ::write,     ::fstat,     ::stat,
    ::ftruncate, hostCopyFileRange, ::isatty, ::tcgetattr, ::tcsetattr, hostPoll,
};

HostCalls hostCalls = realHostCalls;

namespace Host {

int open(const char* path, int flags, mode_t mode) noexcept {
    for (;;) {
        int fd = hostCalls.open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

int close(int fd) noexcept {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    return hostCalls.close(fd);
}

ssize_t readSome(int fd, void* buffer, std::size_t count) noexcept {
    for (;;) {
        ssize_t got = hostCalls.read(fd, buffer, count);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

ssize_t readFull(int fd, void* buffer, std::size_t count) noexcept {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = readSome(fd, bytes + done, count - done);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

std::size_t writeFull(int fd, const void* buffer, std::size_t count) noexcept {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t put = hostCalls.write(fd, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (put == 0) {
            errno = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

}  // namespace Host
}  // namespace Runtime
