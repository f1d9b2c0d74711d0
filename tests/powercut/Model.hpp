#pragma once
// The seeded rewrite sequence of the power-cut test, computed the same way inside the machine
// that runs it and on the host that checks what a cut left.
//
// Generation 0 is the file as the disk image starts with it: `lines` lines, each ending in
// CR LF. Write j (from 1) replaces one line with a new text; the file after write j is
// generation j. Every text comes from the seed alone, so the host can
// rebuild any generation without looking at the machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Powercut {

struct Plan {
    std::uint64_t seed = 1;
    // Lines of the file; they never change in number.
    std::int32_t lines = 40000;
    // Each write's text as long as the line it replaces, which then keeps its length: the
    // handle's commits of a few bytes, which make no copy.
    bool sameLength = false;
};

// A well-mixed 64-bit value for (seed, stream, index).
inline std::uint64_t mix(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + stream * 0xBF58476D1CE4E5B9ULL + index;
    for (int round = 0; round < 2; ++round) {
        z += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
    }
    return z;
}

// `head` followed by letters from `noise` up to `length` bytes: no CR, LF or byte 26 in it.
inline std::string filled(std::string head, std::size_t length, std::uint64_t noise) {
    while (head.size() < length) {
        noise = mix(noise, 7, head.size());
        head.push_back(static_cast<char>('a' + noise % 26));
    }
    return head;
}

// Line `index` (from 0) of generation 0: 20 to 180 bytes.
inline std::string initialLine(const Plan& plan, std::int32_t index) {
    std::uint64_t r = mix(plan.seed, 1, static_cast<std::uint64_t>(index));
    return filled("L" + std::to_string(index) + " ", 20 + r % 161, r);
}

// The line (from 0) that write `write` (from 1) replaces.
inline std::int32_t writeTarget(const Plan& plan, std::int32_t write) {
    return static_cast<std::int32_t>(mix(plan.seed, 2, static_cast<std::uint64_t>(write)) %
                                     static_cast<std::uint64_t>(plan.lines));
}

// The text of write `write`: 10 to 250 bytes, so the file's size changes from one generation
// to the next; or, with `sameLength`, as long as the line it replaces.
inline std::string writeText(const Plan& plan, std::int32_t write) {
    std::uint64_t r = mix(plan.seed, 3, static_cast<std::uint64_t>(write));
    std::int32_t target = writeTarget(plan, write);
    std::size_t length = plan.sameLength ? initialLine(plan, target).size() : 10 + r % 241;
    return filled("W" + std::to_string(write) + "@" + std::to_string(target) + " ", length, r);
}

// The lines of a file, kept so that any generation can be turned into its bytes.
class Generation {
public:
    explicit Generation(const Plan& plan) : plan_(plan) {
        lines_.reserve(static_cast<std::size_t>(plan.lines));
        for (std::int32_t i = 0; i < plan.lines; ++i) {
            lines_.push_back(initialLine(plan, i));
        }
    }

    // Moves on to generation `number() + 1`.
    void advance() {
        ++number_;
        lines_[static_cast<std::size_t>(writeTarget(plan_, number_))] = writeText(plan_, number_);
    }

    [[nodiscard]] std::int32_t number() const { return number_; }

    [[nodiscard]] const std::string& line(std::int32_t index) const {
        return lines_[static_cast<std::size_t>(index)];
    }

    // The file's bytes: every line with its CR LF.
    [[nodiscard]] std::string bytes() const {
        std::string out;
        for (const std::string& text : lines_) {
            out += text;
            out += "\r\n";
        }
        return out;
    }

private:
    Plan plan_;
    std::vector<std::string> lines_;
    std::int32_t number_ = 0;
};

}  // namespace Powercut
