// The main server's dispatch and the session requests: connect, reconnect,
// login, logout, ping, session settings, in-memory tables, passwords, the
// user's own password, database and procedure lists and server facts.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <random>

#include <malloc.h>
#include <vector>

namespace {

// Goes into the connect reply only for clients whose version is at least VersionBuildNumber.
constexpr std::int32_t ServerBuildNumber = 7;

// Requests a session serves while it waits for a callback answer.
bool ServedInCallback(std::uint16_t Code)
{
    // Serve asks this when a request arrives inside a callback. The codes listed touch the
    // session's passwords or read server values; any other code is refused there, because the
    // request that called back is still running on the same session.
    switch (Code) {
    case REQUEST_ADDPASSWORD:
    case REQUEST_DELPASSWORD:
    case REQUEST_DELALLPASSWORDS:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
        return true;
    default:
        return false;
    }
}

// The part of a process text after a computer name: its process ID.
bool IsProcessOfComputer(const std::string& Process, const std::string& Computer)
{
    // The length test comes first, so at least one character is left after the name and all_of
    // cannot pass on an empty rest. For the computer "DESK", "DESK4120" matches, while "DESK"
    // alone and "DESK-B77" do not.
    if (Process.size() <= Computer.size() || rtl::CompareText(Process.substr(0, Computer.size()), Computer) != 0)
        return false;
    return std::all_of(Process.begin() + static_cast<std::ptrdiff_t>(Computer.size()), Process.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

void TQUELDAServerThread::Reset()
{
    // Copied first, so the disconnect below has the handle whatever the base reset does to the
    // members.
    const std::int32_t handle = FSessionHandle;
    TQUELDABaseServerThread::Reset();
    FServerManager.DisconnectServerSession(handle, this);
    // Zero stands for no attached session. HandleConnect and HandleReconnect refuse to run while
    // the handle is anything else.
    FSessionHandle = 0;
}

// Dispatches in two stages. Connect, reconnect, ping, callback answers and logout are settled
// here; every other code needs a session that is still attached to this thread and goes on to
// Serve. Outside a callback the session is locked for the length of the request, and each path out
// has to unlock it. Inside a callback the outer request already holds that lock, so it is neither
// taken nor released.
void TQUELDAServerThread::HandleReceive(std::uint16_t Code, bool InCallback)
{
    switch (Code) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT:
        if (InCallback) {
            SendInvalidRequest();
            return;
        }
        // A failed connect or reconnect ends the connection once the error is sent, whereas Serve
        // answers a failure and lets the session go on. The user name is empty because there may
        // be no session to take one from.
        try {
            if (Code == REQUEST_CONNECTPARAMS)
                HandleConnect();
            else
                HandleReconnect();
        } catch (const std::exception& e) {
            SendException(e, {});
            FCloseAfterSend = true;
        }
        return;
    // A ping is answered with nothing and looks up no session.
    case REQUEST_PING:
        return;
    case REQUEST_CALLBACKRESPONSE:
        // An answer outside a callback is dropped: answering it would be
        // read as the client's next reply.
        if (InCallback)
            SendInvalidRequest();
        return;
    case REQUEST_LOGOUT:
        if (InCallback) {
            SendInvalidRequest();
            return;
        }
        // The session is fetched without its lock, hence no Unlock on this path. It is removed
        // only while it is attached to this thread, so a connection that lost its session to a
        // reconnect cannot log the new owner out. Nothing is sent here on success.
        if (TQUELDAServerSession* session = FServerManager.AcquireServerSession(FSessionHandle, false);
            session != nullptr && session->AttachedTo(this))
            FServerManager.RemoveServerSession(FSessionHandle);
        else
            SendInvalidRequest();
        return;
    default:
        break;
    }
    // The second argument asks for the lock. Every exit below calls Unlock under the same
    // condition, and the two must stay matched: a missed one would block the session's next
    // request, an extra one would release the lock under a waiting outer request.
    TQUELDAServerSession* session = FServerManager.AcquireServerSession(FSessionHandle, !InCallback);
    if (session == nullptr) {
        SendInvalidRequest();
        return;
    }
    // A session that a reconnect took over belongs to that connection now.
    if (!session->AttachedTo(this)) {
        if (!InCallback)
            session->Unlock();
        SendInvalidRequest();
        return;
    }
    try {
        if (InCallback) {
            // The request that called back runs under its own bounds.
            Serve(*session, Code, InCallback);
        } else {
            // Has to live until the end of this block, since the cancel reason and the peak memory
            // are read from it after Serve returns.
            TQUELDACancelScope scope(RequestLimits(*session, Code));
            FServerManager.NoteRequestRunning(1);
            // Lowers the running count on every way out, also when something below throws. Without
            // it a failed request would be counted as running for good.
            kvx::TScopeGuard ended([this] { FServerManager.NoteRequestRunning(-1); });
            Serve(*session, Code, InCallback);
            NoteCancelledRequest(*session, scope.Reason());
            ReturnFreedMemory(scope.PeakCharged());
        }
    } catch (...) {
        // Serve turns standard exceptions into replies, so what arrives here is another kind of
        // exception, or a failure while building the limits or sending a reply. The lock is
        // released before it travels on.
        if (!InCallback)
            session->Unlock();
        throw;
    }
    if (!InCallback)
        session->Unlock();
}

TQUELDACancelLimits TQUELDAServerThread::RequestLimits(TQUELDAServerSession& Session, std::uint16_t Code)
{
    // The limits hold a pointer to the session's memory account and a callback that captures the
    // session by reference, so they must not outlive the locked session they were made for.
    TQUELDACancelLimits limits;
    limits.StopFlag = &FServerManager.StopFlag();
    limits.StopMessage = kvx::server::ServerStoppingText;
    limits.ServerName = ServerAddress();
    limits.UserName = Session.UserName();
    // Only these three statement requests set a time limit; the others keep the default of the
    // structure. The memory limits and the stop flag apply to every request that gets here.
    if (Code == REQUEST_PREPARESTMT || Code == REQUEST_EXECUTESTMT || Code == REQUEST_SAVERESULT)
        limits.TimeLimitSeconds = FServerManager.StatementTimeLimitSeconds();
    limits.MemoryLimit = FServerManager.StatementMemoryLimit();
    limits.UserMemory = FServerManager.UserMemory(Session.UserName());
    // What the request leaves (a prepared statement, a result) stays the
    // session's, counted for its user until freed.
    limits.Held = &Session.HeldMemory();
    limits.ClientGone = [this, &Session] { return ClientGone(Session); };
    return limits;
}

void TQUELDAServerThread::NoteCancelledRequest(const TQUELDAServerSession& Session, TQUELDACancelReason Reason)
{
    if (Reason == TQUELDACancelReason::None)
        return;
    // Every reason is counted, but only a vanished client is logged here.
    FServerManager.NoteCancelled(Reason);
    // The other reasons are told in the error's own line.
    if (Reason == TQUELDACancelReason::ClientGone)
        Log(lcWarning, leNone, "Request cancelled, the client closed its connection", Session.UserName(),
            Session.Handle());
}

void TQUELDAServerThread::ReturnFreedMemory(std::int64_t PeakCharged)
{
    // The allocator keeps what a large request freed for the process; the
    // system gets it back, so that a statement refused beyond its bound
    // leaves no gigabytes behind.
    if (PeakCharged >= LargeRequestMemory)
        ::malloc_trim(0);
}

void TQUELDAServerThread::Serve(TQUELDAServerSession& Session, std::uint16_t Code, bool InCallback)
{
    // This test precedes the login test, so a login sent during a callback is refused as well: its
    // code is not among those ServedInCallback accepts.
    if (InCallback && !ServedInCallback(Code)) {
        SendInvalidRequest();
        return;
    }
    // An empty user name means that nobody has logged in on this session, and login is then the
    // one request let through. The handlers below can therefore count on a user name.
    if (Code != REQUEST_LOGIN && Session.UserName().empty()) {
        SendInvalidRequest();
        return;
    }
    // A failing handler becomes an error reply and the session stays usable. The invalid request
    // type is caught first because it has an answer of its own; the later handlers send the
    // exception's details.
    try {
        switch (Code) {
        case REQUEST_LOGIN:
            HandleLogin(Session);
            break;
        case REQUEST_SESSIONPARAMS:
            HandleSessionParams(Session);
            break;
        case REQUEST_DELALLMEMTABLES:
            HandleDeleteMemoryTables(Session);
            break;
        case REQUEST_ADDPASSWORD:
        case REQUEST_DELPASSWORD:
        case REQUEST_DELALLPASSWORDS:
            HandlePasswords(Code, Session);
            break;
        case REQUEST_MODIFYUSERPASSWORD:
            HandleModifyUserPassword(Session);
            break;
        case REQUEST_GETDBNAMES:
        case REQUEST_GETPROCNAMES:
            HandleNames(Code, Session);
            break;
        case REQUEST_GETDBUSER:
            HandleGetDatabaseUser(Session);
            break;
        case REQUEST_GETSERVERNAME:
        case REQUEST_GETSERVERDESC:
        case REQUEST_GETDATETIME:
        case REQUEST_GETUTCDATETIME:
            HandleServerFacts(Code);
            break;
        case REQUEST_GETTABLENAMES:
        case REQUEST_OPENDATADIR:
        case REQUEST_CLOSEDATADIR:
        case REQUEST_STARTTRANS:
        case REQUEST_COMMITTRANS:
        case REQUEST_ROLLBACKTRANS:
        case REQUEST_BACKUP:
        case REQUEST_BACKUPINFO:
        case REQUEST_RESTORE:
        case REQUEST_TABLEEXISTS:
            HandleDatabaseRequest(Code, Session);
            break;
        case REQUEST_CREATECURSOR:
        case REQUEST_OPENCURSOR:
        case REQUEST_CLOSECURSOR:
        case REQUEST_FREECURSOR:
        case REQUEST_SETINDEXNAME:
        case REQUEST_SETTOBEGIN:
        case REQUEST_SETTOEND:
        case REQUEST_SETTORECNO:
        case REQUEST_SETTOCURSOR:
        case REQUEST_GETCURRECORD:
        case REQUEST_CLONECURRECORD:
        case REQUEST_GETNEXTRECORD:
        case REQUEST_GETPRIORRECORD:
        case REQUEST_REFRESH:
        case REQUEST_SETTOBOOKMARK:
        case REQUEST_GETDATAHEADER:
        case REQUEST_TABLESIZE:
        case REQUEST_TEXTINDEXPARAMS:
            HandleCursorRequest(Code, Session);
            break;
        case REQUEST_APPENDRECORD:
        case REQUEST_MODIFYRECORD:
        case REQUEST_DELETERECORD:
        case REQUEST_CANCELRECORD:
        case REQUEST_FLUSHBUFFERS:
        case REQUEST_FLUSHOSBUFFERS:
        case REQUEST_LOCKTABLE:
        case REQUEST_UNLOCKTABLE:
        case REQUEST_UNLOCKRECORD:
        case REQUEST_LOCKSEMAPHORE:
        case REQUEST_UNLOCKSEMAPHORE:
        case REQUEST_READNEXTRECORDBLOCK:
        case REQUEST_READPRIORRECORDBLOCK:
        case REQUEST_READFIRSTRECORDBLOCK:
        case REQUEST_READLASTRECORDBLOCK:
        case REQUEST_READABSOLUTERECORDBLOCK:
        case REQUEST_READBOOKMARKRECORDBLOCK:
        case REQUEST_REFRESHRECORDBLOCK:
        case REQUEST_ADDRECORDBLOCK:
        case REQUEST_UPDATERECORDBLOCK:
        case REQUEST_DELETERECORDBLOCK:
            HandleRecordRequest(Code, Session);
            break;
        case REQUEST_FIND:
        case REQUEST_LOCATE:
        case REQUEST_SETRANGE:
        case REQUEST_RESETRANGE:
        case REQUEST_OPENBLOB:
        case REQUEST_FREEBLOB:
        case REQUEST_FREEALLBLOBS:
        case REQUEST_GETBLOB:
        case REQUEST_PUTBLOB:
        case REQUEST_TRUNCATEBLOB:
        case REQUEST_GETBLOBSIZE:
        case REQUEST_ADDEXPRFILTER:
        case REQUEST_ADDCALLBACKFILTER:
        case REQUEST_DROPFILTER:
        case REQUEST_ACTIVATEFILTER:
        case REQUEST_DEACTIVATEFILTER:
            HandleSearchRequest(Code, Session);
            break;
        default:
            // The two handlers are tried in turn, each returning false for a code it does not
            // take. The order of the operands matters only in that the second is not asked once
            // the first has served the code.
            if (!HandleStatementRequest(Code, Session) && !HandleMaintenanceRequest(Code, Session))
                SendInvalidRequest();
            break;
        }
    } catch (const EQUELDAInvalidRequest&) {
        SendInvalidRequest();
    } catch (const EQUELDAEngineError& e) {
        SendException(e, Session.UserName());
    } catch (const std::exception& e) {
        SendException(e, Session.UserName());
    }
}

// --- Connect and reconnect ---------------------------------------------------------------------

void TQUELDAServerThread::HandleConnect()
{
    // The fields are read in the order the client packed them, and all of them before the first
    // check. No session is made until version, encryption, connection count, address and key have
    // passed, so a rejection has nothing to undo.
    const std::int64_t version = FCodec.UnpackValue<std::int64_t>();
    const bool encrypted = FCodec.UnpackBool();
    const std::string process = FCodec.UnpackString();
    const std::int32_t thread = FCodec.UnpackValue<std::int32_t>();
    // A connection attaches one session: a second connect would orphan it.
    if (FSessionHandle != 0) {
        SendInvalidRequest();
        return;
    }
    FClientVersion = version;
    FClientEncrypted = encrypted;
    FClientProcess = process;
    FClientThread = thread;
    // The ID is known only once a session exists, so a rejected connection is left with none.
    FClientUniqueID.clear();
    // Every refusal is logged, answered with its code and followed by a close. The encrypted flag
    // is cleared only after SendResult, so the refusal still goes out under the mode the client
    // announced.
    const auto reject = [this](std::uint16_t Code, std::uint8_t EventType, const std::string& Text) {
        Log(lcWarning, EventType, Text);
        SendResult(Code);
        FCloseAfterSend = true;
        FClientEncrypted = false;
    };
    // Integer division leaves the major version: 40900 gives 4 and passes, 39999 gives 3 and 50000
    // gives 5, and both are rejected.
    if (version / 10000 != 4) {
        reject(QUELDA_REMOTEVERSION, leVersionMismatch, "Connection rejected, incorrect client version");
        return;
    }
    if (FServerManager.EncryptedOnly() && !encrypted) {
        reject(QUELDA_REMOTEENCRYPTREQ, leEncryptionMismatch, "Connection rejected, encrypted connection required");
        return;
    }
    if (!FServerManager.CheckMaxConnections()) {
        reject(QUELDA_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached");
        return;
    }
    if (!FServerManager.Config().CheckIPAddress(FClientAddress)) {
        reject(QUELDA_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked");
        return;
    }
    if (DefaultKeyRefused()) {
        reject(QUELDA_REMOTEADDRESSBLOCK, leAddressBlock,
               "Connection rejected, the default encryption key is not allowed from this address");
        return;
    }
    // The session comes back locked, so it is unlocked both after the reply and when building the
    // reply throws. A null result gets the same answer as the failed connection check above, since
    // the limit can also be met at this point.
    TQUELDAServerSession* session = FServerManager.ConnectServerSession(*this);
    if (session == nullptr) {
        reject(QUELDA_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached");
        return;
    }
    try {
        FClientUniqueID = session->UserUniqueID();
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(session->Handle());
        FCodec.PackValue<std::int64_t>(kvx::wire::EngineVersion);
        // Fields that came with later versions are packed only for clients that know them. An
        // older client reads the reply by position and would take the build number for the start
        // of the edition text.
        if (version >= kvx::wire::VersionBuildNumber)
            FCodec.PackValue<std::int32_t>(ServerBuildNumber);
        FCodec.PackString(kvx::wire::ServerEdition);
        if (version >= kvx::wire::VersionUniqueID) {
            FCodec.PackString(session->UserUniqueID());
            // The salt belongs to this connection: ReadLoginNames derives the login key from the
            // copy kept in FLoginSalt. Clients below VersionUniqueID are not sent one.
            PackLoginSalt();
        }
        EndReply();
        LogConnectAccepted("Connection accepted");
    } catch (...) {
        session->Unlock();
        throw;
    }
    session->Unlock();
}

void TQUELDAServerThread::HandleReconnect()
{
    const std::int64_t version = FCodec.UnpackValue<std::int64_t>();
    const std::int32_t oldSession = FCodec.UnpackValue<std::int32_t>();
    const bool encrypted = FCodec.UnpackBool();
    const std::string process = FCodec.UnpackString();
    const std::int32_t thread = FCodec.UnpackValue<std::int32_t>();
    // Older clients send no ID, so nothing may be unpacked for them; the manager then gets an
    // empty one.
    const std::string uniqueID = version >= kvx::wire::VersionUniqueID ? FCodec.UnpackString() : std::string();
    if (FSessionHandle != 0) {
        SendInvalidRequest();
        return;
    }
    FClientVersion = version;
    FClientEncrypted = encrypted;
    FClientProcess = process;
    FClientThread = thread;
    FClientUniqueID = uniqueID;
    const auto reject = [this](std::uint16_t Code, std::uint8_t EventType, const std::string& Text,
                               const std::string& User, std::int32_t LogSession) {
        Log(lcWarning, EventType, Text, User, LogSession);
        SendResult(Code);
        FCloseAfterSend = true;
        FClientEncrypted = false;
    };
    if (FServerManager.EncryptedOnly() && !encrypted) {
        reject(QUELDA_REMOTEENCRYPTREQ, leEncryptionMismatch, "Re-connection rejected, encrypted connection required",
               {}, oldSession);
        return;
    }
    if (!FServerManager.Config().CheckIPAddress(FClientAddress)) {
        reject(QUELDA_REMOTEADDRESSBLOCK, leAddressBlock, "Re-connection rejected, address is blocked", {},
               oldSession);
        return;
    }
    // A true result means the refusal has already been answered, so nothing more may be sent.
    if (RejectThrottledReconnect("Re-connection rejected, address is blocked", oldSession))
        return;
    TQUELDASessionIdentity identity{uniqueID, process, thread};
    TQUELDAServerSession* session = nullptr;
    // The manager decides from the old handle and these three client values. The session pointer
    // is used only after Accepted; every other result returns before it is touched.
    const auto result = FServerManager.ReconnectServerSession(*this, oldSession, identity, session);
    switch (result) {
    case TQUELDAServerManager::ReconnectResult::NotFound:
        // A client whose session the server no longer knows (a restart, the
        // sweep) is told so, but counts for no throttle; a burst of such
        // attempts is logged once in a while with its count.
        LogRepeatedRefusal(leNoSession, "Re-connection rejected, session not found", {}, oldSession);
        SendResult(QUELDA_REMOTECONNECT);
        FCloseAfterSend = true;
        FClientEncrypted = false;
        return;
    case TQUELDAServerManager::ReconnectResult::OtherClient:
        // The same answer: whether a session of the ID exists is not told.
        NoteRefusedReconnect();
        reject(QUELDA_REMOTECONNECT, leNoSession, "Re-connection rejected, session not found", {}, oldSession);
        return;
    case TQUELDAServerManager::ReconnectResult::MaxConnections:
        reject(QUELDA_REMOTEMAXCONNECT, leMaxConnect, "Re-connection rejected, max connections reached", {},
               oldSession);
        return;
    case TQUELDAServerManager::ReconnectResult::MaxUserConnections:
        reject(QUELDA_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached", {},
               oldSession);
        return;
    case TQUELDAServerManager::ReconnectResult::Accepted:
        break;
    }
    // A session can be taken over before anyone logged in on it. The flag then stays false and the
    // client still has to log in, as Serve goes by the same empty user name.
    FLoggedIn = !session->UserName().empty();
    SendResult(0);
    Log(lcInformation, leReconnect, "Re-connection accepted", session->UserName());
}

// --- Login ------------------------------------------------------------------------------------------

std::vector<std::uint8_t> TQUELDABaseServerThread::UnpackLoginBlock()
{
    // The size comes from the client, so it is held against what is left in the request before
    // memory is taken for it. A negative or too large size raises an error, and the code relies on
    // RaiseError not returning.
    const std::int32_t size = FCodec.UnpackValue<std::int32_t>();
    if (size < 0 || size > FCodec.RemainingReplySize())
        GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
    // The extra byte keeps the buffer non-empty for a size of 0. The resize below cuts it off
    // again, so a size of 0 gives an empty block, which ReadLoginNames refuses.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size) + 1, 0);
    const std::int32_t got = FCodec.Unpack(block.data(), size);
    block.resize(static_cast<std::size_t>(got));
    return block;
}

void TQUELDABaseServerThread::PackLoginSalt()
{
    // One generator per thread, seeded on first use, so threads need no lock between them. Each
    // salt byte is the low eight bits of a fresh draw.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    FLoginSalt.assign(kvx::wire::LoginSaltSize, '\0');
    for (char& c : FLoginSalt)
        c = static_cast<char>(generator() & 0xFF);
    FCodec.PackString(FLoginSalt);
}

bool TQUELDABaseServerThread::DefaultKeyRefused() const
{
    // All three must hold for a refusal: the server runs on the default key, remote use of that
    // key is not allowed, and the client's address is not a loopback one. A client on the same
    // machine thus still gets in with the default key.
    return FServerManager.UsesDefaultKey() && !FServerManager.DefaultKeyRemote() &&
           !TQUELDAServerManager::IsLoopbackAddress(FClientAddress);
}

bool TQUELDABaseServerThread::ReadLoginNames(std::vector<std::uint8_t>& Block, std::string& User,
                                             std::string& Password)
{
    // Deciphers the block in place and then splits it. On a false result User may already be
    // filled, when only the password part was malformed.
    if (Block.empty())
        return false;
    // The marker after the block: enciphered under this connection's salt.
    const auto markerItem = static_cast<std::int32_t>(4 + kvx::wire::LoginSaltedMarker.size());
    const bool salted = !FLoginSalt.empty() && FCodec.RemainingReplySize() >= markerItem &&
                        FCodec.UnpackString() == kvx::wire::LoginSaltedMarker;
    if (salted) {
        // The key mixes the server's digest with this connection's salt, so a block enciphered for
        // another connection turns into noise here.
        const auto key = kvx::wire::SaltedLoginKey(FServerManager.EncryptionDigest(), FLoginSalt);
        TQUELDACipherContext cipher =
            QUELDACryptoInit(FServerManager.Engine().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
        QUELDADecrypt(FServerManager.Engine().CipherHooks(), cipher, Block.data(),
                      static_cast<std::uint32_t>(Block.size()));
    } else {
        // A login without the marker is taken only where the configuration allows plain logins,
        // and is deciphered with the connection's ordinary key data.
        if (!FServerManager.PlainLogins())
            return false;
        QUELDADecrypt(FServerManager.Engine().CipherHooks(), FClientEncryptionData, Block.data(),
                      static_cast<std::uint32_t>(Block.size()));
    }
    // The block is a length byte and the user name, then a length byte and the password. User
    // "ann" with password "xy" takes 7 bytes: 1 + 3 = 4 is below 7, so the second length is at
    // index 4, and 2 + 3 + 2 = 7 just fits. The first test uses >= because that length byte must
    // exist; the second uses > because the password may end the block exactly.
    const std::size_t userLength = Block[0];
    if (1 + userLength >= Block.size())
        return false;
    User.assign(reinterpret_cast<const char*>(Block.data() + 1), userLength);
    const std::size_t passwordLength = Block[1 + userLength];
    if (2 + userLength + passwordLength > Block.size())
        return false;
    Password.assign(reinterpret_cast<const char*>(Block.data() + 2 + userLength), passwordLength);
    return true;
}

void TQUELDAServerThread::HandleLogin(TQUELDAServerSession& Session)
{
    std::vector<std::uint8_t> block = UnpackLoginBlock();
    // A logged-in session keeps its user: a second login changes nothing.
    if (!Session.UserName().empty()) {
        SendInvalidRequest();
        return;
    }
    std::string user;
    std::string password;
    // A malformed block does not return here. The result goes to AdmitLogin, so a broken login is
    // judged in the same place as a wrong password.
    const bool wellFormed = ReadLoginNames(block, user, password);
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    // Checked before AdmitLogin, so while logins are denied no password is judged.
    if (config.DenyLogins()) {
        Log(lcWarning, leLoginDenied, "Login denied", user);
        SendLoginRefusal(QUELDA_REMOTENOLOGIN);
        return;
    }
    // When this returns false the refusal has been dealt with. The user's connection limit comes
    // after it, so only a client that got through learns that the limit is reached.
    if (!AdmitLogin(wellFormed, user, password, "Invalid login", "Login throttled"))
        return;
    if (!config.CheckUserMaxConnections(user)) {
        Log(lcWarning, leMaxConnect, "Connection rejected, max user connections reached", user);
        SendLoginRefusal(QUELDA_REMOTEMAXCONNECT);
        return;
    }
    NoteAcceptedLogin(user);
    // Must precede the reply: after a result of 0 the client may send its next request, and Serve
    // admits that only if the session has a user name.
    FServerManager.LoginServerSession(Session, user);
    FLoggedIn = true;
    SendResult(0);
    Log(lcInformation, leLogin, "Login", user);
}

// --- Session settings, memory tables, passwords ------------------------------------------------------

void TQUELDAServerThread::HandleSessionParams(TQUELDAServerSession& Session)
{
    // All values are read before the first is set, so a request that fails while being unpacked
    // leaves the settings as they were. The types fix how many bytes each field takes and must
    // match what the client packs.
    const bool forceFlush = FCodec.UnpackBool();
    const bool strict = FCodec.UnpackBool();
    const std::uint8_t retries = FCodec.UnpackValue<std::uint8_t>();
    const std::uint16_t wait = FCodec.UnpackValue<std::uint16_t>();
    const std::uint8_t protocol = FCodec.UnpackValue<std::uint8_t>();
    const std::uint16_t progress = FCodec.UnpackValue<std::uint16_t>();
    TQUELDASessionManager& session = Session.SessionManager();
    session.SetForceBufferFlush(forceFlush);
    session.SetStrictChangeDetection(strict);
    session.SetLockRetryCount(retries);
    session.SetLockWaitTime(wait);
    // Any value other than lpOptimistic is taken as lpPessimistic instead of being refused.
    session.SetLockProtocol(protocol == lpOptimistic ? lpOptimistic : lpPessimistic);
    session.SetProgress(progress);
    SendResult(0);
}

void TQUELDAServerThread::HandleDeleteMemoryTables(TQUELDAServerSession& Session)
{
    const std::string computer = FCodec.UnpackString();
    // Only the client's own computer, named without wildcard or path.
    if (computer.empty() || computer.find_first_of("*?%_/\\:") != std::string::npos ||
        !IsProcessOfComputer(Session.UserProcess(), computer)) {
        SendInvalidRequest();
        return;
    }
    TQUELDAEngineManager& engine = FServerManager.Engine();
    const TQUELDAEngineSettings& settings = engine.Settings();
    // Data, index and blob files, each in its normal, temporary, upgrade and backup form. A file
    // with another extension is left alone.
    const std::vector<std::string> extensions = {
        settings.DataExtension,        settings.IndexExtension,        settings.BlobExtension,
        settings.DataTempExtension,    settings.IndexTempExtension,    settings.BlobTempExtension,
        settings.DataUpgradeExtension, settings.IndexUpgradeExtension, settings.BlobUpgradeExtension,
        settings.DataBackupExtension,  settings.IndexBackupExtension,  settings.BlobBackupExtension};
    std::vector<std::string> names;
    engine.FileServices().Files.GetFileNames(true, "*", true, true, names);
    for (const std::string& name : names) {
        // Names start with the owning process: "DESK4120/orders.dat" gives the process "DESK4120".
        // A name without a delimiter has no owner to check and is skipped.
        const std::size_t delimiter = name.find_first_of("/\\");
        if (delimiter == std::string::npos)
            continue;
        const std::string process = name.substr(0, delimiter);
        // Tables of a process that is still connected are kept, so only what departed processes of
        // this computer left behind is deleted.
        if (!IsProcessOfComputer(process, computer) || FServerManager.ProcessConnected(process))
            continue;
        const std::size_t dot = name.find_last_of('.');
        // A dot before the delimiter belongs to the process part: in "DE.SK41/orders" the last dot
        // is at 2 and the delimiter at 7, so the file has no extension. The npos test is needed
        // because substr would throw on it.
        if (dot == std::string::npos || dot < delimiter)
            continue;
        // The dot stays in the text, so the configured extensions are compared with theirs
        // included.
        const std::string extension = name.substr(dot);
        if (std::none_of(extensions.begin(), extensions.end(),
                         [&](const std::string& e) { return rtl::CompareText(e, extension) == 0; }))
            continue;
        // Each file is tried on its own, so one failure does not stop the rest. The client gets 0
        // even if some tables stayed.
        try {
            engine.FileServices().Files.DeleteFile(name, true);
        } catch (...) {
            // A table still in use stays.
        }
    }
    SendResult(0);
}

void TQUELDAServerThread::HandlePasswords(std::uint16_t Code, TQUELDAServerSession& Session)
{
    TQUELDASessionManager& session = Session.SessionManager();
    // Serve sends only the three password codes here, so the last branch is the delete-all
    // request, which carries no text. These requests also run inside a callback, which lets a
    // client supply a password while its outer request waits.
    if (Code == REQUEST_ADDPASSWORD)
        session.AddPassword(FCodec.UnpackString());
    else if (Code == REQUEST_DELPASSWORD)
        session.DeletePassword(FCodec.UnpackString());
    else
        session.DeleteAllPasswords();
    SendResult(0);
}

void TQUELDAServerThread::HandleModifyUserPassword(TQUELDAServerSession& Session)
{
    const std::string user = FCodec.UnpackString();
    const std::string password = FCodec.UnpackString();
    // Users may change only their own password. Another name never reaches the configuration,
    // because the comparison is made first, and both failures raise the same error.
    if (rtl::CompareText(user, Session.UserName()) != 0 ||
        !FServerManager.Config().ModifyUserPassword(user, password))
        GetEngineManager().RaiseError(QUELDA_REMOTENOUSER, {.RemoteName = ServerAddress(), .UserName = user});
    SendResult(0);
}

void TQUELDAServerThread::HandleNames(std::uint16_t Code, TQUELDAServerSession& Session)
{
    std::vector<std::string> names;
    // Both lists are asked for the session's own user, not for a name sent by the client.
    if (Code == REQUEST_GETDBNAMES)
        FServerManager.Config().GetDatabaseList(Session.UserName(), true, names);
    else
        FServerManager.Config().GetProcedureList(Session.UserName(), true, names);
    BeginReply(0);
    FCodec.PackStringList(names);
    EndReply();
}

void TQUELDAServerThread::HandleGetDatabaseUser(TQUELDAServerSession& Session)
{
    const std::string database = FCodec.UnpackString();
    const std::string user = FCodec.UnpackString();
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    TQUELDAEngineManager& engine = GetEngineManager();
    // Clients can ask only about their own rights. This check precedes the database lookup, so a
    // request for another user does not reveal whether the database exists.
    if (rtl::CompareText(user, Session.UserName()) != 0)
        engine.RaiseError(QUELDA_REMOTENODBUSER,
                          {.RemoteName = ServerAddress(), .UserName = user, .DatabaseName = database});
    std::string description;
    std::string path;
    // Only the result counts here; description and path are filled because the call hands them
    // out. A missing database and a user without an entry in it give different errors.
    if (!config.GetDatabase(database, description, path))
        engine.RaiseError(QUELDA_REMOTENODB, {.RemoteName = ServerAddress(), .DatabaseName = database});
    std::int32_t rights = 0;
    if (!config.GetDatabaseUser(database, user, rights))
        engine.RaiseError(QUELDA_REMOTENODBUSER,
                          {.RemoteName = ServerAddress(), .UserName = user, .DatabaseName = database});
    // The reply is begun only after every check has passed, as an error leaves by exception and
    // Serve sends it as a reply of its own.
    BeginReply(0);
    FCodec.PackValue<std::int32_t>(rights);
    EndReply();
}

void TQUELDAServerThread::HandleServerFacts(std::uint16_t Code)
{
    BeginReply(0);
    // Serve routes just four codes here, so the default branch is the UTC time. Both times travel
    // as doubles, and no session is needed for any of the answers.
    switch (Code) {
    case REQUEST_GETSERVERNAME:
        FCodec.PackString(FServerManager.Name());
        break;
    case REQUEST_GETSERVERDESC:
        FCodec.PackString(FServerManager.Description());
        break;
    case REQUEST_GETDATETIME:
        FCodec.PackValue<double>(FServerManager.Now());
        break;
    default:
        FCodec.PackValue<double>(FServerManager.GetUTCDateTime());
        break;
    }
    EndReply();
}
