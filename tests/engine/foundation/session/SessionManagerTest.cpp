// Tests of the session manager: passwords with their reuse stack, the
// sharing of open databases, the settings and the remote requests they cause.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

// A database manager that records what the session does with it.
class FakeDatabase : public TQUELDASessionDatabase {
public:
    // The log is held by reference, so entries written by the destructor are still there after the
    // session has freed the database. The vector must therefore outlive every session that creates
    // such an object.
    FakeDatabase(std::vector<std::string>& log, std::string name, std::string dir)
        : FLog(log), FName(std::move(name)), FDir(std::move(dir))
    {
    }
    ~FakeDatabase() override { FLog.push_back("free " + FName); }
    std::string Name() const override { return FName; }
    std::string Directory() const override { return FDir; }
    std::uint16_t UseCount() const override { return FUseCount; }
    void IncUseCount() override { ++FUseCount; }
    void DecUseCount() override { --FUseCount; }
    bool Resetting() const override { return false; }
    void SetKeepTablesOpen(bool v) override { KeepTablesOpen = v; }
    void SetRemoteInfo(std::int32_t id, bool ro) override
    {
        FRemoteID = id;
        ReadOnly = ro;
    }
    std::int32_t RemoteID() const override { return FRemoteID; }
    // The cursor flag comes first in the entry, so "reset 0 Kunden" and "reset 1 Kunden" tell the
    // two kinds of reset apart in the expected logs.
    void Reset(bool cursors) override { FLog.push_back(std::string("reset ") + (cursors ? "1 " : "0 ") + FName); }
    // The handler is called at once and not stored. A test can thus see from the message alone
    // that the session passed its handlers on to a database that was already open.
    void SetEventHandlers(const TQUELDADatabaseEventHandlers& h) override
    {
        if (h.Log)
            h.Log("events " + FName);
    }
    bool KeepTablesOpen = false;
    bool ReadOnly = false;

private:
    std::vector<std::string>& FLog;
    std::string FName, FDir;
    std::uint16_t FUseCount = 0;
    std::int32_t FRemoteID = 0;
};

// A remote client that counts the requests it is asked to send.
class FakeRemote : public TQUELDASessionRemote {
public:
    bool Connected() const override { return IsConnected; }
    bool LoggedIn() const override { return IsLoggedIn; }
    std::int32_t ServerVersion() const override { return Version; }
    void AddPassword(const std::string& v) override { Requests.push_back("add " + v); }
    void DeletePassword(const std::string& v) override { Requests.push_back("del " + v); }
    void DeleteAllPasswords() override { Requests.push_back("delall"); }
    // The answers are fixed: id 77 and read-only. The session should hand both on to the database
    // through SetRemoteInfo, which is what the remote test reads back. The unnamed flag is not
    // recorded.
    void OpenDatabase(const std::string& n, bool, std::int32_t& id, bool& ro) override
    {
        Requests.push_back("open " + n);
        id = 77;
        ro = true;
    }
    void CloseDatabase(std::int32_t id) override { Requests.push_back("close " + std::to_string(id)); }
    void SetSessionParams() override { Requests.push_back("params"); }
    void RemoveAllRemoteMemoryTables(const std::string&) override { Requests.push_back("memtables"); }
    void Disconnect() override {}
    bool IsConnected = true;
    bool IsLoggedIn = true;
    std::int32_t Version = 42000;
    std::vector<std::string> Requests;
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty log. Sessions
// are locals of the test bodies and end before the fixture does, which keeps the log reference in
// FakeDatabase valid during their destruction.
class SessionManagerTest : public ::testing::Test {
protected:
    // The session gets a factory instead of a finished database, so it decides when one is created
    // and with which folder text. FakeDatabase keeps that text unchanged, and Directory()
    // therefore shows what the session made of the caller's path.
    std::unique_ptr<TQUELDASessionManager> NewSession()
    {
        return std::make_unique<TQUELDASessionManager>(
            GetEngineManager(), [this](TQUELDASessionManager&, const std::string& n, const std::string& d) {
                return std::make_unique<FakeDatabase>(log, n, d);
            });
    }
    std::vector<std::string> log;
};

// A deleted password is moved to a stack instead of being destroyed, and adding the same text
// again takes it back from there. The pointer comparisons prove that it is the same object with
// the same cipher context, not merely an equal one. The second "Geheim" and the empty text add
// nothing, hence the count of 1.
TEST_F(SessionManagerTest, PasswordsAreKeptOnceAndComeBackFromTheStackWithTheirCipherContext)
{
    auto s = NewSession();
    s->AddPassword("Geheim");
    s->AddPassword("Geheim");
    s->AddPassword("");
    ASSERT_EQ(s->PasswordCount(), 1);
    TQUELDAPassword* first = s->GetDataPassword("Geheim");
    ASSERT_NE(first, nullptr);
    const void* context = first->ContextData();
    ASSERT_NE(context, nullptr);

    s->DeletePassword("Geheim");
    // Deleting a text that is not in the list must change neither count: the list ends at 0 and
    // the stack at 1, both from the first deletion alone.
    s->DeletePassword("unknown");
    EXPECT_EQ(s->PasswordCount(), 0);
    EXPECT_EQ(s->PasswordStackCount(), 1);
    EXPECT_FALSE(s->CheckForPassword("Geheim"));

    s->AddPassword("Geheim");
    EXPECT_EQ(s->PasswordStackCount(), 0);
    ASSERT_EQ(s->GetDataPassword("Geheim"), first);
    EXPECT_EQ(first->ContextData(), context);

    // The stack is empty here and "Geheim" is active again. With "zwei" two passwords are active,
    // and DeleteAllPasswords moves both over, so the stack count becomes 2.
    s->AddPassword("zwei");
    s->DeleteAllPasswords();
    EXPECT_EQ(s->PasswordCount(), 0);
    EXPECT_EQ(s->PasswordStackCount(), 2);
}

TEST_F(SessionManagerTest, PasswordsDifferingOnlyInCaseAreTwoPasswords)
{
    auto s = NewSession();
    s->AddPassword("geheim");
    s->AddPassword("Geheim");
    EXPECT_EQ(s->PasswordCount(), 2);
    // A third spelling matches neither stored entry, so the lookup compares exactly and does not
    // fall back to a case-blind match.
    EXPECT_FALSE(s->CheckForPassword("GEHEIM"));
    EXPECT_NE(s->GetDataPassword("geheim"), s->GetDataPassword("Geheim"));
}

// Tables store the digest in enciphered form, and the session finds the password by comparing that
// form. Searching with the plain MD5 digest must give null, otherwise a table holding the
// unenciphered digest would be accepted as well.
TEST_F(SessionManagerTest, APasswordIsFoundByTheEncipheredDigestItsTablesStore)
{
    auto s = NewSession();
    s->AddPassword("eins");
    s->AddPassword("zwei");
    const TMD5Digest stored = s->GetDataPassword("zwei")->EncryptedDigest();
    // The stored form is not the plain digest.
    EXPECT_NE(stored, MD5String("zwei"));
    EXPECT_EQ(s->FindPasswordByDigest(stored), s->GetDataPassword("zwei"));
    EXPECT_EQ(s->FindPasswordByDigest(MD5String("zwei")), nullptr);

    // A copy shares the context without owning it and opens the same tables.
    TQUELDAPassword copy(s.get());
    // The copy is declared after the session and so is destroyed first. The context it borrows
    // still has its owner for the whole life of the copy.
    copy.Copy(*s->GetDataPassword("zwei"));
    EXPECT_FALSE(copy.OwnsContext());
    EXPECT_TRUE(copy.CompareDigest(stored));
    EXPECT_EQ(copy.ContextData(), s->GetDataPassword("zwei")->ContextData());
}

// The 20 bytes are one full block of 16 and a tail of 4. Only the block is enciphered, so bytes 16
// to 19 keep their values 16 to 19.
TEST_F(SessionManagerTest, EncryptionRestartsTheChainForEveryBufferAndLeavesThePartialTailPlain)
{
    auto s = NewSession();
    s->AddPassword("pw");
    TQUELDAPassword* p = s->GetDataPassword("pw");
    std::array<std::uint8_t, 20> a{}, b{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = b[i] = static_cast<std::uint8_t>(i);
    p->Encrypt(a.data(), 20);
    p->Encrypt(b.data(), 20);
    // Both buffers went through the same password object one after the other. Had the chain
    // carried over from the first call, equal input would have given different output in the
    // second.
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], 0);
    EXPECT_EQ(a[16], 16);
    EXPECT_EQ(a[19], 19);
    // Decrypt gets the same length as Encrypt did, so it splits the buffer at the same place and
    // leaves the plain tail alone as well.
    p->Decrypt(a.data(), 20);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], i);
}

TEST_F(SessionManagerTest, AskForPasswordAnswersThroughTheEventWhichMayAddPasswords)
{
    auto s = NewSession();
    // Without a handler there is nobody to ask, and the answer is false. This is the state that
    // the last check of the test must be distinguished from.
    EXPECT_FALSE(s->AskForPassword());
    // The handler changes the password list while AskForPassword is still running, so the session
    // must tolerate a change of the list during the call.
    s->SetOnPassword([&] {
        s->AddPassword("neu");
        return true;
    });
    EXPECT_TRUE(s->AskForPassword());
    EXPECT_TRUE(s->CheckForPassword("neu"));

    // Inside the engine the event is kept aside and restored afterwards.
    s->SetInsideEngine(true);
    // This null replaces only the handler in force while inside the engine. Leaving the engine
    // discards it; if it stayed, the final AskForPassword would return false.
    s->SetOnPassword(nullptr);
    s->SetInsideEngine(false);
    EXPECT_TRUE(s->AskForPassword());
}

TEST_F(SessionManagerTest, OneFolderInDifferentSpellingsSharesOneDatabaseUntilTheLastClose)
{
    auto s = NewSession();
    TQUELDASessionDatabase* a = s->OpenDatabase("Kunden", "/Data/Adressen", false, false, false);
    // Leading blanks, letter case and the trailing slash do not count when folders are compared.
    // The different name does not matter either, because the last argument, which asks for names
    // to be compared, is false.
    TQUELDASessionDatabase* b = s->OpenDatabase("Other", "  /data/adressen/ ", true, false, false);
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->UseCount(), 2);
    // The spelling of the first open is kept, with the trailing slash added; the second open does
    // not overwrite it.
    EXPECT_EQ(a->Directory(), "/Data/Adressen/");
    EXPECT_FALSE(static_cast<FakeDatabase*>(a)->KeepTablesOpen);  // set by the creating open only

    // Comparing names as well keeps differently named databases apart.
    TQUELDASessionDatabase* c = s->OpenDatabase("Other", "/data/adressen", false, false, true);
    EXPECT_NE(c, a);

    // Two opens need two closes. The first lowers the use count from 2 to 1 and logs nothing; the
    // second resets the database and then frees it, so the pointer must not be used after that.
    s->CloseDatabase(a, false);
    EXPECT_TRUE(log.empty());
    s->CloseDatabase(a, false);
    EXPECT_EQ(log, (std::vector<std::string>{"reset 0 Kunden", "free Kunden"}));
    EXPECT_EQ(s->DatabaseManagers(), (std::vector<TQUELDASessionDatabase*>{c}));
}

// Only the name "Memory", in any letter case, together with an empty path gives an empty folder.
// With a path it is treated like other databases, and for another name an empty or blank path
// means the current folder.
TEST_F(SessionManagerTest, FolderOfADatabaseWithoutPath)
{
    struct Case {
        const char* name;
        const char* path;
        std::string directory;
    };
    const std::string current = AddTrailingBackslash(GetCurrentDirectoryName());
    const std::vector<Case> cases = {
        {"Memory", "", ""},
        {"mEMORY", "", ""},
        {"Memory", "/tmp/mem", "/tmp/mem/"},
        {"Kunden", "", current},
        {"Kunden", "   ", current},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps an earlier database from being shared. The last two
        // cases lead to the same folder, so within one session the second would only return the
        // object made for the first.
        auto s = NewSession();
        TQUELDASessionDatabase* db = s->OpenDatabase(c.name, c.path, false, false, false);
        EXPECT_EQ(db->Directory(), c.directory) << c.name << " '" << c.path << "'";
    }
}

// The inner scope ends the session while the log is still readable. The database was never closed,
// so the destructor has to do it: a reset without cursors, then one with cursors, then the
// release.
TEST_F(SessionManagerTest, DestroyingTheSessionResetsAndFreesItsDatabases)
{
    {
        auto s = NewSession();
        s->OpenDatabase("A", "/a", false, false, false);
        EXPECT_TRUE(s->HasOpenDatabases());
        std::vector<std::string> seen;
        TQUELDADatabaseEventHandlers handlers;
        // The messages go to their own list and not to the fixture's log, so the log compared at
        // the end holds only the entries of the destruction.
        handlers.Log = [&](const std::string& m) { seen.push_back(m); };
        s->SetDatabaseEventHandlers(handlers);
        EXPECT_EQ(seen, std::vector<std::string>{"events A"});
    }
    EXPECT_EQ(log, (std::vector<std::string>{"reset 0 A", "reset 1 A", "free A"}));
}

TEST_F(SessionManagerTest, SettingsAndTheirDerivedValues)
{
    auto s = NewSession();
    EXPECT_EQ(s->LockRetryCount(), 15);
    EXPECT_EQ(s->LockWaitTime(), 100);
    EXPECT_EQ(s->Progress(), 20);
    EXPECT_EQ(s->EncryptPassword(), "ravurirerev");
    // The process's own folder in the user's scratch folder.
    ASSERT_FALSE(QUELDAUserTempFolder().empty());
    EXPECT_EQ(s->PrivateDirectory(), QUELDAUserTempFolder() + "kvx-" + std::to_string(::getpid()) + "/");

    // The percentages fit 100 divided by the progress value, cut to a whole number: 100 / 3 gives
    // 33, 100 / 20 gives 5 and 100 / 200 gives 0. Zero cannot be a divisor and stands for 100.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> steps = {{0, 100}, {3, 33}, {20, 5}, {200, 0}};
    for (auto [progress, percent] : steps) {
        s->SetProgress(progress);
        EXPECT_EQ(s->ProgressPercent(), percent) << progress;
    }

    // Leading blanks are removed and the missing trailing slash is added before the folder is
    // stored.
    s->SetPrivateDirectory("   /home/user/privat");
    EXPECT_EQ(s->PrivateDirectory(), "/home/user/privat/");
    // Cleared, it is the process's own folder again, never the current one.
    s->SetPrivateDirectory("");
    EXPECT_EQ(s->PrivateDirectory(), QUELDAUserTempFolder() + "kvx-" + std::to_string(::getpid()) + "/");
}

TEST_F(SessionManagerTest, ChangedLockSettingsAreSentOnceToALoggedInServer)
{
    auto s = NewSession();
    FakeRemote remote;
    s->SetRemote(&remote);
    s->SetIsRemote(true);
    EXPECT_FALSE(s->IsRemote());  // connected: the session kind stays
    // The session kind can change only while the client is not connected, so the fake goes offline
    // for the switch and comes back for the requests that follow.
    remote.IsConnected = false;
    s->SetIsRemote(true);
    remote.IsConnected = true;
    ASSERT_TRUE(s->IsRemote());

    // 100 is the default value, so setting it is no change and sends nothing. Of the two calls
    // with 250 only the first is a change, which leaves a single "params" request.
    s->SetLockWaitTime(100);
    EXPECT_TRUE(remote.Requests.empty());
    s->SetLockWaitTime(250);
    s->SetLockWaitTime(250);
    EXPECT_EQ(remote.Requests, std::vector<std::string>{"params"});

    // Without a login the setting is still stored locally, but no request goes out, so the count
    // stays at 1.
    remote.IsLoggedIn = false;
    s->SetLockRetryCount(3);
    EXPECT_EQ(remote.Requests.size(), 1u);
    EXPECT_EQ(s->LockRetryCount(), 3);

    // In this connected remote session the new encryption password is not taken over, and the
    // default stays in force.
    s->SetEncryptPassword("x");
    EXPECT_EQ(s->EncryptPassword(), "ravurirerev");
    // The fake is declared after the session and is destroyed before it. Detaching it here keeps
    // the session from holding a pointer to a dead object while it is being destroyed.
    s->SetRemote(nullptr);
}

TEST_F(SessionManagerTest, RemoteSessionsForwardPasswordsAndDatabases)
{
    auto s = NewSession();
    FakeRemote remote;
    // The session is made remote before it has a client. The fake reports itself connected from
    // the start, and with it attached the switch would be refused.
    s->SetIsRemote(true);
    s->SetRemote(&remote);

    // In a remote session passwords belong to the server: each call becomes one request, and the
    // local list stays empty.
    s->AddPassword("pw");
    s->DeletePassword("pw");
    s->DeleteAllPasswords();
    EXPECT_EQ(s->PasswordCount(), 0);

    // The path is not used in a remote session, so the folder stays empty. The id and the
    // read-only state come from the answer of the fake server.
    TQUELDASessionDatabase* db = s->OpenDatabase("Kunden", "ignored", false, false, false);
    EXPECT_EQ(db->RemoteID(), 77);
    EXPECT_TRUE(static_cast<FakeDatabase*>(db)->ReadOnly);
    EXPECT_EQ(db->Directory(), "");
    // The server's result database is matched by name without a request.
    EXPECT_EQ(s->OpenDatabase("kunden", "", false, true, false), db);
    // The open by name counted as a second use of the same object. The first close therefore only
    // lowers the count, and the second sends the single "close 77".
    s->CloseDatabase(db, false);
    s->CloseDatabase(db, false);

    // A server of version 41900 is sent no request and one of 42000 is, so the two calls leave
    // only one "memtables" entry in the list.
    remote.Version = 41900;
    s->RemoveAllRemoteMemoryTables();
    remote.Version = 42000;
    s->RemoveAllRemoteMemoryTables();
    EXPECT_EQ(remote.Requests, (std::vector<std::string>{"add pw", "del pw", "delall", "open Kunden", "close 77",
                                                         "memtables"}));
    s->SetRemote(nullptr);
}

TEST_F(SessionManagerTest, ARemoteSessionWithoutItsClientCannotConnect)
{
    auto s = NewSession();
    s->SetIsRemote(true);
    try {
        // The first call that needs the server fails when no client is attached. A return without
        // an exception reaches FAIL, and an exception of another type is not caught here and fails
        // the test too.
        s->AddPassword("pw");
        FAIL() << "no error";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11280);
    }
}

} // namespace
