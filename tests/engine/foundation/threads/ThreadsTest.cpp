// Engine threads: two-phase start, termination and joining, exit codes,
// the termination notice on the engine thread, self-freeing threads, bodies
// that fail, priorities and the thread stack.
#include "engine/foundation/threads/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>

namespace {

// A thread whose body waits to be woken: Terminate wakes it as well.
class Sleeper : public TQUELDAThread {
public:
    explicit Sleeper(std::atomic<int>* Freed = nullptr, std::int32_t ExitCode = 0)
        : TQUELDAThread(TQUELDAThreadPriority::tpNormal), FFreed(Freed), FExitCode(ExitCode) {}
    ~Sleeper() override {
        StopAndWait();
        if (FFreed) ++*FFreed;
    }
    void Terminate() override {
        TQUELDAThread::Terminate();
        FWake.Signal();
    }
    void Wake() { FWake.Signal(); }
    std::atomic<int> Runs{0};
    std::atomic<bool> SawTerminated{false};

protected:
    void ThreadMain() override {
        ++Runs;
        FWake.WaitFor(kvx::WaitInfinite);
        SawTerminated = Terminated();
        FReturnValue = FExitCode;
    }

private:
    TQUELDAEvent FWake;
    std::atomic<int>* FFreed;
    std::int32_t FExitCode;
};

// A thread whose body fails.
class Failing : public TQUELDAThread {
public:
    Failing() : TQUELDAThread(TQUELDAThreadPriority::tpNormal) {}

protected:
    void ThreadMain() override { throw std::runtime_error("body failed"); }
};

// A body that ignores Terminate and waits for an event only the test signals.
class Deaf : public TQUELDAThread {
public:
    explicit Deaf(TQUELDAEvent& Release) : TQUELDAThread(TQUELDAThreadPriority::tpNormal), FRelease(Release) {}
    ~Deaf() override { StopAndWait(); }  // the body uses FRelease
    TQUELDAEvent Running;

protected:
    void ThreadMain() override {
        Running.Signal();
        FRelease.WaitFor(kvx::WaitInfinite);
    }

private:
    TQUELDAEvent& FRelease;
};

} // namespace

TEST(ThreadTest, RunsOnlyAfterStartAndReturnsItsExitCode) {
    Sleeper thread(nullptr, 42);
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(thread.WaitFor(), 0u);  // never started: nothing to wait for
    EXPECT_EQ(thread.Runs, 0);

    std::atomic<bool> notified{false};
    std::thread::id notifiedOn;
    TQUELDABaseObject* sender = nullptr;
    TQUELDAEvent notice;
    thread.SetOnTerminate([&](TQUELDABaseObject* Sender) {
        sender = Sender;
        notifiedOn = std::this_thread::get_id();
        notified = true;
    });
    thread.Start();
    EXPECT_TRUE(thread.Started());
    EXPECT_NE(thread.ThreadID(), 0u);
    thread.Wake();
    EXPECT_EQ(thread.WaitFor(), 42u);
    EXPECT_EQ(thread.WaitFor(), 42u);  // a second wait returns at once
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(notified);
    EXPECT_EQ(sender, &thread);
    EXPECT_NE(notifiedOn, std::this_thread::get_id());  // on the engine thread
    EXPECT_EQ(thread.Runs, 1);
    EXPECT_FALSE(thread.SawTerminated);
}

TEST(ThreadTest, DestroyingARunningThreadTerminatesAndJoinsIt) {
    std::atomic<int> freed{0};
    auto* thread = TQUELDAThread::Create<Sleeper>(&freed);
    TQUELDAThread* base = thread;
    delete base;
    EXPECT_EQ(freed, 1);

    // Terminated before it ran: the body is skipped, the notice still comes.
    Sleeper early;
    std::atomic<bool> notified{false};
    early.SetOnTerminate([&](TQUELDABaseObject*) { notified = true; });
    early.Terminate();
    early.Start();
    early.WaitFor();
    EXPECT_EQ(early.Runs, 0);
    EXPECT_TRUE(notified);
}

TEST(ThreadTest, FreeOnTerminateThreadFreesItself) {
    std::atomic<int> freed{0};
    TQUELDAEvent gone;
    auto* thread = new Sleeper(&freed);
    thread->SetFreeOnTerminate(true);
    thread->SetOnTerminate([&](TQUELDABaseObject*) { gone.Signal(); });
    thread->Start();
    thread->Wake();  // the last touch: the thread may be gone from here on
    ASSERT_EQ(gone.WaitFor(60000), kvx::WaitSignalled);
    // The object is freed right after its handler: waited for, never timed.
    for (int i = 0; i < 60000 && freed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(freed, 1);
}

TEST(ThreadTest, FailingBodyEndsQuietly) {
    Failing thread;
    std::atomic<bool> notified{false};
    thread.SetOnTerminate([&](TQUELDABaseObject*) { notified = true; });
    thread.Start();
    EXPECT_EQ(thread.WaitFor(), 0u);
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(notified);
}

TEST(ThreadTest, DestroyerWaitsForABodyThatIgnoresTerminate) {
    TQUELDAEvent release;
    auto* thread = TQUELDAThread::Create<Deaf>(release);
    ASSERT_EQ(thread->Running.WaitFor(60000), kvx::WaitSignalled);  // inside the body
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete thread;
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(destroyed);
    release.Signal();
    destroyer.join();
    EXPECT_TRUE(destroyed);
}

TEST(ThreadTest, PrioritiesMapOntoNiceValues) {
    Sleeper thread;
    thread.SetPriority(TQUELDAThreadPriority::tpLower);
    thread.Start();
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread.ThreadID())), 5);
    thread.SetPriority(TQUELDAThreadPriority::tpIdle);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread.ThreadID())), 19);
    EXPECT_EQ(thread.Priority(), TQUELDAThreadPriority::tpIdle);
    // Raising above the process's own is refused quietly without the right to.
    EXPECT_NO_THROW(thread.SetPriority(TQUELDAThreadPriority::tpTimeCritical));
    thread.Wake();
    thread.WaitFor();
}

TEST(ThreadStackTest, PopsLastPushedAndClearFreesTheRest) {
    std::atomic<int> freed{0};
    TQUELDAThreadStack stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    Sleeper* threads[3];
    for (Sleeper*& thread : threads) {
        thread = TQUELDAThread::Create<Sleeper>(&freed);
        thread->SetFreeOnTerminate(true);  // Clear frees them itself
        stack.Push(std::unique_ptr<TQUELDAThread>(thread));
    }
    EXPECT_EQ(stack.Count(), 3);
    std::unique_ptr<TQUELDAThread> popped = stack.Pop();
    EXPECT_EQ(popped.get(), threads[2]);
    threads[2]->SetFreeOnTerminate(false);  // its owner frees it now
    popped.reset();
    EXPECT_EQ(freed, 1);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
    EXPECT_EQ(freed, 3);
}
