#include <zorv/LineFile.hpp>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zorv/LineFiles.hpp>
#include "linefiles/FileSteps.hpp"
#include "linefiles/HeldFiles.hpp"
#include "linefiles/LineEdits.hpp"
#include "linefiles/LineMemo.hpp"
#include "linefiles/MemoTable.hpp"
#include "linefiles/Recovery.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/HandleLocks.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"
#include "runtime/IoScope.hpp"
#include "runtime/LineBytes.hpp"
#include "runtime/PathRef.hpp"

namespace zorv {

namespace LineMemo = LineFiles::LineMemo;
namespace Rewrite = LineFiles::Rewrite;

namespace {

using LineBytes::carriageReturn;
using LineBytes::endOfText;
using LineBytes::lineFeed;

// The buffer a range reads through: large enough that the host calls cost little beside the
// scan of the bytes.
constexpr std::size_t rangeBufferSize = std::size_t{64} * 1024;

}  // namespace

// The handle's one heap block: its options, its line memo, the file a range over its lines
// holds open with that range's buffer, and, after the block's fixed part, its path, the copy
// folder's and the room for the names made from them, each ended by byte 0.
struct LineFile::State {
    LineEnds lineEnds = LineEnds::detect;
    bool sync = true;
    PathRef path;
    PathRef folder;
    NameRoom room;
    LineMemo::Memo memo;
    LineMemo::HeldFile held;
    bool rangeOpen = false;
    Host::Handle rangeFile = Host::noHandle;
    // Aligned to a cache line: the host copies into it at its full speed.
    alignas(64) char rangeBuffer[rangeBufferSize];

    // Makes the block for `path` and `folder` (UTF-8); null when memory runs out.
    static State* make(const std::string& path, const std::string& folder) noexcept {
        // Three parts: a rewrite's copy name, and the two names of a put-back beside it.
        std::size_t roomSize = 3 * (path.size() + folder.size() + 2 * nameRoomExtra);
        std::size_t total = sizeof(State) + path.size() + 1 + folder.size() + 1 + roomSize;
        void* block = ::operator new (total, std::align_val_t{alignof(State)}, std::nothrow);
        if (block == nullptr) {
            return nullptr;
        }
        auto* state = new (block) State;
        char* tail = reinterpret_cast<char*>(state + 1);
        std::memcpy(tail, path.data(), path.size());
        tail[path.size()] = 0;
        state->path = {tail, path.size()};
        tail += path.size() + 1;
        std::memcpy(tail, folder.data(), folder.size());
        tail[folder.size()] = 0;
        state->folder = {tail, folder.size()};
        tail += folder.size() + 1;
        state->room = {tail, roomSize};
        state->memo.trusted = false;
        return state;
    }

    static void unmake(State* state) noexcept {
        LineMemo::drop(state->held);
        state->~State();
        ::operator delete (static_cast<void*>(state), std::align_val_t{alignof(State)});
    }

    [[nodiscard]] bool unitRules() const noexcept { return lineEnds == LineEnds::units; }

    [[nodiscard]] LineMemo::LineRules rules() const noexcept {
        return unitRules() ? LineMemo::unitRules : LineMemo::LineRules{true, true};
    }

    [[nodiscard]] LineMemo::MemoPlace place() noexcept { return {&memo, &held, false, true, room}; }
};

namespace {

// What each thread keeps: the detail of its last failure, and the failed write whose code is
// pending on it.
struct ThreadState {
    IoFailure last;
    IoFailure pending;
};
constinit thread_local ThreadState threadState;

// The code that tells the caller what the failure `failure` on the file `path` was, where the
// units' code says less: a folder, a lock held past the wait, a name that is no regular file, a
// path too long.
std::uint16_t telling(const IoFailure& failure, PathRef path) noexcept {
    switch (Host::errorKind(failure.hostError)) {
    case Host::ErrorKind::nameTooLong:
        return IoCode::pathTooLong;
    case Host::ErrorKind::isFolder:
        return IoCode::isFolder;
    case Host::ErrorKind::other:
        break;
    }
    if (failure.code == IoCode::accessDenied && failure.step == IoStep::lock) {
        return IoCode::lockedElsewhere;
    }
    // Refused on its facts, or (Windows) not opened at all: what the name names tells why.
    if (failure.code == IoCode::accessDenied && failure.step == IoStep::open && !path.empty()) {
        Host::FileStamp seen;
        if (hostCalls.nameStamp(path.text, &seen) == 0 && !seen.regular) {
            return seen.folder ? IoCode::isFolder : IoCode::notRegularFile;
        }
    }
    return failure.code;
}

// One call on the engine, in a scope of its own on the thread (IoScope.hpp): the steps start
// from nothing pending, record their failures in the scope alone, and take no lock of the
// library's, so that calls on other handles run beside it and the units find their own state
// as it was. The handle's sync option is in force, and its buffer serves the call's reads.
class EngineCall {
public:
    explicit EngineCall(const LineFile::State* state, char* buffer = nullptr) noexcept
        : scope_(buffer), sync_(state == nullptr || state->sync) {}
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    ~EngineCall() = default;

    // Whether a step of the call failed so far.
    [[nodiscard]] bool failed() const noexcept { return scope_.code != 0; }
    // The call's first failure.
    [[nodiscard]] const IoFailure& first() const noexcept { return scope_.first; }

    // The call's outcome: the code of its first failure in `ec` (cleared when none), and that
    // failure as the thread's last (cleared when none). True when nothing failed.
    bool finish(std::error_code& ec, PathRef path = {}) noexcept {
        if (scope_.code == 0) {
            threadState.last = IoFailure{};
            ec.clear();
            return true;
        }
        threadState.last = scope_.first;
        threadState.last.code = telling(threadState.last, path);
        ec.assign(threadState.last.code, ioCategory());
        return false;
    }

private:
    IoScope scope_;
    Rewrite::SyncChoice sync_;
};

// The handle's range buffer, lent to a call while no range holds it.
char* bufferOf(LineFile::State* state) noexcept {
    return state != nullptr && !state->rangeOpen ? state->rangeBuffer : nullptr;
}

void refuseClosed() noexcept { recordIoFailure(IoCode::notOpen, IoStep::none, 0, {}); }

// Whether `n` is a line number; records 201 when not.
bool validLine(std::int64_t n, PathRef path, IoStep step) noexcept {
    if (n >= 1 && n <= LineFile::lineLimit) {
        return true;
    }
    recordIoFailure(IoCode::lineOutOfRange, step, 0, path.view());
    return false;
}

// Opens `path` for reading and looks at it: a regular file, whose handle is given in `opened`
// (or closed when `opened` is null). False with the code recorded otherwise.
bool openRegular(PathRef path, Host::Handle* opened) noexcept {
    if (path.empty() || path.holdsZero()) {
        recordIoFailure(IoCode::fileNotFound, IoStep::open, 0, path.view());
        return false;
    }
    Host::Handle handle = Host::open(path.text, Host::openRead);
    if (handle == Host::noHandle) {
        Host::recordFailure(IoStep::open, path.view());
        return false;
    }
    Host::FileStamp stamp;
    bool regular = false;
    if (hostCalls.stamp(handle, &stamp) < 0) {
        Host::recordFailure(IoStep::open, path.view());
    } else if (!stamp.regular) {
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, path.view());
    } else {
        regular = true;
    }
    if (regular && opened != nullptr) {
        *opened = handle;
        return true;
    }
    Host::close(handle);
    return regular;
}

// Collects a line read whole into the caller's string; remembers when it could not grow.
struct Collect {
    std::string* text;
    bool grown = true;

    static void take(void* context, const char* bytes, std::size_t count) noexcept {
        auto* collect = static_cast<Collect*>(context);
        if (!collect->grown) {
            return;
        }
        try {
            collect->text->append(bytes, count);
        } catch (...) {
            collect->grown = false;
        }
    }
};

// A path's bytes in UTF-8, as the host calls take them.
std::string utf8Of(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Throws the filesystem error of the operation `operation` on `path` that failed with `ec`.
[[noreturn]] void fail(const char* operation, const std::filesystem::path& path,
                       std::error_code ec) {
    throw std::filesystem::filesystem_error(std::string("zorv::LineFile::") + operation, path, ec);
}

}  // namespace

LineFile::LineFile(const std::filesystem::path& path) : LineFile(path, Options{}) {}

LineFile::LineFile(const std::filesystem::path& path, const Options& options) {
    std::error_code ec;
    *this = LineFile(path, options, ec);
    if (ec) {
        fail("open", path, ec);
    }
}

LineFile::LineFile(const std::filesystem::path& path, std::error_code& ec) noexcept
    : LineFile(path, Options{}, ec) {}

LineFile::LineFile(const std::filesystem::path& path, const Options& options,
                   std::error_code& ec) noexcept {
    std::string text;
    std::string folder;
    try {
        text = utf8Of(path);
        folder = utf8Of(options.copyFolder);
    } catch (...) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return;
    }
    EngineCall call(nullptr);
    PathRef given(text.c_str(), text.size());
    if (openRegular(given, nullptr)) {
        state_ = State::make(text, folder);
        if (state_ == nullptr) {
            recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, given.view());
        } else {
            state_->lineEnds = options.lineEnds;
            state_->sync = options.sync;
        }
    }
    call.finish(ec, given);
}

LineFile& LineFile::operator=(LineFile&& other) noexcept {
    if (this != &other) {
        close();
        state_ = other.state_;
        other.state_ = nullptr;
    }
    return *this;
}

void LineFile::close() noexcept {
    if (state_ == nullptr) {
        return;
    }
    State::unmake(state_);
    state_ = nullptr;
}

std::filesystem::path LineFile::path() const {
    if (state_ == nullptr) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const char8_t*>(state_->path.text);
    return {std::u8string(bytes, state_->path.size)};
}

std::string_view LineFile::name() const noexcept {
    return state_ == nullptr ? std::string_view{} : state_->path.view();
}

LineFile::Options LineFile::options() const {
    Options options;
    if (state_ != nullptr) {
        options.lineEnds = state_->lineEnds;
        options.sync = state_->sync;
        const auto* bytes = reinterpret_cast<const char8_t*>(state_->folder.text);
        options.copyFolder = std::filesystem::path(std::u8string(bytes, state_->folder.size));
    }
    return options;
}

std::string LineFile::read(std::int64_t n) const {
    std::error_code ec;
    std::string text = read(n, ec);
    if (ec) {
        fail("read", path(), ec);
    }
    return text;
}

std::string LineFile::read(std::int64_t n, std::error_code& ec) const {
    std::string text;
    Collect collect{&text};
    {
        EngineCall call(state_, bufferOf(state_));
        PathRef path = state_ != nullptr ? state_->path : PathRef{};
        if (state_ == nullptr) {
            refuseClosed();
        } else if (validLine(n, path, IoStep::read)) {
            LineMemo::LineSink sink{&Collect::take, &collect};
            LineMemo::MemoPlace place = state_->place();
            LineMemo::WholeLine line = LineMemo::readWholeLineAt(
                place, path, static_cast<std::int32_t>(n - 1), state_->rules(), &sink);
            if (!line.found && !call.failed()) {
                recordIoFailure(IoCode::lineOutOfRange, IoStep::read, 0, path.view());
            }
        }
        call.finish(ec, path);
    }
    if (!collect.grown) {
        throw std::bad_alloc();
    }
    if (ec) {
        text.clear();
    }
    return text;
}

void LineFile::write(std::int64_t n, std::string_view text) {
    std::error_code ec;
    write(n, text, ec);
    if (ec) {
        fail("write", path(), ec);
    }
}

namespace {

// Whether `text` holds a line end of the file's kind: an LF or a final CR by the LF rules, a
// CR or a byte 26 by the units'.
bool endsLine(std::string_view text, bool unitRules) noexcept {
    if (unitRules) {
        return text.find_first_of(std::string_view("\r\x1a", 2)) != std::string_view::npos;
    }
    return text.find(lineFeed) != std::string_view::npos ||
           (!text.empty() && text.back() == carriageReturn);
}

// What new lines end in: the option's line end, or empty for the file's own.
std::string_view newLineEndOf(LineEnds lineEnds) noexcept {
    switch (lineEnds) {
    case LineEnds::lf:
        return "\n";
    case LineEnds::crlf:
    case LineEnds::units:
        return "\r\n";
    case LineEnds::detect:
        break;
    }
    return {};
}

// Whether the edits may run: each line number a line number and each text free of line ends;
// records 201 or 202 for the first that is not.
bool validEdits(const Rewrite::LineEdit* edits, std::size_t count, PathRef path,
                bool unitRules) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const Rewrite::LineEdit& edit = edits[i];
        if (edit.kind != Rewrite::EditKind::append && !validLine(edit.line, path, IoStep::write)) {
            return false;
        }
        if (edit.kind != Rewrite::EditKind::erase && endsLine(edit.text, unitRules)) {
            recordIoFailure(IoCode::lineEndInText, IoStep::write, 0, path.view());
            return false;
        }
    }
    return true;
}

}  // namespace

// The edits of one call or one batch, with the room their rebuild needs.
struct LineFile::EditList {
    const Rewrite::LineEdit* edits = nullptr;
    std::size_t count = 0;
    Rewrite::EditPiece* room = nullptr;
};

namespace {

// The line start that `memo` knows nearest before the first line that `count` edits can touch
// (each edit moves the lines after it by one at most), for the plan to count from while the
// file still has the memo's stamp; none when the memo proves nothing.
Rewrite::KnownStart knownStartOf(const LineMemo::Memo& memo, const Rewrite::LineEdit* edits,
                                 std::size_t count) noexcept {
    Rewrite::KnownStart known;
    if (!memo.trusted || !memo.recordMovesStamp || count == 0) {
        return known;
    }
    std::int64_t first = INT64_MAX;
    for (std::size_t i = 0; i < count; ++i) {
        if (edits[i].kind != Rewrite::EditKind::append && edits[i].line < first) {
            first = edits[i].line;
        }
    }
    auto moved = static_cast<std::int64_t>(count);
    std::int64_t target = first - 1 > moved ? first - 1 - moved : 0;
    std::uint64_t offset = 0;
    memo.bestStart(target, known.line, offset);
    known.offset = static_cast<std::int64_t>(offset);
    known.stamp = memo.stamp;
    return known;
}

}  // namespace

void LineFile::apply(const EditList& list, std::error_code& ec) noexcept {
    EngineCall call(state_, bufferOf(state_));
    PathRef path = state_ != nullptr ? state_->path : PathRef{};
    if (state_ == nullptr) {
        refuseClosed();
    } else if (const IoFailure& pending = threadState.pending; pending.code != 0) {
        // The failed write may have left its record standing: touch nothing until cleared.
        recordIoFailure(pending.code, pending.step, pending.hostError, pending.name.view());
    } else if (validEdits(list.edits, list.count, path, state_->unitRules())) {
        Rewrite::KnownStart known = knownStartOf(state_->memo, list.edits, list.count);
        LineMemo::forget(state_->memo);
        LineMemo::drop(state_->held);
        Rewrite::CopyPlace place{nullptr, state_->folder, state_->room};
        if (state_->unitRules() && list.count == 1 &&
            list.edits[0].kind == Rewrite::EditKind::writeOrFill) {
            // A write by the units' rules: the same bytes as the units write. A failure in the
            // copy is told as one of the file: the copy is the handle's.
            ShortText name(path.view());
            Rewrite::UnitLineRebuild rebuild(
                name, name, static_cast<std::int32_t>(list.edits[0].line - 1), list.edits[0].text);
            Rewrite::rewrite(path, place, rebuild);
        } else {
            Rewrite::EditRebuild rebuild(path, list.edits, list.count, list.room,
                                         state_->unitRules(), newLineEndOf(state_->lineEnds));
            rebuild.startFrom(known);
            Rewrite::rewrite(path, place, rebuild);
        }
        // A line number outside the file leaves nothing to put back.
        if (call.failed() && call.first().code != IoCode::lineOutOfRange) {
            threadState.pending = call.first();
        }
    }
    call.finish(ec, path);
}

void LineFile::applyOne(std::uint8_t kind, std::int64_t n, std::string_view text,
                        std::error_code& ec) noexcept {
    Rewrite::LineEdit edit{static_cast<Rewrite::EditKind>(kind), n, text};
    Rewrite::EditPiece room[Rewrite::EditRebuild::roomFor(1)];
    apply({&edit, 1, room}, ec);
}

void LineFile::write(std::int64_t n, std::string_view text, std::error_code& ec) noexcept {
    applyOne(static_cast<std::uint8_t>(Rewrite::EditKind::writeOrFill), n, text, ec);
}

void LineFile::insert(std::int64_t n, std::string_view text, std::error_code& ec) noexcept {
    applyOne(static_cast<std::uint8_t>(Rewrite::EditKind::insert), n, text, ec);
}

void LineFile::erase(std::int64_t n, std::error_code& ec) noexcept {
    applyOne(static_cast<std::uint8_t>(Rewrite::EditKind::erase), n, {}, ec);
}

void LineFile::append(std::string_view text, std::error_code& ec) noexcept {
    applyOne(static_cast<std::uint8_t>(Rewrite::EditKind::append), 0, text, ec);
}

void LineFile::insert(std::int64_t n, std::string_view text) {
    std::error_code ec;
    insert(n, text, ec);
    if (ec) {
        fail("insert", path(), ec);
    }
}

void LineFile::erase(std::int64_t n) {
    std::error_code ec;
    erase(n, ec);
    if (ec) {
        fail("erase", path(), ec);
    }
}

void LineFile::append(std::string_view text) {
    std::error_code ec;
    append(text, ec);
    if (ec) {
        fail("append", path(), ec);
    }
}

LineFile::Edit LineFile::edit() noexcept { return Edit(this); }

LineFile::Edit& LineFile::Edit::add(std::uint8_t kind, std::int64_t line, std::string_view text) {
    steps_.push_back({kind, line, texts_.size(), text.size()});
    try {
        texts_.append(text);
    } catch (...) {
        steps_.pop_back();
        throw;
    }
    return *this;
}

LineFile::Edit& LineFile::Edit::write(std::int64_t n, std::string_view text) {
    return add(static_cast<std::uint8_t>(Rewrite::EditKind::write), n, text);
}

LineFile::Edit& LineFile::Edit::insert(std::int64_t n, std::string_view text) {
    return add(static_cast<std::uint8_t>(Rewrite::EditKind::insert), n, text);
}

LineFile::Edit& LineFile::Edit::erase(std::int64_t n) {
    return add(static_cast<std::uint8_t>(Rewrite::EditKind::erase), n, {});
}

LineFile::Edit& LineFile::Edit::append(std::string_view text) {
    return add(static_cast<std::uint8_t>(Rewrite::EditKind::append), 0, text);
}

void LineFile::Edit::clear() noexcept {
    steps_.clear();
    texts_.clear();
}

void LineFile::Edit::commit() {
    std::error_code ec;
    commit(ec);
    if (ec) {
        fail("commit", file_ != nullptr ? file_->path() : std::filesystem::path{}, ec);
    }
}

void LineFile::Edit::commit(std::error_code& ec) {
    if (file_ == nullptr) {
        ec.assign(IoCode::notOpen, ioCategory());
        return;
    }
    std::vector<Rewrite::LineEdit> edits(steps_.size());
    std::vector<Rewrite::EditPiece> room(Rewrite::EditRebuild::roomFor(steps_.size()));
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        edits[i] = {static_cast<Rewrite::EditKind>(step.kind), step.line,
                    std::string_view(texts_).substr(step.offset, step.length)};
    }
    file_->apply({edits.data(), edits.size(), room.data()}, ec);
    if (!ec) {
        clear();
    }
}

bool LineFile::putRight() {
    std::error_code ec;
    bool stood = putRight(ec);
    if (ec) {
        fail("put right", path(), ec);
    }
    return stood;
}

bool LineFile::putRight(std::error_code& ec) noexcept {
    EngineCall call(state_);
    PathRef path = state_ != nullptr ? state_->path : PathRef{};
    bool stood = false;
    Host::Handle handle = Host::noHandle;
    if (state_ == nullptr) {
        refuseClosed();
    } else if (openRegular(path, &handle)) {
        bool locked =
            lockHandles(handle, FileLock::shared, Host::noHandle, FileLock::shared, path.view());
        Rewrite::Standing standing =
            locked ? Rewrite::standingOf(handle, path) : Rewrite::Standing::failed;
        Host::close(handle);
        if (locked && standing != Rewrite::Standing::whole) {
            stood = Rewrite::putRightOrRefuse(standing, path, state_->room);
            if (!stood && !call.failed()) {
                recordIoFailure(IoCode::accessDenied, IoStep::open, 0, path.view());
            }
        }
    }
    return call.finish(ec, path) && stood;
}

std::int64_t LineFile::count() const {
    std::error_code ec;
    std::int64_t lines = count(ec);
    if (ec) {
        fail("count", path(), ec);
    }
    return lines;
}

std::int64_t LineFile::count(std::error_code& ec) const noexcept {
    std::int64_t lines = 0;
    EngineCall call(state_, bufferOf(state_));
    PathRef path = state_ != nullptr ? state_->path : PathRef{};
    if (state_ == nullptr) {
        refuseClosed();
    } else {
        LineMemo::MemoPlace place = state_->place();
        LineMemo::WholeLine last =
            LineMemo::readWholeLineAt(place, path, INT32_MAX, state_->rules(), nullptr);
        if (last.found) {
            recordIoFailure(IoCode::lineOutOfRange, IoStep::read, 0, path.view());
        }
        lines = last.lines;
    }
    return call.finish(ec, path) ? lines : 0;
}

LineFile::Lines LineFile::lines() const { return Lines(state_); }

LineFile::Lines LineFile::lines(std::error_code& ec) const noexcept { return {state_, ec}; }

const IoFailure& LineFile::lastFailure() noexcept { return threadState.last; }

std::error_code LineFile::pending() noexcept {
    std::uint16_t code = threadState.pending.code;
    return code == 0 ? std::error_code{} : std::error_code{code, ioCategory()};
}

void LineFile::clearPending() noexcept { threadState.pending = IoFailure{}; }

// The range opens the file as a read by line number does: a regular file under a shared lock,
// put right first when a cut-off rewrite left a record. Its reads then take no lock of the
// library's: the file and the buffer are the handle's alone, and a failure is recorded only in
// the range and on the thread.
LineFile::Lines::Lines(State* state, std::error_code& ec) noexcept : state_(state) { open(ec); }

LineFile::Lines::Lines(State* state) : state_(state) {
    std::error_code ec;
    open(ec);
    if (ec) {
        const auto* bytes = state_ != nullptr ? state_->path.text : "";
        std::size_t size = state_ != nullptr ? state_->path.size : 0;
        fail("lines",
             std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(bytes), size)),
             ec);
    }
}

void LineFile::Lines::open(std::error_code& ec) noexcept {
    EngineCall call(state_);
    PathRef path = state_ != nullptr ? state_->path : PathRef{};
    if (state_ == nullptr) {
        refuseClosed();
    } else if (state_->rangeOpen) {
        recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, path.view());
    } else {
        for (int attempt = 0; attempt < 2 && !holdsFile_; ++attempt) {
            Host::Handle handle = Host::noHandle;
            if (!openRegular(path, &handle)) {
                break;
            }
            if (!lockHandles(handle, FileLock::shared, Host::noHandle, FileLock::shared,
                             path.view())) {
                Host::close(handle);
                break;
            }
            Rewrite::Standing standing = Rewrite::standingOf(handle, path);
            if (standing == Rewrite::Standing::whole) {
                state_->rangeFile = handle;
                state_->rangeOpen = true;
                holdsFile_ = true;
                break;
            }
            Host::close(handle);
            if (attempt == 1 || !Rewrite::putRightOrRefuse(standing, path, state_->room)) {
                if (!call.failed()) {
                    recordIoFailure(IoCode::accessDenied, IoStep::open, 0, path.view());
                }
                break;
            }
        }
    }
    ended_ = !call.finish(ec, path);
    error_ = ec;
}

LineFile::Lines::~Lines() {
    if (!holdsFile_) {
        return;
    }
    Host::close(state_->rangeFile);
    state_->rangeFile = Host::noHandle;
    state_->rangeOpen = false;
}

LineFile::Lines::iterator LineFile::Lines::begin() {
    if (!started_) {
        started_ = true;
        if (!state_->unitRules() && fill() && offset_ == 0 && end_ >= 3 &&
            static_cast<unsigned char>(state_->rangeBuffer[0]) == 0xEF &&
            static_cast<unsigned char>(state_->rangeBuffer[1]) == 0xBB &&
            static_cast<unsigned char>(state_->rangeBuffer[2]) == 0xBF) {
            begin_ = 3;  // a byte order mark is no part of line 1
        }
        next();
    }
    return iterator(this);
}

// A line by the LF rules: up to its LF, less a CR directly before it, or up to the end of the
// data. By the units' rules: up to its CR, its byte 26 or the end of the data, the CR and one LF
// directly after it passed. Nothing follows a byte 26 (units' rules), nor a final line end.
void LineFile::Lines::next() {
    bool units = state_->unitRules();
    // A byte 26 in the buffer is found once, when it is filled (`stop_`): the lines then only
    // look for their ends in front of it.
    if (ended_ || !fill() || begin_ == stop_) {
        ended_ = true;
        return;
    }
    const char ender = units ? carriageReturn : lineFeed;
    const char* buffer = state_->rangeBuffer;
    line_.clear();
    for (;;) {
        const void* found = std::memchr(buffer + begin_, ender, stop_ - begin_);
        std::size_t length =
            found != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(found) - (buffer + begin_))
                : stop_ - begin_;
        line_.append(buffer + begin_, length);
        begin_ += length;
        if (found != nullptr) {
            ++begin_;  // the line's end
            if (!units && !line_.empty() && line_.back() == carriageReturn) {
                line_.pop_back();  // the CR of a CR LF
            } else if (units && fill() && begin_ < stop_ && buffer[begin_] == lineFeed) {
                ++begin_;  // one LF directly after the CR
            }
            return;
        }
        if (begin_ < end_ || !fill()) {
            return;  // in front of a byte 26, or at the end of the data
        }
    }
}

bool LineFile::Lines::fill() noexcept {
    if (begin_ < end_) {
        return true;
    }
    if (dataEnded_ || ended_) {
        return false;
    }
    offset_ += static_cast<std::int64_t>(end_);
    begin_ = end_ = 0;
    std::ptrdiff_t got =
        Host::readSomeAt(state_->rangeFile, state_->rangeBuffer, rangeBufferSize, offset_);
    if (got > 0) {
        end_ = static_cast<std::size_t>(got);
        stop_ = end_;
        if (state_->unitRules()) {
            const void* found = std::memchr(state_->rangeBuffer, endOfText, end_);
            if (found != nullptr) {
                stop_ =
                    static_cast<std::size_t>(static_cast<const char*>(found) - state_->rangeBuffer);
            }
        }
        return true;
    }
    dataEnded_ = true;
    if (got < 0) {
        int hostError = Host::lastError();
        IoFailure& last = threadState.last;
        last.code = Host::codeFor(hostError);
        last.hostError = hostError;
        last.step = IoStep::read;
        last.name = state_->path.view();
        error_.assign(last.code, ioCategory());
        ended_ = true;
    }
    return false;
}

}  // namespace zorv
