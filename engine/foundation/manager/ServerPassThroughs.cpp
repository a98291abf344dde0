// Engine manager: the server administration pass-throughs. When the engine
// runs as the database server they forward to the server manager and its
// configuration store and turn a refusal into the engine error naming the
// server; in any other engine they do nothing. Also the server's events,
// which reach the engine instance through the server hooks.
#include "engine/foundation/manager/EngineManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/session/Session.h"

#include <mutex>

namespace {

// Procedure and event errors (codes without constant names).
constexpr std::uint16_t ProcedureNameInvalid = 11299;
// Raised both for a failed call on the procedure itself and by the user calls when their
// RequireProcedure lookup finds nothing.
constexpr std::uint16_t NoSuchProcedure = 11300;
constexpr std::uint16_t ProcedureExists = 11301;
// Raised only after RequireProcedure has found the procedure, so it means the user has no entry
// there, not that the procedure is missing.
constexpr std::uint16_t NoSuchProcedureUser = 11303;
constexpr std::uint16_t ProcedureUserExists = 11304;
constexpr std::uint16_t EventNameInvalid = 11305;
constexpr std::uint16_t NoSuchEvent = 11306;
constexpr std::uint16_t EventExists = 11307;

// Guards the slot behind RegisteredFactory(). Take it before touching the returned reference, for
// reading as well as for writing.
std::mutex FactoryLock;
// The slot is a function-local static, built on first use, so a factory can be registered during
// another file's static initialisation without depending on the order in which files are
// initialised. It starts out empty.
TQUELDAServerManagerFactory& RegisteredFactory()
{
    static TQUELDAServerManagerFactory factory;
    return factory;
}

// Matches the two names AddServerDatabase refuses for a new database. An empty name is not
// covered; the caller tests for that itself.
bool IsReservedDatabaseName(const std::string& Name)
{
    return CompareTextAnsi(Name, "Memory") == 0 || CompareTextAnsi(Name, "Remote_Query") == 0;
}

} // namespace

// Builds the server manager through the registered factory. The result is null when no factory was
// registered, so the caller has to be ready for an engine without a server manager.
std::unique_ptr<TQUELDAServerManagerLink> MakeServerManager(TQUELDAEngineManager& Engine,
                                                            const TQUELDAServerArguments& Arguments)
{
    TQUELDAServerManagerFactory factory;
    {
        // The lock covers only the copy. The factory then runs unlocked, so it may be slow or call
        // SetServerManagerFactory itself; under the held lock that call would block on this
        // non-recursive mutex.
        std::lock_guard lock(FactoryLock);
        factory = RegisteredFactory();
    }
    return factory ? factory(Engine, Arguments) : nullptr;
}

// Replaces the factory for later MakeServerManager calls. A manager that already exists is not
// rebuilt, and a call that has already copied the old factory still uses it.
void TQUELDAEngineManager::SetServerManagerFactory(TQUELDAServerManagerFactory Factory)
{
    std::lock_guard lock(FactoryLock);
    RegisteredFactory() = std::move(Factory);
}

// The common gate of the administration methods: a null result tells them to do nothing. The
// pointer refers to an object reached through FServer, so use it within the call and do not keep
// it or delete it.
TQUELDAServerConfiguration* TQUELDAEngineManager::Configuration() const
{
    return FIsServer && FServer ? &FServer->Configuration() : nullptr;
}

// The names come in the order user, database, procedure, event. Callers pass {} for the ones that
// do not apply, so a procedure error reads (Code, {}, {}, ProcedureName); swapping two positions
// still compiles but reports the name in the wrong field.
void TQUELDAEngineManager::RaiseServerError(std::uint16_t Code, const std::string& UserName,
                                            const std::string& DatabaseName, const std::string& ProcedureName,
                                            const std::string& EventName)
{
    // Designated initialisers must follow the order in which the fields are declared, so a new
    // field has to be put in at its declared place. Without a server manager the remote name is
    // left empty.
    RaiseError(Code, {.RemoteName = FServer ? FServer->Name() : std::string(),
                      .UserName = UserName,
                      .DatabaseName = DatabaseName,
                      .ProcedureName = ProcedureName,
                      .EventName = EventName});
}

// --- Users --------------------------------------------------------------------------------

void TQUELDAEngineManager::GetServerUserNames(std::vector<std::string>& List)
{
    // Cleared before the gate, so an engine that is not a server hands back an empty list and not
    // the caller's old entries.
    List.clear();
    if (TQUELDAServerConfiguration* config = Configuration())
        config->GetUserList(List);
}

// Outside a server the output arguments keep the values they came in with and no error is raised,
// so callers should initialise them first.
void TQUELDAEngineManager::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                         std::string& UserDescription, bool& IsAdministrator,
                                         std::uint16_t& MaxConnections)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->GetUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections))
            RaiseServerError(QUELDA_REMOTENOUSER, UserName);
}

// Checks the gate first, then the name, then lets the store decide. Outside a server even an empty
// name passes silently.
void TQUELDAEngineManager::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                         const std::string& UserDescription, bool IsAdministrator,
                                         std::uint16_t MaxConnections)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    // There is no return after the raise: the code relies on RaiseServerError leaving by
    // exception, otherwise the empty name would go on to AddUser.
    if (UserName.empty())
        RaiseServerError(QUELDA_REMOTEINVUSER);
    // The store answers only true or false here, and false is reported as a duplicate user.
    if (!config->AddUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections))
        RaiseServerError(QUELDA_REMOTEDUPUSER, UserName);
}

// UserName is the key and cannot be changed through this call. All the other fields are passed
// each time with no way to mark one as unchanged, so to alter one, read the rest with
// GetServerUser first.
void TQUELDAEngineManager::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                            const std::string& UserDescription, bool IsAdministrator,
                                            std::uint16_t MaxConnections)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->ModifyUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections))
            RaiseServerError(QUELDA_REMOTENOUSER, UserName);
}

// Changes the password alone, so the caller need not know the description, administrator flag or
// connection limit that ModifyServerUser asks for.
void TQUELDAEngineManager::ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->ModifyUserPassword(UserName, UserPassword))
            RaiseServerError(QUELDA_REMOTENOUSER, UserName);
}

// Only the user entry is named to the store; this method does not itself go through the database
// and procedure user lists.
void TQUELDAEngineManager::DeleteServerUser(const std::string& UserName)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->DeleteUser(UserName))
            RaiseServerError(QUELDA_REMOTENOUSER, UserName);
}

// --- Databases ----------------------------------------------------------------------------

void TQUELDAEngineManager::GetServerDatabaseNames(std::vector<std::string>& List)
{
    List.clear();
    if (TQUELDAServerConfiguration* config = Configuration())
        config->GetAllDatabaseList(List);
}

// An unknown name raises, but outside a server the description and path are left as they were, so
// a normal return does not prove that the database was found.
void TQUELDAEngineManager::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                             std::string& ServerPath)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->GetDatabase(DatabaseName, DatabaseDescription, ServerPath))
            RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
}

void TQUELDAEngineManager::AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                             const std::string& ServerPath)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    // The name is tested before the store is asked, so a reserved name is refused whether or not
    // it is already in use. This error carries no database name, while the directory error below
    // uses the same code and does carry it.
    if (DatabaseName.empty() || IsReservedDatabaseName(DatabaseName))
        RaiseServerError(QUELDA_REMOTEINVDB);
    // Starts as false so that a refusal which leaves it alone is read as a duplicate name. It is
    // looked at only when AddDatabase returns false.
    bool directoryError = false;
    if (!config->AddDatabase(DatabaseName, DatabaseDescription, ServerPath, directoryError))
        RaiseServerError(directoryError ? QUELDA_REMOTEINVDB : QUELDA_REMOTEDUPDB, {}, DatabaseName);
}

// Unlike AddServerDatabase, this does not test for an empty or reserved name; the name goes to the
// store as it is, and a refusal without a directory error is reported as no such database.
void TQUELDAEngineManager::ModifyServerDatabase(const std::string& DatabaseName,
                                                const std::string& DatabaseDescription, const std::string& ServerPath)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    // Separates the two refusals: true gives QUELDA_REMOTEINVDB for the directory, false gives
    // QUELDA_REMOTENODB for the name.
    bool directoryError = false;
    if (!config->ModifyDatabase(DatabaseName, DatabaseDescription, ServerPath, directoryError))
        RaiseServerError(directoryError ? QUELDA_REMOTEINVDB : QUELDA_REMOTENODB, {}, DatabaseName);
}

void TQUELDAEngineManager::DeleteServerDatabase(const std::string& DatabaseName)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->DeleteDatabase(DatabaseName))
            RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
}

// An empty list with no error can mean a database without users or an engine that is not a server;
// a refusal by the store is raised as a missing database.
void TQUELDAEngineManager::GetServerDatabaseUserNames(const std::string& DatabaseName,
                                                      std::vector<std::string>& List)
{
    List.clear();
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->GetDatabaseUserList(DatabaseName, List))
            RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
}

namespace {

// The database must exist before its users are touched.
void RequireDatabase(TQUELDAServerConfiguration& Config, const std::string& DatabaseName, bool& Exists)
{
    // Needed only because the lookup has to write somewhere; both are thrown away. The helper does
    // not raise despite its name: it reports through Exists, and the caller must test that and
    // raise.
    std::string description, path;
    Exists = Config.GetDatabase(DatabaseName, description, path);
}

// The counterpart of RequireDatabase for procedures: it reports through Exists and leaves the
// raise to the caller, which can fill in the engine error.
void RequireProcedure(TQUELDAServerConfiguration& Config, const std::string& ProcedureName, bool& Exists)
{
    std::string description;
    Exists = Config.GetProcedure(ProcedureName, description);
}

} // namespace

// Asks the store twice so the caller can tell a missing database from a user without rights in it.
// UserRights is left untouched outside a server.
void TQUELDAEngineManager::GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                 std::int32_t& UserRights)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    // Must come before the user call. GetDatabaseUser returns only one bool, so without this step
    // an unknown database would be reported as an unknown database user.
    RequireDatabase(*config, DatabaseName, exists);
    if (!exists)
        RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
    if (!config->GetDatabaseUser(DatabaseName, AuthorizedUser, UserRights))
        RaiseServerError(QUELDA_REMOTENODBUSER, AuthorizedUser, DatabaseName);
}

// Once the database is known to exist, a refusal by the store is reported as a user already listed
// there; to change the rights of such a user, call ModifyServerDatabaseUser.
void TQUELDAEngineManager::AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                 std::int32_t RightsToAssign)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    RequireDatabase(*config, DatabaseName, exists);
    if (!exists)
        RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
    if (!config->AddDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
        RaiseServerError(QUELDA_REMOTEDUPDBUSER, AuthorizedUser, DatabaseName);
}

// RightsToAssign is passed on as the whole value, not merged here with the rights the user has. To
// add one right, read the present value with GetServerDatabaseUser and pass the combination.
void TQUELDAEngineManager::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser, std::int32_t RightsToAssign)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    RequireDatabase(*config, DatabaseName, exists);
    if (!exists)
        RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
    if (!config->ModifyDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
        RaiseServerError(QUELDA_REMOTENODBUSER, AuthorizedUser, DatabaseName);
}

// Takes the user out of this one database; the server user entry is removed by DeleteServerUser.
// The database is looked up first so that its absence gets its own error.
void TQUELDAEngineManager::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    RequireDatabase(*config, DatabaseName, exists);
    if (!exists)
        RaiseServerError(QUELDA_REMOTENODB, {}, DatabaseName);
    if (!config->DeleteDatabaseUser(DatabaseName, AuthorizedUser))
        RaiseServerError(QUELDA_REMOTENODBUSER, AuthorizedUser, DatabaseName);
}

// --- Procedures ---------------------------------------------------------------------------

void TQUELDAEngineManager::GetServerProcedureNames(std::vector<std::string>& List)
{
    List.clear();
    if (TQUELDAServerConfiguration* config = Configuration())
        config->GetAllProcedureList(List);
}

// The error passes {} for user and database so that the name lands in the procedure field. Outside
// a server the description keeps its incoming value.
void TQUELDAEngineManager::GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->GetProcedure(ProcedureName, ProcedureDescription))
            RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
}

// Works like AddServerUser: gate, empty-name test, then the store, whose refusal is reported as an
// existing procedure. There is no list of reserved names here as there is for databases.
void TQUELDAEngineManager::AddServerProcedure(const std::string& ProcedureName,
                                              const std::string& ProcedureDescription)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    if (ProcedureName.empty())
        RaiseServerError(ProcedureNameInvalid);
    if (!config->AddProcedure(ProcedureName, ProcedureDescription))
        RaiseServerError(ProcedureExists, {}, {}, ProcedureName);
}

// The name finds the entry and only the description is changed by this call. An empty name is not
// tested here but left to the store's lookup.
void TQUELDAEngineManager::ModifyServerProcedure(const std::string& ProcedureName,
                                                 const std::string& ProcedureDescription)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->ModifyProcedure(ProcedureName, ProcedureDescription))
            RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
}

void TQUELDAEngineManager::DeleteServerProcedure(const std::string& ProcedureName)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->DeleteProcedure(ProcedureName))
            RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
}

// The list is emptied before the store is asked, so entries from an earlier call do not survive
// outside a server.
void TQUELDAEngineManager::GetServerProcedureUserNames(const std::string& ProcedureName,
                                                       std::vector<std::string>& List)
{
    List.clear();
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->GetProcedureUserList(ProcedureName, List))
            RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
}

// Follows GetServerDatabaseUser with a procedure in place of the database: NoSuchProcedure if the
// first lookup fails, NoSuchProcedureUser if only the second does.
void TQUELDAEngineManager::GetServerProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser, std::int32_t& UserRights)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    RequireProcedure(*config, ProcedureName, exists);
    if (!exists)
        RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
    if (!config->GetProcedureUser(ProcedureName, AuthorizedUser, UserRights))
        RaiseServerError(NoSuchProcedureUser, AuthorizedUser, {}, ProcedureName);
}

void TQUELDAEngineManager::AddServerProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser, std::int32_t RightsToAssign)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    RequireProcedure(*config, ProcedureName, exists);
    if (!exists)
        RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
    // At this point the procedure is known, so false is taken to mean that the user is already
    // listed, and the error names both.
    if (!config->AddProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
        RaiseServerError(ProcedureUserExists, AuthorizedUser, {}, ProcedureName);
}

// Hands over the complete new rights value, as ModifyServerDatabaseUser does; nothing here
// combines it with the old one.
void TQUELDAEngineManager::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser, std::int32_t RightsToAssign)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    RequireProcedure(*config, ProcedureName, exists);
    if (!exists)
        RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
    if (!config->ModifyProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
        RaiseServerError(NoSuchProcedureUser, AuthorizedUser, {}, ProcedureName);
}

void TQUELDAEngineManager::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    bool exists = false;
    // Looking up the procedure first keeps the two failures apart, since DeleteProcedureUser gives
    // back a single bool for both.
    RequireProcedure(*config, ProcedureName, exists);
    if (!exists)
        RaiseServerError(NoSuchProcedure, {}, {}, ProcedureName);
    if (!config->DeleteProcedureUser(ProcedureName, AuthorizedUser))
        RaiseServerError(NoSuchProcedureUser, AuthorizedUser, {}, ProcedureName);
}

// --- Events and settings ------------------------------------------------------------------

void TQUELDAEngineManager::GetServerEventNames(std::vector<std::string>& List)
{
    List.clear();
    if (TQUELDAServerConfiguration* config = Configuration())
        config->GetEventList(List);
}

// Event is filled by the store alone. Outside a server it is not reset, so a caller that reuses
// one object would still see its earlier contents.
void TQUELDAEngineManager::GetServerEvent(const std::string& EventName, TQUELDAServerEvent& Event)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->GetEvent(EventName, Event))
            RaiseServerError(NoSuchEvent, {}, {}, {}, EventName);
}

// Only the name is tested here; the contents of Event go to the store unchecked by this method,
// and its refusal is reported as an existing event.
void TQUELDAEngineManager::AddServerEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    if (EventName.empty())
        RaiseServerError(EventNameInvalid);
    if (!config->AddEvent(EventName, Event))
        RaiseServerError(EventExists, {}, {}, {}, EventName);
}

// Passes a full event record, so start from the one returned by GetServerEvent when only part of
// it is to change.
void TQUELDAEngineManager::ModifyServerEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->ModifyEvent(EventName, Event))
            RaiseServerError(NoSuchEvent, {}, {}, {}, EventName);
}

void TQUELDAEngineManager::DeleteServerEvent(const std::string& EventName)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        if (!config->DeleteEvent(EventName))
            RaiseServerError(NoSuchEvent, {}, {}, {}, EventName);
}

// Outside a server Config is left as it was, with no error to show that nothing was read.
void TQUELDAEngineManager::GetServerConfig(TQUELDAServerConfig& Config)
{
    if (TQUELDAServerConfiguration* config = Configuration())
        config->GetServer(Config);
}

// Saves the settings and passes the dead session interval on to the running server manager. That
// is the one setting this method applies directly; the rest go only to the store.
void TQUELDAEngineManager::ModifyServerConfig(const TQUELDAServerConfig& Config)
{
    constexpr std::uint16_t MinimumConnectTimeout = 60;
    TQUELDAServerConfiguration* config = Configuration();
    if (!config)
        return;
    // Config is const, so the lower bound is applied to a copy. A ConnectTimeout of 20 is stored
    // as 60, while 60 and 90 stay as they are; the caller gets no sign of the change.
    TQUELDAServerConfig stored = Config;
    if (stored.ConnectTimeout < MinimumConnectTimeout)
        stored.ConnectTimeout = MinimumConnectTimeout;
    // Stored before it is applied: if ModifyServer throws, the running server manager keeps its
    // present interval.
    config->ModifyServer(stored);
    // FServer needs no test, because Configuration() returns a pointer only when it is set. The
    // value is scaled by 1000, so 30 becomes 30000. The cast makes this a 32-bit unsigned product,
    // which holds intervals up to 4294967.
    FServer->SetDeadSessionInterval(static_cast<std::uint32_t>(stored.DeadSessionInterval) * 1000);
}

// --- Server state -------------------------------------------------------------------------

void TQUELDAEngineManager::StartAdminServer()
{
    // Both conditions count: being a server does not by itself mean that a manager exists, as
    // MakeServerManager can return null.
    if (FIsServer && FServer)
        FServer->StartAdminServer();
}

void TQUELDAEngineManager::StopAdminServer()
{
    if (FIsServer && FServer)
        FServer->StopAdminServer();
}

// Separate from StartAdminServer; neither call starts the other here, so a caller that wants both
// has to make both calls.
void TQUELDAEngineManager::StartMainServer()
{
    if (FIsServer && FServer)
        FServer->StartMainServer();
}

void TQUELDAEngineManager::StopMainServer()
{
    if (FIsServer && FServer)
        FServer->StopMainServer();
}

// Outside a server the result is 0, so callers should not take 0 for a real time.
double TQUELDAEngineManager::GetServerUTCDateTime()
{
    return FIsServer && FServer ? FServer->GetUTCDateTime() : 0;
}

std::int64_t TQUELDAEngineManager::GetServerUpTime()
{
    return FIsServer && FServer ? FServer->GetUpTime() : 0;
}

double TQUELDAEngineManager::GetServerMemoryUsage()
{
    return FIsServer && FServer ? FServer->GetMemoryUsage() : 0;
}

// A result of 0 covers both a server without sessions and an engine that is not a server.
std::int32_t TQUELDAEngineManager::GetServerSessionCount()
{
    return FIsServer && FServer ? FServer->GetServerSessionCount() : 0;
}

std::int32_t TQUELDAEngineManager::GetServerConnectedSessionCount()
{
    return FIsServer && FServer ? FServer->GetConnectedServerSessionCount() : 0;
}

// The && chain stops before the server manager is asked if there is none; the result is then false
// and Info is untouched. Read Info only after true.
bool TQUELDAEngineManager::GetServerSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info)
{
    return FIsServer && FServer && FServer->GetServerSessionInfo(SessionNum, Info);
}

// False can mean that the server manager refused or that there is none; unlike the administration
// calls above, no engine error is raised here.
bool TQUELDAEngineManager::DisconnectServerSession(std::int32_t SessionID)
{
    return FIsServer && FServer && FServer->DisconnectServerSession(SessionID);
}

bool TQUELDAEngineManager::RemoveServerSession(std::int32_t SessionID)
{
    return FIsServer && FServer && FServer->RemoveServerSession(SessionID);
}

// --- Server events ------------------------------------------------------------------------

void TQUELDAEngineManager::ServerStart()
{
    // FServer is not tested, so the hook can run even while no server manager is set. ServerStop
    // does require one.
    if (FIsServer && ServerHooks.OnServerStart)
        ServerHooks.OnServerStart();
}

void TQUELDAEngineManager::ServerStop()
{
    if (FIsServer && FServer && ServerHooks.OnServerStop)
        ServerHooks.OnServerStop();
}

// Without a hook the record is dropped here; nothing in this method keeps a copy for
// GetServerLogRecord.
void TQUELDAEngineManager::LogServerEvent(const TQUELDALogRecord& LogRecord)
{
    if (FIsServer && ServerHooks.OnServerLogEvent)
        ServerHooks.OnServerLogEvent(LogRecord);
}

std::int32_t TQUELDAEngineManager::GetServerLogCount()
{
    // Set beforehand, so a missing hook, or one that leaves the argument alone, yields an empty
    // log.
    std::int32_t count = 0;
    if (FIsServer && ServerHooks.OnServerLogCount)
        ServerHooks.OnServerLogCount(count);
    return count;
}

void TQUELDAEngineManager::GetServerLogRecord(std::int32_t Number, TQUELDALogRecord& LogRecord)
{
    if (!FIsServer)
        return;
    // Cleared before the hook runs, so a missing hook gives a record of zeros and not the previous
    // one. Outside a server the method has already returned and the record is unchanged.
    LogRecord.fill(0);
    if (ServerHooks.OnServerLogRecord)
        ServerHooks.OnServerLogRecord(Number, LogRecord);
}

// Returns the object the hook attached to the connection, or null if there is no hook or it set
// none. The caller holds on to the pointer and passes it back as UserData in the later events;
// nothing is stored or freed here.
TQUELDABaseObject* TQUELDAEngineManager::ServerConnect(bool IsEncrypted, const std::string& ConnectAddress)
{
    TQUELDABaseObject* userData = nullptr;
    if (FIsServer && ServerHooks.OnServerConnect)
        ServerHooks.OnServerConnect(IsEncrypted, ConnectAddress, userData);
    return userData;
}

void TQUELDAEngineManager::ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress,
                                           TQUELDABaseObject* UserData)
{
    if (FIsServer && ServerHooks.OnServerReconnect)
        ServerHooks.OnServerReconnect(IsEncrypted, ConnectAddress, UserData);
}

void TQUELDAEngineManager::ServerLogin(const std::string& UserName, TQUELDABaseObject* UserData)
{
    if (FIsServer && ServerHooks.OnServerLogin)
        ServerHooks.OnServerLogin(UserName, UserData);
}

// UserData is a reference to the caller's pointer, so a hook can replace or clear it and
// ServerDisconnect then gets the new value. The other events take the pointer by value.
void TQUELDAEngineManager::ServerLogout(TQUELDABaseObject*& UserData)
{
    if (FIsServer && ServerHooks.OnServerLogout)
        ServerHooks.OnServerLogout(UserData);
}

void TQUELDAEngineManager::ServerDisconnect(TQUELDABaseObject* UserData, const std::string& LastConnectAddress)
{
    if (FIsServer && ServerHooks.OnServerDisconnect)
        ServerHooks.OnServerDisconnect(UserData, LastConnectAddress);
}

// Completed is not set here. Without a hook it keeps the caller's value, so the caller must
// initialise it to what an unhandled event should mean.
void TQUELDAEngineManager::ServerScheduledEvent(const std::string& EventName, bool& Completed)
{
    if (FIsServer && ServerHooks.OnServerScheduledEvent)
        ServerHooks.OnServerScheduledEvent(EventName, Completed);
}

void TQUELDAEngineManager::ServerProcedure(TQUELDASessionManager& Session, const std::string& ProcedureName,
                                           const TQUELDAParameterBlock& In, TQUELDAParameterBlock& Out)
{
    // Emptied before the hook test, so a call without a hook returns no leftovers. In and Out must
    // be different objects, or this line would wipe the input as well.
    Out = {};
    if (!FIsServer || !ServerHooks.OnServerProcedure)
        return;
    // The mark spans just the hook call, and it is set after the early return so that this path
    // has nothing to undo.
    Session.SetInsideEngine(true);
    try {
        // The hook may throw; the handler below takes the mark off the session and rethrows the
        // same exception, so a failed procedure does not leave the session marked as inside the
        // engine.
        ServerHooks.OnServerProcedure(Session, ProcedureName, In, Out);
    } catch (...) {
        Session.SetInsideEngine(false);
        throw;
    }
    Session.SetInsideEngine(false);
}
