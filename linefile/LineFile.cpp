#include <zorv/LineFile.hpp>

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include <zorv/LineFiles.hpp>
#include "linefiles/LineMemo.hpp"
#include "linefiles/LineSlots.hpp"
#include "linefiles/MemoTable.hpp"
#include "linefiles/Recovery.hpp"
#include "linefiles/Rewrite.hpp"
#include "runtime/FileName.hpp"
#include "runtime/HandleLocks.hpp"
#include "runtime/Host.hpp"
#include "runtime/IoFailureRecord.hpp"

namespace zorv {
namespace {

namespace LineMemo = LineFiles::LineMemo;
namespace Rewrite = LineFiles::Rewrite;
using LineFiles::LineSlot;

static_assert(LineFiles::slotCount + LineFile::openLimit <= LineMemo::memoCount,
              "every handle has a line memo of its own, after the units' slots");

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char endOfText = 26;

// The buffer a range reads through: large enough that the host calls cost little beside the
// scan of the bytes.
constexpr std::size_t rangeBufferSize = std::size_t{64} * 1024;

// One handle of the table: the slot the engine works on (name, scratch copy, cursor), and the
// file a range over its lines holds open.
struct Entry {
    bool inUse = false;
    LineSlot slot;
    bool rangeOpen = false;
    Host::Handle rangeFile = Host::noHandle;
    char rangeBuffer[rangeBufferSize] = {};
};

// Constant-initialised, all entries free, like the units' slot table.
constinit std::array<Entry, LineFile::openLimit> entries;

// The lock over the engine's shared state. Made on first use, in storage of its own and never
// destroyed, so that a global's initialiser or destructor may use a handle whatever the order
// of start-up and exit (not every host's std::mutex is constant-initialised).
std::mutex& engineLock() noexcept {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static auto* const lock = new (storage) std::mutex;
    return *lock;
}

// What each thread keeps: the detail of its last failure, and the failed write whose code is
// pending on it.
struct ThreadState {
    IoFailure last;
    IoFailure pending;
};
constinit thread_local ThreadState threadState;

Entry& entryOf(int number) noexcept { return entries[static_cast<std::size_t>(number)]; }

int memoOf(int number) noexcept { return LineFiles::slotCount + number; }

// "DATA$$$$." and the handle's number after the units' slots, never a slot's own copy, in
// `folder` (the current folder when empty).
ShortText scratchNameOf(int number, std::string_view folder) noexcept {
    ShortText scratch(folder);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        scratch.append("/");
    }
    scratch.append("DATA$$$$.");
    int value = LineFiles::slotCount + number;
    char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    scratch.append({digits, sizeof digits});
    return scratch;
}

// One call on the engine: the lock held throughout, and the units' pending code and failure
// record set apart, so that the call's steps start from nothing pending and the units find
// their own state as it was.
class EngineCall {
public:
    EngineCall() noexcept
        : guard_(engineLock()), unitsCode_(pendingIoError), unitsFailure_(firstIoFailure()) {
        pendingIoError = 0;
    }
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    ~EngineCall() {
        putBackFirstIoFailure(unitsFailure_);
        pendingIoError = unitsCode_;
    }

    // Whether a step of the call failed so far.
    [[nodiscard]] static bool failed() noexcept { return pendingIoError != 0; }

    // The call's outcome: the code of its first failure in `ec` (cleared when none), and that
    // failure as the thread's last. True when nothing failed.
    static bool finish(std::error_code& ec) noexcept {
        if (pendingIoError == 0) {
            ec.clear();
            return true;
        }
        threadState.last = firstIoFailure();
        ec.assign(threadState.last.code, ioCategory());
        return false;
    }

private:
    std::lock_guard<std::mutex> guard_;
    std::uint16_t unitsCode_;
    IoFailure unitsFailure_;
};

void refuseClosed() noexcept { recordIoFailure(IoCode::notOpen, IoStep::none, 0, {}); }

// Whether `n` is a line number; records 201 when not.
bool validLine(std::int64_t n, const ShortText& name, IoStep step) noexcept {
    if (n >= 1 && n <= LineFile::lineLimit) {
        return true;
    }
    recordIoFailure(IoCode::lineOutOfRange, step, 0, name.view());
    return false;
}

// Opens `name` for reading and looks at it: a regular file, whose handle is given in `opened`
// (or closed when `opened` is null). False with the code recorded otherwise.
bool openRegular(const ShortText& name, Host::Handle* opened) noexcept {
    if (refuseName(name)) {
        return false;
    }
    HostPath path(name);
    Host::Handle handle = Host::open(path.text, Host::openRead);
    if (handle == Host::noHandle) {
        Host::recordFailure(IoStep::open, name.view());
        return false;
    }
    Host::FileStamp stamp;
    bool regular = false;
    if (hostCalls.stamp(handle, &stamp) < 0) {
        Host::recordFailure(IoStep::open, name.view());
    } else if (!stamp.regular) {
        recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name.view());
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

}  // namespace

LineFile::LineFile(std::string_view name, std::error_code& ec) noexcept : LineFile(name, {}, ec) {}

LineFile::LineFile(std::string_view name, std::string_view scratchFolder,
                   std::error_code& ec) noexcept {
    EngineCall call;
    ShortText text(name);
    if (openRegular(text, nullptr)) {
        for (int k = 0; k < openLimit; ++k) {
            Entry& entry = entryOf(k);
            if (!entry.inUse) {
                ShortText scratch = scratchNameOf(k, scratchFolder);
                if (refuseCutName(scratch)) {
                    break;
                }
                entry.inUse = true;
                entry.slot.isFree = false;
                entry.slot.name = text;
                entry.slot.scratchName = scratch;
                entry.slot.linePos = 0;
                LineMemo::release(memoOf(k));
                number_ = k;
                break;
            }
        }
        if (number_ < 0 && !EngineCall::failed()) {
            recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, name);
        }
    }
    EngineCall::finish(ec);
}

LineFile& LineFile::operator=(LineFile&& other) noexcept {
    if (this != &other) {
        close();
        number_ = other.number_;
        other.number_ = -1;
    }
    return *this;
}

void LineFile::close() noexcept {
    if (number_ < 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(engineLock());
    Entry& entry = entryOf(number_);
    LineMemo::release(memoOf(number_));
    entry.slot.name = ShortText{};
    entry.slot.isFree = true;
    entry.inUse = false;
    number_ = -1;
}

std::string_view LineFile::name() const noexcept {
    return number_ < 0 ? std::string_view{} : entryOf(number_).slot.name.view();
}

std::string LineFile::read(std::int64_t n, std::error_code& ec) const {
    std::string text;
    Collect collect{&text};
    {
        EngineCall call;
        if (number_ < 0) {
            refuseClosed();
        } else if (const ShortText& name = entryOf(number_).slot.name;
                   validLine(n, name, IoStep::read)) {
            LineMemo::LineSink sink{&Collect::take, &collect};
            LineMemo::WholeLine line = LineMemo::readWholeLineAt(
                memoOf(number_), name, static_cast<std::int32_t>(n - 1), &sink);
            if (!line.found && !EngineCall::failed()) {
                recordIoFailure(IoCode::lineOutOfRange, IoStep::read, 0, name.view());
            }
        }
        EngineCall::finish(ec);
    }
    if (!collect.grown) {
        throw std::bad_alloc();
    }
    if (ec) {
        text.clear();
    }
    return text;
}

void LineFile::write(std::int64_t n, std::string_view text, std::error_code& ec) noexcept {
    EngineCall call;
    if (number_ < 0) {
        refuseClosed();
    } else if (const IoFailure& pending = threadState.pending; pending.code != 0) {
        // The failed write may have left the only whole copy in the scratch copy: touch nothing.
        recordIoFailure(pending.code, pending.step, pending.hostError, pending.name.view());
    } else if (LineSlot& slot = entryOf(number_).slot; validLine(n, slot.name, IoStep::write)) {
        if (text.find_first_of(std::string_view("\r\x1a", 2)) != std::string_view::npos) {
            recordIoFailure(IoCode::lineEndInText, IoStep::write, 0, slot.name.view());
        } else {
            LineMemo::forget(memoOf(number_));
            slot.linePos = static_cast<std::int32_t>(n - 1);
            Rewrite::rewrite({slot.name, slot.scratchName, slot.linePos}, text);
            if (EngineCall::failed()) {
                threadState.pending = firstIoFailure();
            }
        }
    }
    EngineCall::finish(ec);
}

std::int64_t LineFile::count(std::error_code& ec) const noexcept {
    std::int64_t lines = 0;
    EngineCall call;
    if (number_ < 0) {
        refuseClosed();
    } else {
        const ShortText& name = entryOf(number_).slot.name;
        LineMemo::WholeLine last =
            LineMemo::readWholeLineAt(memoOf(number_), name, INT32_MAX, nullptr);
        if (last.found) {
            recordIoFailure(IoCode::lineOutOfRange, IoStep::read, 0, name.view());
        }
        lines = last.lines;
    }
    return EngineCall::finish(ec) ? lines : 0;
}

LineFile::Lines LineFile::lines(std::error_code& ec) const noexcept { return {number_, ec}; }

const IoFailure& LineFile::lastFailure() noexcept { return threadState.last; }

std::error_code LineFile::pending() noexcept {
    std::uint16_t code = threadState.pending.code;
    return code == 0 ? std::error_code{} : std::error_code{code, ioCategory()};
}

void LineFile::clearPending() noexcept { threadState.pending = IoFailure{}; }

// The range opens the file as a read by line number does: a regular file under a shared lock,
// put right first when a cut-off rewrite left a record. Its reads then take no lock of the
// library's: the file and the buffer are the handle's alone, and a failure is recorded only in
// the range and on the thread. The entry's range fields are the handle's, used by one thread at
// a time.
LineFile::Lines::Lines(int number, std::error_code& ec) noexcept : number_(number) {
    EngineCall call;
    if (number_ < 0) {
        refuseClosed();
    } else if (Entry& entry = entryOf(number_); entry.rangeOpen) {
        recordIoFailure(IoCode::tooManyOpenFiles, IoStep::open, 0, entry.slot.name.view());
    } else {
        const ShortText& name = entry.slot.name;
        for (int attempt = 0; attempt < 2 && !holdsFile_; ++attempt) {
            Host::Handle handle = Host::noHandle;
            if (!openRegular(name, &handle)) {
                break;
            }
            if (!lockHandles(handle, FileLock::shared, Host::noHandle, FileLock::shared,
                             name.view())) {
                Host::close(handle);
                break;
            }
            Rewrite::Standing standing = Rewrite::standingOf(handle, name);
            if (standing == Rewrite::Standing::whole) {
                entry.rangeFile = handle;
                entry.rangeOpen = true;
                holdsFile_ = true;
                break;
            }
            Host::close(handle);
            if (attempt == 1 || !Rewrite::putRightOrRefuse(standing, name)) {
                if (!EngineCall::failed()) {
                    recordIoFailure(IoCode::accessDenied, IoStep::open, 0, name.view());
                }
                break;
            }
        }
    }
    ended_ = !EngineCall::finish(ec);
    error_ = ec;
}

// Without the library's lock: a writer of this file may hold it while it waits for the file's
// lock, which this range gives up here.
LineFile::Lines::~Lines() {
    if (!holdsFile_) {
        return;
    }
    Entry& entry = entryOf(number_);
    Host::close(entry.rangeFile);
    entry.rangeFile = Host::noHandle;
    entry.rangeOpen = false;
}

LineFile::Lines::iterator LineFile::Lines::begin() {
    if (!started_) {
        started_ = true;
        next();
    }
    return iterator(this);
}

// A line as the engine reads one: up to its CR, its byte 26 or the end of the data; the CR and
// one LF directly after it are passed. Nothing follows a byte 26, nor a final line end.
void LineFile::Lines::next() {
    // A byte 26 in the buffer is found once, when it is filled: the lines then only look for
    // their CRs in front of it.
    if (ended_ || !fill() || begin_ == stop_) {
        ended_ = true;
        return;
    }
    const char* buffer = entryOf(number_).rangeBuffer;
    line_.clear();
    for (;;) {
        const void* found = std::memchr(buffer + begin_, carriageReturn, stop_ - begin_);
        std::size_t length =
            found != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(found) - (buffer + begin_))
                : stop_ - begin_;
        line_.append(buffer + begin_, length);
        begin_ += length;
        if (begin_ < stop_) {
            ++begin_;  // the CR, and one LF directly after it
            if (fill() && begin_ < stop_ && buffer[begin_] == lineFeed) {
                ++begin_;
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
    Entry& entry = entryOf(number_);
    offset_ += static_cast<std::int64_t>(end_);
    begin_ = end_ = 0;
    std::ptrdiff_t got =
        Host::readSomeAt(entry.rangeFile, entry.rangeBuffer, rangeBufferSize, offset_);
    if (got > 0) {
        end_ = static_cast<std::size_t>(got);
        const void* found = std::memchr(entry.rangeBuffer, endOfText, end_);
        stop_ = found != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(found) - entry.rangeBuffer)
                    : end_;
        return true;
    }
    dataEnded_ = true;
    if (got < 0) {
        int hostError = Host::lastError();
        IoFailure& last = threadState.last;
        last.code = Host::codeFor(hostError);
        last.hostError = hostError;
        last.step = IoStep::read;
        last.name = entry.slot.name;
        error_.assign(last.code, ioCategory());
        ended_ = true;
    }
    return false;
}

}  // namespace zorv
