// Keep-alive ping of a remote session: a timer that asks the ping thread
// for one ping per interval while the session is logged in and idle, and
// the thread that sends request 1 (no reply) under the session lock.
#include "engine/foundation/remote/RemoteClient.h"

TQUELDAPingThread::TQUELDAPingThread(TQUELDARemoteClient& Owner)
    : TQUELDAThread(TQUELDAThreadPriority::tpLower), FOwner(Owner)
{
}

TQUELDAPingThread::~TQUELDAPingThread()
{
    StopAndWait();
}

void TQUELDAPingThread::Terminate()
{
    TQUELDAThread::Terminate();
    FEvent.Signal();
}

void TQUELDAPingThread::ThreadMain()
{
    while (!Terminated()) {
        if (FEvent.WaitFor(kvx::WaitInfinite) != kvx::WaitSignalled) {
            TQUELDAThread::Terminate();
            break;
        }
        if (Terminated())
            break;
        FOwner.DoPing();
    }
}

void TQUELDARemoteClient::DoPing()
{
    StartRemoteRequest();
    try {
        CheckForConnection(false);
        SetRequestCode(REQUEST_PING);
        BeginPack();
        EndPack();
        try {
            Send();
        } catch (...) {
            Reconnect();
            Send();
        }
    } catch (...) {
        // A failed ping shows at the session's next request.
    }
    EndRemoteRequest();
    FPinging = false;
}

void TQUELDARemoteClient::PingTimer()
{
    if (FPinging.exchange(true))
        return;
    if (FPingThread)
        FPingThread->Ping();
}

void TQUELDARemoteClient::StartPing()
{
    if (!FLoggedIn || !FPing)
        return;
    if (!FPingThread)
        FPingThread.reset(TQUELDAThread::Create<TQUELDAPingThread>(*this));
    FPingTimer.SetEnabled(false);
    FPingTimer.SetOnTimer([this](TQUELDABaseObject*) { PingTimer(); });
    FPingTimer.SetInterval(static_cast<std::uint32_t>(FPingInterval) * 1000);
    FPingTimer.SetEnabled(true);
}

void TQUELDARemoteClient::StopPing()
{
    FPingTimer.SetEnabled(false);
    if (FPingThread) {
        FPingThread->Terminate();
        FPingThread->WaitFor();
        FPingThread.reset();
    }
    FPinging = false;
}

void TQUELDARemoteClient::SetPing(bool Value)
{
    if (Value == FPing)
        return;
    FPing = Value;
    if (Value)
        StartPing();
    else
        StopPing();
}

void TQUELDARemoteClient::SetPingInterval(std::uint16_t Value)
{
    if (Value == FPingInterval)
        return;
    FPingInterval = Value;
    StartPing();
}
