// Remote client: connecting, logging in and out, reconnecting, sending a
// request and reading its reply with the session-level callbacks, the
// repeat rule after a lost connection, progress and trace events.
#include "engine/foundation/remote/RemoteClient.h"

#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/remote/MessageIO.h"
#include "engine/foundation/session/Session.h"
#include "platform/rtl/DateTime.h"

#include <algorithm>

using namespace kvx::wire;

namespace {

// Runs the client end of a remote session over one socket and one codec. Connect opens the socket
// and obtains the session ID, server version and login salt, which Login and Reconnect need.
// Exchange is the usual path for a request: it takes the session lock, makes sure of a connection,
// packs, and calls SendReceive, whose Receive answers callbacks until the final reply. Disconnect
// keeps the session's identity, so that Reconnect can resume it and the pending request can go out
// again. Only one request may use the codec at a time, which the session lock ensures.
constexpr std::size_t ShortStringLength = 255;

// Cuts at 255 bytes, the most a single length byte can express; shorter text comes back whole.
std::string Short(const std::string& Text)
{
    return Text.substr(0, ShortStringLength);
}

} // namespace

// Tells SendReceiveWith whether a request may go out twice when its reply was lost. The listed
// codes mostly read, so a second run does no harm; adding a user is not listed, as the first copy
// may have taken effect. Unlisted codes count as not repeatable.
bool kvx::wire::IsRepeatableRequest(std::uint16_t Code)
{
    switch (Code) {
    case REQUEST_GETTABLENAMES:
    case REQUEST_REFRESH:
    case REQUEST_TABLEEXISTS:
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_GETUSERNAMES:
    case REQUEST_GETUSER:
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES:
    case REQUEST_GETDB:
    case REQUEST_GETPROC:
    case REQUEST_GETDBUSERNAMES:
    case REQUEST_GETPROCUSERNAMES:
    case REQUEST_GETDBUSER:
    case REQUEST_GETPROCUSER:
    case REQUEST_GETEVENTNAMES:
    case REQUEST_GETEVENT:
    case REQUEST_GETCONFIG:
    case REQUEST_GETLOGCOUNT:
    case REQUEST_GETLOGRECORD:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETUPTIME:
    case REQUEST_GETMEMORYUSAGE:
    case REQUEST_GETMAINPORT:
    case REQUEST_GETADMINPORT:
    case REQUEST_GETMAINADDRESS:
    case REQUEST_GETMAINTHREADCACHESIZE:
    case REQUEST_GETADMINADDRESS:
    case REQUEST_GETADMINTHREADCACHESIZE:
    case REQUEST_GETSESSIONS:
    case REQUEST_GETCONNECTEDSESSIONS:
    case REQUEST_GETSESSIONINFO:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
    case REQUEST_ROLLBACKTRANS:
        return true;
    default:
        return false;
    }
}

// Classifies by code alone, without looking at whether a transaction is open. A code that is not
// listed counts as not writing.
bool kvx::wire::MayWriteInTransaction(std::uint16_t Code)
{
    switch (Code) {
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_IMPORTTABLE:
    case REQUEST_LOADFROMSTREAM:
    case REQUEST_EXECUTESTMT:
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK:
        return true;
    default:
        return false;
    }
}

// Searching backwards from position 0 can only match at the start, so this is a prefix test: text
// after the phrase is accepted, text before it is not. An empty message passes on the code alone.
bool kvx::wire::IsNoTransactionRefusal(std::uint16_t Code, const std::string& Message)
{
    return Code == QUELDA_SQLEXEC && (Message.empty() || Message.rfind("No transaction in progress", 0) == 0);
}

TQUELDARemoteClient::TQUELDARemoteClient(TQUELDASessionManager& Session)
    : FSession(Session), FCodec(Session.EngineManager())
{
}

// The ping goes first, as Disconnect then destroys the socket it could still be using.
TQUELDARemoteClient::~TQUELDARemoteClient()
{
    StopPing();
    Disconnect();
}

// Values above 9 are lowered to 9 without an error, so 12 is stored as 9.
void TQUELDARemoteClient::SetCompression(std::uint8_t Value)
{
    FCodec.SetCompression(std::min<std::uint8_t>(Value, 9));
}

std::string TQUELDARemoteClient::GetRemoteLocation() const
{
    return Host.empty() ? Address : Host;
}

// The version is held in ten-thousandths. 40900 splits into 4 and 900, the latter is padded to
// "0900" and loses trailing zeros down to two digits, giving "4.09"; 50000 gives "5.00". The sign
// is set aside first so that division and remainder work on a positive number.
std::string TQUELDARemoteClient::GetRemoteEngineVersion() const
{
    const std::int64_t raw = FRemoteEngineVersion < 0 ? -FRemoteEngineVersion : FRemoteEngineVersion;
    std::string decimals = std::to_string(raw % 10000);
    decimals.insert(0, 4 - decimals.size(), '0');
    while (decimals.size() > 2 && decimals.back() == '0')
        decimals.pop_back();
    return (FRemoteEngineVersion < 0 ? "-" : "") + std::to_string(raw / 10000) + "." + decimals + " Build " +
           std::to_string(FRemoteEngineBuildNumber);
}

void TQUELDARemoteClient::RaiseCommLost()
{
    FSession.EngineManager().RaiseError(QUELDA_REMOTECOMMLOST, {.RemoteName = GetRemoteLocation()});
}

// Costs nothing but the test when tracing is off. Connection events carry only the common fields;
// the request fields are filled for teRequest and the reply fields for teReply.
void TQUELDARemoteClient::Trace(TQUELDATraceEventType Event, std::uint32_t Elapsed, std::uint16_t RequestCode,
                                std::int32_t RequestSize, std::uint16_t ResultCode, std::int32_t ReplySize)
{
    if (!Tracing || !OnTrace)
        return;
    TQUELDATraceRecord record;
    record.DateTime = rtl::Now();
    record.EventType = Event;
    record.ElapsedTime = Elapsed;
    record.RemoteEncryption = FSession.IsEncrypted();
    record.RemoteCompression = FCodec.Compression();
    record.RemoteHost = Short(Host);
    record.RemoteAddress = Short(Address);
    record.RemotePort = Port;
    record.RemoteService = Short(Service);
    record.RemoteUser = Short(UserName);
    TQUELDAEngineManager& engine = FSession.EngineManager();
    if (Event == teRequest) {
        record.RemoteRequestID = RequestCode;
        record.RemoteRequestName = Short(engine.TranslateRequestConstant(RequestCode));
        record.RemoteRequestSize = RequestSize;
    } else if (Event == teReply) {
        record.RemoteReplyResultID = ResultCode;
        record.RemoteReplyResultName = Short(engine.TranslateErrorConstant(ResultCode));
        record.RemoteReplySize = ReplySize;
    }
    try {
        OnTrace(record);
    } catch (...) {
        // A trace handler cannot stop the exchange it watches.
    }
}

// --- Connection ----------------------------------------------------------------------

void TQUELDARemoteClient::OpenSocket(TQUELDATraceEventType Event)
{
    const std::uint32_t start = TickCountMS();
    auto socket = std::make_unique<TQUELDAClientSocket>();
    socket->SetPort(Port);
    socket->SetHost(Host);
    socket->SetAddress(Address);
    socket->SetService(Service);
    // Handed to FSocket before it is opened: if Open throws, the callers' Disconnect releases it.
    // FConnected is still false then, so no teDisconnect event is traced for a connection that
    // never came up.
    FSocket = std::move(socket);
    FSocket->Open(false);
    FConnected = true;
    Trace(Event, ElapsedTicks(start, TickCountMS()));
}

void TQUELDARemoteClient::Connect()
{
    if (FConnected)
        return;
    TQUELDAEngineManager& engine = FSession.EngineManager();
    try {
        // A new connection is a new session, so the refusals and identity of the previous one are
        // forgotten. Without this, an earlier FSessionGone would make each later Reconnect fail at
        // once.
        FReconnectStopAsking = false;
        FSessionGone = false;
        FRemoteID = 0;
        FRemoteUniqueID.clear();
        FLoginSalt.clear();
        OpenSocket(teConnect);
        const auto digest = MD5String(FSession.EncryptPassword()).Bytes();
        FEncryptData = QUELDACryptoInit(engine.CipherHooks(), digest.data(), static_cast<std::uint32_t>(digest.size()));
        // The codec receives the address of FEncryptData, so this member must stay in place while
        // the codec is in use.
        FCodec.SetCipher(&FEncryptData);
        FCodec.SetIsEncrypted(FSession.IsEncrypted());
        FCodec.SetInitializingConnection(true);
    } catch (...) {
        Disconnect();
        // Whatever failed while opening the socket or preparing the cipher reaches the caller as
        // the one connect error with the server's location.
        engine.RaiseError(QUELDA_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
    }
    StartRemoteRequest();
    try {
        CheckForConnection(true);
        SetRequestCode(REQUEST_CONNECTPARAMS);
        BeginPack();
        FCodec.PackValue<std::int64_t>(EngineVersion);
        FCodec.PackBool(FSession.IsEncrypted());
        PackString(kvx::ProcessText());
        FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(CurrentThreadID()));
        EndPack();
        // Send and Receive are called directly, not through SendReceive: there is no session yet
        // that a reconnect could resume, so a failure here is not repeated.
        Send();
        std::uint16_t callback = 0;
        Receive(callback);
        if (GetResultCode() != 0) {
            const std::uint16_t code = GetResultCode();
            Disconnect();
            engine.RaiseError(code, {.RemoteName = GetRemoteLocation()});
        }
        FRemoteID = FCodec.UnpackValue<std::int32_t>();
        FRemoteEngineVersion = FCodec.UnpackValue<std::int64_t>();
        // Set before the remaining fields are read. The version just received decides which of
        // them the reply contains, and skipping one of these tests would shift every read after
        // it.
        FCodec.SetPeerVersion(FRemoteEngineVersion);
        FRemoteEngineBuildNumber =
            FRemoteEngineVersion >= VersionBuildNumber ? FCodec.UnpackValue<std::int32_t>() : 0;
        FCodec.SkipUnpack();  // the server's edition
        if (FRemoteEngineVersion >= VersionUniqueID)
            FRemoteUniqueID = UnpackString();
        // A server of this engine adds the connection's login salt.
        if (FRemoteEngineVersion >= VersionUniqueID &&
            FCodec.RemainingReplySize() >= static_cast<std::int32_t>(4 + kvx::wire::LoginSaltSize)) {
            std::string salt = UnpackString();
            // A string of any other length is read but not kept; the login then uses the session's
            // ordinary cipher.
            if (salt.size() == kvx::wire::LoginSaltSize)
                FLoginSalt = std::move(salt);
        }
    } catch (...) {
        FCodec.SetInitializingConnection(false);
        EndRemoteRequest();
        throw;
    }
    FCodec.SetInitializingConnection(false);
    EndRemoteRequest();
}

// May be called in any state. It leaves the session ID, the unique ID and FLoggedIn alone, since
// Reconnect and Logout still rely on them.
void TQUELDARemoteClient::Disconnect()
{
    if (FConnected) {
        const std::uint32_t start = TickCountMS();
        try {
            if (FSocket)
                FSocket->Close();
        } catch (...) {
            // The connection is gone either way.
        }
        Trace(teDisconnect, ElapsedTicks(start, TickCountMS()));
        FConnected = false;
    }
    // Outside the test because a socket whose Open failed exists without FConnected being set.
    FSocket.reset();
}

// Leaves FConnected true and the socket object in place, so the next Send or ReadReply discovers
// the loss and takes the same path as for a real one.
void TQUELDARemoteClient::ChaosDisconnect()
{
    if (FSocket) {
        try {
            FSocket->Close();
        } catch (...) {
            // Simulates a dropped line: nothing to report.
        }
    }
}

void TQUELDARemoteClient::Abandon()
{
    StopPing();
    StartRemoteRequest();
    // Taking the lock lets a running exchange finish first. With this flag set a later
    // HandleReconnect aborts instead of reconnecting, and with FLoggedIn cleared a later Logout
    // returns at once.
    FReconnectStopAsking = true;
    FLoggedIn = false;
    Disconnect();
    EndRemoteRequest();
}

void TQUELDARemoteClient::Reconnect()
{
    if (FConnected)
        return;
    TQUELDAEngineManager& engine = FSession.EngineManager();
    // The server has already said that it does not know this session; asking again would only open
    // a socket to hear the same answer.
    if (FSessionGone)
        engine.RaiseError(QUELDA_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
    try {
        OpenSocket(teReconnect);
    } catch (...) {
        Disconnect();
        engine.RaiseError(QUELDA_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
    }
    FCodec.SetInitializingConnection(true);
    // The reconnect message is packed in the same codec as the request that is waiting to be sent.
    // Saving and restoring it on both paths lets the caller send that request afterwards.
    const TQUELDAWireCodec::SavedRequest saved = FCodec.SaveRequest();
    try {
        SetRequestCode(REQUEST_RECONNECT);
        BeginPack();
        FCodec.PackValue<std::int64_t>(EngineVersion);
        // The session ID, and the unique ID for servers that gave one, name the session to resume.
        // Both stem from Connect and are empty or 0 without it.
        FCodec.PackValue<std::int32_t>(FRemoteID);
        FCodec.PackBool(FSession.IsEncrypted());
        PackString(kvx::ProcessText());
        FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(CurrentThreadID()));
        if (FRemoteEngineVersion >= VersionUniqueID)
            PackString(FRemoteUniqueID);
        EndPack();
        Send();
        std::uint16_t callback = 0;
        Receive(callback);
    } catch (...) {
        FCodec.RestoreRequest(saved);
        FCodec.SetInitializingConnection(false);
        throw;
    }
    FCodec.RestoreRequest(saved);
    FCodec.SetInitializingConnection(false);
    if (GetResultCode() != 0) {
        const std::uint16_t code = GetResultCode();
        Disconnect();
        // The server's 11280 to a reconnect: it has no such session.
        if (code == QUELDA_REMOTECONNECT)
            FSessionGone = true;
        engine.RaiseError(code, {.RemoteName = GetRemoteLocation()});
    }
}

// The return value says only that a handler was called; its answer is in Continue and StopAsking.
bool TQUELDARemoteClient::CheckReconnect(bool& Continue, bool& StopAsking)
{
    if (!OnReconnect)
        return false;
    OnReconnect(Continue, StopAsking);
    return true;
}

// Without a handler it reconnects unasked. EAbort means that no reconnect was wanted, while a
// failed attempt raises an engine error from Reconnect.
void TQUELDARemoteClient::HandleReconnect()
{
    if (FReconnectStopAsking)
        throw rtl::EAbort();
    // Nothing to ask about: that session cannot come back.
    if (FSessionGone)
        Reconnect();
    bool proceed = true;
    if (OnReconnect) {
        OnReconnect(proceed, FReconnectStopAsking);
        if (!proceed)
            throw rtl::EAbort();
        // The handler's wish not to be asked again holds only together with a refusal; once it
        // agrees to proceed, the next loss asks again.
        FReconnectStopAsking = false;
    }
    Reconnect();
}

// Interactive decides whether the user's handler may be asked; without it a lost connection is
// restored or an error is raised.
void TQUELDARemoteClient::CheckForConnection(bool Interactive)
{
    if (FConnected)
        return;
    if (Interactive)
        HandleReconnect();
    else
        Reconnect();
}

// --- Login and logout ------------------------------------------------------------------

void TQUELDARemoteClient::SendLogin()
{
    const std::size_t userLength = UserName.size();
    const std::size_t passwordLength = Password.size();
    const std::size_t a = std::min<std::size_t>(ShortStringLength, userLength);
    const std::size_t b = std::min<std::size_t>(ShortStringLength, passwordLength);
    // Space for both texts and their two length bytes, rounded up to a multiple of 8 for the
    // cipher. A name of 5 and a password of 6 bytes give (5 + 6 + 2 + 7) / 8 * 8 = 16: 13 bytes
    // used, 3 left zero. The untruncated lengths are used, so cut texts always fit.
    const std::size_t n = (userLength + passwordLength + 2 + 7) / 8 * 8;
    std::vector<std::uint8_t> block(n, 0);
    block[0] = static_cast<std::uint8_t>(a);
    std::copy_n(UserName.begin(), a, block.begin() + 1);
    block[1 + a] = static_cast<std::uint8_t>(b);
    std::copy_n(Password.begin(), b, block.begin() + 2 + static_cast<std::ptrdiff_t>(a));
    // Under the connection's salt when the server sent one: a recorded
    // login then logs in on no other connection.
    if (FLoginSalt.empty()) {
        QUELDAEncrypt(FSession.EngineManager().CipherHooks(), FEncryptData, block.data(),
                      static_cast<std::uint32_t>(block.size()));
    } else {
        // The salted key gets a context of its own. FEncryptData must not be changed here, because
        // the codec goes on using it for the messages themselves.
        const auto key = kvx::wire::SaltedLoginKey(MD5String(FSession.EncryptPassword()), FLoginSalt);
        TQUELDACipherContext cipher = QUELDACryptoInit(FSession.EngineManager().CipherHooks(), key.data(),
                                                       static_cast<std::uint32_t>(key.size()));
        QUELDAEncrypt(FSession.EngineManager().CipherHooks(), cipher, block.data(),
                      static_cast<std::uint32_t>(block.size()));
    }
    SetRequestCode(REQUEST_LOGIN);
    BeginPack();
    FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(n));
    Pack(block.data(), static_cast<std::int32_t>(n));
    // Goes only with a block under the salted key, so the receiver can tell the two forms apart.
    if (!FLoginSalt.empty())
        PackString(std::string(kvx::wire::LoginSaltedMarker));
    EndPack();
    Send();
    // A refusal may come plain, whatever the key (kvx::wire::IsPlainLoginRefusal).
    FCodec.SetAcceptPlainRefusal(true);
    kvx::TScopeGuard plainOnlyHere([this] { FCodec.SetAcceptPlainRefusal(false); });
    std::uint16_t callback = 0;
    Receive(callback);
    plainOnlyHere.Release();
}

// Asks OnLogin whenever the name or password is empty. Known values are tried first without
// asking; three invalid logins in a row end the connection.
void TQUELDARemoteClient::Login()
{
    constexpr int MaxLoginRequests = 3;
    TQUELDAEngineManager& engine = FSession.EngineManager();
    for (int failures = 0;;) {
        if (UserName.empty() || Password.empty()) {
            if (!OnLogin || !OnLogin(UserName, Password)) {
                Disconnect();
                throw rtl::EAbort();
            }
        }
        SendLogin();
        const std::uint16_t code = GetResultCode();
        if (code == 0) {
            FLoggedIn = true;
            // Login does not end through EndRemoteRequest, so it clears the exchanged login data
            // from the buffers itself.
            FCodec.ResetBuffers();
            StartPing();
            return;
        }
        // Only a wrong name or password is worth another try; any other refusal would be the same
        // next time.
        if (code != QUELDA_REMOTEINVLOGIN) {
            Disconnect();
            engine.RaiseError(code, {.RemoteName = GetRemoteLocation(), .UserName = UserName});
        }
        // Emptying both makes the next round ask the handler. Without a handler that round ends in
        // EAbort, so wrong stored values are reported as an abort and not as an invalid login.
        UserName.clear();
        Password.clear();
        if (++failures == MaxLoginRequests) {
            Disconnect();
            engine.RaiseError(QUELDA_REMOTEINVLOGIN, {.RemoteName = GetRemoteLocation()});
        }
    }
}

void TQUELDARemoteClient::Logout()
{
    if (!FLoggedIn)
        return;
    // Stopped before the lock is taken, as in Abandon, so that no new ping is started while the
    // session is being closed.
    StopPing();
    StartRemoteRequest();
    try {
        CheckForConnection(true);
        SetRequestCode(REQUEST_LOGOUT);
        BeginPack();
        EndPack();
        try {
            Send();
        } catch (...) {
            // One more try on a fresh connection. Reconnect restores the codec's request, so the
            // second Send carries the logout again. No reply is read in either case.
            HandleReconnect();
            Send();
        }
    } catch (...) {
        // Logging out never fails: the server drops a session it cannot reach.
    }
    FLoggedIn = false;
    EndRemoteRequest();
    Disconnect();
}

// --- Exchanges --------------------------------------------------------------------------

void TQUELDARemoteClient::StartRemoteRequest()
{
    FSessionLock.lock();
}

// Buffers are reset while the lock is still held; the next holder must not find the old request or
// reply. Whatever a caller needs from the reply has to be unpacked before this.
void TQUELDARemoteClient::EndRemoteRequest()
{
    FCodec.ResetBuffers();
    FSessionLock.unlock();
}

// LastReported belongs to the caller and lasts for one message. With a step of 10 and 20 reported
// last, 29 percent is passed over, 31 is reported, and the next report comes at 41 or later.
void TQUELDARemoteClient::Progress(const TQUELDASendReceiveEvent& Event, std::int32_t Done, std::int32_t Total,
                                   std::uint16_t& LastReported)
{
    if (!Event || FPinging || Total <= 0)
        return;
    // The product is formed in 64 bits: in 32 bits, Done * 100 would overflow from about 21
    // million bytes on.
    const auto percent = static_cast<std::uint16_t>(static_cast<std::int64_t>(Done) * 100 / Total);
    if (percent >= LastReported + FSession.ProgressPercent()) {
        Event(Done, percent);
        LastReported = percent;
    }
}

// Handlers see 0 at the start and 100 at the end whatever the progress step is; a ping is hidden
// from them. On failure the connection is dropped before the error is raised, so the next request
// starts with a reconnect.
void TQUELDARemoteClient::Send()
{
    const std::uint32_t start = TickCountMS();
    const std::int32_t total = FCodec.RequestHeader().TotalSize;
    if (OnSend && !FPinging)
        OnSend(0, 0);
    std::uint16_t reported = 0;
    const bool sent = FSocket && kvx::wire::WriteMessage(FSocket->Socket(), FCodec,
                                                         [&](std::int32_t Done, std::int32_t Total) {
                                                             Progress(OnSend, Done, Total, reported);
                                                         });
    if (!sent) {
        Disconnect();
        RaiseCommLost();
    }
    if (OnSend && !FPinging)
        OnSend(total, 100);
    Trace(teRequest, ElapsedTicks(start, TickCountMS()), FCodec.RequestHeader().Code, total);
}

TQUELDARemoteClient::ReadResult TQUELDARemoteClient::ReadReply()
{
    const std::uint32_t start = TickCountMS();
    if (!FSocket || !FSocket->Opened())
        return ReadResult::Failed;
    const std::int32_t wait = static_cast<std::int32_t>(TimeOut) * 1000;
    // Waiting first, without reading, keeps a slow server apart from a broken line: after TimedOut
    // the caller may simply wait again. TimeOut is in seconds, so 180 becomes 180,000
    // milliseconds.
    if (!FSocket->Socket().WaitForData(wait))
        return ReadResult::TimedOut;
    if (OnReceive && !FPinging)
        OnReceive(0, 0);
    std::uint16_t reported = 0;
    std::int32_t total = 0;
    const TQUELDAReadResult result = kvx::wire::ReadMessage(FSocket->Socket(), FCodec, wait,
                                                             [&](std::int32_t Done, std::int32_t Total) {
                                                                 total = Total;
                                                                 Progress(OnReceive, Done, Total, reported);
                                                             });
    // Data had already arrived, so a timeout reported here is silence at the start of or within a
    // message. That leaves no clean point to resume from and counts as a failure.
    if (result != TQUELDAReadResult::Received)
        return ReadResult::Failed;
    if (OnReceive && !FPinging)
        OnReceive(total, 100);
    Trace(teReply, ElapsedTicks(start, TickCountMS()), 0, 0, FCodec.GetResultCode(), FCodec.ReplyHeader().TotalSize);
    return ReadResult::Received;
}

// Replaces the request held by the codec, which is why SendReceiveWith keeps a copy of the
// original for a repeat.
void TQUELDARemoteClient::SendCallbackResponse(const std::function<void()>& Items)
{
    SetRequestCode(REQUEST_CALLBACKRESPONSE);
    BeginPack();
    Items();
    EndPack();
    Send();
}

// Returns at the final reply, whose result code the caller still has to check, or at a callback
// type it does not handle, with that type in CallbackType and the reply still open for unpacking.
void TQUELDARemoteClient::Receive(std::uint16_t& CallbackType)
{
    for (;;) {
        switch (ReadReply()) {
        case ReadResult::TimedOut: {
            bool stayConnected = false;
            if (OnTimeout)
                OnTimeout(stayConnected);
            // Staying connected starts another full wait without sending anything again. With no
            // handler the answer is no, and the connection is closed because a late reply would be
            // taken for that of the next request.
            if (stayConnected)
                continue;
            Disconnect();
            throw rtl::EAbort();
        }
        case ReadResult::Failed:
            Disconnect();
            RaiseCommLost();
        case ReadResult::Received:
            break;
        }
        if (GetResultCode() != QUELDA_REMOTECALLBACK)
            return;
        CallbackType = FCodec.UnpackValue<std::uint16_t>();
        if (CallbackType == QUELDA_CALLBACK_PASSWORD) {
            const bool answer = FSession.AskForPassword();
            SendCallbackResponse([&] { FCodec.PackBool(answer); });
        } else if (CallbackType == QUELDA_CALLBACK_PROCEDUREPROGRESS) {
            const std::string status = UnpackString();
            const auto percent = FCodec.UnpackValue<std::uint16_t>();
            bool abort = FCodec.UnpackBool();
            // Limited before it is narrowed to a byte: 300 becomes 255, where a plain cast would
            // give 44.
            FSession.DoProcedureProgress(status, static_cast<std::uint8_t>(std::min<std::uint16_t>(percent, 255)),
                                         abort);
            SendCallbackResponse([&] { FCodec.PackBool(abort); });
        } else {
            return;
        }
    }
}

void TQUELDARemoteClient::SendReceiveWith(const std::function<void()>& ReceiveReply)
{
    // Taken before the first Send, since callback responses and a reconnect both pack into the
    // same codec.
    const TQUELDAWireCodec::SavedRequest request = FCodec.SaveRequest();
    for (int attempt = 1;; ++attempt) {
        bool sent = false;
        try {
            Send();
            sent = true;
            ReceiveReply();
            return;
        } catch (const rtl::EAbort&) {
            if (sent && !IsRepeatableRequest(request.Header.Code))
                ++FLostReplies;
            // Raised from inside a handler, so the sibling handler below does not catch it: an
            // exchange given up after a timeout is not repeated, even for a repeatable code.
            RaiseCommLost();
        } catch (const EQUELDAEngineError& e) {
            if (sent && e.ErrorCode() == QUELDA_REMOTECOMMLOST && !IsRepeatableRequest(request.Header.Code))
                ++FLostReplies;
            // A failed Send may be tried again for any code, but a request that went out only if
            // it is repeatable. Losing the reply to a user list leads to a second try; losing the
            // reply to an added user raises the error. The second attempt is the last.
            if (e.ErrorCode() != QUELDA_REMOTECOMMLOST || attempt == 2 ||
                (sent && !IsRepeatableRequest(request.Header.Code)))
                throw;
        }
        try {
            HandleReconnect();
        } catch (const rtl::EAbort&) {
            RaiseCommLost();
        }
        // Counts only requests that had gone out completely before; one whose Send failed is not a
        // repeat.
        if (sent)
            ++FRepeatedRequests;
        // Reconnect gives back what the codec held when it began, which may be a callback
        // response, so the original request is put back here.
        FCodec.RestoreRequest(request);
    }
}

void TQUELDARemoteClient::SendReceive()
{
    SendReceiveWith([this] {
        std::uint16_t callback = 0;
        Receive(callback);
    });
}

// Items and Reply may be empty. Reply runs only after the result code was found to be good, so a
// server error leaves the caller's outputs unset, and it runs before the buffers are reset.
void TQUELDARemoteClient::Exchange(std::uint16_t Code, const std::function<void()>& Items,
                                   const std::function<void()>& Reply)
{
    StartRemoteRequest();
    try {
        // Done before packing, so that a refused or failed reconnect ends the exchange before
        // Items runs.
        CheckForConnection(true);
        SetRequestCode(Code);
        BeginPack();
        if (Items)
            Items();
        EndPack();
        SendReceive();
        CheckForException();
        if (Reply)
            Reply();
    } catch (...) {
        // The lock must be given back on errors too, or the next request would wait on it.
        EndRemoteRequest();
        throw;
    }
    EndRemoteRequest();
}
