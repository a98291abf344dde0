// Heap memory given back to the system. The caches free their buffers when a
// large transaction ends or a temporary table goes; the allocator keeps freed
// memory for the process, mostly in the middle of its heap where it cannot
// shrink, so the process's resident memory would stay at its peak.
#pragma once

#include <cstdint>

// Bytes freed at once from which the memory goes back to the system.
constexpr std::int64_t OSGiveBackThreshold = 1024 * 1024;

// `freedBytes` were just freed together; from OSGiveBackThreshold on, the
// allocator's free memory goes back to the system (malloc_trim where the C
// library has it). Smaller frees stay with the allocator for the next
// allocations. Thread-safe.
void OSGiveBackMemory(std::int64_t freedBytes);

// Give-backs run so far in the process (for tests).
std::uint64_t OSMemoryGiveBacks();
