// Engine threads: the thread base class whose body (ThreadMain) runs on its
// own operating-system thread, and the thread stack that keeps idle threads.
// A thread is built in two steps: construct, then Start (or use Create, which
// does both), so the body never runs before the object is complete.
#pragma once

#include "engine/foundation/objects/Base.h"
#include "engine/foundation/threads/Sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

enum class TQUELDAThreadPriority : std::uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

class TQUELDAThread : public TQUELDAHandleObject {
public:
    // Stores the priority; the thread does not run until Start.
    explicit TQUELDAThread(TQUELDAThreadPriority ThreadPriority);
    // Terminates and waits for a thread that has started and not finished,
    // then releases the operating-system thread. A descendant whose
    // ThreadMain uses its own members calls StopAndWait first in its own
    // destructor, while those members still exist.
    ~TQUELDAThread() override;

    // Constructs a T and starts it: the engine's "create and run" in one
    // call. The caller owns the result unless it frees itself on termination.
    // Raises rtl::Exception "Thread error: %s (%s)" when the thread cannot start.
    template <class T, class... Args>
    static T* Create(Args&&... args) {
        auto thread = std::make_unique<T>(std::forward<Args>(args)...);
        thread->Start();
        return thread.release();
    }

    // Starts the operating-system thread with the stored priority; the body
    // runs once the thread is set up. Once only. Raises rtl::Exception
    // "Thread error: %s (%s)" when the thread cannot be created.
    void Start();
    // Asks the body to end; the body polls Terminated().
    virtual void Terminate();
    // Waits without limit for the thread to end and returns its exit code;
    // 0 when it was never started. Called from the thread itself it returns
    // the exit code at once.
    std::uint32_t WaitFor();

    TQUELDAThreadPriority Priority() const { return FPriority; }
    // Applied at once to a started thread. A priority above the process's
    // own is kept as normal when the system refuses it.
    void SetPriority(TQUELDAThreadPriority Value);
    std::uint32_t ThreadID() const { return FThreadID; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    // Read once the body has returned: decides whether the thread frees itself.
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished; }
    // Called with the thread as sender on the engine thread when the body ends.
    void SetOnTerminate(kvx::NotifyEvent Value) { FOnTerminate = std::move(Value); }
    // True when called from this engine thread itself.
    bool IsCurrentThread() const;

protected:
    // The body. Runs on the new thread; an exception it raises ends the
    // thread quietly.
    virtual void ThreadMain() = 0;
    virtual void NotifyTerminate();
    bool Terminated() const { return FTerminated; }
    // Terminate and WaitFor when the thread has started and not finished.
    void StopAndWait();

    std::int32_t FReturnValue = 0;  // the thread's exit code

private:
    void ThreadProc();
    void ApplyPriority();

    std::thread FThreadHandle;
    std::thread::id FThreadIdentity;
    std::mutex FJoinLock;
    std::uint32_t FThreadID = 0;
    TQUELDAThreadPriority FPriority;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    kvx::NotifyEvent FOnTerminate;
};

// Idle engine threads kept for reuse. Thread-safe.
class TQUELDAThreadStack : public TQUELDABaseObject {
public:
    TQUELDAThreadStack() = default;
    // Clear.
    ~TQUELDAThreadStack() override;

    // Takes the idle thread over.
    void Push(std::unique_ptr<TQUELDAThread> Value);
    // The most recently pushed thread, owned by the caller; nullptr when empty.
    std::unique_ptr<TQUELDAThread> Pop();
    // Terminates, waits for and frees every thread on the stack.
    void Clear();
    std::int32_t Count();

private:
    TQUELDACriticalSection FSection;
    TQUELDAObjectStack FStack;
};
