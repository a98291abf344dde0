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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

enum class TQUELDACancelReason : std::uint8_t {
    None,
    Stop,         // the server stops: 11276 with StopMessage
    ClientGone,   // the client closed its end of the connection: 11276
    Time,         // longer than TimeLimitSeconds: QUELDA_STATEMENTTIMELIMIT
    Memory,       // more than MemoryLimit bytes: QUELDA_STATEMENTMEMORYLIMIT
    UserMemory,   // the user's statements beyond UserMemory's limit: QUELDA_USERMEMORYLIMIT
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
    // Gives the user's budget back what this scope still holds charged.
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
    // Gives Bytes back (never below what this scope charged).
    void Release(std::int64_t Bytes);
    // Cancels the work for Reason; the first reason stays. Any thread.
    void Cancel(TQUELDACancelReason Reason);

    TQUELDACancelReason Reason() const { return FReason.load(); }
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

// A large allocation of the running work (see TQUELDACancelScope::Charge).
inline void QUELDAChargeMemory(std::int64_t Bytes)
{
    if (TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope)
        scope->Charge(Bytes);
}

inline void QUELDAReleaseMemory(std::int64_t Bytes)
{
    if (TQUELDACancelScope* scope = kvx::detail::CurrentCancelScope)
        scope->Release(Bytes);
}
