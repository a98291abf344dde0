// Statements nested far too deeply, sent to the real server on loopback:
// the server refuses them with the nesting error, as the local engine does,
// and goes on serving the session and every other one.
#include "tests/engine/server/StatementSupport.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

std::string Repeat(const std::string& part, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

TEST(DeepStatementsTest, TheServerRefusesThemAndServesOtherSessionsAfterwards)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    ASSERT_EQ(RunStatement(database, "CREATE TABLE T (C INTEGER)").Code, 0);
    ASSERT_EQ(RunStatement(database, "INSERT INTO T (C) VALUES (1)").RowsAffected, 1);
    auto local = fixture.Local();
    TQUELDADatabaseManager& localDatabase = fixture.OpenLocal(*local);
    ASSERT_EQ(RunStatement(localDatabase, "CREATE TABLE T (C INTEGER)").Code, 0);

    const std::string texts[] = {
        "SELECT COUNT(*) FROM T WHERE " + Repeat("(", 10000) + "C = 1" + Repeat(")", 10000),
        "SELECT COUNT(*) FROM T WHERE C = " + Repeat("1 + (", 10000) + "1" + Repeat(")", 10000),
        "SELECT COUNT(*) FROM T WHERE C IN (" + Repeat("SELECT C FROM T WHERE C IN (", 4999) + "SELECT C FROM T" +
            Repeat(")", 5000),
    };
    for (const std::string& text : texts) {
        const StatementOutcome got = RunStatement(database, text);
        const StatementOutcome want = RunStatement(localDatabase, text);
        EXPECT_EQ(got.Code, QUELDA_NESTINGLIMIT) << got.Text;
        EXPECT_EQ(got.Text, want.Text);
        EXPECT_EQ(got.Column, want.Column);
    }
    // The same session, and a new one, are served.
    EXPECT_EQ(RunStatement(database, "SELECT COUNT(*) FROM T WHERE C = 1").Rows, std::vector<std::string>{"1"});
    auto other = fixture.Remote();
    TQUELDADatabaseManager& otherDatabase = StatementServer::Open(*other);
    EXPECT_EQ(RunStatement(otherDatabase, "SELECT COUNT(*) FROM T WHERE C = 1").Rows, std::vector<std::string>{"1"});
}

} // namespace
