// Waiters for byte-range locks: a sleeping waiter wakes when a lock of its
// file over its bytes is given back in this process, or when the waits are
// ended (the server's stop), and sleeps on through everything else; a
// pause between lock retries ends with the waits. Nothing here waits for a
// clock: a waiter that should wake is awaited through a pipe for as long as
// a stuck test may take, one that should sleep on is woken afterwards.
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/locks/LockWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

// A one-byte message from a waiter's thread.
struct LockWaitsPipe {
    int fds[2] = {-1, -1};
    LockWaitsPipe() { EXPECT_EQ(0, ::pipe(fds)); }
    ~LockWaitsPipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void Send(char c = 'x') { (void)!::write(fds[1], &c, 1); }
    // The byte sent, or 0 when none came within Ms.
    char Wait(int Ms)
    {
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, Ms) == 1)
            (void)!::read(fds[0], &c, 1);
        return c;
    }
};

// Long enough that no test run outlasts it: a waiter that wakes was woken.
constexpr auto LockWaitsHour = std::chrono::microseconds(3600LL * 1000 * 1000);
// How long a stuck waiter is awaited before the test fails.
constexpr int LockWaitsStuckMs = 60000;

} // namespace

TEST(LockWaits, ASleeperWakesOnAReleaseOfItsBytesOrTheEndOfTheWaitsOnly)
{
    int file = 0;
    int otherFile = 0;
    struct {
        const char* what;
        const void* file;
        std::int64_t first, last;
        bool wakes;
    } releases[] = {
        {"a byte of its range", &file, 105, 105, true},
        {"a range over its first byte", &file, 90, 100, true},
        {"a range over its last byte", &file, 109, 300, true},
        {"the bytes after it", &file, 110, 300, false},
        {"the bytes before it", &file, 0, 99, false},
        {"its bytes of another file", &otherFile, 100, 109, false},
        {"the end of the waits", nullptr, 0, 0, true},
    };
    for (const auto& release : releases) {
        SCOPED_TRACE(release.what);
        LockWaitsPipe registered, woke;
        std::thread sleeper([&] {
            TQUELDALockWait wait(&file, 100, 10);
            registered.Send();
            wait.Sleep(LockWaitsHour);
            woke.Send();
        });
        ASSERT_EQ(registered.Wait(LockWaitsStuckMs), 'x');
        if (release.file == nullptr)
            QUELDAWakeLockWaits();
        else
            QUELDANoteLocksReleased(release.file, release.first, release.last);
        if (release.wakes) {
            EXPECT_EQ(woke.Wait(LockWaitsStuckMs), 'x');
        } else {
            // Still asleep a while later (a busy machine only makes it more so).
            EXPECT_EQ(woke.Wait(100), 0);
            QUELDAWakeLockWaits();
            EXPECT_EQ(woke.Wait(LockWaitsStuckMs), 'x');
        }
        sleeper.join();
    }
    EXPECT_EQ(QUELDALockWaiterCount(), 0);
}

TEST(LockWaits, AReleaseBetweenTheAttemptAndTheSleepIsNotMissed)
{
    int file = 0;
    TQUELDALockWait wait(&file, 0, 1);
    QUELDANoteLocksReleased(&file, 0, 0);
    LockWaitsPipe woke;
    std::thread sleeper([&] {
        wait.Sleep(LockWaitsHour);
        woke.Send();
    });
    EXPECT_EQ(woke.Wait(LockWaitsStuckMs), 'x');
    sleeper.join();
}

// The pause between two retries of a record lock, however long the client
// asked for, ends as soon as the thread's waits are ended and woken.
TEST(LockWaits, APauseBetweenLockRetriesEndsWithTheWaits)
{
    std::atomic<bool> ended{false};
    LockWaitsPipe paused;
    std::thread waiter([&] {
        QUELDASetLockWaitEnd(&ended);
        paused.Send(QUELDAPauseBeforeLockRetry(3600 * 1000) ? 'r' : 'e');
        QUELDASetLockWaitEnd(nullptr);
    });
    for (int i = 0; i < LockWaitsStuckMs && QUELDALockWaiterCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(QUELDALockWaiterCount(), 1);
    ended = true;
    QUELDAWakeLockWaits();
    EXPECT_EQ(paused.Wait(LockWaitsStuckMs), 'e') << "ended, not retried";
    waiter.join();
}
