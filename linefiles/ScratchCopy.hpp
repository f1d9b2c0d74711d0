#pragma once
/// \file
/// The slot's scratch copy before it takes a new copy: a scratch copy that may be the only
/// whole copy of a file's old content (it holds a record of a rewrite that is not proved
/// finished, or a first-format mark) is never overwritten, but set aside (see Recovery.hpp). A
/// copy is checked through its open, locked handle and acted on by name only while the name
/// still names it.
///
/// The names: a slot's copy is "DATA$$$$." and the slot number; a copy set aside is that name,
/// "." and 16 hexadecimal digits drawn afresh when it is set aside (never from a record, so
/// that no one can know the name beforehand), made without replacing anything and drawn again
/// when the name is taken.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zorv/BlockFile.hpp>
#include <zorv/ShortText.hpp>
#include "runtime/PathRef.hpp"

namespace zorv::LineFiles::Rewrite {

/// The permission bits of a scratch copy: the user's alone, whatever the file's, so that no
/// one else reads a record on it or writes one there.
inline constexpr std::uint32_t scratchBits = 0600;

/// Whether `base` (a name without its folder) is a scratch copy name, "DATA$$$$.N": a slot's
/// (0 to 22) or a handle's (23 on).
bool isScratchBase(std::string_view base) noexcept;
/// Whether `base` is a set-aside copy's name: a scratch copy name, "." and 16 hex digits.
bool isSetAsideBase(std::string_view base) noexcept;
/// Whether `name` is the name `copy` is set aside under: `copy`, "." and 16 hex digits.
bool isSetAsideOf(std::string_view name, std::string_view copy) noexcept;
/// The folder part of `name` (up to and with its last separator; empty for none) and the rest.
std::string_view folderOf(std::string_view name) noexcept;
std::string_view baseOf(std::string_view name) noexcept;

/// Draws a set-aside name for `name`: `name`, "." and 16 hex digits from the host's source of
/// unpredictable numbers. False with the code recorded when that failed.
bool drawAsideName(const ShortText& name, ShortText& aside) noexcept;

/// The name of the copy beside the file `file` that a rewrite with the random number `nonce`
/// works from: in the file's folder, "." and the file's own name, ".zorv-" and 16 hexadecimal
/// digits of the number, made in `room`; empty when it does not fit. Made from the file's path
/// and the number alone, so that nothing read from a file decides which file is written.
PathRef besideCopyName(PathRef file, const std::uint8_t (&nonce)[16], NameRoom room) noexcept;

/// As `besideCopyName`, in the folder `folder` in place of the file's own.
PathRef copyNameIn(PathRef folder, PathRef file, const std::uint8_t (&nonce)[16],
                   NameRoom room) noexcept;

/// Whether `copy` is the name of a handle's copy of `file` for `nonce` (`besideCopyName` or
/// `copyNameIn`, in any folder): such a copy is removed once its file is whole.
bool namesHandleCopy(std::string_view copy, PathRef file, const std::uint8_t (&nonce)[16]) noexcept;

/// The host's path for an ASCII-safe name of at most 255 bytes.
struct NamePath {
    explicit NamePath(const ShortText& name) noexcept {
        for (std::size_t i = 0; i < name.size(); ++i) {
            text[i] = name[i];
        }
        text[name.size()] = 0;
    }
    char text[ShortText::capacity + 1] = {};
};

/// Whether a name names an open scratch copy.
enum class Naming : std::uint8_t { names, moved, failed };

/// Whether `name` names the very file object that `scratch` holds open: `moved` when it names
/// another or none, `failed` with the host's code when the host could not tell.
Naming namingOf(BlockFile& scratch, const ShortText& name) noexcept;
/// As above, for a path of any length.
Naming namingOf(BlockFile& scratch, PathRef name) noexcept;

/// Gives the open `scratch` a set-aside name drawn afresh (`aside`) in place of `from`, never
/// over a file that exists (a name taken is drawn again), and syncs the folder: true when the
/// object moved is `scratch`. A name that another program changed meanwhile is moved back, and
/// 5 recorded; false with the host's code when the move failed.
bool moveAside(BlockFile& scratch, const ShortText& from, ShortText& aside) noexcept;
/// As above, for a path of any length; the name drawn is made in `room`.
bool moveAside(BlockFile& scratch, PathRef from, NameRoom room, PathRef& aside) noexcept;

/// Removes the copy `scratch` (open and locked) that `name` names, with its record: only while
/// the name still names it. True when it is gone or another program took it away.
bool removeCopy(BlockFile& scratch, PathRef name) noexcept;

/// Whether `scratch` (open and locked) may take a new copy of `file` (when given): only while
/// `name` still names it (another program may have replaced the copy since it was opened: then
/// the copy that `name` names now is taken, once), and not when it holds a record of a rewrite
/// that is not proved finished (unless the file still holds the very old content) or a
/// first-format mark, whose copy is kept, nor when its permission bits are wider than
/// `scratchBits`. Such a copy is set aside or, when it holds nothing of worth, removed, and a
/// new one takes its name (open and locked in its turn). False with a code when that failed,
/// or 5 when the name kept moving.
bool takeFitScratch(BlockFile& scratch, const ShortText& name, BlockFile* file) noexcept;

}  // namespace zorv::LineFiles::Rewrite
