// The client half of a remote session: the connection to the database
// server (connect, login, logout, reconnect to the same server session),
// one exchange at a time under the session lock (send a request, answer the
// server's password and procedure-progress callbacks, read the reply), the
// time-out, progress and trace events, the keep-alive ping, and the session
// requests (settings, memory tables, databases, passwords). Owned by its
// session manager; other layers send their own requests through it.
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/net/Socket.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/foundation/threads/Sync.h"
#include "engine/foundation/threads/ThreadTimer.h"
#include "engine/foundation/threads/Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TQUELDASessionManager;
class TQUELDARemoteClient;

enum TQUELDATraceEventType : std::uint8_t { teConnect, teReconnect, teDisconnect, teRequest, teReply };

// One trace event (strings are cut to 255 characters).
struct TQUELDATraceRecord {
    double DateTime = 0;  // when it happened (days since 1899-12-30)
    TQUELDATraceEventType EventType = teConnect;
    std::uint32_t ElapsedTime = 0;  // ms
    bool RemoteEncryption = false;
    std::uint8_t RemoteCompression = 0;
    std::string RemoteHost;
    std::string RemoteAddress;
    std::int32_t RemotePort = 0;
    std::string RemoteService;
    std::string RemoteUser;
    std::uint16_t RemoteRequestID = 0;
    std::string RemoteRequestName;
    std::int32_t RemoteRequestSize = 0;
    std::uint16_t RemoteReplyResultID = 0;
    std::string RemoteReplyResultName;
    std::int32_t RemoteReplySize = 0;
};

// Returns false to cancel the login; may fill user name and password.
using TQUELDALoginEvent = std::function<bool(std::string& UserName, std::string& Password)>;
using TQUELDATimeoutEvent = std::function<void(bool& StayConnected)>;
using TQUELDASendReceiveEvent = std::function<void(std::int32_t NumBytes, std::uint16_t PercentDone)>;
using TQUELDATraceEvent = std::function<void(const TQUELDATraceRecord& Trace)>;
using TQUELDAReconnectEvent = std::function<void(bool& Continue, bool& StopAsking)>;

// The ping thread of a session: sends request 1 each time it is signalled.
class TQUELDAPingThread : public TQUELDAThread {
public:
    explicit TQUELDAPingThread(TQUELDARemoteClient& Owner);
    ~TQUELDAPingThread() override;
    void Ping() { FEvent.Signal(); }
    void Terminate() override;

protected:
    void ThreadMain() override;

private:
    TQUELDARemoteClient& FOwner;
    TQUELDAEvent FEvent;
};

class TQUELDARemoteClient : public TQUELDASessionRemote {
public:
    // A disconnected client of Session: address "127.0.0.1", port 12005,
    // time-out 300 s, ping off with an interval of 60 s.
    explicit TQUELDARemoteClient(TQUELDASessionManager& Session);
    // Stops the ping and disconnects (no logout).
    ~TQUELDARemoteClient() override;
    TQUELDARemoteClient(const TQUELDARemoteClient&) = delete;
    TQUELDARemoteClient& operator=(const TQUELDARemoteClient&) = delete;

    TQUELDASessionManager& Session() const { return FSession; }
    TQUELDAWireCodec& Codec() { return FCodec; }

    // --- Connection settings (change them while disconnected) --------------
    std::string Host;
    std::string Address = "127.0.0.1";
    std::int32_t Port = 12005;
    std::string Service;
    std::string UserName;
    std::string Password;
    // Seconds to wait for the first bytes of a reply, and for each further
    // piece of it.
    std::uint16_t TimeOut = 300;
    bool Tracing = false;
    // Requested compression level of bodies (0..9).
    std::uint8_t Compression() const { return FCodec.Compression(); }
    void SetCompression(std::uint8_t Value);
    bool Ping() const { return FPing; }
    // Starts (when logged in) or stops the ping.
    void SetPing(bool Value);
    std::uint16_t PingInterval() const { return FPingInterval; }
    // Re-arms a running ping with the new interval.
    void SetPingInterval(std::uint16_t Value);

    TQUELDALoginEvent OnLogin;
    TQUELDATimeoutEvent OnTimeout;
    TQUELDASendReceiveEvent OnSend;
    TQUELDASendReceiveEvent OnReceive;
    TQUELDATraceEvent OnTrace;
    TQUELDAReconnectEvent OnReconnect;

    // --- Connection ------------------------------------------------------------
    // Opens the connection and runs the connect exchange (request 0); nothing
    // when connected. Raises 11280 naming the server when the socket cannot
    // be opened (unknown host, refused, time-out), or the refusal of the
    // server (11286, 11277, 11282, 11283, ...); disconnected afterwards.
    void Connect();
    // Logs in with UserName and Password, asking OnLogin when either is
    // empty and after each refusal. Raises 11287 after the third refused
    // login, another refusal's code (with the user name) at once; a missing
    // or declining handler aborts silently (rtl::EAbort). Disconnects on
    // every failure. Starts the ping when it is switched on.
    void Login();
    // Ends the server session (request 30) and disconnects; never raises.
    void Logout();
    // Closes and frees the socket.
    void Disconnect() override;
    // Closes the socket but still counts as connected (a dropped line).
    void ChaosDisconnect();
    // Gives up the server session (its server lost it, say by a restart):
    // stops the ping, disconnects and counts as logged out; until the next
    // Connect every request aborts at once (rtl::EAbort, 11276 from
    // SendReceive) instead of trying to reconnect, and Logout sends nothing.
    void Abandon();
    // Reopens the connection to the same server session (request 10); the
    // request in the send buffer is kept. Raises 11280, or the server's code.
    // A server that answers it no longer knows the session (restarted, or
    // the session expired) leaves the session gone: from then on until the
    // next Connect every reconnect raises 11280 at once, without asking and
    // without a connection to the server, and the ping sends nothing (each
    // refused try would count against this computer's address).
    void Reconnect();
    // Calls OnReconnect; false when unassigned.
    bool CheckReconnect(bool& Continue, bool& StopAsking);
    // Asks OnReconnect (a decline aborts silently, also every later call
    // when it chose to stop asking), then reconnects.
    void HandleReconnect();
    // When not connected: HandleReconnect (Interactive) or Reconnect.
    void CheckForConnection(bool Interactive);
    // The server refused a reconnect because it no longer knows the session.
    bool SessionGone() const { return FSessionGone; }

    // --- Exchanges ---------------------------------------------------------------
    // Enters / leaves the session lock (recursive); leaving sets both buffers
    // back to 65,536 bytes.
    void StartRemoteRequest();
    void EndRemoteRequest();
    // Sends the finished request; disconnects and raises 11276 on failure.
    void Send();
    // Reads messages until one that is not a password (0) or procedure
    // progress (7) callback: a reply, or a callback of another kind
    // (CallbackType, result code 11284) that the caller serves. Raises 11276
    // (disconnected) when reading fails or the connection ends; a time-out
    // that OnTimeout does not extend disconnects and aborts silently.
    void Receive(std::uint16_t& CallbackType);
    // Send and Receive; after a lost connection reconnects (asking) and
    // sends the same request once more when its send failed or it only
    // reads (IsRepeatableRequest); otherwise, or on the second failure,
    // 11276. A declined reconnect also gives 11276.
    void SendReceive();
    // The same rule around a caller's own receive loop.
    void SendReceiveWith(const std::function<void()>& ReceiveReply);

    // Codec steps, for the layers that send requests.
    void SetRequestCode(std::uint16_t Value) { FCodec.SetRequestCode(Value); }
    void BeginPack() { FCodec.BeginPack(); }
    void Pack(const void* Buffer, std::int32_t Size) { FCodec.Pack(Buffer, Size); }
    void PackString(const std::string& Value) { FCodec.PackString(Value); }
    void EndPack() { FCodec.EndPack(); }
    std::int32_t Unpack(void* Buffer, std::int32_t Size) { return FCodec.Unpack(Buffer, Size); }
    std::string UnpackString() { return FCodec.UnpackString(); }
    std::uint16_t GetResultCode() const { return FCodec.GetResultCode(); }
    // Raises the error a reply carries, naming this server.
    void CheckForException() { FCodec.CheckForException(GetRemoteLocation()); }
    [[noreturn]] void UnpackException() { FCodec.UnpackException(GetRemoteLocation()); }
    // Answers a callback: request 780 with Items packed by the caller.
    void SendCallbackResponse(const std::function<void()>& Items);

    // --- State ---------------------------------------------------------------------
    bool Connected() const override { return FConnected; }
    bool LoggedIn() const override { return FLoggedIn; }
    std::int32_t ServerVersion() const override { return static_cast<std::int32_t>(FRemoteEngineVersion); }
    std::int32_t RemoteID() const { return FRemoteID; }
    std::int64_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
    std::int32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
    const std::string& RemoteUniqueID() const { return FRemoteUniqueID; }
    // Host when set, else Address.
    std::string GetRemoteLocation() const;
    // "4.48 Build 7"; at least two decimals ("4.00 Build 0").
    std::string GetRemoteEngineVersion() const;
    bool Pinging() const { return FPinging; }
    // Exchanges whose request went out whole but whose answer was lost, so
    // that the server may have run it, counted from the client's making
    // (requests that are sent again after a lost answer do not count).
    std::uint32_t LostReplies() const { return FLostReplies; }
    // Exchanges whose request went out whole, whose answer was lost and
    // which were sent again on the new connection (IsRepeatableRequest):
    // the server may have run the first sending too.
    std::uint32_t RepeatedRequests() const { return FRepeatedRequests; }
    TQUELDAClientSocket* Socket() const { return FSocket.get(); }

    // --- Session requests (TQUELDASessionRemote) ------------------------------------
    void AddPassword(const std::string& Value) override;
    void DeletePassword(const std::string& Value) override;
    void DeleteAllPasswords() override;
    void OpenDatabase(const std::string& DatabaseName, bool KeepSharedTablesOpen, std::int32_t& RemoteID,
                      bool& ReadOnly) override;
    void CloseDatabase(std::int32_t RemoteID) override;
    void SetSessionParams() override;
    void RemoveAllRemoteMemoryTables(const std::string& ComputerName) override;

    // One whole exchange: under the session lock, CheckForConnection, the
    // request with the items Items packs, SendReceive, CheckForException,
    // then Reply reads the answer.
    void Exchange(std::uint16_t Code, const std::function<void()>& Items,
                  const std::function<void()>& Reply = nullptr);

private:
    friend class TQUELDAPingThread;
    enum class ReadResult { Received, TimedOut, Failed };
    void OpenSocket(TQUELDATraceEventType Event);
    ReadResult ReadReply();
    void Progress(const TQUELDASendReceiveEvent& Event, std::int32_t Done, std::int32_t Total,
                  std::uint16_t& LastReported);
    void Trace(TQUELDATraceEventType Event, std::uint32_t Elapsed, std::uint16_t RequestCode = 0,
               std::int32_t RequestSize = 0, std::uint16_t ResultCode = 0, std::int32_t ReplySize = 0);
    [[noreturn]] void RaiseCommLost();
    void StartPing();
    void StopPing();
    void PingTimer();
    void DoPing();
    void SendLogin();

    TQUELDASessionManager& FSession;
    TQUELDAWireCodec FCodec;
    TQUELDACipherContext FEncryptData;
    std::unique_ptr<TQUELDAClientSocket> FSocket;
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FLoggedIn{false};
    bool FReconnectStopAsking = false;
    std::atomic<bool> FSessionGone{false};
    std::atomic<std::uint32_t> FLostReplies{0};
    std::atomic<std::uint32_t> FRepeatedRequests{0};
    std::int32_t FRemoteID = 0;
    std::int64_t FRemoteEngineVersion = 0;
    std::int32_t FRemoteEngineBuildNumber = 0;
    std::string FRemoteUniqueID;
    // The connection's login salt from the connect reply (empty: the server
    // sent none, the login goes under the plain key).
    std::string FLoginSalt;
    std::recursive_mutex FSessionLock;
    bool FPing = false;
    std::uint16_t FPingInterval = 60;
    std::atomic<bool> FPinging{false};
    TQUELDAThreadTimer FPingTimer;
    std::unique_ptr<TQUELDAPingThread> FPingThread;
};

namespace kvx::wire {
// Requests that only read and carry their own position, and a transaction's
// rollback (which cannot undo anything twice): after a lost connection they
// are sent again even when the server may have run them.
bool IsRepeatableRequest(std::uint16_t Code);
// The message of 11276 when a transaction's end was sent but its answer was
// lost: the server may have committed it or not.
inline constexpr const char* TransactionOutcomeUnknown = "the outcome of the transaction is unknown";
// The server's refusal of a commit or rollback of a transaction it does not
// have (SQL's "No transaction in progress").
bool IsNoTransactionRefusal(std::uint16_t Code, const std::string& Message);
// Requests that may write rows inside the client's transaction: appends,
// changes and deletions of records and record blocks, BLOB writes, imports
// and loads, and statements (a SELECT's execution excepted by its caller).
// One of them whose answer was lost may have run or not, and nothing tells
// the client which: its transaction can no longer be committed as whole.
// Everything else a client sends inside a transaction changes no row of it
// (reads, positions, locks, filters, cursors, a statement's preparation),
// or is repeated after a lost answer, or ends the transaction itself
// (commit, rollback), or is refused there (whole-table work).
bool MayWriteInTransaction(std::uint16_t Code);
} // namespace kvx::wire
