// Login throttling: the entries of names (per address, site network and
// server) that hold them, the entries of addresses and networks that shape
// the answers, and the bounded log of throttled attempts.
#include "engine/server/LoginThrottle.h"

#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <tuple>

namespace {

constexpr double ThrottleSecondsPerDay = 86400.0;

bool ThrottleWithin(double Now, double Time, std::int64_t Seconds)
{
    return (Now - Time) * ThrottleSecondsPerDay < static_cast<double>(Seconds);
}

} // namespace

std::string TQUELDALoginThrottle::NetworkOf(const std::string& Address, bool Wide)
{
    in_addr v4{};
    in6_addr v6{};
    const unsigned char* ipv4 = nullptr;
    if (::inet_pton(AF_INET, Address.c_str(), &v4) == 1) {
        ipv4 = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    } else if (::inet_pton(AF_INET6, Address.c_str(), &v6) == 1) {
        static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) != 0) {
            const auto group = [&](int Index) { return v6.s6_addr[2 * Index] << 8 | v6.s6_addr[2 * Index + 1]; };
            char text[48];
            if (Wide)
                std::snprintf(text, sizeof text, "%x:%x:%x::/48", group(0), group(1), group(2));
            else
                std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", group(0), group(1), group(2), group(3));
            return text;
        }
        ipv4 = v6.s6_addr + 12;
    } else {
        return Address;
    }
    char text[24];
    if (Wide)
        std::snprintf(text, sizeof text, "%u.%u.0.0/16", ipv4[0], ipv4[1]);
    else
        std::snprintf(text, sizeof text, "%u.%u.%u.0/24", ipv4[0], ipv4[1], ipv4[2]);
    return text;
}

bool TQUELDALoginThrottle::Delayed(const Key& Entry, double Now) const
{
    const auto found = FFailures.find(Entry);
    return found != FFailures.end() && found->second.DelayedUntil > Now;
}

bool TQUELDALoginThrottle::Known(const std::string& User, const std::string& Address) const
{
    const auto found = FKnown.find(User);
    return found != FKnown.end() && std::find(found->second.begin(), found->second.end(), Address) != found->second.end();
}

std::string TQUELDALoginThrottle::NameKey(const std::string& User)
{
    return rtl::UpperCase(User);
}

TQUELDALoginThrottle::Verdict TQUELDALoginThrottle::Assess(const std::string& Address, const std::string& User,
                                                           bool Named, bool Exists)
{
    const double now = FClock();
    const std::string name = NameKey(User);
    std::lock_guard lock(FLock);
    Verdict verdict;
    verdict.AddressDelayed = Delayed({Scope::Address, Address, {}}, now) ||
                             Delayed({Scope::Network, NetworkOf(Address), {}}, now) ||
                             Delayed({Scope::WideNetwork, NetworkOf(Address, true), {}}, now);
    if (Named) {
        // Guesses of the name from its user's site network or from
        // anywhere hold it only where he has not logged in (a name that
        // does not exist has no user who did).
        verdict.NameHeld = Delayed({Scope::UserAddress, Address, name}, now) ||
                           (!Known(name, Address) && (Delayed({Scope::UserSite, NetworkOf(Address, true), name}, now) ||
                                                      Delayed({Scope::User, {}, name}, now)));
    }
    // No login of a user who exists is held by the refusals of others.
    verdict.Held = verdict.NameHeld || (!Exists && verdict.AddressDelayed);
    return verdict;
}

std::int64_t TQUELDALoginThrottle::Count(const Key& Entry, double Now, std::int32_t Free, bool Windowed, bool Bounded)
{
    auto found = FFailures.find(Entry);
    if (found == FFailures.end()) {
        // A full table still takes the entries whose number is bounded by
        // other means: site networks and the server's users.
        if (FFailures.size() >= (Bounded ? 2 * MaxEntries : MaxEntries))
            return 0;
        found = FFailures.emplace(Entry, Failures{}).first;
    }
    Failures& entry = found->second;
    std::int32_t count = 0;
    if (Windowed) {
        std::erase_if(entry.Times, [&](double Time) { return !ThrottleWithin(Now, Time, Window); });
        entry.Times.push_back(Now);
        count = static_cast<std::int32_t>(entry.Times.size());
    } else {
        // The count holds until a quiet spell of a window after the last
        // refusal and its delay: a guesser who waits each delay out still
        // meets the longest one.
        if (!ThrottleWithin(Now, std::max(entry.Last, entry.DelayedUntil), Window))
            entry.Count = 0;
        count = ++entry.Count;
    }
    entry.Last = Now;
    if (count <= Free)
        return 0;
    // 1, 2, 4, ... seconds, at most MaxDelay.
    const std::int32_t beyond = std::min(count - Free - 1, 16);
    const std::int64_t delay = std::min<std::int64_t>(std::int64_t{1} << beyond, MaxDelay);
    entry.DelayedUntil = std::max(entry.DelayedUntil, Now + static_cast<double>(delay) / ThrottleSecondsPerDay);
    return delay;
}

std::int64_t TQUELDALoginThrottle::NoteRefused(const std::string& Address, const std::string& User, bool Named,
                                               bool Exists, bool NameHeld)
{
    const double now = FClock();
    const std::string name = NameKey(User);
    std::lock_guard lock(FLock);
    Forget(now);
    // Every refused attempt counts for where it came from, held or not and
    // whatever its name, so that what the answers show later does not tell
    // a name that exists from one that does not.
    Count({Scope::Address, Address, {}}, now, FreeAddressAllUsersFailures, true, false);
    Count({Scope::Network, NetworkOf(Address), {}}, now, FreeNetworkFailures, true, false);
    Count({Scope::WideNetwork, NetworkOf(Address, true), {}}, now, FreeWideNetworkFailures, true, true);
    // So does every name that was read and not held, a name that does not
    // exist as one that does (refused unread while its address is delayed
    // or looked at): its holds come after the same refusals.
    if (!Named || NameHeld)
        return 0;
    const std::int64_t delay = Count({Scope::UserAddress, Address, name}, now, FreeAddressFailures, false);
    Count({Scope::UserSite, NetworkOf(Address, true), name}, now, FreeSiteUserFailures, false);
    Count({Scope::User, {}, name}, now, FreeUserFailures, false, Exists);
    return delay;
}

void TQUELDALoginThrottle::NoteAccepted(const std::string& Address, const std::string& User)
{
    const std::string name = NameKey(User);
    std::lock_guard lock(FLock);
    FFailures.erase({Scope::UserAddress, Address, name});
    std::deque<std::string>& known = FKnown[name];
    std::erase(known, Address);
    known.push_front(Address);
    if (known.size() > KnownAddresses)
        known.pop_back();
}

bool TQUELDALoginThrottle::ReconnectThrottled(const std::string& Address)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    return Delayed({Scope::Reconnect, Address, {}}, now);
}

void TQUELDALoginThrottle::NoteRefusedReconnect(const std::string& Address)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    Forget(now);
    Count({Scope::Reconnect, Address, {}}, now, FreeReconnectFailures, false, false);
}

bool TQUELDALoginThrottle::LogThrottled(const std::string& Address, const std::string& Kind, std::int64_t& Unlogged)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    const std::pair<std::string, std::string> key{Kind, NetworkOf(Address)};
    auto found = FThrottledLog.find(key);
    if (found == FThrottledLog.end()) {
        // A full table logs no more bursts of new networks until it has
        // room again.
        Unlogged = 0;
        if (FThrottledLog.size() >= MaxEntries)
            return false;
        FThrottledLog.emplace(key, LogState{now, 0});
        return true;
    }
    LogState& state = found->second;
    if (ThrottleWithin(now, state.LoggedAt, LogPeriod)) {
        ++state.Unlogged;
        Unlogged = 0;
        return false;
    }
    Unlogged = state.Unlogged;
    state = {now, 0};
    return true;
}

std::size_t TQUELDALoginThrottle::EntryCount()
{
    std::lock_guard lock(FLock);
    return FFailures.size() + FThrottledLog.size();
}

void TQUELDALoginThrottle::Forget(double Now)
{
    // Once a second at most: a walk of the tables on every refusal would
    // let a burst cost in proportion to the tables' size.
    if (ThrottleWithin(Now, FForgotAt, 1) && FForgotAt <= Now)
        return;
    FForgotAt = Now;
    // An entry without a refusal within a window after its last refusal
    // and its delay is forgotten, so that the table stays as small as the
    // recent refusals.
    std::erase_if(FFailures, [&](const auto& Item) {
        const Failures& entry = Item.second;
        return !ThrottleWithin(Now, std::max(entry.Last, entry.DelayedUntil), Window);
    });
    // A network's log state goes once its period is over and nothing of it
    // waits to be counted in the log; a count that no later attempt of the
    // network brought into the log within ten periods goes too.
    std::erase_if(FThrottledLog, [&](const auto& Item) {
        const LogState& state = Item.second;
        return !ThrottleWithin(Now, state.LoggedAt, state.Unlogged == 0 ? LogPeriod : 10 * LogPeriod);
    });
}
