#pragma once
/// \file
/// The file that a read by line number reads: opened under the shared lock (or taken from the
/// handle that its memo holds, see HeldFiles.hpp), its stamp read under that lock, and at the
/// end either held open for the memo's next read or closed.
///
/// Internal to the library: not installed.

#include <cstdint>

#include <zorv/ShortText.hpp>
#include "linefiles/MemoTable.hpp"
#include "runtime/Host.hpp"
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::LineMemo {

struct HeldFile;

/// The memo a read goes through, and the file it may keep open between reads (none when null).
struct MemoPlace {
    Memo* memo = nullptr;
    HeldFile* held = nullptr;
    /// The reads may keep the bytes they read in the one block that the slots share.
    bool sharesKeptBytes = false;
    /// `held` lies outside the slots' table: a file held there is watched (see watchHeld).
    bool watchesHeld = false;
    /// Room for the names that putting a long path right makes (see PathRef.hpp).
    NameRoom room;
};

/// A file opened as a text file opened for reading opens it: the same host calls, their
/// failures recorded with the same codes.
class LockedFile {
public:
    explicit LockedFile(PathRef path) noexcept : name_(path) {}
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    /// Opens the regular file under a shared lock, through the handle that `place` (none when
    /// null) holds when it may; false, with the code recorded, when it does not open.
    bool open(const MemoPlace* place) noexcept;

    /// Closes the file, recording a failure of the close.
    void close() noexcept;

    /// Ends the read through `place`, whose memo is `memo` (or none): the file stays open, its
    /// lock given up, for the next read while the place holds files, the memo is trusted, the
    /// host allows it and no code is pending; it is closed otherwise, as `close` does.
    void finish(const MemoPlace* place, const Memo* memo) noexcept;

    [[nodiscard]] Host::Handle handle() const noexcept { return fd_; }
    /// The file's stamp as read under the lock, and the clock read just before it.
    [[nodiscard]] const Host::FileStamp& stamp() const noexcept { return stamp_; }
    [[nodiscard]] bool clockRead() const noexcept { return clockRead_; }
    [[nodiscard]] std::int64_t now() const noexcept { return now_; }

private:
    enum class HeldUse : std::uint8_t { none, locked, failed };

    HeldUse lockHeld(const MemoPlace* place) noexcept;
    bool stampRegular() noexcept;
    void shut() noexcept;
    void hostFailed(IoStep step) const noexcept;

    PathRef name_;
    Host::Handle fd_ = Host::noHandle;
    int watched_ = -1;  // the place among the watched held files of the file taken from one
    Host::FileStamp stamp_;
    bool clockRead_ = false;
    std::int64_t now_ = 0;
};

}  // namespace zorv::LineFiles::LineMemo
