// The cancel state of a request's work: checks, charges and the errors of
// a cancelled statement.
#include "engine/foundation/manager/StatementCancel.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <algorithm>

namespace {

// Checks between two looks at the clock: a check costs a few loads, a look
// at the clock some tens of nanoseconds.
constexpr std::uint32_t ChecksPerPoll = 64;

std::string MiB(std::int64_t Bytes)
{
    return std::to_string((Bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

} // namespace

TQUELDACancelScope::TQUELDACancelScope(TQUELDACancelLimits Limits)
    : FLimits(std::move(Limits)), FPrevious(kvx::detail::CurrentCancelScope)
{
    const auto now = std::chrono::steady_clock::now();
    FDeadline = FLimits.TimeLimitSeconds > 0 ? now + std::chrono::seconds(FLimits.TimeLimitSeconds)
                                             : std::chrono::steady_clock::time_point::max();
    FNextPoll = now + ClientPollInterval;
    kvx::detail::CurrentCancelScope = this;
}

TQUELDACancelScope::~TQUELDACancelScope()
{
    kvx::detail::CurrentCancelScope = FPrevious;
    if (FCharged <= 0)
        return;
    // What the work made and left (a prepared statement, a result) is the
    // session's now, still reserved for its user.
    if (FLimits.Held != nullptr)
        FLimits.Held->Keep(FCharged, FLimits.UserMemory);
    else if (FLimits.UserMemory != nullptr)
        FLimits.UserMemory->Release(FCharged);
}

TQUELDACancelScope* TQUELDACancelScope::Current()
{
    return kvx::detail::CurrentCancelScope;
}

void TQUELDACancelScope::Cancel(TQUELDACancelReason Reason)
{
    TQUELDACancelReason none = TQUELDACancelReason::None;
    FReason.compare_exchange_strong(none, Reason);
}

void TQUELDACancelScope::Check()
{
    if (FLimits.StopFlag != nullptr && FLimits.StopFlag->load(std::memory_order_relaxed))
        Cancel(TQUELDACancelReason::Stop);
    if (FReason.load(std::memory_order_relaxed) == TQUELDACancelReason::None && ++FCalls % ChecksPerPoll == 0)
        Poll();
    if (FReason.load(std::memory_order_relaxed) != TQUELDACancelReason::None)
        Raise();
}

void TQUELDACancelScope::Poll()
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= FDeadline) {
        Cancel(TQUELDACancelReason::Time);
        return;
    }
    if (now < FNextPoll)
        return;
    FNextPoll = now + ClientPollInterval;
    if (FLimits.ClientGone && FLimits.ClientGone())
        Cancel(TQUELDACancelReason::ClientGone);
}

void TQUELDACancelScope::Charge(std::int64_t Bytes)
{
    Check();
    if (Bytes <= 0)
        return;
    if (FLimits.MemoryLimit > 0 && FCharged + Bytes > FLimits.MemoryLimit) {
        Cancel(TQUELDACancelReason::Memory);
        Raise();
    }
    if (FLimits.UserMemory != nullptr && !FLimits.UserMemory->Reserve(Bytes)) {
        Cancel(TQUELDACancelReason::UserMemory);
        Raise();
    }
    FCharged += Bytes;
    FPeak = std::max(FPeak, FCharged);
}

void TQUELDACancelScope::Account(std::int64_t Bytes)
{
    if (Bytes <= 0)
        return;
    FCharged += Bytes;
    FPeak = std::max(FPeak, FCharged);
    if (FLimits.MemoryLimit > 0 && FCharged > FLimits.MemoryLimit)
        Cancel(TQUELDACancelReason::Memory);
    if (FLimits.UserMemory != nullptr && !FLimits.UserMemory->Reserve(Bytes)) {
        FLimits.UserMemory->Add(Bytes);
        Cancel(TQUELDACancelReason::UserMemory);
    }
}

void TQUELDACancelScope::Release(std::int64_t Bytes)
{
    Bytes = std::max<std::int64_t>(Bytes, 0);
    const std::int64_t given = std::min(Bytes, FCharged);
    FCharged -= given;
    if (FLimits.UserMemory != nullptr && given > 0)
        FLimits.UserMemory->Release(given);
    // The rest was made by an earlier request of the session (a statement
    // prepared before and freed now): the session holds it no longer.
    if (Bytes > given && FLimits.Held != nullptr)
        FLimits.Held->GiveBack(Bytes - given);
}

// --- Held memory ------------------------------------------------------------------------

void TQUELDAHeldMemory::Keep(std::int64_t Bytes, TQUELDAMemoryBudget* Budget)
{
    if (Bytes <= 0)
        return;
    // All the session holds is reserved in one budget: that of the last
    // request (the user's bound was switched on or off meanwhile, or the
    // session logged in).
    TQUELDAMemoryBudget* before = FBudget.exchange(Budget);
    if (before != Budget) {
        const std::int64_t held = FBytes.load();
        if (before != nullptr)
            before->Release(held);
        if (Budget != nullptr)
            Budget->Add(held);
    }
    FBytes += Bytes;
}

std::int64_t TQUELDAHeldMemory::GiveBack(std::int64_t Bytes)
{
    std::int64_t held = FBytes.load();
    std::int64_t taken = 0;
    do {
        taken = std::clamp<std::int64_t>(Bytes, 0, held);
    } while (taken > 0 && !FBytes.compare_exchange_weak(held, held - taken));
    if (taken > 0)
        if (TQUELDAMemoryBudget* budget = FBudget.load())
            budget->Release(taken);
    return taken;
}

void TQUELDACancelScope::Raise()
{
    TQUELDAEngineManager& engine = GetEngineManager();
    switch (FReason.load()) {
    case TQUELDACancelReason::Stop:
        engine.RaiseError(QUELDA_REMOTECOMMLOST, {.RemoteName = FLimits.ServerName, .Message = FLimits.StopMessage});
    case TQUELDACancelReason::ClientGone:
        engine.RaiseError(QUELDA_REMOTECOMMLOST, {.RemoteName = FLimits.ServerName});
    case TQUELDACancelReason::Time:
        engine.RaiseError(QUELDA_STATEMENTTIMELIMIT, {.RemoteName = FLimits.ServerName,
                                                      .Message = std::to_string(FLimits.TimeLimitSeconds)});
    case TQUELDACancelReason::Memory:
        engine.RaiseError(QUELDA_STATEMENTMEMORYLIMIT,
                          {.RemoteName = FLimits.ServerName, .Message = MiB(FLimits.MemoryLimit)});
    case TQUELDACancelReason::UserMemory:
    case TQUELDACancelReason::None:
        break;
    }
    engine.RaiseError(QUELDA_USERMEMORYLIMIT,
                      {.RemoteName = FLimits.ServerName,
                       .UserName = FLimits.UserName,
                       .Message = MiB(FLimits.UserMemory != nullptr ? FLimits.UserMemory->Limit() : 0)});
}
