// Connection thread: the connection loop, receiving and opening requests,
// replies, error replies and callbacks.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/remote/MessageIO.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// The largest compression byte a request may carry: units the body's
// level, tens the level asked for the reply.
constexpr std::uint8_t MaxRequestCompression = 99;

} // namespace

// Takes the codec's engine from the manager, so the member order matters to the caller only in
// that the manager must outlive this thread: FServerManager is kept as a reference and used until
// the connection ends.
TQUELDABaseServerThread::TQUELDABaseServerThread(TQUELDAServerManager& Manager, TQUELDAServerSocketWrapper& Server)
    : TQUELDAServerClientThread(Server), FServerManager(Manager), FCodec(Manager.Engine())
{
    // Each connection's codec gets the same budget object of the manager, so the request memory of
    // all connections is counted together and not per connection.
    FCodec.SetMemoryBudget(&Manager.RequestMemoryBudget());
}

TQUELDABaseServerThread::~TQUELDABaseServerThread()
{
    StopAndWait();
}

// Waits here already and does not leave it to the base destructor: once this destructor is done,
// the members of this class are gone and virtual calls no longer reach it, so the thread must not
// be running a request by then.
TQUELDAServerThread::~TQUELDAServerThread()
{
    StopAndWait();
}

TQUELDAAdminThread::~TQUELDAAdminThread()
{
    StopAndWait();
}

// The configured time-out counted in units of TimeoutUnitMs: with a unit of 1000, a Timeout of 180
// gives 180000 ms. It is worked out anew at each call, so a changed configuration counts from the
// next Receive, while the send limit set in Initialize stays for the whole connection.
std::uint32_t TQUELDABaseServerThread::WaitMs() const
{
    return static_cast<std::uint32_t>(FServerManager.Config().Timeout()) * kvx::server::TimeoutUnitMs.load();
}

// Shuts the socket down but leaves its wrapper in place, because the loops go on asking it for
// Connected. Nothing may be thrown from here: ServeConnection calls it inside a catch block, and
// an exception there would skip Reset and UnregisterConnection.
void TQUELDABaseServerThread::CloseConnection()
{
    try {
        if (TQUELDASocketWrapper* socket = ClientSocket())
            socket->Shutdown();
    } catch (...) {
        // Closed either way.
    }
}

// Ends the receiving half alone: a receive that waits returns at once with the end of the stream,
// while a reply under way can still be sent.
void TQUELDABaseServerThread::EndReceiving()
{
    if (TQUELDASocketWrapper* socket = ClientSocket(); socket != nullptr && socket->Handle() != -1)
        ::shutdown(socket->Handle(), SHUT_RD);
}

// Tells main from administration by the identity of the server socket that accepted the
// connection; the stop handling and the removal of folders from error texts depend on it.
bool TQUELDABaseServerThread::ServesMain() const
{
    return &Server() == &FServerManager.MainServerSocket();
}

// A session that another connection has taken over counts as gone too, even when this socket is
// still open: the reply built here would no longer reach the client that holds the session.
bool TQUELDABaseServerThread::ClientGone(const TQUELDABaseSession& Session) const
{
    if (!Session.AttachedTo(this))
        return true;
    TQUELDASocketWrapper* socket = ClientSocket();
    if (socket == nullptr || socket->Handle() == -1)
        return true;
    // The client waits for the reply and sends nothing meanwhile: the end
    // of its half of the connection (or a reset) is all that can show.
    pollfd end{socket->Handle(), POLLRDHUP, 0};
    // The zero time-out makes this a look and not a wait. POLLHUP, POLLERR and POLLNVAL are
    // reported without being asked for, so only POLLRDHUP stands in the request, but all four are
    // tested in the answer.
    return ::poll(&end, 1, 0) > 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// To be called after a request got what it waited for and before its reply: while the client is
// there it does nothing. Otherwise Undo runs first and the error is raised last, so that the
// request ends there and goes on with nothing it has just given back.
void TQUELDABaseServerThread::UndoForGoneClient(const TQUELDABaseSession& Session, const std::function<void()>& Undo)
{
    if (!ClientGone(Session))
        return;
    Undo();
    Log(lcWarning, leNone, "The client gave up waiting for its request; what the request took was given back",
        Session.UserName(), Session.Handle());
    GetEngineManager().RaiseError(QUELDA_REMOTECOMMLOST, {.RemoteName = ServerAddress()});
}

// --- Connection loop ----------------------------------------------------------------------------

void TQUELDABaseServerThread::ServeConnection()
{
    TQUELDASocketWrapper* socket = ClientSocket();
    if (Terminated() || socket == nullptr || !socket->Connected())
        return;
    try {
        Initialize();
    } catch (const std::exception& e) {
        LogInternal(std::string("Internal error [") + e.what() + "]");
    }
    // The main server's stop ends the lock waits of its requests at once
    // and the connection's receiving (a connection that comes while it
    // stops too).
    FServerManager.RegisterConnection(this);
    if (ServesMain())
        QUELDASetLockWaitEnd(&FServerManager.StopFlag());
    while (!Terminated() && socket->Connected()) {
        // Starts as 2 so that an exception in Receive, which leaves the value untouched, ends the
        // connection just as a failed read does.
        int received = 2;
        try {
            received = Receive();
        } catch (const std::exception& e) {
            LogInternal(std::string("Internal error receiving request [") + e.what() + "]");
        }
        // A time-out (0) and a failure (2) are treated alike: both end the connection, and the
        // session can stay behind for a reconnect.
        if (received != 1) {
            CloseConnection();
            break;
        }
        // An exception that gets this far was not turned into an error reply, so the client's side
        // of the exchange is unknown; the connection is closed and not used for another request.
        try {
            ProcessReceive();
        } catch (const std::exception& e) {
            LogException(e, {}, {});
            LogInternal(std::string("Internal error processing request [") + e.what() + "]");
            CloseConnection();
            break;
        }
    }
    // What the end of the connection does (the session detached, a dead
    // one's transactions rolled back) waits for its locks as always.
    QUELDASetLockWaitEnd(nullptr);
    // Guarded on its own, so that a failure in here cannot keep the connection from being taken
    // out of the manager's two lists below.
    try {
        Reset();
    } catch (const std::exception& e) {
        LogInternal(std::string("Internal error [") + e.what() + "]");
    }
    // A no-show that never logged in is still in the pending list at this point; for a logged-in
    // connection ProcessReceive has removed it already.
    FServerManager.RemovePendingConnection(this);
    FServerManager.UnregisterConnection(this);
}

// Gives every per-connection field its starting value before the first request, then readies the
// codec. The cipher is set up at once, but the codec starts unenciphered and stays so until
// FClientEncrypted is set.
void TQUELDABaseServerThread::Initialize()
{
    FInitializingConnection = true;
    FSessionHandle = 0;
    FCloseAfterSend = false;
    FClientVersion = 0;
    FClientEncrypted = false;
    FClientUniqueID.clear();
    FLoginSalt.clear();
    FClientProcess.clear();
    FClientThread = 0;
    FCallbackDepth = 0;
    FLoggedIn = false;
    FRefusedLogins = 0;
    FUnreadableLogin = false;
    FQuietEnd = false;
    FPendingConnectLog.clear();
    TQUELDASocketWrapper* socket = ClientSocket();
    // Both addresses are read once, while the socket is connected; the login throttle, the log
    // entries and the error texts use these copies, also after the connection has closed.
    FClientAddress = socket->RemoteAddress();
    FServerAddress = socket->LocalAddress();
    if (FServerAddress.empty())
        FServerAddress = FServerManager.Name();
    // Until its login the connection counts against the bound of such
    // connections (the oldest beyond it is closed).
    FServerManager.AddPendingConnection(this, *socket);
    // Sends give up after the time-out like receives do.
    timeval limit{};
    // Splits the milliseconds for the socket option: 2500 ms become 2 seconds and 500000
    // microseconds.
    limit.tv_sec = static_cast<time_t>(WaitMs() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(WaitMs() % 1000 * 1000);
    ::setsockopt(socket->Handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const auto key = FServerManager.EncryptionDigest().Bytes();
    FClientEncryptionData = QUELDACryptoInit(FServerManager.Engine().CipherHooks(), key.data(),
                                             static_cast<std::uint32_t>(key.size()));
    // The codec keeps a pointer to this member, so Reset must take the pointer away before it
    // clears the cipher data.
    FCodec.SetCipher(&FClientEncryptionData);
    FCodec.SetIsEncrypted(false);
    FCodec.SetInitializingConnection(true);
    FCodec.SetPeerVersion(0);
    FCodec.SetCompression(0);
}

void TQUELDABaseServerThread::Reset()
{
    // A connection of refused logins only ends without a line of its own.
    FQuietEnd = !FPendingConnectLog.empty() && FRefusedLogins > 0 && !FLoggedIn;
    // With the text gone, the flush below writes nothing. In the other cases a line still held
    // back is written now, so a connection that ended without sending a request is logged too.
    if (FQuietEnd)
        FPendingConnectLog.clear();
    FlushConnectLog();
    FCodec.SetCipher(nullptr);
    FClientEncryptionData = {};
    FCodec.ResetBuffers();
    FInitializingConnection = false;
    FCloseAfterSend = false;
}

// Returns 1 when there is a request to process, 0 when no frame came in time and 2 when the
// connection cannot go on. 1 also stands for an unreadable login: then FUnreadableLogin is set and
// FRequestCode still holds the code of an earlier request.
int TQUELDABaseServerThread::Receive()
{
    TQUELDASocketWrapper* socket = ClientSocket();
    // Set again before each request, because replies change the codec's state: SendLoginRefusal
    // switches the cipher off in the codec but leaves FClientEncrypted as it was.
    FCodec.SetIsEncrypted(FClientEncrypted);
    FCodec.SetInitializingConnection(FInitializingConnection);
    // Before the login a request is small; after it the server's maximum
    // bounds the message and its inflated body alike.
    const std::int32_t limit = FLoggedIn ? FServerManager.MaxRequestSize() : TQUELDAServerManager::MaxRequestBeforeLogin;
    FCodec.SetMaxMessageSize(limit);
    const auto wait = static_cast<std::int32_t>(WaitMs());
    if (!socket->Connected())
        return 2;
    // Before the login each request must arrive whole within the login
    // time-out, however slowly its bytes trickle in.
    TQUELDAReadDeadline deadline;
    // After the login the deadline stays unset and only the time-out passed as wait limits the
    // reads.
    if (!FLoggedIn)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FServerManager.LoginTimeoutMs());
    // Frame and body come through the connection's receive buffer: a request
    // that arrived whole costs one receive call, and no poll precedes it.
    std::uint8_t frame[kvx::wire::FrameSize];
    switch (kvx::wire::ReadFrame(*socket, frame, wait, deadline)) {
    case TQUELDAReadResult::TimedOut:
        return 0;
    case TQUELDAReadResult::Failed:
        return 2;
    case TQUELDAReadResult::Received:
        break;
    }
    // The size is signed on the wire, so a negative value is refused along with one above the
    // limit, before it can serve as a length.
    const std::int32_t announced = TQUELDAWireCodec::GetValue<std::int32_t>(frame + 16);
    if (announced > limit || announced < 0) {
        // Refused before a byte of it beyond the socket's fixed receive
        // buffer is read, or a buffer is made for it.
        Log(lcWarning, leNone,
            "Request too large (" + std::to_string(announced) + " bytes, at most " + std::to_string(limit) +
                "), connection closed");
        return 2;
    }
    // Tells the two kinds of failure apart: when ReadBody fails although all bytes arrived (Done
    // has reached Total), the contents could not be read; when bytes are missing, the connection
    // failed.
    bool whole = false;
    const auto arrived = [&whole](std::int32_t Done, std::int32_t Total) { whole = Done >= Total; };
    if (!kvx::wire::ReadBody(*socket, FCodec, frame, wait, arrived, deadline))
        return NoteUnreadableRequest(whole) ? 1 : 2;
    // 99 still passes, 100 does not. Text deciphered under the wrong key can yield any header, so
    // a value out of range is handled as an unreadable request and can still be answered as a
    // refused login.
    if (FCodec.ReplyHeader().Compression > MaxRequestCompression)
        return NoteUnreadableRequest(true) ? 1 : 2;
    FRequestCode = FCodec.ReplyHeader().Code;
    // Of a compression byte of 61 the 1 is the level of the body just read and the 6 the level
    // asked for the reply; from here on the codec packs with the latter.
    FCodec.SetCompression(kvx::wire::RequestedLevel(FCodec.ReplyHeader().Compression));
    return 1;
}

// Decides whether a request that could not be read is answered or ends the connection. True needs
// all of it: the body arrived in full, the cipher is on, the first exchange is over and nobody has
// logged in.
bool TQUELDABaseServerThread::NoteUnreadableRequest(bool Whole)
{
    // Only the connection's own cipher makes a whole request unreadable
    // before the login: the client enciphers under another key.
    if (!Whole || !FClientEncrypted || FInitializingConnection || FLoggedIn)
        return false;
    // Picked up and cleared by ProcessReceive, which then ignores the request code and answers
    // with a login refusal.
    FUnreadableLogin = true;
    return true;
}

bool TQUELDABaseServerThread::Send()
{
    TQUELDASocketWrapper* socket = ClientSocket();
    return socket != nullptr && kvx::wire::WriteMessage(*socket, FCodec);
}

// Runs one request from its code to the sent reply. The handlers only build the reply in the
// codec; it is sent here, at one place, after the pending list has been brought up to date.
void TQUELDABaseServerThread::ProcessReceive()
{
    try {
        // Cleared first, so that a request whose handler builds no reply, such as a ping during
        // the stop, sends nothing instead of the reply before it.
        FReplyBuilt = false;
        const std::uint16_t code = FRequestCode;
        // Only a login may be refused without the connect's line.
        if (!FUnreadableLogin && code != REQUEST_LOGIN)
            FlushConnectLog();
        if (FUnreadableLogin) {
            FUnreadableLogin = false;
            RefuseUnreadableLogin();
        } else if (ServesMain() && FServerManager.Stopped()) {
            // The main server stops: nothing new is begun. The request is
            // told the stop (a ping and a logout expect no reply).
            if (code != REQUEST_PING && code != REQUEST_LOGOUT)
                SendStopping();
        } else {
            HandleReceive(code, false);
        }
        // A login just accepted takes the connection off the bound for connections without login;
        // any other exchange before that only touches its entry.
        if (FLoggedIn)
            FServerManager.RemovePendingConnection(this);
        else
            FServerManager.TouchPendingConnection(this);
        TQUELDASocketWrapper* socket = ClientSocket();
        if (!Terminated() && socket->Connected() && FReplyBuilt) {
            // Send comes first in the condition, so a reply marked with FCloseAfterSend goes out
            // before the connection closes. The plain start ends only below, after this send, so
            // the reply that attaches the session still goes out under the starting rules.
            if (!Send() || FCloseAfterSend)
                CloseConnection();
        }
        // The first exchange that attaches a session ends the plain start
        // of the connection.
        if (FSessionHandle != 0)
            FInitializingConnection = false;
    } catch (...) {
        // Both ways out empty the buffers, so nothing of one request is carried into the next. The
        // exception goes on to ServeConnection, which logs it and closes the connection.
        FCodec.ResetBuffers();
        throw;
    }
    FCodec.ResetBuffers();
}

bool TQUELDABaseServerThread::AdmitLogin(bool WellFormed, const std::string& User, const std::string& Password,
                                         const std::string& InvalidText, const std::string& ThrottledText)
{
    // The password is looked at first, and in the same way whether the name
    // exists or not; the throttle then decides whether a right login is
    // held (its name was guessed where it comes from) and how a refusal is
    // answered: a held name as held, whatever the password (so that the
    // answer tells no password, and the user why he waits), any other by
    // its address alone (so that the answer tells neither a name that
    // exists nor a right key).
    bool exists = false;
    // Filled by CheckLogin; the decision below rests on its result and on exists alone.
    std::string stored;
    // A block that cannot be read costs the same look (under no name).
    const bool right =
        FServerManager.Config().CheckLogin(WellFormed ? User : std::string(), Password, exists, stored) && WellFormed;
    // A block that could not be read never counts as an existing name, whatever the look under the
    // empty name gave.
    exists = exists && WellFormed;
    TQUELDALoginThrottle& throttle = FServerManager.LoginThrottle();
    const TQUELDALoginThrottle::Verdict verdict = throttle.Assess(FClientAddress, User, WellFormed, exists);
    // True sends no reply and notes nothing with the throttle: the caller goes on with the login
    // and reports it through NoteAcceptedLogin.
    if (right && !verdict.Held)
        return true;
    if (verdict.Held)
        LogRepeatedRefusal(leAddressBlock, ThrottledText, User);
    else
        Log(lcWarning, leInvalidLogin, InvalidText, User);
    // The order matters: a held name is told before a delayed address, and only when neither
    // applies does the client read that the login was invalid.
    SendLoginRefusal(verdict.NameHeld         ? QUELDA_REMOTENAMEHELD
                     : verdict.AddressDelayed ? QUELDA_REMOTEADDRESSBLOCK
                                              : QUELDA_REMOTEINVLOGIN);
    // Noted after the verdict was taken, so this failure cannot change its own answer; a delay it
    // brings about shows from the next login on.
    const std::int64_t delay = throttle.NoteRefused(FClientAddress, User, WellFormed, exists, verdict.NameHeld);
    if (delay > 0 && !verdict.Held)
        Log(lcWarning, leInvalidLogin,
            "Logins delayed for " + std::to_string(delay) + " seconds after repeated invalid logins", User);
    // Counts per connection, apart from the throttle's counts per address and name. With a maximum
    // of 3, the third refusal is still sent and then closes the connection. Reset reads the
    // counter too, to recognise a connection of refused logins only.
    if (++FRefusedLogins >= TQUELDAServerManager::MaxConnectionLoginFailures) {
        if (!verdict.Held)
            Log(lcWarning, leInvalidLogin, "Connection closed after repeated invalid logins", User);
        FCloseAfterSend = true;
    }
    return false;
}

void TQUELDABaseServerThread::NoteAcceptedLogin(const std::string& User)
{
    FServerManager.LoginThrottle().NoteAccepted(FClientAddress, User);
}

// Takes the same path as a wrong password, with the same look, throttle and count of refusals. The
// result can be ignored: with WellFormed false AdmitLogin never returns true.
void TQUELDABaseServerThread::RefuseUnreadableLogin()
{
    AdmitLogin(false, {}, {},
               "Invalid login, the request cannot be deciphered with the server's encryption key (the client uses "
               "another key)",
               ServesMain() ? "Login throttled" : "Admin login throttled");
}

// The cipher is switched off between the two calls because BeginReply sets it from
// FClientEncrypted. Before the login the refusal thus goes out in plain, so that a client with
// another key can read why it was refused.
void TQUELDABaseServerThread::SendLoginRefusal(std::uint16_t Code)
{
    BeginReply(Code);
    if (!FLoggedIn)
        FCodec.SetIsEncrypted(false);
    EndReply();
}

// Only holds the line back. It is written by the first log entry that is not a refused login, by
// the first request other than a login, or at the end of the connection.
void TQUELDABaseServerThread::LogConnectAccepted(const std::string& Text)
{
    FPendingConnectLog = Text;
}

void TQUELDABaseServerThread::FlushConnectLog()
{
    if (FPendingConnectLog.empty())
        return;
    // The text is taken out and the member emptied before Log is called, because Log itself calls
    // FlushConnectLog for this kind of entry: with the member still filled the two would call each
    // other without end. The clear is needed as a moved-from string has no defined contents.
    const std::string text = std::move(FPendingConnectLog);
    FPendingConnectLog.clear();
    Log(lcInformation, leConnect, text);
}

void TQUELDABaseServerThread::NoteRefusedReconnect()
{
    FServerManager.LoginThrottle().NoteRefusedReconnect(FClientAddress);
}

// True means the reconnect has been answered and the connection will close after the reply, so the
// caller must build nothing more; false means nothing was done.
bool TQUELDABaseServerThread::RejectThrottledReconnect(const std::string& Text, std::int32_t LogSession)
{
    if (!FServerManager.LoginThrottle().ReconnectThrottled(FClientAddress))
        return false;
    LogRepeatedRefusal(leAddressBlock, Text, {}, LogSession);
    SendResult(QUELDA_REMOTEADDRESSBLOCK);
    FCloseAfterSend = true;
    FClientEncrypted = false;
    return true;
}

// Keeps repeated refusals from flooding the log: LogThrottled decides whether this one is written
// and says how many were left out. After 12 unlogged ones the entry ends with "(12 more from the
// network ... since the last entry)"; with none left out the text stands alone.
void TQUELDABaseServerThread::LogRepeatedRefusal(std::uint8_t EventType, const std::string& Text,
                                                 const std::string& User, std::int32_t LogSession)
{
    std::int64_t unlogged = 0;
    if (!FServerManager.LoginThrottle().LogThrottled(FClientAddress, Text, unlogged))
        return;
    Log(lcWarning, EventType,
        unlogged == 0 ? Text
                      : Text + " (" + std::to_string(unlogged) + " more from the network " +
                            TQUELDALoginThrottle::NetworkOf(FClientAddress) + " since the last entry)",
        User, LogSession);
}

// The fallback for a thread that handles no requests of its own: whatever the code, the client is
// told that the request is invalid.
void TQUELDABaseServerThread::HandleReceive(std::uint16_t, bool)
{
    SendInvalidRequest();
}

// --- Replies ------------------------------------------------------------------------------------

void TQUELDABaseServerThread::BeginReply(std::uint16_t ResultCode)
{
    // The connection's settings must be in the codec before packing begins. What a reply carries
    // is packed between BeginReply and EndReply.
    PrepareReply();
    FCodec.SetRequestCode(ResultCode);
    FCodec.BeginPack();
}

// Completes the reply in the codec without sending it. FReplyBuilt tells ProcessReceive, or the
// loop in Callback, that there is something to send.
void TQUELDABaseServerThread::EndReply()
{
    FCodec.EndPack();
    FReplyBuilt = true;
}

void TQUELDABaseServerThread::SendResult(std::uint16_t ResultCode)
{
    BeginReply(ResultCode);
    EndReply();
}

void TQUELDABaseServerThread::PrepareReply()
{
    FCodec.SetPeerVersion(FClientVersion);
    FCodec.SetIsEncrypted(FClientEncrypted);
    FCodec.SetInitializingConnection(FInitializingConnection);
}

void TQUELDABaseServerThread::SendInvalidRequest()
{
    PrepareReply();
    FCodec.PackErrorBody(QUELDA_REMOTEINVREQUEST, {});
    EndReply();
}

// The reply is the last one of the connection: FCloseAfterSend lets it go out and then ends the
// connection.
void TQUELDABaseServerThread::SendStopping()
{
    PrepareReply();
    FCodec.PackErrorBody(QUELDA_REMOTECOMMLOST, {.Message = kvx::server::ServerStoppingText});
    EndReply();
    FCloseAfterSend = true;
}

void TQUELDABaseServerThread::SendException(const std::exception& E, const std::string& UserName,
                                            const std::string& Info)
{
    // Logged before anything is cut, so the log keeps the error's full text with its folders, and
    // it keeps the real cause also when the client is only told of the stop.
    LogException(E, UserName, Info);
    // A request that fails while the main server stops was ended by the
    // stop (its lock wait, above all): the client is told that.
    if (ServesMain() && FServerManager.Stopped()) {
        SendStopping();
        return;
    }
    PrepareReply();
    // An engine error passes on its code and the names it carries, so that the client can raise
    // the same error; any other exception has only its text and goes out under
    // QUELDA_REMOTEUNKNOWN.
    if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&E)) {
        kvx::EngineErrorDetails details;
        // An error about another user (one being added) names that user.
        details.UserName = engine->ErrorUserName().empty() ? UserName : engine->ErrorUserName();
        details.DatabaseName = engine->ErrorDatabaseName();
        details.TableName = engine->ErrorTableName();
        details.FieldName = engine->ErrorFieldName();
        details.IndexName = engine->ErrorIndexName();
        details.Message = engine->ErrorMessage();
        details.ProcedureName = engine->ErrorProcedureName();
        details.EventName = engine->ErrorEventName();
        details.Line = engine->ErrorLine();
        details.Column = engine->ErrorColumn();
        FCodec.PackErrorBody(engine->ErrorCode(), ClientErrorDetails(details));
    } else {
        FCodec.PackErrorBody(QUELDA_REMOTEUNKNOWN, ClientErrorDetails({.Message = E.what()}));
    }
    EndReply();
}

// Keeps the server's folder names from the main server's clients. The list is put together anew
// for each error, so it follows changes to the configuration; Details is a copy, and the caller's
// error stays whole.
kvx::EngineErrorDetails TQUELDABaseServerThread::ClientErrorDetails(kvx::EngineErrorDetails Details) const
{
    // The administration's clients set the folders up themselves.
    if (!ServesMain())
        return Details;
    std::vector<std::string> folders;
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    std::vector<std::string> databases;
    config.GetAllDatabaseList(databases);
    for (const std::string& name : databases) {
        std::string description;
        std::string path;
        // A name whose entry cannot be read, say because it was deleted after the list was
        // fetched, is passed over.
        if (config.GetDatabase(name, description, path))
            folders.push_back(kvx::server::UsedPath(path));
    }
    folders.push_back(kvx::server::UsedPath(config.TemporaryDirectory()));
    folders.push_back(GetTempDirectory());
    Details.TableName = kvx::server::WithoutFolder(Details.TableName);
    Details.Message = kvx::server::WithoutFolders(Details.Message, std::move(folders));
    return Details;
}

// "/srv/db/orders" gives "orders", and a name without a delimiter comes back unchanged. Both kinds
// of slash count, whichever stands last.
std::string kvx::server::WithoutFolder(const std::string& Name)
{
    const std::size_t delimiter = Name.find_last_of("/\\");
    return delimiter == std::string::npos ? Name : Name.substr(delimiter + 1);
}

// Cuts each folder out of the text. With "/srv/db", "cannot open /srv/db/orders" becomes "cannot
// open orders", while "/srv/db is full" becomes "db is full". The order by length matters: were
// "/srv/db" cut before "/srv/db/temp", the path "/srv/db/temp/x" would leave "temp/x" and not "x".
std::string kvx::server::WithoutFolders(std::string Text, std::vector<std::string> Folders)
{
    for (std::string& folder : Folders) {
        std::replace(folder.begin(), folder.end(), '\\', '/');
        // Trailing delimiters go, so that the test of the character after a match works; the root
        // "/" keeps its one character.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
    }
    // The longest first: a folder inside another is left out whole.
    std::sort(Folders.begin(), Folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : Folders) {
        // Leaves out the root, which would match every path delimiter, and an empty folder, which
        // find would report at every position.
        if (folder.size() < 2)
            continue;
        const std::string last = WithoutFolder(folder);
        for (std::size_t at = Text.find(folder); at != std::string::npos; at = Text.find(folder, at)) {
            const std::size_t end = at + folder.size();
            // Only the whole folder: "/srv/a" is not "/srv/ab".
            if (end < Text.size() && Text[end] != '/' && Text[end] != '\\' &&
                (std::isalnum(static_cast<unsigned char>(Text[end])) != 0 || Text[end] == '_' || Text[end] == '-')) {
                at = end;
                continue;
            }
            // When a delimiter follows, it goes together with the folder and only the rest of the
            // path remains; otherwise the folder's own last name takes its place, so that the
            // sentence still names something.
            const bool file = end < Text.size() && (Text[end] == '/' || Text[end] == '\\');
            Text.replace(at, folder.size() + (file ? 1 : 0), file ? std::string() : last);
            // After a removed path prefix the search goes on at the same place in the shortened
            // text; after a replacement it skips the inserted name. Either way the rest to be
            // searched gets shorter, so the loop ends.
            at += file ? 0 : last.size();
        }
    }
    return Text;
}

void TQUELDABaseServerThread::LogException(const std::exception& E, const std::string& UserName,
                                           const std::string& Info)
{
    if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&E)) {
        const std::uint16_t code = engine->ErrorCode();
        // These engine errors leave no line in the log. The client still gets them, since
        // SendException builds its reply regardless of what is logged here.
        if (code == 8708 || code == 8709 || code == 8710 || code == 9729)
            return;
    }
    std::string text = std::string("Engine error [") + E.what() + "]";
    if (!Info.empty())
        text += " Additional info [" + Info + "]";
    Log(lcError, leNone, text, UserName);
}

void TQUELDABaseServerThread::Log(std::uint8_t Category, std::uint8_t EventType, const std::string& Text,
                                  const std::string& User, std::int32_t SessionID)
{
    // The connect's line comes first, unless this line is a refused login.
    if (EventType != leInvalidLogin && EventType != leAddressBlock)
        FlushConnectLog();
    TQUELDALogEntry entry;
    entry.Category = static_cast<TLogCategory>(Category);
    entry.EventType = static_cast<TLogEventType>(EventType);
    // A negative SessionID stands for the session attached to this connection; 0 and above are
    // logged as given, for entries about another session.
    entry.SessionID = SessionID < 0 ? FSessionHandle.load() : SessionID;
    entry.ThreadID = ThreadID();
    entry.RequestCode = FRequestCode;
    entry.User = User;
    entry.Encrypted = FClientEncrypted;
    entry.Address = FClientAddress;
    entry.ClientVersion = FClientVersion;
    entry.Text = Text;
    FServerManager.LogEvent(entry);
}

void TQUELDABaseServerThread::LogInternal(const std::string& Text)
{
    Log(lcError, leNone, Text);
}

// --- Callbacks ----------------------------------------------------------------------------------

bool TQUELDABaseServerThread::Callback(std::uint16_t Kind, const std::function<void()>& Items, bool Wait,
                                       const std::function<void()>& Answer)
{
    TQUELDASocketWrapper* socket = ClientSocket();
    if (socket == nullptr || !socket->Connected())
        return false;
    // A callback is sent in the middle of a request and uses the same codec, request code and
    // reply flag. They are saved here and put back on both ways out, so that the interrupted
    // request can go on reading its items and build its own reply.
    const TQUELDAWireCodec::SavedRequest saved = FCodec.SaveRequest();
    const std::uint16_t savedCode = FRequestCode;
    const bool savedBuilt = FReplyBuilt;
    ++FCallbackDepth;
    bool answered = false;
    try {
        PrepareReply();
        FCodec.BeginCallback(Kind);
        if (Items)
            Items();
        FCodec.EndPack();
        const bool sent = Send();
        // Without Wait the result is always false, and a failed send is passed over here. With
        // Wait a failed send closes the connection, as no answer can come any more.
        if (Wait) {
            if (!sent)
                CloseConnection();
            while (sent && !Terminated() && socket->Connected()) {
                const int received = Receive();
                // A time-out ends the wait just as a lost connection does: the answer counts as
                // not given, and the caller's preset value decides.
                if (received != 1)
                    break;
                if (FRequestCode == REQUEST_CALLBACKRESPONSE) {
                    if (Answer)
                        Answer();
                    answered = true;
                    break;
                }
                FReplyBuilt = false;
                // While its callback is open the client may send requests of its own before it
                // answers. They are handled here, within the outer request, and the second
                // argument tells the handler so.
                HandleReceive(FRequestCode, true);
                if (Terminated() || !socket->Connected())
                    break;
                // Replies to such requests are sent here because ProcessReceive is still busy with
                // the outer request. A ping gets none, even when the handler built one.
                if (FReplyBuilt && FRequestCode != REQUEST_PING && !Send())
                    CloseConnection();
            }
        }
    } catch (...) {
        --FCallbackDepth;
        FCodec.RestoreRequest(saved);
        FRequestCode = savedCode;
        FReplyBuilt = savedBuilt;
        throw;
    }
    --FCallbackDepth;
    FCodec.RestoreRequest(saved);
    FRequestCode = savedCode;
    FReplyBuilt = savedBuilt;
    return answered;
}

bool TQUELDABaseServerThread::PasswordCallback()
{
    // Stays false when no answer comes, so a lost client counts as a refused password.
    bool result = false;
    Callback(QUELDA_CALLBACK_PASSWORD, nullptr, true, [&] { result = FCodec.UnpackBool(); });
    return result;
}

// Sent without waiting: the work goes on at once, and the client has no say in it.
void TQUELDABaseServerThread::ProgressCallback(std::uint16_t PercentDone)
{
    Callback(QUELDA_CALLBACK_PROGRESS, [&] { FCodec.PackValue<std::uint16_t>(PercentDone); }, false, nullptr);
}

void TQUELDABaseServerThread::AbortProgressCallback(std::uint16_t PercentDone, bool& Abort)
{
    if (Terminated()) {
        Abort = true;
        return;
    }
    const bool given = Abort;
    // Preset to true, so that the work is aborted when the client does not answer. The caller's
    // own value travels along in the callback but does not decide in that case.
    bool result = true;
    Callback(
        QUELDA_CALLBACK_ABORTPROGRESS,
        [&] {
            FCodec.PackValue<std::uint16_t>(PercentDone);
            FCodec.PackBool(given);
        },
        true, [&] { result = FCodec.UnpackBool(); });
    Abort = result;
}

void TQUELDABaseServerThread::SteppedProgressCallback(const std::string& Step, std::uint16_t PercentDone)
{
    Callback(
        QUELDA_CALLBACK_STEPPEDPROGRESS,
        [&] {
            FCodec.PackString(Step);
            FCodec.PackValue<std::uint16_t>(PercentDone);
        },
        false, nullptr);
}

void TQUELDABaseServerThread::LogCallback(const std::string& Message)
{
    Callback(QUELDA_CALLBACK_LOG, [&] { FCodec.PackString(Message); }, false, nullptr);
}

void TQUELDABaseServerThread::DataLostCallback(std::uint8_t Cause, const std::string& Context, bool& Continue,
                                               bool& StopAsking)
{
    if (Terminated()) {
        Continue = false;
        return;
    }
    const bool givenContinue = Continue;
    const bool givenStop = StopAsking;
    // Without an answer the operation does not continue, while StopAsking keeps the value the
    // caller gave.
    bool answerContinue = false;
    bool answerStop = StopAsking;
    Callback(
        QUELDA_CALLBACK_DATALOST,
        [&] {
            FCodec.PackValue<std::uint8_t>(Cause);
            FCodec.PackString(Context);
            FCodec.PackBool(givenContinue);
            FCodec.PackBool(givenStop);
        },
        true,
        [&] {
            answerContinue = FCodec.UnpackBool();
            answerStop = FCodec.UnpackBool();
        });
    Continue = answerContinue;
    StopAsking = answerStop;
}

void TQUELDABaseServerThread::ProcedureProgressCallback(const std::string& Status, std::uint8_t PercentDone,
                                                        bool& Abort)
{
    if (Terminated()) {
        Abort = true;
        return;
    }
    const bool given = Abort;
    // As with the abortable progress, no answer means abort.
    bool result = true;
    Callback(
        QUELDA_CALLBACK_PROCEDUREPROGRESS,
        [&] {
            FCodec.PackString(Status);
            // Widened from the 8-bit parameter: the percentage takes two bytes in this callback as
            // in the other progress callbacks.
            FCodec.PackValue<std::uint16_t>(PercentDone);
            FCodec.PackBool(given);
        },
        true, [&] { result = FCodec.UnpackBool(); });
    Abort = result;
}

bool TQUELDABaseServerThread::FilterCallback(const void* RecordBuffer, std::int32_t RecordSize,
                                             std::int32_t RecordNumber, std::int32_t CursorHandle)
{
    // A record the client gives no answer on does not pass the filter.
    bool result = false;
    Callback(
        QUELDA_CALLBACK_FILTER,
        [&] {
            FCodec.Pack(RecordBuffer, RecordSize);
            FCodec.PackValue<std::int32_t>(RecordNumber);
            // The handle is packed only for clients from that version on; to an older one it would
            // be an item it does not expect.
            if (FClientVersion >= kvx::wire::VersionFilterCursorHandle)
                FCodec.PackValue<std::int32_t>(CursorHandle);
        },
        true, [&] { result = FCodec.UnpackBool(); });
    return result;
}
