// The database server's root object: the main and administration
// listeners, the configuration and its file, the session table with one lock
// per session, the cipher context of encrypted connections, the dead-session
// sweep and the scheduled-event scan, and the log entry point. The engine
// manager makes one through the factory that RegisterServerFactory installs
// (when the engine runs as the server) and frees it on Reset.
//
// Locks: FSessionsLock guards the table's membership and is held only for a
// lookup, never while a session's lock is awaited (a writer goes before
// readers that come after it: SessionTableLock.h); a session's lock is taken
// before the configuration's lock, which is taken before FLogSection.
// FAttachLock makes the connection-limit check and the attach of a session
// one step.
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/manager/ServerLinks.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/net/ServerSocket.h"
#include "engine/foundation/objects/HandleObjects.h"
#include "engine/foundation/remote/MemoryBudget.h"
#include "engine/foundation/threads/Sync.h"
#include "engine/foundation/threads/ThreadTimer.h"
#include "engine/server/ServerLog.h"
#include "engine/server/LoginThrottle.h"
#include "engine/server/SessionTableLock.h"
#include "engine/server/config/ServerConfiguration.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TQUELDAEngineManager;
class TQUELDABaseSession;
class TQUELDAServerSession;
class TQUELDAAdminSession;
class TQUELDABaseServerThread;

// Who a reconnecting client is: its session's unique ID when it sends one,
// else its process text and thread ID. An empty identity matches nothing.
struct TQUELDASessionIdentity {
    std::string UniqueID;
    std::string Process;
    std::int32_t Thread = 0;
};

class TQUELDAServerManager : public TQUELDABaseObject, public TQUELDAServerManagerLink {
public:
    static constexpr std::int32_t MaxSessions = 4096;
    static constexpr std::uint32_t SessionWait = 2000;  // ms
    static constexpr std::uint32_t ScheduledEventInterval = 60000;  // ms

    // Reads the configuration file and starts both timers; the listeners
    // stay closed. The file name gets the extension ".scf" ("quelhub.scf"
    // without a name); the password defaults to the engine's.
    TQUELDAServerManager(TQUELDAEngineManager& Engine, const TQUELDAServerArguments& Arguments);
    // Stops the timers and listeners, frees every session and writes the
    // configuration when it changed.
    ~TQUELDAServerManager() override;

    // --- TQUELDAServerManagerLink -----------------------------------------------
    std::string Name() const override { return FName; }
    TQUELDAServerConfiguration& Configuration() override { return *FConfiguration; }
    void StartAdminServer() override;
    void StopAdminServer() override;
    void StartMainServer() override;
    // Stops the main listener and ends its connections. Requests waiting
    // for a lock end at once (their lock waits watch StopFlag) and are told
    // the stop (error 11276 with ServerStoppingText), as is every request
    // that arrives meanwhile; each connection's reply goes out before it
    // closes, so whatever the clients did the stop takes moments, not the
    // lock time-outs (bounded by StopGrace for work that is no lock wait).
    // The sessions stay (a dead one's transactions roll back when it is
    // freed: the sweep, or the manager's end).
    void StopMainServer() override;
    double GetUTCDateTime() override;
    std::int64_t GetUpTime() override;
    double GetMemoryUsage() override { return 0; }
    std::int32_t GetServerSessionCount() override;
    std::int32_t GetConnectedServerSessionCount() override;
    bool GetServerSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info) override;
    bool DisconnectServerSession(std::int32_t SessionID) override;
    bool RemoveServerSession(std::int32_t SessionID) override;
    void SetDeadSessionInterval(std::uint32_t Milliseconds) override;

    TQUELDAEngineManager& Engine() const { return FEngine; }
    TQUELDAServerConfigurationStore& Config() const { return *FConfiguration; }
    const std::string& Description() const { return FDescription; }
    bool EncryptedOnly() const { return FEncryptedOnly; }
    // The cipher context of encrypted connections; each connection makes
    // its own from this key.
    const TMD5Digest& EncryptionDigest() const { return FEncryptionDigest; }
    // The key is the protocol's default one (no encryption password set):
    // anyone can read a login recorded under it. Connections from addresses
    // other than loopback are then refused unless DefaultKeyRemote.
    bool UsesDefaultKey() const { return FUsesDefaultKey; }
    bool DefaultKeyRemote() const { return FDefaultKeyRemote; }
    // Logins without the connection's salt (clients that know none) are
    // taken (true unless configured otherwise).
    bool PlainLogins() const { return FPlainLogins; }
    // 127.0.0.0/8, ::1 and their IPv4-mapped form.
    static bool IsLoopbackAddress(const std::string& Address);
    const std::string& ConfigFileName() const { return FConfigFileName; }
    // The ports as configured, and as bound while listening (port 0 picks
    // an ephemeral one).
    std::int32_t MainPort() const;
    std::int32_t AdminPort() const;
    // The listeners (their thread limits, for tests and the host).
    TQUELDAServerSocketWrapper& MainServerSocket() const { return *FMainServer; }
    TQUELDAServerSocketWrapper& AdminServerSocket() const { return *FAdminServer; }
    // The addresses as configured (empty: all addresses).
    const std::string& MainAddress() const { return FMainAddress; }
    const std::string& AdminAddress() const { return FAdminAddress; }
    bool Stopped() const { return FStopped; }
    // Set from the start of the main server's stop until its next start:
    // the end flag of its connection threads' lock waits.
    const std::atomic<bool>& StopFlag() const { return FStopped; }
    // How long a stop lets the connections of the main listener answer and
    // end by themselves before it closes them.
    static constexpr std::chrono::milliseconds StopGrace{5000};
    // The connections being served (their threads add and remove
    // themselves); one that joins while the main server stops has its
    // receiving ended at once.
    void RegisterConnection(TQUELDABaseServerThread* Thread);
    void UnregisterConnection(TQUELDABaseServerThread* Thread);

    // --- Time ------------------------------------------------------------------------
    // The server's local time: the clock tests set, else the system's.
    double Now() const;
    void SetClock(std::function<double()> Clock);

    // --- Log -------------------------------------------------------------------------
    // Builds the 416-byte record (time: Now) and hands it to the host.
    void LogEvent(const TQUELDALogEntry& Entry);
    std::int32_t GetLogCount();
    TQUELDALogRecord GetLogRecord(std::int32_t Number);

    // --- Session operations ---------------------------------------------------------
    // A new session, locked, attached to Thread; nullptr (nothing made) when
    // the connected sessions reached the limit, checked under FAttachLock.
    TQUELDAServerSession* ConnectServerSession(TQUELDABaseServerThread& Thread);
    // The server session of the ID, locked when asked; nullptr when none.
    TQUELDAServerSession* AcquireServerSession(std::int32_t SessionID, bool AcquireLock);
    // NotFound: no session has the ID (it went with a restart, a logout or
    // the sweep); OtherClient: the session of the ID is another client's.
    enum class ReconnectResult { Accepted, NotFound, OtherClient, MaxConnections, MaxUserConnections };
    // Takes the session of the ID over for Thread when Identity is its
    // client's: a connection that still serves it is closed and detached
    // first; the server and user limits are checked under FAttachLock; a
    // refusal leaves the session detached and the user's count as it was.
    // Raises 10243 when the session stays locked.
    ReconnectResult ReconnectServerSession(TQUELDABaseServerThread& Thread, std::int32_t SessionID,
                                           const TQUELDASessionIdentity& Identity, TQUELDAServerSession*& Session);
    void LoginServerSession(TQUELDAServerSession& Session, const std::string& UserName);
    // Detaches the connection of the session; only when Thread is the one
    // attached (nullptr: whichever is). A session without user is freed.
    bool DisconnectServerSession(std::int32_t SessionID, const TQUELDABaseServerThread* Thread);
    bool CheckMaxConnections();

    // The administration server's twins of the operations above: no
    // connection limit; the administration log texts.
    TQUELDAAdminSession* ConnectAdminSession(TQUELDABaseServerThread& Thread);
    TQUELDAAdminSession* AcquireAdminSession(std::int32_t SessionID, bool AcquireLock);
    enum class AdminReconnectResult { Accepted, NotFound, OtherClient, MaxUserConnections };
    AdminReconnectResult ReconnectAdminSession(TQUELDABaseServerThread& Thread, std::int32_t SessionID,
                                               const TQUELDASessionIdentity& Identity);
    void LoginAdminSession(TQUELDAAdminSession& Session, const std::string& UserName);
    bool DisconnectAdminSession(std::int32_t SessionID, const TQUELDABaseServerThread* Thread);
    bool RemoveAdminSession(std::int32_t SessionID);

    // --- Login throttling -------------------------------------------------------------
    // Refused logins per connection before it is closed; the delays of
    // further attempts are the throttle's (LoginThrottle.h).
    static constexpr std::int32_t MaxConnectionLoginFailures = 3;
    TQUELDALoginThrottle& LoginThrottle() { return FLoginThrottle; }

    // --- Sessions whose client is gone -----------------------------------------------------
    // A session detached for DetachedRollbackSeconds (60 unless set) has
    // its transactions rolled back and its locks released, so that a dead
    // client blocks nobody for longer; the session itself stays for a
    // reconnect until the dead-session sweep. A timer checks every few
    // seconds; RollBackDetachedSessions is that check.
    // A request that waits for a table lock another session holds gets
    // the lock error after LockWaitSeconds (30 unless set; the engine's
    // own 90 s when that is lower), well before any client's time-out
    // (60 s at least), so that it never reads as a lost connection.
    static constexpr std::uint16_t DefaultLockWaitSeconds = 30;
    void SetLockWaitSeconds(std::uint16_t Value);
    std::int32_t DetachedRollbackSeconds() const { return FDetachedRollbackSeconds; }
    void SetDetachedRollbackSeconds(std::int32_t Value);
    void RollBackDetachedSessions();

    // --- Connections before their login --------------------------------------------------
    // A connection that has not logged in must send each request whole
    // within the login time-out (10 s unless set), and at most
    // MaxPendingConnections of them are served at once: beyond that the one
    // that has waited longest is closed when a new one comes, so that idle
    // or slow connections never keep new clients out; the oldest is given
    // half the login time-out first unless four times the bound are
    // pending (clients connecting all at once are not closed by one
    // another). A connection waits from its accept, or
    // from its last whole request: the order is that of the connections,
    // not of their threads, and a client on its way to the login never
    // counts as older than those that only hold their connection open.
    std::int32_t LoginTimeoutMs() const { return FLoginTimeoutMs; }
    void SetLoginTimeoutMs(std::int32_t Value) { FLoginTimeoutMs = Value; }
    std::int32_t MaxPendingConnections() const { return FMaxPendingConnections; }
    void SetMaxPendingConnections(std::int32_t Value) { FMaxPendingConnections = Value; }
    // The listener notes each connection as it accepts it; its thread takes
    // it up as pending (or forgets it when it goes first).
    void NoteAccepted(const TQUELDASocketWrapper& Client);
    void ForgetAccepted(const TQUELDASocketWrapper& Client);
    void AddPendingConnection(TQUELDABaseServerThread* Thread, const TQUELDASocketWrapper& Client);
    // A whole request came: the connection waits from now on.
    void TouchPendingConnection(TQUELDABaseServerThread* Thread);
    void RemovePendingConnection(TQUELDABaseServerThread* Thread);
    std::int32_t PendingConnections();
    // The memory the requests of all connections may hold at once beyond
    // their fixed buffers (256 MiB unless set).
    TQUELDAMemoryBudget& RequestMemoryBudget() { return FRequestMemory; }

    // --- Bounds of the work of a request -----------------------------------------------------
    // Each request of the main server runs under a cancel scope
    // (StatementCancel.h): its scan, sort and join loops stop it when the
    // server stops (the client gets 11276 with ServerStoppingText) and when
    // its client closed its end of the connection (looked at every 50 ms
    // at most). A statement (prepare, execute, saving its result) runs at
    // most StatementTimeLimitSeconds (300 unless set; 0: no bound), else
    // 11320. The memory a request's work charges (its expression trees
    // above all: a list of a million constants is a million nodes) is at
    // most StatementMemoryLimit bytes (512 MiB unless set; 11321), and what
    // the running requests of one user charge together with what his
    // sessions keep between requests (TQUELDAServerSession::HeldMemory)
    // at most UserMemoryLimit bytes (1 GiB unless set; 11322); 0: no bound.
    // What a cancelled request made is freed with it, and an own
    // transaction of the statement rolls back.
    static constexpr std::int32_t DefaultStatementTimeLimitSeconds = 300;
    static constexpr std::int64_t DefaultStatementMemoryLimit = 512LL * 1024 * 1024;
    static constexpr std::int64_t DefaultUserMemoryLimit = 1024LL * 1024 * 1024;
    std::int32_t StatementTimeLimitSeconds() const { return FStatementTimeLimitSeconds; }
    void SetStatementTimeLimitSeconds(std::int32_t Value) { FStatementTimeLimitSeconds = std::max(Value, 0); }
    std::int64_t StatementMemoryLimit() const { return FStatementMemoryLimit; }
    void SetStatementMemoryLimit(std::int64_t Value) { FStatementMemoryLimit = std::max<std::int64_t>(Value, 0); }
    std::int64_t UserMemoryLimit() const { return FUserMemoryLimit; }
    void SetUserMemoryLimit(std::int64_t Value);
    // The budget of the running requests of User (made at the first use).
    TQUELDAMemoryBudget* UserMemory(const std::string& User);
    // Requests cancelled so far for Reason, and the note of one.
    std::int64_t CancelledRequests(TQUELDACancelReason Reason) const;
    void NoteCancelled(TQUELDACancelReason Reason);
    // Requests of sessions being served now (their count goes up as one
    // starts and down as it ends).
    std::int32_t RunningRequests() const { return FRunningRequests; }
    void NoteRequestRunning(std::int32_t Change) { FRunningRequests += Change; }

    // --- Request bounds ----------------------------------------------------------------
    // The largest request (message and inflated body) of a connection
    // before its login, and after it (64 MiB unless set).
    static constexpr std::int32_t MaxRequestBeforeLogin = 65536;
    std::int32_t MaxRequestSize() const { return FMaxRequestSize; }
    void SetMaxRequestSize(std::int32_t Value) { FMaxRequestSize = Value; }

    // Host events.
    TQUELDABaseObject* DisplayConnect(bool IsEncrypted, const std::string& Address);
    void DisplayReconnect(bool IsEncrypted, const std::string& Address, TQUELDABaseObject* UserData);
    void DisplayLogin(const std::string& UserName, TQUELDABaseObject* UserData);
    void DisplayLogout(TQUELDABaseObject*& UserData);
    void DisplayDisconnect(TQUELDABaseObject* UserData, const std::string& LastAddress);

    // --- Session table ----------------------------------------------------------------
    void RegisterSession(TQUELDABaseSession* Session, bool AcquireLock);
    void UnregisterSession(TQUELDABaseSession* Session, bool ReleaseLock);
    void LockSession(TQUELDABaseSession* Session, std::uint32_t WaitTimeout);
    bool TryLockSession(TQUELDABaseSession* Session, std::uint32_t WaitTimeout);
    void UnlockSession(TQUELDABaseSession* Session);
    // Finds the session of the ID and, when AcquireLock, locks it (1 ms
    // attempts until WaitTime ms passed: 10243). With an Identity the
    // session must be that client's; with Cancel a connection that keeps
    // such a session busy is closed meanwhile.
    bool FindSession(std::int32_t SessionID, TQUELDABaseSession*& Session, const TQUELDASessionIdentity* Identity,
                     bool Cancel, std::uint32_t WaitTime, bool AcquireLock);
    // The next session after Position in ID order (locked when Lock and not
    // Excluded: a session that another thread holds, being made or freed
    // too, is waited for up to WaitTime ms, then 10243); false at the end.
    bool NextSession(std::int32_t& Position, TQUELDABaseSession*& Session, std::uint32_t WaitTime, bool Lock,
                     std::int32_t Excluded);
    // The sweep: the first MaxDeadSessions unconnected server sessions in
    // ID order stay unless expired; every further one is removed, and so is
    // an unconnected administration session once expired. Without server
    // sessions, the in-memory tables go.
    void RemoveDeadSessions();
    // The sweep's part for server sessions; a connection that drops runs it
    // too once more sessions than MaxDeadSessions are without connection
    // (SweepAfterDisconnect). UntilStop: it ends where the main server
    // stops (the sessions left go with the stop).
    void RemoveDeadServerSessions(bool UntilStop = false);
    // Server sessions without connection (those kept for a reconnect).
    std::int32_t DeadServerSessionCount();
    void DeleteMemoryTables();
    // Frees every session, up to FreeSessionsWorkers at once (a helper for
    // every further session up to that bound: a session that holds
    // statements of thousands of result tables takes long to free, and a
    // few of them go side by side).
    static constexpr std::size_t FreeSessionsWorkers = 8;
    static constexpr std::size_t FreeSessionsPerWorker = 1;
    void FreeSessions();
    // True when Process has a connected server session.
    bool ProcessConnected(const std::string& Process);

    // --- Scheduled events (ScheduledEvents.cpp) -----------------------------------------
    // The scan: starts a thread for every event that is due now.
    void CheckScheduledEvents();
    void RunScheduledEvent(const std::string& EventName);
    // True when the event's rule lets it run at Now.
    static bool EventIsDue(const TQUELDAServerEvent& Event, double Now);
    // Waits until no event thread runs (tests, destruction).
    void WaitForScheduledEvents();

private:
    // The sessions included in scans for which `counted` is true.
    std::int32_t CountServerSessions(const std::function<bool(const TQUELDABaseSession&)>& counted);
    friend class TQUELDAScheduledEventThread;
    std::unique_ptr<TQUELDAServerClientThread> NewServerThread(TQUELDAServerSocketWrapper& Server);
    std::unique_ptr<TQUELDAServerClientThread> NewAdminThread(TQUELDAServerSocketWrapper& Server);
    void StartListener(TQUELDAServerSocketWrapper& Socket, bool Admin);
    void StopListener(TQUELDAServerSocketWrapper& Socket, bool Admin);
    // Ends the receiving of every connection of the main listener and waits
    // (at most StopGrace) until they have answered and ended.
    void EndMainConnections();
    // Frees a session, logging (not raising) what that raises.
    void FreeSession(TQUELDABaseSession* Session, bool ReleaseLock, TLogEventType EventType,
                     const std::string& Context);
    void EventThreadDone();
    // The sweep a dropped connection asks for: one at a time, whoever asks
    // meanwhile has it run once more by the one that runs it. Before, each
    // of a thousand connections that dropped at once swept all sessions,
    // waiting for those the others held, for seconds; a stop then waited
    // for them.
    void SweepAfterDisconnect();
    std::atomic<bool> FDisconnectSweepRunning{false};
    std::atomic<bool> FDisconnectSweepWanted{false};
    // The sweep's part for administration sessions (AdminSessions.cpp).
    void RemoveDeadAdminSessions();
    // A warning about a session without connection (leDeadSession).
    void LogDeadSession(TQUELDABaseSession& Session, const std::string& Text);

    TQUELDAEngineManager& FEngine;
    std::string FName;
    std::string FDescription;
    std::string FConfigFileName;
    std::string FConfigPassword;
    std::unique_ptr<TQUELDAServerConfigurationStore> FConfiguration;
    std::string FMainAddress;
    std::int32_t FMainPort = 0;
    std::int32_t FMainThreadCacheSize = 0;
    std::string FAdminAddress;
    std::int32_t FAdminPort = 0;
    std::int32_t FAdminThreadCacheSize = 0;
    std::unique_ptr<TQUELDAServerSocketWrapper> FMainServer;
    std::unique_ptr<TQUELDAServerSocketWrapper> FAdminServer;
    bool FEncryptedOnly = false;
    std::string FEncryptionPassword;
    TMD5Digest FEncryptionDigest;
    bool FUsesDefaultKey = false;
    bool FDefaultKeyRemote = false;
    bool FPlainLogins = true;
    TQUELDAThreadTimer FDeadSessionTimer;
    TQUELDAThreadTimer FScheduledEventTimer;
    double FStartTime = 0;
    std::atomic<bool> FStopped{true};
    TQUELDAHandleObjects FSessions;
    TQUELDASessionTableLock FSessionsLock;
    TQUELDACriticalSection FLogSection;
    std::mutex FAttachLock;
    std::recursive_mutex FServerLock;  // start and stop
    mutable std::mutex FClockLock;
    std::function<double()> FClock;
    std::mutex FEventThreadsLock;
    std::condition_variable FEventThreadsDone;
    std::int32_t FEventThreads = 0;
    std::atomic<std::int32_t> FMaxRequestSize{64 * 1024 * 1024};
    TQUELDALoginThrottle FLoginThrottle{[this] { return Now(); }};
    std::atomic<std::int32_t> FLoginTimeoutMs{10000};
    std::atomic<std::int32_t> FDetachedRollbackSeconds{60};
    std::uint16_t FEngineReadLockTimeout = 0;   // the engine's own, put back at the end
    std::uint16_t FEngineWriteLockTimeout = 0;
    std::uint16_t FEngineTransLockTimeout = 0;
    TQUELDAThreadTimer FDetachedTimer;
    std::mutex FConnectionsLock;
    std::condition_variable FConnectionsEnded;
    std::vector<TQUELDABaseServerThread*> FConnections;
    std::atomic<std::int32_t> FMaxPendingConnections{128};
    std::mutex FPendingLock;
    struct TPendingConnection {
        TQUELDABaseServerThread* Thread;
        std::chrono::steady_clock::time_point Since;
    };
    // Oldest first; closing one takes it out.
    std::deque<TPendingConnection> FPending;
    void InsertPending(TPendingConnection Connection);
    // Accepted connections that no thread has taken up yet.
    std::map<const TQUELDASocketWrapper*, std::chrono::steady_clock::time_point> FAccepted;
    TQUELDAMemoryBudget FRequestMemory{256LL * 1024 * 1024};
    std::atomic<std::int32_t> FStatementTimeLimitSeconds{DefaultStatementTimeLimitSeconds};
    std::atomic<std::int64_t> FStatementMemoryLimit{DefaultStatementMemoryLimit};
    std::atomic<std::int64_t> FUserMemoryLimit{DefaultUserMemoryLimit};
    std::mutex FUserMemoryLock;
    // Never shrinks: one entry per user who ran a request.
    std::map<std::string, std::unique_ptr<TQUELDAMemoryBudget>> FUserMemory;
    std::array<std::atomic<std::int64_t>, 6> FCancelled{};
    std::atomic<std::int32_t> FRunningRequests{0};
};

namespace kvx::server {
// Installs the server manager's factory in the engine manager.
void RegisterServerFactory();
// The message of the error reply (11276) that a request gets when the main
// server's stop ends or refuses it.
inline constexpr const char* ServerStoppingText = "The database server is stopping";
} // namespace kvx::server
