// Freed heap memory given back to the system after large frees.
#include "engine/foundation/os/OSMemory.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
std::atomic<std::uint64_t> OSMemoryGiveBackCount{0};
std::atomic<std::int64_t> OSMemoryThreshold{OSDefaultGiveBackThreshold};
} // namespace

void OSGiveBackMemory(std::int64_t freedBytes)
{
    // Small frees (a statement's result table, a closed table's cache) are
    // reused by the allocator at once; a give-back walks the whole heap and
    // the memory is faulted in again when it is used again.
    if (freedBytes < OSMemoryThreshold.load())
        return;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    OSMemoryGiveBackCount.fetch_add(1);
}

std::int64_t OSGiveBackThreshold()
{
    return OSMemoryThreshold.load();
}

void OSSetGiveBackThreshold(std::int64_t bytes)
{
    OSMemoryThreshold.store(bytes);
}

std::uint64_t OSMemoryGiveBacks()
{
    return OSMemoryGiveBackCount.load();
}
