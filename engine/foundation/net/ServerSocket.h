// The listening side of the socket layer: a server socket wrapper whose
// accept thread hands each accepted connection to a connection thread from
// a pool (idle threads are kept up to the thread cache size), and the
// connection thread whose ServeConnection the database server overrides
// with its request loop. Closing the server socket ends the accept thread
// and every connection (their threads are waited for). Thread-safe.
#pragma once

#include "engine/foundation/net/Socket.h"
#include "engine/foundation/threads/Sync.h"
#include "engine/foundation/threads/Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TQUELDAServerSocketWrapper;

// One pooled connection thread: serves one connection at a time.
class TQUELDAServerClientThread : public TQUELDAThread {
public:
    explicit TQUELDAServerClientThread(TQUELDAServerSocketWrapper& Server);
    // Ends the thread (closing its connection) and waits for it.
    ~TQUELDAServerClientThread() override;
    // Sets the terminate flag, ends the current connection (so a blocked
    // receive returns) and wakes the thread.
    void Terminate() override;
    TQUELDAServerSocketWrapper& Server() const { return FServer; }
    // The connection being served; nullptr between connections.
    TQUELDASocketWrapper* ClientSocket() const { return FClient.get(); }

protected:
    void ThreadMain() override;
    // Serves the connection until it closes; empty here.
    virtual void ServeConnection() {}

private:
    friend class TQUELDAServerSocketWrapper;
    // Takes the connection (the previous one is freed) and wakes the thread.
    void Assign(std::unique_ptr<TQUELDASocketWrapper> Client);

    TQUELDAServerSocketWrapper& FServer;
    std::mutex FClientLock;
    std::unique_ptr<TQUELDASocketWrapper> FClient;
    TQUELDAEvent FEvent;
};

class TQUELDAServerSocketWrapper : public TQUELDASocketWrapper {
public:
    TQUELDAServerSocketWrapper() = default;
    // Closes the server socket (ending every connection).
    ~TQUELDAServerSocketWrapper() override;

    // Listens (see TQUELDASocketWrapper::Listen) and starts the accept thread.
    void StartListening(const std::string& Name, const std::string& Address, const std::string& Service,
                        std::uint16_t Port, bool NoDelay);
    // Ends the accept thread, closes the listener, ends every connection
    // thread (each closes its connection) and waits for them.
    void CloseServer();

    // Idle threads kept for reuse (64 by default); connections beyond
    // MaxNumThreads at once are closed at accept.
    std::int32_t ThreadCacheSize() const { return FThreadCacheSize; }
    void SetThreadCacheSize(std::int32_t Value) { FThreadCacheSize = Value; }
    std::int32_t MaxNumThreads() const { return FMaxNumThreads; }
    void SetMaxNumThreads(std::int32_t Value) { FMaxNumThreads = Value; }
    std::int32_t ActiveThreads();
    std::int32_t IdleThreads();
    std::int32_t ActiveConnections() const { return FNumConnections; }

    // Supplies a connection thread of the server's own kind (not started);
    // without it a plain TQUELDAServerClientThread serves.
    std::function<std::unique_ptr<TQUELDAServerClientThread>(TQUELDAServerSocketWrapper& Server)> OnGetThread;
    std::function<void(TQUELDAServerClientThread& Thread)> OnThreadStart;
    std::function<void(TQUELDAServerClientThread& Thread)> OnThreadEnd;
    std::function<void(TQUELDASocketWrapper& Client)> OnClientConnect;
    std::function<void(TQUELDASocketWrapper& Client)> OnClientDisconnect;
    std::function<void(TQUELDASocketWrapper& Client, TQUELDAErrorEvent Error, std::int32_t& ErrorCode)>
        OnClientError;

private:
    friend class TQUELDAServerClientThread;
    class AcceptThread;
    void AcceptLoop();
    TQUELDAServerClientThread* GetThread();
    void AddThread(TQUELDAServerClientThread* Thread);
    void RemoveThread(TQUELDAServerClientThread* Thread);

    std::unique_ptr<TQUELDAThread> FAcceptThread;
    std::mutex FThreadsLock;
    std::vector<std::unique_ptr<TQUELDAServerClientThread>> FThreads;  // all, owned
    std::vector<TQUELDAServerClientThread*> FActive;
    std::vector<TQUELDAServerClientThread*> FIdle;
    std::atomic<bool> FDisconnecting{false};
    std::atomic<std::int32_t> FNumConnections{0};
    std::int32_t FThreadCacheSize = 64;
    std::int32_t FMaxNumThreads = 1024;
};
