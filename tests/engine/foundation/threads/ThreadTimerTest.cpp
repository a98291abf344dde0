// Engine thread timer: when a timer thread runs, fixed-delay firing on the
// timer thread, and handlers that disable, re-time or free their own timer.
#include "engine/foundation/threads/ThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Supplies the conditions one at a time. A thread exists only while the timer is enabled, has an
// interval other than 0 and has a handler; each setter checks this anew, so the order of the calls
// does not matter.
TEST(ThreadTimerTest, RunsAThreadOnlyWhenEnabledTimedAndHandled) {
    TQUELDAThreadTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Thread(), nullptr);

    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Thread(), nullptr);  // no handler yet
    timer.SetOnTimer([](TQUELDABaseObject*) {});
    EXPECT_EQ(timer.Thread(), nullptr);  // interval 0
    timer.SetInterval(500);
    // Kept to compare identity: setting a value that is already in force must not restart the
    // thread and so begin the delay again.
    const TQUELDATimerThread* running = timer.Thread();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->Interval(), 500u);
    timer.SetInterval(500);  // unchanged: the same thread keeps running
    EXPECT_EQ(timer.Thread(), running);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Thread(), running);
    // Losing the handler is enough to stop the thread, though the timer is still enabled.
    timer.SetOnTimer(nullptr);
    EXPECT_EQ(timer.Thread(), nullptr);
}

TEST(ThreadTimerTest, FiresOnItsOwnThreadWithAFixedDelay) {
    // Handler 30 ms, interval 40 ms: starts at least 70 ms apart.
    TQUELDAThreadTimer timer;
    std::mutex guard;
    std::vector<Clock::time_point> starts;
    std::atomic<bool> wrongSender{false};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    TQUELDAEvent thirdFired;
    timer.SetInterval(40);
    timer.SetOnTimer([&](TQUELDABaseObject* Sender) {
        if (Sender != &timer) wrongSender = true;
        if (std::this_thread::get_id() == caller) onCaller = true;
        std::size_t count;
        {
            // Held only for the list, not during the sleep, so the test thread is not kept waiting
            // for it.
            std::lock_guard<std::mutex> lock(guard);
            starts.push_back(Clock::now());
            count = starts.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (count == 3) thirdFired.Signal();
    });
    timer.SetEnabled(true);
    ASSERT_EQ(thirdFired.WaitFor(60000), kvx::WaitSignalled);
    // The timer must be off before the test ends: the locals its handler uses are declared after
    // it and are destroyed first.
    timer.SetEnabled(false);
    EXPECT_EQ(timer.Thread(), nullptr);
    std::lock_guard<std::mutex> lock(guard);
    ASSERT_GE(starts.size(), 3u);
    // The interval counts from the end of a handler, so 30 + 40 = 70 ms; counted from its start,
    // the gap would be about 40 ms.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(70)) << i;
    EXPECT_FALSE(wrongSender);
    EXPECT_FALSE(onCaller);
}

TEST(ThreadTimerTest, HandlerMayRetimeAndDisableItsOwnTimer) {
    TQUELDAThreadTimer timer;
    std::atomic<int> fired{0};
    TQUELDAEvent stopped;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TQUELDABaseObject*) {
        // Neither change may wait for this very thread.
        if (++fired == 1) {
            // Changing 10 to 15 replaces the running thread from within its own handler; waiting
            // for that thread to end would block for ever.
            timer.SetInterval(15);  // goes on with a new thread
        } else if (fired == 2) {
            timer.SetEnabled(false);
            stopped.Signal();
        }
    });
    timer.SetEnabled(true);
    ASSERT_EQ(stopped.WaitFor(60000), kvx::WaitSignalled);
    EXPECT_EQ(timer.Interval(), 15u);
    EXPECT_EQ(timer.Thread(), nullptr);
    // Longer than two intervals of 15 ms, so a thread left running would show up as a third call.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(fired, 2);

    timer.SetInterval(10);  // its owner starts it again
    timer.SetEnabled(true);
    // Polls for up to about five seconds and stops as soon as the third call arrives.
    for (int i = 0; i < 5000 && fired < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(fired, 3);
    timer.SetEnabled(false);
}

TEST(ThreadTimerTest, HandlerMayFreeItsOwnTimer) {
    auto* timer = new TQUELDAThreadTimer;
    TQUELDAEvent freed;
    timer->SetInterval(10);
    // The pointer is captured by value. The captures are still read after the delete, so the
    // closure must outlive the timer that ran it.
    timer->SetOnTimer([&, timer](TQUELDABaseObject*) {
        delete timer;
        freed.Signal();
    });
    timer->SetEnabled(true);
    ASSERT_EQ(freed.WaitFor(60000), kvx::WaitSignalled);
}
