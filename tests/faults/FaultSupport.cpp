/*
 * Runs each test inside a new temporary folder, in shared memory when that is writable, and resets
 * the line files before and after.
 */
#include "tests/faults/FaultSupport.hpp"

#include <climits>
#include <filesystem>
#include <unistd.h>

namespace Faults {

void ScratchFolder::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
    std::string pattern =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/zorv-faults-XXXXXX" : "/tmp/zorv-faults-XXXXXX";
    // mkdtemp writes the folder's final name into pattern itself.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    resetLineFiles();
}

void ScratchFolder::TearDown() {
    resetLineFiles();
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace Faults
