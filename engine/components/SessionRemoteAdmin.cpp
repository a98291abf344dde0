// Engine components: the session component's administration of a database
// server reached through a remote session, its remote procedure call, and
// the remote facts that need no request. Each operation requires an active
// session, clears its lists, converts texts, rights and day numbers, and
// sends one request through the session object (TQUELDARemoteAdmin), which
// sends nothing for a local session.
#include "engine/components/AdminForwards.h"
#include "engine/components/Engine.h"
#include "engine/components/Params.h"
#include "engine/components/Session.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/foundation/session/Session.h"

#include <algorithm>

using kvx::components::FromEngine;
using kvx::components::ToEngine;

namespace {

// The session object's administration requests, after the activity check.
TQUELDARemoteAdmin SessionRemoteAdminOf(const TQUELDASession& Session)
{
    // This has to run before the next line, which dereferences the result of HandleIfActive
    // without a null test. Because the helper checks first, the methods that use it need no
    // CheckActive of their own.
    Session.CheckActive();
    // The object is returned by value and built afresh for each operation, so nothing about a
    // request is kept in the component between calls. Where a method chains its call directly onto
    // this result, the temporary lives until the end of that full statement, which covers the
    // whole request.
    return TQUELDARemoteAdmin(*Session.HandleIfActive());
}

} // namespace

// Looks the parameter up in FRemoteParams, the same collection that CallRemoteProcedure sends and
// later fills from the reply. A caller sets inputs through this method before the call and reads
// results through it afterwards. No activity check is made, so parameters can be prepared while
// the session is closed.
data::TParam* TQUELDASession::RemoteParamByName(const std::string& Name) const
{
    return FRemoteParams->ParamByName(Name);
}

// --- Users ---------------------------------------------------------------------------------

void TQUELDASession::GetRemoteUserNames(rtl::TStringList& List)
{
    // Taken before the list is cleared, so a failed activity check leaves the caller's list as it
    // was. The other methods that fill a list keep the same order.
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    // Clearing comes before the request: if the request throws, the caller sees an empty list and
    // not the names of an earlier call.
    List.Clear();
    // The request writes into a plain vector, and FillNameList carries the names over to the
    // caller's list once the request has returned. The list therefore does not hold part of a
    // reply when the request throws.
    std::vector<std::string> names;
    admin.GetRemoteUserNames(names);
    kvx::components::FillNameList(names, List);
}

// Reads one user into local variables and copies them to the caller's references after the request
// has returned. If the request throws, all four outputs keep their earlier values, which differs
// from the list methods, where the list is already empty by then.
void TQUELDASession::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                                   std::string& UserDescription, bool& IsAdministrator,
                                   std::uint16_t& MaxConnections)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    std::string password, description;
    // The starting values matter: false and 0 are what the caller receives if the request returns
    // without filling these two, so neither output is ever read uninitialized.
    bool administrator = false;
    std::uint16_t maxConnections = 0;
    admin.GetRemoteUser(ToEngine(UserName), password, description, administrator, maxConnections);
    UserPassword = FromEngine(password);
    UserDescription = FromEngine(description);
    IsAdministrator = administrator;
    MaxConnections = maxConnections;
}

// Texts pass through ToEngine on the way out, the counterpart of FromEngine in GetRemoteUser. The
// flag and the connection limit need no conversion and go through as given.
void TQUELDASession::AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                   const std::string& UserDescription, bool IsAdministrator,
                                   std::uint16_t MaxConnections)
{
    SessionRemoteAdminOf(*this).AddRemoteUser(ToEngine(UserName), ToEngine(UserPassword), ToEngine(UserDescription),
                                              IsAdministrator, MaxConnections);
}

// There is no partial form of this operation: the password, description, administrator flag and
// connection limit all go out together. To alter just one of them, a caller has to supply the
// others as well, for instance from GetRemoteUser.
void TQUELDASession::ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                      const std::string& UserDescription, bool IsAdministrator,
                                      std::uint16_t MaxConnections)
{
    SessionRemoteAdminOf(*this).ModifyRemoteUser(ToEngine(UserName), ToEngine(UserPassword),
                                                 ToEngine(UserDescription), IsAdministrator, MaxConnections);
}

// Takes the name and the new password alone, so a password can be changed without knowing or
// resending the description, administrator flag and connection limit that ModifyRemoteUser
// demands.
void TQUELDASession::ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword)
{
    SessionRemoteAdminOf(*this).ModifyRemoteUserPassword(ToEngine(UserName), ToEngine(UserPassword));
}

void TQUELDASession::DeleteRemoteUser(const std::string& UserName)
{
    SessionRemoteAdminOf(*this).DeleteRemoteUser(ToEngine(UserName));
}

// --- Databases and their users ------------------------------------------------------------

void TQUELDASession::GetRemoteDatabaseNames(rtl::TStringList& List)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    List.Clear();
    std::vector<std::string> names;
    admin.GetRemoteDatabaseNames(names);
    kvx::components::FillNameList(names, List);
}

// Follows the pattern of GetRemoteUser: the reply lands in locals, and both outputs are assigned
// after the request has succeeded, so an exception cannot leave a new description next to an old
// path.
void TQUELDASession::GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                       std::string& ServerPath)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    std::string description, path;
    admin.GetRemoteDatabase(ToEngine(DatabaseName), description, path);
    DatabaseDescription = FromEngine(description);
    ServerPath = FromEngine(path);
}

void TQUELDASession::AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                       const std::string& ServerPath)
{
    SessionRemoteAdminOf(*this).AddRemoteDatabase(ToEngine(DatabaseName), ToEngine(DatabaseDescription),
                                                  ToEngine(ServerPath));
}

// Both the description and the path are sent on every call, so a caller that changes one passes
// the current value of the other, which GetRemoteDatabase supplies.
void TQUELDASession::ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                          const std::string& ServerPath)
{
    SessionRemoteAdminOf(*this).ModifyRemoteDatabase(ToEngine(DatabaseName), ToEngine(DatabaseDescription),
                                                     ToEngine(ServerPath));
}

void TQUELDASession::DeleteRemoteDatabase(const std::string& DatabaseName)
{
    SessionRemoteAdminOf(*this).DeleteRemoteDatabase(ToEngine(DatabaseName));
}

// The database name is converted for the request, while the names that come back go through
// FillNameList as in the other name lists. An empty list after a normal return means that no names
// were delivered.
void TQUELDASession::GetRemoteDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    List.Clear();
    std::vector<std::string> names;
    admin.GetRemoteDatabaseUserNames(ToEngine(DatabaseName), names);
    kvx::components::FillNameList(names, List);
}

// Rights arrive as one 32-bit integer and become a TDatabaseRights value after the request
// returns. The integer starts at 0, so a call that does not fill it yields whatever
// RightsToDatabaseRights makes of 0, and not a random set of rights.
void TQUELDASession::GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           TDatabaseRights& UserRights)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    std::int32_t rights = 0;
    admin.GetRemoteDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser), rights);
    UserRights = RightsToDatabaseRights(rights);
}

// DatabaseRightsToRights is the reverse of the conversion in GetRemoteDatabaseUser. A change to
// the mapping of either function has to be matched in the other, or rights read back would differ
// from those assigned.
void TQUELDASession::AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           TDatabaseRights RightsToAssign)
{
    SessionRemoteAdminOf(*this).AddRemoteDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser),
                                                      DatabaseRightsToRights(RightsToAssign));
}

// Sends the complete set of rights, not a difference. To add one right to a user, read the present
// set with GetRemoteDatabaseUser, extend it and pass the result here.
void TQUELDASession::ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                              TDatabaseRights RightsToAssign)
{
    SessionRemoteAdminOf(*this).ModifyRemoteDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser),
                                                         DatabaseRightsToRights(RightsToAssign));
}

void TQUELDASession::DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser)
{
    SessionRemoteAdminOf(*this).DeleteRemoteDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser));
}

// --- Procedures and their users -----------------------------------------------------------

void TQUELDASession::GetRemoteProcedureNames(rtl::TStringList& List)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    List.Clear();
    std::vector<std::string> names;
    admin.GetRemoteProcedureNames(names);
    kvx::components::FillNameList(names, List);
}

// Uses a local for the reply because the text still has to go through FromEngine, and because the
// caller's description then stays untouched if the request throws.
void TQUELDASession::GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    std::string description;
    admin.GetRemoteProcedure(ToEngine(ProcedureName), description);
    ProcedureDescription = FromEngine(description);
}

void TQUELDASession::AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription)
{
    SessionRemoteAdminOf(*this).AddRemoteProcedure(ToEngine(ProcedureName), ToEngine(ProcedureDescription));
}

void TQUELDASession::ModifyRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription)
{
    SessionRemoteAdminOf(*this).ModifyRemoteProcedure(ToEngine(ProcedureName), ToEngine(ProcedureDescription));
}

void TQUELDASession::DeleteRemoteProcedure(const std::string& ProcedureName)
{
    SessionRemoteAdminOf(*this).DeleteRemoteProcedure(ToEngine(ProcedureName));
}

void TQUELDASession::GetRemoteProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    List.Clear();
    std::vector<std::string> names;
    admin.GetRemoteProcedureUserNames(ToEngine(ProcedureName), names);
    kvx::components::FillNameList(names, List);
}

// Same steps as GetRemoteDatabaseUser, but with the procedure converter. Both kinds of rights
// travel as a plain 32-bit integer, so the number itself does not tell which converter it belongs
// to; the pairing is kept by the method that made the request.
void TQUELDASession::GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            TProcedureRights& UserRights)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    std::int32_t rights = 0;
    admin.GetRemoteProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser), rights);
    UserRights = RightsToProcedureRights(rights);
}

void TQUELDASession::AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            TProcedureRights RightsToAssign)
{
    SessionRemoteAdminOf(*this).AddRemoteProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser),
                                                       ProcedureRightsToRights(RightsToAssign));
}

// As with database users, the full set goes out through ProcedureRightsToRights, so a right left
// out of RightsToAssign is absent from the number that is sent.
void TQUELDASession::ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                               TProcedureRights RightsToAssign)
{
    SessionRemoteAdminOf(*this).ModifyRemoteProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser),
                                                          ProcedureRightsToRights(RightsToAssign));
}

void TQUELDASession::DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser)
{
    SessionRemoteAdminOf(*this).DeleteRemoteProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser));
}

// --- Scheduled events ---------------------------------------------------------------------

void TQUELDASession::GetRemoteEventNames(rtl::TStringList& List)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    List.Clear();
    std::vector<std::string> names;
    admin.GetRemoteEventNames(names);
    kvx::components::FillNameList(names, List);
}

// Fetches the event as one TQUELDAServerEvent and lets UnpackServerEvent spread it over the twelve
// outputs. They are written after the request has returned, so an exception leaves the caller's
// whole set unchanged. EventLastRun has no matching parameter in AddRemoteEvent or
// ModifyRemoteEvent: it can be read here but not set there.
void TQUELDASession::GetRemoteEvent(const std::string& EventName, std::string& EventDescription,
                                    TEventRunType& EventRunType, rtl::TDateTime& EventStartDate,
                                    rtl::TDateTime& EventEndDate, rtl::TDateTime& EventStartTime,
                                    rtl::TDateTime& EventEndTime, std::uint16_t& EventInterval, TEventDays& EventDays,
                                    TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                                    TEventMonths& EventMonths, rtl::TDateTime& EventLastRun)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    TQUELDAServerEvent event;
    admin.GetRemoteEvent(ToEngine(EventName), event);
    kvx::components::UnpackServerEvent(event, EventDescription, EventRunType, EventStartDate, EventEndDate,
                                       EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                       EventDayOfWeek, EventMonths, EventLastRun);
}

// PackServerEvent gathers the schedule into the one value that is sent beside the converted event
// name. The four date and time arguments share the type rtl::TDateTime and stand next to each
// other in the order start date, end date, start time, end time. The compiler accepts any swap
// among them, so keep this order when editing the call.
void TQUELDASession::AddRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                                    TEventRunType EventRunType, rtl::TDateTime EventStartDate,
                                    rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                                    rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                                    const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                    TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths)
{
    SessionRemoteAdminOf(*this).AddRemoteEvent(
        ToEngine(EventName),
        kvx::components::PackServerEvent(EventDescription, EventRunType, EventStartDate, EventEndDate,
                                         EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                         EventDayOfWeek, EventMonths));
}

// Packs its arguments with the same function and in the same order as AddRemoteEvent, so a field
// added to events has to be carried through both methods as well as GetRemoteEvent. The full
// schedule is required even when a single field changes.
void TQUELDASession::ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                                       TEventRunType EventRunType, rtl::TDateTime EventStartDate,
                                       rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                                       rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                                       const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                       TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths)
{
    SessionRemoteAdminOf(*this).ModifyRemoteEvent(
        ToEngine(EventName),
        kvx::components::PackServerEvent(EventDescription, EventRunType, EventStartDate, EventEndDate,
                                         EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                         EventDayOfWeek, EventMonths));
}

void TQUELDASession::DeleteRemoteEvent(const std::string& EventName)
{
    SessionRemoteAdminOf(*this).DeleteRemoteEvent(ToEngine(EventName));
}

// --- Configuration and log ----------------------------------------------------------------

void TQUELDASession::GetRemoteConfig(bool& DenyLogins, std::uint16_t& MaxConnections, std::uint16_t& ConnectTimeout,
                                     std::uint16_t& DeadSessionInterval, std::uint16_t& DeadSessionExpires,
                                     std::uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                     rtl::TStringList& AuthorizedAddresses, rtl::TStringList& BlockedAddresses)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    // Both lists are emptied after the activity check and before the request. If the request
    // throws, they stay empty while the other outputs, such as MaxConnections and TempDirectory,
    // still hold their old values, so the outputs should not be used as a set after an exception.
    AuthorizedAddresses.Clear();
    BlockedAddresses.Clear();
    TQUELDAServerConfig config;
    admin.GetRemoteConfig(config);
    kvx::components::UnpackServerConfig(config, DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                                        DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                                        BlockedAddresses);
}

// Takes the same settings that GetRemoteConfig returns, so reading, changing one value and writing
// back is the natural sequence. Five neighbouring arguments are std::uint16_t and the last two are
// string lists of the same type; a mix-up in either group compiles without complaint, so the order
// must match PackServerConfig.
void TQUELDASession::ModifyRemoteConfig(bool DenyLogins, std::uint16_t MaxConnections, std::uint16_t ConnectTimeout,
                                        std::uint16_t DeadSessionInterval, std::uint16_t DeadSessionExpires,
                                        std::uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                        const rtl::TStringList& AuthorizedAddresses,
                                        const rtl::TStringList& BlockedAddresses)
{
    SessionRemoteAdminOf(*this).ModifyRemoteConfig(
        kvx::components::PackServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                                          DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                                          BlockedAddresses));
}

std::int32_t TQUELDASession::GetRemoteLogCount()
{
    return SessionRemoteAdminOf(*this).GetRemoteLogCount();
}

// The record number goes to the request as given; it is not compared here with GetRemoteLogCount.
TQUELDALogRecord TQUELDASession::GetRemoteLogRecord(std::int32_t LogRecordNumber)
{
    return SessionRemoteAdminOf(*this).GetRemoteLogRecord(LogRecordNumber);
}

// --- Server state and facts ---------------------------------------------------------------

void TQUELDASession::StartRemoteServer()
{
    SessionRemoteAdminOf(*this).StartRemoteServer();
}

// This method does nothing to the component's own session: closing it after the server has been
// stopped remains a separate step for the caller.
void TQUELDASession::StopRemoteServer()
{
    SessionRemoteAdminOf(*this).StopRemoteServer();
}

rtl::TDateTime TQUELDASession::GetRemoteDateTime()
{
    return SessionRemoteAdminOf(*this).GetRemoteDateTime();
}

rtl::TDateTime TQUELDASession::GetRemoteUTCDateTime()
{
    return SessionRemoteAdminOf(*this).GetRemoteUTCDateTime();
}

// The number comes back exactly as the session object delivers it, with no change of unit or type
// on the way.
std::int64_t TQUELDASession::GetRemoteUpTime()
{
    return SessionRemoteAdminOf(*this).GetRemoteUpTime();
}

double TQUELDASession::GetRemoteMemoryUsage()
{
    return SessionRemoteAdminOf(*this).GetRemoteMemoryUsage();
}

// The server's text is a temporary that lives until FromEngine has produced the returned string,
// so the caller gets an independent copy. The description and the two addresses below are returned
// in the same way.
std::string TQUELDASession::GetRemoteServerName()
{
    return FromEngine(SessionRemoteAdminOf(*this).GetRemoteServerName());
}

std::string TQUELDASession::GetRemoteServerDescription()
{
    return FromEngine(SessionRemoteAdminOf(*this).GetRemoteServerDescription());
}

std::string TQUELDASession::GetRemoteMainAddress()
{
    return FromEngine(SessionRemoteAdminOf(*this).GetRemoteMainAddress());
}

std::string TQUELDASession::GetRemoteAdminAddress()
{
    return FromEngine(SessionRemoteAdminOf(*this).GetRemoteAdminAddress());
}

std::int32_t TQUELDASession::GetRemoteMainPort()
{
    return SessionRemoteAdminOf(*this).GetRemoteMainPort();
}

std::int32_t TQUELDASession::GetRemoteAdminPort()
{
    return SessionRemoteAdminOf(*this).GetRemoteAdminPort();
}

std::int32_t TQUELDASession::GetRemoteMainThreadCacheSize()
{
    return SessionRemoteAdminOf(*this).GetRemoteMainThreadCacheSize();
}

std::int32_t TQUELDASession::GetRemoteAdminThreadCacheSize()
{
    return SessionRemoteAdminOf(*this).GetRemoteAdminThreadCacheSize();
}

// --- Sessions on the server ---------------------------------------------------------------

std::int32_t TQUELDASession::GetRemoteSessionCount()
{
    return SessionRemoteAdminOf(*this).GetRemoteSessionCount();
}

std::int32_t TQUELDASession::GetRemoteConnectedSessionCount()
{
    return SessionRemoteAdminOf(*this).GetRemoteConnectedSessionCount();
}

// SessionNum selects the entry to look at, while SessionID is an output that identifies the
// session found. DisconnectRemoteSession and RemoveRemoteSession take the ID, so a caller walking
// the sessions must pass on the returned SessionID and not its own SessionNum.
bool TQUELDASession::GetRemoteSessionInfo(std::int32_t SessionNum, std::int32_t& SessionID,
                                          rtl::TDateTime& SessionCreatedOn, rtl::TDateTime& SessionLastConnectedOn,
                                          std::string& SessionUserName, std::string& SessionUserAddress,
                                          bool& SessionEncrypted, std::string& SessionLastUserAddress)
{
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    TQUELDARemoteSessionInfo info;
    const bool found = admin.GetRemoteSessionInfo(SessionNum, info);
    // Runs whether or not an entry was found and receives the flag so that it can tell the two
    // cases apart. Callers should test the returned value before relying on the outputs.
    kvx::components::UnpackSessionInfo(found, info, SessionID, SessionCreatedOn, SessionLastConnectedOn,
                                       SessionUserName, SessionUserAddress, SessionEncrypted, SessionLastUserAddress);
    return found;
}

// Expects an ID as delivered by GetRemoteSessionInfo. The result is the request's own answer,
// passed through, so false is an ordinary return value that the caller has to look at.
bool TQUELDASession::DisconnectRemoteSession(std::int32_t SessionID)
{
    return SessionRemoteAdminOf(*this).DisconnectRemoteSession(SessionID);
}

bool TQUELDASession::RemoveRemoteSession(std::int32_t SessionID)
{
    return SessionRemoteAdminOf(*this).RemoveRemoteSession(SessionID);
}

// --- Procedures, memory tables and the session's remote facts -----------------------------

void TQUELDASession::CallRemoteProcedure(const std::string& ProcedureName)
{
    // The activity check comes first, so with a closed session the parameters are not even copied
    // into a block.
    TQUELDARemoteAdmin admin = SessionRemoteAdminOf(*this);
    // Both blocks own their buffers, so nothing is left over when the call
    // fails; the parameters change only after a complete reply.
    const TQUELDAParameterBlock in = ParamsToParameterBlock(*FRemoteParams);
    // The reply gets a block of its own, separate from the constant input block, and is copied
    // into FRemoteParams once the call has returned. An exception from the call skips that last
    // step, so the inputs are still in place for another attempt.
    TQUELDAParameterBlock out;
    admin.CallRemoteProcedure(ToEngine(ProcedureName), in, out);
    ParamsFromParameterBlock(*FRemoteParams, out);
}

void TQUELDASession::RemoveAllRemoteMemoryTables()
{
    // This method works on FHandle directly and not through the helper, so it needs its own check
    // before the pointer is used.
    CheckActive();
    // For a local session the call is skipped and the method returns without an error.
    if (FHandle->IsRemote())
        FHandle->RemoveAllRemoteMemoryTables();
}

std::string TQUELDASession::GetRemoteEngineVersion()
{
    CheckActive();
    // A null client means there is no remote connection to ask, and the method then falls through
    // to the empty string. An active local session thus gets an empty version, whereas a closed
    // one is already stopped by CheckActive.
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        return client->GetRemoteEngineVersion();
    return {};
}

// Picks the user name from one of three places: empty for a closed session, the client's UserName
// when there is a remote client, and otherwise the name held by the session object. It tests
// Active instead of calling CheckActive, so reading it on a closed session gives an empty text and
// not an error.
std::string TQUELDASession::CurrentRemoteUser() const
{
    // Also protects the last line, which uses FHandle without a further test.
    if (!Active())
        return {};
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        return FromEngine(client->UserName);
    // A server session handed to a handler logged in with its own user.
    return FromEngine(FHandle->ServerUserName());
}

// Returns 0 when there is no active remote client, so 0 stands for "no remote session" here and no
// error is raised.
std::int32_t TQUELDASession::CurrentRemoteID() const
{
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        return client->RemoteID();
    return 0;
}

std::string TQUELDASession::CurrentServerUser() const
{
    // The order of the tests matters: Active is asked first, and the short circuit keeps FHandle
    // from being used on a closed session. Unlike CurrentRemoteUser, this method does not consult
    // the remote client, and it stays empty for an active session that is not inside the engine.
    if (!Active() || !FHandle->InsideEngine())
        return {};
    return FromEngine(FHandle->ServerUserName());
}

std::string TQUELDASession::CurrentServerUserAddress() const
{
    // Same guard as in CurrentServerUser, so the user name and the address are available under the
    // same conditions.
    if (!Active() || !FHandle->InsideEngine())
        return {};
    return FromEngine(FHandle->ServerUserAddress());
}

// Reports progress through the session object when the engine runs as a server and this component
// works on an acquired handle. In every other case it returns silently and leaves Abort as it was,
// so the caller must initialize Abort before the call.
void TQUELDASession::SendProcedureProgress(const std::string& Status, std::uint16_t PercentDone, bool& Abort)
{
    TQUELDAEngineInstance* engine = GetEngineInstance();
    // The null test on the engine has to precede the call to Settings, and FHandle is tested
    // because no activity check has been made here.
    if (engine == nullptr || engine->Settings().EngineType != etServer || !FAcquiredHandle || FHandle == nullptr)
        return;
    // Caps the percentage at 255 before narrowing it to eight bits. With 300, min gives 255; a
    // bare cast would wrap to 44 and show progress running backwards. Values from 101 to 255 pass
    // unchanged, so keeping to 100 is up to the caller. The explicit template argument is needed
    // because PercentDone and the literal 255 have different types.
    FHandle->DoProcedureProgress(ToEngine(Status), static_cast<std::uint8_t>(std::min<std::uint16_t>(PercentDone, 255)),
                                 Abort);
}
