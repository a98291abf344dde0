// Engine operating-system wrappers: tick counts, yielding, process and machine
// facts, unique identifiers and interlocked 32-bit counters. Every routine is
// free of shared state and may be called from any thread.
#pragma once

#include "platform/rtl/DateTime.h"

#include <cstdint>
#include <string>

// Milliseconds since an arbitrary start, 32-bit, wrapping about every 49.7 days.
std::uint32_t TickCountMS();
// Now - Start in 32-bit arithmetic: right across one wrap of the tick count.
std::uint32_t ElapsedTicks(std::uint32_t Start, std::uint32_t Now);
// Gives up the rest of the calling thread's time slice; cheap.
void YieldThread();
// The current UTC time as a platform date-time (millisecond precision).
rtl::TDateTime CurrentUTCDateTime();

std::uint32_t CurrentProcessID();
std::uint32_t CurrentThreadID();
// The machine's network name without its domain, at most 15 characters.
std::string GetComputerNameText();
// The process's current folder (at most 260 characters); empty when unknown.
std::string GetCurrentDirectoryName();
// The folder for temporary files, ending with "/" (at most 260 characters).
std::string GetTempDirectory();
// A new random identifier in its 38-character text form:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
std::string CreateUniqueID();

// Interlocked operations on a 32-bit variable shared between threads.
// The value Target held before; Target := NewValue only when it held Comparand.
std::int32_t AtomicCompareExchange(std::int32_t& Target, std::int32_t NewValue,
                                   std::int32_t Comparand);
void AtomicIncrement(std::int32_t& Target);
void AtomicDecrement(std::int32_t& Target);
