// Engine components: the value conversions of the server administration
// forwards (AdminForwards.h).
#include "engine/components/AdminForwards.h"

namespace kvx::components {

namespace {

// Turns scheduled events, the server configuration and session facts from the components' values
// into the engine's structures and back, one field at a time. The Pack functions build a new
// structure and return it, while the Unpack functions write into variables the caller supplies.
// Texts go through ToEngine and FromEngine; lists go in through AdminForwardsEngineNames, entry by
// entry in list order, and come out through FillNameList. Dates, intervals and flags are copied as
// they are, but day numbers are shifted by one and, like the run type, range-checked on the way
// back. No state is kept between calls.
std::vector<std::string> AdminForwardsEngineNames(const rtl::TStringList& List)
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(List.Count()));
    for (const std::string& line : List.Lines())
        names.push_back(ToEngine(line));
    return names;
}

} // namespace

// The list is cleared even when Names is empty, so no entry of an earlier call survives. The
// update bracket makes the clearing and the adds one change for the list.
void FillNameList(const std::vector<std::string>& Names, rtl::TStringList& List)
{
    List.BeginUpdate();
    List.Clear();
    for (const std::string& name : Names)
        List.Add(FromEngine(name));
    List.EndUpdate();
}

TEventDayOfMonth DayOfMonthFromEngine(std::uint8_t Value)
{
    // The range is tested before the subtraction, because 0 - 1 would not be a valid enumerator.
    // mdLastDayOfWeek is 35, so 1..36 are accepted: 1 gives md1st, 36 gives mdLastDayOfWeek, while
    // 0 and 37 fall back to md1st.
    return Value >= 1 && Value <= mdLastDayOfWeek + 1 ? static_cast<TEventDayOfMonth>(Value - 1) : md1st;
}

TEventDayOfWeek DayOfWeekFromEngine(std::uint8_t Value)
{
    // wdSaturday is 6, so 1..7 are accepted: 7 gives wdSaturday, while 0 and 8 give wdSunday.
    return Value >= 1 && Value <= wdSaturday + 1 ? static_cast<TEventDayOfWeek>(Value - 1) : wdSunday;
}

// LastRun is not among the parameters and is not set here; it travels only from the engine to the
// caller, through UnpackServerEvent.
TQUELDAServerEvent PackServerEvent(const std::string& Description, TEventRunType RunType, rtl::TDateTime StartDate,
                                   rtl::TDateTime EndDate, rtl::TDateTime StartTime, rtl::TDateTime EndTime,
                                   std::uint16_t Interval, const TEventDays& Days, TEventDayOfMonth DayOfMonth,
                                   TEventDayOfWeek DayOfWeek, const TEventMonths& Months)
{
    TQUELDAServerEvent event;
    event.Description = ToEngine(Description);
    event.RunType = static_cast<std::uint8_t>(RunType);
    event.StartDate = StartDate;
    event.EndDate = EndDate;
    event.StartTime = StartTime;
    event.EndTime = EndTime;
    event.Interval = Interval;
    event.Days = Days;
    // No range check is made on the way in. The enumerators 0..35 become 1..36, which fits the
    // byte and is the range DayOfMonthFromEngine accepts.
    event.DayOfMonth = static_cast<std::uint8_t>(DayOfMonth + 1);
    event.DayOfWeek = static_cast<std::uint8_t>(DayOfWeek + 1);
    event.Months = Months;
    return event;
}

void UnpackServerEvent(const TQUELDAServerEvent& Event, std::string& Description, TEventRunType& RunType,
                       rtl::TDateTime& StartDate, rtl::TDateTime& EndDate, rtl::TDateTime& StartTime,
                       rtl::TDateTime& EndTime, std::uint16_t& Interval, TEventDays& Days,
                       TEventDayOfMonth& DayOfMonth, TEventDayOfWeek& DayOfWeek, TEventMonths& Months,
                       rtl::TDateTime& LastRun)
{
    Description = FromEngine(Event.Description);
    // The comparison relies on rtMinute staying the last enumerator: 5 is kept as rtMinute, 6
    // becomes rtOnce. A run type added after it needs this bound moved.
    RunType = Event.RunType <= rtMinute ? static_cast<TEventRunType>(Event.RunType) : rtOnce;
    StartDate = Event.StartDate;
    EndDate = Event.EndDate;
    StartTime = Event.StartTime;
    EndTime = Event.EndTime;
    Interval = Event.Interval;
    Days = Event.Days;
    DayOfMonth = DayOfMonthFromEngine(Event.DayOfMonth);
    DayOfWeek = DayOfWeekFromEngine(Event.DayOfWeek);
    Months = Event.Months;
    LastRun = Event.LastRun;
}

TQUELDAServerConfig PackServerConfig(bool DenyLogins, std::uint16_t MaxConnections, std::uint16_t ConnectTimeout,
                                     std::uint16_t DeadSessionInterval, std::uint16_t DeadSessionExpires,
                                     std::uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                     const rtl::TStringList& AuthorizedAddresses,
                                     const rtl::TStringList& BlockedAddresses)
{
    TQUELDAServerConfig config;
    config.DenyLogins = DenyLogins;
    config.MaxConnections = MaxConnections;
    config.ConnectTimeout = ConnectTimeout;
    config.DeadSessionInterval = DeadSessionInterval;
    config.DeadSessionExpires = DeadSessionExpires;
    config.MaxDeadSessions = MaxDeadSessions;
    config.TempDirectory = ToEngine(TempDirectory);
    config.AuthorizedAddresses = AdminForwardsEngineNames(AuthorizedAddresses);
    config.BlockedAddresses = AdminForwardsEngineNames(BlockedAddresses);
    return config;
}

// The two lists must be different objects. FillNameList clears its target first, so one list
// passed for both would end up with the blocked addresses only.
void UnpackServerConfig(const TQUELDAServerConfig& Config, bool& DenyLogins, std::uint16_t& MaxConnections,
                        std::uint16_t& ConnectTimeout, std::uint16_t& DeadSessionInterval,
                        std::uint16_t& DeadSessionExpires, std::uint16_t& MaxDeadSessions,
                        std::string& TempDirectory, rtl::TStringList& AuthorizedAddresses,
                        rtl::TStringList& BlockedAddresses)
{
    DenyLogins = Config.DenyLogins;
    MaxConnections = Config.MaxConnections;
    ConnectTimeout = Config.ConnectTimeout;
    DeadSessionInterval = Config.DeadSessionInterval;
    DeadSessionExpires = Config.DeadSessionExpires;
    MaxDeadSessions = Config.MaxDeadSessions;
    TempDirectory = FromEngine(Config.TempDirectory);
    FillNameList(Config.AuthorizedAddresses, AuthorizedAddresses);
    FillNameList(Config.BlockedAddresses, BlockedAddresses);
}

void UnpackSessionInfo(bool Found, const TQUELDARemoteSessionInfo& Info, std::int32_t& SessionID,
                       rtl::TDateTime& CreatedOn, rtl::TDateTime& LastConnectedOn, std::string& UserName,
                       std::string& UserAddress, bool& Encrypted, std::string& LastUserAddress)
{
    // Leaving before the first assignment also means that Info is not read when nothing was found.
    // The outputs do not show the difference, so the caller has to go by its own Found value.
    if (!Found)
        return;
    SessionID = Info.SessionID;
    CreatedOn = Info.CreatedOn;
    LastConnectedOn = Info.LastConnectedOn;
    UserName = FromEngine(Info.UserName);
    UserAddress = FromEngine(Info.UserAddress);
    Encrypted = Info.IsEncryptedSession;
    LastUserAddress = FromEngine(Info.LastUserAddress);
}

} // namespace kvx::components
