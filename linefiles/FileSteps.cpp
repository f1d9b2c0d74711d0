/*
 * Gives the steps built on open files and host calls a plain true or false, so that a caller can
 * chain them and stop at the first that fails. Whether a sync happens is settled by the thread's
 * own choice first and by one program-wide flag after it. Moving bytes starts wherever both files
 * stand, so the caller positions them; summing and comparing rewind their files themselves.
 */
#include "linefiles/FileSteps.hpp"

#include "runtime/BufferPool.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::Rewrite {

bool syncsOn = true;

namespace {
// -1 while no SyncChoice lives on the thread, else whether it syncs.
constinit thread_local signed char chosenSync = -1;
}  // namespace

// The initializer saves the outer choice before the body replaces it. A false scope inside a true
// one keeps 1 in `previous_`, sets 0, and its end brings 1 back. Scopes must therefore end in
// reverse order, on the thread that began them.
SyncChoice::SyncChoice(bool on) noexcept : previous_(chosenSync) { chosenSync = on ? 1 : 0; }

SyncChoice::~SyncChoice() { chosenSync = previous_; }

bool syncing() noexcept { return chosenSync < 0 ? syncsOn : chosenSync == 1; }

bool syncIfOn(BlockFile& file) noexcept { return !syncing() || file.sync(); }

void hostFailed(IoStep step, const ShortText& name) noexcept {
    Host::recordFailure(step, name.view());
}

void refuse(const ShortText& name) noexcept {
    recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name.view());
}

void refuse(const ShortText& name, std::string_view detail) noexcept {
    refuse(name);
    addIoFailureDetail(detail);
}

// A size of zero or less succeeds without touching either file, which also keeps a negative size
// from turning into a huge unsigned count.
bool moveBytes(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    // The whole file, however large, in one transfer: the host moves it in as many calls as
    // it needs.
    return size <= 0 || from.copyTo(to, static_cast<std::uint64_t>(size));
}

bool copyOver(BlockFile& from, BlockFile& to, std::int64_t size) noexcept {
    // The length is set last, so a failed move never cuts the old tail off `to`. With 10 old bytes
    // and a size of 6, bytes 0 to 5 are overwritten and then the file ends at 6. The open check
    // matters for size 0, where the move succeeds without looking at `to`.
    return moveBytes(from, to, size) && to.isOpen() && to.setLength(size);
}

bool checksumOf(BlockFile& file, std::int64_t count, std::uint64_t& sum) noexcept {
    // Read straight through: several pieces at a time where the pool has the room, summed as
    // one run.
    constexpr int pooledPieces = 4;
    static_assert(IoBuffer::capacity % journalChunk == 0, "pool buffers hold whole pieces");
    IoBuffer pooled(pooledPieces);
    unsigned char fallback[journalChunk];
    unsigned char* bytes =
        pooled.valid() ? reinterpret_cast<unsigned char*>(pooled.data()) : fallback;
    std::size_t capacity = pooled.valid() ? pooled.size() : sizeof fallback;
    sum = 0;
    if (!file.seek(0)) {
        return false;
    }
    for (std::int64_t at = 0; at < count;) {
        auto left = static_cast<std::uint64_t>(count - at);
        std::size_t want = left < capacity ? static_cast<std::size_t>(left) : capacity;
        // A short read fails too, so a file with fewer than `count` bytes gives false. `sum` then
        // covers just the runs before it and must not be used.
        if (file.read(bytes, want) != want) {
            return false;
        }
        sum += journalChecksumOfRun(bytes, want, at);
        at += static_cast<std::int64_t>(want);
    }
    return true;
}

bool sameStart(BlockFile& a, BlockFile& b, std::int64_t count) noexcept {
    if (!a.seek(0) || !b.seek(0)) {
        return false;
    }
    char left[4096];
    char right[4096];
    while (count > 0) {
        auto ask = static_cast<std::size_t>(count < 4096 ? count : 4096);
        // A file that ends early counts as different, just as a failed read does.
        if (a.read(left, ask) != ask || b.read(right, ask) != ask) {
            return false;
        }
        for (std::size_t i = 0; i < ask; ++i) {
            if (left[i] != right[i]) {
                return false;
            }
        }
        count -= static_cast<std::int64_t>(ask);
    }
    return true;
}

FileObject objectOf(const Host::FileFacts& facts) noexcept {
    return FileObject{facts.volume, facts.identity, facts.birth};
}

bool factsOf(BlockFile& file, Facts& facts) noexcept {
    Host::FileFacts host;
    // On failure `facts` keeps what it held before.
    if (hostCalls.facts(file.handle(), &host) < 0) {
        hostFailed(IoStep::size, file.name());
        return false;
    }
    facts.object = objectOf(host);
    facts.size = host.size;
    facts.permissions = host.permissions;
    facts.links = host.links;
    facts.owned = host.ownedByUser;
    facts.othersMayWrite = host.othersMayWrite;
    facts.birthKnown = host.birthKnown;
    return true;
}

}  // namespace zorv::LineFiles::Rewrite
