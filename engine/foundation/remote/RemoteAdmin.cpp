// Administration requests of a remote session: each packs its items, runs
// one exchange through the session's connection and reads its reply.
#include "engine/foundation/remote/RemoteAdmin.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"

using namespace kvx::wire;

// Turns administration calls into single request and reply exchanges over the session's
// connection. A method first asks whether the session is remote, then gives the client's Exchange
// a request code, a callback that packs the items and, where an answer is expected, a callback
// that unpacks it. Both callbacks work on the client's one codec and belong inside Exchange, which
// holds the session lock around them. The order and width of the pack and unpack calls are the
// message layout, so changing either breaks the agreement with the server. Names, Strings, Value,
// Text and SessionFlag serve the common shapes; other methods spell out their fields.
bool TQUELDARemoteAdmin::IsRemote() const
{
    return FSession.IsRemote();
}

// Each use in this class comes after IsRemote returned true, or from a callback that Exchange
// runs; keep that order in new methods, since a local session has no connection to work with.
TQUELDARemoteClient& TQUELDARemoteAdmin::Client() const
{
    return FSession.RemoteConnection();
}

// This is the same codec Exchange packs and sends with. Touching it outside the two callbacks
// would fall outside the session lock and outside the BeginPack and EndPack pair.
TQUELDAWireCodec& TQUELDARemoteAdmin::Codec() const
{
    return Client().Codec();
}

// Shared by the list requests. A null Key sends a request without items, as for all user names;
// otherwise the one string names the database or procedure whose users are wanted.
void TQUELDARemoteAdmin::Names(std::uint16_t Code, const std::string* Key, std::vector<std::string>& List)
{
    // Cleared before the remote check, so a local session or a failed exchange leaves an empty
    // list and not the names of an earlier call.
    List.clear();
    if (!IsRemote())
        return;
    // The callbacks capture by reference, which holds because Exchange runs them before it
    // returns. The packing one runs once even when the request is sent twice: a repeat restores
    // the saved request and does not pack again.
    Client().Exchange(
        Code, [&] { if (Key) Codec().PackString(*Key); }, [&] { Codec().UnpackStringList(List); });
}

// For requests made of strings alone, with no reply to read. An error answered by the server still
// reaches the caller, because Exchange checks the result code whether or not a reply callback is
// given.
void TQUELDARemoteAdmin::Strings(std::uint16_t Code, std::initializer_list<std::string> Items)
{
    if (!IsRemote())
        return;
    Client().Exchange(Code, [&] {
        // The order in the braces is the order on the wire: {DatabaseName, DatabaseDescription,
        // ServerPath} goes out as exactly those three strings.
        for (const std::string& item : Items)
            Codec().PackString(item);
    });
}

// T is both the return type and the type unpacked from the reply, so it has to match what the
// server packs for that code. A local session gives T's zero, which a caller cannot tell from a
// zero the server sent.
template <typename T>
T TQUELDARemoteAdmin::Value(std::uint16_t Code)
{
    T result{};
    if (!IsRemote())
        return result;
    Client().Exchange(Code, nullptr, [&] { result = Codec().UnpackValue<T>(); });
    return result;
}

// The string counterpart of Value: no items go out, one string comes back, and a local session
// gives an empty string.
std::string TQUELDARemoteAdmin::Text(std::uint16_t Code)
{
    std::string result;
    if (!IsRemote())
        return result;
    Client().Exchange(Code, nullptr, [&] { result = Codec().UnpackString(); });
    return result;
}

// --- Users -------------------------------------------------------------------------------

void TQUELDARemoteAdmin::GetRemoteUserNames(std::vector<std::string>& UserNamesList)
{
    Names(REQUEST_GETUSERNAMES, nullptr, UserNamesList);
}

// In a local session the four outputs keep what the caller put in them; they are not reset.
void TQUELDARemoteAdmin::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                                       std::string& UserDescription, bool& IsAdministrator,
                                       std::uint16_t& MaxConnections)
{
    if (!IsRemote())
        return;
    Client().Exchange(
        REQUEST_GETUSER, [&] { Codec().PackString(UserName); },
        [&] {
            UserPassword = Codec().UnpackString();
            UserDescription = Codec().UnpackString();
            IsAdministrator = Codec().UnpackBool();
            // The field is absent from an older server's reply, so it must not be unpacked there:
            // the read would go past the last item.
            MaxConnections = Client().RemoteEngineVersion() >= VersionLineAndColumn
                                 ? Codec().UnpackValue<std::uint16_t>()
                                 : std::uint16_t{100};
        });
}

// Runs inside the packing callback of both the add and the modify request, so the two stay alike.
// After the user name the fields follow in the order in which GetRemoteUser reads them.
void TQUELDARemoteAdmin::PackUser(const std::string& UserName, const std::string& UserPassword,
                                  const std::string& UserDescription, bool IsAdministrator,
                                  std::uint16_t MaxConnections)
{
    Codec().PackString(UserName);
    Codec().PackString(UserPassword);
    Codec().PackString(UserDescription);
    Codec().PackBool(IsAdministrator);
    // The same version test as in GetRemoteUser; the two have to change together. For an older
    // server the caller's maximum is dropped without an error.
    if (Client().RemoteEngineVersion() >= VersionLineAndColumn)
        Codec().PackValue<std::uint16_t>(MaxConnections);
}

void TQUELDARemoteAdmin::AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                       const std::string& UserDescription, bool IsAdministrator,
                                       std::uint16_t MaxConnections)
{
    if (IsRemote())
        Client().Exchange(REQUEST_ADDUSER,
                          [&] { PackUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections); });
}

void TQUELDARemoteAdmin::ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          std::uint16_t MaxConnections)
{
    if (IsRemote())
        Client().Exchange(REQUEST_MODIFYUSER,
                          [&] { PackUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections); });
}

// Sends only the name and the new password, so the description, the administrator flag and the
// connection maximum need not be known to the caller, as they must be for ModifyRemoteUser.
void TQUELDARemoteAdmin::ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword)
{
    Strings(REQUEST_MODIFYUSERPASSWORD, {UserName, UserPassword});
}

void TQUELDARemoteAdmin::DeleteRemoteUser(const std::string& UserName)
{
    Strings(REQUEST_DELETEUSER, {UserName});
}

// --- Databases -------------------------------------------------------------------------

void TQUELDARemoteAdmin::GetRemoteDatabaseNames(std::vector<std::string>& DatabaseNamesList)
{
    Names(REQUEST_GETDBNAMES, nullptr, DatabaseNamesList);
}

// The reply holds the description first and the path second, the order in which AddRemoteDatabase
// and ModifyRemoteDatabase send them after the name. A local session leaves both outputs as they
// were.
void TQUELDARemoteAdmin::GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                           std::string& ServerPath)
{
    if (!IsRemote())
        return;
    Client().Exchange(
        REQUEST_GETDB, [&] { Codec().PackString(DatabaseName); },
        [&] {
            DatabaseDescription = Codec().UnpackString();
            ServerPath = Codec().UnpackString();
        });
}

void TQUELDARemoteAdmin::AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                           const std::string& ServerPath)
{
    Strings(REQUEST_ADDDB, {DatabaseName, DatabaseDescription, ServerPath});
}

void TQUELDARemoteAdmin::ModifyRemoteDatabase(const std::string& DatabaseName,
                                              const std::string& DatabaseDescription, const std::string& ServerPath)
{
    Strings(REQUEST_MODIFYDB, {DatabaseName, DatabaseDescription, ServerPath});
}

void TQUELDARemoteAdmin::DeleteRemoteDatabase(const std::string& DatabaseName)
{
    Strings(REQUEST_DELETEDB, {DatabaseName});
}

void TQUELDARemoteAdmin::GetRemoteDatabaseUserNames(const std::string& DatabaseName,
                                                    std::vector<std::string>& DatabaseUserNamesList)
{
    Names(REQUEST_GETDBUSERNAMES, &DatabaseName, DatabaseUserNamesList);
}

// Strings cannot serve here because the rights travel as a 32-bit number after the two names. The
// value is passed on as given, with no check of its bits on this side.
void TQUELDARemoteAdmin::AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                               std::int32_t RightsToAssign)
{
    if (IsRemote())
        Client().Exchange(REQUEST_ADDDBUSER, [&] {
            Codec().PackString(DatabaseName);
            Codec().PackString(AuthorizedUser);
            Codec().PackValue<std::int32_t>(RightsToAssign);
        });
}

void TQUELDARemoteAdmin::ModifyRemoteDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser, std::int32_t RightsToAssign)
{
    if (IsRemote())
        Client().Exchange(REQUEST_MODIFYDBUSER, [&] {
            Codec().PackString(DatabaseName);
            Codec().PackString(AuthorizedUser);
            Codec().PackValue<std::int32_t>(RightsToAssign);
        });
}

void TQUELDARemoteAdmin::DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser)
{
    Strings(REQUEST_DELETEDBUSER, {DatabaseName, AuthorizedUser});
}

// Asks with the same pair of names that the add and modify requests use and reads back the one
// number they send. UserRights stays untouched in a local session.
void TQUELDARemoteAdmin::GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                               std::int32_t& UserRights)
{
    if (IsRemote())
        Client().Exchange(
            REQUEST_GETDBUSER,
            [&] {
                Codec().PackString(DatabaseName);
                Codec().PackString(AuthorizedUser);
            },
            [&] { UserRights = Codec().UnpackValue<std::int32_t>(); });
}

// --- Procedures --------------------------------------------------------------------------

void TQUELDARemoteAdmin::GetRemoteProcedureNames(std::vector<std::string>& ProcedureNamesList)
{
    Names(REQUEST_GETPROCNAMES, nullptr, ProcedureNamesList);
}

// A procedure has a description but no path, so its reply is a single string, where that of
// GetRemoteDatabase has two.
void TQUELDARemoteAdmin::GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription)
{
    if (IsRemote())
        Client().Exchange(
            REQUEST_GETPROC, [&] { Codec().PackString(ProcedureName); },
            [&] { ProcedureDescription = Codec().UnpackString(); });
}

void TQUELDARemoteAdmin::AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription)
{
    Strings(REQUEST_ADDPROC, {ProcedureName, ProcedureDescription});
}

void TQUELDARemoteAdmin::ModifyRemoteProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription)
{
    Strings(REQUEST_MODIFYPROC, {ProcedureName, ProcedureDescription});
}

void TQUELDARemoteAdmin::DeleteRemoteProcedure(const std::string& ProcedureName)
{
    Strings(REQUEST_DELETEPROC, {ProcedureName});
}

void TQUELDARemoteAdmin::GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                                     std::vector<std::string>& ProcedureUserNamesList)
{
    Names(REQUEST_GETPROCUSERNAMES, &ProcedureName, ProcedureUserNamesList);
}

// Has the layout of AddRemoteDatabaseUser with a procedure name in first place; only the request
// code tells the server which kind of object is meant.
void TQUELDARemoteAdmin::AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                                std::int32_t RightsToAssign)
{
    if (IsRemote())
        Client().Exchange(REQUEST_ADDPROCUSER, [&] {
            Codec().PackString(ProcedureName);
            Codec().PackString(AuthorizedUser);
            Codec().PackValue<std::int32_t>(RightsToAssign);
        });
}

void TQUELDARemoteAdmin::ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser, std::int32_t RightsToAssign)
{
    if (IsRemote())
        Client().Exchange(REQUEST_MODIFYPROCUSER, [&] {
            Codec().PackString(ProcedureName);
            Codec().PackString(AuthorizedUser);
            Codec().PackValue<std::int32_t>(RightsToAssign);
        });
}

void TQUELDARemoteAdmin::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser)
{
    Strings(REQUEST_DELETEPROCUSER, {ProcedureName, AuthorizedUser});
}

// Mirrors GetRemoteDatabaseUser. The request is on the client's repeatable list, so a reply lost
// with the connection leads to one more try after a reconnect.
void TQUELDARemoteAdmin::GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                                std::int32_t& UserRights)
{
    if (IsRemote())
        Client().Exchange(
            REQUEST_GETPROCUSER,
            [&] {
                Codec().PackString(ProcedureName);
                Codec().PackString(AuthorizedUser);
            },
            [&] { UserRights = Codec().UnpackValue<std::int32_t>(); });
}

// --- Events --------------------------------------------------------------------------------

void TQUELDARemoteAdmin::GetRemoteEventNames(std::vector<std::string>& EventNamesList)
{
    Names(REQUEST_GETEVENTNAMES, nullptr, EventNamesList);
}

void TQUELDARemoteAdmin::GetRemoteEvent(const std::string& EventName, TQUELDAServerEvent& Event)
{
    if (!IsRemote())
        return;
    Client().Exchange(
        REQUEST_GETEVENT, [&] { Codec().PackString(EventName); },
        [&] {
            TQUELDAWireCodec& codec = Codec();
            // Filled apart from the caller's Event, so that a reply that breaks off halfway raises
            // an error and leaves Event as it was.
            TQUELDAServerEvent read;
            read.Description = codec.UnpackString();
            read.RunType = codec.UnpackValue<std::uint8_t>();
            read.StartDate = codec.UnpackValue<double>();
            read.EndDate = codec.UnpackValue<double>();
            read.StartTime = codec.UnpackValue<double>();
            read.EndTime = codec.UnpackValue<double>();
            read.Interval = codec.UnpackValue<std::uint16_t>();
            // The seven day flags come as one block of bytes and not as seven values. Unpack
            // returns the number of bytes it delivered, and fewer than seven means a damaged
            // reply.
            std::uint8_t days[7] = {};
            if (codec.Unpack(days, sizeof(days)) != 7)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            read.DayOfMonth = codec.UnpackValue<std::uint8_t>();
            read.DayOfWeek = codec.UnpackValue<std::uint8_t>();
            // The twelve month flags follow the same scheme, but only after the two single day
            // values, so these reads cannot be grouped with the day block.
            std::uint8_t months[12] = {};
            if (codec.Unpack(months, sizeof(months)) != 12)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            read.LastRun = codec.UnpackValue<double>();
            // Any nonzero byte counts as set, though PackEvent itself writes only 1 and 0.
            for (int i = 0; i < 7; ++i)
                read.Days[i] = days[i] != 0;
            for (int i = 0; i < 12; ++i)
                read.Months[i] = months[i] != 0;
            // Reached only once every field was unpacked, so the caller sees either the whole
            // event or no change.
            Event = read;
        });
}

// Used by the add and the modify request. The fields follow GetRemoteEvent's order with the event
// name in front, but LastRun is not sent: a value changed by the caller does not reach the server.
void TQUELDARemoteAdmin::PackEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    TQUELDAWireCodec& codec = Codec();
    codec.PackString(EventName);
    codec.PackString(Event.Description);
    codec.PackValue<std::uint8_t>(Event.RunType);
    codec.PackValue<double>(Event.StartDate);
    codec.PackValue<double>(Event.EndDate);
    codec.PackValue<double>(Event.StartTime);
    codec.PackValue<double>(Event.EndTime);
    codec.PackValue<std::uint16_t>(Event.Interval);
    // Written out as bytes so that the layout does not depend on how Days is stored. With only
    // Days[0] and Days[2] set, the block is 1, 0, 1, 0, 0, 0, 0.
    std::uint8_t days[7];
    for (int i = 0; i < 7; ++i)
        days[i] = Event.Days[i] ? 1 : 0;
    codec.Pack(days, 7);
    codec.PackValue<std::uint8_t>(Event.DayOfMonth);
    codec.PackValue<std::uint8_t>(Event.DayOfWeek);
    std::uint8_t months[12];
    for (int i = 0; i < 12; ++i)
        months[i] = Event.Months[i] ? 1 : 0;
    codec.Pack(months, 12);
}

void TQUELDARemoteAdmin::AddRemoteEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    if (IsRemote())
        Client().Exchange(REQUEST_ADDEVENT, [&] { PackEvent(EventName, Event); });
}

void TQUELDARemoteAdmin::ModifyRemoteEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    if (IsRemote())
        Client().Exchange(REQUEST_MODIFYEVENT, [&] { PackEvent(EventName, Event); });
}

void TQUELDARemoteAdmin::DeleteRemoteEvent(const std::string& EventName)
{
    Strings(REQUEST_DELETEEVENT, {EventName});
}

// --- Configuration and log -------------------------------------------------------------------

void TQUELDARemoteAdmin::GetRemoteConfig(TQUELDAServerConfig& Config)
{
    if (!IsRemote())
        return;
    Client().Exchange(REQUEST_GETCONFIG, nullptr, [&] {
        TQUELDAWireCodec& codec = Codec();
        // Unlike GetRemoteEvent, this writes straight into the caller's object, field by field in
        // the order ModifyRemoteConfig packs.
        Config.DenyLogins = codec.UnpackBool();
        Config.MaxConnections = codec.UnpackValue<std::uint16_t>();
        Config.ConnectTimeout = codec.UnpackValue<std::uint16_t>();
        Config.DeadSessionInterval = codec.UnpackValue<std::uint16_t>();
        Config.DeadSessionExpires = codec.UnpackValue<std::uint16_t>();
        Config.MaxDeadSessions = codec.UnpackValue<std::uint16_t>();
        Config.TempDirectory = codec.UnpackString();
        // The lists are not cleared first, in contrast to Names. A Config that already holds two
        // addresses and receives three ends up with five, so pass a fresh object to get the
        // server's lists alone.
        codec.UnpackStringList(Config.AuthorizedAddresses);
        codec.UnpackStringList(Config.BlockedAddresses);
    });
}

void TQUELDARemoteAdmin::ModifyRemoteConfig(const TQUELDAServerConfig& Config)
{
    if (!IsRemote())
        return;
    // Sends the whole configuration, not the differences. To change one setting, read the
    // configuration, alter the field and send everything back.
    Client().Exchange(REQUEST_MODIFYCONFIG, [&] {
        TQUELDAWireCodec& codec = Codec();
        codec.PackBool(Config.DenyLogins);
        codec.PackValue<std::uint16_t>(Config.MaxConnections);
        codec.PackValue<std::uint16_t>(Config.ConnectTimeout);
        codec.PackValue<std::uint16_t>(Config.DeadSessionInterval);
        codec.PackValue<std::uint16_t>(Config.DeadSessionExpires);
        codec.PackValue<std::uint16_t>(Config.MaxDeadSessions);
        codec.PackString(Config.TempDirectory);
        codec.PackStringList(Config.AuthorizedAddresses);
        codec.PackStringList(Config.BlockedAddresses);
    });
}

std::int32_t TQUELDARemoteAdmin::GetRemoteLogCount()
{
    return Value<std::int32_t>(REQUEST_GETLOGCOUNT);
}

// The record travels as one block of its full size and is handed on as raw bytes; nothing in it is
// decoded here.
TQUELDALogRecord TQUELDARemoteAdmin::GetRemoteLogRecord(std::int32_t Number)
{
    TQUELDALogRecord record{};
    if (IsRemote())
        Client().Exchange(
            REQUEST_GETLOGRECORD, [&] { Codec().PackValue<std::int32_t>(Number); },
            [&] { Codec().Unpack(record.data(), static_cast<std::int32_t>(record.size())); });
    return record;
}

// --- Server state --------------------------------------------------------------------------------

void TQUELDARemoteAdmin::StartRemoteServer()
{
    if (IsRemote())
        Client().Exchange(REQUEST_STARTSERVER, nullptr);
}

// As with the start request, a connection lost after sending raises an error and the stop is not
// sent again.
void TQUELDARemoteAdmin::StopRemoteServer()
{
    if (IsRemote())
        Client().Exchange(REQUEST_STOPSERVER, nullptr);
}

std::string TQUELDARemoteAdmin::GetRemoteServerName()
{
    return Text(REQUEST_GETSERVERNAME);
}

std::string TQUELDARemoteAdmin::GetRemoteServerDescription()
{
    return Text(REQUEST_GETSERVERDESC);
}

double TQUELDARemoteAdmin::GetRemoteDateTime()
{
    return Value<double>(REQUEST_GETDATETIME);
}

double TQUELDARemoteAdmin::GetRemoteUTCDateTime()
{
    return Value<double>(REQUEST_GETUTCDATETIME);
}

// The one count here read as 64 bits; reading it as 32 would not match the width the reply is
// unpacked with.
std::int64_t TQUELDARemoteAdmin::GetRemoteUpTime()
{
    return Value<std::int64_t>(REQUEST_GETUPTIME);
}

double TQUELDARemoteAdmin::GetRemoteMemoryUsage()
{
    return Value<double>(REQUEST_GETMEMORYUSAGE);
}

std::string TQUELDARemoteAdmin::GetRemoteMainAddress()
{
    return Text(REQUEST_GETMAINADDRESS);
}

std::string TQUELDARemoteAdmin::GetRemoteAdminAddress()
{
    return Text(REQUEST_GETADMINADDRESS);
}

std::int32_t TQUELDARemoteAdmin::GetRemoteMainPort()
{
    return Value<std::int32_t>(REQUEST_GETMAINPORT);
}

std::int32_t TQUELDARemoteAdmin::GetRemoteAdminPort()
{
    return Value<std::int32_t>(REQUEST_GETADMINPORT);
}

std::int32_t TQUELDARemoteAdmin::GetRemoteMainThreadCacheSize()
{
    return Value<std::int32_t>(REQUEST_GETMAINTHREADCACHESIZE);
}

std::int32_t TQUELDARemoteAdmin::GetRemoteAdminThreadCacheSize()
{
    return Value<std::int32_t>(REQUEST_GETADMINTHREADCACHESIZE);
}

// --- Sessions --------------------------------------------------------------------------------------

std::int32_t TQUELDARemoteAdmin::GetRemoteSessionCount()
{
    return Value<std::int32_t>(REQUEST_GETSESSIONS);
}

std::int32_t TQUELDARemoteAdmin::GetRemoteConnectedSessionCount()
{
    return Value<std::int32_t>(REQUEST_GETCONNECTEDSESSIONS);
}

// Takes a session number, whereas DisconnectRemoteSession and RemoveRemoteSession take the session
// ID; Info.SessionID from this call supplies it.
bool TQUELDARemoteAdmin::GetRemoteSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info)
{
    bool found = false;
    if (!IsRemote())
        return found;
    Client().Exchange(
        REQUEST_GETSESSIONINFO, [&] { Codec().PackValue<std::int32_t>(SessionNum); },
        [&] {
            TQUELDAWireCodec& codec = Codec();
            // The flag leads the reply. When it is false no fields are unpacked, Info is left
            // alone and the method returns false.
            found = codec.UnpackBool();
            if (!found)
                return;
            TQUELDARemoteSessionInfo read;
            read.SessionID = codec.UnpackValue<std::int32_t>();
            read.CreatedOn = codec.UnpackValue<double>();
            read.LastConnectedOn = codec.UnpackValue<double>();
            read.UserName = codec.UnpackString();
            read.UserAddress = codec.UnpackString();
            read.IsEncryptedSession = codec.UnpackBool();
            read.LastUserAddress = codec.UnpackString();
            // Assigned after the last field, so an error while unpacking cannot leave a mix of two
            // sessions in Info.
            Info = read;
        });
    return found;
}

// Sends one session ID and reads one flag. False can mean a local session as well as the server's
// own answer, so the two look the same to the caller.
bool TQUELDARemoteAdmin::SessionFlag(std::uint16_t Code, std::int32_t SessionID)
{
    bool result = false;
    if (IsRemote())
        Client().Exchange(
            Code, [&] { Codec().PackValue<std::int32_t>(SessionID); }, [&] { result = Codec().UnpackBool(); });
    return result;
}

bool TQUELDARemoteAdmin::DisconnectRemoteSession(std::int32_t SessionID)
{
    return SessionFlag(REQUEST_DISCONNECTSESSION, SessionID);
}

bool TQUELDARemoteAdmin::RemoveRemoteSession(std::int32_t SessionID)
{
    return SessionFlag(REQUEST_REMOVESESSION, SessionID);
}

void TQUELDARemoteAdmin::CallRemoteProcedure(const std::string& ProcedureName, const TQUELDAParameterBlock& In,
                                             TQUELDAParameterBlock& Out)
{
    // Emptied before the exchange, so an error or a local session leaves no output of an earlier
    // call. In and Out must therefore be different objects, or the input would be gone before it
    // is packed.
    Out = {};
    if (!IsRemote())
        return;
    // While the procedure runs, the client's Receive answers progress and password callbacks
    // inside this exchange. The call is not repeated once it was sent, as the procedure may
    // already have run.
    Client().Exchange(
        REQUEST_PROCEDURE,
        [&] {
            Codec().PackString(ProcedureName);
            Codec().PackParameters(In);
        },
        [&] { Out = Codec().UnpackParameters(); });
}
