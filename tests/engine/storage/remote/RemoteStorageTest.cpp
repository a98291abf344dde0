// A remote session's database and cursors against a scripted peer over
// loopback sockets: opening a database once, table names with the server's
// progress and log callbacks, table existence, transactions (a lost commit
// is not sent again), and a cursor that is made, opened from the server's
// table information, refreshed across a reconnect, asked for its full-text
// parameters, closed and freed.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/ScriptedPeer.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

constexpr std::int32_t DatabaseID = 31;
constexpr std::int32_t CursorID = 77;

std::unique_ptr<TQUELDASessionManager> LoggedInSession(int Port)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    session->SetIsRemote(true);
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Port = Port;
    client.TimeOut = 20;
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    return session;
}

// Connect, login and the database's request 60.
void GreetAndOpen(PeerConnection& c, std::vector<Request>& seen, std::int64_t Version = 44800)
{
    c.Next();
    c.AcceptConnect(42, Version);
    c.Next();
    c.Reply(0);
    seen.push_back(c.Next());
    c.Reply(0, Body().Value<std::int32_t>(DatabaseID).Bool(false));
}

// The body of an error reply: user, database, table, field, index,
// message, procedure, event, line, column.
// The first line of a transaction whose commit's answer is lost: the
// database opened, the transaction started, its commit received, and the
// line drops.
void RemoteStorageLoseTheCommit(PeerConnection& c, std::vector<Request>& seen)
{
    GreetAndOpen(c, seen);
    seen.push_back(c.Next());  // 110
    c.Reply(0);
    seen.push_back(c.Next());  // 120
}

std::vector<std::uint16_t> RemoteStorageCodes(const std::vector<Request>& seen)
{
    std::vector<std::uint16_t> codes;
    for (const Request& r : seen)
        codes.push_back(r.Code);
    return codes;
}

Body ErrorBody(const std::string& Message)
{
    return Body().Str("").Str("A").Str("").Str("").Str("").Str(Message).Str("").Str("").Value<std::int32_t>(0)
        .Value<std::int32_t>(0);
}

std::string Image(std::size_t Size, const std::function<void(std::uint8_t*)>& Fill)
{
    std::string bytes(Size, '\0');
    Fill(reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

// The table information of "Adressen": fields AID (integer) and Name
// (string of 20), a primary index on AID, no secondary index.
Body StaticTableInfo()
{
    TQUELDAFieldDefinition aid;
    aid.FieldNum = 1;
    aid.FieldName = "AID";
    aid.DataType = QUELDA_TYPE_INTEGER;
    aid.DataSize = 4;
    aid.Offset = 25;
    TQUELDAFieldDefinition name;
    name.FieldNum = 2;
    name.FieldName = "Name";
    name.DataType = QUELDA_TYPE_STRING;
    name.Length = 20;
    name.DataSize = 21;
    name.Offset = 30;
    TQUELDADataHeader data;
    data.FieldCount = 2;
    data.RecordLength = 56;
    data.RecordCount = 3;
    data.IndexPageSize = 4096;
    data.BlobBlockSize = 512;
    data.LocaleID = 0;
    TQUELDAIndexHeader index;
    index.IndexCount = 0;
    TQUELDAIndexDefinition primary;
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    TQUELDAIndexDefinition text;
    TQUELDABlobHeader blob;
    Body b;
    b.Bool(false).Bool(false);
    b.Item(Image(QUELDADataHeaderSize, [&](std::uint8_t* p) { PackDataHeader(data, p); }));
    b.Str("");  // the table password
    b.Item(Image(QUELDAFieldDefinitionSize, [&](std::uint8_t* p) { PackFieldDefinition(aid, p, false); }));
    b.Item(Image(QUELDAFieldDefinitionSize, [&](std::uint8_t* p) { PackFieldDefinition(name, p, false); }));
    b.Item(Image(QUELDAIndexHeaderSize, [&](std::uint8_t* p) { PackIndexHeader(index, p); }));
    b.Item(Image(QUELDAIndexDefinitionSize, [&](std::uint8_t* p) { PackIndexDefinition(primary, p); }));
    b.Item(Image(QUELDAIndexDefinitionSize, [&](std::uint8_t* p) { PackIndexDefinition(text, p); }));
    b.Item(Image(QUELDABlobHeaderSize, [&](std::uint8_t* p) { PackBlobHeader(blob, p); }));
    return b;
}

Body& CursorInfo(Body& b, std::int32_t Sequence, std::int32_t RecordNumber)
{
    b.Value<std::int32_t>(Sequence).Value<std::int32_t>(RecordNumber).Value<std::int32_t>(3);
    b.Value<std::int32_t>(3).Value<std::int32_t>(3).Value<double>(700000.5).Value<std::int32_t>(3);
    b.Item(std::string("\x01\x00\x00\x00\x80", 5));  // the bookmark
    b.Bool(false).Bool(false);
    return b;
}

TEST(RemoteStorageTest, DatabaseRequestsCarryTheDatabaseHandleAndServeCallbacks)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        GreetAndOpen(c, seen);
        seen.push_back(c.Next());  // 50
        c.Reply(QUELDA_REMOTECALLBACK, Body().Value<std::uint16_t>(QUELDA_CALLBACK_STEPPEDPROGRESS).Str("Adressen")
                                           .Value<std::uint16_t>(50));
        c.Reply(QUELDA_REMOTECALLBACK, Body().Value<std::uint16_t>(QUELDA_CALLBACK_LOG).Str("log line"));
        c.Reply(0, Body().Value<std::int32_t>(2).Str("Adressen").Str("PGruppen"));
        seen.push_back(c.Next());  // 450
        c.Reply(0, Body().Bool(true));
        seen.push_back(c.Next());  // 110
        c.Reply(0);
        seen.push_back(c.Next());  // 120
        c.Reply(0);
        seen.push_back(c.Next());  // 110
        c.Reply(0);
        seen.push_back(c.Next());  // 130
        c.Reply(0);
        seen.push_back(c.Next());  // 70 at the last close
        c.Reply(0);
    }});
    auto session = LoggedInSession(peer.Port());
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("Adressbuch", "", false, false, false));
    // A second open of the same database asks the server nothing.
    EXPECT_EQ(session->OpenDatabase("Adressbuch", "", false, false, false), db);
    std::vector<std::string> log;
    db->OnSteppedProgress = [&](const std::string& step, std::uint16_t percent) {
        log.push_back(step + " " + std::to_string(percent));
    };
    db->OnLog = [&](const std::string& line) { log.push_back(line); };
    std::vector<std::string> names;
    db->ListTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Adressen", "PGruppen"}));
    EXPECT_EQ(log, (std::vector<std::string>{"Adressen 50", "log line"}));
    EXPECT_TRUE(db->TableExists("adressen.dat", false, false));
    db->StartTransaction(false, {"Adressen"});
    EXPECT_TRUE(db->InTransaction());
    db->CommitTransaction(true, true, false);
    EXPECT_FALSE(db->InTransaction());
    db->StartTransaction(false);
    db->RollbackTransaction(false);
    EXPECT_FALSE(db->InTransaction());
    session->CloseDatabase(db, false);
    session->CloseDatabase(db, false);
    session->RemoteConnection().Disconnect();
    peer.Join();

    std::vector<std::uint16_t> codes;
    for (const Request& r : seen)
        codes.push_back(r.Code);
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{60, 50, 450, 110, 120, 110, 130, 70}));
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].Int32(0), DatabaseID) << seen[i].Code;
    EXPECT_EQ(seen[2].Items[1], "adressen.dat");
    EXPECT_EQ(seen[3].Items, (std::vector<std::string>{std::string("\x1F\0\0\0", 4), std::string("\x01\0\0\0", 4),
                                                        "Adressen"}));
    EXPECT_EQ(seen[4].Items, (std::vector<std::string>{std::string("\x1F\0\0\0", 4), "\x01", "\x01"}));
    EXPECT_EQ(seen[5].Int32(1), 0);  // no table list
    EXPECT_EQ(seen[6].Items.size(), 1u);
}

TEST(RemoteStorageTest, ServersBefore406GetNoTransactionTableList)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        GreetAndOpen(c, seen, 40500);
        seen.push_back(c.Next());
        c.Reply(0);
    }});
    auto session = LoggedInSession(peer.Port());
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
    db->StartTransaction(false);
    session->RemoteConnection().Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Code, REQUEST_STARTTRANS);
    EXPECT_EQ(seen[1].Items.size(), 1u);
}

// A commit the server received but whose answer was lost may have been
// stored or not: it is not sent again, the transaction ends on the client
// (its next start is a new one), and the error says the outcome is unknown.
// After the reconnect a rollback goes to the server, so a commit that never
// ran there leaves no transaction behind; it is never a second commit.
TEST(RemoteStorageTest, ACommitWhoseReplyIsLostRunsOnceEndsTheTransactionAndIsToldAsUnknown)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) { RemoteStorageLoseTheCommit(c, seen); },
                       [&](PeerConnection& c) {
                           seen.push_back(c.Next());  // the reconnect
                           c.Reply(0);
                           seen.push_back(c.Next());  // the rollback, refused: the commit had run
                           c.Reply(QUELDA_SQLEXEC, ErrorBody("No transaction in progress for A database"));
                           seen.push_back(c.Next());  // the next transaction's start
                           c.Reply(0);
                       }},
                      5000);
    auto session = LoggedInSession(peer.Port());
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
    db->StartTransaction(false);
    std::string text;
    EXPECT_EQ(kvx::test::RaisedEngineError([&] { db->CommitTransaction(true, true, false); }, &text),
              QUELDA_REMOTECOMMLOST);
    EXPECT_EQ(text, "QUELDA Engine Error # 11276 The connection to the database server at '127.0.0.1' has been lost "
                    "(the outcome of the transaction is unknown)");
    EXPECT_FALSE(db->InTransaction());
    db->StartTransaction(false);
    EXPECT_TRUE(db->InTransaction());
    session->RemoteConnection().Disconnect();
    peer.Join();
    EXPECT_EQ(RemoteStorageCodes(seen),
              (std::vector<std::uint16_t>{REQUEST_OPENDATADIR, REQUEST_STARTTRANS, REQUEST_COMMITTRANS,
                                          REQUEST_RECONNECT, REQUEST_ROLLBACKTRANS, REQUEST_STARTTRANS}));
}

// The rollback that ends a transaction of unknown outcome on the server
// (or one whose write was lost) cannot be sent when the reconnect after the
// lost answer fails. It is owed then: the client's next start sends it
// first, so that the start does not find the old transaction still open
// on the server, where a start does nothing and the new transaction's
// writes would join the old one and be committed with it.
TEST(RemoteStorageTest, ARollbackThatCannotReachTheServerIsSentBeforeTheNextStart)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) { RemoteStorageLoseTheCommit(c, seen); },
                       [&](PeerConnection& c) {
                           seen.push_back(c.Next());  // the reconnect, not answered: the line drops again
                       },
                       [&](PeerConnection& c) {
                           seen.push_back(c.Next());  // the next start's reconnect
                           c.Reply(0);
                           seen.push_back(c.Next());  // the owed rollback
                           c.Reply(0);
                           seen.push_back(c.Next());  // the start
                           c.Reply(0);
                       }},
                      5000);
    auto session = LoggedInSession(peer.Port());
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
    db->StartTransaction(false);
    EXPECT_EQ(kvx::test::RaisedEngineError([&] { db->CommitTransaction(true, true, false); }), QUELDA_REMOTECOMMLOST);
    EXPECT_FALSE(db->InTransaction());
    db->StartTransaction(false);
    EXPECT_TRUE(db->InTransaction());
    session->RemoteConnection().Disconnect();
    peer.Join();
    EXPECT_EQ(RemoteStorageCodes(seen),
              (std::vector<std::uint16_t>{REQUEST_OPENDATADIR, REQUEST_STARTTRANS, REQUEST_COMMITTRANS,
                                          REQUEST_RECONNECT, REQUEST_RECONNECT, REQUEST_ROLLBACKTRANS,
                                          REQUEST_STARTTRANS}));
}

// The server refuses the end of a transaction it does not have ("No
// transaction in progress", as SQL says). With nothing lost on the line the
// refusal is what happened and is answered as it is, to a commit and to a
// rollback alike: the server's transaction had ended before, and neither
// end did what it was asked (before, a rollback took the refusal for done
// while the rows stayed, and a commit called its outcome unknown on a line
// that was fine). After an answer of the transaction was lost, a write or
// an earlier commit may have run on its own: unknown. A rollback whose own
// answer was lost is sent again, and the refusal of the repeated one means
// the first ran. Each time the transaction ends on the client.
TEST(RemoteStorageTest, AnEndTheServerRefusesForHavingNoTransactionIsToldByWhatItMeans)
{
    constexpr std::uint16_t Lost = 0xFFFE;  // the answer is lost: the line drops
    const struct {
        const char* what;
        std::vector<std::uint16_t> requests;  // after the start, each answered or lost
        std::vector<std::uint16_t> answers;
        bool commit;
        int outcome;  // 0, or the error's code
        bool unknown;
    } cases[] = {
        {"commit refused", {REQUEST_COMMITTRANS}, {QUELDA_SQLEXEC}, true, QUELDA_SQLEXEC, false},
        {"rollback refused", {REQUEST_ROLLBACKTRANS}, {QUELDA_SQLEXEC}, false, QUELDA_SQLEXEC, false},
        {"rollback's answer lost, the repeat refused", {REQUEST_ROLLBACKTRANS, REQUEST_RECONNECT, REQUEST_ROLLBACKTRANS},
         {Lost, 0, QUELDA_SQLEXEC}, false, 0, false},
        {"a write's answer lost, then the rollback refused",
         {REQUEST_APPENDRECORD, REQUEST_RECONNECT, REQUEST_ROLLBACKTRANS}, {Lost, 0, QUELDA_SQLEXEC}, false,
         QUELDA_REMOTECOMMLOST, true},
        {"a commit's other error keeps the transaction", {REQUEST_COMMITTRANS}, {QUELDA_SQLEXEC + 1}, true,
         QUELDA_SQLEXEC + 1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Request> seen;
        std::vector<Script> scripts;
        // One script per line: a lost answer ends the line.
        std::size_t next = 0;
        const auto serve = [&, &k = k](PeerConnection& c) {
            for (; next < k.requests.size(); ++next) {
                seen.push_back(c.Next());
                if (k.answers[next] == Lost) {
                    ++next;
                    return;
                }
                if (k.answers[next] == QUELDA_SQLEXEC)
                    c.Reply(QUELDA_SQLEXEC, ErrorBody("No transaction in progress for A database"));
                else if (k.answers[next] != 0)
                    c.Reply(k.answers[next], ErrorBody("Table is full"));
                else
                    c.Reply(0);
            }
        };
        scripts.push_back([&](PeerConnection& c) {
            GreetAndOpen(c, seen);
            seen.push_back(c.Next());  // 110
            c.Reply(0);
            serve(c);
        });
        // A second line only where the case reconnects.
        if (std::find(k.requests.begin(), k.requests.end(), REQUEST_RECONNECT) != k.requests.end())
            scripts.push_back(serve);
        ScriptedPeer peer(scripts, 20000);
        auto session = LoggedInSession(peer.Port());
        auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
        db->StartTransaction(false);
        // A write of the transaction whose answer is lost: it may have run.
        if (k.requests.front() == REQUEST_APPENDRECORD) {
            TQUELDARemoteClient& client = session->RemoteConnection();
            EXPECT_EQ(kvx::test::RaisedEngineError(
                          [&] { client.Exchange(REQUEST_APPENDRECORD, [&] { client.PackString("rec"); }); }),
                      QUELDA_REMOTECOMMLOST);
        }
        std::string text;
        const int outcome = kvx::test::RaisedEngineError(
            [&] {
                if (k.commit)
                    db->CommitTransaction(true, true, false);
                else
                    db->RollbackTransaction(false);
            },
            &text);
        EXPECT_EQ(outcome, k.outcome) << text;
        EXPECT_EQ(text.find("the outcome of the transaction is unknown") != std::string::npos, k.unknown) << text;
        EXPECT_EQ(db->InTransaction(), k.outcome == QUELDA_SQLEXEC + 1);
        session->RemoteConnection().Disconnect();
        peer.Join();
        std::vector<std::uint16_t> codes;
        for (std::size_t i = 2; i < seen.size(); ++i)
            codes.push_back(seen[i].Code);
        EXPECT_EQ(codes, k.requests);
    }
}

TEST(RemoteStorageTest, ACursorIsMadeOpenedRefreshedAcrossAReconnectClosedAndFreed)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
                           GreetAndOpen(c, seen);
                           seen.push_back(c.Next());  // 140
                           c.Reply(0, Body().Value<std::int32_t>(CursorID));
                           seen.push_back(c.Next());  // 150
                           Body open = StaticTableInfo();
                           CursorInfo(open, 1, 1).Value<std::uint8_t>(0);
                           c.Reply(0, open);
                           seen.push_back(c.Next());  // 330; then the line drops
                       },
                       [&](PeerConnection& c) {
                           seen.push_back(c.Next());  // 10
                           c.Reply(0);
                           seen.push_back(c.Next());  // 330 again
                           Body refreshed;
                           c.Reply(0, CursorInfo(refreshed, 2, 3));
                           seen.push_back(c.Next());  // 710
                           c.Reply(0, Body().Value<std::int32_t>(2).Str("der").Str("die").Str(" ,").Str("_"));
                           seen.push_back(c.Next());  // 160
                           c.Reply(0);
                           seen.push_back(c.Next());  // 170
                           c.Reply(0);
                       }});
    auto session = LoggedInSession(peer.Port());
    int reconnects = 0;
    session->RemoteConnection().OnReconnect = [&](bool& Continue, bool&) {
        ++reconnects;
        Continue = true;
    };
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("Adressbuch", "", false, false, false));
    {
        TQUELDACursorDatabaseLink link(*db);
        auto cursor = std::make_unique<TQUELDACursor>(link);
        EXPECT_TRUE(cursor->IsRemote());
        EXPECT_EQ(cursor->RemoteID(), CursorID);
        cursor->SetTableName("Adressen");
        cursor->OpenCursor();
        ASSERT_TRUE(cursor->IsOpen());
        EXPECT_EQ(cursor->FieldCount(), 2);
        EXPECT_EQ(cursor->RecordSize(), 56);
        EXPECT_EQ(cursor->IndexPos(), 0);
        EXPECT_EQ(cursor->KeySize(), 5);
        EXPECT_FALSE(cursor->ReadOnly());
        EXPECT_EQ(cursor->RemoteState().RecordCount, 3);
        EXPECT_EQ(cursor->RemoteState().LastRequestHeader.Code, REQUEST_OPENCURSOR);
        cursor->Refresh();
        EXPECT_EQ(reconnects, 1);
        EXPECT_EQ(cursor->RemoteState().LastRequestHeader.Code, REQUEST_REFRESH);
        EXPECT_EQ(cursor->TextStopWords().Count(), 2);
        EXPECT_TRUE(cursor->TextSpaceChars().test(' '));
        EXPECT_TRUE(cursor->TextSpaceChars().test(','));
        EXPECT_TRUE(cursor->TextIncludeChars().test('_'));
        // The full-text request does not replace the last request header.
        EXPECT_EQ(cursor->RemoteState().LastRequestHeader.Code, REQUEST_REFRESH);
        cursor->CloseCursor();
        EXPECT_FALSE(cursor->IsOpen());
        EXPECT_EQ(db->TableManagerCount(), 0u);
        cursor.reset();
    }
    session->RemoteConnection().Disconnect();
    peer.Join();

    std::vector<std::uint16_t> codes;
    for (const Request& r : seen)
        codes.push_back(r.Code);
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{60, 140, 150, 330, 10, 330, 710, 160, 170}));
    EXPECT_EQ(seen[1].Items, std::vector<std::string>{std::string("\x1F\0\0\0", 4)});
    const Request& open = seen[2];
    EXPECT_EQ(open.Items, (std::vector<std::string>{std::string("\x4D\0\0\0", 4), "Adressen", std::string(1, '\0'),
                                                     std::string(1, '\0')}));
    const Request& refresh = seen[3];
    ASSERT_EQ(refresh.Items.size(), 4u);
    EXPECT_EQ(refresh.Int32(0), CursorID);
    EXPECT_EQ(refresh.Items[1], std::string("\x01\x00\x00\x00\x80", 5));
    EXPECT_EQ(seen[5].Raw, refresh.Raw);
    const Request& reconnect = seen[4];
    EXPECT_EQ(reconnect.Int32(1), 42);
    EXPECT_EQ(reconnect.Items[5], "U-1");
    for (std::size_t i = 6; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].Int32(0), CursorID);
}

TEST(RemoteStorageTest, ACursorRequestServesTheCursorCallbacks)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        GreetAndOpen(c, seen);
        seen.push_back(c.Next());  // 140
        c.Reply(QUELDA_REMOTECALLBACK, Body().Value<std::uint16_t>(QUELDA_CALLBACK_PROGRESS).Value<std::uint16_t>(40));
        c.Reply(QUELDA_REMOTECALLBACK, Body()
                                           .Value<std::uint16_t>(QUELDA_CALLBACK_DATALOST)
                                           .Value<std::uint8_t>(2)
                                           .Str("context")
                                           .Bool(true)
                                           .Bool(false));
        seen.push_back(c.Next());  // 780
        c.Reply(QUELDA_REMOTECALLBACK, Body()
                                           .Value<std::uint16_t>(QUELDA_CALLBACK_FILTER)
                                           .Item("")  // the record: RecordSize (0) bytes
                                           .Value<std::int32_t>(5)
                                           .Value<std::int32_t>(999));
        seen.push_back(c.Next());  // 780
        c.Reply(0, Body().Value<std::int32_t>(CursorID));
    }});
    auto session = LoggedInSession(peer.Port());
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
    TQUELDACursorDatabaseLink link(*db);
    // The twin is made without a request; the callbacks come with the next one.
    TQUELDACursor cursor(link, true);
    EXPECT_EQ(cursor.RemoteID(), 0);
    std::vector<std::string> events;
    cursor.RemoteState().OnProgress = [&](std::uint16_t p) { events.push_back("progress " + std::to_string(p)); };
    cursor.RemoteState().OnDataLost = [&](std::uint8_t cause, const std::string& context, bool& proceed,
                                          bool& stopAsking) {
        events.push_back("lost " + std::to_string(cause) + " " + context);
        proceed = false;
        stopAsking = true;
    };
    cursor.RemoteState().CallbackFilter = [&](TQUELDACursor&, std::int32_t, const void*, std::int32_t) {
        events.push_back("filter");
        return true;
    };
    auto* requests = static_cast<TQUELDACursorRemoteRequests*>(link.RemoteChannel());
    ASSERT_NE(requests, nullptr);
    requests->CreateCursor(cursor, false);
    EXPECT_EQ(cursor.RemoteID(), CursorID);
    // The filter callback named no cursor of this database: rejected
    // without asking.
    EXPECT_EQ(events, (std::vector<std::string>{"progress 40", "lost 2 context"}));
    session->RemoteConnection().Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].Items, (std::vector<std::string>{std::string(1, '\0'), "\x01"}));
    EXPECT_EQ(seen[3].Items, std::vector<std::string>{std::string(1, '\0')});
}

TEST(RemoteStorageTest, AFilterCallbackReachesTheCursorItNames)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        GreetAndOpen(c, seen);
        seen.push_back(c.Next());  // 140 of the first cursor
        c.Reply(0, Body().Value<std::int32_t>(5));
        seen.push_back(c.Next());  // 140 of the second: the server asks the first's filter
        c.Reply(QUELDA_REMOTECALLBACK, Body()
                                           .Value<std::uint16_t>(QUELDA_CALLBACK_FILTER)
                                           .Item("")
                                           .Value<std::int32_t>(12)
                                           .Value<std::int32_t>(5));
        seen.push_back(c.Next());  // 780
        c.Reply(0, Body().Value<std::int32_t>(6));
    }});
    auto session = LoggedInSession(peer.Port());
    auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
    TQUELDACursorDatabaseLink link(*db);
    auto first = std::make_unique<TQUELDACursor>(link);
    std::int32_t asked = 0;
    first->RemoteState().CallbackFilter = [&](TQUELDACursor& c, std::int32_t, const void*, std::int32_t record) {
        asked = record;
        return c.RemoteID() == 5;
    };
    auto second = std::make_unique<TQUELDACursor>(link);
    EXPECT_EQ(second->RemoteID(), 6);
    EXPECT_EQ(asked, 12);
    session->RemoteConnection().Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].Code, REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(seen[3].Items, std::vector<std::string>{"\x01"});
    // The cursors go without a connection: their free requests end quietly.
    session->RemoteConnection().OnReconnect = [](bool& Continue, bool&) { Continue = false; };
}

TEST(RemoteStorageTest, ACacheErrorCallbackCarriesTheErrorAndGetsTheResponse)
{
    for (std::int64_t version : {41900, 41800}) {
        std::vector<Request> seen;
        ScriptedPeer peer({[&](PeerConnection& c) {
            GreetAndOpen(c, seen, version);
            seen.push_back(c.Next());  // 140
            Body callback;
            callback.Value<std::uint16_t>(QUELDA_CALLBACK_CACHEERROR).Item("").Item("").Value<std::int32_t>(7)
                .Value<std::uint8_t>(2);
            if (version >= 41900)
                callback.Bool(true);
            callback.Str("").Str("A").Str("Adressen").Str("").Str("").Str("").Str("").Str("")
                .Value<std::int32_t>(0).Value<std::int32_t>(0);
            c.Reply(QUELDA_REMOTECALLBACK, callback);
            seen.push_back(c.Next());  // 780
            c.Reply(0, Body().Value<std::int32_t>(8));
        }});
        auto session = LoggedInSession(peer.Port());
        auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("A", "", false, false, false));
        TQUELDACursorDatabaseLink link(*db);
        TQUELDACursor cursor(link, true);
        std::string seenError;
        bool seenRetrying = false;
        cursor.RemoteState().OnCacheError = [&](std::int32_t record, const std::vector<std::uint8_t>&,
                                                const std::vector<std::uint8_t>&, const std::exception& e,
                                                std::uint8_t operation, bool retrying, std::uint8_t& response) {
            // The body carries no code of its own: the error is the callback's.
            const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e);
            seenError = std::to_string(record) + " " + std::to_string(operation) + " " +
                        (engineError ? std::to_string(engineError->ErrorCode()) + " " +
                                           engineError->ErrorTableName()
                                     : std::string("?"));
            seenRetrying = retrying;
            response = 3;
        };
        static_cast<TQUELDACursorRemoteRequests*>(link.RemoteChannel())->CreateCursor(cursor, false);
        EXPECT_EQ(cursor.RemoteID(), 8);
        EXPECT_EQ(seenRetrying, version >= 41900);
        EXPECT_EQ(seenError, "7 2 11284 Adressen");
        session->RemoteConnection().Disconnect();
        peer.Join();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].Items, std::vector<std::string>{"\x03"});
        session->RemoteConnection().OnReconnect = [](bool& Continue, bool&) { Continue = false; };
    }
}

} // namespace
