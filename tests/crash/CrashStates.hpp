#pragma once
// Crash states, systematically: the calls of a run that change stored state are recorded
// through the host-call table; for every point at which the run could have been cut off, the
// states a file system may keep are built (the metadata changes in order; of the data written
// to a file since its last sync, any part lost), put in a folder, the library's recovery is run
// on each, and the file is checked to hold one of the contents it may have.
//
// The model of what a file system keeps at a cut after call k:
// - creates, removes, renames, truncations, permission changes and rewrite records (set or
//   removed) before k, in order: all of them up
//   to the last sync (of any file or folder), and of the later ones any first part (so a cut
//   that loses them looks like an earlier cut, and the content found after it must be allowed
//   at every cut up to the next sync);
// - every write to a file before its last sync before k;
// - of the writes after that sync, any subset. A lost write leaves the bytes it would have
//   replaced; where it lay beyond the end of the file, the file either has zeros there (its
//   size was recorded) or ends sooner (it was not): both are built.
// The subsets built are: all kept, all lost, each single write lost, and seeded random ones.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Crash {

// A file's content and permission bits, and which file of the host it is (its identity, see
// `materialise`; -1 for any).
struct StoredFile {
    std::string bytes;
    std::uint32_t permissions = 0644;
    int identity = -1;
    // The rewrite record kept with the file (an extended attribute), when it has one.
    bool recorded = false;
    std::string record{};
    bool operator==(const StoredFile&) const = default;
};

// The files of a folder by name.
using Folder = std::map<std::string, StoredFile>;

// What one recorded call changed.
enum class Change : std::uint8_t {
    create,
    remove,
    truncate,
    write,
    sync,
    syncFolder,
    permissions,
    record,
    rename,
};

struct Event {
    Change change = Change::write;
    // The file it changed (an index into the files of the trace); -1 for syncFolder.
    int file = -1;
    // create, remove, rename: the name (rename: the old one); syncFolder: the path passed.
    std::string name;
    // write: where the bytes went; truncate: the new length.
    std::int64_t offset = 0;
    // write: the bytes; record: the record (offset 1), or none (offset 0); rename: the new
    // name.
    std::string bytes;
    // permissions: the new bits.
    std::uint32_t permissions = 0;
    // The operation of the run that made the call.
    int step = 0;
};

// A recorded run: the folder before it, its files (each name that existed before, or was
// created, is one file; a name removed and created again is a new file) and its calls.
struct Trace {
    Folder before;
    // The file of the trace that each name of `before` is.
    std::map<std::string, int> beforeFiles;
    // For each file of the trace, the name it had when it came to be.
    std::vector<std::string> fileNames;
    // For each file of the trace, its identity (see `materialise`), when the run was recorded.
    std::vector<int> identities;
    std::vector<Event> events;
    // The names of the operations, by step, for reports.
    std::vector<std::string> stepNames;

    // Adds a file that exists before the run (call before any event).
    int addExisting(const std::string& name, const StoredFile& file);
};

// One line per event, for reports.
std::string describe(const Trace& trace, std::size_t index);

// Whether a lost write beyond the end of the file leaves zeros or a shorter file.
enum class LostTail : std::uint8_t { zeros, shorter };

// The folder as the file system may keep it when the run is cut off before event `point`,
// with the writes whose `lost` entry is set lost. `tailMattered`, when given, tells whether any
// lost write lay beyond the end of its file (so that the other LostTail gives another state).
Folder replay(const Trace& trace, std::size_t point, const std::vector<bool>& lost, LostTail tail,
              bool* tailMattered = nullptr);

// The writes before `point` that no later sync of their file before `point` made durable.
std::vector<std::size_t> unsyncedWrites(const Trace& trace, std::size_t point);

// Records the calls that change stored state, made in the current folder, into a trace.
class Recorder {
public:
    // Takes the current folder's files as the trace's "before" and installs the recording
    // host calls. With `kernelCopy` false, copyRange fails with EXDEV, so that copies take the
    // buffer path.
    Recorder(Trace& trace, bool kernelCopy);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Calls from now on belong to operation `step`.
    void setStep(int step);
};

// The files of the current folder.
Folder readFolder();
// Makes the current folder hold exactly `folder`. A file with an identity is the same file of
// the host (the same number on its volume) every time, as after a real cut, so that a record
// of a file's identity stays true: while a recording runs, a removed name is moved aside
// instead, and files not in the folder wait in the sub-folder ".crash-files".
void materialise(const Folder& folder);

struct CheckOptions {
    // Random subsets of lost writes per cut.
    unsigned randomSubsets = 4;
    // Single lost writes per cut: all of them when 0, else this many chosen at random.
    unsigned singleLosses = 0;
    // Every how many cuts one is checked (the cuts at operation boundaries and around
    // truncations, syncs, creates and removes always are).
    unsigned cutStride = 1;
    // The check stops after this many losses.
    unsigned maxLosses = 5;
    std::uint32_t seed = 20261220;
    // Only the states in which every call was kept: what a kill leaves, where the host's
    // caches survive the program.
    bool keptOnly = false;
    // Every how many-th recovery that changes stored state is recorded and checked in its turn,
    // cut after each of its own calls (a cut during the recovery); 0 for none. Its result
    // must be one of the contents allowed at the first cut.
    unsigned recoveryCutsEvery = 0;
    // Single lost writes per cut of a recovery cut in its turn: at most this many, chosen at
    // random (0: all).
    unsigned recoverySingleLosses = 4;
    // How the recoveries are recorded: with copyRange, or without (EXDEV).
    bool kernelCopy = true;
    // One of `shards` programs that share out a check: this one checks the states of the sets
    // of lost writes numbered `shard`, `shard + shards`, ... of those the whole check builds
    // (the cuts during a recovery go with the state whose recovery they cut). Each shard cuts every
    // recoveryCutsEvery-th recovery of its own, so together they cut at least as many.
    unsigned shards = 1;
    unsigned shard = 0;
};

struct CheckReport {
    std::size_t cuts = 0;
    std::size_t states = 0;
    // Recoveries that were themselves cut off at each of their calls.
    std::size_t recoveriesCut = 0;
    // One line per state after whose recovery the file held none of the allowed contents.
    std::vector<std::string> losses;
};

// Checks every cut of `trace`: the state is materialised, `recover` runs, and `file` must then
// hold `versions[s]` or `versions[s + 1]`, where s is the operation the next call belonged to
// (versions[0] is the content before the run, versions[s + 1] after operation s); after the
// last call, only the last version. A cut during a recovery (see `recoveryCutsEvery`) must
// then lead to one of the contents allowed at the first cut.
CheckReport checkTrace(const Trace& trace, const std::string& file,
                       const std::vector<std::string>& versions,
                       const std::function<void()>& recover, const CheckOptions& options);

}  // namespace Crash
