// Login throttling: delays per user and address, per address, per network
// and per user, and the bounded log of throttled attempts.
#include "engine/server/LoginThrottle.h"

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

bool TQUELDALoginThrottle::Throttled(const std::string& Address, const std::string& User, bool Shared)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    if (!Shared)
        return Delayed({Scope::AddressUser, Address, User}, now);
    if (Delayed({Scope::AddressUser, Address, User}, now) || Delayed({Scope::Address, Address, {}}, now) ||
        Delayed({Scope::Network, NetworkOf(Address), {}}, now) ||
        Delayed({Scope::WideNetwork, NetworkOf(Address, true), {}}, now))
        return true;
    // The user's delay from all addresses holds up only addresses that
    // were refused within the window: a guesser rotating addresses meets
    // it at every address it used, the user at an address of its own does
    // not.
    if (!Delayed({Scope::User, {}, User}, now))
        return false;
    const auto refused = FAddressRefusals.find(Address);
    return refused != FAddressRefusals.end() && ThrottleWithin(now, refused->second, Window);
}

std::int64_t TQUELDALoginThrottle::Count(Failures& Entry, double Now, std::int32_t Free, bool Windowed)
{
    std::int32_t count = 0;
    if (Windowed) {
        std::erase_if(Entry.Times, [&](double Time) { return !ThrottleWithin(Now, Time, Window); });
        Entry.Times.push_back(Now);
        count = static_cast<std::int32_t>(Entry.Times.size());
    } else {
        count = ++Entry.Count;
        Entry.Times.assign(1, Now);
    }
    if (count <= Free)
        return 0;
    // 1, 2, 4, ... seconds, at most MaxDelay.
    const std::int32_t beyond = std::min(count - Free - 1, 16);
    const std::int64_t delay = std::min<std::int64_t>(std::int64_t{1} << beyond, MaxDelay);
    Entry.DelayedUntil = std::max(Entry.DelayedUntil, Now + static_cast<double>(delay) / ThrottleSecondsPerDay);
    return delay;
}

std::int64_t TQUELDALoginThrottle::NoteRefused(const std::string& Address, const std::string& User,
                                               std::int32_t FreeFailures, bool Shared)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    Forget(now);
    const std::int64_t delay = Count(FFailures[{Scope::AddressUser, Address, User}], now, FreeFailures, false);
    if (!Shared)
        return delay;
    FAddressRefusals[Address] = now;
    Count(FFailures[{Scope::User, {}, User}], now, FreeUserFailures, true);
    Count(FFailures[{Scope::Address, Address, {}}], now, FreeAddressAllUsersFailures, true);
    Count(FFailures[{Scope::Network, NetworkOf(Address), {}}], now, FreeNetworkFailures, true);
    Count(FFailures[{Scope::WideNetwork, NetworkOf(Address, true), {}}], now, FreeWideNetworkFailures, true);
    return delay;
}

void TQUELDALoginThrottle::NoteAccepted(const std::string& Address, const std::string& User)
{
    std::lock_guard lock(FLock);
    FFailures.erase({Scope::AddressUser, Address, User});
}

bool TQUELDALoginThrottle::LogThrottled(const std::string& Address, const std::string& Kind, std::int64_t& Unlogged)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    LogState& state = FThrottledLog[{Kind, NetworkOf(Address)}];
    if (state.LoggedAt != 0 && ThrottleWithin(now, state.LoggedAt, LogPeriod)) {
        ++state.Unlogged;
        Unlogged = 0;
        return false;
    }
    Unlogged = state.Unlogged;
    state = {now, 0};
    return true;
}

void TQUELDALoginThrottle::Forget(double Now)
{
    // An entry without a refusal within the window and without a running
    // delay is forgotten, so that the table stays as small as the recent
    // refusals.
    std::erase_if(FFailures, [&](const auto& Item) {
        const Failures& entry = Item.second;
        const bool recent = !entry.Times.empty() && ThrottleWithin(Now, entry.Times.back(), Window);
        return !recent && entry.DelayedUntil <= Now;
    });
    std::erase_if(FAddressRefusals, [&](const auto& Item) { return !ThrottleWithin(Now, Item.second, Window); });
    // A network's log state goes once its period is over and nothing of it
    // waits to be counted in the log; a count that no later attempt of the
    // network brought into the log within ten periods goes too.
    std::erase_if(FThrottledLog, [&](const auto& Item) {
        const LogState& state = Item.second;
        return !ThrottleWithin(Now, state.LoggedAt, state.Unlogged == 0 ? LogPeriod : 10 * LogPeriod);
    });
}
