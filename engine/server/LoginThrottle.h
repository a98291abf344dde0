// Login throttling of the server: refused logins slow down the guessing of
// passwords, and never the login of a user whose name, password and key are
// right because someone else failed near him.
//  - A name is guarded where it is guessed: refusals of one name from one
//    address hold that name there (three free, then 1, 2, 4 ... up to 60
//    seconds), refusals of one name from one site network (a /16 of IPv4,
//    a /48 of IPv6) and from anywhere hold it at every address where its
//    user has not logged in since the server started. Every name read from
//    a login counts alike, whether a user of that name exists or not, so
//    that a held name tells nothing about which names exist; names compare
//    without case.
//  - An address, its network (a /24, a /64) and its site network count
//    every refused attempt, whatever its name: beyond their bounds the
//    refusals from there are answered as throttled, and names that do not
//    exist are refused there unread. They hold no login of a user who
//    exists.
// While a name is held every login of it is refused and answered so
// (11326), whatever its password: the answer tells a guesser nothing about
// the password, and the user that the name is held for a while. Otherwise
// the answer to a refused attempt depends on its address alone, never on
// whether its name exists or its key is right.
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
    // Refusals of one name from one address before the delays start; a
    // client may retry a re-connection to a session that is gone more often.
    static constexpr std::int32_t FreeAddressFailures = 3;
    static constexpr std::int32_t FreeReconnectFailures = 10;
    // Refusals of one name from one site network, and from anywhere,
    // before the delays start for that name at the addresses its user has
    // not logged in from.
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
    // and the server-wide entries of existing users are still made, up to
    // twice as many.
    static constexpr std::size_t MaxEntries = 100000;
    // Addresses of its last logins kept per user.
    static constexpr std::size_t KnownAddresses = 8;

    // What holds an attempt of a name from an address.
    struct Verdict {
        // The name is held here after failed logins (its own refusals from
        // this address, from its site network or from anywhere): the
        // attempt is refused whatever its password and answered 11326.
        bool NameHeld = false;
        // A delay runs for the address, its network or its site network: a
        // refusal of a name that is not held is answered as throttled
        // (11283), else as an invalid login (11287).
        bool AddressDelayed = false;
        // The attempt is refused whatever its password: its name is held,
        // or its name does not exist and its address is delayed (refused
        // unread).
        bool Held = false;
    };

    // Clock: the local date-time as days (the server manager's clock).
    explicit TQUELDALoginThrottle(std::function<double()> Clock) : FClock(std::move(Clock)) {}

    // The verdict on an attempt of the name User from Address. Named tells
    // whether a name could be read from the login at all (false for a login
    // block that cannot be read, which counts under no name); Exists
    // whether the server has a user of that name.
    Verdict Assess(const std::string& Address, const std::string& User, bool Named, bool Exists);
    // Counts a refused attempt: for the address and its networks always,
    // for the name's entries when a name was read and it was not held
    // (NameHeld of the verdict), whether its user exists or not. The delay
    // in seconds it starts for the name at that address (0 when none).
    std::int64_t NoteRefused(const std::string& Address, const std::string& User, bool Named, bool Exists,
                             bool NameHeld);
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
    // room: up to MaxEntries, twice as many for a Bounded one); the delay
    // it starts (seconds, 0 none).
    std::int64_t Count(const Key& Entry, double Now, std::int32_t Free, bool Windowed, bool Bounded = false);
    // The form of a name its entries are kept under (without case).
    static std::string NameKey(const std::string& User);
    bool Delayed(const Key& Entry, double Now) const;
    bool Known(const std::string& User, const std::string& Address) const;
    void Forget(double Now);

    std::function<double()> FClock;
    std::mutex FLock;
    std::map<Key, Failures> FFailures;
    std::map<std::string, std::deque<std::string>> FKnown;  // name key -> addresses of its user's last logins
    std::map<std::pair<std::string, std::string>, LogState> FThrottledLog;  // (kind, network)
    double FForgotAt = 0;
};
