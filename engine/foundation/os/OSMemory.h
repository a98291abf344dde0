// Heap memory given back to the system. The caches free their buffers when a
// large transaction ends or a temporary table goes; the allocator keeps freed
// memory for the process, mostly in the middle of its heap where it cannot
// shrink, so the process's resident memory would stay at its peak.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes freed at once from which the memory goes back to the system by
// default: the end of a bulk change, not every statement (a give-back walks
// the heap, and what is used again is faulted in again).
constexpr std::int64_t OSDefaultGiveBackThreshold = 8 * 1024 * 1024;

// The threshold in force, and a new one (tests take a smaller one).
std::int64_t OSGiveBackThreshold();
void OSSetGiveBackThreshold(std::int64_t bytes);

// `freedBytes` were just freed together; from OSGiveBackThreshold() on, the
// allocator's free memory goes back to the system (malloc_trim where the C
// library has it). Smaller frees stay with the allocator for the next
// allocations. Thread-safe.
void OSGiveBackMemory(std::int64_t freedBytes);

// Give-backs run so far in the process (for tests).
std::uint64_t OSMemoryGiveBacks();

// Bytes of the calling thread's stack left below the caller's frame (the
// thread's stack bounds are read once per thread); SIZE_MAX where the
// bounds cannot be read. Recursive readers of input stop before it runs
// out, whatever stack size the thread was given.
std::size_t OSStackHeadroom();
