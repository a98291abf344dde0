// Engine threads on the standard library's threads. Priorities map onto the
// per-thread nice value; a process without the right to raise its priority
// keeps the higher priorities at normal.
#include "engine/foundation/threads/Threads.h"

#include "platform/rtl/Exceptions.h"

#include <future>
#include <string>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs a body on its own operating-system thread and manages its start, priority, end and release.
// Start holds the new thread back until its identity and priority are set, then ThreadProc runs
// the body, the termination callback and, if asked, the self-delete. Stopping is cooperative:
// Terminate sets a flag that the body has to poll, and WaitFor joins. The thread stack owns idle
// threads and ends them the same way when cleared.
int NiceValue(TQUELDAThreadPriority Priority) {
    switch (Priority) {
    case TQUELDAThreadPriority::tpIdle: return 19;
    case TQUELDAThreadPriority::tpLowest: return 10;
    case TQUELDAThreadPriority::tpLower: return 5;
    case TQUELDAThreadPriority::tpNormal: return 0;
    case TQUELDAThreadPriority::tpHigher: return -5;
    case TQUELDAThreadPriority::tpHighest: return -10;
    case TQUELDAThreadPriority::tpTimeCritical: return -20;
    }
    return 0;
}

} // namespace

TQUELDAThread::TQUELDAThread(TQUELDAThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TQUELDAThread::~TQUELDAThread() {
    StopAndWait();
    if (IsCurrentThread()) {
        // A thread cannot join itself, and destroying a std::thread that is still joinable would
        // end the process.
        FThreadHandle.detach();  // the thread frees itself
        return;
    }
    std::lock_guard<std::mutex> lock(FJoinLock);
    // A finished thread still needs its join, which StopAndWait skips once FFinished is set.
    if (FThreadHandle.joinable()) FThreadHandle.join();
}

void TQUELDAThread::Start() {
    if (FStarted) return;
    std::promise<std::uint32_t> ready;
    std::future<std::uint32_t> readyResult = ready.get_future();
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    FStarted = true;
    try {
        FThreadHandle = std::thread([this, ready = std::move(ready), goSignal]() mutable {
            // The kernel's thread number is needed by setpriority and can only be asked for on the
            // thread itself.
            ready.set_value(static_cast<std::uint32_t>(gettid()));
            goSignal.wait();
            ThreadProc();
        });
    } catch (const std::system_error& error) {
        // Taken back so that Start can be tried again and the destructor does not wait for a
        // thread that never existed.
        FStarted = false;
        throw rtl::Exception("Thread error: " + error.code().message() + " (" +
                             std::to_string(error.code().value()) + ")");
    }
    // Kept as a copy because the handle loses its id once joined or detached.
    FThreadIdentity = FThreadHandle.get_id();
    FThreadID = readyResult.get();
    ApplyPriority();
    go.set_value();  // from here on the thread may free itself
}

void TQUELDAThread::ThreadProc() {
    try {
        // A thread terminated before it got this far skips its body but still notifies and
        // finishes.
        if (!FTerminated) ThreadMain();
    } catch (...) {
        // A failing body ends its thread like a returning one.
    }
    // Read before the callback, so changing the setting from OnTerminate comes too late to have an
    // effect.
    bool freeOnTerminate = FFreeOnTerminate;
    try {
        NotifyTerminate();
    } catch (...) {
    }
    // Set before the delete, so the destructor's StopAndWait finds nothing left to stop.
    FFinished = true;
    if (freeOnTerminate) delete this;
}

void TQUELDAThread::ApplyPriority() {
    int nice = NiceValue(FPriority);
    // Linux applies this to the single thread when given its thread number. Only a raised priority
    // falls back: a refused -5 becomes 0, while a refused 5 is left alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), nice) != 0 && nice < 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), 0);
}

void TQUELDAThread::SetPriority(TQUELDAThreadPriority Value) {
    FPriority = Value;
    if (FStarted && !FFinished) ApplyPriority();
}

void TQUELDAThread::Terminate() {
    FTerminated = true;
}

bool TQUELDAThread::IsCurrentThread() const {
    return FStarted && FThreadIdentity == std::this_thread::get_id();
}

std::uint32_t TQUELDAThread::WaitFor() {
    if (!FStarted) return 0;
    if (!IsCurrentThread()) {
        // Several callers may wait at once. The first joins; the others block on the lock and then
        // find the handle no longer joinable, so it is not joined twice.
        std::lock_guard<std::mutex> lock(FJoinLock);
        if (FThreadHandle.joinable()) FThreadHandle.join();
    }
    // A negative exit code wraps: -1 is returned as 4294967295.
    return static_cast<std::uint32_t>(FReturnValue);
}

void TQUELDAThread::StopAndWait() {
    if (FStarted && !FFinished) {
        Terminate();
        WaitFor();
    }
}

void TQUELDAThread::NotifyTerminate() {
    if (FOnTerminate) FOnTerminate(this);
}

TQUELDAThreadStack::~TQUELDAThreadStack() {
    Clear();
}

void TQUELDAThreadStack::Push(std::unique_ptr<TQUELDAThread> Value) {
    kvx::SectionLock lock(FSection);
    FStack.Push(std::move(Value));
}

std::unique_ptr<TQUELDAThread> TQUELDAThreadStack::Pop() {
    kvx::SectionLock lock(FSection);
    // Only threads are pushed, so the top object is one.
    return std::unique_ptr<TQUELDAThread>(static_cast<TQUELDAThread*>(FStack.Pop().release()));
}

void TQUELDAThreadStack::Clear() {
    kvx::SectionLock lock(FSection);
    while (std::unique_ptr<TQUELDABaseObject> top = FStack.Pop()) {
        auto* thread = static_cast<TQUELDAThread*>(top.get());
        // Cleared before the thread is told to end; otherwise it could delete itself and top would
        // free it a second time.
        thread->SetFreeOnTerminate(false);
        thread->Terminate();
        // The section stays held during the wait, so a thread on the stack must not call into this
        // stack while it ends.
        thread->WaitFor();
    }
}

std::int32_t TQUELDAThreadStack::Count() {
    kvx::SectionLock lock(FSection);
    return FStack.Count();
}
