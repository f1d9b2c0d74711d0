#pragma once
/// \file
/// The bulk steps that a line rewrite takes on text files: working on a handle that a block
/// file holds, copying runs of lines, and telling what moved. Internal to the library (not
/// installed): the line-file rewrite is their one user.

#include <cstdint>

#include <zorv/ShortText.hpp>
#include <zorv/TextFile.hpp>

namespace zorv {

/// The rewrite's view of a TextFile.
struct TextFileRewriting {
    /// Works on the open host handle `handle` from its current position, for reading or for
    /// writing; `name` is for the diagnosis of a failure. close() writes out the output and
    /// leaves the handle open, for its owner to close.
    static void openOn(TextFile& file, Host::Handle handle, bool forWriting,
                       const ShortText& name) noexcept {
        file.openOn(handle, forWriting, name);
    }
    /// The host handle of the open file (`Host::noHandle` when closed), for the steps a caller adds
    /// on it.
    static Host::Handle handleOf(const TextFile& file) noexcept { return file.fd_; }
    /// Ends the data, for reading, after `size` bytes from where the file was opened.
    static void limitTo(TextFile& file, std::uint64_t size) noexcept { file.limitTo(size); }
    /// Passes the whole CR LF lines ahead, at most `count`, as long as each is one that
    /// copyLineTo would write again byte for byte: the lines passed; `passed` grows by their
    /// bytes.
    static std::int64_t passUnchangedLines(TextFile& file, std::int64_t count,
                                           std::int64_t& passed) noexcept {
        return file.passUnchangedLines(count, passed);
    }
    /// As `count` calls of copyLineTo, with the same effects; runs of CR LF lines move in bulk.
    static void copyLinesTo(TextFile& from, TextFile& to, std::int64_t count) noexcept {
        from.copyLinesTo(to, count);
    }
    /// As calls of copyLineTo while atEnd is false, with the same effects.
    static void copyRestTo(TextFile& from, TextFile& to) noexcept { from.copyRestTo(to); }
    /// Writes every byte left (a byte 26 and what follows included) to `to` unchanged.
    static void copyBytesTo(TextFile& from, TextFile& to) noexcept { from.copyBytesTo(to); }
    /// Whether the data ended before `size` bytes had come since the file was opened.
    static bool endedBefore(const TextFile& file, std::uint64_t size) noexcept {
        return file.endedBefore(size);
    }
    /// Bytes handed to the host for writing since the file was opened.
    static std::uint64_t sent(const TextFile& file) noexcept { return file.sent(); }
};

}  // namespace zorv
