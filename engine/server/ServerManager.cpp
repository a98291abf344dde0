// Server manager: construction, listeners, time, log and host events.
#include "engine/server/ServerManager.h"

#include "engine/foundation/locks/LockWaits.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/text/Dates.h"
#include "engine/server/ServerSession.h"
#include "engine/server/ServerThread.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <algorithm>

// Construction opens no listener; StartMainServer and StartAdminServer do that. The order of the
// body matters: the configuration store needs its file name and password before it reads, the dead
// session timer takes its interval from what was read, and the engine's lock time-outs are saved
// before they are lowered.
TQUELDAServerManager::TQUELDAServerManager(TQUELDAEngineManager& Engine, const TQUELDAServerArguments& Arguments)
    : FEngine(Engine),
      FName(Arguments.ServerName),
      FDescription(Arguments.ServerDescription),
      FMainAddress(Arguments.ServerMainAddress),
      FMainPort(Arguments.ServerMainPort),
      FMainThreadCacheSize(Arguments.ServerMainThreadCacheSize),
      FAdminAddress(Arguments.ServerAdminAddress),
      FAdminPort(Arguments.ServerAdminPort),
      FAdminThreadCacheSize(Arguments.ServerAdminThreadCacheSize),
      FMainServer(std::make_unique<TQUELDAServerSocketWrapper>()),
      FAdminServer(std::make_unique<TQUELDAServerSocketWrapper>()),
      FEncryptedOnly(Arguments.ServerEncryptedOnly),
      FEncryptionPassword(Arguments.ServerEncryptionPassword.empty() ? kvx::server::DefaultConfigPassword
                                                                      : Arguments.ServerEncryptionPassword),
      FSessions(MaxSessions, true)
{
    FEncryptionDigest = MD5String(FEncryptionPassword);
    // Compared by text, so a caller that passes the default password explicitly counts the same as
    // one that leaves it empty. StartListener decides by this flag whether to log its warning.
    FUsesDefaultKey = FEncryptionPassword == kvx::server::DefaultConfigPassword;
    FDefaultKeyRemote = Arguments.ServerDefaultKeyRemote;
    FPlainLogins = Arguments.ServerPlainLogins;
    // The sessions of the clients open the storage core's databases.
    FEngine.SetDatabaseFactory(TQUELDADatabaseManager::Factory());
    FConfigFileName = Arguments.ServerConfigFileName.empty()
                          ? std::string("quelhub.scf")
                          : ReplaceFileExt(Arguments.ServerConfigFileName, ".scf", ".scf");
    FConfigPassword = Arguments.ServerConfigPassword.empty() ? kvx::server::DefaultConfigPassword
                                                             : Arguments.ServerConfigPassword;
    FConfiguration = std::make_unique<TQUELDAServerConfigurationStore>(this);
    FConfiguration->SetFileName(FConfigFileName);
    FConfiguration->SetConfigPassword(FConfigPassword);
    FConfiguration->ReadFromFile();
    FConfiguration->CheckTemporaryDirectory();
    // The configured interval is in seconds and the timer takes milliseconds: 30 becomes 30000.
    FDeadSessionTimer.SetInterval(static_cast<std::uint32_t>(FConfiguration->DeadSessionInterval()) * 1000);
    FDeadSessionTimer.SetOnTimer([this](TQUELDABaseObject*) { RemoveDeadSessions(); });
    FDeadSessionTimer.SetEnabled(true);
    FScheduledEventTimer.SetInterval(ScheduledEventInterval);
    FScheduledEventTimer.SetOnTimer([this](TQUELDABaseObject*) { CheckScheduledEvents(); });
    FScheduledEventTimer.SetEnabled(true);
    // The engine's own time-outs are the upper bounds in SetLockWaitSeconds and the values the
    // destructor puts back. Read after that call, they would already be the lowered ones.
    FEngineReadLockTimeout = FEngine.Settings().ReadLockTimeout;
    FEngineWriteLockTimeout = FEngine.Settings().WriteLockTimeout;
    FEngineTransLockTimeout = FEngine.Settings().TransLockTimeout;
    SetLockWaitSeconds(DefaultLockWaitSeconds);
    // Passing the field to its own setter applies the minimum and computes the interval of
    // FDetachedTimer before the timer is enabled below.
    SetDetachedRollbackSeconds(FDetachedRollbackSeconds);
    FDetachedTimer.SetOnTimer([this](TQUELDABaseObject*) { RollBackDetachedSessions(); });
    FDetachedTimer.SetEnabled(true);
}

// Tears down in dependency order: timers off first so that they start no further work, then the
// wait for scheduled events already running, then the listeners, and the sessions only after both
// stops were tried. The configuration is written last.
TQUELDAServerManager::~TQUELDAServerManager()
{
    FScheduledEventTimer.SetEnabled(false);
    FDeadSessionTimer.SetEnabled(false);
    FDetachedTimer.SetEnabled(false);
    // These settings belong to the engine, not to this manager, so the lowered values would
    // otherwise stay in force after it is gone.
    FEngine.Settings().ReadLockTimeout = FEngineReadLockTimeout;
    FEngine.Settings().WriteLockTimeout = FEngineWriteLockTimeout;
    FEngine.Settings().TransLockTimeout = FEngineTransLockTimeout;
    WaitForScheduledEvents();
    // An exception leaving a destructor ends the process, so each stop has its own try block: a
    // failure in one still lets the other stop, the freeing of sessions and the write of the
    // configuration run.
    try {
        StopMainServer();
    } catch (...) {
        // Logged by the stop.
    }
    try {
        StopAdminServer();
    } catch (...) {
        // Logged by the stop.
    }
    FreeSessions();
    FConfiguration->WriteToFile();
}

void kvx::server::RegisterServerFactory()
{
    // Each call of the factory makes a new manager, owned by the caller through the link type.
    TQUELDAEngineManager::SetServerManagerFactory(
        [](TQUELDAEngineManager& Engine, const TQUELDAServerArguments& Arguments) -> std::unique_ptr<TQUELDAServerManagerLink> {
            return std::make_unique<TQUELDAServerManager>(Engine, Arguments);
        });
}

// --- Listeners --------------------------------------------------------------------------------

bool TQUELDAServerManager::IsLoopbackAddress(const std::string& Address)
{
    return Address.starts_with("127.") || Address == "::1" || Address.starts_with("::ffff:127.") ||
           Address == "localhost";
}

std::unique_ptr<TQUELDAServerClientThread> TQUELDAServerManager::NewServerThread(TQUELDAServerSocketWrapper& Server)
{
    return std::make_unique<TQUELDAServerThread>(*this, Server);
}

std::unique_ptr<TQUELDAServerClientThread> TQUELDAServerManager::NewAdminThread(TQUELDAServerSocketWrapper& Server)
{
    return std::make_unique<TQUELDAAdminThread>(*this, Server);
}

// Shared by both listeners; Admin selects the address, port, cache size and thread class. The
// callers hold FServerLock. The start is logged before the socket opens, so a failed start shows
// as two entries, the attempt and then the error.
void TQUELDAServerManager::StartListener(TQUELDAServerSocketWrapper& Socket, bool Admin)
{
    const std::string& address = Admin ? FAdminAddress : FMainAddress;
    const std::int32_t port = Admin ? FAdminPort : FMainPort;
    const std::string what = Admin ? "admin server" : "server";
    TQUELDALogEntry entry;
    entry.EventType = leServerStart;
    entry.Text = address.empty() ? "Starting " + what + " on all addresses and port " + std::to_string(port)
                                 : "Starting " + what + " on address " + address + " and port " + std::to_string(port);
    LogEvent(entry);
    if (FUsesDefaultKey && !IsLoopbackAddress(address)) {
        TQUELDALogEntry warning;
        warning.EventType = leServerStart;
        warning.Category = lcWarning;
        warning.Text = FDefaultKeyRemote
                           ? "The " + what + " uses the default encryption key and takes connections from every "
                                 "address: anyone who records a login can read its password"
                           : "The " + what + " uses the default encryption key: connections from addresses other "
                                 "than loopback are refused (set an encryption password)";
        LogEvent(warning);
    }
    try {
        Socket.SetThreadCacheSize(Admin ? FAdminThreadCacheSize : FMainThreadCacheSize);
        // The handlers are set before StartListening so that the first connection already finds
        // them. They run after this method has returned, hence Admin is captured by value.
        Socket.OnGetThread = [this, Admin](TQUELDAServerSocketWrapper& Server) {
            return Admin ? NewAdminThread(Server) : NewServerThread(Server);
        };
        Socket.OnClientConnect = [this](TQUELDASocketWrapper& Client) { NoteAccepted(Client); };
        Socket.OnClientDisconnect = [this](TQUELDASocketWrapper& Client) { ForgetAccepted(Client); };
        Socket.StartListening({}, address, {}, static_cast<std::uint16_t>(port), false);
    } catch (const std::exception& e) {
        // The entry is reused, so the error keeps the event type leServerStart. Rethrowing keeps
        // StartMainServer from marking the server as running.
        entry.Category = lcError;
        entry.Text = "Internal error starting " + what + " [" + e.what() + "]";
        LogEvent(entry);
        throw;
    }
}

void TQUELDAServerManager::StopListener(TQUELDAServerSocketWrapper& Socket, bool Admin)
{
    const std::string& address = Admin ? FAdminAddress : FMainAddress;
    const std::int32_t port = Admin ? FAdminPort : FMainPort;
    const std::string what = Admin ? "admin server" : "server";
    TQUELDALogEntry entry;
    entry.EventType = leServerStop;
    entry.Text = address.empty() ? "Stopping " + what + " on all addresses and port " + std::to_string(port)
                                 : "Stopping " + what + " on address " + address + " and port " + std::to_string(port);
    LogEvent(entry);
    // Must come before CloseServer: the main connections get up to StopGrace to finish while their
    // sockets are still open. Admin connections are not waited for here.
    if (!Admin)
        EndMainConnections();
    try {
        Socket.CloseServer();
    } catch (const std::exception& e) {
        entry.Category = lcError;
        entry.Text = "Internal error stopping " + what + " [" + e.what() + "]";
        LogEvent(entry);
        throw;
    }
}

void TQUELDAServerManager::StartMainServer()
{
    std::lock_guard lock(FServerLock);
    if (!FStopped)
        return;
    // What sessions of a killed server of this user left in the temporary
    // folder goes before the first session makes its own.
    kvx::server::RemoveDeadSessionFolders(FConfiguration->TemporaryDirectory());
    StartListener(*FMainServer, false);
    // Set before FStopped is cleared, because GetUpTime tests that flag first and then counts from
    // this time. Both follow the listener's start, so if that throws the manager still counts as
    // stopped and can be started again.
    FStartTime = Now();
    FStopped = false;
    FEngine.ServerStart();
}

void TQUELDAServerManager::StopMainServer()
{
    std::lock_guard lock(FServerLock);
    if (FStopped)
        return;
    // From here on the lock waits of the main server's requests end (those
    // asleep are woken to see it), and requests are told the stop.
    FStopped = true;
    QUELDAWakeLockWaits();
    StopListener(*FMainServer, false);
    FEngine.ServerStop();
}

// The list holds plain pointers and owns nothing. A thread has to unregister before it is
// destroyed, since EndMainConnections calls through these pointers.
void TQUELDAServerManager::RegisterConnection(TQUELDABaseServerThread* Thread)
{
    std::lock_guard lock(FConnectionsLock);
    FConnections.push_back(Thread);
    // Checked under the lock that the stop ends the connections under: a
    // connection either is ended by the stop or sees it here.
    if (FStopped && Thread->ServesMain())
        Thread->EndReceiving();
}

void TQUELDAServerManager::UnregisterConnection(TQUELDABaseServerThread* Thread)
{
    {
        // The lock is released before the notification, so a woken EndMainConnections can take it
        // at once to test its condition.
        std::lock_guard lock(FConnectionsLock);
        std::erase(FConnections, Thread);
    }
    FConnectionsEnded.notify_all();
}

void TQUELDAServerManager::EndMainConnections()
{
    const auto mainConnections = [this] {
        return std::any_of(FConnections.begin(), FConnections.end(),
                           [](const TQUELDABaseServerThread* t) { return t->ServesMain(); });
    };
    std::unique_lock lock(FConnectionsLock);
    // A registered connection's socket stays open until it unregisters.
    for (TQUELDABaseServerThread* thread : FConnections)
        if (thread->ServesMain())
            thread->EndReceiving();
    // The wait gives up the lock while asleep, which lets threads unregister. Its result is not
    // used: after StopGrace the stop goes on even if main connections are still registered.
    FConnectionsEnded.wait_for(lock, StopGrace, [&] { return !mainConnections(); });
}

void TQUELDAServerManager::StartAdminServer()
{
    // FStopped is neither tested nor changed, as it describes the main server only; the admin
    // listener can run while the main server is stopped.
    std::lock_guard lock(FServerLock);
    StartListener(*FAdminServer, true);
}

void TQUELDAServerManager::StopAdminServer()
{
    std::lock_guard lock(FServerLock);
    StopListener(*FAdminServer, true);
}

std::int32_t TQUELDAServerManager::MainPort() const
{
    // While listening, this is the port really bound, which differs from the configured one when
    // that is 0 and the system picks a port.
    return FMainServer->Connected() ? FMainServer->LocalPort() : FMainPort;
}

std::int32_t TQUELDAServerManager::AdminPort() const
{
    return FAdminServer->Connected() ? FAdminServer->LocalPort() : FAdminPort;
}

void TQUELDAServerManager::SetLockWaitSeconds(std::uint16_t Value)
{
    TQUELDAEngineSettings& settings = FEngine.Settings();
    // With an engine bound of 90, a Value of 10 gives 10, 200 gives 90 and 0 gives 1. The bounds
    // are the saved time-outs, not the current settings, so a wait lowered to 10 can later be
    // raised to 60.
    const std::uint16_t wait = std::max<std::uint16_t>(Value, 1);
    settings.ReadLockTimeout = std::min(FEngineReadLockTimeout, wait);
    settings.WriteLockTimeout = std::min(FEngineWriteLockTimeout, wait);
    // A transaction's start waits for the transaction lock under the same
    // bound: with the engine's own 90 s it outlived the client's time-out.
    settings.TransLockTimeout = std::min(FEngineTransLockTimeout, wait);
}

void TQUELDAServerManager::SetDetachedRollbackSeconds(std::int32_t Value)
{
    // A bound of 8 seconds is checked every 2000 ms; 60 seconds would give 15000 and is cut to
    // 5000; 0 is raised to 1 second and gives 250.
    FDetachedRollbackSeconds = std::max(Value, 1);
    // Checked a few times within the bound, at least every five seconds.
    FDetachedTimer.SetInterval(
        static_cast<std::uint32_t>(std::clamp(FDetachedRollbackSeconds.load() * 1000 / 4, 250, 5000)));
}

void TQUELDAServerManager::SetUserMemoryLimit(std::int64_t Value)
{
    // Stored before the lock is taken: a budget that UserMemory creates meanwhile is either in the
    // map for the loop below or is made with the new limit. Negative values become 0, which means
    // no limit.
    FUserMemoryLimit = std::max<std::int64_t>(Value, 0);
    std::lock_guard lock(FUserMemoryLock);
    for (auto& [user, budget] : FUserMemory)
        budget->SetLimit(FUserMemoryLimit);
}

TQUELDAMemoryBudget* TQUELDAServerManager::UserMemory(const std::string& User)
{
    // Callers must expect null, which means that no limit is set.
    if (FUserMemoryLimit == 0)
        return nullptr;
    std::lock_guard lock(FUserMemoryLock);
    // The reference is to the map's own entry, empty for a new user, so the assignment below
    // stores the budget there. All callers with the same user name share it, and the map keeps
    // ownership.
    std::unique_ptr<TQUELDAMemoryBudget>& budget = FUserMemory[User];
    if (!budget)
        budget = std::make_unique<TQUELDAMemoryBudget>(FUserMemoryLimit);
    return budget.get();
}

std::int64_t TQUELDAServerManager::CancelledRequests(TQUELDACancelReason Reason) const
{
    // The reason is the index of its counter; at() throws for one outside the array.
    return FCancelled.at(static_cast<std::size_t>(Reason)).load();
}

void TQUELDAServerManager::NoteCancelled(TQUELDACancelReason Reason)
{
    ++FCancelled.at(static_cast<std::size_t>(Reason));
}

void TQUELDAServerManager::SetDeadSessionInterval(std::uint32_t Milliseconds)
{
    // Milliseconds here, unlike the configured seconds, with a floor of one second. Only the timer
    // changes, not the configuration.
    FDeadSessionTimer.SetInterval(std::max<std::uint32_t>(Milliseconds, 1000));
}

// --- Time ---------------------------------------------------------------------------------------

double TQUELDAServerManager::Now() const
{
    std::lock_guard lock(FClockLock);
    // The clock is called with FClockLock held, so SetClock cannot replace it during a call; a
    // clock must therefore not call back into Now or SetClock. An empty function brings back the
    // system time.
    return FClock ? FClock() : rtl::Now();
}

void TQUELDAServerManager::SetClock(std::function<double()> Clock)
{
    std::lock_guard lock(FClockLock);
    FClock = std::move(Clock);
}

double TQUELDAServerManager::GetUTCDateTime()
{
    // Does not go through Now, so a clock given to SetClock has no effect here.
    return CurrentUTCDateTime();
}

std::int64_t TQUELDAServerManager::GetUpTime()
{
    // -1 marks a stopped server, as 0 is a valid up time just after a start.
    if (FStopped)
        return -1;
    return SecondsDiff(Now(), FStartTime);
}

// --- Log ----------------------------------------------------------------------------------------

void TQUELDAServerManager::LogEvent(const TQUELDALogEntry& Entry)
{
    // Held from taking the time until the engine has the record, so concurrent entries are handed
    // over in the order they were stamped.
    kvx::SectionLock lock(FLogSection);
    const TQUELDALogRecord record =
        kvx::server::BuildLogRecord(Entry, Now(), FEngine.TranslateRequestConstant(Entry.RequestCode));
    FEngine.LogServerEvent(record);
}

std::int32_t TQUELDAServerManager::GetLogCount()
{
    kvx::SectionLock lock(FLogSection);
    return FEngine.GetServerLogCount();
}

TQUELDALogRecord TQUELDAServerManager::GetLogRecord(std::int32_t Number)
{
    kvx::SectionLock lock(FLogSection);
    // Zeroed first, so whatever the engine leaves unwritten reads as 0 or as an empty text.
    TQUELDALogRecord record{};
    FEngine.GetServerLogRecord(Number, record);
    return record;
}

// --- Host events ----------------------------------------------------------------------------------

TQUELDABaseObject* TQUELDAServerManager::DisplayConnect(bool IsEncrypted, const std::string& Address)
{
    // The manager keeps no copy of the returned object; the caller has to hold it for the later
    // display calls.
    return FEngine.ServerConnect(IsEncrypted, Address);
}

void TQUELDAServerManager::DisplayReconnect(bool IsEncrypted, const std::string& Address,
                                            TQUELDABaseObject* UserData)
{
    FEngine.ServerReconnect(IsEncrypted, Address, UserData);
}

void TQUELDAServerManager::DisplayLogin(const std::string& UserName, TQUELDABaseObject* UserData)
{
    FEngine.ServerLogin(UserName, UserData);
}

void TQUELDAServerManager::DisplayLogout(TQUELDABaseObject*& UserData)
{
    // Passed by reference, so the engine can change the caller's own pointer at logout.
    FEngine.ServerLogout(UserData);
}

void TQUELDAServerManager::DisplayDisconnect(TQUELDABaseObject* UserData, const std::string& LastAddress)
{
    FEngine.ServerDisconnect(UserData, LastAddress);
}
