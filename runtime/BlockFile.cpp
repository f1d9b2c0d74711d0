#include "runtime/BlockFile.hpp"

#include "runtime/BufferPool.hpp"
#include "runtime/FileName.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoError.hpp"

namespace Runtime {

namespace {
// Largest request handed to the host in one call; keeps every count inside the signed transfer
// counts.
constexpr std::uint64_t maxTransfer = std::uint64_t{1} << 30;
}  // namespace

void BlockFile::hostFailed(IoStep step) const noexcept {
    int error = Host::lastError();
    recordIoFailure(Host::codeFor(error), step, error, name_.view());
}

BlockFile::~BlockFile() {
    if (fd_ >= 0) {
        Host::close(fd_);
    }
}

void BlockFile::openWith(const ShortText& name, unsigned flags) noexcept {
    if (fd_ >= 0) {
        close();
    }
    identityKnown_ = false;
    name_ = name;
    HostPath path(name);
    if (!path.valid) {
        recordIoFailure(IoCode::fileNotFound, IoStep::open, 0, name.view());
        return;
    }
    int fd = Host::open(path.text, flags);
    if (fd < 0) {
        hostFailed(IoStep::open);
        return;
    }
    fd_ = fd;
}

void BlockFile::openRead(const ShortText& name) noexcept {
    openWith(name, Host::openRead | Host::openWrite);
}

void BlockFile::openWrite(const ShortText& name) noexcept {
    openWith(name, Host::openWrite | Host::openCreate | Host::openTruncate);
}

void BlockFile::openWriteKeeping(const ShortText& name) noexcept {
    openWith(name, Host::openWrite | Host::openCreate);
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
        hostFailed(IoStep::close);
    }
    fd_ = -1;
    identityKnown_ = false;
}

bool BlockFile::query(std::int64_t& size) noexcept {
    Host::FileFacts facts;
    if (hostCalls.facts(fd_, &facts) < 0) {
        hostFailed(IoStep::size);
        return false;
    }
    device_ = facts.device;
    identity_ = facts.identity;
    identityKnown_ = true;
    size = facts.size;
    return true;
}

std::int64_t BlockFile::size() noexcept {
    if (!usable()) {
        return 0;
    }
    std::int64_t size = 0;
    return query(size) ? size : 0;
}

void BlockFile::truncate() noexcept {
    if (!usable()) {
        return;
    }
    if (hostCalls.truncate(fd_, 0) < 0) {
        hostFailed(IoStep::write);
    }
}

bool BlockFile::sameFileAs(BlockFile& other) noexcept {
    if (fd_ < 0 || other.fd_ < 0) {
        return false;
    }
    std::int64_t size = 0;
    if ((!identityKnown_ && !query(size)) || (!other.identityKnown_ && !other.query(size))) {
        // Unknown is treated as the same file: the caller then leaves both alone.
        return true;
    }
    return device_ == other.device_ && identity_ == other.identity_;
}

std::size_t BlockFile::read(void* buffer, std::size_t count) noexcept {
    if (!usable() || count == 0) {
        return 0;
    }
    std::ptrdiff_t got = Host::readFull(fd_, buffer, count);
    if (got < 0) {
        hostFailed(IoStep::read);
        return 0;
    }
    if (static_cast<std::size_t>(got) < count) {
        recordIoFailure(IoCode::shortRead, IoStep::read, 0, name_.view());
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
        hostFailed(IoStep::write);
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
        std::ptrdiff_t moved = Host::copyRange(fd_, target.fd_, ask);
        if (moved > 0) {
            left -= static_cast<std::uint64_t>(moved);
        } else if (moved == 0) {
            recordIoFailure(IoCode::shortRead, IoStep::read, 0, name_.view());
            return;
        } else if (moved == Host::copyUnsupported) {
            kernelCopy = false;
        } else {
            // The host does not say which side failed; the bytes did not reach the target.
            target.hostFailed(IoStep::write);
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
