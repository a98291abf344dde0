// Server sessions: the session manager's events bound by the session
// (paths, rights, rights checks), and the statements a session frees.
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/EngineErrorExpect.h"

#include "engine/sql/manager/StatementManager.h"

#include <gtest/gtest.h>

using namespace kvx::test;

// Connects a raw client to a real server in this process, then takes the server's own session
// object for that client and calls its session manager directly. The client's connect and login
// supply the identity; the configuration entries made beforehand decide what paths and rights come
// back. The second test follows the ownership of statements through the same session object. Both
// tests hold the session from AcquireServerSession until Unlock and use its pointer in between.
TEST(ServerSessionTest, PathAndRightsEventsAnswerForTheLoggedInUser)
{
    ServerUnderTest server;
    bool dirError = false;
    ASSERT_TRUE(server.Config().AddDatabase("Sales", "", server.Folder.file("sales"), dirError));
    ASSERT_TRUE(server.Config().AddDatabase("Secret", "", "", dirError));
    // Rights 1 for "*" reach Bert without an entry of his own; Secret gets no such entry, so it
    // exists but is closed to him.
    ASSERT_TRUE(server.Config().AddDatabaseUser("Sales", "*", 1));
    ASSERT_TRUE(server.Config().AddUser("Bert", "b", "", false, 5));
    RawConnection connection(server.Port());
    const int id = connection.Connect(44800, "PATHPC42", 3);
    ASSERT_GT(id, 0);
    ASSERT_EQ(connection.Login("Bert", "b"), 0);
    TQUELDAServerSession* session = server.Manager().AcquireServerSession(id, true);
    ASSERT_NE(session, nullptr);
    TQUELDASessionManager& manager = session->SessionManager();
    std::string path;
    manager.DoGetPath("memory", path);
    // rfind with position 0 matches at the start of the path or not at all, so this is a prefix
    // test.
    EXPECT_EQ(path.rfind("PATHPC42/", 0), 0u) << "below the client's process, one of the session's own";
    EXPECT_GT(path.size(), std::string("PATHPC42/").size());
    manager.DoGetPath("sales", path);
    EXPECT_EQ(path, server.Folder.file("sales"));
    EXPECT_EQ(RaisedEngineError([&] { manager.DoGetPath("Secret", path); }), 11294) << "no drRead";
    // An unknown database raises the same code as a forbidden one, so the error doesn't tell a
    // client which of the two it met.
    EXPECT_EQ(RaisedEngineError([&] { manager.DoGetPath("Nowhere", path); }), 11294);
    std::int32_t rights = -1;
    manager.DoGetRights("Memory", rights);
    // 0x7FF sets bits 0 to 10, one for each right number that is checked.
    EXPECT_EQ(rights, 0x7FF);
    manager.DoGetRights("Sales", rights);
    EXPECT_EQ(rights, 1);
    manager.DoGetRights("Nowhere", rights);
    // rights still held 1 from Sales, so the 0 shows that an unknown name overwrites the value.
    EXPECT_EQ(rights, 0);

    TQUELDASessionDatabase* database = manager.OpenDatabase("Sales", server.Folder.file("sales"), false, true, true);
    ASSERT_NE(database, nullptr);
    // With this mask drRead passes and drInsert raises 11288, while 11 passes although its bit is
    // not set.
    session->SetDatabaseRights(database, 1 << drRead);
    EXPECT_EQ(RaisedEngineError([&] { manager.DoCheckRights(database, drRead); }), 0);
    EXPECT_EQ(RaisedEngineError([&] { manager.DoCheckRights(database, drInsert); }), 11288);
    EXPECT_EQ(RaisedEngineError([&] { manager.DoCheckRights(database, 11); }), 0) << "numbers above 10 pass";
    manager.CloseDatabase(database, true);
    session->Unlock();
}

TEST(ServerSessionTest, SessionFreesItsStatementsAndForgetsThoseTheEngineFrees)
{
    ServerUnderTest server;
    // The engine manager is shared by the whole process, so the count is compared with this
    // starting value.
    const std::int32_t sessionsBefore = GetEngineManager().SessionCount();
    RawConnection connection(server.Port());
    const int id = connection.Connect();
    ASSERT_GT(id, 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    TQUELDAServerSession* session = server.Manager().AcquireServerSession(id, true);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(GetEngineManager().SessionCount(), sessionsBefore + 1) << "started through the engine manager";
    auto* database = dynamic_cast<TQUELDADatabaseManager*>(
        session->SessionManager().OpenDatabase("Work", server.Folder.path(), false, true, true));
    ASSERT_NE(database, nullptr);
    // The session takes over both statements when they are added, so the test never deletes kept.
    auto* kept = new TQUELDAStatementManager(*database);
    auto* freed = new TQUELDAStatementManager(*database);
    session->AddStatementManager(kept);
    session->AddStatementManager(freed);
    EXPECT_EQ(session->StatementManagerCount(), 2);
    EXPECT_EQ(kept->Handle(), 1);
    EXPECT_EQ(freed->Handle(), 2);
    // Deleted behind the session's back: its entry must go too, or removing the session would free
    // the statement twice.
    delete freed;
    EXPECT_EQ(session->StatementManagerCount(), 1);
    EXPECT_EQ(session->FindStatementManager(2), nullptr);
    EXPECT_EQ(database->StatementManagerCount(), 1u);
    session->Unlock();
    // Removing the session frees the statement before the session manager
    // and its database (the leak check of the sanitizer build sees the rest).
    ASSERT_TRUE(server.Manager().RemoveServerSession(id));
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 0);
    EXPECT_EQ(GetEngineManager().SessionCount(), sessionsBefore);
}
