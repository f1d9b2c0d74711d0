#include "runtime/BlockFile.hpp"

#include <cerrno>
#include <fcntl.h>

#include "runtime/BufferPool.hpp"
#include "runtime/FileName.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoError.hpp"

namespace Runtime {

namespace {
// Largest request handed to the host in one call; keeps every count inside ssize_t.
constexpr std::uint64_t maxTransfer = std::uint64_t{1} << 30;
}  // namespace

BlockFile::~BlockFile() {
    if (fd_ >= 0) {
        Host::close(fd_);
    }
}

void BlockFile::openWith(const ShortText& name, int flags) noexcept {
    if (fd_ >= 0) {
        close();
    }
    identityKnown_ = false;
    HostPath path(name);
    if (!path.valid) {
        recordIoError(IoCode::fileNotFound);
        return;
    }
    int fd = Host::open(path.text, flags, 0666);
    if (fd < 0) {
        recordIoError(ioCodeFromErrno(errno));
        return;
    }
    fd_ = fd;
}

void BlockFile::openRead(const ShortText& name) noexcept { openWith(name, O_RDWR); }

void BlockFile::openWrite(const ShortText& name) noexcept {
    openWith(name, O_WRONLY | O_CREAT | O_TRUNC);
}

void BlockFile::openWriteKeeping(const ShortText& name) noexcept {
    openWith(name, O_WRONLY | O_CREAT);
}

bool BlockFile::usable() noexcept {
    if (fd_ < 0) {
        recordIoError(IoCode::notOpen);
        return false;
    }
    return true;
}

void BlockFile::close() noexcept {
    if (!usable()) {
        return;
    }
    if (Host::close(fd_) < 0) {
        recordIoError(ioCodeFromErrno(errno));
    }
    fd_ = -1;
    identityKnown_ = false;
}

bool BlockFile::query(struct stat& info) noexcept {
    if (hostCalls.fstat(fd_, &info) < 0) {
        recordIoError(ioCodeFromErrno(errno));
        return false;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    identityKnown_ = true;
    return true;
}

std::int64_t BlockFile::size() noexcept {
    if (!usable()) {
        return 0;
    }
    struct stat info {};
    return query(info) ? info.st_size : 0;
}

void BlockFile::truncate() noexcept {
    if (!usable()) {
        return;
    }
    if (hostCalls.ftruncate(fd_, 0) < 0) {
        recordIoError(ioCodeFromErrno(errno));
    }
}

bool BlockFile::sameFileAs(BlockFile& other) noexcept {
    if (fd_ < 0 || other.fd_ < 0) {
        return false;
    }
    struct stat info {};
    if ((!identityKnown_ && !query(info)) || (!other.identityKnown_ && !other.query(info))) {
        // Unknown is treated as the same file: the caller then leaves both alone.
        return true;
    }
    return device_ == other.device_ && inode_ == other.inode_;
}

std::size_t BlockFile::read(void* buffer, std::size_t count) noexcept {
    if (!usable() || count == 0) {
        return 0;
    }
    ssize_t got = Host::readFull(fd_, buffer, count);
    if (got < 0) {
        recordIoError(ioCodeFromErrno(errno));
        return 0;
    }
    if (static_cast<std::size_t>(got) < count) {
        recordIoError(IoCode::shortRead);
    }
    return static_cast<std::size_t>(got);
}

bool BlockFile::write(const void* buffer, std::size_t count) noexcept {
    if (!usable()) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (Host::writeFull(fd_, buffer, count) != count) {
        recordIoError(ioCodeFromErrno(errno));
        return false;
    }
    return true;
}

void BlockFile::copyTo(BlockFile& target, std::uint64_t count) noexcept {
    if (!usable() || count == 0) {
        return;
    }
    if (!target.usable()) {
        return;
    }
    std::uint64_t left = count;
    // The kernel moves the bytes itself where it can; other file systems take the buffer path.
    bool kernelCopy = true;
    while (left > 0 && kernelCopy) {
        auto ask = static_cast<std::size_t>(left < maxTransfer ? left : maxTransfer);
        ssize_t moved = hostCalls.copyFileRange(fd_, nullptr, target.fd_, nullptr, ask, 0);
        if (moved > 0) {
            left -= static_cast<std::uint64_t>(moved);
        } else if (moved == 0) {
            recordIoError(IoCode::shortRead);
            return;
        } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            kernelCopy = false;
        } else if (errno != EINTR) {
            recordIoError(ioCodeFromErrno(errno));
            return;
        }
    }
    IoBuffer pooled;
    char fallback[4096];
    char* bytes = pooled.valid() ? pooled.data() : fallback;
    std::size_t capacity = pooled.valid() ? IoBuffer::capacity : sizeof fallback;
    while (left > 0) {
        auto ask = static_cast<std::size_t>(left < capacity ? left : capacity);
        std::size_t got = read(bytes, ask);
        if (!target.write(bytes, got) || got < ask) {
            return;
        }
        left -= got;
    }
}

}  // namespace Runtime
