// Engine operating-system wrappers: ticks, yielding, process and machine
// facts, unique identifiers and interlocked counters on POSIX.

#include "engine/foundation/os/OSProcess.h"

#include "engine/foundation/os/OSPath.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

// Reads time, process and machine facts from the system afresh on each call, and applies atomic
// operations to plain 32-bit variables that the caller owns. Nothing is kept between calls. Tick
// counts come from a monotonic clock and are meant to be subtracted with ElapsedTicks, while the
// date-time follows the system clock, which can be set back. Native texts go through
// EngineNameOfNative first and are cut to length after it.
std::uint32_t TickCountMS()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, which makes the wrap: 4294967301 ms gives 5.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Unsigned subtraction wraps with the count: Start 4294967290 and Now 10 give 16.
std::uint32_t ElapsedTicks(std::uint32_t Start, std::uint32_t Now) { return Now - Start; }

void YieldThread() { std::this_thread::yield(); }

rtl::TDateTime CurrentUTCDateTime()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    constexpr double UnixEpochDays = 25569.0; // 1970-01-01 in days since 1899-12-30
    // The fraction is the time of day: 43200000 ms, noon on the first day, gives 25569.5.
    return UnixEpochDays + static_cast<double>(ms) / 86400000.0;
}

std::uint32_t CurrentProcessID() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t CurrentThreadID() { return static_cast<std::uint32_t>(::gettid()); }

std::string GetComputerNameText()
{
    char name[256] = {};
    // The last byte stays zero, so a name cut by the call still ends.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string text = kvx::EngineNameOfNative(name);
    text = text.substr(0, text.find('.'));
    return text.substr(0, 15);
}

std::string GetCurrentDirectoryName()
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return kvx::EngineNameOfNative(buffer).substr(0, 260);
}

std::string GetTempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    std::string folder = kvx::EngineNameOfNative(env != nullptr && *env != '\0' ? env : "/tmp");
    if (folder.back() != '/')
        folder += '/';
    return folder.substr(0, 260);
}

std::string CreateUniqueID()
{
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // The call may deliver fewer bytes than asked, so the loop continues at got; the fallback
        // fills the rest and thereby ends the loop.
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else {
            // No kernel randomness: fall back to the library's source.
            std::random_device device;
            for (; got < sizeof b; ++got)
                b[got] = static_cast<unsigned char>(device());
        }
    }
    // Only the high four bits change: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // standard variant
    // 38 characters and the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return text;
}

std::int32_t AtomicCompareExchange(std::int32_t& Target, std::int32_t NewValue,
                                   std::int32_t Comparand)
{
    std::atomic_ref<std::int32_t> target(Target);
    // A failed exchange writes the value found into Comparand, a copy of the caller's: Target 7
    // with Comparand 5 stays 7, and 7 is returned.
    target.compare_exchange_strong(Comparand, NewValue);
    return Comparand; // holds the old value whether or not the exchange happened
}

void AtomicIncrement(std::int32_t& Target)
{
    // Atomic only towards other atomic accesses of Target; a plain access at the same time is a
    // data race. 2147483647 wraps to the lowest value.
    std::atomic_ref<std::int32_t>(Target).fetch_add(1);
}

void AtomicDecrement(std::int32_t& Target)
{
    std::atomic_ref<std::int32_t>(Target).fetch_sub(1);
}
