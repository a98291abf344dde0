// Scheduled events: the once-a-minute scan, the rules of the run types, and
// one thread per run that calls the host and records the run.
#include "engine/server/ServerManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/text/Dates.h"
#include "engine/foundation/threads/Threads.h"

#include <cmath>

namespace {

double EventDatePart(double Value)
{
    return std::floor(Value);
}

// Whole milliseconds compare exactly, where day fractions could differ by rounding. A quarter of a
// day is 21,600,000.
std::int32_t EventTimeOfDay(double Value)
{
    return rtl::TimeToMSecs(Value);
}

// Both ends count as inside, and the date parts of StartTime and EndTime are ignored. The start
// must not be later in the day than the end: a window from 22:00 to 02:00 matches at no time.
bool EventInTimeWindow(const TQUELDAServerEvent& Event, double Now)
{
    const std::int32_t now = EventTimeOfDay(Now);
    return EventTimeOfDay(Event.StartTime) <= now && now <= EventTimeOfDay(Event.EndTime);
}

// Compares whole days, so the event may still run at any hour of its EndDate.
bool EventInDateWindow(const TQUELDAServerEvent& Event, double Now)
{
    const double today = EventDatePart(Now);
    return EventDatePart(Event.StartDate) <= today && today <= EventDatePart(Event.EndDate);
}

} // namespace

// One run of one event; frees itself when done.
class TQUELDAScheduledEventThread : public TQUELDAThread {
public:
    // The name is taken by value, so the thread does not depend on the list of the scan that
    // started it. The manager is held by reference and must outlive the thread, which
    // WaitForScheduledEvents makes possible.
    TQUELDAScheduledEventThread(TQUELDAServerManager& Manager, std::string EventName)
        : TQUELDAThread(TQUELDAThreadPriority::tpLower), FServerManager(Manager), FEventName(std::move(EventName))
    {
        SetFreeOnTerminate(true);
    }

protected:
    void ThreadMain() override
    {
        TQUELDAServerConfigurationStore& config = FServerManager.Config();
        const auto log = [&](TLogCategory Category, const std::string& Text) {
            TQUELDALogEntry entry;
            entry.Category = Category;
            entry.EventType = leScheduledEvent;
            entry.Text = Text;
            FServerManager.LogEvent(entry);
        };
        try {
            // RunScheduledEvent has already set this mark; setting it again records the time at
            // which the run really began.
            config.ModifyEventInProgress(FEventName, true, FServerManager.Now());
            log(lcInformation, "Scheduled event " + FEventName + " started");
            // Starts as false, so a host that returns without setting it counts as not having
            // completed the event.
            bool completed = false;
            FServerManager.Engine().ServerScheduledEvent(FEventName, completed);
            if (completed) {
                // The last run moves on completion alone. After an error or an incomplete run the
                // event stays due, and a later scan inside its window starts it again.
                config.ModifyEventLastRun(FEventName);
                log(lcInformation, "Scheduled event " + FEventName + " completed");
            } else {
                log(lcWarning, "Scheduled event " + FEventName + " did not complete");
            }
        } catch (const std::exception& e) {
            // An exception from the logging must not leave ThreadMain, as the two closing calls
            // below would be skipped and the event would stay marked as running.
            try {
                log(lcError, "Scheduled event " + FEventName + " error [" + e.what() + "]");
            } catch (...) {
                // Nothing left to tell.
            }
        }
        config.ModifyEventInProgress(FEventName, false, 0);
        // This must be the last use of the manager: once the count reaches 0, a waiter may go on
        // and destroy it.
        FServerManager.EventThreadDone();
    }

private:
    TQUELDAServerManager& FServerManager;
    std::string FEventName;
};

bool TQUELDAServerManager::EventIsDue(const TQUELDAServerEvent& Event, double Now)
{
    switch (Event.RunType) {
    case rtOnce:
        // A LastRun of 0 means that the event has never completed.
        return Event.LastRun == 0 && EventInTimeWindow(Event, Now) && EventInDateWindow(Event, Now);
    case rtHourly:
        return HoursDiff(Now, Event.LastRun) >= Event.Interval && EventInTimeWindow(Event, Now) &&
               EventInDateWindow(Event, Now);
    case rtDaily:
        return DaysDiff(Now, Event.LastRun) >= Event.Interval && EventInTimeWindow(Event, Now) &&
               EventInDateWindow(Event, Now);
    case rtMinute:
        return MinutesDiff(Now, Event.LastRun) >= Event.Interval && EventInTimeWindow(Event, Now) &&
               EventInDateWindow(Event, Now);
    case rtWeekly: {
        const int weekday = rtl::DayOfWeek(Now);  // 1 = Sunday
        // Days counts from 0 while the weekday counts from 1, so Wednesday is 4 and reads Days[3].
        return WeeksDiff(Now, Event.LastRun) >= Event.Interval && Event.Days[weekday - 1] &&
               EventInTimeWindow(Event, Now) && EventInDateWindow(Event, Now);
    }
    case rtMonthly: {
        // Allows one completed run per calendar day: a last run at 23:59 yesterday passes, one at
        // 00:01 today does not.
        if (!(EventDatePart(Event.LastRun) < EventDatePart(Now)) || !EventInDateWindow(Event, Now))
            return false;
        int year = 0, month = 0, day = 0;
        rtl::DecodeDate(Now, year, month, day);
        if (!Event.Months[month - 1])
            return false;
        // Values from 1 to 31 name the day itself, so 31 does not match in a month of 30 days.
        // Other values pick a weekday within the month.
        if (Event.DayOfMonth >= 1 && Event.DayOfMonth <= 31) {
            if (day != Event.DayOfMonth)
                return false;
        } else if (!MatchesMonthlyWeekday(Event.DayOfMonth, Event.DayOfWeek, Now)) {
            return false;
        }
        return EventInTimeWindow(Event, Now);
    }
    default:
        return false;
    }
}

void TQUELDAServerManager::CheckScheduledEvents()
{
    std::vector<std::string> names;
    FConfiguration->GetEventList(names);
    for (const std::string& name : names) {
        TQUELDAServerEvent event;
        bool inProgress = false;
        // The names are a snapshot, so the state is fetched afresh for each one. An event that can
        // no longer be read or is still running is passed over.
        if (!FConfiguration->GetEventState(name, event, inProgress) || inProgress)
            continue;
        if (EventIsDue(event, Now()))
            RunScheduledEvent(name);
    }
}

void TQUELDAServerManager::RunScheduledEvent(const std::string& EventName)
{
    {
        // Counted before the thread exists, so WaitForScheduledEvents cannot see 0 while a run is
        // being started.
        std::lock_guard lock(FEventThreadsLock);
        ++FEventThreads;
    }
    // The run is marked before the thread starts, so that the next scan
    // never starts it twice.
    FConfiguration->ModifyEventInProgress(EventName, true, Now());
    try {
        TQUELDAThread::Create<TQUELDAScheduledEventThread>(*this, EventName);
    } catch (...) {
        // No thread will run to clear the mark and lower the count, so both are undone here before
        // the error goes on.
        FConfiguration->ModifyEventInProgress(EventName, false, 0);
        EventThreadDone();
        throw;
    }
}

void TQUELDAServerManager::EventThreadDone()
{
    std::lock_guard lock(FEventThreadsLock);
    --FEventThreads;
    // Notified while the lock is held: the waiter needs that lock to return, so it cannot destroy
    // the condition variable during this call.
    FEventThreadsDone.notify_all();
}

void TQUELDAServerManager::WaitForScheduledEvents()
{
    std::unique_lock lock(FEventThreadsLock);
    // Returns at once when nothing runs. It does not stop new runs from starting, so the scans
    // should have ended before.
    FEventThreadsDone.wait(lock, [this] { return FEventThreads == 0; });
}
