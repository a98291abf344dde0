// Engine components: what the server administration forwards of the engine
// instance (EngineServerAdmin.cpp) and of the session component
// (SessionRemoteAdmin.cpp) share: name lists, scheduled events, the server
// configuration and session facts turned from the components' values
// (UTF-8, enumerations, string lists) into the engine's (8-bit, 1-based day
// numbers, name vectors) and back. Stateless; any thread.
#pragma once

#include "engine/components/ComponentHelpers.h"
#include "engine/foundation/manager/ServerLinks.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::components {

// The engine's names into List (cleared first), each converted to UTF-8.
void FillNameList(const std::vector<std::string>& Names, rtl::TStringList& List);

// A scheduled event's values in the engine's form: day of month and day of
// week + 1, texts converted.
TQUELDAServerEvent PackServerEvent(const std::string& Description, TEventRunType RunType, rtl::TDateTime StartDate,
                                   rtl::TDateTime EndDate, rtl::TDateTime StartTime, rtl::TDateTime EndTime,
                                   std::uint16_t Interval, const TEventDays& Days, TEventDayOfMonth DayOfMonth,
                                   TEventDayOfWeek DayOfWeek, const TEventMonths& Months);
// And back: the engine's day numbers - 1; a number outside the range (0
// when nothing was read) gives md1st or wdSunday, an unknown run type rtOnce.
void UnpackServerEvent(const TQUELDAServerEvent& Event, std::string& Description, TEventRunType& RunType,
                       rtl::TDateTime& StartDate, rtl::TDateTime& EndDate, rtl::TDateTime& StartTime,
                       rtl::TDateTime& EndTime, std::uint16_t& Interval, TEventDays& Days,
                       TEventDayOfMonth& DayOfMonth, TEventDayOfWeek& DayOfWeek, TEventMonths& Months,
                       rtl::TDateTime& LastRun);
TEventDayOfMonth DayOfMonthFromEngine(std::uint8_t Value);
TEventDayOfWeek DayOfWeekFromEngine(std::uint8_t Value);

// The server configuration in the engine's form, and back (both address
// lists cleared first).
TQUELDAServerConfig PackServerConfig(bool DenyLogins, std::uint16_t MaxConnections, std::uint16_t ConnectTimeout,
                                     std::uint16_t DeadSessionInterval, std::uint16_t DeadSessionExpires,
                                     std::uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                     const rtl::TStringList& AuthorizedAddresses,
                                     const rtl::TStringList& BlockedAddresses);
void UnpackServerConfig(const TQUELDAServerConfig& Config, bool& DenyLogins, std::uint16_t& MaxConnections,
                        std::uint16_t& ConnectTimeout, std::uint16_t& DeadSessionInterval,
                        std::uint16_t& DeadSessionExpires, std::uint16_t& MaxDeadSessions,
                        std::string& TempDirectory, rtl::TStringList& AuthorizedAddresses,
                        rtl::TStringList& BlockedAddresses);

// A server session's facts to the caller's values when Found; otherwise
// every value stays as the caller had it.
void UnpackSessionInfo(bool Found, const TQUELDARemoteSessionInfo& Info, std::int32_t& SessionID,
                       rtl::TDateTime& CreatedOn, rtl::TDateTime& LastConnectedOn, std::string& UserName,
                       std::string& UserAddress, bool& Encrypted, std::string& LastUserAddress);

} // namespace kvx::components
