// Engine components: the engine instance's administration of the database
// server that runs in this process (engine type etServer), and its locale
// queries. Each operation requires an active engine, converts the texts
// (UTF-8 in and out, 8-bit in the engine), rights sets to rights words and
// the day of month and day of week to the engine's 1-based numbers, and
// calls the engine manager's operation of the same name, which acts only
// when the engine is the server.
#include "engine/components/AdminForwards.h"
#include "engine/components/Engine.h"
#include "engine/foundation/manager/EngineManager.h"

using kvx::components::FromEngine;
using kvx::components::ToEngine;

// --- Users ---------------------------------------------------------------------------------

void TQUELDAEngineInstance::GetServerUserNames(rtl::TStringList& List)
{
    // CheckActive returns nothing that is tested, so it can stop the method only by throwing. It
    // stands first in each method here, before the engine manager is reached and before any output
    // is touched.
    CheckActive();
    std::vector<std::string> names;
    // The names are gathered in a local vector, so an exception from the manager leaves the
    // caller's list as it was.
    Handle().GetServerUserNames(names);
    kvx::components::FillNameList(names, List);
}

void TQUELDAEngineInstance::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                          std::string& UserDescription, bool& IsAdministrator,
                                          std::uint16_t& MaxConnections)
{
    CheckActive();
    // The manager fills locals in its 8-bit form, and the caller's variables are set only after it
    // returns. If it throws, all four outputs keep their old values; if it returns without filling
    // the locals, the caller gets empty texts, false and 0.
    std::string password, description;
    bool administrator = false;
    std::uint16_t maxConnections = 0;
    Handle().GetServerUser(ToEngine(UserName), password, description, administrator, maxConnections);
    UserPassword = FromEngine(password);
    UserDescription = FromEngine(description);
    IsAdministrator = administrator;
    MaxConnections = maxConnections;
}

// Names, passwords and limits are not checked here: an empty or existing user name goes to the
// manager as it is, and any refusal has to come from there.
void TQUELDAEngineInstance::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          std::uint16_t MaxConnections)
{
    CheckActive();
    Handle().AddServerUser(ToEngine(UserName), ToEngine(UserPassword), ToEngine(UserDescription), IsAdministrator,
                           MaxConnections);
}

// UserName selects the user and there is no argument for a new name, so this call cannot rename.
// All the other settings are sent each time and none can be marked as unchanged; to change one,
// read the rest with GetServerUser first.
void TQUELDAEngineInstance::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                             const std::string& UserDescription, bool IsAdministrator,
                                             std::uint16_t MaxConnections)
{
    CheckActive();
    Handle().ModifyServerUser(ToEngine(UserName), ToEngine(UserPassword), ToEngine(UserDescription),
                              IsAdministrator, MaxConnections);
}

// Sends only the name and the new password, so the caller need not know the description,
// administrator flag or connection limit that ModifyServerUser asks for.
void TQUELDAEngineInstance::ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword)
{
    CheckActive();
    Handle().ModifyServerUserPassword(ToEngine(UserName), ToEngine(UserPassword));
}

void TQUELDAEngineInstance::DeleteServerUser(const std::string& UserName)
{
    CheckActive();
    // Nothing is returned, so a failure, such as an unknown name, can reach the caller only as an
    // exception from the manager.
    Handle().DeleteServerUser(ToEngine(UserName));
}

// --- Databases and their users ------------------------------------------------------------

void TQUELDAEngineInstance::GetServerDatabaseNames(rtl::TStringList& List)
{
    CheckActive();
    std::vector<std::string> names;
    // Works like the user list: the caller's list is refilled only once the manager has delivered
    // all names.
    Handle().GetServerDatabaseNames(names);
    kvx::components::FillNameList(names, List);
}

void TQUELDAEngineInstance::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                              std::string& ServerPath)
{
    CheckActive();
    // Both texts are fetched into locals first, so the caller never sees a new description beside
    // an old path when the call throws.
    std::string description, path;
    Handle().GetServerDatabase(ToEngine(DatabaseName), description, path);
    DatabaseDescription = FromEngine(description);
    ServerPath = FromEngine(path);
}

// All three arguments are texts of the same type, so swapped arguments would compile; keep the
// order name, description, path. The path is passed on without a test here that it exists.
void TQUELDAEngineInstance::AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                              const std::string& ServerPath)
{
    CheckActive();
    Handle().AddServerDatabase(ToEngine(DatabaseName), ToEngine(DatabaseDescription), ToEngine(ServerPath));
}

// DatabaseName tells which entry to change, and description and path are both sent. To change only
// the path, take the present description from GetServerDatabase and pass it again.
void TQUELDAEngineInstance::ModifyServerDatabase(const std::string& DatabaseName,
                                                 const std::string& DatabaseDescription, const std::string& ServerPath)
{
    CheckActive();
    Handle().ModifyServerDatabase(ToEngine(DatabaseName), ToEngine(DatabaseDescription), ToEngine(ServerPath));
}

void TQUELDAEngineInstance::DeleteServerDatabase(const std::string& DatabaseName)
{
    CheckActive();
    // Only the name goes to the manager; this method neither looks for open sessions nor asks for
    // confirmation.
    Handle().DeleteServerDatabase(ToEngine(DatabaseName));
}

void TQUELDAEngineInstance::GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List)
{
    CheckActive();
    std::vector<std::string> names;
    // The list belongs to one database, so its name is converted on the way in, while the user
    // names are converted on the way out by FillNameList.
    Handle().GetServerDatabaseUserNames(ToEngine(DatabaseName), names);
    kvx::components::FillNameList(names, List);
}

void TQUELDAEngineInstance::GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                  TDatabaseRights& UserRights)
{
    CheckActive();
    // The manager reports rights as one integer word. It starts at 0, so the conversion never
    // reads an unset value, and UserRights changes only after the manager has returned.
    std::int32_t rights = 0;
    Handle().GetServerDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser), rights);
    UserRights = RightsToDatabaseRights(rights);
}

// Links a user to a database with a set of rights. Neither name is looked up here first, so
// whether both have to exist already is for the manager to decide.
void TQUELDAEngineInstance::AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                  TDatabaseRights RightsToAssign)
{
    CheckActive();
    Handle().AddServerDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser),
                                   DatabaseRightsToRights(RightsToAssign));
}

// The set passed is the complete one, not a difference. To add a single right, read the present
// set with GetServerDatabaseUser, add to it and send the result.
void TQUELDAEngineInstance::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser, TDatabaseRights RightsToAssign)
{
    CheckActive();
    Handle().ModifyServerDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser),
                                      DatabaseRightsToRights(RightsToAssign));
}

// The pair of database and user selects the entry; the user itself is the concern of
// DeleteServerUser.
void TQUELDAEngineInstance::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser)
{
    CheckActive();
    Handle().DeleteServerDatabaseUser(ToEngine(DatabaseName), ToEngine(AuthorizedUser));
}

// --- Procedures and their users -----------------------------------------------------------

void TQUELDAEngineInstance::GetServerProcedureNames(rtl::TStringList& List)
{
    CheckActive();
    std::vector<std::string> names;
    // The procedures listed here are known to the server by name and description only; their code
    // is what the instance's OnServerProcedure handler runs.
    Handle().GetServerProcedureNames(names);
    kvx::components::FillNameList(names, List);
}

void TQUELDAEngineInstance::GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription)
{
    CheckActive();
    // A local takes the 8-bit text, because the caller's string has to receive UTF-8 and must stay
    // unchanged if the manager throws.
    std::string description;
    Handle().GetServerProcedure(ToEngine(ProcedureName), description);
    ProcedureDescription = FromEngine(description);
}

// Registers a name and a description and nothing that could be run. A call of the procedure
// arrives at OnServerProcedure with its name, so the handler there has to know it.
void TQUELDAEngineInstance::AddServerProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription)
{
    CheckActive();
    Handle().AddServerProcedure(ToEngine(ProcedureName), ToEngine(ProcedureDescription));
}

// Only the description can change, since ProcedureName serves to find the entry. A new name takes
// a delete and an add, and the user rights then have to be considered as well.
void TQUELDAEngineInstance::ModifyServerProcedure(const std::string& ProcedureName,
                                                  const std::string& ProcedureDescription)
{
    CheckActive();
    Handle().ModifyServerProcedure(ToEngine(ProcedureName), ToEngine(ProcedureDescription));
}

void TQUELDAEngineInstance::DeleteServerProcedure(const std::string& ProcedureName)
{
    CheckActive();
    // Removes the server's entry by name; the OnServerProcedure handler is not touched by this.
    Handle().DeleteServerProcedure(ToEngine(ProcedureName));
}

void TQUELDAEngineInstance::GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List)
{
    CheckActive();
    std::vector<std::string> names;
    // Lists the users of one procedure, in contrast to GetServerUserNames, which takes no name to
    // narrow its list.
    Handle().GetServerProcedureUserNames(ToEngine(ProcedureName), names);
    kvx::components::FillNameList(names, List);
}

void TQUELDAEngineInstance::GetServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser, TProcedureRights& UserRights)
{
    CheckActive();
    // The word is a plain 32-bit integer for databases and procedures alike, so its type does not
    // show which rights it holds. The converter therefore has to match the manager call: procedure
    // rights here, database rights in GetServerDatabaseUser.
    std::int32_t rights = 0;
    Handle().GetServerProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser), rights);
    UserRights = RightsToProcedureRights(rights);
}

// The set is turned into the rights word by the counterpart of the converter used in
// GetServerProcedureUser, so what is assigned here can be read back there in the same form.
void TQUELDAEngineInstance::AddServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser, TProcedureRights RightsToAssign)
{
    CheckActive();
    Handle().AddServerProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser),
                                    ProcedureRightsToRights(RightsToAssign));
}

// As with database users, the whole set is sent: a right missing from RightsToAssign is not passed
// on as one to be kept.
void TQUELDAEngineInstance::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser,
                                                      TProcedureRights RightsToAssign)
{
    CheckActive();
    Handle().ModifyServerProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser),
                                       ProcedureRightsToRights(RightsToAssign));
}

// Takes both names, since one user can have entries for several procedures and only the one for
// ProcedureName is meant.
void TQUELDAEngineInstance::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser)
{
    CheckActive();
    Handle().DeleteServerProcedureUser(ToEngine(ProcedureName), ToEngine(AuthorizedUser));
}

// --- Scheduled events ---------------------------------------------------------------------

void TQUELDAEngineInstance::GetServerEventNames(rtl::TStringList& List)
{
    CheckActive();
    std::vector<std::string> names;
    Handle().GetServerEventNames(names);
    kvx::components::FillNameList(names, List);
}

void TQUELDAEngineInstance::GetServerEvent(const std::string& EventName, std::string& EventDescription,
                                           TEventRunType& EventRunType, rtl::TDateTime& EventStartDate,
                                           rtl::TDateTime& EventEndDate, rtl::TDateTime& EventStartTime,
                                           rtl::TDateTime& EventEndTime, std::uint16_t& EventInterval,
                                           TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                                           TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                                           rtl::TDateTime& EventLastRun)
{
    CheckActive();
    // The manager fills one record for the whole event, and UnpackServerEvent spreads it over the
    // outputs only after the call has succeeded.
    TQUELDAServerEvent event;
    Handle().GetServerEvent(ToEngine(EventName), event);
    // The four start and end values share one type, so a wrong order would compile unnoticed: both
    // dates come first, then both times.
    kvx::components::UnpackServerEvent(event, EventDescription, EventRunType, EventStartDate, EventEndDate,
                                       EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                       EventDayOfWeek, EventMonths, EventLastRun);
}

// There is no argument for the last run; that value can only be read, through GetServerEvent.
void TQUELDAEngineInstance::AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                                           TEventRunType EventRunType, rtl::TDateTime EventStartDate,
                                           rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                                           rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                                           const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                           TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths)
{
    CheckActive();
    // Only the name is converted at this point. The description enters PackServerEvent as UTF-8,
    // and that function brings it and the 1-based day numbers into the engine's form; converting
    // it here too would do the work twice.
    Handle().AddServerEvent(ToEngine(EventName),
                            kvx::components::PackServerEvent(EventDescription, EventRunType, EventStartDate,
                                                             EventEndDate, EventStartTime, EventEndTime,
                                                             EventInterval, EventDays, EventDayOfMonth,
                                                             EventDayOfWeek, EventMonths));
}

// Sends the same full record as AddServerEvent, so each field has to be given again, even for a
// change of the interval alone. GetServerEvent delivers them in the form expected here, apart from
// the last run, which is not passed back.
void TQUELDAEngineInstance::ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                                              TEventRunType EventRunType, rtl::TDateTime EventStartDate,
                                              rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                                              rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                                              const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                              TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths)
{
    CheckActive();
    Handle().ModifyServerEvent(ToEngine(EventName),
                               kvx::components::PackServerEvent(EventDescription, EventRunType, EventStartDate,
                                                                EventEndDate, EventStartTime, EventEndTime,
                                                                EventInterval, EventDays, EventDayOfMonth,
                                                                EventDayOfWeek, EventMonths));
}

void TQUELDAEngineInstance::DeleteServerEvent(const std::string& EventName)
{
    CheckActive();
    // The event is found by its name alone; its schedule need not be known.
    Handle().DeleteServerEvent(ToEngine(EventName));
}

// --- Configuration and log ----------------------------------------------------------------

void TQUELDAEngineInstance::GetServerConfig(bool& DenyLogins, std::uint16_t& MaxConnections,
                                            std::uint16_t& ConnectTimeout, std::uint16_t& DeadSessionInterval,
                                            std::uint16_t& DeadSessionExpires, std::uint16_t& MaxDeadSessions,
                                            std::string& TempDirectory, rtl::TStringList& AuthorizedAddresses,
                                            rtl::TStringList& BlockedAddresses)
{
    CheckActive();
    // The whole configuration travels as one record, so the outputs come from a single manager
    // call and belong together.
    TQUELDAServerConfig config;
    Handle().GetServerConfig(config);
    // Five 16-bit numbers follow one another here, from MaxConnections to MaxDeadSessions. The
    // compiler cannot tell them apart, so a new setting has to be put at the same place here, in
    // the declaration and in UnpackServerConfig.
    kvx::components::UnpackServerConfig(config, DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                                        DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                                        BlockedAddresses);
}

// There is no call for a single setting: to deny logins only, read everything with
// GetServerConfig, change that flag and pass all the values back. The two address lists are only
// read.
void TQUELDAEngineInstance::ModifyServerConfig(bool DenyLogins, std::uint16_t MaxConnections,
                                               std::uint16_t ConnectTimeout, std::uint16_t DeadSessionInterval,
                                               std::uint16_t DeadSessionExpires, std::uint16_t MaxDeadSessions,
                                               const std::string& TempDirectory,
                                               const rtl::TStringList& AuthorizedAddresses,
                                               const rtl::TStringList& BlockedAddresses)
{
    CheckActive();
    Handle().ModifyServerConfig(kvx::components::PackServerConfig(DenyLogins, MaxConnections, ConnectTimeout,
                                                                  DeadSessionInterval, DeadSessionExpires,
                                                                  MaxDeadSessions, TempDirectory,
                                                                  AuthorizedAddresses, BlockedAddresses));
}

std::int32_t TQUELDAEngineInstance::GetServerLogCount()
{
    CheckActive();
    // The count holds for the moment of the call; a running server may add entries before the
    // caller reads them.
    return Handle().GetServerLogCount();
}

// The record number goes to the manager as given, without a range check here.
TQUELDALogRecord TQUELDAEngineInstance::GetServerLogRecord(std::int32_t LogRecordNumber)
{
    CheckActive();
    // Value-initialised, so that fields the manager does not fill come back as zero or empty
    // rather than undefined.
    TQUELDALogRecord record{};
    Handle().GetServerLogRecord(LogRecordNumber, record);
    return record;
}

// --- Server state and sessions ------------------------------------------------------------

void TQUELDAEngineInstance::StartAdminServer()
{
    // The administration server and the main server are switched separately: none of these four
    // methods calls another, so a caller who wants both running has to start both.
    CheckActive();
    Handle().StartAdminServer();
}

void TQUELDAEngineInstance::StopAdminServer()
{
    CheckActive();
    // Leaves the main server to StopMainServer.
    Handle().StopAdminServer();
}

void TQUELDAEngineInstance::StartMainServer()
{
    CheckActive();
    // Only passes the request on; whether the server is already running is not tested here.
    Handle().StartMainServer();
}

void TQUELDAEngineInstance::StopMainServer()
{
    CheckActive();
    // Leaves the administration server to StopAdminServer, so it can be used to change settings
    // while the main server is down.
    Handle().StopMainServer();
}

rtl::TDateTime TQUELDAEngineInstance::GetServerUTCDateTime()
{
    CheckActive();
    // The value is handed on as UTC; a caller who shows local time has to convert it.
    return Handle().GetServerUTCDateTime();
}

std::int64_t TQUELDAEngineInstance::GetServerUpTime()
{
    CheckActive();
    return Handle().GetServerUpTime();
}

double TQUELDAEngineInstance::GetServerMemoryUsage()
{
    CheckActive();
    return Handle().GetServerMemoryUsage();
}

std::int32_t TQUELDAEngineInstance::GetServerSessionCount()
{
    CheckActive();
    // Counts the server's sessions as the manager sees them; the connected ones have a count of
    // their own in the next method.
    return Handle().GetServerSessionCount();
}

std::int32_t TQUELDAEngineInstance::GetServerConnectedSessionCount()
{
    CheckActive();
    return Handle().GetServerConnectedSessionCount();
}

// SessionNum picks the entry to read, while the SessionID it delivers is what
// DisconnectServerSession and RemoveServerSession expect; the two must not be mixed up. Sessions
// can come and go after GetServerSessionCount, so a caller that loops over them has to be ready
// for false.
bool TQUELDAEngineInstance::GetServerSessionInfo(std::int32_t SessionNum, std::int32_t& SessionID,
                                                 rtl::TDateTime& SessionCreatedOn,
                                                 rtl::TDateTime& SessionLastConnectedOn, std::string& SessionUserName,
                                                 std::string& SessionUserAddress, bool& SessionEncrypted,
                                                 std::string& SessionLastUserAddress)
{
    CheckActive();
    TQUELDARemoteSessionInfo info;
    const bool found = Handle().GetServerSessionInfo(SessionNum, info);
    // Called even when no session was found: it gets the flag and decides what the outputs hold in
    // that case, so the caller should go by the returned value.
    kvx::components::UnpackSessionInfo(found, info, SessionID, SessionCreatedOn, SessionLastConnectedOn,
                                       SessionUserName, SessionUserAddress, SessionEncrypted, SessionLastUserAddress);
    return found;
}

bool TQUELDAEngineInstance::DisconnectServerSession(std::int32_t SessionID)
{
    CheckActive();
    // Takes the ID, not the number used for reading, and reports the manager's answer; false does
    // not raise an error here.
    return Handle().DisconnectServerSession(SessionID);
}

bool TQUELDAEngineInstance::RemoveServerSession(std::int32_t SessionID)
{
    CheckActive();
    // A separate request from disconnecting, again by ID; this method does not call
    // DisconnectServerSession first.
    return Handle().RemoveServerSession(SessionID);
}

// --- Locales ------------------------------------------------------------------------------

bool TQUELDAEngineInstance::IsValidLocale(std::int32_t LocaleID)
{
    CheckActive();
    // The components use signed locale IDs and the engine unsigned ones. The cast keeps the 32
    // bits, so -1 arrives as 4294967295.
    return Handle().LocaleList().IsValidLocale(static_cast<std::uint32_t>(LocaleID));
}

bool TQUELDAEngineInstance::IsValidLocaleConstant(const std::string& LocaleConstant)
{
    CheckActive();
    // Lets a caller test a constant before ConvertLocaleConstantToID, which has no separate way to
    // report an unknown one.
    return Handle().LocaleList().IsValidLocaleConstant(ToEngine(LocaleConstant));
}

std::int32_t TQUELDAEngineInstance::ConvertLocaleConstantToID(const std::string& LocaleConstant)
{
    CheckActive();
    // The cast back to signed is the reverse of the one in IsValidLocale, so an ID from here can
    // be passed to the other locale methods unchanged.
    return static_cast<std::int32_t>(Handle().LocaleList().ConvertLocaleConstantToID(ToEngine(LocaleConstant)));
}

std::string TQUELDAEngineInstance::ConvertIDToLocaleConstant(std::int32_t LocaleID)
{
    CheckActive();
    // The lookup takes the unsigned ID, and the text found is turned from 8-bit to UTF-8 for the
    // caller.
    return FromEngine(Handle().LocaleList().ConvertIDToLocaleConstant(static_cast<std::uint32_t>(LocaleID)));
}

// Fills List with the locale names and, when LocaleIDs is not null, that vector with the matching
// IDs. Callers that need the names alone pass null.
void TQUELDAEngineInstance::GetLocaleNames(rtl::TStringList& List, std::vector<std::int32_t>* LocaleIDs)
{
    CheckActive();
    std::vector<std::pair<std::string, std::uint32_t>> locales;
    // Fetched before List is cleared, so an exception here leaves both outputs with their former
    // contents.
    Handle().LocaleList().GetLocaleNames(locales);
    // Brackets the clearing and refilling as one update of the list, closed by EndUpdate below.
    List.BeginUpdate();
    List.Clear();
    // Old IDs have to go together with the old names, or the positions would no longer agree.
    if (LocaleIDs != nullptr)
        LocaleIDs->clear();
    for (const auto& [name, id] : locales) {
        // Name and ID are added in the same pass, so the third name belongs to LocaleIDs[2]. This
        // holds only while List keeps the order of adding; a sorted list would break the match.
        List.Add(FromEngine(name));
        if (LocaleIDs != nullptr)
            LocaleIDs->push_back(static_cast<std::int32_t>(id));
    }
    List.EndUpdate();
}
