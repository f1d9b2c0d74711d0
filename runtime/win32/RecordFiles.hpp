#pragma once
// The rewrite record on Windows, kept in two files beside the file it is for (F below):
//
//   F.zorv-pin      a second name (hard link) of F itself. While it stands, F's file object
//                   cannot go and its number cannot come back for another file; and F has two
//                   names, so a file with one name has no record, found in one call.
//   F.zorv-rewrite  the journal: the record's bytes behind a head that binds them to F and
//                   to the journal itself. Made new for each record, owned by the user, with an
//                   access list that lets only the user write it, under the name
//                   F.zorv-rewrite.zorv-rewrite; once it is whole there, the journal before it
//                   is destroyed and it takes the journal's name. Where the journal's name
//                   holds none, a whole one under the next name is the record (a kill came in
//                   between): a record replaced by the next one is never missing.
//
// The first record's journal is whole before its pin is made, and the pin goes first when the
// record is removed: the library never leaves a pin without a journal that counts, at any kill.
// A pin found so (its journal taken away, or put back as a copy or emptied) is a record whose
// bytes are gone: the file is refused until its owner accepts it, so that no program builds on
// it while a journal that may still come back is hidden elsewhere.
//
// A journal that a handle made stays open on it until the next record or the removal, which
// destroy it through that handle whatever name it has by then (emptied, and deleted as it
// closes): one that someone renamed away meanwhile and puts back later holds nothing. Journals
// found from the file alone (left by a program that ended or was killed) go by name.
//
// The journal's bytes, little-endian:
//
//     offset  size  what
//          0    16  "Zorv journal w1" and byte 0
//         16     8  the journal's volume serial number
//         24    16  the journal's 128-bit file id
//         40     8  F's volume serial number
//         48    16  F's 128-bit file id
//         64     2  length n of the record
//         66     n  the record
//
// A journal counts only when F has the pin as a second name, the journal has one name, its
// head names F and the journal itself as they are, and it is the user's own and writable by no
// one else: no content of a file and no copy of a journal (which is a new file object) can make
// one. The file calls never open these two names for a caller (see isRecordName).
//
// A record is found from the file: its pin beside the name the file was opened by, or, when the
// file has other names (hard links the user made, in any folder of its volume), beside any of
// them, since a rewrite made through one of those left it there. Any name of the file that ends
// in ".zorv-pin" (letter case aside) is such a pin: its journal has the same name with
// ".zorv-rewrite" in its place, and a pin with a journal is taken before one without. The names
// are listed with FindFirstFileNameW (see NameListing.hpp). Where the host cannot list a
// file's names (wine; file systems that answer that they cannot), only the pin beside the name
// used is found: a rewrite cut off through another name is then put right only through that
// name. Reading, removing and counting names all find the record in this one way.
// Streams and extended attributes would keep a record with the file object itself, but wine
// keeps neither (a stream name makes an ordinary file, setting an attribute is refused), so
// these two files are the one form that is the same on Windows and under wine.

#include <windows.h>

#include <cstddef>

namespace zorv::Win32 {

// The last error of readRecordFile for a pin without a journal that counts.
constexpr DWORD journalGone = ERROR_JOURNAL_ENTRY_DELETED;

// The record kept for the open file `file`: its length (at most `count` bytes copied), 0 when
// none stands, -1 with the last error set (access denied for a journal that another user made
// or could have written, or when the file's names could not be listed; journalGone for a pin
// without a journal that counts).
std::ptrdiff_t readRecordFile(HANDLE file, void* buffer, std::size_t count) noexcept;

// Sets the record for `file` to `count` bytes; -1 with the last error set, ERROR_NOT_SUPPORTED
// where the folder or its file system takes no pin or journal. `journal` is the journal that
// this handle made for the record before (or INVALID_HANDLE_VALUE), destroyed here once the new
// one is whole; then the new journal, open, for the file's own sync to flush (so that syncing
// off costs no flush here). After a failure it is the one before where the record before still
// stands, else INVALID_HANDLE_VALUE.
int writeRecordFile(HANDLE file, const void* buffer, std::size_t count, HANDLE& journal) noexcept;

// Removes the record for `file`, and destroys `journal`, the journal this handle made for it
// (INVALID_HANDLE_VALUE after); one that is not there is no failure. After a failure `journal`
// is kept where the record may still stand.
int removeRecordFile(HANDLE file, HANDLE& journal) noexcept;

// How many names the user gave `file`, which has `links` names: its pins not counted.
DWORD namesOf(HANDLE file, DWORD links) noexcept;

// Whether the last part of `path` is the name of a pin or a journal, folded as Win32 folds a
// name (letter case, trailing dots and spaces, a stream part after a colon).
bool isRecordName(const wchar_t* path) noexcept;

// Whether the open file's own final name is that of a pin or a journal (reached through a
// short 8.3 name, for instance).
bool opensRecordFile(HANDLE file) noexcept;

// After the file `from` took the name `to`, its pin and journal take the names beside `to`.
void moveRecordFiles(const wchar_t* from, const wchar_t* to) noexcept;

}  // namespace zorv::Win32
