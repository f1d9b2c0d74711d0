#include "linefiles/LineEdits.hpp"

#include <cstring>
#include <initializer_list>

#include <zorv/IoError.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/RecoveryRecord.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv::LineFiles::Rewrite {

namespace {

using Kind = EditPiece::Kind;
using End = EditPiece::End;

constexpr std::string_view lfEnd = "\n";
constexpr std::string_view crLfEnd = "\r\n";

// Lines of a run; an open run's are not known.
std::int64_t lengthOf(const EditPiece& piece) noexcept {
    switch (piece.kind) {
    case Kind::old:
        return piece.last - piece.first;
    case Kind::text:
        return 1;
    case Kind::fill:
        return piece.last;
    }
    return 0;
}

// Measures the new content against the old: the first byte that differs, and the end of the
// last run that does not stand where it stood.
struct Measure {
    std::int64_t out = 0;
    std::int64_t kept = -1;
    std::int64_t changeEnd = 0;
    std::size_t endSize = 0;

    void changed(std::int64_t length) noexcept {
        if (kept < 0) {
            kept = out;
        }
        out += length;
        changeEnd = out;
    }
    bool old(std::int64_t from, std::int64_t to) noexcept {
        if (to > from) {
            if (from == out) {
                out += to - from;
            } else {
                changed(to - from);
            }
        }
        return true;
    }
    bool bytes(std::string_view text) noexcept {
        if (!text.empty()) {
            changed(static_cast<std::int64_t>(text.size()));
        }
        return true;
    }
    bool ends(std::int64_t count) noexcept {
        if (count > 0) {
            changed(count * static_cast<std::int64_t>(endSize));
        }
        return true;
    }
};

// Writes the new content from byte `kept` on, the old bytes taken from the copy.
// The copy holds the old bytes from `copyBase` on. Old bytes that stand where they stood are
// not written: no other run is written over them.
struct Write {
    BlockFile& file;
    BlockFile& copy;
    std::string_view end;
    std::int64_t kept;
    std::int64_t copyBase;
    std::int64_t out = 0;
    bool whole = true;
    bool passed = false;  // old bytes in place were passed: the file is not at `out`

    bool old(std::int64_t from, std::int64_t to) noexcept {
        std::int64_t length = to - from;
        if (!whole || length <= 0) {
            return whole;
        }
        if (out + length <= kept || from == out) {
            out += length;  // in place already
            passed = true;
            return true;
        }
        std::int64_t skip = kept > out ? kept - out : 0;
        whole = at(out + skip) && copy.seek(from + skip - copyBase) &&
                copy.copyTo(file, static_cast<std::uint64_t>(length - skip));
        out += length;
        return whole;
    }
    // Positions the file at `offset` after old bytes were passed.
    bool at(std::int64_t offset) noexcept {
        bool placed = !passed || offset <= kept || file.seek(offset);
        passed = false;
        return placed;
    }
    bool bytes(std::string_view text) noexcept {
        whole = whole && at(out) && file.write(text.data(), text.size());
        out += static_cast<std::int64_t>(text.size());
        return whole;
    }
    bool ends(std::int64_t count) noexcept {
        char run[1024];
        std::size_t perRun = sizeof run / end.size();
        for (std::size_t i = 0; i < perRun; ++i) {
            std::memcpy(run + i * end.size(), end.data(), end.size());
        }
        whole = whole && at(out);
        out += count * static_cast<std::int64_t>(end.size());
        while (whole && count > 0) {
            std::size_t now = count < static_cast<std::int64_t>(perRun)
                                  ? static_cast<std::size_t>(count)
                                  : perRun;
            whole = file.write(run, now * end.size());
            count -= static_cast<std::int64_t>(now);
        }
        return whole;
    }
};

// Writes a journal's recipe of the new bytes from `kept` on (see RecoveryRecord.hpp) into
// `recipe`, `room` bytes at most: `fits` false once they do not.
struct Describe {
    char* recipe;
    std::size_t room;
    std::int64_t kept;
    std::string_view end;
    // Texts go in as their checksums alone (`T`), for edits whose texts do not fit.
    bool textsBySum = false;
    std::size_t used = 0;
    std::int64_t out = 0;
    bool fits = true;

    // Puts the recipe's head: the line end of its `e` steps.
    void start() noexcept {
        fits = room >= 3 && end.size() <= 2;
        if (fits) {
            recipe[0] = static_cast<char>(end.size());
            std::memcpy(recipe + 1, end.data(), end.size());
            used = 3;
        }
    }
    // Puts a step: its letter, then each of `numbers` in `width` bytes.
    void step(char kind, std::initializer_list<std::uint64_t> numbers, std::size_t width) noexcept {
        fits = fits && room - used >= 1 + numbers.size() * width;
        if (!fits) {
            return;
        }
        recipe[used++] = kind;
        for (std::uint64_t number : numbers) {
            for (std::size_t i = 0; i < width; ++i) {
                recipe[used++] = static_cast<char>(number >> (8 * i));
            }
        }
    }
    bool old(std::int64_t from, std::int64_t to) noexcept {
        std::int64_t length = to - from;
        if (length <= 0) {
            return fits;
        }
        if (out + length > kept) {
            std::int64_t skip = kept > out ? kept - out : 0;
            auto count = static_cast<std::uint64_t>(length - skip);
            if (from == out) {
                step('p', {count}, 8);
            } else {
                fits = fits && from + skip >= kept;  // the journal holds no older byte
                step('o', {count, static_cast<std::uint64_t>(from + skip)}, 8);
            }
        }
        out += length;
        return fits;
    }
    bool bytes(std::string_view text) noexcept {
        if (!text.empty() && textsBySum) {
            TailSum sum;
            sum.add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
            step('T', {text.size(), sum.sum()}, 8);
            out += static_cast<std::int64_t>(text.size());
        } else if (!text.empty()) {
            fits = fits && room - used >= 3 + text.size();
            step('t', {text.size()}, 2);
            if (fits) {
                std::memcpy(recipe + used, text.data(), text.size());
                used += text.size();
            }
            out += static_cast<std::int64_t>(text.size());
        }
        return fits;
    }
    bool ends(std::int64_t count) noexcept {
        if (count > 0) {
            step('e', {static_cast<std::uint64_t>(count)}, 8);
            out += count * static_cast<std::int64_t>(end.size());
        }
        return fits;
    }
};

// Feeds the new bytes [kept, kept + span) as the rebuild will write them, in order, to `sum`
// (a TailSum, or a Gather), the old bytes read from `file`, which still holds the old content.
template <class Into>
struct FeedNew {
    BlockFile& file;
    std::string_view end;
    std::int64_t kept;
    std::int64_t span;
    Into& sum;
    std::int64_t out = 0;
    bool whole = true;

    // The part of the next `length` new bytes that the sum covers: [first, last) into them.
    bool covered(std::int64_t length, std::int64_t& first, std::int64_t& last) const noexcept {
        first = kept > out ? kept - out : 0;
        last = kept + span - out < length ? kept + span - out : length;
        return first < last;
    }
    bool old(std::int64_t from, std::int64_t to) noexcept {
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (whole && covered(to - from, first, last)) {
            unsigned char chunk[4096];
            whole = file.seek(from + first);
            for (std::int64_t at = first; whole && at < last;) {
                std::size_t want = last - at < 4096 ? static_cast<std::size_t>(last - at) : 4096;
                whole = file.read(chunk, want) == want;
                sum.add(chunk, want);
                at += static_cast<std::int64_t>(want);
            }
        }
        out += to > from ? to - from : 0;
        return whole;
    }
    bool bytes(std::string_view text) noexcept {
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (covered(static_cast<std::int64_t>(text.size()), first, last)) {
            sum.add(reinterpret_cast<const unsigned char*>(text.data()) + first,
                    static_cast<std::size_t>(last - first));
        }
        out += static_cast<std::int64_t>(text.size());
        return whole;
    }
    bool ends(std::int64_t count) noexcept {
        auto size = static_cast<std::int64_t>(end.size());
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (count > 0 && covered(count * size, first, last)) {
            for (std::int64_t at = first; at < last; ++at) {
                sum.add(reinterpret_cast<const unsigned char*>(end.data()) + at % size, 1);
            }
        }
        out += count > 0 ? count * size : 0;
        return whole;
    }
};

// Gathers bytes fed to it into `bytes`, which has room for all of them.
struct Gather {
    unsigned char* bytes;
    std::size_t length = 0;

    void add(const unsigned char* from, std::size_t count) noexcept {
        std::memcpy(bytes + length, from, count);
        length += count;
    }
};

}  // namespace

void EditRebuild::outOfRange() noexcept {
    recordIoFailure(IoCode::lineOutOfRange, IoStep::write, 0, name_.view());
}

void EditRebuild::insertAt(std::size_t at, const EditPiece& piece) noexcept {
    std::memmove(static_cast<void*>(pieces_ + at + 1), pieces_ + at,
                 (pieceCount_ - at) * sizeof(EditPiece));
    pieces_[at] = piece;
    ++pieceCount_;
}

void EditRebuild::removeAt(std::size_t at) noexcept {
    std::memmove(static_cast<void*>(pieces_ + at), pieces_ + at + 1,
                 (pieceCount_ - at - 1) * sizeof(EditPiece));
    --pieceCount_;
}

std::int64_t EditRebuild::total() const noexcept {
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        lines += lengthOf(pieces_[i]);
    }
    return lines;
}

// Reads the file to its end and gives the open run its last line: every run's length is then
// known.
bool EditRebuild::closeOpen(LineScan& scan) noexcept {
    if (!scan.toEnd()) {
        return false;
    }
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        if (pieces_[i].open) {
            pieces_[i].open = false;
            pieces_[i].last = scan.lines();
        }
    }
    return true;
}

// Finds the run that holds line `position` (from 0) of the content as the edits so far left
// it, and how far into it the line lies; with `between`, the place before that line, where one
// past the last is the end. The open run asks the file only as far as that line. False when
// there is none (or a read failed).
bool EditRebuild::locate(LineScan& scan, std::int64_t position, bool between, std::size_t& at,
                         std::int64_t& offset) noexcept {
    std::int64_t before = 0;
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        EditPiece& piece = pieces_[i];
        if (piece.open) {
            std::int64_t into = position - before;
            if (scan.exists(piece.first + into - (between ? 1 : 0))) {
                at = i;
                offset = into;
                return true;
            }
            if (scan.failed()) {
                return false;
            }
            piece.open = false;
            piece.last = scan.lines();
        }
        std::int64_t length = lengthOf(piece);
        if (position < before + length) {
            at = i;
            offset = position - before;
            return true;
        }
        before += length;
    }
    if (between && position == before) {
        at = pieceCount_;
        offset = 0;
        return true;
    }
    return false;
}

// Cuts run `at` so that a run starts `offset` lines into it: the index of that run.
std::size_t EditRebuild::splitAt(std::size_t at, std::int64_t offset) noexcept {
    if (at == pieceCount_ || offset == 0) {
        return at;
    }
    EditPiece& piece = pieces_[at];
    if (!piece.open && offset >= lengthOf(piece)) {
        return at + 1;
    }
    EditPiece rest = piece;
    if (piece.kind == Kind::old) {
        rest.first = piece.first + offset;
        piece.last = rest.first;
        piece.open = false;
    } else {
        rest.last = piece.last - offset;
        piece.last = offset;
    }
    insertAt(at + 1, rest);
    return at + 1;
}

bool EditRebuild::resolve(LineScan& scan) noexcept {
    pieceCount_ = 1;
    pieces_[0] = EditPiece{};
    pieces_[0].open = true;
    for (std::size_t e = 0; e < count_; ++e) {
        const LineEdit& edit = edits_[e];
        EditPiece line;
        line.kind = Kind::text;
        line.text = edit.text;
        std::int64_t position = edit.line - 1;
        std::size_t at = 0;
        std::int64_t offset = 0;
        switch (edit.kind) {
        case EditKind::append:
            if (!closeOpen(scan)) {
                return false;
            }
            insertAt(pieceCount_, line);
            continue;
        case EditKind::insert:
            if (!locate(scan, position, true, at, offset)) {
                break;
            }
            insertAt(splitAt(at, offset), line);
            continue;
        case EditKind::write:
        case EditKind::writeOrFill:
        case EditKind::erase:
            if (!locate(scan, position, false, at, offset)) {
                if (scan.failed() || edit.kind != EditKind::writeOrFill || !closeOpen(scan)) {
                    break;
                }
                EditPiece fill;
                fill.kind = Kind::fill;
                fill.last = position - total();
                insertAt(pieceCount_, fill);
                insertAt(pieceCount_, line);
                continue;
            }
            at = splitAt(at, offset);
            splitAt(at, 1);
            if (edit.kind == EditKind::erase) {
                removeAt(at);
            } else {
                EditPiece& replaced = pieces_[at];
                line.endOf = replaced.kind == Kind::old ? replaced.first : replaced.endOf;
                replaced = line;
            }
            continue;
        }
        if (!scan.failed()) {
            outOfRange();
        }
        return false;
    }
    return true;
}

// Gives each run its bytes of the old file, and the file's line end to new lines.
bool EditRebuild::layOut(LineScan& scan) noexcept {
    // The open run, always the last, either holds lines or ends the file where it starts;
    // once the end is known, every run is closed.
    if (pieceCount_ > 0 && pieces_[pieceCount_ - 1].open &&
        !scan.exists(pieces_[pieceCount_ - 1].first) && scan.failed()) {
        return false;
    }
    if (scan.atEnd() && !closeOpen(scan)) {
        return false;
    }
    bool known = scan.atEnd();
    bool noFinalEnd = known && scan.lines() > 0 && !scan.finalEnd();
    LineSpan first;
    if (!newEnd_.empty()) {
        fileEnd_ = newEnd_;
    } else if (scan.exists(0) && scan.span(0, first) && first.next > first.contentEnd) {
        fileEnd_ = first.next - first.contentEnd == 2 ? crLfEnd : lfEnd;
    } else {
        fileEnd_ = Host::nativeLineEnd();
    }
    if (scan.failed()) {
        return false;
    }
    std::size_t final = pieceCount_;
    for (std::size_t i = pieceCount_; i-- > 0;) {
        if (pieces_[i].open || lengthOf(pieces_[i]) > 0) {
            final = i;
            break;
        }
    }
    header_ = scan.dataStart();
    trailerFrom_ = known ? scan.dataEnd() : scan.size();
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        EditPiece& piece = pieces_[i];
        bool dropEnd = i == final && noFinalEnd;
        LineSpan span;
        piece.end = End::none;
        if (piece.kind == Kind::old) {
            if (piece.open) {
                if (!scan.span(piece.first, span)) {
                    return false;
                }
                piece.from = span.start;
                piece.to = scan.size();
                continue;
            }
            if (piece.last == piece.first) {
                piece.from = piece.to = 0;
                continue;
            }
            if (!scan.span(piece.first, span)) {
                return false;
            }
            piece.from = span.start;
            if (!scan.span(piece.last - 1, span)) {
                return false;
            }
            piece.to = dropEnd ? span.contentEnd : span.next;
            if (!dropEnd && span.next == span.contentEnd) {
                piece.end = End::file;  // the old last line, which had none, is last no more
            }
        } else if (piece.kind == Kind::text && !dropEnd) {
            piece.end = End::file;
            if (piece.endOf >= 0) {
                if (!scan.span(piece.endOf, span)) {
                    return false;
                }
                if (span.next > span.contentEnd) {
                    piece.end = End::oldBytes;
                    piece.endFrom = span.contentEnd;
                    piece.endTo = span.next;
                }
            }
        }
    }
    return true;
}

template <class Sink>
void EditRebuild::emit(Sink& sink) const noexcept {
    if (!sink.old(0, header_)) {
        return;
    }
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        const EditPiece& piece = pieces_[i];
        bool going = true;
        switch (piece.kind) {
        case Kind::old:
            going = sink.old(piece.from, piece.to);
            break;
        case Kind::text:
            going = sink.bytes(piece.text);
            break;
        case Kind::fill:
            going = sink.ends(piece.last);
            break;
        }
        if (going && piece.end == End::oldBytes) {
            going = sink.old(piece.endFrom, piece.endTo);
        } else if (going && piece.end == End::file) {
            going = sink.ends(1);
        }
        if (!going) {
            return;
        }
    }
    sink.old(trailerFrom_, oldSize_);
}

bool EditRebuild::planInPlace(BlockFile& file, std::int64_t size, std::int64_t& kept,
                              std::int64_t& end) noexcept {
    journal_ = true;
    if (!plan(file, size, kept)) {
        return false;
    }
    if (extent_.newSize == size) {
        end = extent_.changeEnd > kept ? extent_.changeEnd : -1;  // replaced in place, if at all
    } else {
        end = size;
    }
    return true;
}

bool EditRebuild::newBytes(BlockFile& file, std::int64_t kept, unsigned char* bytes,
                           std::size_t room, std::size_t& length, std::int64_t& newSize) noexcept {
    newSize = extent_.newSize;
    std::int64_t span =
        extent_.newSize == oldSize_ ? extent_.changeEnd - kept : extent_.newSize - kept;
    if (!journal_ || span < 0 || span > static_cast<std::int64_t>(room)) {
        return false;
    }
    Gather gather{bytes};
    FeedNew<Gather> feed{file, fileEnd_, kept, span, gather};
    emit(feed);
    length = gather.length;
    return feed.whole && gather.length == static_cast<std::size_t>(span);
}

bool EditRebuild::plan(BlockFile& copy, std::int64_t size, std::int64_t& kept) noexcept {
    oldSize_ = size;
    LineScan scan(copy.handle(), copy.name().view(), size, unitRules_, !unitRules_);
    // A line start that a memo knew holds only for the very file the memo was made for, as it
    // stood then: the stamp says so, read under the lock that no program using this library
    // changes the file without, and which a program that ignores it cannot change the file
    // without moving (MemoTable.hpp).
    Host::FileStamp seen;
    if (known_.line > 0 && hostCalls.stamp(copy.handle(), &seen) == 0 && seen.size == size &&
        LineMemo::stampOf(seen) == known_.stamp) {
        (void)scan.startAt(known_.line, known_.offset);
    }
    if (scan.failed() || !resolve(scan) || !layOut(scan)) {
        return false;
    }
    Measure measure;
    measure.endSize = fileEnd_.size();
    emit(measure);
    extent_.newSize = measure.out;
    extent_.kept = measure.kept < 0 ? measure.out : measure.kept;
    extent_.changeEnd = measure.kept < 0 ? measure.out : measure.changeEnd;
    kept = extent_.kept;
    return !scan.failed();
}

bool EditRebuild::splice(BlockFile& file, std::int64_t /*size*/, std::int64_t kept,
                         RecoveryRecord& record) noexcept {
    record.newSize = journal_ ? extent_.newSize : 0;
    if (!journal_) {
        return true;
    }
    // The new bytes, so that a put-back tells the states the rebuild can leave from a user's
    // edit: their recipe where it fits the record, with the texts or only their checksums;
    // else the checksum of them all, which costs a read of the old bytes they move.
    record.newKnown = true;
    for (bool textsBySum : {false, true}) {
        Describe describe{record.text, recipeRoom(record.scratchName.size()), kept, fileEnd_,
                          textsBySum};
        describe.start();
        emit(describe);
        record.textLength = describe.fits ? static_cast<std::uint16_t>(describe.used) : 0;
        if (describe.fits) {
            return true;
        }
    }
    TailSum sum;
    FeedNew<TailSum> summing{file, fileEnd_, kept, newSpan(record), sum};
    emit(summing);
    record.newChecksum = sum.sum();
    return summing.whole;
}

bool EditRebuild::build(BlockFile& file, BlockFile& copy, std::int64_t /*size*/,
                        std::int64_t kept) noexcept {
    bool inPlace = journal_ && extent_.newSize == oldSize_;
    Write write{file, copy, fileEnd_, kept, journal_ ? kept : 0};
    emit(write);
    return write.whole && (inPlace || file.setLength(extent_.newSize)) && syncIfOn(file);
}

}  // namespace zorv::LineFiles::Rewrite
