// The engine's call-backs on real tables: record triggers and error events
// through the call-back record, the record dataset's rules, custom SQL
// functions declared on the engine and called by the statement layer, and
// the declarations' own rules.
#include "engine/components/Functions.h"
#include "engine/components/Params.h"
#include "engine/components/Query.h"
#include "engine/components/RecordDataSet.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

namespace kvx::test {
namespace {

// Clears the engine's events when the test ends (one engine per process).
struct EventsReset {
    // The whole set is replaced by an empty one, so an event added later is cleared too. The hooks
    // are applied afterwards because they have to follow the emptied set.
    ~EventsReset()
    {
        GetDefaultEngine()->Events() = TQUELDAEngineEvents{};
        GetDefaultEngine()->ApplyServiceHooks();
    }
};

// Post is where the triggers and the key check run. If it raises, the table stays in its
// unfinished insert, so a caller that expects a failure must call Cancel before it goes on.
void EventsAppend(TQUELDATable& t, int id, const std::string& name)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
}

// Follows one record through three triggers: inserted as "Meier", renamed to "X" by the before
// trigger, seen as "X" by the after trigger, then edited to "Neu".
TEST(EngineEvents, ABeforeTriggerChangesTheRecordThroughTheCallbackRecord)
{
    TempDir dir;
    ComponentSession s(dir, "Ausloeser");
    CreateT1(s);
    EventsReset reset;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    std::vector<std::string> seen;
    events.BeforeInsertTrigger = [&](TQUELDAEngineInstance*, TQUELDASession* session, TQUELDADatabase* database,
                                     const std::string& table, components::TQUELDARecord* record) {
        // A failed ASSERT leaves just this handler, not the test, but it keeps the lines below
        // from using a null pointer.
        ASSERT_NE(session, nullptr);
        ASSERT_NE(database, nullptr);
        EXPECT_TRUE(record->IsEditing());
        // The call-back's dataset holds the one record concerned and not the table's rows.
        EXPECT_EQ(record->DataSet().RecordCount(), 1);
        seen.push_back("before " + table + " " + record->FieldByName("Name")->AsString());
        // The change is made in the record that is about to be written, so it needs no post of its
        // own.
        record->FieldByName("Name")->SetAsString("X");
    };
    events.AfterInsertTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string&,
                                    components::TQUELDARecord* record) {
        EXPECT_FALSE(record->IsEditing());
        seen.push_back("after " + record->FieldByName("Name")->AsString() + " " + std::to_string(record->RecNo()));
        // Outside an edit a write is refused.
        EXPECT_EQ(RaisedMessage([&] { record->FieldByName("Name")->SetAsString("Y"); }),
                  "Dataset is not in edit or insert mode");
    };
    events.BeforeUpdateTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string&,
                                     components::TQUELDARecord* record) {
        // OldValue is the value as stored before the edit: "X" from the trigger, not the "Meier"
        // that the caller had set.
        seen.push_back("update " + record->FieldByName("Name")->OldValue().AsUtf8() + " -> " +
                       record->FieldByName("Name")->AsString());
    };
    auto t = s.NewTable();
    t->Open();
    EventsAppend(*t, 1, "Meier");
    t->Edit();
    t->FieldByName("Name")->SetAsString("Neu");
    t->Post();

    const std::vector<std::string> expected = {"before T1 Meier", "after X 1", "update X -> Neu"};
    EXPECT_EQ(seen, expected);
    // A second component reads the row from the table, so the check does not rest on what the
    // first one still holds in its buffers.
    auto back = s.NewTable();
    back->Open();
    EXPECT_EQ(back->FieldByName("Name")->AsString(), "Neu");
    back->Close();
    t->Close();
}

// Covers two ways for an insert to fail: a trigger that throws, and a duplicate key that is put to
// the error event. The row with ID 1 stored at the start is the one that must be left at the end.
TEST(EngineEvents, TriggerExceptionsBecomeEngineErrorsAndErrorEventsAnswerTheEngine)
{
    TempDir dir;
    ComponentSession s(dir, "Fehlerfall");
    CreateT1(s);
    EventsReset reset;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    auto t = s.NewTable();
    t->Open();
    EventsAppend(*t, 1, "eins");

    struct ThrowCase {
        const char* Name;
        std::function<void()> Raise;
        const char* MessageStart;
    };
    // A foreign exception is wrapped into error 11314, which names the table and ends with the
    // text "boom". An engine error passes with its own number, and for it just the start of the
    // message is compared.
    const ThrowCase cases[] = {
        {"platform", [] { throw rtl::Exception("boom"); },
         "QUELDA Engine Error # 11314 An error occurred during a trigger on the table 'T1' - boom"},
        {"engine", [] { GetEngineManager().RaiseError(9729, {.TableName = "T1", .IndexName = "ByID"}); },
         "QUELDA Engine Error # 9729 "},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.Name);
        events.BeforeInsertTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*,
                                         const std::string&, components::TQUELDARecord*) { c.Raise(); };
        const std::string message = RaisedMessage([&] { EventsAppend(*t, 2, "zwei"); });
        // The refused insert is still open in the table component; without this the next round
        // would not start from a clean state.
        t->Cancel();
        EXPECT_EQ(message.substr(0, std::string(c.MessageStart).size()), c.MessageStart);
    }
    events.BeforeInsertTrigger = nullptr;

    // An error event sees the failing record; its answer goes back to the
    // engine, and a record left in edit state is ended unless it retries.
    std::vector<data::TDataAction> answers = {data::daFail, data::daAbort};
    std::size_t call = 0;
    events.OnInsertError = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string& table,
                               components::TQUELDARecord* record, const std::exception& e, data::TDataAction& action) {
        EXPECT_EQ(table, "T1");
        EXPECT_EQ(record->FieldByName("ID")->AsInteger(), 1);
        EXPECT_NE(std::string(e.what()).find("9729"), std::string::npos);
        // The action arrives as daFail, so a handler that leaves it alone lets the error be
        // raised.
        EXPECT_EQ(action, data::daFail);
        action = answers[call++];
    };
    EXPECT_EQ(RaiseCodeOf([&] { EventsAppend(*t, 1, "doppelt"); }), 9729);  // fail: raised
    t->Cancel();
    // The ID 1 is taken, so this insert breaks the unique index as the one before did. With
    // daAbort the post returns without an exception, hence code 0, but the row is not stored
    // either, as the record count at the end shows.
    EXPECT_EQ(RaiseCodeOf([&] { EventsAppend(*t, 1, "doppelt"); }), 0);  // abort: quiet
    EXPECT_EQ(call, 2u);
    t->Cancel();
    t->Close();
    auto back = s.NewTable();
    back->Open();
    EXPECT_EQ(back->RecordCount(), 1);
}

// Takes two memo records through insert, update and delete. Both ask for ID 1, so the second meets
// the error event, gets ID 99 and is written by the retry.
TEST(EngineEvents, MemoValuesAreReadableInTriggersAndARetriedErrorWritesTheMendedRecord)
{
    TempDir dir;
    ComponentSession s(dir, "Notizen");
    auto make = s.NewTable("Notizen");
    make->TableFieldDefs().Add("ID", data::ftInteger);
    make->TableFieldDefs().Add("Notiz", data::ftMemo);
    // This unique index is what makes the second insert fail and so calls the error event.
    make->IndexDefs().Add("ByID", "ID", {data::ixUnique});
    make->CreateTable();
    EventsReset reset;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    std::vector<std::string> seen;
    events.BeforeUpdateTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string&,
                                     components::TQUELDARecord* record) {
        seen.push_back(record->FieldByName("Notiz")->AsString());
    };
    events.BeforeDeleteTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string&,
                                     components::TQUELDARecord* record) {
        seen.push_back("weg " + record->FieldByName("Notiz")->AsString());
    };
    // A key violation: the handler gives the record a free ID and retries.
    int errors = 0;
    events.OnInsertError = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string&,
                               components::TQUELDARecord* record, const std::exception&, data::TDataAction& action) {
        ++errors;
        EXPECT_TRUE(record->IsEditing());
        // The new ID must be free: a value already taken would fail again on the retry, and this
        // handler would answer with the same value once more.
        record->FieldByName("ID")->SetAsInteger(99);
        action = data::daRetry;
    };
    auto t = s.NewTable("Notizen");
    t->Open();
    // Round 0 stores ID 1 with "Notiz 0". Round 1 tries ID 1 again, is changed to 99 by the
    // handler and stored with "Notiz 1"; the caller's Post sees no exception.
    for (int round = 0; round < 2; ++round) {
        t->Append();
        t->FieldByName("ID")->SetAsInteger(1);
        t->FieldByName("Notiz")->SetAsString("Notiz " + std::to_string(round));
        t->Post();
    }
    EXPECT_EQ(errors, 1);
    // The first record is the one with ID 1, so the edit and the delete below concern it and leave
    // the mended record alone.
    t->First();
    t->Edit();
    t->FieldByName("Notiz")->SetAsString("geaendert");
    t->Post();
    // The trigger still reads the memo of the record being deleted, and it finds the edited text,
    // not "Notiz 0".
    t->Delete();
    const std::vector<std::string> expected = {"geaendert", "weg geaendert"};
    EXPECT_EQ(seen, expected);
    t->Close();
    auto back = s.NewTable("Notizen");
    back->Open();
    ASSERT_EQ(back->RecordCount(), 1);
    // ID and memo together show that the retry wrote the whole record: the ID from the handler,
    // the text from the caller.
    EXPECT_EQ(back->FieldByName("ID")->AsInteger(), 99);
    EXPECT_EQ(back->FieldByName("Notiz")->AsString(), "Notiz 1");
}

// A sorted result's rows go into its table by blocks only while no record
// event would be told of them: the call-backs stay installed either way,
// and an event set sees every row of the result as before. The rows are
// the same in each case.
TEST(EngineEvents, ASortedResultGoesInByBlocksOnlyWhileNoRecordEventWouldSeeItsRows)
{
    TempDir dir;
    ComponentSession s(dir, "Bloecke");
    CreateT1(s);
    {
        auto t = s.NewTable();
        t->Open();
        // Names repeat (equal keys keep their rows' order), some are blank.
        for (int id = 1; id <= 300; ++id)
            EventsAppend(*t, id, id % 7 == 0 ? std::string() : "N" + std::to_string((id * 37) % 50));
        t->Close();
    }
    EventsReset reset;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    int seen = 0;
    const TTriggerEvent countRow = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*,
                                       const std::string&, components::TQUELDARecord*) { ++seen; };
    // The handler does nothing and is never expected to run; what counts is that the event is set.
    const TErrorEvent answerError = [](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*,
                                       const std::string&, components::TQUELDARecord*, const std::exception&,
                                       data::TDataAction&) {};
    // ByBlocks is how many rows must go in by blocks, Seen how many the counting handler is told
    // of. An update or an insert-error event sees no row of this query, yet setting either is
    // enough to keep the rows out of the blocks.
    const struct {
        const char* Name;
        std::function<void()> Set;
        std::uint64_t ByBlocks;
        int Seen;
    } cases[] = {
        {"no event", [] {}, 300, 0},
        {"after insert", [&] { events.AfterInsertTrigger = countRow; }, 0, 300},
        {"update only", [&] { events.BeforeUpdateTrigger = countRow; }, 0, 0},
        {"insert error", [&] { events.OnInsertError = answerError; }, 0, 0},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starting from an empty set leaves each case with its own event alone.
        events = TQUELDAEngineEvents{};
        c.Set();
        seen = 0;
        // The counter keeps running across queries, so each case compares the difference from this
        // starting value.
        const std::uint64_t byBlocks = TQUELDAResultRowBlocks::Appended();
        TQUELDAQuery q(nullptr);
        q.SetSessionName(s.session->SessionName());
        q.SetDatabaseName("Adressbuch");
        q.SetSQLText("SELECT ID, Name FROM T1 ORDER BY Name");
        q.Open();
        // The handler's count is complete right after the open, before a row has been read: 300
        // with the insert trigger set.
        EXPECT_EQ(seen, c.Seen);
        if (c.ByBlocks > 0) {
            // The open and the count store the first rows only.
            EXPECT_EQ(q.RecordCount(), 300);
            EXPECT_LT(TQUELDAResultRowBlocks::Appended() - byBlocks, c.ByBlocks);
        }
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next())
            rows.push_back(q.FieldByName("Name")->AsString() + "/" + q.FieldByName("ID")->AsString());
        // Without an event the rows wait in the sort and go in by blocks as
        // they are read; with one they all went in at the open.
        EXPECT_EQ(TQUELDAResultRowBlocks::Appended() - byBlocks, c.ByBlocks);
        EXPECT_EQ(seen, c.Seen);
        q.Close();
        ASSERT_EQ(rows.size(), 300u);
        // The first case, without an event, supplies the rows that the later cases must match,
        // order included.
        if (expected.empty())
            expected = rows;
        EXPECT_EQ(rows, expected);
    }
    // Blank names sort first, and 7 is the lowest ID that gets one. At the end stands "N9", as
    // text above "N49"; it belongs to IDs 7, 57, 107, 157, 207 and 257, of which 7 is blank. Equal
    // names keep the order of their rows, so 257 comes last.
    EXPECT_EQ(expected.front(), "/7");
    EXPECT_EQ(expected.back(), "N9/257");
}

// The components keep the engine's record hook installed whatever events
// are set: a write calls it (with a copy of the record as it was) only while
// a record trigger would act, and then every trigger sees the record before
// and after the change.
TEST(EngineEvents, WritesCallTheRecordHookOnlyWhileATriggerEventIsSet)
{
    TempDir dir;
    ComponentSession s(dir, "Haken");
    CreateT1(s);
    EventsReset reset;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    TQUELDAEngineManager& engine = GetEngineManager();
    // A copy is kept because the member is about to be replaced; the wrapper forwards to it and
    // the guard puts it back.
    const TQUELDARecordTriggerEvent installed = engine.OnTrigger;
    ASSERT_TRUE(installed);
    int hookCalls = 0;
    // Counts the call and passes it on unchanged, so the triggers still run as they would without
    // the wrapper.
    engine.OnTrigger = [&](std::uint8_t type, TQUELDASessionManager& session, TQUELDASessionDatabase& database,
                           TQUELDABaseObject& cursor, std::int32_t number, std::uint8_t* record,
                           std::uint8_t* oldRecord) {
        ++hookCalls;
        installed(type, session, database, cursor, number, record, oldRecord);
    };
    // The wrapper refers to local variables, so the installed hook must be back before they go,
    // also when an assertion ends the test early.
    kvx::TScopeGuard restore([&] { engine.OnTrigger = installed; });

    std::vector<std::string> seen;
    const auto note = [&](const char* what) {
        // The text pointer is captured by value, because the parameter ends when this outer lambda
        // returns; the list is captured by reference, because it is the one the test compares.
        return [&seen, what](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*, const std::string&,
                             components::TQUELDARecord* record) {
            seen.push_back(std::string(what) + " " + record->FieldByName("Name")->OldValue().AsUtf8() + " -> " +
                           record->FieldByName("Name")->AsString());
        };
    };
    const struct {
        const char* Name;
        std::function<void()> Set;
        // Two rows are inserted, two updated and two deleted. With the hook called before and
        // after each change, that makes 6 * 2 = 12 calls.
        int HookCalls;   // for the four statements' six rows
        std::vector<std::string> Seen;
    } cases[] = {
        {"no event", [] {}, 0, {}},
        {"error event only",
         [&] {
             // Even an error event that does nothing brings the hook into play: 12 calls, though
             // no trigger exists to note anything.
             events.OnUpdateError = [](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*,
                                       const std::string&, components::TQUELDARecord*, const std::exception&,
                                       data::TDataAction&) {};
         },
         12, {}},
        {"update and delete",
         [&] {
             // The inserts call the hook too but have no trigger set, so they leave no entry. The
             // updates note before and after row by row, and a deleted record shows its old value
             // "b" with nothing after it.
             events.BeforeUpdateTrigger = note("before update");
             events.AfterUpdateTrigger = note("after update");
             events.AfterDeleteTrigger = note("after delete");
         },
         12,
         {"before update a -> b", "after update a -> b", "before update a -> b", "after update a -> b",
          "after delete b -> ", "after delete b -> "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        events = TQUELDAEngineEvents{};
        c.Set();
        hookCalls = 0;
        seen.clear();
        TQUELDAQuery q(nullptr);
        q.SetSessionName(s.session->SessionName());
        q.SetDatabaseName("Adressbuch");
        for (const char* sql : {"INSERT INTO T1 (ID, Name) VALUES (1, 'a')", "INSERT INTO T1 (ID, Name) VALUES (2, 'a')",
                                "UPDATE T1 SET Name = 'b' WHERE Name = 'a'", "DELETE FROM T1"}) {
            // The one query component runs all four statements, so it is closed before its text is
            // replaced.
            q.Close();
            q.SetSQLText(sql);
            q.ExecSQL();
        }
        q.Close();
        EXPECT_EQ(hookCalls, c.HookCalls);
        EXPECT_EQ(seen, c.Seen);
        auto t = s.NewTable();
        t->Open();
        // The last statement must leave T1 empty, or the next case could not insert IDs 1 and 2
        // again under the unique index.
        EXPECT_EQ(t->RecordCount(), 0);
        t->Close();
    }
}

// Declares six functions whose handler returns values that fit, need converting or cannot be used,
// then calls them all in one statement and checks what each column makes of them.
TEST(EngineEvents, ACustomFunctionRunsThroughTheEventWithItsDeclaredResultType)
{
    TempDir dir;
    EnsureEngineComponents();
    EventsReset reset;
    TQUELDAEngine& engine = *GetDefaultEngine();
    // Functions can be declared only while the engine is stopped, and an earlier test may have
    // left it running.
    engine.SetActive(false);
    TQUELDAFunctions& functions = engine.Functions();
    functions.Clear();
    // Undoes the declarations when the test ends, early exits included. The engine is stopped
    // first because the list is fixed while it runs. The session, table and query are declared
    // later, so they are already gone by then.
    struct ClearFunctions {
        TQUELDAEngine& e;
        ~ClearFunctions()
        {
            e.SetActive(false);
            e.Functions().Clear();
        }
    } clearFunctions{engine};
    // Declared as text although the handler returns the integer 42: the declared type decides, and
    // the column reads "42".
    functions.CreateFunction(data::ftString, "F");
    TQUELDAFunction* twice = functions.CreateFunction(data::ftInteger, "Doppelt");
    twice->Params().CreateFunctionParam(data::ftInteger);
    functions.CreateFunction(data::ftInteger, "Kein");
    functions.CreateFunction(data::ftMemo, "Lang");
    functions.CreateFunction(data::ftInteger, "Wort");
    functions.CreateFunction(data::ftInteger, "Wirft");
    std::vector<std::string> calls;
    engine.Events().OnCustomFunction = [&](TQUELDAEngineInstance*, const std::string& name, TQUELDAParams& params,
                                           rtl::Variant& result) {
        // Notes the name with the number of arguments, so a call of F without arguments is kept as
        // "F/0".
        calls.push_back(name + "/" + std::to_string(params.Count()));
        if (name == "F")
            result = rtl::Variant::FromInteger(42);
        else if (name == "Doppelt")
            result = rtl::Variant::FromInteger(params.Items(0)->AsInteger() * 2);
        else if (name == "Kein")
            result = rtl::Variant("kein Zahl");
        else if (name == "Wort")
            result = rtl::Variant::FromWord(7);  // no engine form: NULL
        else if (name == "Wirft")
            throw rtl::Exception("kaputt");  // the call gives NULL
        else
            result = rtl::Variant(std::string(600, 'l'));
    };
    engine.ApplyServiceHooks();

    ComponentSession s(dir, "Funktionen");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    // The ID is the argument of Doppelt, so column B must give 21 * 2 = 42.
    EventsAppend(*t, 21, "a");
    t->Close();
    TQUELDAQuery q(nullptr);
    q.SetSessionName(s.session->SessionName());
    q.SetDatabaseName("Adressbuch");
    q.SetSQLText("SELECT F() AS A, Doppelt(ID) AS B, Kein() AS C, Lang() AS D, Wort() AS E, Wirft() AS G FROM T1");
    q.Open();
    EXPECT_EQ(q.FieldByName("A")->AsString(), "42");
    EXPECT_EQ(q.FieldByName("B")->AsInteger(), 42);
    EXPECT_TRUE(q.FieldByName("C")->IsNull());  // a text that is no number: NULL
    EXPECT_EQ(q.FieldByName("D")->AsString(), std::string(600, 'l'));
    EXPECT_TRUE(q.FieldByName("E")->IsNull());
    // An exception in the handler does not end the query: this column is null, while the others
    // keep their values.
    EXPECT_TRUE(q.FieldByName("G")->IsNull());
    q.Close();
    // Guards the access to the first entry. How often each function is called is left open; what
    // is fixed is that F, the first column, comes first.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "F/0");

    // Declarations are fixed while the engine runs.
    EXPECT_EQ(RaisedMessage([&] { twice->SetResultType(data::ftFloat); }),
              "Cannot perform this operation when the engine is active");
    // Setting the type it already has changes nothing and is therefore accepted even now.
    EXPECT_EQ(RaisedMessage([&] { twice->SetResultType(data::ftInteger); }), "");
}

// Plays a client's request by hand: packs a parameter, calls the server hook directly with an
// input and an output block, and unpacks the answer. The handler sees the parameters through its
// session and changes them in place.
TEST(EngineEvents, AServerProcedureWorksOnTheSessionsRemoteParams)
{
    TempDir dir;
    ComponentSession s(dir, "Prozedur");
    // The hook below needs the engine's session behind the component, and HandleIfActive is asked
    // for it after this activation.
    s.session->SetActive(true);
    EventsReset reset;
    std::string called;
    GetDefaultEngine()->Events().OnServerProcedure = [&](TQUELDAEngineInstance*, TQUELDASession* session,
                                                         const std::string& name) {
        called = name;
        TQUELDAParams& params = session->RemoteParams();
        const int value = params.ParamByName("Wert")->AsInteger();
        params.ParamByName("Wert")->SetAsInteger(value * 2);
        // Adds a parameter that the request did not bring, so the answer must carry two
        // definitions where one came in.
        params.CreateParam(data::ftMemo, "Text")->SetAsMemo(std::string(700, 't'));
    };
    // The block a client's request brings.
    TQUELDAParams input;
    input.CreateParam(data::ftInteger, "Wert")->SetAsInteger(21);
    const TQUELDAPackedParams packed = input.GetParamDefinitions();
    TQUELDAParameterBlock in;
    // The list gets its full size first, because the loop writes each packed definition straight
    // into its element.
    in.Definitions.assign(packed.Definitions.size(), TQUELDAParamDefinition{});
    for (std::size_t i = 0; i < packed.Definitions.size(); ++i)
        PackFieldDefinition(packed.Definitions[i], in.Definitions[i].data(), false);
    in.RecordBuffer = packed.Record;
    TQUELDAParameterBlock out;
    GetEngineManager().ServerHooks.OnServerProcedure(*s.session->HandleIfActive(), "Verdoppeln", in, out);
    EXPECT_EQ(called, "Verdoppeln");

    // The loop and the unpacking below count on exactly two definitions, so a different number
    // ends the test here.
    ASSERT_EQ(out.Definitions.size(), 2u);
    // Sized at once and not grown later: the pointers gathered below refer to its elements and
    // would dangle if it moved them.
    std::vector<TQUELDAFieldDefinition> definitions(2);
    std::vector<const TQUELDAFieldDefinition*> pointers;
    for (std::size_t i = 0; i < 2; ++i) {
        UnpackFieldDefinition(out.Definitions[i].data(), definitions[i], false);
        pointers.push_back(&definitions[i]);
    }
    TQUELDAParams back;
    // The values are rebuilt from the definitions together with the record and blob buffers. The
    // 21 sent comes back as 42, and the memo added by the handler keeps all its 700 characters.
    back.SetParamsFromDefinitions(2, pointers, {out.RecordBuffer, out.BlobBuffers});
    EXPECT_EQ(back.ParamByName("Wert")->AsInteger(), 42);
    EXPECT_EQ(back.ParamByName("Text")->AsString(), std::string(700, 't'));
}

// Works on function lists of its own, so neither the engine nor a session is needed, and the
// engine's own declarations stay as they are.
TEST(EngineEvents, FunctionDeclarationsAreCheckedWhenTheEngineReadsThem)
{
    TQUELDAFunctions functions;
    TQUELDAFunction* f = functions.CreateFunction(data::ftString, "Anrede");
    f->Params().CreateFunctionParam(data::ftMemo);
    f->Params().CreateFunctionParam(data::ftGraphic);
    // The lookup ignores case and returns the very object that was declared, not a copy.
    EXPECT_EQ(functions.FunctionByName("ANREDE"), f);
    EXPECT_EQ(RaisedMessage([&] { functions.FunctionByName("Fehlt"); }), "Function 'Fehlt' not found");
    auto definitions = functions.GetFunctionDefinitions();
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0]->FunctionName, "Anrede");
    EXPECT_EQ(definitions[0]->ResultType, 1);
    EXPECT_EQ(definitions[0]->ParamCount, 2);
    EXPECT_EQ(definitions[0]->ParamDefinitions[0][0], 3);
    EXPECT_EQ(definitions[0]->ParamDefinitions[0][1], 22);
    EXPECT_EQ(definitions[0]->ParamDefinitions[1][1], 26);

    struct BadCase {
        const char* Name;
        std::function<void(TQUELDAFunctions&)> Declare;
        const char* Message;
    };
    // None of these declarations is refused when it is made. Even the 65th parameter is accepted
    // at first; the error comes when the definitions are read.
    const BadCase cases[] = {
        {"no result type", [](TQUELDAFunctions& fs) { fs.CreateFunction(data::ftUnknown, "Leer"); },
         "No function result type for function 'Leer'"},
        {"untyped parameter",
         [](TQUELDAFunctions& fs) {
             fs.CreateFunction(data::ftInteger, "Halb")->Params().CreateFunctionParam(data::ftUnknown);
         },
         "Function parameter data type missing for function 'Halb'"},
        {"65 parameters",
         [](TQUELDAFunctions& fs) {
             TQUELDAFunction* many = fs.CreateFunction(data::ftInteger, "Viele");
             for (int i = 0; i < 65; ++i)
                 many->Params().CreateFunctionParam(data::ftInteger);
         },
         "Too many parameters for function 'Viele'"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQUELDAFunctions fs;
        // This runs outside RaisedMessage on purpose of the check: an exception here would fail
        // the test instead of being taken for the expected message.
        c.Declare(fs);
        EXPECT_EQ(RaisedMessage([&] { fs.GetFunctionDefinitions(); }), c.Message);
    }
}

} // namespace
} // namespace kvx::test
