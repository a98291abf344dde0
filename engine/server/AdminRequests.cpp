// The requests of a logged-in administrator: users, databases and their
// users, procedures and their users, scheduled events, the server settings
// and log, the main server's start and stop, server facts and the main
// server's sessions. Each change goes through the configuration, which
// writes its file before the call returns.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace {

// Procedure and event errors of the administration requests.
constexpr std::uint16_t AdminErrorBlankProcedure = 11299;
// The procedure-user requests raise this as well when the procedure itself is missing, so a client
// can tell a missing procedure from a missing user of it.
constexpr std::uint16_t AdminErrorNoProcedure = 11300;
constexpr std::uint16_t AdminErrorDuplicateProcedure = 11301;
constexpr std::uint16_t AdminErrorBlankProcedureUser = 11302;
constexpr std::uint16_t AdminErrorNoProcedureUser = 11303;
constexpr std::uint16_t AdminErrorDuplicateProcedureUser = 11304;
constexpr std::uint16_t AdminErrorBlankEvent = 11305;
constexpr std::uint16_t AdminErrorNoEvent = 11306;
constexpr std::uint16_t AdminErrorDuplicateEvent = 11307;

// Clients from this version on send and read a user's connection maximum.
constexpr std::int64_t AdminUserMaxConnectionsVersion = 40900;

// Names no published database may take.
bool IsReservedDatabaseName(const std::string& Name)
{
    // An empty name counts as reserved, and that is how a blank name is refused when a database is
    // added. Only the add request asks; a modify leaves an unknown or blank name to the store.
    return Name.empty() || rtl::CompareText(Name, "Memory") == 0 || rtl::CompareText(Name, "Remote_Query") == 0;
}

} // namespace

// Sends result 0 followed by the list, as one complete reply. Callers must raise their errors
// before calling it, because the success code is the first thing written.
void TQUELDAAdminThread::SendNames(const std::vector<std::string>& Names)
{
    BeginReply(0);
    FCodec.PackStringList(Names);
    EndReply();
}

// Reads one raw item into a buffer the caller owns. The event requests use it for their day and
// month flags and pass arrays that start out as zeros.
void TQUELDAAdminThread::UnpackFixed(void* Buffer, std::int32_t Size)
{
    // A shorter item leaves the rest zero; a longer one is refused (15002).
    FCodec.Unpack(Buffer, Size);
}

// Routes a request code to the handler of its group. True means a handler took the request; false
// means the code is unknown, and HandleReceive then answers with an invalid request. Handlers
// report failures by raising, which HandleReceive turns into an error reply. A new code must be
// listed here and also get its own branch in the handler, since the handlers treat their last code
// as the default and would answer a new one as if it were that.
bool TQUELDAAdminThread::HandleAdminRequest(std::uint16_t Code, TQUELDAAdminSession& Session)
{
    switch (Code) {
    // Acknowledged with result 0 without reading any item of the request.
    case REQUEST_SESSIONPARAMS:
        SendResult(0);
        return true;
    case REQUEST_GETUSERNAMES:
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER:
    case REQUEST_DELETEUSER:
    case REQUEST_GETUSER:
        HandleUserRequest(Code);
        return true;
    case REQUEST_GETDBNAMES:
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB:
    case REQUEST_DELETEDB:
    case REQUEST_GETDB:
    case REQUEST_GETDBUSERNAMES:
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER:
        HandleDatabaseRequest(Code);
        return true;
    case REQUEST_GETPROCNAMES:
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC:
    case REQUEST_DELETEPROC:
    case REQUEST_GETPROC:
    case REQUEST_GETPROCUSERNAMES:
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER:
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER:
        // The procedure handler gets the session because the list of procedures is asked for under
        // the name of the logged-in user.
        HandleProcedureRequest(Code, Session);
        return true;
    case REQUEST_GETEVENTNAMES:
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT:
    case REQUEST_DELETEEVENT:
    case REQUEST_GETEVENT:
        HandleEventRequest(Code);
        return true;
    case REQUEST_MODIFYCONFIG:
    case REQUEST_GETCONFIG:
    case REQUEST_GETLOGCOUNT:
    case REQUEST_GETLOGRECORD:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_STARTSERVER:
    case REQUEST_STOPSERVER:
    case REQUEST_GETUPTIME:
    case REQUEST_GETMEMORYUSAGE:
    case REQUEST_GETMAINPORT:
    case REQUEST_GETADMINPORT:
    case REQUEST_GETMAINADDRESS:
    case REQUEST_GETADMINADDRESS:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
        HandleServerRequest(Code);
        return true;
    case REQUEST_GETSESSIONS:
    case REQUEST_GETCONNECTEDSESSIONS:
    case REQUEST_GETSESSIONINFO:
    case REQUEST_DISCONNECTSESSION:
    case REQUEST_REMOVESESSION:
        HandleSessionRequest(Code);
        return true;
    default:
        return false;
    }
}

// --- Users --------------------------------------------------------------------------------------

void TQUELDAAdminThread::HandleUserRequest(std::uint16_t Code)
{
    // The list request carries no name, so it is answered before the first unpack. The other user
    // requests all start with the user name, which is read once for them below.
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    TQUELDAEngineManager& engine = GetEngineManager();
    const std::string server = ServerAddress();
    if (Code == REQUEST_GETUSERNAMES) {
        std::vector<std::string> names;
        config.GetUserList(names);
        SendNames(names);
        return;
    }
    const std::string name = FCodec.UnpackString();
    if (Code == REQUEST_ADDUSER || Code == REQUEST_MODIFYUSER) {
        // Only an add refuses a blank name here, before the remaining items are read. A modify
        // with a blank name goes to the store and ends as an unknown user if the store finds none.
        if (Code == REQUEST_ADDUSER && name.empty())
            engine.RaiseError(QUELDA_REMOTEINVUSER, {.RemoteName = server, .UserName = name});
        // The items are taken in the order the client packed them: password, description,
        // administrator flag, then the connection maximum. Changing the order of these reads
        // changes the protocol.
        const std::string password = FCodec.UnpackString();
        const std::string description = FCodec.UnpackString();
        const bool administrator = FCodec.UnpackBool();
        // An older client does not send this item, so reading it would run past its request.
        // Version 40899 gets the fixed 100 without a read, while 40900 has its own 16-bit value
        // read.
        const std::uint16_t maxConnections =
            FClientVersion >= AdminUserMaxConnectionsVersion ? FCodec.UnpackValue<std::uint16_t>() : 100;
        const bool done = Code == REQUEST_ADDUSER
                              ? config.AddUser(name, password, description, administrator, maxConnections)
                              : config.ModifyUser(name, password, description, administrator, maxConnections);
        // The store reports only true or false, so the request decides the meaning: false is a
        // duplicate user for an add and an unknown user for a modify.
        if (!done)
            engine.RaiseError(Code == REQUEST_ADDUSER ? QUELDA_REMOTEDUPUSER : QUELDA_REMOTENOUSER,
                              {.RemoteName = server, .UserName = name});
        SendResult(0);
        return;
    }
    if (Code == REQUEST_DELETEUSER) {
        if (!config.DeleteUser(name))
            engine.RaiseError(QUELDA_REMOTENOUSER, {.RemoteName = server, .UserName = name});
        SendResult(0);
        return;
    }
    // Only REQUEST_GETUSER reaches this point; the other codes have returned above. The four
    // locals receive the stored values from the lookup.
    std::string password;
    std::string description;
    bool administrator = false;
    std::uint16_t maxConnections = 0;
    if (!config.GetUser(name, password, description, administrator, maxConnections))
        engine.RaiseError(QUELDA_REMOTENOUSER, {.RemoteName = server, .UserName = name});
    // The reply is begun only after the lookup has succeeded, so an unknown user is raised before
    // any part of a success reply exists.
    BeginReply(0);
    FCodec.PackString(password);
    FCodec.PackString(description);
    FCodec.PackBool(administrator);
    // Mirrors the version test on the reading side. A client of version 40800 gets three items
    // after the result and a client of version 40900 gets four.
    if (FClientVersion >= AdminUserMaxConnectionsVersion)
        FCodec.PackValue<std::uint16_t>(maxConnections);
    EndReply();
}

// --- Databases ----------------------------------------------------------------------------------

void TQUELDAAdminThread::HandleDatabaseRequest(std::uint16_t Code)
{
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    TQUELDAEngineManager& engine = GetEngineManager();
    const std::string server = ServerAddress();
    // Answered first because this request has no database name to unpack.
    if (Code == REQUEST_GETDBNAMES) {
        std::vector<std::string> names;
        config.GetAllDatabaseList(names);
        SendNames(names);
        return;
    }
    const std::string name = FCodec.UnpackString();
    // Raises an error that carries the server address and the database name, plus a user name
    // where one matters. The code after a call has no else and no return, so it counts on
    // RaiseError throwing.
    const auto raise = [&](std::uint16_t Error, const std::string& User = {}) {
        engine.RaiseError(Error, {.RemoteName = server, .UserName = User, .DatabaseName = name});
    };
    std::string description;
    std::string path;
    switch (Code) {
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
        // A reserved name is refused before anything else is read.
        if (Code == REQUEST_ADDDB && IsReservedDatabaseName(name))
            raise(QUELDA_REMOTEINVDB);
        description = FCodec.UnpackString();
        path = FCodec.UnpackString();
        // Separates two reasons for a false result. If the store sets it, both requests answer
        // with the invalid database error; if it stays false, an add means a duplicate name and a
        // modify an unknown database.
        bool directoryError = false;
        const bool done = Code == REQUEST_ADDDB ? config.AddDatabase(name, description, path, directoryError)
                                                : config.ModifyDatabase(name, description, path, directoryError);
        if (!done)
            raise(directoryError ? QUELDA_REMOTEINVDB
                                 : Code == REQUEST_ADDDB ? QUELDA_REMOTEDUPDB : QUELDA_REMOTENODB);
        SendResult(0);
        return;
    }
    case REQUEST_DELETEDB:
        if (!config.DeleteDatabase(name))
            raise(QUELDA_REMOTENODB);
        SendResult(0);
        return;
    case REQUEST_GETDB:
        // Description and path are filled by the lookup and packed in the same order in which the
        // add and modify requests read them.
        if (!config.GetDatabase(name, description, path))
            raise(QUELDA_REMOTENODB);
        BeginReply(0);
        FCodec.PackString(description);
        FCodec.PackString(path);
        EndReply();
        return;
    case REQUEST_GETDBUSERNAMES: {
        std::vector<std::string> names;
        // A false result is answered as an unknown database, so the client does not mistake it for
        // a database with an empty user list.
        if (!config.GetDatabaseUserList(name, names))
            raise(QUELDA_REMOTENODB);
        SendNames(names);
        return;
    }
    // The codes left over are the four that deal with one user of a database. They carry the user
    // name as a second item, followed by the rights if these are to be set.
    default:
        break;
    }
    const std::string user = FCodec.UnpackString();
    // Only an add checks for a blank user name; the other three leave it to the store's lookup,
    // whose failure is answered as an unknown database user.
    if (Code == REQUEST_ADDDBUSER && user.empty())
        raise(QUELDA_REMOTEINVDBUSER, user);
    // Rights are part of the request only for add and modify. For delete and get there is no such
    // item to read, and the 0 is not used.
    const std::int32_t rights =
        Code == REQUEST_ADDDBUSER || Code == REQUEST_MODIFYDBUSER ? FCodec.UnpackValue<std::int32_t>() : 0;
    // Settles first that the database exists, so a false result in the switch below can be blamed
    // on the user. Without this step, adding a user to an unknown database would be answered as a
    // duplicate user. Description and path only serve the call here.
    if (!config.GetDatabase(name, description, path))
        raise(QUELDA_REMOTENODB);
    std::int32_t current = 0;
    switch (Code) {
    case REQUEST_ADDDBUSER:
        if (!config.AddDatabaseUser(name, user, rights))
            raise(QUELDA_REMOTEDUPDBUSER, user);
        break;
    case REQUEST_MODIFYDBUSER:
        if (!config.ModifyDatabaseUser(name, user, rights))
            raise(QUELDA_REMOTENODBUSER, user);
        break;
    case REQUEST_DELETEDBUSER:
        if (!config.DeleteDatabaseUser(name, user))
            raise(QUELDA_REMOTENODBUSER, user);
        break;
    // This is REQUEST_GETDBUSER. It sends its own reply with the rights and returns, because the
    // shared result below would be a second reply to the same request.
    default:
        if (!config.GetDatabaseUser(name, user, current))
            raise(QUELDA_REMOTENODBUSER, user);
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(current);
        EndReply();
        return;
    }
    // Common acknowledgement for add, modify and delete, reached only when the store accepted the
    // change.
    SendResult(0);
}

// --- Procedures ---------------------------------------------------------------------------------

void TQUELDAAdminThread::HandleProcedureRequest(std::uint16_t Code, TQUELDAAdminSession& Session)
{
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    TQUELDAEngineManager& engine = GetEngineManager();
    const std::string server = ServerAddress();
    // The list is requested for the session's own user name, unlike the user, database and event
    // lists, which are asked for without one.
    if (Code == REQUEST_GETPROCNAMES) {
        std::vector<std::string> names;
        config.GetProcedureList(Session.UserName(), true, names);
        SendNames(names);
        return;
    }
    const std::string name = FCodec.UnpackString();
    // Works like its counterpart in the database handler, with the procedure name in place of the
    // database name. Here too the lines after a call rely on it not returning.
    const auto raise = [&](std::uint16_t Error, const std::string& User = {}) {
        engine.RaiseError(Error, {.RemoteName = server, .UserName = User, .ProcedureName = name});
    };
    std::string description;
    switch (Code) {
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
        // Blank is the one name refused here; the reserved database names do not apply to
        // procedures.
        if (Code == REQUEST_ADDPROC && name.empty())
            raise(AdminErrorBlankProcedure);
        description = FCodec.UnpackString();
        const bool done = Code == REQUEST_ADDPROC ? config.AddProcedure(name, description)
                                                  : config.ModifyProcedure(name, description);
        // Unlike a database, a procedure has no directory that can fail, so false has a single
        // meaning per request: duplicate for an add, unknown for a modify.
        if (!done)
            raise(Code == REQUEST_ADDPROC ? AdminErrorDuplicateProcedure : AdminErrorNoProcedure);
        SendResult(0);
        return;
    }
    case REQUEST_DELETEPROC:
        if (!config.DeleteProcedure(name))
            raise(AdminErrorNoProcedure);
        SendResult(0);
        return;
    case REQUEST_GETPROC:
        if (!config.GetProcedure(name, description))
            raise(AdminErrorNoProcedure);
        BeginReply(0);
        FCodec.PackString(description);
        EndReply();
        return;
    case REQUEST_GETPROCUSERNAMES: {
        std::vector<std::string> names;
        // Raised before SendNames begins the reply, so an unknown procedure is answered with an
        // error and not with an empty list.
        if (!config.GetProcedureUserList(name, names))
            raise(AdminErrorNoProcedure);
        SendNames(names);
        return;
    }
    // What remains are the four requests about one user of a procedure, laid out like those for
    // database users: procedure name, user name, then the rights for add and modify.
    default:
        break;
    }
    const std::string user = FCodec.UnpackString();
    if (Code == REQUEST_ADDPROCUSER && user.empty())
        raise(AdminErrorBlankProcedureUser, user);
    // Read only where the client sends it. Delete and get carry no rights, and their 0 goes
    // nowhere.
    const std::int32_t rights =
        Code == REQUEST_ADDPROCUSER || Code == REQUEST_MODIFYPROCUSER ? FCodec.UnpackValue<std::int32_t>() : 0;
    // Checks the procedure before the user. After this, a failed add means the user is already
    // there, and a failed modify, delete or get means the user is not.
    if (!config.GetProcedure(name, description))
        raise(AdminErrorNoProcedure);
    std::int32_t current = 0;
    switch (Code) {
    case REQUEST_ADDPROCUSER:
        if (!config.AddProcedureUser(name, user, rights))
            raise(AdminErrorDuplicateProcedureUser, user);
        break;
    case REQUEST_MODIFYPROCUSER:
        if (!config.ModifyProcedureUser(name, user, rights))
            raise(AdminErrorNoProcedureUser, user);
        break;
    case REQUEST_DELETEPROCUSER:
        if (!config.DeleteProcedureUser(name, user))
            raise(AdminErrorNoProcedureUser, user);
        break;
    // This is REQUEST_GETPROCUSER, which answers with the rights itself and must return before the
    // shared result is sent.
    default:
        if (!config.GetProcedureUser(name, user, current))
            raise(AdminErrorNoProcedureUser, user);
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(current);
        EndReply();
        return;
    }
    SendResult(0);
}

// --- Scheduled events ---------------------------------------------------------------------------

void TQUELDAAdminThread::HandleEventRequest(std::uint16_t Code)
{
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    TQUELDAEngineManager& engine = GetEngineManager();
    const std::string server = ServerAddress();
    // Answered before the event name is unpacked, as this request has none.
    if (Code == REQUEST_GETEVENTNAMES) {
        std::vector<std::string> names;
        config.GetEventList(names);
        SendNames(names);
        return;
    }
    const std::string name = FCodec.UnpackString();
    const auto raise = [&](std::uint16_t Error) {
        engine.RaiseError(Error, {.RemoteName = server, .EventName = name});
    };
    // Filled from the request for add and modify, or from the store for get. The two byte arrays
    // are the form in which the flags travel and serve both directions, so they must start out as
    // zeros for the reading side.
    TQUELDAServerEvent event;
    std::uint8_t days[7] = {};
    std::uint8_t months[12] = {};
    switch (Code) {
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
        if (Code == REQUEST_ADDEVENT && name.empty())
            raise(AdminErrorBlankEvent);
        // The order and width of these reads are the wire layout. The reply to REQUEST_GETEVENT
        // packs the same items in the same order, so a change here needs the same change there.
        event.Description = FCodec.UnpackString();
        event.RunType = FCodec.UnpackValue<std::uint8_t>();
        event.StartDate = FCodec.UnpackValue<double>();
        event.EndDate = FCodec.UnpackValue<double>();
        event.StartTime = FCodec.UnpackValue<double>();
        event.EndTime = FCodec.UnpackValue<double>();
        event.Interval = FCodec.UnpackValue<std::uint16_t>();
        UnpackFixed(days, sizeof(days));
        event.DayOfMonth = FCodec.UnpackValue<std::uint8_t>();
        event.DayOfWeek = FCodec.UnpackValue<std::uint8_t>();
        UnpackFixed(months, sizeof(months));
        // Turns each byte into a flag, with any nonzero value meaning set. The day bytes 0 1 0 0 0
        // 1 2 switch on the entries 1, 5 and 6, counted from zero. The loop runs over the event's
        // own size, which must not exceed the length of the byte array.
        for (std::size_t i = 0; i < event.Days.size(); ++i)
            event.Days[i] = days[i] != 0;
        for (std::size_t i = 0; i < event.Months.size(); ++i)
            event.Months[i] = months[i] != 0;
        const bool done = Code == REQUEST_ADDEVENT ? config.AddEvent(name, event) : config.ModifyEvent(name, event);
        // The store's false is answered as a duplicate name for an add and as an unknown event for
        // a modify.
        if (!done)
            raise(Code == REQUEST_ADDEVENT ? AdminErrorDuplicateEvent : AdminErrorNoEvent);
        SendResult(0);
        return;
    }
    case REQUEST_DELETEEVENT:
        if (!config.DeleteEvent(name))
            raise(AdminErrorNoEvent);
        SendResult(0);
        return;
    // Only REQUEST_GETEVENT leaves the switch this way; the other codes have returned.
    default:
        break;
    }
    if (!config.GetEvent(name, event))
        raise(AdminErrorNoEvent);
    // The reverse of the conversion above. Flags go out as exactly 1 or 0, so a flag that arrived
    // as 2 comes back as 1.
    for (std::size_t i = 0; i < event.Days.size(); ++i)
        days[i] = event.Days[i] ? 1 : 0;
    for (std::size_t i = 0; i < event.Months.size(); ++i)
        months[i] = event.Months[i] ? 1 : 0;
    BeginReply(0);
    FCodec.PackString(event.Description);
    FCodec.PackValue<std::uint8_t>(event.RunType);
    FCodec.PackValue<double>(event.StartDate);
    FCodec.PackValue<double>(event.EndDate);
    FCodec.PackValue<double>(event.StartTime);
    FCodec.PackValue<double>(event.EndTime);
    FCodec.PackValue<std::uint16_t>(event.Interval);
    FCodec.Pack(days, sizeof(days));
    FCodec.PackValue<std::uint8_t>(event.DayOfMonth);
    FCodec.PackValue<std::uint8_t>(event.DayOfWeek);
    FCodec.Pack(months, sizeof(months));
    // The last run is sent to the client but never read from it: the add and modify requests have
    // no such item. It stands last, after the items both directions share.
    FCodec.PackValue<double>(event.LastRun);
    EndReply();
}

// --- Settings, log, server state and facts ------------------------------------------------------------

void TQUELDAAdminThread::HandleServerRequest(std::uint16_t Code)
{
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    // The work is split over two switches. The first takes the requests that act on the server and
    // answer with a bare result; the second takes those that only return facts, which share one
    // BeginReply and EndReply, so each case there packs just its own values.
    switch (Code) {
    case REQUEST_MODIFYCONFIG: {
        // The request carries the complete set of nine settings, and they are passed on together.
        // A client that wants to change one of them has to send the other eight along with their
        // present values.
        TQUELDAServerConfig settings;
        settings.DenyLogins = FCodec.UnpackBool();
        settings.MaxConnections = FCodec.UnpackValue<std::uint16_t>();
        settings.ConnectTimeout = FCodec.UnpackValue<std::uint16_t>();
        settings.DeadSessionInterval = FCodec.UnpackValue<std::uint16_t>();
        settings.DeadSessionExpires = FCodec.UnpackValue<std::uint16_t>();
        settings.MaxDeadSessions = FCodec.UnpackValue<std::uint16_t>();
        settings.TempDirectory = FCodec.UnpackString();
        FCodec.UnpackStringList(settings.AuthorizedAddresses);
        FCodec.UnpackStringList(settings.BlockedAddresses);
        // A timeout below the minimum is raised to it without an error, and a larger one is kept.
        // This has to happen before ModifyServer, so that the value handed over is already the
        // raised one.
        settings.ConnectTimeout = std::max(settings.ConnectTimeout, kvx::server::MinimumTimeout);
        config.ModifyServer(settings);
        // The manager is given the interval in its own call, multiplied by 1000: a setting of 30
        // becomes 30000. It is read back from the configuration and not from the request. The
        // widening to 32 bits comes before the product; the largest 16-bit setting, 65535, gives
        // 65535000, which still fits.
        FServerManager.SetDeadSessionInterval(static_cast<std::uint32_t>(config.DeadSessionInterval()) * 1000);
        SendResult(0);
        return;
    }
    // The result is sent only once the start has returned. If it raises, HandleReceive sends the
    // error instead; the same holds for the stop below.
    case REQUEST_STARTSERVER:
        FServerManager.StartMainServer();
        SendResult(0);
        return;
    case REQUEST_STOPSERVER:
        FServerManager.StopMainServer();
        SendResult(0);
        return;
    default:
        break;
    }
    // The success code is written here for all remaining requests, so the cases below have no
    // result code of their own to choose.
    BeginReply(0);
    switch (Code) {
    case REQUEST_GETCONFIG: {
        TQUELDAServerConfig settings;
        // Packed in exactly the order in which REQUEST_MODIFYCONFIG reads the settings, so both
        // must change together.
        config.GetServer(settings);
        FCodec.PackBool(settings.DenyLogins);
        FCodec.PackValue<std::uint16_t>(settings.MaxConnections);
        FCodec.PackValue<std::uint16_t>(settings.ConnectTimeout);
        FCodec.PackValue<std::uint16_t>(settings.DeadSessionInterval);
        FCodec.PackValue<std::uint16_t>(settings.DeadSessionExpires);
        FCodec.PackValue<std::uint16_t>(settings.MaxDeadSessions);
        FCodec.PackString(settings.TempDirectory);
        FCodec.PackStringList(settings.AuthorizedAddresses);
        FCodec.PackStringList(settings.BlockedAddresses);
        break;
    }
    case REQUEST_GETLOGCOUNT:
        FCodec.PackValue<std::int32_t>(FServerManager.GetLogCount());
        break;
    case REQUEST_GETLOGRECORD: {
        // The request's only item is the number of the wanted record. The record goes out as one
        // raw block of its full size, not field by field.
        const TQUELDALogRecord record = FServerManager.GetLogRecord(FCodec.UnpackValue<std::int32_t>());
        FCodec.Pack(record.data(), static_cast<std::int32_t>(record.size()));
        break;
    }
    case REQUEST_GETSERVERNAME:
        FCodec.PackString(FServerManager.Name());
        break;
    case REQUEST_GETSERVERDESC:
        FCodec.PackString(FServerManager.Description());
        break;
    case REQUEST_GETUPTIME:
        FCodec.PackValue<std::int64_t>(FServerManager.GetUpTime());
        break;
    case REQUEST_GETMEMORYUSAGE:
        FCodec.PackValue<double>(FServerManager.GetMemoryUsage());
        break;
    case REQUEST_GETMAINPORT:
        FCodec.PackValue<std::int32_t>(FServerManager.MainPort());
        break;
    case REQUEST_GETADMINPORT:
        FCodec.PackValue<std::int32_t>(FServerManager.AdminPort());
        break;
    case REQUEST_GETMAINADDRESS:
        FCodec.PackString(FServerManager.MainAddress());
        break;
    case REQUEST_GETADMINADDRESS:
        FCodec.PackString(FServerManager.AdminAddress());
        break;
    case REQUEST_GETDATETIME:
        FCodec.PackValue<double>(FServerManager.Now());
        break;
    // This is REQUEST_GETUTCDATETIME. Any other code sent to this handler without a case of its
    // own would get the UTC time too, so the list in HandleAdminRequest has to match the cases
    // here.
    default:
        FCodec.PackValue<double>(FServerManager.GetUTCDateTime());
        break;
    }
    EndReply();
}

// --- The main server's sessions -------------------------------------------------------------------------

void TQUELDAAdminThread::HandleSessionRequest(std::uint16_t Code)
{
    switch (Code) {
    case REQUEST_GETSESSIONS:
    case REQUEST_GETCONNECTEDSESSIONS: {
        // Both counts concern the main server: one covers its sessions, the other only those that
        // are connected.
        const std::int32_t count = Code == REQUEST_GETSESSIONS ? FServerManager.GetServerSessionCount()
                                                               : FServerManager.GetConnectedServerSessionCount();
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(count);
        EndReply();
        return;
    }
    case REQUEST_GETSESSIONINFO: {
        TQUELDARemoteSessionInfo info;
        // An unknown session is not an error here. The reply then holds just the false flag with
        // no fields after it, so a client must read the flag before it expects anything more.
        const bool found = FServerManager.GetServerSessionInfo(FCodec.UnpackValue<std::int32_t>(), info);
        BeginReply(0);
        FCodec.PackBool(found);
        if (found) {
            FCodec.PackValue<std::int32_t>(info.SessionID);
            FCodec.PackValue<double>(info.CreatedOn);
            FCodec.PackValue<double>(info.LastConnectedOn);
            FCodec.PackString(info.UserName);
            FCodec.PackString(info.UserAddress);
            FCodec.PackBool(info.IsEncryptedSession);
            FCodec.PackString(info.LastUserAddress);
        }
        EndReply();
        return;
    }
    default:
        break;
    }
    const std::int32_t id = FCodec.UnpackValue<std::int32_t>();
    // Only the main server's sessions: an administration session (this
    // connection's own among them, locked by this request) answers 0.
    bool found = false;
    // The session is looked up without its lock and the pointer is only compared with null. The
    // calls that do the work take the id again and find the session for themselves.
    if (FServerManager.AcquireServerSession(id, false) != nullptr)
        found = Code == REQUEST_DISCONNECTSESSION ? FServerManager.DisconnectServerSession(id)
                                                  : FServerManager.RemoveServerSession(id);
    // The result code is 0 in either case; whether a session was found and handled shows only in
    // the flag.
    BeginReply(0);
    FCodec.PackBool(found);
    EndReply();
}
