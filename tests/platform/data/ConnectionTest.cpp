// The connection base: opening and closing with their events, clients that
// hear of it, datasets registered as clients, and a connection set while
// its component is read.
#include "tests/platform/data/MemDataSet.h"

#include "platform/data/Connection.h"
#include "platform/data/DataLinks.h"

#include <gtest/gtest.h>

namespace {

using namespace data;

// Stands in for a real connection: a flag holds the state, and both steps write to Log, so their
// place among the events can be checked.
class TestConnection : public TCustomConnection {
public:
    using TCustomConnection::TCustomConnection;
    // Close has to run here, while the overrides of this class can still be reached. In the base
    // destructor a virtual call would no longer arrive at DoDisconnect below.
    ~TestConnection() override { Close(); }
    // Has to be set before a connect that succeeds, since DoConnect writes through it unchecked.
    // It may stay null where the connection is never opened.
    std::vector<std::string>* Log = nullptr;
    bool FailConnect = false;

protected:
    void DoConnect() override
    {
        // Thrown before the flag is set and before anything is logged, so a refused connect leaves
        // the object closed.
        if (FailConnect)
            throw rtl::Exception("refused");
        Log->push_back("connect");
        connected_ = true;
    }
    void DoDisconnect() override
    {
        Log->push_back("disconnect");
        connected_ = false;
    }
    bool GetConnected() const override { return connected_; }

private:
    bool connected_ = false;
};

TEST(ConnectionTest, OpenAndCloseTellEventsAndClients)
{
    std::vector<std::string> log;
    TestConnection db;
    db.Log = &log;
    // Builds a handler that logs a fixed text. The name is captured by value because the parameter
    // is gone when the handler runs; the log is captured by reference.
    auto add = [&log](const char* name) { return [&log, name](TCustomConnection*) { log.push_back(name); }; };
    db.BeforeConnect = add("before connect");
    db.AfterConnect = add("after connect");
    db.BeforeDisconnect = add("before disconnect");
    db.AfterDisconnect = add("after disconnect");
    TDataSource client;
    db.RegisterClient(&client, [&log](TCustomConnection*, bool connecting) {
        log.push_back(connecting ? "client: on" : "client: off");
    });
    db.Open();
    // The second Open on an open connection does nothing: the expected log holds one set of
    // connect entries.
    db.Open();
    EXPECT_TRUE(db.Connected());
    db.Close();
    // Clients hear of a connect after it has happened but of a disconnect before it, so they can
    // still use the connection while they let go.
    EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect", "client: on", "after connect",
                                             "before disconnect", "client: off", "disconnect",
                                             "after disconnect"}));
    db.UnRegisterClient(&client);
    log.clear();
    db.Open();
    EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect", "after connect"}));
}

TEST(ConnectionTest, FailedConnectStaysClosed)
{
    std::vector<std::string> log;
    TestConnection db;
    db.Log = &log;
    db.FailConnect = true;
    bool after = false;
    db.AfterConnect = [&](TCustomConnection*) { after = true; };
    // The exception reaches the caller, and AfterConnect is skipped along with it.
    EXPECT_THROW(db.Open(), rtl::Exception);
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(after);
}

TEST(ConnectionTest, DatasetsAreKeptApart)
{
    TestConnection db;
    kvx::test::MemDataSet a{{{"ID", ftInteger}}}, b{{{"ID", ftInteger}}};
    db.RegisterClient(&a);
    db.RegisterClient(&b);
    // Registering the same dataset again adds no second entry, so the single UnRegisterClient
    // below removes a completely and b moves up to index 0.
    db.RegisterClient(&a);
    ASSERT_EQ(db.DataSetCount(), 2);
    EXPECT_EQ(db.DataSets(1), &b);
    db.UnRegisterClient(&a);
    EXPECT_EQ(db.DataSetCount(), 1);
    EXPECT_EQ(db.DataSets(0), &b);
}

TEST(ConnectionTest, ConnectedWhileReadingWaitsForTheEnd)
{
    // Declared before db and so destroyed after it: the connection is still open at the end, and
    // its destructor logs the disconnect.
    std::vector<std::string> log;
    TestConnection db;
    db.Log = &log;
    db.BeginLoading();
    // While loading, the wish to connect is only remembered; EndLoading carries it out.
    db.SetConnected(true);
    EXPECT_FALSE(db.Connected());
    db.EndLoading();
    EXPECT_TRUE(db.Connected());
}

} // namespace
