// Statement requests end to end on loopback: the engine's statement manager
// in a remote session against the real server (errors, transactions,
// callbacks, parameters, results, freeing) and the server's checks of what
// a request carries, sent byte for byte.
#include "engine/server/daemon/DaemonConfig.h"
#include "tests/engine/server/StatementSupport.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace kvx::test;

namespace {

// ID is the primary key, so a second row with the same ID is refused; tests below rely on code
// 9729 for that. Notiz is there for the BLOB parameter checks, and the four columns are what a
// live SELECT * must show.
constexpr const char* StatementTestTable =
    "CREATE TABLE Kunden (ID INTEGER, Name VARCHAR(20), Ort VARCHAR(20), Notiz MEMO, PRIMARY KEY (ID))";

// The request codes a remote session sent, through its trace.
class RequestLog {
public:
    // Installs its own OnTrace handler in place of the one the client had. Requests sent before
    // the log was made are not in it, so tests fill their tables first and make the log
    // afterwards.
    explicit RequestLog(TQUELDARemoteClient& Client)
    {
        Client.Tracing = true;
        Client.OnTrace = [this](const TQUELDATraceRecord& Record) {
            // The trace reports other events too; without this check Count would no longer be a
            // number of requests.
            if (Record.EventType != teRequest)
                return;
            // The writer here and the readers Sent and Count take the same lock, so a test may ask
            // while requests are still being traced on another thread.
            std::lock_guard lock(FLock);
            FCodes.push_back(Record.RemoteRequestID);
        };
    }
    bool Sent(std::uint16_t Code)
    {
        std::lock_guard lock(FLock);
        return std::find(FCodes.begin(), FCodes.end(), Code) != FCodes.end();
    }
    // Counts repeats as well, for tests where a code must have gone out an exact number of times;
    // Sent only tells whether it went out at all.
    int Count(std::uint16_t Code)
    {
        std::lock_guard lock(FLock);
        return static_cast<int>(std::count(FCodes.begin(), FCodes.end(), Code));
    }

private:
    std::mutex FLock;
    std::vector<std::uint16_t> FCodes;
};

// Fills Kunden with Count rows through the remote database.
void FillKunden(TQUELDADatabaseManager& Database, int Count)
{
    // A failed ASSERT leaves this helper alone and not the test that called it, which is also why
    // the helper returns void.
    ASSERT_EQ(RunStatement(Database, StatementTestTable).Code, 0);
    for (int i = 1; i <= Count; ++i) {
        StatementParams params;
        // Odd IDs get Kiel and even ones Bonn: a Count of 5 gives three rows in Kiel (1, 3, 5) and
        // two in Bonn (2, 4). The expected row counts below are worked out from this split. Notiz
        // is left unset.
        params.Integer(i).Text("Kunde " + std::to_string(i)).Text(i % 2 == 0 ? "Bonn" : "Kiel");
        ASSERT_EQ(RunStatement(Database, "INSERT INTO Kunden (ID, Name, Ort) VALUES (?, ?, ?)", &params).Code, 0);
    }
}

// A raw request 800 for Statement with the SQL item given as it is.
int RawPrepare(RawConnection& Connection, std::int32_t Statement, std::int32_t AnnouncedLength,
               const std::string& Item)
{
    // The announced length and the item are packed apart, and the item goes out with its own size,
    // so a caller can make the two disagree. The result is the code the server answered with.
    return Connection.Exchange(REQUEST_PREPARESTMT, [&] {
        TQUELDAWireCodec& codec = Connection.Codec();
        codec.PackValue<std::int32_t>(Statement);
        codec.PackValue<std::int32_t>(AnnouncedLength);
        codec.Pack(Item.data(), static_cast<std::int32_t>(Item.size()));
        codec.PackBool(false);
        codec.PackValue<std::int32_t>(-1);
        codec.PackValue<std::int32_t>(1);
        codec.PackValue<std::int32_t>(1);
    });
}

std::int32_t RawCreateStatement(RawConnection& Connection, std::int32_t Database)
{
    // A refused request gives 0, which callers check for before they use the handle. On success
    // the handle is read from the reply through the same codec that packed the request.
    if (Connection.Exchange(REQUEST_CREATESTMT, [&] { Connection.Codec().PackValue<std::int32_t>(Database); }) != 0)
        return 0;
    return Connection.Codec().UnpackValue<std::int32_t>();
}

} // namespace

// Runs each faulty statement in a remote and in a local session and takes the local outcome as the
// expected one, so no error text or position is written down here. Code, text, line and column
// must all agree.
TEST(StatementRequestsTest, RemoteErrorsReadLikeLocalOnes)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& remoteDatabase = StatementServer::Open(*remote);
    ASSERT_EQ(RunStatement(remoteDatabase, StatementTestTable).Code, 0);
    auto local = fixture.Local();
    TQUELDADatabaseManager& localDatabase = fixture.OpenLocal(*local);
    // The same CREATE succeeds in both sessions because each has a database of its own; the two
    // runs cannot disturb each other.
    ASSERT_EQ(RunStatement(localDatabase, StatementTestTable).Code, 0);
    const std::string texts[] = {
        "SELEKT * FROM Kunden",
        "SELECT * FROM",
        "SELECT ID,\n  Name\n  FROM Kunden WHERE (ID = 1",
        "CREATE UNIQUE TABLE X (A INTEGER)",
        "SELECT Unbekannt FROM Kunden",
        "INSERT INTO Kunden (ID, Name) VALUES (1, 'x', 'y')",
    };
    // The third text spreads an unclosed parenthesis over three lines, so its position only agrees
    // if line breaks are counted alike on both ways.
    for (const std::string& text : texts) {
        const StatementOutcome got = RunStatement(remoteDatabase, text);
        const StatementOutcome want = RunStatement(localDatabase, text);
        // Guards the comparisons below: a text that both sides accepted would pass them without
        // testing an error at all.
        EXPECT_NE(want.Code, 0) << text;
        EXPECT_EQ(got.Code, want.Code) << text;
        EXPECT_EQ(got.Text, want.Text) << text;
        EXPECT_EQ(got.Line, want.Line) << text;
        EXPECT_EQ(got.Column, want.Column) << text;
    }
    // The session goes on after every refusal.
    EXPECT_EQ(RunStatement(remoteDatabase, "INSERT INTO Kunden (ID) VALUES (7)").RowsAffected, 1);
}

// Transactions are started and ended as SQL through the execute request. The client's database
// object must follow along, so InTransaction is asked there after each statement, while the trace
// shows that no separate transaction request was needed.
TEST(StatementRequestsTest, TransactionStatementsAreMirroredWithoutRequestsOfTheirOwn)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 3);
    // Made after the filling, so that the execute request looked for at the end comes from the
    // statements of this test.
    RequestLog log(remote->RemoteConnection());

    ASSERT_EQ(RunStatement(database, "START TRANSACTION").Code, 0);
    EXPECT_TRUE(database.InTransaction());
    EXPECT_EQ(RunStatement(database, "INSERT INTO Kunden (ID) VALUES (10)").RowsAffected, 1);
    ASSERT_EQ(RunStatement(database, "ROLLBACK").Code, 0);
    EXPECT_FALSE(database.InTransaction());
    // Setting Ort to itself changes no data but touches every row, which makes RowsAffected a row
    // count. Three rows mean that ID 10 is gone. Other tests count rows in the same way.
    EXPECT_EQ(RunStatement(database, "UPDATE Kunden SET Ort = Ort").RowsAffected, 3) << "the insert was undone";

    ASSERT_EQ(RunStatement(database, "START TRANSACTION WITH Kunden").Code, 0);
    EXPECT_TRUE(database.InTransaction());
    EXPECT_TRUE(database.RestrictedTransaction());
    EXPECT_EQ(RunStatement(database, "INSERT INTO Kunden (ID) VALUES (11)").RowsAffected, 1);
    ASSERT_EQ(RunStatement(database, "COMMIT").Code, 0);
    EXPECT_FALSE(database.InTransaction());
    // The three filled rows and the committed ID 11 make four.
    EXPECT_EQ(RunStatement(database, "UPDATE Kunden SET Ort = Ort").RowsAffected, 4);

    // Checks the three dedicated codes one by one; the transaction state above must therefore have
    // come from the statements' own exchanges.
    for (const std::uint16_t code : {REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS})
        EXPECT_FALSE(log.Sent(code)) << code;
    EXPECT_TRUE(log.Sent(REQUEST_EXECUTESTMT));
    EXPECT_TRUE(fixture.server.Logged("Transaction committed [COMMIT]"));
    EXPECT_TRUE(fixture.server.Logged("Transaction rolled back [ROLLBACK]"));
    EXPECT_TRUE(fixture.server.Logged("Restricted transaction started [START TRANSACTION WITH Kunden]"));
}

// A log record is a value, not a line: the statement of a transaction's
// entry reaches the host's log event as it was run, its line break too,
// and only the log file's line escapes it.
TEST(StatementRequestsTest, ALogRecordKeepsTheStatementAsItWasRunAndItsLineEscapesIt)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 1);
    // The line break at the end is what the test is about: it must still be inside the brackets of
    // the record's text and must be gone from the formatted line.
    const std::string sql = "START TRANSACTION WITH Kunden\n";
    ASSERT_EQ(RunStatement(database, sql).Code, 0);
    ASSERT_EQ(RunStatement(database, "ROLLBACK").Code, 0);
    const std::string text = "Restricted transaction started [" + sql + "]";
    std::vector<TQUELDALogRecord> found;
    for (const TQUELDALogRecord& record : fixture.server.Log())
        if (kvx::server::LogRecordText(record, kvx::server::LogText) == text)
            found.push_back(record);
    // Has to be an ASSERT, since found[0] is read next and an empty vector has no such element.
    ASSERT_EQ(found.size(), 1u) << "the record holds the statement as it was run";
    const std::string line = kvx::server::DaemonLog::FormatLine(found[0]);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The C++ literal \\n stands for two characters, a backslash and an n, which is how the line
    // break appears in the log file's line.
    EXPECT_NE(line.find(" Restricted transaction started [START TRANSACTION WITH Kunden\\n]"),
              std::string::npos)
        << line;
}

// The handler asks for an abort the first time it is called. Each call of the handler must match
// one callback response in the trace, and the session must still be in step afterwards.
TEST(StatementRequestsTest, ProgressHandlersAreAskedAndAnAbortIsAnsweredBeforeTheFinalReply)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 40);
    RequestLog log(remote->RemoteConnection());

    TQUELDAStatementManager statement(database);
    statement.PrepareStatement("UPDATE Kunden SET Ort = 'Ulm'");
    int asked = 0;
    // Set before the execution, as the questions arrive while the execute call is still waiting
    // for its final reply.
    statement.OnAbortProgress = [&](std::uint16_t, bool& Abort) {
        ++asked;
        Abort = true;
    };
    TQUELDACursor* result = nullptr;
    std::string plan;
    // Turns a raised engine error into its code, so the test goes on whether or not the abort
    // raises. The code is only reported; the number of rows decides.
    const int code = RaisedEngineError([&] {
        statement.ExecuteStatement(result, 0, {}, {}, false, plan, true, false, false);
    });
    EXPECT_GE(asked, 1);
    EXPECT_EQ(log.Count(REQUEST_CALLBACKRESPONSE), asked) << "every kind-3 callback is answered";
    // All 40 rows match the statement, so any number below 40 shows that the update ended early.
    EXPECT_LT(statement.RowsAffected(), 40) << "the update stopped (code " << code << ")";
    // The statement's exchange ended with its final reply: the session goes on.
    EXPECT_EQ(RunStatement(database, "UPDATE Kunden SET Ort = Ort").RowsAffected, 40);
}

// Plays the client by hand to see the order of messages that the statement manager hides: execute
// request, callback, answer, final reply.
TEST(StatementRequestsTest, AbortAnswerCarriesByteOneAndTheFinalReplyFollows)
{
    StatementServer fixture;
    {
        auto remote = fixture.Remote();
        FillKunden(StatementServer::Open(*remote), 40);
    }
    RawConnection connection(fixture.server.Port());
    const std::int32_t database = fixture.OpenRaw(connection);
    ASSERT_NE(database, 0);
    const std::int32_t statement = RawCreateStatement(connection, database);
    ASSERT_NE(statement, 0);
    const std::string sql = "UPDATE Kunden SET Ort = 'Ulm'";
    ASSERT_EQ(RawPrepare(connection, statement, static_cast<std::int32_t>(sql.size()), sql), 0);
    TQUELDAWireCodec& codec = connection.Codec();
    // Send and not Exchange, because the next message from the server may be a callback that has
    // to be answered before the final reply comes.
    ASSERT_TRUE(connection.Send(REQUEST_EXECUTESTMT, [&] {
        codec.PackValue<std::int32_t>(statement);
        codec.PackValue<std::uint16_t>(0);
        codec.PackBool(false);  // plan
        codec.PackBool(true);   // progress
        codec.PackBool(false);
        codec.PackBool(false);
    }));
    int callbacks = 0;
    // Reads until a message has another result code than QUELDA_REMOTECALLBACK; that one is the
    // final reply. A failed read ends the test through the ASSERT, so the loop cannot spin on a
    // lost connection.
    for (;;) {
        ASSERT_EQ(connection.Read(), TQUELDAReadResult::Received);
        if (codec.GetResultCode() != QUELDA_REMOTECALLBACK)
            break;
        ASSERT_EQ(codec.UnpackValue<std::uint16_t>(), QUELDA_CALLBACK_ABORTPROGRESS);
        ++callbacks;
        // True is the wish to abort. The answer goes out as a request of its own in the middle of
        // the execute exchange.
        ASSERT_TRUE(connection.Send(REQUEST_CALLBACKRESPONSE, [&] { codec.PackBool(true); }));
    }
    EXPECT_EQ(callbacks, 1) << "the first answer stops the update";
    // A further request gets its own answer only if the execute exchange was read to its end.
    EXPECT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 0);
}

// A text travels with an announced length and as an item with a size of its own. The server must
// compare the two before it uses the text, and a refusal must cost neither the statement nor the
// session.
TEST(StatementRequestsTest, PrepareRefusesATextItemThatIsNotTheAnnouncedLength)
{
    StatementServer fixture;
    {
        auto remote = fixture.Remote();
        ASSERT_EQ(RunStatement(StatementServer::Open(*remote), StatementTestTable).Code, 0);
    }
    RawConnection connection(fixture.server.Port());
    const std::int32_t database = fixture.OpenRaw(connection);
    ASSERT_NE(database, 0);
    const std::int32_t statement = RawCreateStatement(connection, database);
    ASSERT_NE(statement, 0);
    const std::string sql = "SELECT * FROM Kunden";
    // The SQL text has 20 characters, so 20 is accepted while 5, 23, -1 and 1073741824 are refused
    // for their length. In the last case 0 and an empty item agree, so the text gets past the
    // length check and the parser refuses it.
    const struct {
        std::int32_t announced;
        std::string item;
        int expected;
    } cases[] = {
        {static_cast<std::int32_t>(sql.size()), sql, 0},
        {5, sql, QUELDA_UNCOMPRESS},                                          // item longer than announced
        {static_cast<std::int32_t>(sql.size()) + 3, sql, QUELDA_UNCOMPRESS},  // item shorter than announced
        {-1, sql, QUELDA_UNCOMPRESS},
        {1 << 30, sql, QUELDA_UNCOMPRESS},                                    // more than is left
        {0, "", QUELDA_SQLPARSE},
    };
    for (const auto& c : cases) {
        // All cases use the same statement handle; the last one still reaches the parser after
        // four refusals, so a refused text leaves the statement usable.
        EXPECT_EQ(RawPrepare(connection, statement, c.announced, c.item), c.expected) << c.announced;
        EXPECT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 0) << "the session goes on";
    }
}

// Sends parameter sets byte for byte, first a correct one and then sets that each break one bound.
// Since the correct set comes first, the refusals after it can be put down to the one thing that
// was changed.
TEST(StatementRequestsTest, ExecuteRefusesParameterSetsBeyondTheirBounds)
{
    StatementServer fixture;
    {
        auto remote = fixture.Remote();
        ASSERT_EQ(RunStatement(StatementServer::Open(*remote), StatementTestTable).Code, 0);
    }
    RawConnection connection(fixture.server.Port());
    const std::int32_t database = fixture.OpenRaw(connection);
    const std::int32_t statement = RawCreateStatement(connection, database);
    const std::string sql = "INSERT INTO Kunden (ID, Notiz) VALUES (?, ?)";
    ASSERT_EQ(RawPrepare(connection, statement, static_cast<std::int32_t>(sql.size()), sql), 0);
    TQUELDAWireCodec& codec = connection.Codec();

    // Gives the packed image of a field definition with only type and size set, the form in which
    // definitions precede the values in the request.
    auto definition = [](std::uint8_t Type, std::uint16_t Size) {
        TQUELDAFieldDefinition d;
        d.DataType = Type;
        d.DataSize = Size;
        std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
        PackFieldDefinition(d, image.data(), false);
        return image;
    };
    // count, definitions and their items as the test packs them.
    auto execute = [&](std::uint16_t Count, const std::function<void()>& Definitions,
                       const std::function<void()>& Values) {
        // The order is fixed: statement, count, all definitions, all values, then four flags. The
        // count is packed as given and not derived, so a caller must pack as many definitions and
        // values as it announces.
        return connection.Exchange(REQUEST_EXECUTESTMT, [&] {
            codec.PackValue<std::int32_t>(statement);
            codec.PackValue<std::uint16_t>(Count);
            Definitions();
            Values();
            codec.PackBool(false);
            codec.PackBool(false);
            codec.PackBool(false);
            codec.PackBool(false);
        });
    };
    const auto integer = definition(dtInteger, 4);
    const auto blob = definition(dtBlob, 8);
    // An integer item is a leading byte of 1 and four bytes of value, 5 in all. Extra appends zero
    // bytes: integerValue(4, 3) packs 8 bytes for a field that holds 4.
    auto integerValue = [&](std::int32_t Value, std::size_t Extra = 0) {
        std::vector<std::uint8_t> item(5 + Extra, 0);
        item[0] = 1;
        std::memcpy(item.data() + 1, &Value, 4);
        codec.Pack(item.data(), static_cast<std::int32_t>(item.size()));
    };
    // A BLOB takes two items: a first one with the leading 1 and the BLOB's length at offset 1,
    // then the bytes themselves. The accepted size of the first item is 9, one byte more than the
    // DataSize of 8 in its definition. ItemSize must be at least 5 for the length to fit.
    auto blobValue = [&](const std::string& Bytes, std::size_t ItemSize) {
        std::vector<std::uint8_t> item(ItemSize, 0);
        item[0] = 1;
        const auto length = static_cast<std::int32_t>(Bytes.size());
        std::memcpy(item.data() + 1, &length, 4);
        codec.Pack(item.data(), static_cast<std::int32_t>(item.size()));
        codec.Pack(Bytes.data(), length);
    };
    auto twoDefinitions = [&] {
        codec.Pack(integer.data(), static_cast<std::int32_t>(integer.size()));
        codec.Pack(blob.data(), static_cast<std::int32_t>(blob.size()));
    };

    // The correct set: a first item of 9 bytes that says 10, followed by the 10 bytes of the text.
    // It shows that the layout built here is the one the server reads.
    EXPECT_EQ(execute(2, twoDefinitions, [&] {
        integerValue(1);
        blobValue("Notiz eins", 9);
    }), 0);
    // Each set has a new ID, so a set let through by mistake would not collide with the first row
    // but store another, and the final count would show it.
    EXPECT_EQ(execute(2, twoDefinitions, [&] {
        integerValue(2);
        blobValue("Notiz zwei", 13);
    }), QUELDA_UNCOMPRESS) << "a BLOB's first item of 13 bytes";
    EXPECT_EQ(execute(2, twoDefinitions, [&] {
        integerValue(3);
        blobValue("Notiz drei", 8);
    }), QUELDA_UNCOMPRESS) << "a BLOB's first item of 8 bytes";
    EXPECT_EQ(execute(2, twoDefinitions, [&] {
        integerValue(4, 3);
        blobValue("", 9);
    }), QUELDA_UNCOMPRESS) << "an item longer than its field";
    // The set is complete, with 1,025 definitions and as many values, and is just one past the
    // bound; nothing is missing that could be refused instead.
    EXPECT_EQ(execute(1025, [&] {
        for (int i = 0; i < 1025; ++i)
            codec.Pack(integer.data(), static_cast<std::int32_t>(integer.size()));
    }, [&] {
        for (int i = 0; i < 1025; ++i)
            integerValue(i);
    }), QUELDA_UNCOMPRESS) << "more than 1,024 parameters";
    // Only the first execution stored a row; the session goes on.
    auto remote = fixture.Remote();
    // Counted through a new session, so it sees what was really stored: the row with ID 1.
    EXPECT_EQ(RunStatement(StatementServer::Open(*remote), "UPDATE Kunden SET Ort = Ort").RowsAffected, 1);
}

// Prepares one statement manager four times. The counts go 2, 1, 3, 0, both down and up, so
// parameters left over from an earlier text would show as a number too high.
TEST(StatementRequestsTest, EachPreparationReplacesTheParameterTreesOfTheOneBefore)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    ASSERT_EQ(RunStatement(database, StatementTestTable).Code, 0);
    TQUELDAStatementManager statement(database);
    const struct {
        const char* sql;
        std::size_t parameters;
    } steps[] = {
        {"SELECT * FROM Kunden WHERE ID = ? AND Name = ?", 2},
        {"SELECT * FROM Kunden WHERE ID = ?", 1},
        {"SELECT * FROM Kunden WHERE ID = ? OR ID = ? OR Ort = ?", 3},
        {"SELECT * FROM Kunden", 0},
    };
    for (const auto& step : steps) {
        statement.PrepareStatement(step.sql);
        EXPECT_EQ(statement.ParametersCount(), static_cast<std::int32_t>(step.parameters)) << step.sql;
        // The list and the count are checked separately, as they are two views of the parameters
        // that must agree after each preparation.
        ASSERT_EQ(statement.ConstantParameters().size(), step.parameters) << step.sql;
        for (const TQUELDAExprToken* token : statement.ConstantParameters())
            EXPECT_NE(token, nullptr);
    }
}

// A live result is a cursor on the user's own database, any other is kept in a database named
// Remote_Query. The name of the cursor's database therefore tells which kind the server made.
TEST(StatementRequestsTest, SelectResultsAreDescribedLiveOrInRemoteQuery)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 5);
    // wantLive is what the client asks for, live what it gets. The GROUP BY case asks for a live
    // result and does not get one. With five filled rows there are three in Kiel, two in Bonn and
    // two groups.
    const struct {
        const char* sql;
        bool wantLive;
        bool live;
        std::string databaseName;
        std::int32_t rows;
    } cases[] = {
        {"SELECT * FROM Kunden WHERE Ort = 'Kiel'", true, true, "Daten", 3},
        {"SELECT ID, Name FROM Kunden", true, true, "Daten", 5},
        {"SELECT Ort, COUNT(*) FROM Kunden GROUP BY Ort", true, false, "Remote_Query", 2},
        {"SELECT * FROM Kunden WHERE Ort = 'Bonn'", false, false, "Remote_Query", 2},
    };
    for (const auto& c : cases) {
        TQUELDAStatementManager statement(database);
        // Must come before the preparation, because the result cursor and its kind are already
        // settled when PrepareStatement returns.
        statement.SetWantLiveResult(c.wantLive);
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(RaisedEngineError([&] { statement.PrepareStatement(c.sql); }), 0) << c.sql;
        EXPECT_EQ(statement.StatementType(), qtSelect) << c.sql;
        EXPECT_EQ(statement.IsLiveResult(), c.live) << c.sql;
        TQUELDACursor* cursor = statement.ResultCursor();
        ASSERT_NE(cursor, nullptr) << c.sql;
        EXPECT_TRUE(cursor->IsOpen()) << c.sql;
        // The cast is to a reference, so a cursor with another kind of database link throws and
        // fails the test instead of giving a null pointer.
        auto& resultDatabase = dynamic_cast<TQUELDACursorDatabaseLink&>(cursor->DatabaseManager()).Database();
        EXPECT_EQ(resultDatabase.Name(), c.databaseName) << c.sql;
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        // Execution hands out the cursor that the preparation opened and makes no second one.
        EXPECT_EQ(result, cursor) << c.sql;
        EXPECT_EQ(cursor->RemoteState().RecordCount, c.rows) << c.sql;
        if (c.live) {
            // SELECT * must show all four columns of the table, the other live case its two chosen
            // ones.
            EXPECT_EQ(cursor->FieldCount(), std::string(c.sql).find('*') != std::string::npos ? 4 : 2) << c.sql;
        }
    }
    // The manager of each case ended with its pass of the loop, so only the opened database may be
    // left.
    EXPECT_EQ(remote->DatabaseManagers().size(), 1u) << "every result database was closed again";

    // Live results on a table the session has open already come without
    // the table's description: both ends count the open the same way.
    std::vector<std::unique_ptr<TQUELDAStatementManager>> open;
    // The managers stay in the vector, so the table is still held by the earlier ones while each
    // new one prepares. The second preparation on the same manager also replaces a live result by
    // another on the same table.
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<TQUELDAStatementManager>(database));
        open.back()->SetWantLiveResult(true);
        ASSERT_EQ(RaisedEngineError([&] { open.back()->PrepareStatement("SELECT * FROM Kunden"); }), 0) << i;
        ASSERT_EQ(RaisedEngineError([&] { open.back()->PrepareStatement("SELECT * FROM Kunden WHERE ID > 1"); }), 0)
            << i;
        EXPECT_TRUE(open.back()->IsLiveResult());
    }
}

TEST(StatementRequestsTest, PlansComeBackWhenAsked)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 3);
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement("SELECT * FROM Kunden WHERE ID = 2");
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, {}, {}, true, plan);
    EXPECT_NE(plan.find("Kunden"), std::string::npos) << plan;
    // The string still holds the plan of the first run; an empty one afterwards shows that the
    // call clears it and does not merely leave it alone.
    statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    EXPECT_EQ(plan, "");
}

// Looks at the server's own counts of statements and cursors while the client prepares again and
// frees, then frees once more with the line cut, where an error could no longer be reported
// usefully.
TEST(StatementRequestsTest, FreeingNeverRaisesAndTakesTheServerStatementAndResultAway)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 2);
    // Fetches the session anew for each check, so the counts are those of that moment.
    auto sessionOnServer = [&]() -> TQUELDAServerSession& {
        return *fixture.server.Manager().AcquireServerSession(1, false);
    };
    {
        TQUELDAStatementManager first(database);
        first.PrepareStatement("SELECT * FROM Kunden");
        first.PrepareStatement("SELECT Name FROM Kunden");
        // Two preparations on one manager still make one statement on the server.
        EXPECT_EQ(sessionOnServer().StatementManagerCount(), 1);
        EXPECT_EQ(sessionOnServer().CursorCount(), 1) << "the earlier result's entry went with it";
    }
    // Polled, so the test does not depend on the server having dealt with the freeing by the time
    // the client's destructor returns.
    EXPECT_TRUE(WaitUntil([&] { return sessionOnServer().StatementManagerCount() == 0; }));
    EXPECT_EQ(sessionOnServer().CursorCount(), 0);

    // Held by a pointer so that the destructor can be run inside the check below and not at the
    // end of the test.
    auto statement = std::make_unique<TQUELDAStatementManager>(database);
    statement->PrepareStatement("SELECT * FROM Kunden");
    // Declines to reconnect; otherwise the freeing might run over a new connection and the dead
    // line would not be tested.
    remote->RemoteConnection().OnReconnect = [](bool& Continue, bool&) { Continue = false; };
    remote->RemoteConnection().ChaosDisconnect();
    // Two different calls: Reset frees the statement's state in the manager, reset on the pointer
    // then runs the manager's destructor.
    EXPECT_NO_THROW(statement->Reset());
    EXPECT_NO_THROW(statement.reset());
}

// After a lost line the client cannot know whether the server ran the insert. It must report the
// loss and not repeat the request, since a repeat could run the change twice.
TEST(StatementRequestsTest, AnExecutionThatWentOutIsNeverSentTwice)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    ASSERT_EQ(RunStatement(database, StatementTestTable).Code, 0);
    TQUELDARemoteClient& client = remote->RemoteConnection();
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement("INSERT INTO Kunden (ID) VALUES (1)");
    // The line drops right after the request went out.
    std::atomic<bool> dropped = false;
    client.Tracing = true;
    // exchange returns the old value, so the line is dropped for the first execute request and no
    // other. It stands last in the condition, so requests with other codes do not use up that one
    // drop.
    client.OnTrace = [&](const TQUELDATraceRecord& Record) {
        if (Record.EventType == teRequest && Record.RemoteRequestID == REQUEST_EXECUTESTMT && !dropped.exchange(true))
            client.ChaosDisconnect();
    };
    TQUELDACursor* result = nullptr;
    std::string plan;
    // The loss itself must be the error. Had the request been repeated, the insert could have met
    // its own row and ended with 9729 instead.
    EXPECT_EQ(RaisedEngineError([&] { statement.ExecuteStatement(result, 0, {}, {}, false, plan); }),
              QUELDA_REMOTECOMMLOST);
    // The handler refers to the local flag, which is destroyed before the session, so it is taken
    // out here.
    client.OnTrace = nullptr;
    auto check = fixture.Remote();
    TQUELDADatabaseManager& checkDatabase = StatementServer::Open(*check);
    // The server may still be working on the insert when the client gives up, hence the polling
    // from a second session until the row is there.
    EXPECT_TRUE(WaitUntil([&] { return RunStatement(checkDatabase, "UPDATE Kunden SET Ort = Ort").RowsAffected == 1; }));
    // The refusal as a duplicate shows that the row found is the one with ID 1.
    EXPECT_EQ(RunStatement(checkDatabase, "INSERT INTO Kunden (ID) VALUES (1)").Code, 9729) << "one row, not two";
}

TEST(StatementRequestsTest, ProceduresNeedTheRightAndPassParameterSets)
{
    StatementServer fixture;
    fixture.server.Config().AddProcedure("Verdoppeln", "doubles an integer");
    fixture.server.Config().AddProcedureUser("Verdoppeln", "Admin", 1);
    GetEngineManager().ServerHooks.OnServerProcedure = [](TQUELDASessionManager&, const std::string&,
                                                            const TQUELDAParameterBlock& In,
                                                            TQUELDAParameterBlock& Out) {
        // The copy brings the definitions along, so the output describes one integer as the input
        // does. The value behind the leading byte is then doubled in place.
        Out = In;
        std::int32_t value = 0;
        std::memcpy(&value, Out.RecordBuffer.data() + 1, 4);
        value *= 2;
        std::memcpy(Out.RecordBuffer.data() + 1, &value, 4);
    };
    RawConnection connection(fixture.server.Port());
    ASSERT_NE(fixture.OpenRaw(connection), 0);
    TQUELDAWireCodec& codec = connection.Codec();
    TQUELDAParameterBlock input;
    input.Definitions.resize(1);
    TQUELDAFieldDefinition d;
    d.DataType = dtInteger;
    d.DataSize = 4;
    PackFieldDefinition(d, input.Definitions[0].data(), false);
    // The leading byte 1 and then 21 as a four-byte integer, low byte first; doubled it comes back
    // as 42 in the same place.
    input.RecordBuffer = {1, 21, 0, 0, 0};
    ASSERT_EQ(connection.Exchange(REQUEST_PROCEDURE, [&] {
        codec.PackString("Verdoppeln");
        codec.PackParameters(input);
    }), 0);
    const TQUELDAParameterBlock output = codec.UnpackParameters();
    ASSERT_EQ(output.Definitions.size(), 1u);
    EXPECT_EQ(output.RecordBuffer, (std::vector<std::uint8_t>{1, 42, 0, 0, 0}));
    // Without the right: refused before the parameters are read.
    EXPECT_EQ(connection.Exchange(REQUEST_PROCEDURE, [&] { codec.PackString("Fremd"); }), 11300);
}

// Runs one list of statements in both sessions and compares the full outcomes step by step, with
// the local run as the expected one. Both databases start with the same 12 rows.
TEST(StatementRequestsTest, SelectsAndChangesGiveTheRowsCountsAndPlansOfALocalRun)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& remoteDatabase = StatementServer::Open(*remote);
    auto local = fixture.Local();
    TQUELDADatabaseManager& localDatabase = fixture.OpenLocal(*local);
    FillKunden(remoteDatabase, 12);
    FillKunden(localDatabase, 12);
    // Parameters are bound in the order of the question marks, so rename sets Name to 'Neu' where
    // ID is 4.
    StatementParams kiel;
    kiel.Text("Kiel");
    StatementParams range;
    range.Integer(3).Integer(8);
    StatementParams rename;
    rename.Text("Neu").Integer(4);
    // The order matters, as each step works on what the earlier ones left. The DELETE takes IDs 11
    // and 12, the insert of ID 4 meets an existing key, and the insert of ID 40 is rolled back
    // before the table is read in full. The last text names an unknown column, so errors are
    // compared too.
    const struct {
        const char* sql;
        const StatementParams* params;
        bool live;
        bool plan;
    } steps[] = {
        {"SELECT * FROM Kunden", nullptr, true, false},
        {"SELECT ID, Name FROM Kunden WHERE Ort = ? ORDER BY Name", &kiel, true, true},
        {"SELECT ID, Name FROM Kunden WHERE Ort = ? ORDER BY Name", &kiel, false, true},
        {"SELECT Ort, COUNT(*) AS Anzahl FROM Kunden GROUP BY Ort", nullptr, false, true},
        {"SELECT * FROM Kunden WHERE ID BETWEEN ? AND ?", &range, true, true},
        {"SELECT ID * 2 AS Doppelt, UPPER(Name) AS Gross FROM Kunden WHERE ID < 4", nullptr, true, false},
        {"UPDATE Kunden SET Name = ? WHERE ID = ?", &rename, false, false},
        {"DELETE FROM Kunden WHERE ID > 10", nullptr, false, false},
        {"INSERT INTO Kunden (ID, Name, Ort) VALUES (4, 'doppelt', 'Ulm')", nullptr, false, false},
        {"START TRANSACTION", nullptr, false, false},
        {"INSERT INTO Kunden (ID, Name, Ort) VALUES (40, 'Neu', 'Ulm')", nullptr, false, false},
        {"ROLLBACK", nullptr, false, false},
        {"SELECT * FROM Kunden ORDER BY Ort, ID", nullptr, false, false},
        {"SELECT Name FROM Kunden WHERE Unbekannt = 1", nullptr, true, false},
    };
    for (const auto& step : steps) {
        const StatementOutcome got = RunStatement(remoteDatabase, step.sql, step.params, step.live, step.plan);
        const StatementOutcome want = RunStatement(localDatabase, step.sql, step.params, step.live, step.plan);
        EXPECT_EQ(got.Code, want.Code) << step.sql;
        EXPECT_EQ(got.Text, want.Text) << step.sql;
        EXPECT_EQ(got.RowsAffected, want.RowsAffected) << step.sql;
        EXPECT_EQ(got.Rows, want.Rows) << step.sql;
        EXPECT_EQ(got.Plan, want.Plan) << step.sql;
        // Two empty plans would be equal, so a step that asked for a plan must also have received
        // one.
        if (step.plan) {
            EXPECT_FALSE(got.Plan.empty()) << step.sql;
        }
    }
}

// An ALTER that loses data asks before it goes on. For the remote session the question travels to
// the client and back, and it must be put as often, in the same words and with the same effect as
// in the local run.
TEST(StatementRequestsTest, AlterWithDataLossAsksTheClientAsALocalRunAsksItsHandler)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& remoteDatabase = StatementServer::Open(*remote);
    auto local = fixture.Local();
    TQUELDADatabaseManager& localDatabase = fixture.OpenLocal(*local);
    FillKunden(remoteDatabase, 6);
    FillKunden(localDatabase, 6);
    struct AlterRun {
        std::vector<std::string> Asked;
        int Code = 0;
        std::vector<std::string> Rows;
    };
    const auto run = [](TQUELDADatabaseManager& Database, const std::string& Sql, bool Continue) {
        AlterRun result;
        TQUELDAStatementManager statement(Database);
        statement.PrepareStatement(Sql);
        // Notes each question as cause and context, so number, order and content are compared at
        // once. StopAsking stays false, so that one answer does not silence the questions that
        // would follow.
        statement.OnDataLost = [&](std::uint8_t Cause, const std::string& Context, bool& Proceed, bool& StopAsking) {
            result.Asked.push_back(std::to_string(Cause) + ":" + Context);
            Proceed = Continue;
            StopAsking = false;
        };
        int progress = 0;
        statement.OnProgress = [&](std::uint16_t) { ++progress; };
        TQUELDACursor* cursor = nullptr;
        std::string plan;
        result.Code = RaisedEngineError(
            [&] { statement.ExecuteStatement(cursor, 0, {}, {}, false, plan, true, true, false); });
        // Read after the ALTER whether it succeeded or not, so a refused change that left
        // something behind would show as well.
        result.Rows = RunStatement(Database, "SELECT * FROM Kunden ORDER BY ID").Rows;
        return result;
    };
    // The same REDEFINE is declined first and accepted second: names such as 'Kunde 1' are no
    // integers, so there is data to lose. The second step needs the first to have left both tables
    // alike.
    const struct {
        const char* sql;
        bool proceed;
    } steps[] = {
        {"ALTER TABLE Kunden REDEFINE Name INTEGER", false},
        {"ALTER TABLE Kunden REDEFINE Name INTEGER", true},
        {"ALTER TABLE Kunden DROP Ort", true},
    };
    for (const auto& step : steps) {
        const AlterRun got = run(remoteDatabase, step.sql, step.proceed);
        const AlterRun want = run(localDatabase, step.sql, step.proceed);
        // Without this, two runs that asked nothing would count as equal.
        EXPECT_FALSE(got.Asked.empty()) << step.sql;
        EXPECT_EQ(got.Asked, want.Asked) << step.sql;
        EXPECT_EQ(got.Code, want.Code) << step.sql;
        EXPECT_EQ(got.Rows, want.Rows) << step.sql;
    }
}

// The administrator's session saves a result as a table; a user who may read is then refused each
// change, whether it comes as a statement or as saving a result.
TEST(StatementRequestsTest, SavedResultsAndChangesNeedTheUsersRights)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillKunden(database, 8);
    {
        TQUELDAStatementManager statement(database);
        statement.PrepareStatement("SELECT ID, Name FROM Kunden WHERE Ort = 'Bonn'");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        int progress = 0;
        // Set after the execution, so the calls counted here come from the saving.
        statement.OnProgress = [&](std::uint16_t) { ++progress; };
        statement.SaveResultToTable("Daten", "BonnerKunden", true);
        EXPECT_GT(progress, 0);
    }
    // Of eight rows the even IDs are in Bonn. A row is given as its values joined by a bar.
    EXPECT_EQ(RunStatement(database, "SELECT * FROM BonnerKunden").Rows,
              (std::vector<std::string>{"2|Kunde 2", "4|Kunde 4", "6|Kunde 6", "8|Kunde 8"}));

    auto reader = fixture.Remote("leser", "lesen");
    TQUELDADatabaseManager& readOnly = StatementServer::Open(*reader);
    EXPECT_EQ(RunStatement(readOnly, "SELECT COUNT(*) FROM Kunden").Rows, (std::vector<std::string>{"8"}));
    const StatementOutcome insert = RunStatement(readOnly, "INSERT INTO Kunden (ID) VALUES (99)");
    EXPECT_EQ(insert.Code, QUELDA_REMOTENOTAUTH);
    // Caught by hand because the message is checked besides the code. The ADD_FAILURE is reached
    // only if neither preparing nor executing raised.
    try {
        TQUELDAStatementManager statement(readOnly);
        statement.PrepareStatement("DELETE FROM Kunden");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        ADD_FAILURE() << "a reader deleted";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), QUELDA_REMOTENOTAUTH);
        EXPECT_NE(std::string(e.what()).find("The user 'leser' is not authorized to perform this operation with the "
                                             "database 'Daten' on the database server at '127.0.0.1'"),
                  std::string::npos)
            << e.what();
    }
    {
        TQUELDAStatementManager statement(readOnly);
        statement.PrepareStatement("SELECT * FROM Kunden");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        // The reader may run the SELECT, yet storing its result creates a table and needs a right
        // of its own.
        EXPECT_EQ(RaisedEngineError([&] { statement.SaveResultToTable("Daten", "Kopie", false); }),
                  QUELDA_REMOTENOTAUTH);
    }
    // All eight rows are still there after the reader's refused insert and delete.
    EXPECT_EQ(RunStatement(database, "UPDATE Kunden SET Ort = Ort").RowsAffected, 8);
}

// A result the statement made in the user's own database (SELECT ... INTO)
// gives its cursor no rights on that database beyond the user's own: only a
// result kept in a database of its own is the session's to do with as it
// likes.
TEST(StatementRequestsTest, ATableSelectedIntoGivesNoRightsBeyondTheUsers)
{
    StatementServer fixture;
    fixture.server.Config().AddUser("kopierer", "kopieren", "", false, 5);
    // The rights are a bit mask with one bit per right, shifted by its number. Only reading and
    // creating are set, enough for SELECT ... INTO and no more.
    fixture.server.Config().AddDatabaseUser("Daten", "kopierer", (1 << drRead) | (1 << drCreate));
    {
        auto admin = fixture.Remote();
        FillKunden(StatementServer::Open(*admin), 4);
    }
    auto copier = fixture.Remote("kopierer", "kopieren");
    TQUELDADatabaseManager& database = StatementServer::Open(*copier);
    {
        TQUELDAStatementManager statement(database);
        // Needs both rights at once: it reads Kunden and creates Kopie in the same database.
        statement.PrepareStatement("SELECT ID, Name INTO Kopie FROM Kunden");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    }
    EXPECT_EQ(RunStatement(database, "SELECT COUNT(*) FROM Kopie").Rows, (std::vector<std::string>{"4"}));
    // Neither the copied table nor the others may be changed or dropped by
    // a user who may only read and create.
    for (const char* sql : {"DELETE FROM Kunden", "DELETE FROM Kopie", "UPDATE Kunden SET Name = 'x'",
                            "DROP TABLE Kunden"}) {
        SCOPED_TRACE(sql);
        // Kopie is in the list too: having created the table gives the user no right to delete
        // from it.
        EXPECT_EQ(RunStatement(database, sql).Code, QUELDA_REMOTENOTAUTH);
    }
    // Four rows show that neither the DELETE nor the DROP had any effect before it was refused.
    EXPECT_EQ(RunStatement(database, "SELECT COUNT(*) FROM Kunden").Rows, (std::vector<std::string>{"4"}));
}
