// Freed heap memory given back to the system after large frees.
#include "engine/foundation/os/OSMemory.h"

#include <atomic>
#include <cstdint>

#include <pthread.h>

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

std::size_t OSStackHeadroom()
{
    // The lowest usable address of this thread's stack; stacks grow down.
    thread_local std::uintptr_t stackLow = 0;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            std::size_t guard = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
                pthread_attr_getguardsize(&attributes, &guard);
                stackLow = reinterpret_cast<std::uintptr_t>(address) + guard;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    if (stackLow == 0) return SIZE_MAX;
    // The frame's own address, not a local's: a sanitizer may keep locals
    // on a stack of its own.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > stackLow ? here - stackLow : 0;
}
