// What a session of the database server keeps between its requests counts
// against the memory bounds: prepared statements that wait for their
// execution, the queries of a UNION as it is prepared, and the session
// kept for a reconnect after its line broke. The memory goes back when a
// statement is freed and when the session goes.
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/StatementSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

using namespace kvx::test;

namespace {

// "SELECT ID FROM Adressen WHERE ID IN (0, 1, ...)" with Items items: a
// node of about a kilobyte and a half each while it is kept.
std::string HeldInList(int Items)
{
    std::string sql = "SELECT ID FROM Adressen WHERE ID IN (0";
    for (int i = 1; i < Items; ++i)
        sql += "," + std::to_string(i);
    return sql + ")";
}

// "SELECT ID FROM Adressen WHERE ID = 1 UNION ... WHERE ID = n".
std::string HeldUnion(int Queries)
{
    std::string sql;
    for (int i = 1; i <= Queries; ++i)
        sql += (i == 1 ? "" : " UNION ") + std::string("SELECT ID FROM Adressen WHERE ID = ") + std::to_string(i);
    return sql;
}

// A statement prepared and kept by the client (freed with the pointer);
// the engine error's code of the preparation, 0 when it was prepared.
struct KeptStatement {
    std::unique_ptr<TQUELDAStatementManager> statement;
    int code = 0;
    std::string message;
};

KeptStatement PrepareKept(TQUELDADatabaseManager& Database, const std::string& Sql)
{
    KeptStatement kept;
    kept.statement = std::make_unique<TQUELDAStatementManager>(Database);
    try {
        kept.statement->PrepareStatement(Sql);
    } catch (const EQUELDAEngineError& e) {
        kept.code = e.ErrorCode();
        kept.message = e.ErrorMessage();
        kept.statement.reset();
    }
    return kept;
}

// Cuts the client's connection as a broken line does; the client's next
// request takes its session over on a new connection.
void BreakLine(TQUELDASessionManager& Client)
{
    ::shutdown(Client.RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
}

std::int64_t UsedBy(TQUELDAServerManager& Manager, const std::string& User)
{
    TQUELDAMemoryBudget* budget = Manager.UserMemory(User);
    return budget != nullptr ? budget->Used() : -1;
}

} // namespace

// A reader keeps prepared IN lists: each holds its nodes after its prepare
// answered, so his third is refused once two fill his bound (before, every
// prepare answered 0 and the server grew without bound). A freed statement
// gives its memory back. When his line breaks, the session kept for his
// reconnect keeps counting: a new session of his is refused, while his
// reconnect finds the statements and runs them; once the sweep drops the
// session, its memory is his again, and with his last session it is all
// given back. Another user is never refused for what the reader holds.
TEST(HeldMemoryTest, WhatASessionKeepsCountsForItsUserUntilItIsFreed)
{
    DatabaseServer server(NumberedAdressen(20));
    TQUELDAServerManager& manager = server.server.Manager();
    manager.SetUserMemoryLimit(512LL * 1024 * 1024);
    auto reader = server.Client("leser", "lesen");
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*reader);
    const std::string list = HeldInList(1000);
    KeptStatement small = PrepareKept(daten, "SELECT ID FROM Adressen WHERE ID = 3");
    ASSERT_EQ(small.code, 0) << small.message;
    const std::int64_t before = UsedBy(manager, "leser");
    KeptStatement first = PrepareKept(daten, list);
    ASSERT_EQ(first.code, 0) << first.message;
    // What one statement holds while it waits, counted for its user.
    const std::int64_t held = UsedBy(manager, "leser") - before;
    ASSERT_GT(held, 1000 * 1024) << "a kept list of a thousand items holds its nodes";
    // Room for two such statements, not for three.
    manager.SetUserMemoryLimit(before + held * 5 / 2);
    KeptStatement second = PrepareKept(daten, list);
    EXPECT_EQ(second.code, 0) << second.message;
    KeptStatement third = PrepareKept(daten, list);
    EXPECT_EQ(third.code, QUELDA_USERMEMORYLIMIT);
    auto admin = server.Client();
    KeptStatement other = PrepareKept(DatabaseServer::Daten(*admin), list);
    EXPECT_EQ(other.code, 0) << "another user's bound: " << other.message;

    second.statement.reset();
    third = PrepareKept(daten, list);
    EXPECT_EQ(third.code, 0) << "a freed statement gives its memory back: " << third.message;

    const std::int64_t kept = UsedBy(manager, "leser");
    BreakLine(*reader);
    ASSERT_TRUE(WaitUntil([&] { return manager.GetConnectedServerSessionCount() == 1; }));
    EXPECT_EQ(UsedBy(manager, "leser"), kept) << "the session kept for a reconnect holds its statements";
    auto again = server.Client("leser", "lesen");
    TQUELDADatabaseManager& datenAgain = DatabaseServer::Daten(*again);
    KeptStatement refused = PrepareKept(datenAgain, list);
    EXPECT_EQ(refused.code, QUELDA_USERMEMORYLIMIT) << "what the kept session holds counts";

    // The reader's next request takes his session over on a new connection,
    // and his statements are there.
    TQUELDACursor* result = nullptr;
    std::string plan;
    small.statement->ExecuteStatement(result, 0, {}, {}, false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(StatementRows(*result), std::vector<std::string>{"3"});

    // Dropped by the sweep, the session gives its memory back.
    BreakLine(*reader);
    ASSERT_TRUE(WaitUntil([&] { return manager.GetConnectedServerSessionCount() == 2; }));
    TQUELDAServerConfig config;
    server.server.Config().GetServer(config);
    config.MaxDeadSessions = 0;
    server.server.Config().ModifyServer(config);
    manager.RemoveDeadSessions();
    EXPECT_EQ(manager.GetServerSessionCount(), 2);
    KeptStatement afterSweep = PrepareKept(datenAgain, list);
    EXPECT_EQ(afterSweep.code, 0) << afterSweep.message;
    afterSweep.statement.reset();
    first.statement.reset();
    third.statement.reset();
    small.statement.reset();
    reader.reset();
    again->CloseDatabase(&datenAgain, false);
    again->RemoteConnection().Logout();
    ASSERT_TRUE(WaitUntil([&] { return manager.GetServerSessionCount() == 1; }));
    EXPECT_EQ(UsedBy(manager, "leser"), 0) << "the user's last session gave everything back";
}

// A UNION's queries each get their own result table as it is prepared:
// they count against the statement's bound there (before, a UNION of
// 10,001 queries took a gigabyte without 11321). Within the bound a UNION
// runs as before, and the session goes on after a refusal.
TEST(HeldMemoryTest, TheQueriesOfAUnionCountWhenItIsPrepared)
{
    DatabaseServer server(NumberedAdressen(20));
    TQUELDAServerManager& manager = server.server.Manager();
    manager.SetStatementMemoryLimit(2LL * 1024 * 1024);
    manager.SetUserMemoryLimit(64LL * 1024 * 1024);
    auto client = server.Client("leser", "lesen");
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    const std::int64_t before = UsedBy(manager, "leser");
    struct Case {
        int queries;
        int code;
        std::size_t rows;
    };
    const Case cases[] = {{200, QUELDA_STATEMENTMEMORYLIMIT, 0}, {3, 0, 3}, {1000, QUELDA_STATEMENTMEMORYLIMIT, 0}};
    for (const Case& c : cases) {
        const StatementOutcome outcome = RunStatement(daten, HeldUnion(c.queries));
        EXPECT_EQ(outcome.Code, c.code) << c.queries << " queries: " << outcome.Text;
        if (c.code == QUELDA_STATEMENTMEMORYLIMIT)
            EXPECT_EQ(outcome.Text, "2") << c.queries << " queries";
        EXPECT_EQ(outcome.Rows.size(), c.rows) << c.queries << " queries";
    }
    EXPECT_EQ(manager.RunningRequests(), 0);
    // The database kept a few of the result tables for the next statements;
    // they go with it.
    EXPECT_GT(UsedBy(manager, "leser"), before);
    client->CloseDatabase(&daten, false);
    client->RemoteConnection().Logout();
    ASSERT_TRUE(WaitUntil([&] { return manager.GetServerSessionCount() == 0; }));
    EXPECT_EQ(UsedBy(manager, "leser"), 0);
}
