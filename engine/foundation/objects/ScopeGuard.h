// Scope guards: a cleanup (an unlock, a restored setting, an undo) that runs
// when a scope is left, without a destructor that throws. The success path
// ends with Release(), which runs the cleanup and lets its error out. A guard
// still armed when it is destroyed (the scope is left by an error, or
// Release was not reached) runs the cleanup there; should that fail, the
// failure is logged and the error already on its way reaches the caller.
// A guard belongs to the thread that created it.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kvx {

// Writes a cleanup failure that could not be raised to the engine's
// diagnostic stream (standard error): its message, and whether another error
// was on its way at the time. Never throws.
void LogCleanupFailure(std::string_view message, bool otherErrorInFlight) noexcept;

// Runs `cleanup` once, when the scope is left or at Release.
template <typename F>
class TScopeGuard {
public:
    explicit TScopeGuard(F cleanup) noexcept(std::is_nothrow_move_constructible_v<F>)
        : FCleanup(std::move(cleanup)), FUncaughtAtStart(std::uncaught_exceptions())
    {
    }

    // Runs a cleanup still armed; a failure of it is logged, never thrown.
    ~TScopeGuard() noexcept
    {
        if (!FArmed)
            return;
        FArmed = false;
        const bool unwinding = std::uncaught_exceptions() > FUncaughtAtStart;
        try {
            FCleanup();
        } catch (const std::exception& e) {
            LogCleanupFailure(e.what(), unwinding);
        } catch (...) {
            LogCleanupFailure("unknown exception", unwinding);
        }
    }

    TScopeGuard(const TScopeGuard&) = delete;
    TScopeGuard& operator=(const TScopeGuard&) = delete;

    // Runs the cleanup now (once; later calls do nothing) and lets its
    // exception out: the end of the success path.
    void Release()
    {
        if (!FArmed)
            return;
        FArmed = false;
        FCleanup();
    }

    // The cleanup will not run.
    void Dismiss() noexcept { FArmed = false; }

    bool Armed() const noexcept { return FArmed; }

private:
    F FCleanup;
    int FUncaughtAtStart;
    bool FArmed = true;
};

} // namespace kvx
