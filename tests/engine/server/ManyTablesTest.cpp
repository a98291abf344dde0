// A reader's SELECT over as many joined tables as a query may read, sent to
// kvx-dbserver (a child process on loopback): the server answers it, refuses
// a join of one table more with the bound, and goes on serving that session
// and every other one.
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/DatenDaemonFiles.h"
#include "tests/engine/server/ServerTables.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/server/StatementSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kvx::test;

namespace {

// SELECT COUNT(*) over Tables copies of "Adressen", each joined to the one
// before by its ID, the first one on ID 1.
std::string JoinOfAdressen(int Tables)
{
    std::string sql = "SELECT COUNT(*) FROM Adressen t0";
    for (int i = 1; i < Tables; ++i)
        sql += " JOIN Adressen t" + std::to_string(i) + " ON t" + std::to_string(i) + ".ID = t" +
               std::to_string(i - 1) + ".ID";
    return sql + " WHERE t0.ID = 1";
}

TEST(ManyTablesTest, AReadersJoinOfManyTablesIsAnsweredAndOneTableTooManyIsRefused)
{
    TQUELDAEngineManager& engine = GetEngineManager();
    if (!engine.Initialized())
        engine.Initialize("quelda.lck");
    TempDir work;
    const std::string daten = work.file("daten");
    std::filesystem::create_directories(daten);
    CreateAdressenTable(daten);
    FillAdressen(daten, NumberedAdressen(200));
    DaemonProcess server(WriteDatenDaemonFiles(work, daten, "Viele", "viele"));
    int port = 0, admin = 0;
    ASSERT_TRUE(server.Ports(port, admin));
    const auto reader = [port] {
        auto session = ClientSession(port, "leser", "lesen");
        session->RemoteConnection().TimeOut = 120;
        session->RemoteConnection().Connect();
        session->RemoteConnection().Login();
        return session;
    };
    const auto openDaten = [](TQUELDASessionManager& Session) -> TQUELDADatabaseManager& {
        return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", {}, false, false, true));
    };

    auto session = reader();
    TQUELDADatabaseManager& database = openDaten(*session);
    for (int tables : {240, 256}) {
        SCOPED_TRACE(tables);
        const StatementOutcome outcome = RunStatement(database, JoinOfAdressen(tables));
        EXPECT_EQ(outcome.Code, 0) << outcome.Text;
        EXPECT_EQ(outcome.Rows, std::vector<std::string>{"1"});
    }
    const std::string beyond = JoinOfAdressen(257);
    const StatementOutcome refused = RunStatement(database, beyond);
    EXPECT_EQ(refused.Code, 11949);
    EXPECT_NE(refused.Text.find("Maximum number of tables (256) exceeded"), std::string::npos) << refused.Text;
    EXPECT_EQ(refused.Column, beyond.find("Adressen t256") + 1);

    // The session and a new one are served.
    EXPECT_EQ(RunStatement(database, "SELECT COUNT(*) FROM Adressen").Rows, std::vector<std::string>{"200"});
    auto other = reader();
    EXPECT_EQ(RunStatement(openDaten(*other), JoinOfAdressen(3)).Rows, std::vector<std::string>{"1"});
}

} // namespace
