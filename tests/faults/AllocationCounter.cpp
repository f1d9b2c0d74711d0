// Counts the heap allocations of the test program by standing in for glibc's allocator entry
// points; operator new reaches them through malloc. AddressSanitizer brings its own allocator,
// so there the counter stays off.

#include <cstddef>

#include "tests/faults/FaultHarness.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_FAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_FAULTS_ASAN 1
#endif
#endif

namespace {
bool counting = false;
std::size_t counted = 0;
}  // namespace

#if !defined(ZORV_FAULTS_ASAN) && defined(__GLIBC__)

extern "C" {
// glibc's own allocator entry points, which the counting replacements below hand on to.
// NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

void* malloc(std::size_t size) {
    counted += counting ? 1U : 0U;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    counted += counting ? 1U : 0U;
    return __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
    counted += counting ? 1U : 0U;
    return __libc_realloc(old, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    counted += counting ? 1U : 0U;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    counted += counting ? 1U : 0U;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    counted += counting ? 1U : 0U;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return 12;  // ENOMEM
    }
    *result = block;
    return 0;
}
}  // extern "C"

namespace Faults {
bool allocationCountingAvailable() noexcept { return true; }
}  // namespace Faults

#else

namespace Faults {
bool allocationCountingAvailable() noexcept { return false; }
}  // namespace Faults

#endif

namespace Faults {
void countAllocations(bool on) noexcept { counting = on; }
std::size_t allocationsCounted() noexcept { return counted; }
}  // namespace Faults
