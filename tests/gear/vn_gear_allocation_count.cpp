/*
 * Counts the heap allocations made on a thread while an AllocationCount object lives. The
 * constructor zeroes one shared atomic counter and sets a thread-local flag, the destructor clears
 * the flag, and count() reads the counter. Without AddressSanitizer the global operator new is
 * replaced and bumps the counter itself. Under AddressSanitizer a malloc hook installed by the
 * sanitizer run-time does the counting instead.
 */
#include "vn_gear_allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The flag is per thread, so allocations made on a thread that holds no AllocationCount are not
// counted.
thread_local bool counting = false;
std::atomic<long> allocations{0};

void countAllocation() {
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer run-time's allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
namespace {
void onMalloc(const volatile void*, std::size_t) {
    countAllocation();
}
void onFree(const volatile void*) {}
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace
#else
void* operator new(std::size_t size) {
    countAllocation();
    // A request of zero bytes asks malloc for one byte, so operator new does not return null for
    // an empty request.
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
// The sized form is replaced too, so every delete frees with the same allocator that operator new
// used.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#endif

namespace vn_gear_test {

AllocationCount::AllocationCount() {
    allocations.store(0);
    counting = true;
}

AllocationCount::~AllocationCount() {
    counting = false;
}

long AllocationCount::count() const {
    return allocations.load();
}

} // namespace vn_gear_test
