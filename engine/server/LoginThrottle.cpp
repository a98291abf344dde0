// Login throttling: delays per user and address, per user, and the
// server's bound of refusals a second.
#include "engine/server/LoginThrottle.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double SecondsPerDay = 86400.0;

std::int64_t SecondOf(double Now)
{
    return static_cast<std::int64_t>(std::floor(Now * SecondsPerDay));
}

} // namespace

bool TQUELDALoginThrottle::Throttled(const std::string& Address, const std::string& User)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    if (SecondOf(now) == FSecond && FRefusedThisSecond >= FRefusalsPerSecond)
        return true;
    const auto own = FFailures.find(Key{Address, User});
    if (own != FFailures.end() && own->second.DelayedUntil > now)
        return true;
    // The user's delay from all addresses holds up only addresses that
    // were refused within the window: a guesser rotating addresses meets
    // it at every address it used, the user at an address of its own does
    // not.
    const auto all = FFailures.find(Key{std::string(), User});
    if (all == FFailures.end() || all->second.DelayedUntil <= now)
        return false;
    const auto refused = FAddressRefusals.find(Address);
    return refused != FAddressRefusals.end() && (now - refused->second) * SecondsPerDay < Window;
}

std::int64_t TQUELDALoginThrottle::Count(Failures& Entry, double Now, std::int32_t Free, bool Windowed)
{
    std::int32_t count = 0;
    if (Windowed) {
        std::erase_if(Entry.Times, [&](double Time) { return (Now - Time) * SecondsPerDay >= Window; });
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
    Entry.DelayedUntil = std::max(Entry.DelayedUntil, Now + static_cast<double>(delay) / SecondsPerDay);
    return delay;
}

std::int64_t TQUELDALoginThrottle::NoteRefused(const std::string& Address, const std::string& User,
                                               std::int32_t FreeFailures)
{
    const double now = FClock();
    std::lock_guard lock(FLock);
    const std::int64_t second = SecondOf(now);
    if (second != FSecond) {
        FSecond = second;
        FRefusedThisSecond = 0;
    }
    ++FRefusedThisSecond;
    Forget(now);
    FAddressRefusals[Address] = now;
    const std::int64_t delay = Count(FFailures[{Address, User}], now, FreeFailures, false);
    Count(FFailures[{std::string(), User}], now, FreeUserFailures, true);
    return delay;
}

void TQUELDALoginThrottle::NoteAccepted(const std::string& Address, const std::string& User)
{
    std::lock_guard lock(FLock);
    FFailures.erase({Address, User});
}

void TQUELDALoginThrottle::SetRefusalsPerSecond(std::int32_t Value)
{
    std::lock_guard lock(FLock);
    FRefusalsPerSecond = std::max(Value, 1);
}

void TQUELDALoginThrottle::Forget(double Now)
{
    // An entry without a refusal within the window and without a running
    // delay is forgotten, so that the table stays as small as the recent
    // refusals.
    std::erase_if(FFailures, [&](const auto& Item) {
        const Failures& entry = Item.second;
        const bool recent = !entry.Times.empty() && (Now - entry.Times.back()) * SecondsPerDay < Window;
        return !recent && entry.DelayedUntil <= Now;
    });
    std::erase_if(FAddressRefusals, [&](const auto& Item) { return (Now - Item.second) * SecondsPerDay >= Window; });
}
