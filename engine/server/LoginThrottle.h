// Login throttling of the server: refused logins and refused re-connections
// slow down the next attempts that could be guesses. A user refused several
// times from one address waits a delay that doubles with each further
// refusal (up to a minute); a user refused many times within a minute from
// any addresses waits the same way at every address that was refused within
// that minute (an address that was not, such as the user's own, is not held
// up by guesses from others); and once the server refused too many
// attempts within one second, it checks no more until the second is over.
// Other users behind the same address are not slowed by someone else's
// refusals. Safe for concurrent use by every connection thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TQUELDALoginThrottle {
public:
    // Refusals of one user from one address before the delays start; a
    // client may retry a re-connection to a session that is gone more often.
    static constexpr std::int32_t FreeAddressFailures = 3;
    static constexpr std::int32_t FreeReconnectFailures = 10;
    // Refusals of one user from all addresses within the window before the
    // delays start for that user.
    static constexpr std::int32_t FreeUserFailures = 20;
    static constexpr std::int64_t Window = 60;
    static constexpr std::int64_t MaxDelay = 60;
    // Refusals the whole server answers within one second.
    static constexpr std::int32_t DefaultRefusalsPerSecond = 50;

    // Clock: the local date-time as days (the server manager's clock).
    explicit TQUELDALoginThrottle(std::function<double()> Clock) : FClock(std::move(Clock)) {}

    // True when an attempt of User from Address must be refused without
    // looking at its password (a delay runs, or the server's bound for
    // this second is reached).
    bool Throttled(const std::string& Address, const std::string& User);
    // Counts a refused attempt; the delay in seconds it starts for the
    // user at that address (0 when none).
    std::int64_t NoteRefused(const std::string& Address, const std::string& User,
                             std::int32_t FreeFailures = FreeAddressFailures);
    // A successful login forgets the refusals of User at Address.
    void NoteAccepted(const std::string& Address, const std::string& User);
    void SetRefusalsPerSecond(std::int32_t Value);

private:
    struct Failures {
        std::vector<double> Times;  // within the window
        std::int32_t Count = 0;     // since the last success
        double DelayedUntil = 0;
    };
    using Key = std::pair<std::string, std::string>;  // address ("" for all), user
    // Counts one refusal on an entry; the delay it starts (seconds, 0 none).
    std::int64_t Count(Failures& Entry, double Now, std::int32_t Free, bool Windowed);
    void Forget(double Now);

    std::function<double()> FClock;
    std::mutex FLock;
    std::map<Key, Failures> FFailures;
    // The time of each address's last refusal (any user), within the window.
    std::map<std::string, double> FAddressRefusals;
    std::int64_t FSecond = 0;
    std::int32_t FRefusedThisSecond = 0;
    std::int32_t FRefusalsPerSecond = DefaultRefusalsPerSecond;
};
