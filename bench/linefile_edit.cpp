// One edit of a file through zorv::LineFile, as a whole process, for timing against sed -i
// (bench/edit-compare.sh). Syncs on, as by default.
//
//   linefile-edit [--no-sync] write FILE N TEXT
//                                           line N replaced by TEXT (--no-sync: syncs off, for
//                                           any of the edits)
//   linefile-edit grow FILE N               line N read, and written with one byte more
//   linefile-edit insert FILE N TEXT        TEXT inserted before line N
//   linefile-edit batch FILE FIRST STEP K TEXT
//                                           lines FIRST, FIRST + STEP, ... (K of them) replaced
//                                           by TEXT and their number, in one commit
//
// Exits 0, or 1 with the failure on standard error.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <zorv/LineFile.hpp>

namespace {

std::int64_t number(const char* text) {
    std::string_view digits(text);
    std::int64_t value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failure != std::errc{} || end != digits.data() + digits.size()) {
        throw std::invalid_argument(std::string("not a number: ") + text);
    }
    return value;
}

int usage() {
    std::fputs("usage: linefile-edit [--no-sync] write|grow|insert|batch FILE ...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zorv::LineFile::Options options;
    if (argc > 1 && std::string_view(argv[1]) == "--no-sync") {
        options.sync = false;
        --argc;
        ++argv;
    }
    if (argc < 4) {
        return usage();
    }
    std::string_view what = argv[1];
    try {
        zorv::LineFile file(argv[2], options);
        std::int64_t n = number(argv[3]);
        if (what == "write" && argc == 5) {
            file.write(n, argv[4]);
        } else if (what == "grow") {
            file.write(n, file.read(n) + "x");
        } else if (what == "insert" && argc == 5) {
            file.insert(n, argv[4]);
        } else if (what == "batch" && argc == 7) {
            std::int64_t step = number(argv[4]);
            std::int64_t count = number(argv[5]);
            auto edit = file.edit();
            for (std::int64_t k = 0; k < count; ++k) {
                edit.write(n + k * step, argv[6] + std::to_string(k));
            }
            edit.commit();
        } else {
            return usage();
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "linefile-edit: %s\n", failure.what());
        return 1;
    }
    return 0;
}
