// Engine thread timer and its timer thread.
#include "engine/foundation/threads/ThreadTimer.h"

// Runs a handler at intervals on a dedicated thread that is replaced whenever the timer's settings
// change. The setters go through Restart, which stops the old thread, applies the change and
// starts a new thread with its own copy of the interval. The thread sleeps on an event: a time-out
// means a tick, a signal means stop. A thread stopped from its own handler is parked as retired
// and joined later.
TQUELDATimerThread::TQUELDATimerThread(TQUELDAThreadTimer* ATimer, std::uint32_t IntervalToUse)
    : TQUELDAThread(TQUELDAThreadPriority::tpLower), FTimer(ATimer), FInterval(IntervalToUse) {}

TQUELDATimerThread::~TQUELDATimerThread() {
    // The base class would only set the flag and join, sleeping out the rest of the interval; Stop
    // also wakes the thread.
    if (Started() && !Finished()) Stop();
    StopAndWait();
}

void TQUELDATimerThread::Stop() {
    Terminate();
    // The event keeps the signal, so a stop that falls between the loop's test and its wait still
    // ends that wait at once.
    FEvent.Signal();
}

void TQUELDATimerThread::ThreadMain() {
    while (!Terminated()) {
        int result = FEvent.WaitFor(FInterval);
        if (Terminated()) break;
        if (result == kvx::WaitTimedOut) {
            // A copy: the handler may reassign or free its timer.
            kvx::NotifyEvent handler = FTimer->OnTimer();
            // If the handler frees the timer, FTimer dangles afterwards. The timer's destructor
            // has then stopped this thread, so the loop ends without using it again.
            if (handler) handler(FTimer);
        } else if (result == kvx::WaitSignalled || result == kvx::WaitFailed) {
            Terminate();
        }
    }
}

TQUELDAThreadTimer::~TQUELDAThreadTimer() {
    Restart([this] { FEnabled = false; });
    if (FRetiredThread && FRetiredThread->IsCurrentThread()) {
        FRetiredThread->SetFreeOnTerminate(true);  // freed by itself once its handler returns
        FRetiredThread = nullptr;
    }
    ReleaseRetiredThread();
}

void TQUELDAThreadTimer::ReleaseRetiredThread() {
    if (!FRetiredThread || FRetiredThread->IsCurrentThread()) return;
    FRetiredThread->WaitFor();
    delete FRetiredThread;
    FRetiredThread = nullptr;
}

template <class Change>
void TQUELDAThreadTimer::Restart(Change Apply) {
    // Done first so that the retired slot is empty whenever FThread itself is the caller and has
    // to be parked there.
    ReleaseRetiredThread();
    if (FThread) {
        FThread->Stop();
        if (FThread->IsCurrentThread()) {
            // Changed from its own handler: joining would wait for ourselves.
            FRetiredThread = FThread;
        } else {
            FThread->WaitFor();
            delete FThread;
        }
        FThread = nullptr;
    }
    // Applied only after the old thread is stopped, and joined unless it is the caller, so it
    // cannot read a setting while it changes.
    Apply();
    if (FInterval != 0 && FEnabled && FOnTimer)
        FThread = TQUELDAThread::Create<TQUELDATimerThread>(this, FInterval);
}

void TQUELDAThreadTimer::SetEnabled(bool Value) {
    if (Value != FEnabled) Restart([&] { FEnabled = Value; });
}

void TQUELDAThreadTimer::SetInterval(std::uint32_t Value) {
    if (Value != FInterval) Restart([&] { FInterval = Value; });
}

void TQUELDAThreadTimer::SetOnTimer(kvx::NotifyEvent Value) {
    Restart([&] { FOnTimer = std::move(Value); });
}
