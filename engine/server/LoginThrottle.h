// Login throttling of the server: refused logins and refused re-connections
// slow down the next attempts that could be guesses, by what a guesser
// controls himself: his address and his network, never by a bound that
// every user of the server shares.
//  - One user from one address: a delay that doubles with each further
//    refusal (up to a minute).
//  - One address, any user: more refusals within a minute than a person
//    makes delay every login from that address the same way.
//  - One network (a /24 of IPv4, a /64 of IPv6): the same, with a bound that
//    several people of one network never reach, so that guesses from
//    rotating addresses of one network meet it; and a wider network (a /16
//    of IPv4, a /48 of IPv6, what one site holds) with a bound ten times
//    as high.
//  - One user from any addresses: many refusals within a minute delay that
//    user at every address that was refused within that minute; an address
//    that was not, such as the user's own, is not held up by guesses from
//    elsewhere.
// Other users behind an address or network are not slowed by someone
// else's refusals until those reach the address's or network's bound.
// The log of throttled attempts is bounded too: one entry per network and
// period, with the count of those left out since. Safe for concurrent use
// by every connection thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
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
    // Refusals from one address (any user) and from one network within the
    // window before the delays start for every login from there.
    static constexpr std::int32_t FreeAddressAllUsersFailures = 10;
    static constexpr std::int32_t FreeNetworkFailures = 30;
    static constexpr std::int32_t FreeWideNetworkFailures = 300;
    static constexpr std::int64_t Window = 60;
    static constexpr std::int64_t MaxDelay = 60;
    // A network's throttled attempts are logged once in this many seconds.
    static constexpr std::int64_t LogPeriod = 60;

    // Clock: the local date-time as days (the server manager's clock).
    explicit TQUELDALoginThrottle(std::function<double()> Clock) : FClock(std::move(Clock)) {}

    // True when an attempt of User from Address must be refused without
    // looking at its password (a delay of the user there, of the address,
    // of its network, or of the user for addresses refused lately runs).
    // With Shared false only the delay of the user there counts.
    bool Throttled(const std::string& Address, const std::string& User, bool Shared = true);
    // Counts a refused attempt; the delay in seconds it starts for the
    // user at that address (0 when none). With Shared false it counts for
    // the user at that address only, not for the bounds of the address, its
    // networks and the user that other attempts share (a refused
    // re-connection: it shows no password, and after a restart every client
    // behind an address may meet one).
    std::int64_t NoteRefused(const std::string& Address, const std::string& User,
                             std::int32_t FreeFailures = FreeAddressFailures, bool Shared = true);
    // A successful login forgets the refusals of User at Address.
    void NoteAccepted(const std::string& Address, const std::string& User);
    // A refusal of the kind Kind (its log text) from Address that a burst
    // repeats: true when it is to be logged (the first of its kind and
    // network within LogPeriod), with Unlogged those of the kind and
    // network left out of the log since its last entry.
    bool LogThrottled(const std::string& Address, const std::string& Kind, std::int64_t& Unlogged);

    // The network an address belongs to for the throttle: "a.b.c.0/24" for
    // IPv4 (an IPv4-mapped IPv6 address too), the first 64 bits and "/64"
    // for IPv6; with Wide "a.b.0.0/16" and the first 48 bits and "/48".
    // Anything else stands for itself.
    static std::string NetworkOf(const std::string& Address, bool Wide = false);

private:
    struct Failures {
        std::vector<double> Times;  // within the window
        std::int32_t Count = 0;     // since the last success
        double DelayedUntil = 0;
    };
    enum class Scope : std::uint8_t { AddressUser, User, Address, Network, WideNetwork };
    struct Key {
        Scope Kind;
        std::string Where;  // the address or network ("" for a user's entry)
        std::string User;
        bool operator<(const Key& Other) const
        {
            return std::tie(Kind, Where, User) < std::tie(Other.Kind, Other.Where, Other.User);
        }
    };
    struct LogState {
        double LoggedAt = 0;
        std::int64_t Unlogged = 0;
    };
    // Counts one refusal on an entry; the delay it starts (seconds, 0 none).
    std::int64_t Count(Failures& Entry, double Now, std::int32_t Free, bool Windowed);
    bool Delayed(const Key& Entry, double Now) const;
    void Forget(double Now);

    std::function<double()> FClock;
    std::mutex FLock;
    std::map<Key, Failures> FFailures;
    // The time of each address's last refusal (any user), within the window.
    std::map<std::string, double> FAddressRefusals;
    std::map<std::pair<std::string, std::string>, LogState> FThrottledLog;  // (kind, network)
};
