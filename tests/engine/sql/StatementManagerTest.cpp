// The statement manager: registration with its database, reset, the
// unprepared-statement guard, parameter binding with its bounds, the SQL
// trigger hook, events, the remote seam, and the query manager's small
// services (plan lines, statement type names, rights, aggregation steps).
#include "tests/engine/sql/SelectFixture.h"
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/expr/tokens/ExprToken.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/tablefiles/TableStructure.h"

#include <cstring>

namespace kvx::test {
namespace {

// The statements below run on real tables t(a, b, c, m, n), u(a) and Adressen(ID).
class StatementManager : public SelectTest {
protected:
    StatementManager()
    {
        // Columns a, b and c are integers, so a "?" compared with one of them is typed as an
        // integer by the preparation. The BLOB columns m and n serve the BLOB parameters.
        MakeTable("t",
                  {{"a", QUELDA_TYPE_INTEGER}, {"b", QUELDA_TYPE_INTEGER}, {"c", QUELDA_TYPE_INTEGER},
                   {"m", QUELDA_TYPE_BLOB}, {"n", QUELDA_TYPE_BLOB}},
                  {});
        // The data changes below bind their targets to real tables too.
        MakeTable("u", {{"a", QUELDA_TYPE_INTEGER}}, {});
        MakeTable("Adressen", {{"ID", QUELDA_TYPE_STRING, 20}}, {});
    }
};

// A parameter record: appends each value with its null byte and returns its definition.
struct ParameterRecord {
    // Each value takes one null byte (1 present, 0 NULL) followed by its data. An integer and then
    // a text of size 8 give a flag at 0, the integer at 1 to 4, a flag at 5 and the text at 6 to
    // 13, 14 bytes in all.
    std::vector<std::uint8_t> Bytes;
    // BLOB contents stay outside the record, which holds just their length and handle. Handles
    // count from 1, so handle 1 means Blobs[0].
    std::vector<std::string> Blobs;
    std::vector<TQUELDAFieldDefinition> Definitions;

    // Appends one value and describes it. Passing false for present writes the null byte as 0 but
    // still stores the value bytes, so the layout stays the same for a NULL.
    void Add(std::uint8_t type, std::uint8_t subType, const std::vector<std::uint8_t>& value, bool present = true)
    {
        TQUELDAFieldDefinition d;
        d.DataType = type;
        d.SubType = subType;
        // The size is that of the data alone; the null byte in front of it is not counted.
        d.DataSize = static_cast<std::uint16_t>(value.size());
        // Has to be taken before the null byte is appended, because Offset points at that byte and
        // not at the data behind it.
        d.Offset = static_cast<std::uint16_t>(Bytes.size());
        Bytes.push_back(present ? 1 : 0);
        Bytes.insert(Bytes.end(), value.begin(), value.end());
        Definitions.push_back(d);
    }
    void AddInteger(std::int32_t v)
    {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        Add(dtInteger, 0, b);
    }
    // Stores the text in a field of fixed size, padded with zeros: "Hallo" in size 8 gets three. A
    // text as long as the field or longer leaves no room for a terminating zero, which the binding
    // demands.
    void AddText(const std::string& text, std::size_t size)
    {
        std::vector<std::uint8_t> b(size, 0);
        std::memcpy(b.data(), text.data(), std::min(text.size(), size));
        Add(dtString, 0, b);
    }
    // Writes eight bytes, the length and then the handle, four bytes each. The contents are not
    // added here: the caller fills Blobs, so a test can also pass a length or handle that fits no
    // block.
    void AddBlob(std::uint8_t subType, std::uint32_t length, std::uint32_t handle, bool present = true)
    {
        std::vector<std::uint8_t> b(8);
        std::memcpy(b.data(), &length, 4);
        std::memcpy(b.data() + 4, &handle, 4);
        Add(dtBlob, subType, b, present);
    }
    // The pointers refer to the elements of Definitions. Another Add may move that vector's
    // storage and leave them dangling, so call this after the last Add and keep the record alive
    // while they are in use.
    std::vector<const TQUELDAFieldDefinition*> Pointers() const
    {
        std::vector<const TQUELDAFieldDefinition*> p;
        for (const auto& d : Definitions)
            p.push_back(&d);
        return p;
    }
    TQUELDAParameterRecord Record() const { return {Bytes, Blobs}; }
};

TEST_F(StatementManager, RegistersWithItsDatabaseUntilDestroyed)
{
    // Declared before the statements, and so destroyed after them. The handler holds a reference
    // to this vector, which must still exist when the second statement goes at the end of the
    // test.
    std::vector<TQUELDAHandleObject*> removed;
    session_->OnRemoveStatementManager = [&](TQUELDAHandleObject* h) { removed.push_back(h); };
    auto first = NewStatement();
    auto second = NewStatement();
    EXPECT_EQ(db_->StatementManagerCount(), 2u);
    // The address is saved while the statement exists. After the reset it serves for comparison
    // and must not be dereferenced.
    TQUELDAHandleObject* firstHandle = first.get();
    first.reset();
    EXPECT_EQ(db_->StatementManagerCount(), 1u);
    EXPECT_EQ(removed, (std::vector<TQUELDAHandleObject*>{firstHandle}));
}

// The reset takes away what was prepared but leaves the statement objects registered, so their
// owners can still hold and destroy them.
TEST_F(StatementManager, DatabaseResetResetsRegisteredStatements)
{
    // Two statements are needed: this one has parameters to lose, the VERIFY below a result
    // cursor.
    auto statement = Prepare("SELECT a FROM t WHERE a = ? AND b = ?");
    auto verify = Prepare("VERIFY TABLE Adressen");
    ASSERT_NE(verify->ResultCursor(), nullptr);
    db_->Reset(false);
    EXPECT_EQ(db_->StatementManagerCount(), 2u); // still registered
    EXPECT_FALSE(statement->Prepared());
    EXPECT_EQ(statement->QueryManager(), nullptr);
    EXPECT_TRUE(statement->ConstantParameters().empty());
    // The number of parameters outlives the tokens: the list is empty after the reset, yet the
    // count is still 2.
    EXPECT_EQ(statement->ParametersCount(), 2);
    EXPECT_EQ(verify->ResultCursor(), nullptr);
    TQUELDACursor* result = nullptr;
    std::string plan;
    EXPECT_EQ(Raised([&] { statement->ExecuteStatement(result, 0, {}, {}, false, plan); }).Code, 11950);
}

// The guard has to hold for a statement never prepared and for one whose preparation failed, both
// when executing and when saving a result.
TEST_F(StatementManager, UnpreparedStatementsDoNotRun)
{
    TQUELDACursor* result = nullptr;
    std::string plan;
    auto never = NewStatement();
    const RaisedError neverPrepared = Raised([&] { never->ExecuteStatement(result, 0, {}, {}, false, plan); });
    EXPECT_EQ(neverPrepared.Code, 11950);
    EXPECT_EQ(neverPrepared.Text, "QUELDA Engine Error # 11950 SQL execution error - The statement has not been prepared");
    EXPECT_EQ(Raised([&] { never->SaveResultToTable("", "Kopie"); }).Code, 11950);

    auto failed = NewStatement();
    // The preparation fails with the parse error 11949. The later calls must then raise 11950, the
    // execution error, and not repeat the parse error.
    EXPECT_EQ(Raised([&] { failed->PrepareStatement("SELECT a FROM t WHERE"); }).Code, 11949);
    EXPECT_FALSE(failed->Prepared());
    EXPECT_EQ(Raised([&] { failed->ExecuteStatement(result, 0, {}, {}, false, plan); }).Code, 11950);
    EXPECT_EQ(Raised([&] { failed->SaveResultToTable("", "Kopie"); }).Code, 11950);

    // Preparing again starts from a fresh query manager.
    failed->PrepareStatement("DELETE FROM u");
    EXPECT_TRUE(failed->Prepared());
    const TQUELDAQueryManager& q = *failed->QueryManager();
    EXPECT_EQ(q.QueryType(), qtDelete);
    // The failed text named the table t and contained a WHERE. Anything carried over from it would
    // show up here, as a second source table or a set WHERE flag.
    ASSERT_EQ(q.FSourceTables.Count(), 1);
    EXPECT_EQ(q.FSourceTables[0]->TableName(), "u");
    EXPECT_FALSE(q.FHasWhereExpression);
}

TEST_F(StatementManager, BindsParametersInTextOrder)
{
    auto statement = Prepare("SELECT a FROM t WHERE a = ? AND b = ? AND c = ?");
    ASSERT_EQ(statement->ParametersCount(), 3);
    // The preparation types each "?" after its column.
    const bool thirdNull = statement->ConstantParameters()[2]->FIsNull;
    EXPECT_EQ(statement->ConstantParameters()[2]->FDataType, dtInteger);
    ParameterRecord record;
    record.AddInteger(42);
    record.AddText("Hallo", 8);
    const auto definitions = record.Pointers();
    // Fewer definitions than "?" is allowed as long as the count passed says so: 2 here, for three
    // parameters. The return value is 0.
    EXPECT_EQ(statement->SetStatementParameters(2, definitions, record.Record()), 0);
    const auto& tokens = statement->ConstantParameters();
    EXPECT_EQ(tokens[0]->FDataType, dtInteger);
    EXPECT_FALSE(tokens[0]->FIsNull);
    EXPECT_EQ(tokens[0]->DataSize(), 4);
    std::int32_t value = 0;
    std::memcpy(&value, tokens[0]->Value(), 4);
    EXPECT_EQ(value, 42);
    // The token takes its type from the definition. This "?" stands beside the integer column b
    // and still becomes a string once a text is bound to it.
    EXPECT_EQ(tokens[1]->FDataType, dtString);
    EXPECT_EQ(tokens[1]->ValueAsString(), "Hallo");
    // The size is that of the field in the record, 8, and not the length 5 of the text in it.
    EXPECT_EQ(tokens[1]->DataSize(), 8);
    // The third "?" keeps what the preparation left.
    EXPECT_EQ(tokens[2]->FIsNull, thirdNull);
    EXPECT_EQ(tokens[2]->FDataType, dtInteger);

    // Surplus definitions are ignored.
    ParameterRecord more;
    for (int i = 0; i < 5; ++i)
        more.AddInteger(i);
    // Five values for three parameters: the first three, 0, 1 and 2, are bound in order, so the
    // last token ends up with 2.
    EXPECT_EQ(statement->SetStatementParameters(5, more.Pointers(), more.Record()), 0);
    std::memcpy(&value, tokens[2]->Value(), 4);
    EXPECT_EQ(value, 2);
}

TEST_F(StatementManager, BindsBlobParametersFromTheirBlocks)
{
    auto statement = Prepare("INSERT INTO t (m, b, n) VALUES (?, ?, ?)");
    ParameterRecord record;
    // The second block needs its length spelled out, since its first byte is zero and a plain C
    // string would end right there.
    record.Blobs = {"Notiz", std::string("\x00\x01\x02", 3)};
    record.AddBlob(dstMemo, 5, 1);
    record.AddBlob(dstNone, 3, 2);
    record.AddBlob(dstMemo, 0, 0, false); // a NULL memo
    // The definition describes the length and handle pair, so its size is 8 whatever the length of
    // the BLOB itself.
    EXPECT_EQ(record.Definitions[0].DataSize, 8);
    statement->SetStatementParameters(3, record.Pointers(), record.Record());
    const auto& tokens = statement->ConstantParameters();
    // A memo gets a terminating zero that its block does not have: five characters of "Notiz" plus
    // one make 6.
    EXPECT_EQ(tokens[0]->DataSize(), 6);
    EXPECT_EQ(tokens[0]->ValueAsString(), "Notiz");
    EXPECT_EQ(tokens[0]->Value()[5], 0);
    // A BLOB without the memo subtype is taken as it is, zeros included, with nothing appended:
    // three bytes stay 3.
    EXPECT_EQ(tokens[1]->DataSize(), 3);
    EXPECT_EQ(std::memcmp(tokens[1]->Value(), "\x00\x01\x02", 3), 0);
    EXPECT_EQ(tokens[1]->FDataDecimals, 0);
    EXPECT_TRUE(tokens[2]->FIsNull);
    // A NULL memo has no text but still room for the terminating zero, hence 1 and not 0.
    EXPECT_EQ(tokens[2]->DataSize(), 1);
}

// A refused call must leave the parameters as they were, including those whose own definitions are
// valid.
TEST_F(StatementManager, BadParameterDefinitionsBindNothing)
{
    auto statement = Prepare("SELECT a FROM t WHERE a = ? AND b = ?");
    struct Case {
        const char* Name;
        std::function<void(ParameterRecord&)> Spoil;
        const char* Problem;
    };
    // Each row spoils one thing in a valid record of 14 bytes, an integer at offset 0 and a text
    // of size 8 at offset 5. A size of 200 would end at 5 + 1 + 200 = 206, far past the record.
    // The unterminated text overwrites bytes 6 to 13, that is the whole text field without its
    // null byte. The last row removes a definition while the call still announces two. Parameters
    // are numbered from 1 in the messages.
    const Case cases[] = {
        {"value past the record", [](ParameterRecord& r) { r.Definitions[1].Offset = 60000; },
         "Invalid value of parameter 2: value ends past the record"},
        {"size past the record", [](ParameterRecord& r) { r.Definitions[1].DataSize = 200; },
         "Invalid value of parameter 2: value ends past the record"},
        {"integer of 3 bytes", [](ParameterRecord& r) { r.Definitions[0].DataSize = 3; },
         "Invalid value of parameter 1: data size 3 does not fit data type 6"},
        {"unknown type", [](ParameterRecord& r) { r.Definitions[0].DataType = 13; },
         "Invalid value of parameter 1: unknown data type 13"},
        {"unterminated text", [](ParameterRecord& r) { std::memset(r.Bytes.data() + 6, 'x', 8); },
         "Invalid value of parameter 2: text is not terminated within its size"},
        {"BLOB of wrong size",
         [](ParameterRecord& r) {
             r.Definitions[1].DataType = dtBlob;
             r.Definitions[1].DataSize = 4;
         },
         "Invalid value of parameter 2: data size 4 does not fit data type 3"},
        {"missing definition", [](ParameterRecord& r) { r.Definitions.pop_back(); },
         "Parameter 2 has no definition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ParameterRecord record;
        record.AddInteger(7);
        record.AddText("abc", 8);
        // Spoiled before the pointers are taken, so that they match the list of definitions as it
        // is after the change.
        c.Spoil(record);
        const auto definitions = record.Pointers();
        // The null state and the type of every token are recorded before the call. When parameter
        // 2 is the bad one, the valid integer of parameter 1 would change this snapshot if it were
        // bound before the check of parameter 2.
        std::vector<std::pair<bool, std::uint8_t>> before;
        for (const TQUELDAExprToken* token : statement->ConstantParameters())
            before.emplace_back(token->FIsNull, token->FDataType);
        const RaisedError error = Raised([&] { statement->SetStatementParameters(2, definitions, record.Record()); });
        EXPECT_EQ(error.Code, 11950);
        EXPECT_EQ(error.Message, c.Problem);
        std::vector<std::pair<bool, std::uint8_t>> after;
        for (const TQUELDAExprToken* token : statement->ConstantParameters())
            after.emplace_back(token->FIsNull, token->FDataType);
        EXPECT_EQ(after, before);
    }

    auto blobs = Prepare("INSERT INTO t (m) VALUES (?)");
    struct BlobCase {
        std::uint32_t Length;
        std::uint32_t Handle;
    };
    // The single block is "Notiz", 5 bytes, handle 1. The pairs are, in turn: a handle past the
    // blocks, a length that differs from the block's, a length without a handle, and a handle past
    // the blocks with length 0.
    for (const BlobCase& c : {BlobCase{5, 2}, BlobCase{4, 1}, BlobCase{5, 0}, BlobCase{0, 7}}) {
        ParameterRecord record;
        record.Blobs = {"Notiz"};
        record.AddBlob(dstMemo, c.Length, c.Handle);
        const auto definitions = record.Pointers();
        const RaisedError error = Raised([&] { blobs->SetStatementParameters(1, definitions, record.Record()); });
        EXPECT_EQ(error.Message, "Invalid value of parameter 1: BLOB length and handle match no block");
        EXPECT_TRUE(blobs->ConstantParameters()[0]->FIsNull);
    }
}

// Passes the parameters along with the execution. A bad one must stop it with the same message
// that SetStatementParameters gives.
TEST_F(StatementManager, ExecutionBindsBeforeItRuns)
{
    auto statement = Prepare("DELETE FROM t WHERE a = ?");
    ParameterRecord record;
    record.AddInteger(3);
    // The record is 5 bytes long, one null byte and four of data, so a value at offset 100 lies
    // outside it.
    record.Definitions[0].Offset = 100;
    TQUELDACursor* result = nullptr;
    // Filled beforehand to show that the plan is cleared even when the call fails while binding.
    std::string plan = "alt";
    const RaisedError error =
        Raised([&] { statement->ExecuteStatement(result, 1, record.Pointers(), record.Record(), false, plan); });
    EXPECT_EQ(error.Code, 11950);
    EXPECT_EQ(error.Message, "Invalid value of parameter 1: value ends past the record");
    EXPECT_EQ(plan, "");
    EXPECT_TRUE(statement->ConstantParameters()[0]->FIsNull);
}

TEST_F(StatementManager, PreparedProperties)
{
    auto select = Prepare("SELECT * FROM t");
    EXPECT_EQ(select->StatementType(), qtSelect);
    // A SELECT reports no table name even though it reads from t; the statements below that act on
    // one named table do report it.
    EXPECT_EQ(select->TableName(), "");
    EXPECT_TRUE(select->SelectAllColumns());
    EXPECT_EQ(select->LocaleID(), 0);

    auto insert = Prepare("INSERT INTO Adressen (ID) VALUES ('x')");
    EXPECT_EQ(insert->TableName(), "Adressen");
    EXPECT_EQ(insert->LocaleID(), 0);
    EXPECT_TRUE(insert->QueryManager()->FWantLiveResult);
    // The values a statement has when neither setter was called, for comparison with the limited
    // statement below.
    EXPECT_EQ(insert->QueryManager()->FMaxNumOfRows, -1);

    auto limited = NewStatement();
    limited->SetWantLiveResult(false);
    limited->SetMaxNumOfRows(10);
    // A query manager is there before anything is prepared, so the settings can be made first. The
    // preparation has to carry them over, which the checks after it confirm.
    EXPECT_EQ(limited->QueryManager()->FMaxNumOfRows, 10);
    limited->PrepareStatement("SELECT a FROM t");
    EXPECT_FALSE(limited->QueryManager()->FWantLiveResult);
    EXPECT_EQ(limited->QueryManager()->FMaxNumOfRows, 10);

    auto verify = Prepare("VERIFY TABLE IF EXISTS Adressen");
    EXPECT_EQ(verify->StatementType(), 11);
    EXPECT_EQ(verify->TableName(), "Adressen");
    EXPECT_EQ(verify->LocaleID(), 0);

    auto start = Prepare("START TRANSACTION WITH a, b");
    EXPECT_EQ(start->StatementType(), 18);
    EXPECT_EQ(start->TableName(), "");
    // The names are kept in the order in which they were written.
    EXPECT_EQ(start->QueryManager()->FTransactionTables->Lines(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StatementManager, ResultCursorOpensTheNamedTable)
{
    TQUELDAFieldDefinition id;
    id.FieldNum = 1;
    id.FieldName = "ID";
    id.DataType = QUELDA_TYPE_INTEGER;
    std::vector<TQUELDAFieldDefinition> fields{id};
    TQUELDAIndexSlotArray indexes{};
    CheckTableStructure({db_->ProperDatabaseName(), "Kunden"}, 0, false, "", 4096, 512, fields, 0, indexes, false);
    TQUELDATableManager* table =
        db_->CreateTable("Kunden", 0, 1, 0, false, "", "", 4096, 512, 0, fields, 0, indexes, false, false, false);
    // Closed again, so that from here on the statement's cursor is the one that opens the table,
    // and the check for a released table at the end means something.
    db_->CloseTable(table, false, false, false, false);

    // The name is quoted, in lower case and with a file extension. The extension is dropped from
    // the table name, the spelling is kept, and the table created as "Kunden" is still found.
    auto statement = Prepare("OPTIMIZE TABLE \"kunden.dat\"");
    TQUELDACursor* cursor = statement->ResultCursor();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(statement->TableName(), "kunden");
    EXPECT_EQ(statement->QueryManager()->FResultDatabaseManager, db_);
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->FieldCount(), 1);
    statement.reset(); // closes the cursor and releases the database
    EXPECT_EQ(db_->FindTableManager("Kunden"), nullptr);
    // One use remains, as the statement has given back the one it held through its result.
    EXPECT_EQ(db_->UseCount(), 1);
}

TEST_F(StatementManager, ResultTableWithoutNameLivesInThePrivateFolder)
{
    const std::string privateFolder = dir_.file("privat");
    // The single quotes keep a path with blanks in one piece for the shell, and -p makes an
    // existing folder no error.
    ASSERT_EQ(std::system(("mkdir -p '" + privateFolder + "'").c_str()), 0);
    session_->SetPrivateDirectory(privateFolder);
    auto statement = Prepare("SELECT a FROM t");
    TQUELDAQueryManager& q = *statement->QueryManager();
    // The prepared result table: a temporary name of its own.
    ASSERT_NE(q.ResultCursor(), nullptr);
    EXPECT_EQ(q.FResultDatabaseManager->ProperDatabaseName(), privateFolder);
    const std::string name = q.ResultCursor()->TableName();
    EXPECT_FALSE(name.empty());
    // The temporary name consists of digits alone.
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(q.ResultCursor()->ErrorTableName(), "query (" + name + ")");
    // Opens a result table anew although the preparation has already made one; the cursor must be
    // there afterwards, again in the private folder.
    q.OpenResultTable();
    ASSERT_NE(q.ResultCursor(), nullptr);
    EXPECT_EQ(q.FResultDatabaseManager->ProperDatabaseName(), privateFolder);
    // Stays usable after the cursor is closed because the session goes on holding the database. It
    // is compared with what the next opening and the user get.
    TQUELDADatabaseManager* const kept = q.FResultDatabaseManager;
    q.CloseResultCursor();
    EXPECT_EQ(q.ResultCursor(), nullptr);
    // The folder's database stays open for the next statement, used by the
    // session alone: the statement left no use of its own behind.
    ASSERT_EQ(session_->DatabaseManagers().size(), 2u);
    EXPECT_EQ(kept->UseCount(), 1);
    q.OpenResultTable();
    EXPECT_EQ(q.FResultDatabaseManager, kept);
    // Two uses: the session's own and that of the statement's open result. Closing the cursor
    // takes the count back to 1.
    EXPECT_EQ(kept->UseCount(), 2);
    q.CloseResultCursor();
    EXPECT_EQ(kept->UseCount(), 1);

    // A user who opens the folder has it as if new (with the user's setting
    // of keeping tables open), and the user's close lets it go.
    TQUELDASessionDatabase* user = session_->OpenDatabase("Privat", privateFolder, true, false, false);
    EXPECT_EQ(user, kept);
    // Still 1 and not 2: the use the session held for itself does not add to the user's.
    EXPECT_EQ(user->UseCount(), 1);
    EXPECT_TRUE(kept->KeepTablesOpen());
    session_->CloseDatabase(user, false);
    // The folder's database has left the session's list, so neither user nor kept may be used from
    // here on.
    EXPECT_EQ(session_->DatabaseManagers().size(), 1u);

    // Opened again by the next statement, and let go when the private
    // folder changes.
    q.OpenResultTable();
    q.CloseResultCursor();
    EXPECT_EQ(session_->DatabaseManagers().size(), 2u);
    // Pointing the private folder elsewhere releases the database kept for the old one, which
    // leaves a single database in the session.
    session_->SetPrivateDirectory(dir_.path());
    EXPECT_EQ(session_->DatabaseManagers().size(), 1u);
}

// A statement's result in the private folder while the user has that folder
// open shares the user's database, and the session keeps no use of it: the
// user's last close releases it (and rolls its transaction back) as before.
TEST_F(StatementManager, PrivateFolderOpenByTheUserIsNotKept)
{
    const std::string privateFolder = dir_.file("privat");
    ASSERT_EQ(std::system(("mkdir -p '" + privateFolder + "'").c_str()), 0);
    session_->SetPrivateDirectory(privateFolder);
    // Opened by the user before any statement needs the folder, the reverse of the order in the
    // test above. The cast is needed because OpenDatabase returns the session's base type.
    auto* user =
        static_cast<TQUELDADatabaseManager*>(session_->OpenDatabase("Privat", privateFolder, false, false, false));
    // An open transaction gives the user's last close something to roll back.
    user->StartTransaction(false);
    auto statement = Prepare("SELECT a FROM t");
    TQUELDAQueryManager& q = *statement->QueryManager();
    q.OpenResultTable();
    EXPECT_EQ(q.FResultDatabaseManager, user);
    q.CloseResultCursor();
    // The statement's use is gone and the session has not added one, so the remaining use is the
    // user's.
    EXPECT_EQ(user->UseCount(), 1);
    session_->CloseDatabase(user, false);
    EXPECT_EQ(session_->DatabaseManagers().size(), 1u);
}

TEST_F(StatementManager, ResultTableOfANamedDatabaseFolder)
{
    const std::string other = dir_.file("Archiv");
    ASSERT_EQ(std::system(("mkdir -p '" + other + "'").c_str()), 0);
    // The table is named by a path, with a backslash before the file name. The folder decides the
    // database and the file name without its extension the table. IF EXISTS matters, because the
    // new folder holds no such table.
    auto statement = Prepare("DROP TABLE IF EXISTS \"" + other + "\\Alt.dat\"");
    const TQUELDAQueryManager& q = *statement->QueryManager();
    ASSERT_NE(q.FResultDatabaseManager, nullptr);
    EXPECT_NE(q.FResultDatabaseManager, db_);
    EXPECT_EQ(q.FResultDatabaseManager->ProperDatabaseName(), other);
    EXPECT_EQ(statement->TableName(), "Alt");
    // This also destroys the query manager, so the reference q must not be used after this line.
    statement.reset();
    // The folder's database was released with the statement.
    EXPECT_EQ(session_->DatabaseManagers().size(), 1u);
}

TEST_F(StatementManager, EventsReachOnlyAssignedHandlers)
{
    auto statement = Prepare("VERIFY TABLE Adressen");
    TQUELDAQueryManager& q = *statement->QueryManager();
    bool abort = false;
    // Preset to the opposite of what the handler will write, so the checks prove that its answers
    // come back through the references.
    bool go = true;
    bool stop = false;
    q.DoAbortProgress(10, abort); // nothing assigned: nothing happens
    q.DoLog("x");
    std::vector<std::string> seen;
    statement->OnAbortProgress = [&](std::uint16_t p, bool& a) { seen.push_back("abort " + std::to_string(p)); a = true; };
    statement->OnProgress = [&](std::uint16_t p) { seen.push_back("progress " + std::to_string(p)); };
    statement->OnSteppedProgress = [&](const std::string& s, std::uint16_t p) { seen.push_back(s + " " + std::to_string(p)); };
    // The last two arguments are answers to the engine: whether to go on, and whether to stop.
    statement->OnDataLost = [&](std::uint8_t c, const std::string& i, bool& g, bool& s) {
        seen.push_back("lost " + std::to_string(c) + " " + i);
        g = false;
        s = true;
    };
    statement->OnLog = [&](const std::string& m) { seen.push_back("log " + m); };
    q.DoAbortProgress(20, abort);
    q.DoProgress(30);
    q.DoSteppedProgress("Schritt", 40);
    q.DoDataLost(2, "Feld", go, stop);
    q.DoLog("Zeile");
    EXPECT_TRUE(abort);
    EXPECT_FALSE(go);
    EXPECT_TRUE(stop);
    // The order proves that each call reached its own handler once, and that the two calls made
    // before the handlers were assigned left no trace.
    EXPECT_EQ(seen, (std::vector<std::string>{"abort 20", "progress 30", "Schritt 40", "lost 2 Feld", "log Zeile"}));
}

TEST_F(StatementManager, RemoteSessionRaisesAtTheSeam)
{
    session_->SetIsRemote(true);
    const RaisedError error = Raised([&] { NewStatement(); });
    // Switched back before the checks, so the rest of the test and the clean-up run with a local
    // session. Raised catches the exception, so this line is reached.
    session_->SetIsRemote(false);
    EXPECT_EQ(error.Code, 11280);
    // The refused statement must not stay behind in the database's list.
    EXPECT_EQ(db_->StatementManagerCount(), 0u);
}

// The session has to count as inside the engine while the handler runs and must return to its
// former state afterwards, also when the handler throws.
TEST_F(StatementManager, SqlTriggerRunsInsideTheEngine)
{
    TQUELDAEngineManager& engine = GetEngineManager();
    std::vector<std::string> calls;
    // The handler records what it sees and changes nothing. The time is tested against a range and
    // noted as 1 or 0, which keeps the expected strings free of a printed fraction.
    engine.OnSQLTrigger = [&](TQUELDASessionManager& s, TQUELDASessionDatabase& d, std::uint8_t type,
                              const std::string& text, double time, std::int32_t rows) {
        calls.push_back(std::to_string(type) + " " + text + " " + std::to_string(rows) + " " +
                        std::to_string(time > 0.4 && time < 0.6) + " " + std::to_string(s.InsideEngine()) + " " +
                        std::to_string(&d == db_));
        // A negative row count is this test's own signal to make the handler fail; the call is
        // recorded before that.
        if (rows < 0)
            throw std::runtime_error("hook failed");
    };
    engine.SQLTrigger(*session_, *db_, qtDelete, "DELETE FROM t", 0.5, 3);
    EXPECT_FALSE(session_->InsideEngine());
    // The exception must reach the caller, and the mark must be cleared on that way out as well.
    EXPECT_THROW(engine.SQLTrigger(*session_, *db_, qtDelete, "DELETE FROM t", 0.5, -1), std::runtime_error);
    EXPECT_FALSE(session_->InsideEngine());
    session_->SetInsideEngine(true);
    engine.SQLTrigger(*session_, *db_, qtCommit, "COMMIT", 0.5, 0);
    EXPECT_TRUE(session_->InsideEngine()); // it was inside before the call
    session_->SetInsideEngine(false);
    // The engine manager is shared with other tests, and the handler refers to local variables of
    // this one, so it has to be removed before the test ends.
    engine.OnSQLTrigger = nullptr;
    engine.SQLTrigger(*session_, *db_, qtCommit, "COMMIT", 0.5, 0);
    // Three entries for four calls, as the last one found no handler. "4 DELETE FROM t 3 1 1 1"
    // reads: type, text, rows, then time in range, inside the engine, and the same database.
    EXPECT_EQ(calls, (std::vector<std::string>{"4 DELETE FROM t 3 1 1 1", "4 DELETE FROM t -1 1 1 1",
                                               "20 COMMIT 0 1 1 1"}));
}

// A long line is broken after a blank, comma or the like that still fits in 80 columns. Each call
// yields one entry in the plan, whose breaks are \r\n inside that entry.
TEST_F(StatementManager, PlanLinesWrapAtEightyColumns)
{
    auto statement = Prepare("SELECT a FROM t");
    TQUELDAQueryManager& q = *statement->QueryManager();
    // 79 letters and the blank fill exactly 80 columns, so the blank stays on the first part and
    // "bbb ccc" moves to the next.
    const std::string long1 = std::string(79, 'a') + " bbb ccc";
    q.AddPlanLine(long1);
    q.AddPlanLine("");
    q.AddPlanLine("kurz,\nzweite Zeile");
    // The comma is at column 71 and the hyphen at column 92. Only the comma lies within the limit,
    // so the break comes right after it.
    q.AddPlanLine(std::string(70, 'x') + "," + std::string(20, 'y') + "-" + std::string(5, 'z'));
    // With no place to break, the line stays whole at 90 columns; no word is cut.
    q.AddPlanLine(std::string(90, 'q'));
    EXPECT_EQ(statement->Plan().Lines(),
              (std::vector<std::string>{std::string(79, 'a') + " \r\nbbb ccc", "", "kurz,\r\nzweite Zeile",
                                        std::string(70, 'x') + ",\r\n" + std::string(20, 'y') + "-" +
                                            std::string(5, 'z'),
                                        std::string(90, 'q')}));
}

TEST_F(StatementManager, StatementTypeNamesAndRights)
{
    // The position in this array is the numeric statement type, so the order is part of the test.
    const char* names[] = {"UNKNOWN",      "SELECT",        "INSERT",         "UPDATE",       "DELETE",
                           "CREATE TABLE", "ALTER TABLE",   "EMPTY TABLE",    "OPTIMIZE TABLE", "EXPORT TABLE",
                           "IMPORT TABLE", "VERIFY TABLE",  "REPAIR TABLE",   "UPGRADE TABLE", "DROP TABLE",
                           "RENAME TABLE", "CREATE INDEX",  "DROP INDEX",     "START TRANSACTION", "ROLLBACK",
                           "COMMIT",       "BACKUP",        "RESTORE",        "UNKNOWN"};
    // Runs one past the last named type: 23 must give "UNKNOWN" just as 0 does, rather than read
    // beyond the names.
    for (int type = 0; type <= 23; ++type)
        EXPECT_EQ(StatementTypeName(static_cast<std::uint8_t>(type)), names[type]) << type;

    struct Case {
        const char* Sql;
        int Right;      // -1: none checked
        int Also = -1;  // a second right checked (an export writes a file)
    };
    const Case cases[] = {
        {"SELECT a FROM t", 0},         {"INSERT INTO t (a) VALUES (1)", 1}, {"UPDATE t SET a = 1", 2},
        {"DELETE FROM t", 3},           {"EMPTY TABLE t", 3},            {"CREATE TABLE t (a INTEGER)", 4},
        {"CREATE INDEX i ON t (a)", 4}, {"ALTER TABLE t DESCRIPTION 'x'", 5}, {"DROP TABLE t", 6},
        {"DROP INDEX t.i", 6},          {"RENAME TABLE t TO u", 7},      {"OPTIMIZE TABLE t", 8},
        {"VERIFY TABLE t", 8},          {"REPAIR TABLE t", 8},           {"UPGRADE TABLE t", 8},
        {"EXPORT TABLE t TO f", 0, 4},  {"IMPORT TABLE t FROM f", 1},    {"START TRANSACTION", -1},
        {"ROLLBACK", -1},               {"COMMIT", -1},
    };
    std::vector<int> checked;
    // Replaces the rights check by a recorder, so nothing is refused and the requested rights can
    // be compared.
    session_->OnCheckRights = [&](TQUELDASessionDatabase*, std::uint8_t right) { checked.push_back(right); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto statement = Parse(c.Sql); // the right depends on the statement type alone
        // Emptied after the parse, so that just the rights asked for by the calls below are
        // counted.
        checked.clear();
        GetEngineManager().SetIsServer(false);
        statement->QueryManager()->CheckStatementRights(*db_);
        EXPECT_TRUE(checked.empty()); // not on a server
        GetEngineManager().SetIsServer(true);
        statement->QueryManager()->CheckStatementRights(*db_);
        // Set back before the comparison, because the engine manager is shared and a later test
        // would otherwise run as a server.
        GetEngineManager().SetIsServer(false);
        std::vector<int> expected;
        // Drops the -1 entries: ROLLBACK expects an empty list, DELETE the single right 3, and
        // EXPORT the rights 0 and 4 in that order.
        for (const int right : {c.Right, c.Also})
            if (right >= 0)
                expected.push_back(right);
        EXPECT_EQ(checked, expected);
    }
}

TEST_F(StatementManager, AggregationStepsOfTheQueryManager)
{
    auto statement = Prepare("SELECT COUNT(a), SUM(b) FROM t");
    TQUELDAQueryManager& q = *statement->QueryManager();
    std::vector<std::uint8_t> accumulated(4), added(4);
    const std::int32_t five = 5, seven = 7;
    std::memcpy(accumulated.data(), &five, 4);
    std::memcpy(added.data(), &seven, 4);
    // Adds the second buffer to the first in place, so 5 and 7 leave 12 in accumulated.
    q.AccumulateValue(rcSum, dtInteger, false, accumulated, added, 0);
    std::int32_t sum = 0;
    std::memcpy(&sum, accumulated.data(), 4);
    EXPECT_EQ(sum, 12);

    TQUELDAResultField& count = *q.FResultFields[0];
    // Fixes the width of the count at four bytes, which the size check below relies on.
    count.FResultDataType = dtInteger;
    TQUELDAExprToken nullValue;
    nullValue.FDataType = dtInteger;
    nullValue.SetDataSize(4);
    nullValue.FIsNull = true;
    TQUELDAAggregateCells row;
    q.PrepareAggregateValue(count, nullValue, row);
    // The argument is NULL but the count is not: COUNT yields a number even when there is nothing
    // to count.
    EXPECT_FALSE(row.Result.IsNull);
    ASSERT_EQ(row.Result.Value.size(), 4u);
    // Starts at -1, so a 0 can only have come from the result cell.
    std::int32_t counted = -1;
    std::memcpy(&counted, row.Result.Value.data(), 4);
    EXPECT_EQ(counted, 0); // COUNT of a NULL argument contributes 0
}

} // namespace
} // namespace kvx::test
