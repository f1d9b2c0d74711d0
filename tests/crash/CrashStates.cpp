/*
 * Records the changes a run makes to the files of the current folder as a list of events, then
 * builds the folders a crash could have left and checks what a recovery makes of them. While a
 * Recorder lives, hooks in zorv::hostCalls do the real call and append an event. A replay applies
 * the events up to a cut with chosen unsynced writes lost, materialise() puts the result on disk,
 * and checkCuts() runs the recovery and compares the file with the allowed versions. Recorder
 * state and file identities are globals tied to the current folder, so recordings must not
 * overlap.
 */
#include "tests/crash/CrashStates.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "runtime/Host.hpp"
#include "runtime/posix/Descriptors.hpp"

namespace Crash {

// The number returned is the file's place in both `fileNames` and `identities`, and events refer
// to files by it. Existing files therefore have to be added before the events create others.
int Trace::addExisting(const std::string& name, const StoredFile& file) {
    int index = static_cast<int>(fileNames.size());
    fileNames.push_back(name);
    identities.push_back(file.identity);
    before[name] = file;
    beforeFiles[name] = index;
    return index;
}

namespace {

// At most 24 bytes are shown, one by one; control bytes other than CR and LF, and bytes outside
// ASCII, become "?". The dots depend on the full length, not on the shown text, which escapes can
// make longer than 24.
std::string shortBytes(const std::string& bytes) {
    std::string shown;
    for (char c : bytes.substr(0, 24)) {
        shown += c >= ' ' && c < 127 ? std::string(1, c)
                 : c == '\r'         ? "\\r"
                 : c == '\n'         ? "\\n"
                                     : "?";
    }
    return bytes.size() > 24 ? shown + "..." : shown;
}

}  // namespace

// With "f" as file 0, "g" as file 1 and no step names, a write reads: call 7 (0): write 3 bytes to
// g#1 at 0 "new". The number after "#" tells apart files that had the same name one after the
// other. CrashModelTest looks for such text in the reported losses.
std::string describe(const Trace& trace, std::size_t index) {
    if (index >= trace.events.size()) {
        return "after the last call";
    }
    const Event& event = trace.events[index];
    // A folder sync belongs to no file, so its event's own name stands in.
    std::string file = event.file >= 0 ? trace.fileNames[static_cast<std::size_t>(event.file)] +
                                             "#" + std::to_string(event.file)
                                       : event.name;
    std::string step = static_cast<std::size_t>(event.step) < trace.stepNames.size()
                           ? trace.stepNames[static_cast<std::size_t>(event.step)]
                           : std::to_string(event.step);
    std::string what;
    switch (event.change) {
    case Change::create:
        what = "create " + file;
        break;
    case Change::remove:
        what = "remove " + file;
        break;
    case Change::truncate:
        what = "truncate " + file + " to " + std::to_string(event.offset);
        break;
    case Change::write:
        what = "write " + std::to_string(event.bytes.size()) + " bytes to " + file + " at " +
               std::to_string(event.offset) + " \"" + shortBytes(event.bytes) + "\"";
        break;
    case Change::sync:
        what = "sync " + file;
        break;
    case Change::syncFolder:
        what = "sync the folder of " + file;
        break;
    case Change::permissions:
        what = "set the permissions of " + file;
        break;
    case Change::record:
        // For a record event `offset` is a flag, not a position: nonzero sets the record, zero
        // removes it.
        what = (event.offset != 0 ? "set the record of " : "remove the record of ") + file;
        break;
    case Change::rename:
        // A rename event carries the new name in `bytes`.
        what = "rename " + file + " to " + event.bytes;
        break;
    }
    return "call " + std::to_string(index) + " (" + step + "): " + what;
}

namespace {

// The stored state as the events of a trace are applied one after the other.
class Replayer {
public:
    // There is a slot for every file number of the trace, those created later included, so
    // `files_` never grows during a replay. The trace is held by address and has to outlive the
    // replayer and its copies.
    explicit Replayer(const Trace& trace) : trace_(&trace), files_(trace.fileNames.size()) {
        for (const auto& [name, index] : trace.beforeFiles) {
            files_[static_cast<std::size_t>(index)] = trace.before.at(name);
            names_[name] = index;
        }
    }

    // Applies the events up to `point`; those whose `lost` entry is set are lost.
    void applyUntil(std::size_t point, const std::vector<bool>& lost, LostTail tail) {
        // Goes on from where the last call stopped, so a replayer can be moved forward in stages
        // but not back. A `lost` vector shorter than the trace is allowed: events past its end
        // count as kept, and an empty one loses nothing.
        for (; next_ < point && next_ < trace_->events.size(); ++next_) {
            apply(trace_->events[next_], next_ < lost.size() && lost[next_], tail);
        }
    }

    [[nodiscard]] bool tailMattered() const { return tailMattered_; }

    // Moves the contents out, which is why it is called on an expiring replayer. Files whose name
    // was removed still have a slot but do not appear here.
    [[nodiscard]] Folder folder() && {
        Folder folder;
        for (const auto& [name, index] : names_) {
            folder[name] = std::move(files_[static_cast<std::size_t>(index)]);
        }
        return folder;
    }

private:
    void apply(const Event& event, bool lost, LostTail tail) {
        // Null for a folder sync, whose file number is -1; the cases that use the pointer all
        // concern a file.
        StoredFile* file =
            event.file >= 0 ? &files_[static_cast<std::size_t>(event.file)] : nullptr;
        switch (event.change) {
        // A hand-built trace may give no identities for the files it creates; such a file gets -1
        // and is later built as a new host file.
        case Change::create:
            *file = StoredFile{std::string(), event.permissions,
                               static_cast<std::size_t>(event.file) < trace_->identities.size()
                                   ? trace_->identities[static_cast<std::size_t>(event.file)]
                                   : -1};
            // The name now leads to the new number. A name removed and created again thus starts
            // empty, with nothing left of the earlier file.
            names_[event.name] = event.file;
            break;
        case Change::remove:
            names_.erase(event.name);
            break;
        case Change::truncate:
            // Works in both directions: a length beyond the end fills up with zeros.
            file->bytes.resize(static_cast<std::size_t>(event.offset), '\0');
            break;
        case Change::write: {
            std::string& bytes = file->bytes;
            auto offset = static_cast<std::size_t>(event.offset);
            std::size_t end = offset + event.bytes.size();
            // A lost write leaves the bytes inside the old size as they were. Beyond it there are
            // two outcomes: with "abXYef", losing "PQRS" at 5 would end at 9, so `zeros` gives
            // "abXYef" and three zero bytes, while `shorter` leaves the six bytes.
            if (lost) {
                if (end > bytes.size()) {
                    tailMattered_ = true;
                    if (tail == LostTail::zeros) {
                        bytes.resize(end, '\0');
                    }
                }
                break;
            }
            // A write past the end leaves a gap of zeros. Closing it first also keeps the
            // subtraction below from wrapping around.
            if (offset > bytes.size()) {
                bytes.resize(offset, '\0');
            }
            // The part over existing bytes replaces them and the rest is appended. For "PQRS" at 5
            // in "abXYef", `inside` is min(4, 1) = 1: "P" takes the place of "f" and "QRS"
            // follows, giving "abXYePQRS".
            std::size_t inside = std::min(event.bytes.size(), bytes.size() - offset);
            bytes.replace(offset, inside, event.bytes, 0, inside);
            bytes.append(event.bytes, inside);
            break;
        }
        case Change::permissions:
            file->permissions = event.permissions;
            break;
        case Change::record:
            // `recorded` is kept apart from the bytes because a record of no bytes is still a
            // record.
            file->recorded = event.offset != 0;
            file->record = file->recorded ? event.bytes : std::string();
            break;
        case Change::rename: {
            auto from = names_.find(event.name);
            if (from != names_.end()) {
                // The number is copied before the erase, which ends the iterator. If the new name
                // was in use, it now leads to the renamed file and the old one drops out of the
                // folder.
                int index = from->second;
                names_.erase(from);
                names_[event.bytes] = index;
            }
            break;
        }
        // Syncs change no content. They count in unsyncedWrites() and isBarrier(), which decide
        // what may be lost.
        case Change::sync:
        case Change::syncFolder:
            break;
        }
    }

    const Trace* trace_;
    std::vector<StoredFile> files_;
    std::map<std::string, int> names_;
    std::size_t next_ = 0;
    bool tailMattered_ = false;
};

}  // namespace

// Replays from the very beginning each time; `tailMattered` may be null. It tells whether a lost
// write reached past the end, that is, whether the two kinds of tail give different steps.
Folder replay(const Trace& trace, std::size_t point, const std::vector<bool>& lost, LostTail tail,
              bool* tailMattered) {
    Replayer replayer(trace);
    replayer.applyUntil(point, lost, tail);
    if (tailMattered != nullptr) {
        *tailMattered = replayer.tailMattered();
    }
    return std::move(replayer).folder();
}

// Walks back from the cut, so that a sync is met before the writes it made durable. Only a sync of
// the same file counts, not one of another file or of the folder. With f written at 0 and 1,
// synced at 2, then written at 4 and 5, and g written at 7, the cut at 8 gives 4, 5 and 7.
std::vector<std::size_t> unsyncedWrites(const Trace& trace, std::size_t point) {
    std::vector<bool> syncedLater(trace.fileNames.size(), false);
    std::vector<std::size_t> writes;
    for (std::size_t i = std::min(point, trace.events.size()); i-- > 0;) {
        const Event& event = trace.events[i];
        if (event.change == Change::sync) {
            syncedLater[static_cast<std::size_t>(event.file)] = true;
        } else if (event.change == Change::write &&
                   !syncedLater[static_cast<std::size_t>(event.file)]) {
            writes.push_back(i);
        }
    }
    // checkCuts() takes the first entry as the earliest write that may be lost, so the order has
    // to be ascending.
    std::reverse(writes.begin(), writes.end());
    return writes;
}

// ---- file identities

namespace {

// Whether this folder exists also decides if identities are in use at all: readFolder() and
// materialise() look for it. Being a directory, it is passed over when they go through the regular
// files.
constexpr const char* waitingFolder = ".crash-files";

// The host's file number of each identity handed out in this folder.
std::map<ino_t, int> identityOfNumber;
// The next identity to give; numbers are not reused until startIdentities() begins afresh.
int identitiesGiven = 0;

// Identity 3 waits as ".crash-files/3". Moving a file there by rename keeps its file number, which
// a copy would not.
std::string waitingPath(int identity) {
    return std::string(waitingFolder) + "/" + std::to_string(identity);
}

// Starts the identities afresh in a folder that has none yet.
void startIdentities() {
    struct stat info {};
    // A folder that already has the waiting folder keeps its identities, so a recorder for a
    // recovery goes on with those of the first recording. In a new folder the old file numbers
    // mean nothing and are dropped.
    if (::stat(waitingFolder, &info) != 0) {
        ::mkdir(waitingFolder, 0700);
        identityOfNumber.clear();
        identitiesGiven = 0;
    }
}

// With `give` false an unknown file yields -1 and nothing is stored, so a caller can ask without
// making a file one to be kept.
int identityOf(const struct stat& info, bool give) {
    auto known = identityOfNumber.find(info.st_ino);
    if (known != identityOfNumber.end()) {
        return known->second;
    }
    if (!give) {
        return -1;
    }
    int identity = identitiesGiven++;
    identityOfNumber[info.st_ino] = identity;
    return identity;
}

// Whether the host file of `identity` is still there, waiting.
bool waiting(int identity) {
    struct stat info {};
    return ::stat(waitingPath(identity).c_str(), &info) == 0;
}

}  // namespace

// ---- the recorder

namespace {

// Descriptors at or above this pass through the hooks without being tracked.
constexpr int maxDescriptors = 1024;

// Set while a Recorder lives and null otherwise. The recording hooks use it unchecked, so they
// must not stay in place after the recorder ends.
Trace* recording = nullptr;
bool kernelCopyOn = true;
int currentStep = 0;
// The names present at this moment in the run and their file numbers, kept in step with creations,
// removals and renames.
std::map<std::string, int> liveNames;
// The file number behind each open descriptor, -1 for none. Zero is a valid file number, so the
// Recorder fills the table with -1 before use.
int descriptorFiles[maxDescriptors];

// In the folder /tmp/run both "./f" and "/tmp/run/f" become "f", so that all spellings find the
// same entry in `liveNames`. A path elsewhere stays as given.
std::string nameOf(const char* path) {
    std::string name = path;
    if (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    // A full name in the current folder (as a rewrite record names its scratch copy) is the
    // same file as the bare name.
    char folder[4096];
    if (::getcwd(folder, sizeof folder) != nullptr) {
        std::string prefix = std::string(folder) + "/";
        if (name.rfind(prefix, 0) == 0) {
            name.erase(0, prefix.size());
        }
    }
    return name;
}

int fileOf(int fd) { return fd >= 0 && fd < maxDescriptors ? descriptorFiles[fd] : -1; }

// Stamps the step here, so the hooks need not set it. `recording` has to be set.
void record(Event event) {
    event.step = currentStep;
    recording->events.push_back(std::move(event));
}

// Asking for the position moves nothing, and errno is put back, so the code under test sees the
// errors of its own calls alone.
std::int64_t positionOf(int fd) {
    int error = errno;
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    errno = error;
    return static_cast<std::int64_t>(position);
}

zorv::Host::Handle recordOpen(const char* path, unsigned flags, std::uint32_t permissions) {
    int error = errno;
    struct stat info {};
    // Looked up before the open, since afterwards a file just created looks like one that was
    // there. A failed lookup must not show in errno.
    bool existed = ::stat(path, &info) == 0;
    errno = error;
    zorv::Host::Handle handle = zorv::realHostCalls.open(path, flags, permissions);
    const int fd = zorv::Posix::descriptorOf(handle);
    if (fd < 0 || fd >= maxDescriptors) {
        return handle;
    }
    std::string name = nameOf(path);
    auto known = liveNames.find(name);
    int file = -1;
    if (!existed || known == liveNames.end()) {
        // A name that the run creates (one that existed unseen is taken as created too).
        file = static_cast<int>(recording->fileNames.size());
        recording->fileNames.push_back(name);
        liveNames[name] = file;
        struct stat now {};
        ::fstat(fd, &now);
        // The new file gets an identity at once, in the same place as its name in `fileNames`, so
        // that built states can have this very host file back.
        recording->identities.push_back(identityOf(now, true));
        Event event;
        event.change = Change::create;
        event.file = file;
        event.name = name;
        event.permissions = static_cast<std::uint32_t>(now.st_mode & 07777);
        record(event);
        errno = error;
    } else {
        file = known->second;
        // Recorded only for a file already known; a created one starts empty in the replay anyway.
        if ((flags & zorv::Host::openTruncate) != 0) {
            Event event;
            event.change = Change::truncate;
            event.file = file;
            event.offset = 0;
            record(event);
        }
    }
    descriptorFiles[fd] = file;
    return handle;
}

int recordClose(zorv::Host::Handle handle) {
    const int fd = zorv::Posix::descriptorOf(handle);
    if (fd >= 0 && fd < maxDescriptors) {
        // Dropped before the close, because the system may hand out the same descriptor number
        // again for an untracked file.
        descriptorFiles[fd] = -1;
    }
    return zorv::realHostCalls.close(handle);
}

std::ptrdiff_t recordWrite(zorv::Host::Handle handle, const void* buffer, std::size_t count) {
    const int fd = zorv::Posix::descriptorOf(handle);
    // Read before the write, which moves the position past the bytes.
    std::int64_t position = positionOf(fd);
    std::ptrdiff_t put = zorv::realHostCalls.write(handle, buffer, count);
    // Only the `put` bytes that really went out are recorded: a call for 10 bytes that writes 4
    // becomes an event of 4, and the caller's next write one of its own.
    if (put > 0 && fileOf(fd) >= 0) {
        Event event;
        event.change = Change::write;
        event.file = fileOf(fd);
        event.offset = position;
        event.bytes.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(put));
        record(event);
    }
    return put;
}

std::ptrdiff_t recordCopyRange(zorv::Host::Handle fromHandle, zorv::Host::Handle toHandle,
                               std::size_t count) {
    const int from = zorv::Posix::descriptorOf(fromHandle);
    const int to = zorv::Posix::descriptorOf(toHandle);
    // Fails as a copy between file systems can, so that the caller has to move the bytes another
    // way and that path is recorded instead.
    if (!kernelCopyOn) {
        errno = EXDEV;
        return -1;
    }
    // Both positions are read first, because the copy moves both.
    std::int64_t position = positionOf(to);
    std::int64_t source = positionOf(from);
    std::ptrdiff_t moved = zorv::realHostCalls.copyRange(fromHandle, toHandle, count);
    if (moved > 0 && fileOf(to) >= 0) {
        // The bytes moved, read back from where they came from (the target may be write-only).
        int error = errno;
        Event event;
        event.change = Change::write;
        event.file = fileOf(to);
        event.offset = position;
        event.bytes.resize(static_cast<std::size_t>(moved));
        std::size_t done = 0;
        // pread leaves the source position alone, so the run goes on undisturbed. If the bytes
        // cannot be had back, the program stops, since the trace would otherwise differ from what
        // was stored.
        while (done < event.bytes.size()) {
            ssize_t got = ::pread(from, event.bytes.data() + done, event.bytes.size() - done,
                                  static_cast<off_t>(source) + static_cast<off_t>(done));
            if (got <= 0) {
                std::perror("reading back a copied range");
                std::abort();
            }
            done += static_cast<std::size_t>(got);
        }
        record(event);
        errno = error;
    }
    return moved;
}

int recordTruncate(zorv::Host::Handle handle, std::int64_t length) {
    const int fd = zorv::Posix::descriptorOf(handle);
    int result = zorv::realHostCalls.truncate(handle, length);
    // Recorded after the call and only on success, as in the other hooks: a failed call is taken
    // to have changed nothing.
    if (result == 0 && fileOf(fd) >= 0) {
        Event event;
        event.change = Change::truncate;
        event.file = fileOf(fd);
        event.offset = length;
        record(event);
    }
    return result;
}

int recordSync(zorv::Host::Handle handle) {
    const int fd = zorv::Posix::descriptorOf(handle);
    int result = zorv::realHostCalls.sync(handle);
    // A failed sync is left out, so the writes before it stay open to loss.
    if (result == 0 && fileOf(fd) >= 0) {
        Event event;
        event.change = Change::sync;
        event.file = fileOf(fd);
        record(event);
    }
    return result;
}

int recordSyncFolder(const char* path) {
    int result = zorv::realHostCalls.syncFolder(path);
    if (result == 0) {
        Event event;
        event.change = Change::syncFolder;
        event.name = nameOf(path);
        record(event);
    }
    return result;
}

int recordSetPermissions(zorv::Host::Handle handle, std::uint32_t permissions) {
    const int fd = zorv::Posix::descriptorOf(handle);
    int result = zorv::realHostCalls.setPermissions(handle, permissions);
    if (result == 0 && fileOf(fd) >= 0) {
        Event event;
        event.change = Change::permissions;
        event.file = fileOf(fd);
        // The file type bits are cut off, leaving the same 12 bits that readFolder() keeps.
        event.permissions = permissions & 07777;
        record(event);
    }
    return result;
}

int recordWriteRecord(zorv::Host::Handle handle, const void* buffer, std::size_t count) {
    const int fd = zorv::Posix::descriptorOf(handle);
    int result = zorv::realHostCalls.writeRecord(handle, buffer, count);
    if (result == 0 && fileOf(fd) >= 0) {
        Event event;
        event.change = Change::record;
        event.file = fileOf(fd);
        // Marks the record as set; recordRemoveRecord() uses 0.
        event.offset = 1;
        event.bytes.assign(static_cast<const char*>(buffer), count);
        record(event);
    }
    return result;
}

int recordRemoveRecord(zorv::Host::Handle handle) {
    const int fd = zorv::Posix::descriptorOf(handle);
    int result = zorv::realHostCalls.removeRecord(handle);
    if (result == 0 && fileOf(fd) >= 0) {
        Event event;
        event.change = Change::record;
        event.file = fileOf(fd);
        event.offset = 0;
        record(event);
    }
    return result;
}

int recordRename(const char* from, const char* to) {
    int result = zorv::realHostCalls.rename(from, to);
    std::string name = nameOf(from);
    auto known = liveNames.find(name);
    if (result == 0 && known != liveNames.end()) {
        Event event;
        event.change = Change::rename;
        event.file = known->second;
        event.name = name;
        event.bytes = nameOf(to);
        record(event);
        // Inserting into a std::map leaves `known` valid, so the old name can be erased
        // afterwards.
        liveNames[event.bytes] = known->second;
        liveNames.erase(known);
    }
    return result;
}

// A removal outside a recording: a file with an identity is moved aside to wait.
int keepRemoved(const char* path) {
    struct stat info {};
    int error = errno;
    int identity =
        ::lstat(path, &info) == 0 && S_ISREG(info.st_mode) ? identityOf(info, false) : -1;
    errno = error;
    // If a file already waits under this identity, the rename would replace it; the removal is
    // then a real one.
    if (identity >= 0 && !waiting(identity)) {
        return ::rename(path, waitingPath(identity).c_str());
    }
    return zorv::realHostCalls.remove(path);
}

int recordRemove(const char* path) {
    // A removed file is kept aside, so that a later state can have it back as the same file.
    std::string name = nameOf(path);
    auto known = liveNames.find(name);
    int result = -1;
    struct stat info {};
    int error = errno;
    int identity =
        ::lstat(path, &info) == 0 && S_ISREG(info.st_mode) ? identityOf(info, false) : -1;
    errno = error;
    // To the run this is a removal: the name is gone. The host file still exists, so its file
    // number cannot go to the next file created, and the two stay distinct.
    if (identity >= 0 && known != liveNames.end() && !waiting(identity)) {
        result = ::rename(path, waitingPath(identity).c_str());
    } else {
        result = zorv::realHostCalls.remove(path);
    }
    if (result == 0 && known != liveNames.end()) {
        Event event;
        event.change = Change::remove;
        event.file = known->second;
        event.name = name;
        record(event);
        liveNames.erase(known);
    }
    return result;
}

}  // namespace

// The order matters: startIdentities() makes the waiting folder, without which readFolder() gives
// no identities. Files found now become the trace's starting state. A descriptor opened earlier is
// not tracked, so changes through it are not recorded.
Recorder::Recorder(Trace& trace, bool kernelCopy) {
    recording = &trace;
    kernelCopyOn = kernelCopy;
    currentStep = 0;
    liveNames.clear();
    std::fill(std::begin(descriptorFiles), std::end(descriptorFiles), -1);
    startIdentities();
    for (const auto& [name, file] : readFolder()) {
        liveNames[name] = trace.addExisting(name, file);
    }
    // Calls that change nothing stored pass straight through.
    zorv::hostCalls = zorv::realHostCalls;
    zorv::hostCalls.open = recordOpen;
    zorv::hostCalls.close = recordClose;
    zorv::hostCalls.write = recordWrite;
    zorv::hostCalls.copyRange = recordCopyRange;
    zorv::hostCalls.truncate = recordTruncate;
    zorv::hostCalls.sync = recordSync;
    zorv::hostCalls.syncFolder = recordSyncFolder;
    zorv::hostCalls.setPermissions = recordSetPermissions;
    zorv::hostCalls.remove = recordRemove;
    zorv::hostCalls.writeRecord = recordWriteRecord;
    zorv::hostCalls.removeRecord = recordRemoveRecord;
    zorv::hostCalls.rename = recordRename;
}

// Puts the real calls back, not whatever was set before the recorder. The trace belongs to the
// caller and stays filled.
Recorder::~Recorder() {
    zorv::hostCalls = zorv::realHostCalls;
    recording = nullptr;
}

// The step number picks the allowed contents in checkTrace(): during step k the file may hold
// version k or version k + 1.
void Recorder::setStep(int step) { currentStep = step; }

// ---- the folder

namespace {
// Where the host keeps a file's rewrite record.
constexpr const char* recordName = "user.zorv.rewrite";
}  // namespace

// Symbolic links and directories are left out. A file that cannot be opened is still listed, with
// no bytes.
Folder readFolder() {
    Folder folder;
    DIR* dir = ::opendir(".");
    if (dir == nullptr) {
        return folder;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        StoredFile file;
        file.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
        // This check overwrites `info`, which is why the file is looked up again before its
        // identity and size are used.
        if (::stat(waitingFolder, &info) == 0) {
            ::lstat(name.c_str(), &info);
            file.identity = identityOf(info, true);
        }
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char record[4096];
            ssize_t length = ::fgetxattr(fd, recordName, record, sizeof record);
            // A length of zero is a record with no bytes; a negative one means that none was read.
            if (length >= 0) {
                file.recorded = true;
                file.record.assign(record, static_cast<std::size_t>(length));
            }
            file.bytes.resize(static_cast<std::size_t>(info.st_size));
            std::size_t done = 0;
            while (done < file.bytes.size()) {
                ssize_t got = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
                if (got <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(got);
            }
            // Cut to what was really read, so an early end leaves no made-up zeros.
            file.bytes.resize(done);
            ::close(fd);
        }
        folder[name] = std::move(file);
    }
    ::closedir(dir);
    return folder;
}

namespace {

// A write may take fewer bytes than asked, hence the loop. The name serves the error message
// alone.
bool writeAll(int fd, const std::string& bytes, const std::string& name) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            std::perror(name.c_str());
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

// Makes the current folder's regular files exactly those given, reusing the host files that wait
// under their identities. The old files are cleared first so that these are free to be taken.
void materialise(const Folder& folder) {
    struct stat info {};
    bool identities = ::stat(waitingFolder, &info) == 0;
    // Every file goes: the ones with an identity back to wait, the others for good.
    DIR* dir = ::opendir(".");
    // The names are gathered before anything is moved, since changing a folder while it is being
    // read may make entries come twice or not at all.
    std::vector<std::string> present;
    while (dir != nullptr) {
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        present.emplace_back(entry->d_name);
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    for (const std::string& name : present) {
        if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        int identity = identities ? identityOf(info, false) : -1;
        // A file goes for good if it has no identity, if its place among the waiting files is
        // taken, or if the move fails.
        if (identity < 0 || waiting(identity) ||
            ::rename(name.c_str(), waitingPath(identity).c_str()) != 0) {
            ::unlink(name.c_str());
        }
    }
    for (const auto& [name, file] : folder) {
        std::string path = name;
        int fd = -1;
        if (identities && file.identity >= 0) {
            path = waitingPath(file.identity);
            // Emptied and rewritten in place: the content changes but the file number stays.
            fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                // Gone for good (a recovery removed it): another file takes the identity.
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0 && ::fstat(fd, &info) == 0) {
                    // The substitute has a file number of its own; without this entry later
                    // lookups would not recognise it.
                    identityOfNumber[info.st_ino] = file.identity;
                }
            }
        } else {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0) {
            std::perror(path.c_str());
            continue;
        }
        writeAll(fd, file.bytes, name);
        ::fchmod(fd, static_cast<mode_t>(file.permissions));
        // A reused host file may still carry the record of an earlier state, so a state without
        // one has to remove it.
        if (file.recorded) {
            ::fsetxattr(fd, recordName, file.record.data(), file.record.size(), 0);
        } else {
            ::fremovexattr(fd, recordName);
        }
        ::close(fd);
        // A file built among the waiting ones takes its real name last, again by rename so as to
        // keep its number.
        if (path != name && ::rename(path.c_str(), name.c_str()) != 0) {
            std::perror(name.c_str());
        }
    }
}

// ---- the check

namespace {

// A missing file gives a text that equals none of the versions in these tests, so it is reported
// as a loss like any other content.
std::string readWhole(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "<missing>";
    }
    struct stat info {};
    ::fstat(fd, &info);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    ::close(fd);
    return bytes;
}

// The cuts to check: all of them, or every `stride`-th one and every cut next to a call that
// is not a plain write or that starts an operation.
std::vector<std::size_t> cutsOf(const Trace& trace, unsigned stride) {
    std::vector<std::size_t> cuts;
    std::size_t count = trace.events.size();
    // A cut at `point` lies before that event, so n events give n + 1 cuts. The tests for the
    // first and last point come first and guard the two lookups after them. Ten writes of one step
    // with a stride of 4 give the cuts 0, 4, 8 and 10.
    for (std::size_t point = 0; point <= count; ++point) {
        bool edge = point == 0 || point == count || trace.events[point].change != Change::write ||
                    trace.events[point - 1].change != Change::write ||
                    trace.events[point].step != trace.events[point - 1].step;
        if (stride <= 1 || edge || point % stride == 0) {
            cuts.push_back(point);
        }
    }
    return cuts;
}

// Lists at most eight numbers. Ten lost writes 0 to 9 give "0,1,2,3,4,5,6,7,... (10 writes)".
std::string lostText(const std::vector<std::size_t>& writes, const std::vector<bool>& lost) {
    std::string text;
    std::size_t shown = 0;
    std::size_t count = 0;
    for (std::size_t index : writes) {
        if (!lost[index]) {
            continue;
        }
        ++count;
        if (shown < 8) {
            text += (shown == 0 ? "" : ",") + std::to_string(index);
            ++shown;
        }
    }
    if (count == 0) {
        return "none";
    }
    return count > shown ? text + ",... (" + std::to_string(count) + " writes)" : text;
}

// Indices into the versions, sorted.
using Allowed = std::vector<std::size_t>;

std::string contentText(const std::string& bytes, const std::vector<std::string>& versions,
                        const Allowed& allowed) {
    std::string text = std::to_string(bytes.size()) + " bytes \"" + shortBytes(bytes) + "\"";
    if (allowed.empty()) {
        return text + ", where no content is allowed";
    }
    for (std::size_t index : allowed) {
        const std::string& version = versions[index];
        // The length of the common start: "the old content" against "the new content" first
        // differs at 4. If one is the beginning of the other, it is the shorter length.
        std::size_t same = 0;
        while (same < bytes.size() && same < version.size() && bytes[same] == version[same]) {
            ++same;
        }
        text += "; against version " + std::to_string(index) + " of " +
                std::to_string(version.size()) + " bytes \"" + shortBytes(version) +
                "\": first difference at " + std::to_string(same);
    }
    return text;
}

// A sync of any file counts here, not just of the one checked, unlike in unsyncedWrites(): it ends
// the stretch in which metadata changes may still be lost.
bool isBarrier(const Event& event) {
    return event.change == Change::sync || event.change == Change::syncFolder;
}

}  // namespace

namespace {

using AllowedAt = std::function<Allowed(std::size_t point)>;

// The subsets of the unsynced writes `writes` that are built at one cut.
std::vector<std::vector<bool>> lossesToBuild(std::size_t count,
                                             const std::vector<std::size_t>& writes,
                                             const CheckOptions& options, std::mt19937& random) {
    // The sets come in a fixed order: nothing lost, everything lost, single writes, random
    // mixtures. Five writes with `singleLosses` 3 and `randomSubsets` 4 give 1 + 1 + 3 + 4 = 9.
    // Some may be equal, for instance "all" and the single one when there is one write; the caller
    // drops repeats.
    std::vector<std::vector<bool>> subsets;
    subsets.emplace_back(count, false);
    if (writes.empty() || options.keptOnly) {
        return subsets;
    }
    std::vector<bool> all(count, false);
    for (std::size_t index : writes) {
        all[index] = true;
    }
    subsets.push_back(all);
    std::vector<std::size_t> singles = writes;
    // Zero means no limit; otherwise a random choice of that many is taken.
    if (options.singleLosses != 0 && singles.size() > options.singleLosses) {
        std::shuffle(singles.begin(), singles.end(), random);
        singles.resize(options.singleLosses);
    }
    for (std::size_t index : singles) {
        std::vector<bool> one(count, false);
        one[index] = true;
        subsets.push_back(one);
    }
    std::bernoulli_distribution coin(0.5);
    for (unsigned r = 0; r < options.randomSubsets; ++r) {
        std::vector<bool> some(count, false);
        for (std::size_t index : writes) {
            some[index] = coin(random);
        }
        subsets.push_back(some);
    }
    return subsets;
}

// A recovery that did nothing but sync has no half-done state worth cutting.
bool changesStoredState(const Trace& trace) {
    return std::any_of(trace.events.begin(), trace.events.end(), [](const Event& event) {
        return event.change != Change::sync && event.change != Change::syncFolder;
    });
}

// What may be found after a cut before event `point`: metadata changes after the last sync
// may still be lost, so the state of that cut can also be what the file system keeps at every
// later cut up to the next sync, and the content found must be allowed at all of them.
// A kill (`keptOnly`) loses nothing that the program had done.
// `reach` receives the last cut that the state stands for.
Allowed allowedAfter(const Trace& trace, std::size_t point, const AllowedAt& allowedAt,
                     bool keptOnly, std::size_t& reach) {
    // In the test without the last folder sync, the cut before "remove mark" starts with versions
    // {0, 1}. The removal is no barrier, so the end of the run, which allows {1}, is reached too,
    // and {1} remains: a mark that comes back must not bring back the old content. The set may end
    // up empty, and then any content is a loss.
    Allowed allowed = allowedAt(point);
    reach = point;
    for (std::size_t later = point;
         !keptOnly && later < trace.events.size() && !isBarrier(trace.events[later]); ++later) {
        reach = later + 1;
        Allowed next = allowedAt(later + 1);
        Allowed both;
        // Needs both lists sorted, which checkTrace() sees to.
        std::set_intersection(allowed.begin(), allowed.end(), next.begin(), next.end(),
                              std::back_inserter(both));
        allowed = both;
    }
    return allowed;
}

void checkCuts(const Trace& trace, const std::string& file,
               const std::vector<std::string>& versions, const AllowedAt& allowedAt,
               const std::function<void()>& recover, const CheckOptions& options,
               const std::string& within, CheckReport& report) {
    // Seeded afresh for each call, so a run can be repeated, and a nested check does not disturb
    // the draws of the outer one.
    std::mt19937 random(options.seed);
    std::size_t count = trace.events.size();
    // A check of a recovery has a text in front of its losses; this is also what stops it from
    // cutting recoveries in turn.
    bool nested = !within.empty();
    std::size_t recoveriesSeen = 0;
    // The state before the first write that a cut may lose is the same for all its states, and
    // moves only forward from cut to cut.
    Replayer durable(trace);
    const std::vector<bool> noneLost;
    // The number of each set of lost writes that the whole check builds states for (one state
    // for each way the file's tail is lost), for the shard it belongs to.
    std::size_t candidate = 0;
    const bool sharded = !nested && options.shards > 1;
    for (std::size_t point : cutsOf(trace, options.cutStride)) {
        ++report.cuts;
        std::size_t reach = point;
        Allowed allowed = allowedAfter(trace, point, allowedAt, options.keptOnly, reach);
        std::string reached = reach == point
                                  ? ""
                                  : "; no sync follows until " +
                                        (reach == count ? std::string("the end of the run")
                                                        : "call " + std::to_string(reach)) +
                                        ", so the later metadata changes may be lost too";
        std::vector<std::size_t> writes = unsyncedWrites(trace, point);
        // Everything before the first losable write is applied once here. Each state below copies
        // this and replays just the rest.
        durable.applyUntil(writes.empty() ? point : writes.front(), noneLost, LostTail::zeros);
        std::set<std::vector<bool>> seen;
        for (const std::vector<bool>& lost : lossesToBuild(count, writes, options, random)) {
            // Repeats go before the shard count, and the sets are drawn in every shard, so all
            // shards number the same sets alike.
            if (!seen.insert(lost).second) {
                continue;
            }
            // With three shards, shard 1 takes sets 1, 4, 7 and so on. A nested check is not
            // divided: it belongs whole to the shard that built its outer state.
            if (sharded && candidate++ % options.shards != options.shard) {
                continue;
            }
            for (LostTail tail : {LostTail::zeros, LostTail::shorter}) {
                Replayer replayer = durable;
                replayer.applyUntil(point, lost, tail);
                bool tailMattered = replayer.tailMattered();
                Folder state = std::move(replayer).folder();
                // If no lost write reached past the end, both tails give the same folder, and the
                // first has already been checked.
                if (tail == LostTail::shorter && !tailMattered) {
                    continue;
                }
                ++report.states;
                std::string where =
                    "cut after " + (point == 0 ? "no call" : describe(trace, point - 1)) +
                    (point == count ? " (the end of the run)" : "") +
                    "; lost writes: " + lostText(writes, lost) +
                    (tailMattered ? tail == LostTail::zeros ? ", zeros beyond the end"
                                                            : ", the file ends sooner"
                                  : "") +
                    reached;
                materialise(state);
                // Now and then the recovery is recorded, and cut off in its turn.
                Trace recovery;
                bool cutRecovery = !nested && options.recoveryCutsEvery != 0;
                if (cutRecovery) {
                    // Made after materialise(), because it takes the folder as the recovery's
                    // starting state. Its scope ends before the file is read, which puts the real
                    // calls back.
                    Recorder recorder(recovery, options.kernelCopy);
                    recovery.stepNames.emplace_back("recovery");
                    recover();
                } else {
                    // A file the recovery removes waits instead, so that the next state can
                    // have it back as the same file.
                    zorv::hostCalls.remove = keepRemoved;
                    recover();
                    zorv::hostCalls.remove = zorv::realHostCalls.remove;
                }
                // Read after the recovery has finished; a nested check later rebuilds the folder,
                // so the content has to be taken now.
                std::string content = readWhole(file);
                if (std::none_of(allowed.begin(), allowed.end(),
                                 [&](std::size_t index) { return versions[index] == content; })) {
                    std::string loss = within;
                    loss += where;
                    loss += "; after recovery ";
                    loss += file;
                    loss += " holds ";
                    loss += contentText(content, versions, allowed);
                    report.losses.push_back(std::move(loss));
                    if (report.losses.size() >= options.maxLosses) {
                        return;
                    }
                    continue;
                }
                // Only recoveries that changed something are counted. With a setting of 5, those
                // numbered 0, 5, 10 and so on are cut.
                if (cutRecovery && changesStoredState(recovery) &&
                    recoveriesSeen++ % options.recoveryCutsEvery == 0) {
                    ++report.recoveriesCut;
                    CheckOptions inner = options;
                    // Shifted by the number of states so far, so that nested checks draw different
                    // sets and still repeat from run to run.
                    inner.seed = options.seed + static_cast<std::uint32_t>(report.states);
                    inner.singleLosses = options.recoverySingleLosses;
                    // A recovery has no steps of its own: whatever was allowed before it is
                    // allowed at every cut in it. The same recovery then runs again and has to
                    // finish the work of the one cut off.
                    checkCuts(
                        recovery, file, versions, [allowed](std::size_t) { return allowed; },
                        recover, inner, "recovery from [" + where + "] ", report);
                    if (report.losses.size() >= options.maxLosses) {
                        return;
                    }
                }
            }
        }
    }
}

}  // namespace

// `versions` needs the content before the first step and after each one, so one entry more than
// there are steps, and at least one in any case. Step numbers index it unchecked.
CheckReport checkTrace(const Trace& trace, const std::string& file,
                       const std::vector<std::string>& versions,
                       const std::function<void()>& recover, const CheckOptions& options) {
    CheckReport report;
    std::size_t count = trace.events.size();
    // Equal versions count as one: the first of them.
    std::vector<std::size_t> first(versions.size());
    // Versions "a", "b", "a" give 0, 1, 0. Sets of versions are intersected by index, so without
    // this {0, 1} and {1, 2} would leave only "b", although "a" is right in both.
    for (std::size_t i = 0; i < versions.size(); ++i) {
        first[i] = i;
        for (std::size_t j = 0; j < i; ++j) {
            if (versions[j] == versions[i]) {
                first[i] = j;
                break;
            }
        }
    }
    AllowedAt allowedAt = [&](std::size_t point) -> Allowed {
        // After the last event the whole run has returned, so only the final version will do.
        if (point >= count) {
            return {first.back()};
        }
        // The step is that of the event after the cut. Between two steps the earlier one has
        // returned, and its old content is no longer allowed.
        auto step = static_cast<std::size_t>(trace.events[point].step);
        Allowed allowed = {first[step], first[step + 1]};
        // Mapping equal versions to the first can turn the order round or make both the same, as
        // with {1, 0}, while the intersection needs sorted lists.
        std::sort(allowed.begin(), allowed.end());
        allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
        return allowed;
    };
    checkCuts(trace, file, versions, allowedAt, recover, options, "", report);
    return report;
}

}  // namespace Crash
