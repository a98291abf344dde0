// Dataset framework: the connection base of database components. It opens
// and closes a connection (DoConnect / DoDisconnect of the concrete class)
// with its before/after events, and keeps its clients: the datasets that
// use it and other objects that want to hear of connects and disconnects.
#pragma once

#include "platform/data/Component.h"

#include <functional>
#include <vector>

namespace data {

class TDataSet;
class TCustomConnection;

// A client's notice: connecting (true) or disconnecting (false).
using TConnectChangeEvent = std::function<void(TCustomConnection*, bool connecting)>;

class TCustomConnection : public TComponent {
public:
    explicit TCustomConnection(TComponent* owner = nullptr);
    // A derived connection calls Destroying() and Close() in its own destructor.
    ~TCustomConnection() override;

    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    bool Connected() const { return GetConnected(); }
    // BeforeConnect, DoConnect, clients told, AfterConnect; disconnecting
    // in the mirror order. While the component is being read the value is
    // only kept and applied by Loaded.
    virtual void SetConnected(bool value);

    int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
    TDataSet* DataSets(int index) const { return dataSets_.at(static_cast<std::size_t>(index)); }
    // A dataset joins the data sets; any other client gets `event`.
    virtual void RegisterClient(TPersistent* client, TConnectChangeEvent event = nullptr);
    virtual void UnRegisterClient(TPersistent* client);

    std::function<void(TCustomConnection*)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const { return false; }
    // Tells every client with an event that the connection opens or closes.
    void SendConnectEvent(bool connecting);
    void Loaded() override;
    bool StreamedConnected() const { return streamedConnected_; }

private:
    struct Client {
        TPersistent* object;
        TConnectChangeEvent event;
    };
    std::vector<TDataSet*> dataSets_;
    std::vector<Client> clients_;
    bool streamedConnected_ = false;
};

} // namespace data
