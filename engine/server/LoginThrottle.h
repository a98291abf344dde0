// Login throttling of the server: refused logins slow down the guessing of
// passwords, and never the login of a user whose name, password and key are
// right because someone else failed near him.
//  - A user name is guarded where it is guessed: refusals of one user from
//    one address hold that user there (three free, then 1, 2, 4 ... up to
//    60 seconds), refusals of one user from one site network (a /16 of
//    IPv4, a /48 of IPv6) and from anywhere hold that user at every
//    address where he has not logged in since the server started. Only
//    names that exist have such entries.
//  - An address, its network (a /24, a /64) and its site network count
//    every refused attempt, whatever its name: beyond their bounds the
//    refusals from there are answered as throttled, and names that do not
//    exist are refused there unread. They hold no login of a user who
//    exists.
// The answer to a refused attempt depends on its address alone, never on
// whether its name exists, its key is right or its name is held: what the
// answers show is what a stranger knew before.
// The tables are bounded (MaxEntries), and the log of throttled attempts
// is one entry per network and period, with the count of those left out.
// Safe for concurrent use by every connection thread.
#pragma once

#include <cstdint>
#include <deque>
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
    // Refusals of one user from one site network, and from anywhere,
    // before the delays start for that user at the addresses he has not
    // logged in from.
    static constexpr std::int32_t FreeSiteUserFailures = 20;
    static constexpr std::int32_t FreeUserFailures = 100;
    // Refused attempts (any name) from one address, one network and one
    // site network within the window before their refusals are answered
    // as throttled.
    static constexpr std::int32_t FreeAddressAllUsersFailures = 10;
    static constexpr std::int32_t FreeNetworkFailures = 30;
    static constexpr std::int32_t FreeWideNetworkFailures = 300;
    static constexpr std::int64_t Window = 60;
    static constexpr std::int64_t MaxDelay = 60;
    // A network's throttled attempts are logged once in this many seconds.
    static constexpr std::int64_t LogPeriod = 60;
    // Entries of the tables; beyond it only the entries of site networks
    // and of existing users are still made, up to twice as many.
    static constexpr std::size_t MaxEntries = 100000;
    // Addresses of its last logins kept per user.
    static constexpr std::size_t KnownAddresses = 8;

    // What holds an attempt of a user from an address.
    struct Verdict {
        // The attempt is refused whatever its password: its user is held
        // there (a user who exists), or its address, network or site
        // network runs a delay (a name that does not exist).
        bool Held = false;
        // A delay runs for the address, its network or its site network:
        // a refusal is answered as throttled (11283), else as an invalid
        // login (11287).
        bool AddressDelayed = false;
    };

    // Clock: the local date-time as days (the server manager's clock).
    explicit TQUELDALoginThrottle(std::function<double()> Clock) : FClock(std::move(Clock)) {}

    // The verdict on an attempt of User from Address; Exists tells whether
    // the server has a user of that name (false for a login block that
    // cannot be read).
    Verdict Assess(const std::string& Address, const std::string& User, bool Exists);
    // Counts a refused attempt: for the address and its networks always,
    // for the user's entries when the user exists and the attempt was not
    // held. The delay in seconds it starts for the user at that address (0
    // when none).
    std::int64_t NoteRefused(const std::string& Address, const std::string& User, bool Exists, bool Held);
    // A successful login forgets the refusals of User at Address and makes
    // Address one of the user's own.
    void NoteAccepted(const std::string& Address, const std::string& User);

    // Re-connections to a session of another client from Address: counted
    // for that address alone (FreeReconnectFailures free), and while their
    // delay runs every re-connection from there is refused.
    bool ReconnectThrottled(const std::string& Address);
    void NoteRefusedReconnect(const std::string& Address);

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

    // The entries the tables hold (for tests of their bound).
    std::size_t EntryCount();

private:
    struct Failures {
        std::vector<double> Times;  // within the window (windowed entries)
        std::int32_t Count = 0;     // since the last success or quiet spell
        double Last = 0;            // the last refusal
        double DelayedUntil = 0;
    };
    enum class Scope : std::uint8_t { UserAddress, UserSite, User, Address, Network, WideNetwork, Reconnect };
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
    // Counts one refusal on the entry of Entry (made when the tables have
    // room for its kind); the delay it starts (seconds, 0 none).
    std::int64_t Count(const Key& Entry, double Now, std::int32_t Free, bool Windowed);
    bool Delayed(const Key& Entry, double Now) const;
    bool Known(const std::string& User, const std::string& Address) const;
    void Forget(double Now);

    std::function<double()> FClock;
    std::mutex FLock;
    std::map<Key, Failures> FFailures;
    std::map<std::string, std::deque<std::string>> FKnown;  // user -> addresses of his last logins
    std::map<std::pair<std::string, std::string>, LogState> FThrottledLog;  // (kind, network)
    double FForgotAt = 0;
};
