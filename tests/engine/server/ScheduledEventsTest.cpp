// Scheduled events against a clock the test sets: the rules of each run
// type, and runs through the host with their bookkeeping and log entries.
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace kvx::test;

namespace {

// Date and time add up to one number: whole days plus the time as a fraction of a day, so 18:00
// adds 0.75. The default hour is noon, so a case that names only a date falls inside the all-day
// window of OpenEvent.
double EventAt(int Year, int Month, int Day, int Hour = 12, int Minute = 0)
{
    return rtl::EncodeDate(Year, Month, Day) + rtl::EncodeTime(Hour, Minute, 0, 0);
}

// An event allowed on every day and month, all day, from 2000 to 2099.
TQUELDAServerEvent OpenEvent(std::uint8_t RunType)
{
    // Interval and LastRun are not set here and keep the defaults of the type. The cases rely on
    // that: a one-time event counts as not yet run until LastRun gets a value.
    TQUELDAServerEvent event;
    event.RunType = RunType;
    event.StartDate = rtl::EncodeDate(2000, 1, 1);
    event.EndDate = rtl::EncodeDate(2099, 12, 31);
    event.StartTime = 0;
    event.EndTime = rtl::EncodeTime(23, 59, 59, 999);
    event.Days.fill(true);
    event.Months.fill(true);
    return event;
}

} // namespace

TEST(ScheduledEventsTest, RulesOfTheRunTypes)
{
    TQUELDAServerEvent lastFriday = OpenEvent(rtMonthly);
    // A DayOfMonth above 31 picks a weekday by its place in the month, and DayOfWeek names the
    // weekday, counted from 1 for Sunday. 36 with 6 is the last Friday: 28 Feb 2025 is due, the
    // Friday before it is not.
    lastFriday.DayOfMonth = 36;
    lastFriday.DayOfWeek = 6;
    TQUELDAServerEvent secondMonday = OpenEvent(rtMonthly);
    // 33 with weekday 2 is the second Monday. March 2025 has Mondays on the 3rd and the 10th, so
    // only the 10th is due.
    secondMonday.DayOfMonth = 33;
    secondMonday.DayOfWeek = 2;
    TQUELDAServerEvent the31st = OpenEvent(rtMonthly);
    // A plain day is not moved to the end of a shorter month: with 31, April has no run at all.
    the31st.DayOfMonth = 31;
    TQUELDAServerEvent marchOnly = OpenEvent(rtMonthly);
    marchOnly.DayOfMonth = 10;
    marchOnly.Months.fill(false);
    // Months counts from 0, so index 2 is March, while EncodeDate counts months from 1.
    marchOnly.Months[2] = true;
    TQUELDAServerEvent ranToday = marchOnly;
    // Ran at 01:00 and is asked again at 22:00 on the same day. Date, month flag and window all
    // fit, so only the last run can hold it back.
    ranToday.LastRun = EventAt(2025, 3, 10, 1);

    TQUELDAServerEvent daily = OpenEvent(rtDaily);
    daily.Interval = 1;
    daily.StartTime = rtl::EncodeTime(2, 0, 0, 0);
    daily.EndTime = rtl::EncodeTime(3, 0, 0, 0);
    TQUELDAServerEvent dailyRan = daily;
    // The day is counted from the start of the last run, not from midnight. After 02:30, the next
    // day's 02:29 is one minute short and 02:30 is due, both inside the window from 02:00 to
    // 03:00.
    dailyRan.LastRun = EventAt(2025, 3, 10, 2, 30);

    TQUELDAServerEvent once = OpenEvent(rtOnce);
    TQUELDAServerEvent onceRan = once;
    onceRan.LastRun = EventAt(2025, 1, 1);
    TQUELDAServerEvent hourlyZero = OpenEvent(rtHourly);
    // Only one minute before the time asked about. With no interval set, an hourly event does not
    // wait for an hour to pass.
    hourlyZero.LastRun = EventAt(2025, 3, 10, 11, 59);
    TQUELDAServerEvent reversed = OpenEvent(rtMinute);
    reversed.StartTime = rtl::EncodeTime(14, 0, 0, 0);
    reversed.EndTime = rtl::EncodeTime(13, 0, 0, 0);
    TQUELDAServerEvent minutes = OpenEvent(rtMinute);
    minutes.Interval = 15;
    // 11:45 plus 15 minutes is exactly 12:00. A minute is 1/1440 of a day, which has no exact
    // binary form, so this case also fails if the elapsed time comes out a hair too short.
    minutes.LastRun = EventAt(2025, 3, 10, 11, 45);

    TQUELDAServerEvent weekly = OpenEvent(rtWeekly);
    weekly.Interval = 2;
    weekly.Days.fill(false);
    // Days counts from 0 for Sunday, unlike DayOfWeek, which counts from 1: Monday is index 1 here
    // and 2 there.
    weekly.Days[1] = true;  // Monday
    // A Monday. 10 March is 7 days later and too early for two weeks, 17 March is 14 days later
    // and due, and 18 March has waited long enough but is a Tuesday, whose flag is off.
    weekly.LastRun = EventAt(2025, 3, 3, 2);
    TQUELDAServerEvent outOfDates = OpenEvent(rtOnce);
    outOfDates.EndDate = rtl::EncodeDate(2025, 3, 9);
    // RunType is a plain number, so a value outside the known types can reach the check, which
    // must then answer that nothing is due.
    TQUELDAServerEvent unknown = OpenEvent(9);

    struct {
        const char* name;
        const TQUELDAServerEvent& event;
        double now;
        bool due;
    } cases[] = {
        {"last Friday: 28 Feb 2025", lastFriday, EventAt(2025, 2, 28), true},
        {"last Friday: not 21 Feb", lastFriday, EventAt(2025, 2, 21), false},
        {"second Monday: 10 Mar", secondMonday, EventAt(2025, 3, 10), true},
        {"second Monday: not 3 Mar", secondMonday, EventAt(2025, 3, 3), false},
        {"31st: not 30 Apr", the31st, EventAt(2025, 4, 30), false},
        {"31st: 31 May", the31st, EventAt(2025, 5, 31), true},
        {"month flag: March", marchOnly, EventAt(2025, 3, 10), true},
        {"month flag: not April", marchOnly, EventAt(2025, 4, 10), false},
        {"monthly: not twice a day", ranToday, EventAt(2025, 3, 10, 22), false},
        {"daily: first scan in the window", daily, EventAt(2025, 3, 10, 2, 1), true},
        {"daily: before the window", daily, EventAt(2025, 3, 10, 1, 59), false},
        {"daily: not a whole day yet", dailyRan, EventAt(2025, 3, 11, 2, 29), false},
        {"daily: a whole day later", dailyRan, EventAt(2025, 3, 11, 2, 30), true},
        {"once: never ran", once, EventAt(2025, 3, 10), true},
        {"once: ran", onceRan, EventAt(2025, 3, 10), false},
        {"interval 0: due at every scan", hourlyZero, EventAt(2025, 3, 10, 12, 0), true},
        {"end before start: never", reversed, EventAt(2025, 3, 10, 13, 30), false},
        {"minutes: 14 of 15", minutes, EventAt(2025, 3, 10, 11, 59), false},
        {"minutes: 15 of 15", minutes, EventAt(2025, 3, 10, 12, 0), true},
        {"weekly: one week is not two", weekly, EventAt(2025, 3, 10, 2), false},
        {"weekly: two weeks, Monday", weekly, EventAt(2025, 3, 17, 2), true},
        {"weekly: two weeks, but Tuesday", weekly, EventAt(2025, 3, 18, 2), false},
        {"after the end date", outOfDates, EventAt(2025, 3, 10), false},
        {"unknown run type", unknown, EventAt(2025, 3, 10), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TQUELDAServerManager::EventIsDue(c.event, c.now), c.due) << c.name;
}

TEST(ScheduledEventsTest, CompletedRunRecordsItsStartAndIsSaved)
{
    ServerUnderTest server({}, false);
    const double now = EventAt(2025, 2, 28, 9);
    // The clock stands still, so the recorded start can be compared for equality below.
    server.Manager().SetClock([now] { return now; });
    std::vector<std::string> ran;
    std::mutex lock;
    // The hook runs on another thread than the scan, hence the lock around the list. Completed
    // must be set to true, otherwise the run counts as incomplete and LastRun stays as it was.
    GetEngineManager().ServerHooks.OnServerScheduledEvent = [&](const std::string& Name, bool& Completed) {
        std::lock_guard guard(lock);
        ran.push_back(Name);
        Completed = true;
    };
    ASSERT_TRUE(server.Config().AddEvent("Nightly", OpenEvent(rtOnce)));
    TQUELDAServerEvent later = OpenEvent(rtOnce);
    // Starts after the clock's 2025, so the same scan must pass it over while it starts Nightly.
    later.StartDate = rtl::EncodeDate(2030, 1, 1);
    ASSERT_TRUE(server.Config().AddEvent("Later", later));
    server.Manager().CheckScheduledEvents();
    server.Manager().WaitForScheduledEvents();
    EXPECT_EQ(ran, std::vector<std::string>{"Nightly"});
    TQUELDAServerEvent event;
    ASSERT_TRUE(server.Config().GetEvent("Nightly", event));
    EXPECT_EQ(event.LastRun, now);
    EXPECT_FALSE(server.Config().IsDirty()) << "the run was written to the file";
    // A second scan at the same clock time: only the LastRun recorded by the first run keeps the
    // event from starting again.
    server.Manager().CheckScheduledEvents();
    server.Manager().WaitForScheduledEvents();
    EXPECT_EQ(ran.size(), 1u) << "once means once";
    EXPECT_TRUE(server.Logged("Scheduled event Nightly started"));
    EXPECT_TRUE(server.Logged("Scheduled event Nightly completed"));
    for (const TQUELDALogRecord& record : server.Log())
        if (record[kvx::server::LogEventType] == leScheduledEvent) {
            EXPECT_EQ(rtl::GetLE<std::int64_t>(record.data(), record.size(), kvx::server::LogServerVersion), 44800);
        }
}

TEST(ScheduledEventsTest, IncompleteOrFailedRunsLeaveTheLastRunAndAreDueAgain)
{
    ServerUnderTest server({}, false);
    server.Manager().SetClock([] { return EventAt(2025, 3, 10, 12); });
    ASSERT_TRUE(server.Config().AddEvent("Quiet", OpenEvent(rtOnce)));
    ASSERT_TRUE(server.Config().AddEvent("Broken", OpenEvent(rtOnce)));
    std::atomic<int> calls{0};
    // The hook leaves its flag alone, so Quiet ends without an error yet incomplete, while Broken
    // ends by an exception that the host has to catch and log with its message.
    GetEngineManager().ServerHooks.OnServerScheduledEvent = [&](const std::string& Name, bool&) {
        ++calls;
        if (Name == "Broken")
            throw rtl::Exception("disk full");
    };
    for (int scan = 0; scan < 2; ++scan) {
        server.Manager().CheckScheduledEvents();
        server.Manager().WaitForScheduledEvents();
    }
    // Two events in two scans: neither run is recorded, so both one-time events are due again in
    // the second scan.
    EXPECT_EQ(calls, 4);
    for (const char* name : {"Quiet", "Broken"}) {
        TQUELDAServerEvent event;
        // Starts as true so that the false expected below must come from GetEventState.
        bool inProgress = true;
        ASSERT_TRUE(server.Config().GetEventState(name, event, inProgress));
        EXPECT_EQ(event.LastRun, 0) << name;
        EXPECT_FALSE(inProgress) << name;
    }
    EXPECT_TRUE(server.Logged("Scheduled event Quiet did not complete"));
    EXPECT_TRUE(server.Logged("Scheduled event Broken error [disk full]"));
}

TEST(ScheduledEventsTest, EventInProgressIsNotStartedTwiceAndADeletedOneChangesNothing)
{
    ServerUnderTest server({}, false);
    server.Manager().SetClock([] { return EventAt(2025, 3, 10, 12); });
    ASSERT_TRUE(server.Config().AddEvent("Long", OpenEvent(rtMinute)));
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int started = 0;
    // Holds the run inside the hook until the test lets it go. The wait gives up the lock
    // meanwhile, so the test can read started and set release.
    GetEngineManager().ServerHooks.OnServerScheduledEvent = [&](const std::string&, bool& Completed) {
        std::unique_lock guard(lock);
        ++started;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        Completed = true;
    };
    server.Manager().CheckScheduledEvents();
    {
        std::unique_lock guard(lock);
        // The second scan proves something only while the first run is really inside the hook, so
        // the test waits for it to arrive there.
        changed.wait(guard, [&] { return started == 1; });
    }
    server.Manager().CheckScheduledEvents();
    // Deleted while its run is still going: when the run completes there is no entry left to
    // record it in, and the empty list at the end shows that it does not bring one back.
    ASSERT_TRUE(server.Config().DeleteEvent("Long"));
    {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
    // The hook uses locals of this test by reference, and started is read below without the lock,
    // so the run must be over first.
    server.Manager().WaitForScheduledEvents();
    EXPECT_EQ(started, 1);
    std::vector<std::string> names;
    server.Config().GetEventList(names);
    EXPECT_TRUE(names.empty());
}
