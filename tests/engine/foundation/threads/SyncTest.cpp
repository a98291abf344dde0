// Engine synchronisation: wait results and time-outs, auto-reset, owner-free
// semaphores and read/write locks released by another thread, and mutual
// exclusion of the spin lock under contention.
#include "engine/foundation/threads/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs Body on a thread and reports whether it finished within a short pause.
class Blocked {
public:
    // FDone is set only after the body returns, so false means that the body is still waiting or
    // has not run yet.
    template <class Body>
    explicit Blocked(Body body) : FThread([this, body] { body(); FDone = true; }) {}
    // Destroying a joinable std::thread ends the process, hence the join. It waits for the body,
    // so a test must release whatever blocks it before leaving the scope.
    ~Blocked() {
        if (FThread.joinable()) FThread.join();
    }
    // The tests expect false here, so a slow machine cannot make them fail; it can only hide a
    // body that should have been blocked.
    bool DoneAfterPause() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return FDone;
    }
    void Join() { FThread.join(); }
    bool Done() const { return FDone; }

private:
    // Must stay declared before FThread: members are initialised in this order, and the thread may
    // write the flag as soon as it starts.
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

} // namespace

TEST(EventTest, AutoResetReleasesOneWait) {
    TQUELDAEvent event;
    auto started = Clock::now();
    EXPECT_EQ(event.WaitFor(0), kvx::WaitTimedOut);
    // A time-out of 0 only polls, and the bound is wide enough for a loaded machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    event.Signal();
    event.Signal();  // a second signal does not add up
    EXPECT_EQ(event.WaitFor(0), kvx::WaitSignalled);
    EXPECT_EQ(event.WaitFor(0), kvx::WaitTimedOut);

    started = Clock::now();
    EXPECT_EQ(event.WaitFor(30), kvx::WaitTimedOut);
    // Only the lower bound is checked, since a wait may end late but not early.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(30));

    // Either order works: a signal that comes before the wait stays set until the wait takes it.
    std::thread signaller([&] { event.Signal(); });
    EXPECT_EQ(event.WaitFor(kvx::WaitInfinite), kvx::WaitSignalled);
    signaller.join();
}

TEST(SemaphoreTest, CountsUpToItsMaximumAndHasNoOwner) {
    TQUELDASemaphore semaphore(1, 2);
    EXPECT_EQ(semaphore.WaitFor(0), kvx::WaitSignalled);
    EXPECT_EQ(semaphore.WaitFor(0), kvx::WaitTimedOut);
    // The releasing thread never acquired anything, which a lock tied to its owner would not
    // accept.
    std::thread releaser([&] { semaphore.Release(); });
    EXPECT_EQ(semaphore.WaitFor(kvx::WaitInfinite), kvx::WaitSignalled);
    releaser.join();

    // The count is 0 here, so five releases without the cap would let the third wait below
    // succeed.
    for (int i = 0; i < 5; ++i) semaphore.Release();  // capped at 2
    EXPECT_EQ(semaphore.WaitFor(0), kvx::WaitSignalled);
    EXPECT_EQ(semaphore.WaitFor(0), kvx::WaitSignalled);
    EXPECT_EQ(semaphore.WaitFor(0), kvx::WaitTimedOut);
}

TEST(CriticalSectionTest, OwnerMayEnterAgainOthersWait) {
    TQUELDACriticalSection section;
    section.Enter();
    section.Enter();
    // Declared after section, so its thread is joined before the section is destroyed. The first
    // Leave below undoes only one of two entries and must not let it in.
    Blocked other([&] {
        section.Enter();
        section.Leave();
    });
    section.Leave();
    EXPECT_FALSE(other.DoneAfterPause());
    section.Leave();
    other.Join();
    EXPECT_TRUE(other.Done());
}

TEST(ReadWriteLockTest, ReadersShareWritersExclude) {
    TQUELDAReadWriteLock lock;
    struct Step {
        const char* name;
        int action;  // 0 EnterRead(0), 1 LeaveRead, 2 EnterWrite(0), 3 LeaveWrite
        bool result;
    };
    // The steps build on each other and must keep their order. All run on one thread: the lock
    // grants its holder no exception, so a read is refused even to the thread that is writing.
    const Step steps[] = {
        {"first reader", 0, true},     {"second reader", 0, true},   {"writer waits for readers", 2, false},
        {"one reader leaves", 1, true}, {"writer still waits", 2, false}, {"last reader leaves", 1, true},
        {"writer enters", 2, true},    {"reader waits for writer", 0, false}, {"second writer waits", 2, false},
        {"writer leaves", 3, true},    {"reader enters", 0, true},   {"reader leaves", 1, true},
        {"writer enters again", 2, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        bool result = false;
        switch (step.action) {
        case 0: result = lock.EnterRead(0); break;
        case 1: result = lock.LeaveRead(); break;
        case 2: result = lock.EnterWrite(0); break;
        case 3: result = lock.LeaveWrite(); break;
        }
        EXPECT_EQ(result, step.result);
    }
    // The last step left a writer inside.
    lock.LeaveWrite();
}

TEST(ReadWriteLockTest, AnotherThreadMayLeaveWhatOneEntered) {
    TQUELDAReadWriteLock lock;
    ASSERT_TRUE(lock.EnterRead(0));
    std::thread([&] { lock.LeaveRead(); }).join();
    ASSERT_TRUE(lock.EnterWrite(0));
    std::thread([&] { lock.LeaveWrite(); }).join();
    ASSERT_TRUE(lock.EnterWrite(0));

    // A writer blocked on another thread gets in once this thread leaves.
    Blocked writer([&] {
        EXPECT_TRUE(lock.EnterWrite(kvx::WaitInfinite));
        lock.LeaveWrite();
    });
    EXPECT_FALSE(writer.DoneAfterPause());
    lock.LeaveWrite();
    // The writer must have left before the read below, which does not wait.
    writer.Join();
    EXPECT_TRUE(lock.EnterRead(0));
    lock.LeaveRead();
}

TEST(ReadWriteSpinLockTest, WritersAreAloneAndReadersShare) {
    TQUELDAReadWriteSpinLock lock;
    lock.BeginRead();
    lock.BeginRead();  // readers share
    Blocked writer([&] {
        lock.BeginWrite();
        lock.EndWrite();
    });
    EXPECT_FALSE(writer.DoneAfterPause());
    lock.EndRead();
    EXPECT_FALSE(writer.DoneAfterPause());
    lock.EndRead();
    writer.Join();
    EXPECT_TRUE(writer.Done());

    // Under contention writers never overlap each other or readers.
    long counter = 0;
    // Raised only between BeginRead and EndRead, so a writer that sees another value than 0 shares
    // the lock with a reader.
    std::atomic<int> readersInside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.BeginWrite();
                if (readersInside.load() != 0) overlap = true;
                // A plain long on purpose: overlapping writers could lose increments and miss the
                // total of 4 * 2000 = 8000.
                ++counter;
                lock.EndWrite();
                lock.BeginRead();
                ++readersInside;
                --readersInside;
                lock.EndRead();
            }
        });
    }
    // Joining also makes the threads' writes to the plain counter visible here.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_FALSE(overlap);

    lock.EndRead();   // unbalanced ends leave the lock free
    lock.EndWrite();
    // This would block for good if the surplus ends had upset the lock's count.
    lock.BeginWrite();
    lock.EndWrite();
}
