#include "linefiles/LineEndRebuild.hpp"

#include <cstring>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "runtime/Host.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

constexpr char lineFeed = '\n';
constexpr char carriageReturn = '\r';
constexpr std::string_view lfEnd = "\n";
constexpr std::string_view crLfEnd = "\r\n";

// Bytes read from the copy at a time while looking for the line.
constexpr std::size_t scanBuffer = std::size_t{16} * 1024;

// Writes `count` copies of `end` to `file`.
bool writeEnds(BlockFile& file, std::string_view end, std::int64_t count) noexcept {
    char run[1024];
    std::size_t perRun = sizeof run / end.size();
    for (std::size_t i = 0; i < perRun; ++i) {
        std::memcpy(run + i * end.size(), end.data(), end.size());
    }
    while (count > 0) {
        std::size_t now =
            count < static_cast<std::int64_t>(perRun) ? static_cast<std::size_t>(count) : perRun;
        if (!file.write(run, now * end.size())) {
            return false;
        }
        count -= static_cast<std::int64_t>(now);
    }
    return true;
}

}  // namespace

// One pass over the copy, up to the line's LF (or over the whole copy when the line lies past
// the end): where the line starts, how it ends, and the file's first line end.
bool LineEndRebuild::plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept {
    char bytes[scanBuffer];
    std::int64_t position = 0;   // the file offset of bytes[0]
    std::int64_t lineStart = 0;  // where line `line` starts
    std::int64_t line = 0;
    std::string_view firstEnd;
    char before = 0;  // the byte before bytes[0]
    bool found = false;
    while (position < size && !found) {
        auto left = static_cast<std::uint64_t>(size - position);
        std::size_t ask = left < sizeof bytes ? static_cast<std::size_t>(left) : sizeof bytes;
        if (copy.read(bytes, ask) != ask) {
            return false;
        }
        std::size_t from = 0;
        if (position == 0 && skipByteOrderMark_ && ask >= 3 &&
            static_cast<unsigned char>(bytes[0]) == 0xEF &&
            static_cast<unsigned char>(bytes[1]) == 0xBB &&
            static_cast<unsigned char>(bytes[2]) == 0xBF) {
            from = 3;
            lineStart = 3;
        }
        while (from < ask) {
            const void* at = std::memchr(bytes + from, lineFeed, ask - from);
            if (at == nullptr) {
                break;
            }
            auto offset = static_cast<std::size_t>(static_cast<const char*>(at) - bytes);
            char previous = offset > 0 ? bytes[offset - 1] : before;
            bool crLf = previous == carriageReturn &&
                        position + static_cast<std::int64_t>(offset) > lineStart;
            if (firstEnd.empty()) {
                firstEnd = crLf ? crLfEnd : lfEnd;
            }
            if (line == linePos_) {
                ownEnd_ = crLf ? crLfEnd : lfEnd;
                after_ = position + static_cast<std::int64_t>(offset) + 1;
                found = true;
                break;
            }
            ++line;
            lineStart = position + static_cast<std::int64_t>(offset) + 1;
            from = offset + 1;
        }
        before = bytes[ask - 1];
        position += static_cast<std::int64_t>(ask);
    }
    switch (newEnd_) {
    case NewLineEnd::lineFeed:
        fileEnd_ = lfEnd;
        break;
    case NewLineEnd::carriageReturn:
        fileEnd_ = crLfEnd;
        break;
    case NewLineEnd::asFile:
        fileEnd_ = firstEnd.empty() ? Host::nativeLineEnd() : firstEnd;
        break;
    }
    if (found) {
        kept = lineStart;
        return true;
    }
    bool lastLineOpen = lineStart < size;  // the data ends inside a line: no final line end
    if (line == linePos_ && lastLineOpen) {
        // The last line, which has no line end: the new text keeps none either.
        kept = lineStart;
        after_ = size;
        ownEnd_ = {};
        return true;
    }
    std::int64_t lines = line + (lastLineOpen ? 1 : 0);
    kept = size;
    after_ = size;
    endLastLine_ = lastLineOpen;
    fill_ = linePos_ - lines;
    ownEnd_ = lastLineOpen ? std::string_view{} : fileEnd_;
    return true;
}

bool LineEndRebuild::build(BlockFile& file, BlockFile& copy, std::int64_t size,
                           std::int64_t kept) noexcept {
    std::int64_t written = 0;
    if (endLastLine_) {
        if (!file.write(fileEnd_.data(), fileEnd_.size())) {
            return false;
        }
        written += static_cast<std::int64_t>(fileEnd_.size());
    }
    if (!writeEnds(file, fileEnd_, fill_)) {
        return false;
    }
    written += fill_ * static_cast<std::int64_t>(fileEnd_.size());
    if (!file.write(text_.data(), text_.size()) || !file.write(ownEnd_.data(), ownEnd_.size())) {
        return false;
    }
    written += static_cast<std::int64_t>(text_.size() + ownEnd_.size());
    std::int64_t rest = size - after_;
    if (rest > 0 && !(copy.seek(after_) && copy.copyTo(file, static_cast<std::uint64_t>(rest)))) {
        return false;
    }
    return file.setLength(kept + written + rest) && syncIfOn(file);
}

// The new content is the old one with the empty lines, the new line and its end in place of
// the old line: every line end one of the two a record tells.
bool LineEndRebuild::splice(BlockFile& /*file*/, std::int64_t /*size*/, std::int64_t kept,
                            RecoveryRecord& record) noexcept {
    record.spliced = false;
    if (text_.size() > recordTextMost) {
        return true;
    }
    record.spliced = true;
    record.spliceStart = kept;
    record.spliceResume = after_;
    record.fillers = fill_ + (endLastLine_ ? 1 : 0);
    record.fillersEndInLf = fileEnd_ == lfEnd;
    record.lineEndsInNothing = ownEnd_.empty();
    record.lineEndsInLf = ownEnd_ == lfEnd;
    record.textLength = static_cast<std::uint16_t>(text_.size());
    std::memcpy(record.text, text_.data(), text_.size());
    return true;
}

}  // namespace zorv::LineFiles::Rewrite
