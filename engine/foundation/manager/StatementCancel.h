// The cancel state of the work a thread runs for one request: a
// statement's scan, sort and join loops call QUELDACheckCancel between
// records and rows (points where stopping leaves nothing half written: an
// own transaction rolls back as after any error), and its large
// allocations (expression nodes, sort keys, pending rows) are charged with
// QUELDAChargeMemory and given back with QUELDAReleaseMemory. The database
// server installs a TQUELDACancelScope around each request with its
// limits: the server's stop, the client's end of the connection, the
// statement's time and the memory of the statement and of its user's
// statements together. Without a scope on the thread both calls do
// nothing, so a local engine's statements run as before.
//
// Once a scope is cancelled it stays so: every later check raises again,
// so that a caller that swallows one error still ends at the next check.
// Each thread checks only its own scope; the limits it watches (the stop
// flag, the user's budget) may be shared with other threads.
#pragma once

#include "engine/foundation/remote/MemoryBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

enum class TQUELDACancelReason : std::uint8_t {
    None,
    Stop,         // the server stops: 11276 with StopMessage
    ClientGone,   // the client closed its end of the connection: 11276
    Time,         // longer than TimeLimitSeconds: QUELDA_STATEMENTTIMELIMIT
    Memory,       // more than MemoryLimit bytes: QUELDA_STATEMENTMEMORYLIMIT
    UserMemory,   // the user's statements beyond UserMemory's limit: QUELDA_USERMEMORYLIMIT
};

// The memory that the finished requests of one session left charged: it
// stays reserved in the budget of the session's user until a later request
// of the session frees it, or the session ends (GiveBackAll). Used by one
// request at a time, read by any thread.
class TQUELDAHeldMemory {
public:
    TQUELDAHeldMemory() = default;
    TQUELDAHeldMemory(const TQUELDAHeldMemory&) = delete;
    TQUELDAHeldMemory& operator=(const TQUELDAHeldMemory&) = delete;
    ~TQUELDAHeldMemory() { GiveBackAll(); }

    // Takes over Bytes that a request charged and that stay reserved in
    // Budget (nullptr: none).
    void Keep(std::int64_t Bytes, TQUELDAMemoryBudget* Budget);
    // Gives back at most Bytes of what is held (their reservation too);
    // returns how many.
    std::int64_t GiveBack(std::int64_t Bytes);
    void GiveBackAll() { GiveBack(Bytes()); }
    std::int64_t Bytes() const { return FBytes.load(); }

private:
    std::atomic<std::int64_t> FBytes{0};
    std::atomic<TQUELDAMemoryBudget*> FBudget{nullptr};
};

struct TQUELDACancelLimits {
    // Set by the server's stop (nullptr: no stop is watched).
    const std::atomic<bool>* StopFlag = nullptr;
    std::string StopMessage;
    // Seconds the work may run (0: no bound).
    std::int32_t TimeLimitSeconds = 0;
    // Bytes the work may hold in its charged allocations (0: no bound).
    std::int64_t MemoryLimit = 0;
    // The budget of the user's running statements together, and his name
    // for the error (nullptr: none).
    TQUELDAMemoryBudget* UserMemory = nullptr;
    std::string UserName;
    // What the session holds between its requests (nullptr: nothing is
    // kept; what the work leaves charged is given back at its end). A
    // release beyond what this work charged comes out of it: the work
    // frees what an earlier request of the session made.
    TQUELDAHeldMemory* Held = nullptr;
    // True when the client is gone; asked at most every ClientPollInterval.
    std::function<bool()> ClientGone;
    // The server as its client names it, for the errors.
    std::string ServerName;
};

class TQUELDACancelScope {
public:
    // How often the clock and the client are looked at, at most.
    static constexpr std::chrono::milliseconds ClientPollInterval{50};

    // Installs the scope on the calling thread (the one before it comes
    // back at the end); the time limit runs from now.
    explicit TQUELDACancelScope(TQUELDACancelLimits Limits);
    // What this scope still holds charged goes to the session's held
    // memory (Limits.Held), else back to the user's budget.
    ~TQUELDACancelScope();
    TQUELDACancelScope(const TQUELDACancelScope&) = delete;
    TQUELDACancelScope& operator=(const TQUELDACancelScope&) = delete;

    // The scope of the calling thread, nullptr when none.
    static TQUELDACancelScope* Current();

    // Raises the error of the reason once the work is cancelled (see
    // TQUELDACancelReason); returns otherwise.
    void Check();
    // Charges Bytes to the work and to its user: beyond either limit the
    // work is cancelled (the charge is not kept) and the error raised.
    void Charge(std::int64_t Bytes);
    // Charges Bytes without raising: beyond a limit the work is cancelled
    // (the charge is kept, so that its release balances it), and the next
    // check raises.
    void Account(std::int64_t Bytes);
    // Gives Bytes back: what this scope charged first, then what the
    // session holds (never below either).
    void Release(std::int64_t Bytes);
    // Cancels the work for Reason; the first reason stays. Any thread.
    void Cancel(TQUELDACancelReason Reason);

    TQUELDACancelReason Reason() const { return FReason.load(); }
    // True once the work is cancelled, the server's stop seen at once.
    bool Cancelled()
    {
        if (FLimits.StopFlag != nullptr && FLimits.StopFlag->load(std::memory_order_relaxed))
            Cancel(TQUELDACancelReason::Stop);
        return FReason.load(std::memory_order_relaxed) != TQUELDACancelReason::None;
    }
    std::int64_t Charged() const { return FCharged; }
    // The most the work held charged at once.
    std::int64_t PeakCharged() const { return FPeak; }

private:
    // The clock, the stop flag and the client, at a bounded rate.
    void Poll();
    [[noreturn]] void Raise();

    TQUELDACancelLimits FLimits;
    TQUELDACancelScope* FPrevious;
    std::chrono::steady_clock::time_point FDeadline;
    std::chrono::steady_clock::time_point FNextPoll;
    std::atomic<TQUELDACancelReason> FReason{TQUELDACancelReason::None};
    std::uint32_t FCalls = 0;
    std::int64_t FCharged = 0;
    std::int64_t FPeak = 0;
};

namespace kvx::detail {
inline thread_local TQUELDACancelScope* CurrentCancelScope = nullptr;
} // namespace kvx::detail

// A point where the running work may stop: raises its cancel error when it
// was cancelled (see TQUELDACancelScope::Check); nothing without a scope.
inline void QUELDACheckCancel()
{
    if (TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope)
        scope->Check();
}

// True when the running work was cancelled: a catch that would go on
// after an error passes a cancel on.
inline bool QUELDAWorkCancelled()
{
    TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope;
    return scope != nullptr && scope->Cancelled();
}

// A large allocation of the running work (see TQUELDACancelScope::Charge).
inline void QUELDAChargeMemory(std::int64_t Bytes)
{
    if (TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope)
        scope->Charge(Bytes);
}

// The same without raising (see TQUELDACancelScope::Account).
inline void QUELDAAccountMemory(std::int64_t Bytes)
{
    if (TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope)
        scope->Account(Bytes);
}

inline void QUELDAReleaseMemory(std::int64_t Bytes)
{
    if (TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope)
        scope->Release(Bytes);
}

// The size of an object that outlives the request that made it (a result
// table, a cursor, the memory of an in-memory file), charged to the work
// running where it is made and released where it goes (with the work
// running then, or with the session's held memory). Never raises.
class TQUELDAMemoryCharge {
public:
    explicit TQUELDAMemoryCharge(std::int64_t Bytes = 0) : FBytes(std::max<std::int64_t>(Bytes, 0))
    {
        QUELDAAccountMemory(FBytes);
    }
    ~TQUELDAMemoryCharge() { QUELDAReleaseMemory(FBytes); }
    // A copy is charged again; a move takes the charge over.
    TQUELDAMemoryCharge(const TQUELDAMemoryCharge& Other) : TQUELDAMemoryCharge(Other.FBytes) {}
    TQUELDAMemoryCharge(TQUELDAMemoryCharge&& Other) noexcept : FBytes(std::exchange(Other.FBytes, 0)) {}
    TQUELDAMemoryCharge& operator=(const TQUELDAMemoryCharge& Other)
    {
        Resize(Other.FBytes);
        return *this;
    }
    TQUELDAMemoryCharge& operator=(TQUELDAMemoryCharge&& Other) noexcept
    {
        if (this != &Other) {
            QUELDAReleaseMemory(FBytes);
            FBytes = std::exchange(Other.FBytes, 0);
        }
        return *this;
    }
    // The object's size changed to Bytes.
    void Resize(std::int64_t Bytes)
    {
        Bytes = std::max<std::int64_t>(Bytes, 0);
        if (Bytes > FBytes)
            QUELDAAccountMemory(Bytes - FBytes);
        else if (Bytes < FBytes)
            QUELDAReleaseMemory(FBytes - Bytes);
        FBytes = Bytes;
    }
    std::int64_t Bytes() const { return FBytes; }

private:
    std::int64_t FBytes;
};

// Takes the calling thread's scope away for its lifetime: what is freed
// meanwhile (a session's objects at its end, on whatever thread) is
// accounted to no request.
class TQUELDANoCancelScope {
public:
    TQUELDANoCancelScope() : FSaved(std::exchange(kvx::detail::CurrentCancelScope, nullptr)) {}
    ~TQUELDANoCancelScope() { kvx::detail::CurrentCancelScope = FSaved; }
    TQUELDANoCancelScope(const TQUELDANoCancelScope&) = delete;
    TQUELDANoCancelScope& operator=(const TQUELDANoCancelScope&) = delete;

private:
    TQUELDACancelScope* FSaved;
};
