// Engine thread timer: calls its OnTimer handler on a timer thread of lower
// priority each time the interval has passed, the next interval starting
// when the handler returns (fixed delay). The handler runs on the timer
// thread, never on the user-interface thread, and does its own locking.
#pragma once

#include "engine/foundation/threads/Threads.h"

#include <cstdint>

class TQUELDAThreadTimer;

// The thread behind a running thread timer.
class TQUELDATimerThread : public TQUELDAThread {
public:
    // Built with priority tpLower; started by TQUELDAThread::Create.
    TQUELDATimerThread(TQUELDAThreadTimer* ATimer, std::uint32_t IntervalToUse);
    // Stops the thread and waits for it, then frees the event.
    ~TQUELDATimerThread() override;

    // Terminate, and wake the thread from its wait.
    void Stop();
    TQUELDAThreadTimer* Timer() const { return FTimer; }
    std::uint32_t Interval() const { return FInterval; }

protected:
    void ThreadMain() override;

private:
    TQUELDAEvent FEvent;
    TQUELDAThreadTimer* FTimer;
    std::uint32_t FInterval;
};

// Driven from its owner's thread, or from its own handler: a handler that
// changes or frees its timer does not wait for itself.
class TQUELDAThreadTimer : public TQUELDABaseObject {
public:
    // Interval 1000 ms, disabled, no handler.
    TQUELDAThreadTimer() = default;
    // Disables the timer and stops its thread.
    ~TQUELDAThreadTimer() override;

    // Every change of Enabled or Interval, and every assignment of OnTimer,
    // stops the running timer thread and starts a new one when the timer is
    // enabled, has an interval above 0 and a handler. Assigning the value
    // it already has to Enabled or Interval changes nothing.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t Value);
    // Called with the timer as sender.
    const kvx::NotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(kvx::NotifyEvent Value);
    // The running timer thread, nil when none runs.
    const TQUELDATimerThread* Thread() const { return FThread; }

private:
    template <class Change>
    void Restart(Change Apply);
    // Waits for and frees a thread stopped from its own handler, unless that
    // handler is the caller.
    void ReleaseRetiredThread();

    std::uint32_t FInterval = 1000;
    TQUELDATimerThread* FThread = nullptr;
    TQUELDATimerThread* FRetiredThread = nullptr;  // stopped from its own handler, not yet joined
    kvx::NotifyEvent FOnTimer;
    bool FEnabled = false;
};
