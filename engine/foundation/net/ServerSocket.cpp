// Server socket: the accept thread, the pool of connection threads and the
// close that ends them all.
#include "engine/foundation/net/ServerSocket.h"

#include <algorithm>
#include <chrono>
#include <thread>

// --- Connection thread ----------------------------------------------------------------

TQUELDAServerClientThread::TQUELDAServerClientThread(TQUELDAServerSocketWrapper& Server)
    : TQUELDAThread(TQUELDAThreadPriority::tpNormal), FServer(Server)
{
}

TQUELDAServerClientThread::~TQUELDAServerClientThread()
{
    // The join happens while FServer, FClient and FEvent still exist, because ThreadMain uses all
    // three until it returns.
    StopAndWait();
}

void TQUELDAServerClientThread::Terminate()
{
    // The flag goes up before the shutdown and the signal, so that a thread woken by either finds
    // Terminated() set and leaves its loop instead of waiting for another connection.
    TQUELDAThread::Terminate();
    {
        std::lock_guard lock(FClientLock);
        // Only a shutdown: the handle stays open until ThreadMain closes it after ServeConnection
        // has returned. The lock keeps Assign from freeing the wrapper during the call.
        if (FClient)
            FClient->Shutdown();
    }
    FEvent.Signal();
}

void TQUELDAServerClientThread::Assign(std::unique_ptr<TQUELDASocketWrapper> Client)
{
    {
        std::lock_guard lock(FClientLock);
        FClient = std::move(Client);
    }
    // Signalled after the pointer is in place, so that the woken thread finds its connection.
    FEvent.Signal();
}

void TQUELDAServerClientThread::ThreadMain()
{
    if (FServer.OnThreadStart)
        FServer.OnThreadStart(*this);
    try {
        while (!Terminated()) {
            FEvent.WaitFor(kvx::WaitInfinite);
            if (Terminated())
                break;
            // A wake without a connection has nothing to serve; the thread waits again.
            if (!FClient)
                continue;
            FServer.AddThread(this);
            try {
                ServeConnection();
            } catch (...) {
                // A connection that fails ends; the thread serves the next.
            }
            try {
                // This close fires seDisconnect, which lowers the server's connection count. If
                // ServeConnection has already closed the socket the call returns at once, so a
                // connection is counted down once.
                FClient->CloseSocket();
            } catch (...) {
                // Closed either way.
            }
            // Last step of a round: once the thread is in the idle list, GetThread may hand it a
            // new connection, and Assign then replaces FClient. Closing after this could hit the
            // new connection.
            FServer.RemoveThread(this);
        }
    } catch (...) {
        // The thread ends; its end event follows.
    }
    if (FServer.OnThreadEnd)
        FServer.OnThreadEnd(*this);
}

// --- Server socket ----------------------------------------------------------------------

class TQUELDAServerSocketWrapper::AcceptThread : public TQUELDAThread {
public:
    explicit AcceptThread(TQUELDAServerSocketWrapper& Server)
        : TQUELDAThread(TQUELDAThreadPriority::tpLower), FServer(Server)
    {
    }
    ~AcceptThread() override { StopAndWait(); }

protected:
    void ThreadMain() override { FServer.AcceptLoop(); }

private:
    TQUELDAServerSocketWrapper& FServer;
};

TQUELDAServerSocketWrapper::~TQUELDAServerSocketWrapper()
{
    // An exception that left a destructor would end the process.
    try {
        CloseServer();
    } catch (...) {
        // Going away: nothing left to report to.
    }
}

void TQUELDAServerSocketWrapper::StartListening(const std::string& Name, const std::string& Address,
                                                const std::string& Service, std::uint16_t Port, bool NoDelay)
{
    // Listening comes first because AcceptLoop runs only while Connected() holds; a thread started
    // earlier could find the socket closed and end.
    Listen(Name, Address, Service, Port, NoDelay);
    FAcceptThread.reset(TQUELDAThread::Create<AcceptThread>(*this));
}

void TQUELDAServerSocketWrapper::AcceptLoop()
{
    while (!FDisconnecting && Connected()) {
        const int handle = AcceptConnection();
        // AcceptConnection returns -1 both for a closed listener and for a failed accept; the
        // flags tell which, and only a closing server ends the loop.
        if (handle < 0) {
            if (FDisconnecting || !Connected())
                break;
            // A transient failure (no descriptors left): try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto client = std::make_unique<TQUELDASocketWrapper>(handle);
        if (NoDelaySet())
            client->SetNoDelay();
        // Turned away before the handlers are attached, so neither the connection count nor
        // OnClientDisconnect sees this connection.
        if (FDisconnecting || ActiveThreads() >= FMaxNumThreads) {
            client->CloseSocket();
            continue;
        }
        client->OnSocketEvent = [this](TQUELDASocketWrapper& Socket, TQUELDASocketEvent Event) {
            if (Event == seDisconnect) {
                --FNumConnections;
                if (OnClientDisconnect)
                    OnClientDisconnect(Socket);
            }
        };
        client->OnSocketError = [this](TQUELDASocketWrapper& Socket, TQUELDAErrorEvent Error,
                                       std::int32_t& ErrorCode) {
            if (OnClientError)
                OnClientError(Socket, Error, ErrorCode);
        };
        // Counted before a connection thread can get the client, so that the decrement at its
        // disconnect cannot come first.
        ++FNumConnections;
        if (OnClientConnect)
            OnClientConnect(*client);
        GetThread()->Assign(std::move(client));
    }
}

TQUELDAServerClientThread* TQUELDAServerSocketWrapper::GetThread()
{
    std::lock_guard lock(FThreadsLock);
    // Takes the thread that went idle last. The loop falls through only with FIdle empty, so the
    // erase below cannot free a thread that the idle list still points to.
    while (!FIdle.empty()) {
        TQUELDAServerClientThread* thread = FIdle.back();
        FIdle.pop_back();
        if (!thread->Finished())
            return thread;
    }
    // Threads that ended (beyond the cache) go now.
    std::erase_if(FThreads, [](const std::unique_ptr<TQUELDAServerClientThread>& t) { return t->Finished(); });
    std::unique_ptr<TQUELDAServerClientThread> thread =
        OnGetThread ? OnGetThread(*this) : std::make_unique<TQUELDAServerClientThread>(*this);
    thread->Start();
    FThreads.push_back(std::move(thread));
    return FThreads.back().get();
}

void TQUELDAServerSocketWrapper::AddThread(TQUELDAServerClientThread* Thread)
{
    std::lock_guard lock(FThreadsLock);
    FActive.push_back(Thread);
}

void TQUELDAServerSocketWrapper::RemoveThread(TQUELDAServerClientThread* Thread)
{
    std::lock_guard lock(FThreadsLock);
    const auto it = std::find(FActive.begin(), FActive.end(), Thread);
    if (it == FActive.end())
        return;
    FActive.erase(it);
    // With a cache size of 64, a thread that finds 63 idle joins them, and one that finds 64 ends.
    // It runs this itself, so the base Terminate is enough: ThreadMain tests the flag right after
    // RemoveThread, with no wake needed. While the server closes, the size does not matter.
    if (FDisconnecting || static_cast<std::int32_t>(FIdle.size()) < FThreadCacheSize)
        FIdle.push_back(Thread);
    else
        Thread->TQUELDAThread::Terminate();
}

std::int32_t TQUELDAServerSocketWrapper::ActiveThreads()
{
    std::lock_guard lock(FThreadsLock);
    return static_cast<std::int32_t>(FActive.size());
}

std::int32_t TQUELDAServerSocketWrapper::IdleThreads()
{
    std::lock_guard lock(FThreadsLock);
    return static_cast<std::int32_t>(FIdle.size());
}

void TQUELDAServerSocketWrapper::CloseServer()
{
    // Set first, so that AcceptLoop takes the failing accept for the end and turns away a
    // connection that still slips in.
    FDisconnecting = true;
    if (FAcceptThread)
        FAcceptThread->Terminate();
    CloseSocket();  // shuts the listener down: a blocked accept returns
    // Waits for the accept thread, the one caller of GetThread; after this no thread is added to
    // FThreads.
    FAcceptThread.reset();
    std::vector<std::unique_ptr<TQUELDAServerClientThread>> threads;
    {
        std::lock_guard lock(FThreadsLock);
        // The list is taken out so that the waits below run without FThreadsLock, which each
        // ending thread needs in RemoveThread.
        threads.swap(FThreads);
    }
    // All are told to end before the first is waited for, so that they wind down side by side.
    for (auto& thread : threads)
        thread->Terminate();
    for (auto& thread : threads)
        thread->WaitFor();
    threads.clear();
    {
        std::lock_guard lock(FThreadsLock);
        // Cleared only after the threads are gone, because RemoveThread still puts them in FIdle
        // during the close.
        FActive.clear();
        FIdle.clear();
    }
    // Lowered again so that StartListening can be called once more on this object.
    FDisconnecting = false;
}
