#pragma once
/// \file
/// The steps that the rewrite, the copy and putting a cut-off rewrite back share: a sync that
/// the program can turn off, moving bytes between two open files, what the host says about an
/// open file, and recording a failure or a refusal for a name.

#include <cstdint>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/LineFilesExport.hpp>
#include <zorv/ShortText.hpp>
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv::LineFiles::Rewrite {

/// Whether the units' rewrites sync (a program's own choice, see setSyncing).
extern bool syncsOn;

/// While one lives on a thread, the steps on that thread sync as it says, whatever `syncsOn`
/// says: a handle's own option (LineFile.hpp). Scopes nest.
class ZORV_LINEFILES_API SyncChoice {
public:
    explicit SyncChoice(bool on) noexcept;
    SyncChoice(const SyncChoice&) = delete;
    SyncChoice& operator=(const SyncChoice&) = delete;
    ~SyncChoice();

private:
    signed char previous_;
};

/// Whether the steps on this thread sync now: the innermost SyncChoice, else `syncsOn`.
[[nodiscard]] bool syncing() noexcept;

/// Syncs `file` when syncs are on: true when it is on stable storage or syncs are off.
bool syncIfOn(BlockFile& file) noexcept;

/// Records the host's failure of `step` for `name`.
void hostFailed(IoStep step, const ShortText& name) noexcept;

/// Records 5 (access denied) for `name`.
void refuse(const ShortText& name) noexcept;

/// Records 5 for `name`, with what is known of the cause and the way out (IoFailure::detail).
void refuse(const ShortText& name, std::string_view detail) noexcept;

/// Moves the `size` bytes of `from` to `to`, both from their current positions, never emptying
/// `to` first: its old bytes are overwritten in place. True when all of them came.
bool moveBytes(BlockFile& from, BlockFile& to, std::int64_t size) noexcept;

/// Moves the `size` bytes of `from` over the start of `to` (both positioned at their start)
/// and, when all of them came, sets the length of `to` to `size`. True when it is done.
bool copyOver(BlockFile& from, BlockFile& to, std::int64_t size) noexcept;

/// Whether the first `count` bytes of both files are the same (read from their start; both
/// left positioned after them). False with a code when a read failed.
bool sameStart(BlockFile& a, BlockFile& b, std::int64_t count) noexcept;

/// What the host says about an open file.
struct Facts {
    FileObject object;
    std::int64_t size = 0;
    std::uint32_t permissions = 0;
    std::uint32_t links = 0;
    bool owned = false;
    bool othersMayWrite = false;
    bool birthKnown = false;
};

/// Who the file is, as a record names it: the volume's lasting identity (never the device
/// number), the file number and the birth.
FileObject objectOf(const Host::FileFacts& facts) noexcept;

/// Fills `facts` for the open `file`; false with the code recorded when the host cannot tell.
bool factsOf(BlockFile& file, Facts& facts) noexcept;

}  // namespace zorv::LineFiles::Rewrite
