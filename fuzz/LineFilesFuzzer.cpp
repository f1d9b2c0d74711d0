// Random sequences of line-file operations over a few names and contents, run side by side with
// a plain model of the slot table, the files and the pending code. After each operation every
// file, the result and the pending code must agree with the model: so no sequence loses a line
// that it did not overwrite, and none leaves a descriptor open.
//
// Two of the names are scratch-copy names, so that a file can be its own scratch copy or the
// scratch copy of another slot.

#include <dirent.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include "fuzz/FuzzSupport.hpp"
#include "linefiles/LineSlots.hpp"
#include "tests/faults/LineModel.hpp"

namespace {

using FuzzSupport::require;
using zorv::ShortText;

// With four names, and a name already held refused by openFile, at most four slots are taken at
// once. The first free slot is always chosen, so the scratch copies made are numbered 0 to 3: the
// watched list covers them as well as the names the operations use.
const std::array<std::string, 4> names = {"a.txt", "b.txt", "DATA$$$$.0", "DATA$$$$.1"};
const std::array<std::string, 6> watched = {"a.txt",      "b.txt",      "DATA$$$$.0",
                                            "DATA$$$$.1", "DATA$$$$.2", "DATA$$$$.3"};

struct ModelSlot {
    std::string name;
    bool isFree = true;
    std::int32_t linePos = 0;
};

struct Model {
    // A key that is absent means there is no such file, which is not the same as a key with empty
    // content; the checks after each operation tell the two apart.
    std::map<std::string, std::string> files;
    std::array<ModelSlot, zorv::LineFiles::slotCount> slots{};
    std::uint16_t pending = 0;

    static std::string scratchOf(std::size_t k) { return "DATA$$$$." + std::to_string(k); }

    // Looks at the name alone. A closed slot cannot match one of the test's names, because
    // closeFile clears the name as it frees the slot.
    ModelSlot* byName(const std::string& name) {
        for (ModelSlot& slot : slots) {
            if (slot.name == name) {
                return &slot;
            }
        }
        return nullptr;
    }
    ModelSlot* inUse(const std::string& name) {
        for (ModelSlot& slot : slots) {
            if (!slot.isFree && slot.name == name) {
                return &slot;
            }
        }
        return nullptr;
    }
    // The cursor stops at the largest 32-bit value, since one more step would overflow a signed
    // integer.
    static void advance(ModelSlot& slot) {
        if (slot.linePos < std::numeric_limits<std::int32_t>::max()) {
            ++slot.linePos;
        }
    }
    // Works by pointer difference, so `slot` must be an element of `slots` and not a copy of one.
    [[nodiscard]] std::size_t indexOf(const ModelSlot& slot) const {
        return static_cast<std::size_t>(&slot - slots.data());
    }

    // A copy: a missing source leaves an empty target and 103; a file onto itself moves nothing.
    bool copy(const std::string& source, const std::string& target) {
        auto from = files.find(source);
        if (from == files.end()) {
            files[target].clear();
            pending = 103;
            return false;
        }
        if (source == target) {
            return true;
        }
        files[target] = from->second;
        return false;
    }

    // Small letters count as capitals, so 't' opens like 'T'. Any other mode, or a name that
    // already holds a slot, changes nothing and leaves no code.
    void openFile(const std::string& name, char mode) {
        if (mode >= 'a' && mode <= 'z') {
            mode = static_cast<char>(mode - ('a' - 'A'));
        }
        if ((mode != 'B' && mode != 'T') || byName(name) != nullptr) {
            return;
        }
        for (ModelSlot& slot : slots) {
            if (slot.isFree) {
                slot = {name, false, 0};
                // With a code pending the scratch copy may be the only whole copy: it stays.
                if (pending == 0) {
                    // The result is dropped on purpose of the rule: a missing file leaves an empty
                    // scratch copy and 103, yet the slot stays taken, and a file that is its own
                    // scratch copy stays as it is.
                    copy(name, scratchOf(indexOf(slot)));
                }
                return;
            }
        }
        pending = 4;  // every slot taken
    }

    // The cursor keeps its old value; openFile sets it to 0 when the slot is taken again.
    void closeFile(const std::string& name) {
        if (ModelSlot* slot = byName(name)) {
            slot->name.clear();
            slot->isFree = true;
        }
    }

    // Without a slot the result is empty and no code is set. With one, the cursor moves on even
    // when the file is missing or a code is pending and nothing is read.
    std::string readLine(const std::string& name) {
        ModelSlot* slot = inUse(name);
        if (slot == nullptr) {
            return {};
        }
        std::string line;
        auto file = files.find(name);
        if (file == files.end()) {
            pending = 103;
        } else if (pending == 0) {
            line = LineModel::readLineAt(file->second, slot->linePos);
        }
        advance(*slot);
        return line;
    }

    void writeLine(const std::string& name, const std::string& text) {
        ModelSlot* slot = inUse(name);
        if (slot == nullptr) {
            pending = 103;  // the text has no file to go to
            return;
        }
        // With a code already pending neither branch runs: the text is dropped, but the cursor
        // still moves on below.
        if (pending == 0 && files.find(name) == files.end()) {
            // A file that does not open leaves its scratch copy alone: it may be the last copy.
            pending = 103;
        } else if (pending == 0) {
            std::string scratch = scratchOf(indexOf(*slot));
            // True only when the file is its own scratch copy: "DATA$$$$.1" in slot 1 gives 5 and
            // stays unchanged, while in slot 0 its scratch copy is "DATA$$$$.0" and it is
            // rewritten like any other file.
            if (copy(name, scratch)) {
                pending = 5;
            } else if (pending == 0) {
                files[name] = LineModel::writeLine(files[scratch], slot->linePos, text);
            }
        }
        advance(*slot);
    }

    // Moves the cursor back, never forward: from 3, a call with 6 leaves 3 and a call with 1 gives
    // 1. Negative lines are stored as they come, so -2 needs two advances to reach 0.
    void rewindTo(const std::string& name, std::int32_t line) {
        if (ModelSlot* slot = byName(name); slot != nullptr && slot->linePos >= line) {
            slot->linePos = line;
        }
    }

    std::int32_t countLines(const std::string& name) {
        auto file = files.find(name);
        if (file == files.end()) {
            pending = 103;
            return 0;
        }
        return LineModel::countLines(file->second);
    }

    // A name without a slot is at its end and sets no code. A missing file counts 0 lines and sets
    // 103, so the answer is true unless the cursor is negative.
    bool atEnd(const std::string& name) {
        ModelSlot* slot = byName(name);
        if (slot == nullptr) {
            return true;
        }
        return slot->linePos >= countLines(name);
    }
};

// The count includes ".", ".." and the descriptor opendir itself holds. These are the same in
// every call, so only the difference between two counts means anything.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// The alphabet is kept small so that line ends, byte 26 and their neighbours meet often. The text
// may be shorter than the length drawn when the input runs out.
std::string pickText(FuzzedDataProvider& input, std::size_t most) {
    static constexpr char alphabet[] = {'a', 'b', '\r', '\n', 26, 0, static_cast<char>(255), ' '};
    auto length = input.ConsumeIntegralInRange<std::size_t>(0, most);
    std::string text;
    for (std::size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
        text += alphabet[input.ConsumeIntegralInRange<std::size_t>(0, sizeof alphabet - 1)];
    }
    return text;
}

// The slots, the files and the pending code outlive one input. They are put back to what a fresh
// Model holds, or a failure could depend on earlier inputs and not be repeatable from the one that
// was kept.
void resetAll() {
    for (const std::string& name : watched) {
        ::unlink(name.c_str());
    }
    for (zorv::LineFiles::LineSlot& slot : zorv::LineFiles::lineSlots) {
        slot.name = ShortText{};
        slot.isFree = true;
        slot.linePos = 0;
    }
    zorv::pendingIoError = 0;
}

}  // namespace

// Runs before the first input. The test's file names are relative, so the files made and unlinked
// are those in the scratch folder.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::enterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    resetAll();
    Model model;
    const int descriptors = openDescriptors();
    for (int steps = 0; steps < 64 && input.remaining_bytes() > 0; ++steps) {
        // Opening and writing have two numbers each, so they are drawn more often than the other
        // operations.
        auto op = input.ConsumeIntegralInRange<std::uint8_t>(0, 11);
        const std::string& name =
            names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
        const ShortText real(name);
        switch (op) {
        case 0:
        case 1: {
            static constexpr char modes[] = {'t', 'T', 'b', 'B', 'x', 'a'};
            char mode = modes[input.ConsumeIntegralInRange<std::size_t>(0, sizeof modes - 1)];
            zorv::LineFiles::openFile(real, mode);
            model.openFile(name, mode);
            break;
        }
        case 2:
            zorv::LineFiles::closeFile(real);
            model.closeFile(name);
            break;
        case 3:
            require(zorv::LineFiles::readLine(real).view() == model.readLine(name),
                    "readLine result");
            break;
        case 4:
        case 5: {
            std::string text = pickText(input, 12);
            zorv::LineFiles::writeLine(real, ShortText(text));
            model.writeLine(name, text);
            break;
        }
        case 6: {
            auto line = input.ConsumeIntegralInRange<std::int32_t>(-2, 6);
            zorv::LineFiles::rewindTo(real, line);
            model.rewindTo(name, line);
            break;
        }
        case 7:
            require(zorv::LineFiles::atEnd(real) == model.atEnd(name), "atEnd result");
            break;
        case 8:
            require(zorv::LineFiles::countLines(real) == model.countLines(name),
                    "countLines result");
            break;
        case 9: {
            const std::string& target =
                names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
            zorv::LineFiles::copyFile(real, ShortText(target));
            model.copy(name, target);
            break;
        }
        case 10: {
            std::string content = pickText(input, 40);
            // The file may belong to an open slot, whose cursor stays put: an answer remembered
            // from the old content would then differ from the model.
            FuzzSupport::writeWhole(name, content);
            model.files[name] = content;
            break;
        }
        default:
            // The next operation meets a code left pending by an earlier failure.
            zorv::pendingIoError = 162;
            model.pending = 162;
            // Skips the checks and the clearing at the end of the loop, so the code is still there
            // for the next operation.
            continue;
        }
        require(zorv::pendingIoError == model.pending, "pending code");
        for (const std::string& file : watched) {
            auto expected = model.files.find(file);
            std::optional<std::string> actual = FuzzSupport::readWhole(file);
            require(actual.has_value() == (expected != model.files.end()), "which files exist");
            // The check before this one guards the dereference: when the file was read, `expected`
            // is known to point at an entry.
            require(!actual || *actual == expected->second, "file content");
        }
        for (std::size_t k = 0; k < zorv::LineFiles::lineSlots.size(); ++k) {
            require(zorv::LineFiles::lineSlots[k].isFree == model.slots[k].isFree, "slot use");
            require(zorv::LineFiles::lineSlots[k].linePos == model.slots[k].linePos ||
                        model.slots[k].isFree,
                    "cursor");
        }
        require(openDescriptors() == descriptors, "no descriptor left open");
        // Cleared on both sides after the comparison, so that one failure does not keep the rest
        // of the sequence from doing real work.
        zorv::pendingIoError = 0;
        model.pending = 0;
    }
    return 0;
}
