// The query component on real tables: the parameter scan and its positions,
// the engine form of parameters, SELECT results opened as datasets, and the
// script run with its error handling.
#include "engine/components/Query.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/cursor/Cursor.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvx::test {
namespace {

void QueryTableAppend(TQUELDATable& t, int id, const std::string& name)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
}

// T1 with IDs 1..3 ("a", "b", "c").
void FillQueryT1(ComponentSession& s)
{
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    QueryTableAppend(*t, 1, "a");
    QueryTableAppend(*t, 2, "b");
    QueryTableAppend(*t, 3, "c");
    t->Close();
}

std::unique_ptr<TQUELDAQuery> NewQuery(ComponentSession& s, const std::string& sql)
{
    auto q = std::make_unique<TQUELDAQuery>(nullptr);
    q->SetSessionName(s.session->SessionName());
    q->SetDatabaseName("Adressbuch");
    q->SetSQLText(sql);
    return q;
}

TEST(QueryComponent, TheScanReplacesParametersAndKeepsTheirTypes)
{
    struct ScanCase {
        const char* Sql;
        const char* Text;
        std::vector<std::pair<std::string, data::TFieldType>> Params;
    };
    const ScanCase cases[] = {
        {"SELECT * FROM T1 WHERE ID = :ID AND Name = :Name::VARCHAR",
         "SELECT * FROM T1 WHERE ID = ? AND Name = ?\n",
         {{"ID", data::ftUnknown}, {"Name", data::ftString}}},
        {"SELECT :a::integer, :a FROM T1", "SELECT ?, ? FROM T1\n", {{"a", data::ftInteger}, {"a", data::ftUnknown}}},
        {"SELECT :Name: FROM T1", "SELECT ?: FROM T1\n", {{"Name", data::ftUnknown}}},
        {"SELECT :\"Ein ;Name\"\"x\" FROM T1", "SELECT ? FROM T1\n", {{"Ein ;Name\"x", data::ftUnknown}}},
        {"SELECT ':x', [a:b] FROM T1 -- :c\n/* :d */", "SELECT ':x', [a:b] FROM T1 -- :c\n/* :d */\n", {}},
        {"SELECT :[mit Blank]::MEMO FROM T1; SELECT :b", "SELECT ? FROM T1 ", {{"mit Blank", data::ftMemo}}},
    };
    TempDir dir;
    ComponentSession s(dir, "Scan");
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto q = NewQuery(s, c.Sql);
        EXPECT_EQ(q->Text(), c.Text);
        ASSERT_EQ(q->ParamCount(), static_cast<int>(c.Params.size()));
        for (std::size_t i = 0; i < c.Params.size(); ++i) {
            const data::TParam* raw = q->Params().data::TParams::Items(static_cast<int>(i));
            EXPECT_EQ(raw->Name(), c.Params[i].first);
            EXPECT_EQ(raw->DataType(), c.Params[i].second);
        }
    }
}

TEST(QueryComponent, ParametersOfOneNameAreOneValueAndKeepTheirValuesAcrossATextChange)
{
    TempDir dir;
    ComponentSession s(dir, "Werte");
    auto q = NewQuery(s, "SELECT * FROM T1 WHERE ID = :X OR ID = :x");
    q->Params()[0]->SetAsInteger(5);
    EXPECT_EQ(q->Params()[1]->AsInteger(), 5);
    q->SetSQLText("SELECT * FROM T1 WHERE ID > :x AND Name = :Name");
    EXPECT_EQ(q->ParamByName("X")->AsInteger(), 5);
    EXPECT_TRUE(q->ParamByName("Name")->IsNull());
    EXPECT_THROW(q->ParamByName("Fehlt"), data::EDatabaseError);
}

TEST(QueryComponent, ParametersPackIntoTheEngineForm)
{
    TQUELDAParams params;
    params.CreateParam(data::ftUnknown, "A")->SetAsInteger(7);
    params.CreateParam(data::ftUnknown, "B")->SetAsString("xy");
    TQUELDAPackedParams packed = params.GetParamDefinitions();
    const std::vector<std::uint8_t> expected{0x01, 0x07, 0x00, 0x00, 0x00, 0x01, 0x78, 0x79, 0x00};
    EXPECT_EQ(packed.Record, expected);
    ASSERT_EQ(packed.Count(), 2);
    EXPECT_EQ(packed.Definitions[1].FieldNum, 2);
    EXPECT_EQ(packed.Definitions[1].Offset, 5);
    EXPECT_EQ(packed.Definitions[1].DataSize, 3);
    EXPECT_EQ(packed.Definitions[1].FieldName, "B");

    params.Items(1)->SetAsString("   ");
    EXPECT_EQ(params.GetParamDefinitions().Record[5], 0); // blanks only: NULL
    params.Items(1)->SetAsString(std::string(513, 'z'));
    packed = params.GetParamDefinitions();
    EXPECT_EQ(packed.Definitions[1].DataType, 3); // a long text goes as a memo BLOB
    EXPECT_EQ(packed.Definitions[1].SubType, 22);
    ASSERT_EQ(packed.BlobBlocks.size(), 1u);
    EXPECT_EQ(packed.BlobBlocks[0].size(), 513u);
    params.Items(1)->SetAsString(std::string(512, 'z'));
    EXPECT_EQ(params.GetParamDefinitions().Definitions[1].DataType, 1);

    TQUELDAParams untyped;
    untyped.CreateParam(data::ftUnknown, "U");
    EXPECT_THROW(untyped.GetParamDefinitions(), data::EDatabaseError);
}

TEST(QueryComponent, ASelectOpensOnItsResult)
{
    TempDir dir;
    ComponentSession s(dir, "Lesen");
    FillQueryT1(s);
    auto q = NewQuery(s, "SELECT ID, Name FROM T1 ORDER BY ID DESC");
    q->ExecSQL();
    ASSERT_TRUE(q->Active());
    EXPECT_EQ(q->SQLStatementType(), stSelect);
    std::vector<std::string> names;
    for (q->First(); !q->Eof(); q->Next())
        names.push_back(q->FieldByName("Name")->AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
    q->Close();
    q->SetSQLText("SELECT Name FROM T1 WHERE ID > 1");
    q->Open();
    EXPECT_EQ(q->RecordCount(), 2);
    q->Close();
    q->SetSQLText("SELECT Name FROM T1 WHERE ID >= :Ab");
    q->ParamByName("Ab")->SetAsInteger(3);
    q->Open();
    EXPECT_EQ(q->RecordCount(), 1);
    q->Close();
    q->ParamByName("Ab")->SetAsInteger(2);
    q->Open();
    EXPECT_EQ(q->RecordCount(), 2);
    q->Close();
    q->UnPrepare();
}

TEST(QueryComponent, AScriptErrorPointsIntoTheWholeTextAndRollsBackItsTransaction)
{
    TempDir dir;
    ComponentSession s(dir, "Skript");
    FillQueryT1(s);
    auto q = NewQuery(s, "START TRANSACTION;\nCREATE TABLE T2 (A INTEGER);\nSELEKT 1");
    try {
        q->ExecSQL();
        FAIL() << "the script ran";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11949);
        EXPECT_EQ(e.ErrorLine(), 3);
        EXPECT_EQ(e.ErrorColumn(), 1);
    }
    EXPECT_FALSE(s.database->InTransaction());
    EXPECT_EQ(q->Text(), "START TRANSACTION\n");

    auto colon = NewQuery(s, "SELECT * FROM T1;\nSELECT * FROM T1 WHERE ID = : ");
    try {
        colon->ExecSQL();
        FAIL() << "a ':' without a name ran";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11949);
        EXPECT_EQ(e.ErrorLine(), 2);
        EXPECT_EQ(e.ErrorColumn(), 29);
    }
}

TEST(QueryComponent, AnErrorHandlerDecidesWhetherTheScriptGoesOn)
{
    TempDir dir;
    ComponentSession s(dir, "Handler");
    FillQueryT1(s);
    struct HandlerCase {
        TAbortAction Action;
        int AfterExecute;
        bool ThirdRan;
    };
    const HandlerCase cases[] = {{aaContinue, 3, true}, {aaAbort, 1, false}};
    int round = 0;
    for (const HandlerCase& c : cases) {
        const std::string table = "N" + std::to_string(++round);
        auto q = NewQuery(s, "CREATE TABLE A" + table + " (A INTEGER);;\n;SELECT * FROM Fehlt;\nCREATE TABLE " +
                                 table + " (A INTEGER)");
        int after = 0, errors = 0;
        q->AfterExecute = [&](TQUELDAQuery*) { ++after; };
        q->OnQueryError = [&](TQUELDAQuery*, const rtl::Exception&, TAbortAction& action) {
            ++errors;
            action = c.Action;
        };
        if (c.Action == aaAbort)
            EXPECT_THROW(q->ExecSQL(), rtl::EAbort);
        else
            q->ExecSQL();
        EXPECT_EQ(after, c.AfterExecute);
        EXPECT_EQ(errors, 1);
        auto probe = NewQuery(s, "SELECT * FROM " + table);
        EXPECT_EQ(RaiseCodeOf([&] { probe->ExecSQL(); }) == 0, c.ThirdRan);
    }
}

} // namespace
} // namespace kvx::test
