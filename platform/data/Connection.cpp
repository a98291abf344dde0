// Dataset framework: the connection base.
#include "platform/data/Connection.h"

#include "platform/data/DataSet.h"

#include <algorithm>

namespace data {

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection()
{
    // Just the flag: from here a virtual call no longer reaches the derived DoDisconnect.
    Destroying();
}

void TCustomConnection::SetConnected(bool value)
{
    if (ComponentState().Contains(csReading) || ComponentState().Contains(csLoading)) {
        // While reading, the last value set wins and no event fires.
        streamedConnected_ = value;
        return;
    }
    if (value == GetConnected())
        return;
    if (value) {
        if (BeforeConnect)
            BeforeConnect(this);
        // If DoConnect throws, neither the clients nor AfterConnect hear of a connection.
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect)
            AfterConnect(this);
    } else {
        if (BeforeDisconnect)
            BeforeDisconnect(this);
        // Clients are told before DoDisconnect, so they can still use the open connection to
        // finish their work.
        SendConnectEvent(false);
        DoDisconnect();
        if (AfterDisconnect)
            AfterDisconnect(this);
    }
}

void TCustomConnection::RegisterClient(TPersistent* client, TConnectChangeEvent event)
{
    // Datasets go to their own list and their event is dropped, so SendConnectEvent does not call
    // them.
    if (auto* ds = dynamic_cast<TDataSet*>(client)) {
        if (std::find(dataSets_.begin(), dataSets_.end(), ds) == dataSets_.end())
            dataSets_.push_back(ds);
        return;
    }
    // A client registered twice keeps its first event; the new one is ignored.
    for (const Client& c : clients_)
        if (c.object == client)
            return;
    clients_.push_back({client, std::move(event)});
}

void TCustomConnection::UnRegisterClient(TPersistent* client)
{
    if (auto* ds = dynamic_cast<TDataSet*>(client)) {
        dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
        return;
    }
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [client](const Client& c) { return c.object == client; }),
                   clients_.end());
}

void TCustomConnection::SendConnectEvent(bool connecting)
{
    // A copy, so that a client may register or unregister from within its event without upsetting
    // the loop.
    auto clients = clients_;
    for (const Client& c : clients)
        if (c.event)
            c.event(this, connecting);
}

void TCustomConnection::Loaded()
{
    TComponent::Loaded();
    if (streamedConnected_) {
        // Cleared before connecting, so a failed attempt is not repeated by a later Loaded.
        streamedConnected_ = false;
        SetConnected(true);
    }
}

} // namespace data
