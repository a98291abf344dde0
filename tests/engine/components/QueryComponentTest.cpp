// The query component on real tables: the parameter scan and its positions,
// the engine form of parameters, SELECT results opened as datasets, and the
// script run with its error handling.
#include "engine/components/Query.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/cursor/Cursor.h"
#include "platform/data/DataLinks.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/Streams.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace kvx::test {
namespace {

// Works through the table component and not through SQL, so the rows of a test do not depend on
// the query component it examines. The table must be open: Append starts a new row, and Post is
// what stores it.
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
    // T1 has to exist before the table component can open it, and the component is closed again so
    // that the tests start with no table of the fixture's own open.
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    QueryTableAppend(*t, 1, "a");
    QueryTableAppend(*t, 2, "b");
    QueryTableAppend(*t, 3, "c");
    t->Close();
}

// Finds its database by the session's name and the database name, so it needs the ComponentSession
// to stay alive as long as the query. It neither prepares nor opens, but SetSQLText already scans
// the text: the parameters can be set on the returned query at once.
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
    // Text is what remains after the scan, and Params lists each occurrence in the text in order,
    // with its name and the type its cast gave it, if it had one.
    struct ScanCase {
        const char* Sql;
        const char* Text;
        std::vector<std::pair<std::string, data::TFieldType>> Params;
    };
    // A double colon after a name is a cast and sets the type, while a single one stays in the
    // text, as in "?:". Quoted and bracketed names may hold blanks and semicolons, and a doubled
    // quote counts as one. Colons inside strings, brackets that do not follow a colon, and
    // comments are no parameters. The last case ends at the first statement: the semicolon is gone
    // and ":b" is not in the list.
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
        // An assertion, because the loop below indexes the query's list by the expected count.
        ASSERT_EQ(q->ParamCount(), static_cast<int>(c.Params.size()));
        for (std::size_t i = 0; i < c.Params.size(); ++i) {
            // The qualified call reads the item itself. Items of TQUELDAParams would answer with
            // the first item of the same name, so in the case ":a::integer, :a" position 1 would
            // show ftInteger instead of its own ftUnknown.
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
    // The two spellings differ in case alone and count as one name, though the list keeps an item
    // for each occurrence.
    auto q = NewQuery(s, "SELECT * FROM T1 WHERE ID = :X OR ID = :x");
    q->Params()[0]->SetAsInteger(5);
    // Nothing was set on the second item: indexing resolves it to the first item of its name,
    // which holds the 5.
    EXPECT_EQ(q->Params()[1]->AsInteger(), 5);
    // The new text is scanned into a new list, and a value is carried over by its name without
    // regard to case: "x" takes the 5 of the old "X", while "Name" was not there before and starts
    // as NULL.
    q->SetSQLText("SELECT * FROM T1 WHERE ID > :x AND Name = :Name");
    EXPECT_EQ(q->ParamByName("X")->AsInteger(), 5);
    EXPECT_TRUE(q->ParamByName("Name")->IsNull());
    // An unknown name raises an error rather than giving a null pointer, which is why the tests
    // use the result of ParamByName unchecked.
    EXPECT_THROW(q->ParamByName("Fehlt"), data::EDatabaseError);
}

TEST(QueryComponent, ParameterReferencesFollowRenamesMovesAndDeletes)
{
    // An item stands for the first item of its name; the positions are
    // found once per layout of the list and must follow every change.
    TQUELDAParams params;
    data::TParam* a = params.CreateParam(data::ftInteger, "A");
    data::TParam* b = params.CreateParam(data::ftInteger, "b");
    data::TParam* c = params.CreateParam(data::ftInteger, "a");
    // The list is A, b, a. Position 2 shares its name with position 0 and so answers with that
    // item.
    EXPECT_EQ(params.Items(2), a);
    // Now C, b, a: the last item has no namesake before it and stands for itself.
    a->SetName("C");
    EXPECT_EQ(params.Items(2), c);
    // Now C, a, a: the rename puts a namesake in front of the last item, so position 2 moves on to
    // b.
    b->SetName("a");
    EXPECT_EQ(params.Items(2), b);
    // Moving the last item to the front gives a, C, a. Position 2 now holds b but answers with c,
    // the first of that name, and position 1 holds the item renamed to C.
    c->SetIndex(0);
    EXPECT_EQ(params.Items(2), c);
    EXPECT_EQ(params.Items(1), a);
    // Takes away the item c points to, so the pointer is not used after this. C and a remain, and
    // b stands for itself again.
    params.Delete(0);
    EXPECT_EQ(params.Items(1), b);
    // Other names compare case-blind in their 8-bit form.
    data::TParam* d = params.CreateParam(data::ftInteger, "größe");
    params.CreateParam(data::ftInteger, "GRÖßE");
    EXPECT_EQ(params.Items(3), d);
}

TEST(QueryComponent, ParametersPackIntoTheEngineForm)
{
    TQUELDAParams params;
    // Created without a type, the parameters get one from the setter, and that is what makes them
    // fit for packing.
    params.CreateParam(data::ftUnknown, "A")->SetAsInteger(7);
    params.CreateParam(data::ftUnknown, "B")->SetAsString("xy");
    TQUELDAPackedParams packed = params.GetParamDefinitions();
    // Each value starts with a flag byte, 1 for a value and 0 for NULL. The 7 follows as four
    // bytes with the lowest first, then comes the flag of B, its two characters and a closing zero
    // byte.
    const std::vector<std::uint8_t> expected{0x01, 0x07, 0x00, 0x00, 0x00, 0x01, 0x78, 0x79, 0x00};
    EXPECT_EQ(packed.Record, expected);
    ASSERT_EQ(packed.Count(), 2);
    // Field numbers count from 1, while offsets count from 0 and point at the flag byte: A takes 1
    // + 4 bytes, so B starts at 5. Its data size of 3 covers the two characters and the zero byte
    // but not the flag.
    EXPECT_EQ(packed.Definitions[1].FieldNum, 2);
    EXPECT_EQ(packed.Definitions[1].Offset, 5);
    EXPECT_EQ(packed.Definitions[1].DataSize, 3);
    EXPECT_EQ(packed.Definitions[1].FieldName, "B");

    params.Items(1)->SetAsString("   ");
    EXPECT_EQ(params.GetParamDefinitions().Record[5], 0); // blanks only: NULL
    // 513 characters are the first length that leaves the record for a block of its own, and the
    // 512 set below are the last that still pack as a string. The pair pins the limit from both
    // sides.
    params.Items(1)->SetAsString(std::string(513, 'z'));
    packed = params.GetParamDefinitions();
    EXPECT_EQ(packed.Definitions[1].DataType, 3); // a long text goes as a memo BLOB
    EXPECT_EQ(packed.Definitions[1].SubType, 22);
    ASSERT_EQ(packed.BlobBlocks.size(), 1u);
    EXPECT_EQ(packed.BlobBlocks[0].size(), 513u);
    params.Items(1)->SetAsString(std::string(512, 'z'));
    EXPECT_EQ(params.GetParamDefinitions().Definitions[1].DataType, 1);

    // Neither a type nor a value to take one from: there is no way to lay this parameter out in
    // the record, so packing raises an error.
    TQUELDAParams untyped;
    untyped.CreateParam(data::ftUnknown, "U");
    EXPECT_THROW(untyped.GetParamDefinitions(), data::EDatabaseError);
}

TEST(QueryComponent, PackedParameterNamesFollowRenamesAndAssignments)
{
    // The engine names of the definitions are converted once per layout of
    // the list; a rename, also by assignment, must show in the next packing.
    TQUELDAParams params;
    params.CreateParam(data::ftInteger, "A")->SetAsInteger(1);
    data::TParam* b = params.CreateParam(data::ftInteger, "Größe");
    b->SetAsInteger(2);
    data::TParam* c = params.CreateParam(data::ftInteger, "a");
    c->SetAsInteger(3);
    // Packs the list anew on each call, so every comparison below shows the names the next
    // execution would send.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const TQUELDAFieldDefinition& d : params.GetParamDefinitions().Definitions)
            out.push_back(d.FieldName);
        return out;
    };
    // The names arrive in the 8-bit form, one byte for each umlaut. The third item is named "a"
    // but is sent as "A", because it stands for the first item of its name. The literal is split
    // before the "e", which would otherwise be read as a further hex digit.
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "Gr\xF6\xDF" "e", "A"}));
    // With a name of its own the item no longer stands for the first one and is sent as "Ort".
    c->SetName("Ort");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "Gr\xF6\xDF" "e", "Ort"}));
    data::TParams other;
    other.CreateParam(data::ftInteger, "Neu")->SetAsInteger(9);
    // Assign takes over the name and the value of an item from a plain parameter list, so the
    // rename does not pass through SetName.
    b->Assign(other.Items(0));
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "Neu", "Ort"}));
    // The first parameter fills bytes 0 to 4 and the flag of the second is byte 5, so byte 6 is
    // the lowest byte of its value: the 9 came along with the name.
    EXPECT_EQ(params.GetParamDefinitions().Record[6], 9);
}

TEST(QueryComponent, InsertedParametersAreCheckedOnEveryExecutionAsBefore)
{
    // The same rows inserted by parameters alone (checked without copying
    // their values) and with one value an expression (the whole statement
    // verified again): the same refusals and the same rows.
    struct TInsertCase {
        int ID;
        const char* Am; // a text for the date column; nullptr: a date value
        const char* Name;
    };
    const TInsertCase cases[] = {
        {1, "2024-03-01", "A"}, {2, "01.03.2024", "B"}, {3, nullptr, "C"},      {4, "kein Datum", "D"},
        {5, "", "E"},           {6, "31.02.2024", "F"}, {7, "2024-12-31", "G"}, {8, nullptr, "H"},
    };
    // Index 0 holds the run with parameters alone, index 1 the one with the expression. Each run
    // has a folder of its own, so both start with an empty table and can use the same IDs.
    std::vector<std::string> outcomes[2];
    std::vector<std::string> rows[2];
    const char* const statements[2] = {"INSERT INTO Termine (ID, Am, Name) VALUES (:ID, :Am, :Name)",
                                       "INSERT INTO Termine (ID, Am, Name) VALUES (:ID, :Am, UPPER(:Name))"};
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        ComponentSession s(dir, "Termine");
        NewQuery(s, "CREATE TABLE Termine (ID INTEGER, Am DATE, Name VARCHAR(20))")->ExecSQL();
        auto q = NewQuery(s, statements[k]);
        // One prepared query serves all eight rows, so the parameter for the date switches between
        // a text and a date value from row to row without a new Prepare.
        q->Prepare();
        for (const TInsertCase& c : cases) {
            q->ParamByName("ID")->SetAsInteger(c.ID);
            if (c.Am != nullptr)
                q->ParamByName("Am")->SetAsString(c.Am);
            else
                q->ParamByName("Am")->SetAsDate(45000 + c.ID);
            q->ParamByName("Name")->SetAsString(c.Name);
            // A refused row is kept as its message and the loop goes on; an inserted one gives an
            // empty text. That lets the two runs be compared row by row, with the wording of the
            // errors included.
            outcomes[k].push_back(RaisedMessage([&] { q->ExecSQL(); }));
        }
        auto read = NewQuery(s, "SELECT ID, Am, Name FROM Termine ORDER BY ID");
        read->Open();
        for (; !read->Eof(); read->Next())
            rows[k].push_back(read->FieldByName("ID")->AsString() + "|" + read->FieldByName("Am")->AsString() + "|" +
                              read->FieldByName("Name")->AsString());
        read->Close();
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_EQ(rows[0], rows[1]);
    // Index 2 is the row with ID 3 and index 3 the one with ID 4. These fixed expectations are
    // needed because two runs that went wrong in the same way would still be equal.
    EXPECT_EQ(outcomes[0][2], "") << "a date value is inserted";
    EXPECT_NE(outcomes[0][3], "") << "a text that is no date is refused";
    // Without a lower bound two empty tables would pass the comparison.
    EXPECT_GE(rows[0].size(), 3u);
}

TEST(QueryComponent, OnePreparedInsertRowAfterRowStoresWhatAFreshQueryPerRowStores)
{
    // The engine form of the parameters is kept from one execution to the
    // next: values that change type, become NULL or empty, grow into a long
    // text or a BLOB and shrink again must each arrive as a fresh query
    // would send them.
    struct TRowCase {
        const char* Name;   // nullptr: NULL
        const char* Notiz;  // a memo; nullptr: NULL
        int Tag;            // days after 1.1.2020; -1: NULL
        const char* Bild;   // BLOB bytes; nullptr: NULL
        bool Aktiv;
    };
    // 700 characters are more than the 512 that still pack as a string, so even Name travels as a
    // block of its own in that row, and the short row after it has to go back into the record.
    const std::string longText(700, 'x');
    const TRowCase cases[] = {
        {"Müller", "Straße 1\nZeile 2", 0, "\x01\x02\x00\x03", true},
        {nullptr, nullptr, -1, nullptr, false},
        {"", "", 10, "", true},
        {"Äöüß €", "ä", 20, "abc", false},
        {longText.c_str(), longText.c_str(), 30, longText.c_str(), true},
        {"kurz", nullptr, -1, nullptr, true},
        {"Zwei  Blanks hinten  ", "x", 40, "y", false},
    };
    TempDir dir;
    ComponentSession s(dir, "Zeilen");
    for (const char* table : {"Einmal", "Jedesmal"})
        NewQuery(s, std::string("CREATE TABLE ") + table +
                        " (ID INTEGER, Name VARCHAR(512), Notiz MEMO, Tag DATE, Bild BLOB, Aktiv BOOLEAN)")
            ->ExecSQL();
    // Both tables get the same statement apart from the table's name, so a difference in the rows
    // can come only from how the query was used.
    const auto insertText = [](const std::string& table) {
        return "INSERT INTO " + table + " (ID, Name, Notiz, Tag, Bild, Aktiv) "
               "VALUES (:ID, :Name, :Notiz, :Tag, :Bild, :Aktiv)";
    };
    // Sets all six parameters on each call. In the query that is used again, one left out would
    // keep the value of the row before.
    const auto setRow = [](TQUELDAQuery& q, int id, const TRowCase& c) {
        q.ParamByName("ID")->SetAsInteger(id);
        data::TParam* name = q.ParamByName("Name");
        // A NULL needs its type set first: packing refuses a parameter that has neither type nor
        // value, and in a fresh query the scan of this text leaves Name without a type.
        c.Name != nullptr ? name->SetAsString(c.Name) : (name->SetDataType(data::ftString), name->Clear());
        data::TParam* notiz = q.ParamByName("Notiz");
        c.Notiz != nullptr ? notiz->SetAsMemo(c.Notiz) : (notiz->SetDataType(data::ftMemo), notiz->Clear());
        data::TParam* tag = q.ParamByName("Tag");
        // 43831 is the first of January 2020 as a day number, so a Tag of 10 becomes 43841, the
        // eleventh. Day 0 is a valid date, which is why NULL is marked by -1.
        c.Tag >= 0 ? tag->SetAsDate(rtl::TDateTime(43831 + c.Tag)) : (tag->SetDataType(data::ftDate), tag->Clear());
        data::TParam* bild = q.ParamByName("Bild");
        // The first row's bytes hold a zero in the middle, where a string built from the pointer
        // alone would end after two of the four. The leading 0x01, which no other row has, picks
        // the form with an explicit length.
        const std::string bytes = c.Bild == nullptr ? std::string()
                                  : c.Bild[0] == '\x01' ? std::string(c.Bild, 4) : std::string(c.Bild);
        c.Bild != nullptr ? bild->SetAsBlob(bytes) : (bild->SetDataType(data::ftBlob), bild->Clear());
        q.ParamByName("Aktiv")->SetAsBoolean(c.Aktiv);
    };
    // Prepared once and then used for all 14 rows, while the query it is compared with is made
    // anew for each row and not prepared by hand.
    auto once = NewQuery(s, insertText("Einmal"));
    once->Prepare();
    int id = 0;
    // The second round adds the step from the last row back to the first, and the IDs run on from
    // 1 to 14 so that ORDER BY ID gives both tables the same order.
    for (int round = 0; round < 2; ++round)
        for (const TRowCase& c : cases) {
            ++id;
            setRow(*once, id, c);
            const std::string onceOutcome = RaisedMessage([&] { once->ExecSQL(); });
            auto fresh = NewQuery(s, insertText("Jedesmal"));
            setRow(*fresh, id, c);
            // A refusal would have to be the same on both sides too; the number of the row is
            // printed when they differ.
            EXPECT_EQ(onceOutcome, RaisedMessage([&] { fresh->ExecSQL(); })) << id;
        }
    const auto rowsOf = [&](const std::string& table) {
        std::vector<std::string> rows;
        auto read = NewQuery(s, "SELECT * FROM " + table + " ORDER BY ID");
        read->Open();
        for (; !read->Eof(); read->Next()) {
            std::string row;
            for (const char* f : {"ID", "Name", "Notiz", "Tag", "Bild", "Aktiv"})
                row += (read->FieldByName(f)->IsNull() ? std::string("<NULL>") : read->FieldByName(f)->AsString()) +
                       "|";
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<std::string> stored = rowsOf("Einmal");
    EXPECT_EQ(stored, rowsOf("Jedesmal"));
    // All 14 rows were stored, so stored[i] belongs to cases[i] with the ID i + 1 in the first
    // round, and the fixed indexes below are in range.
    ASSERT_EQ(stored.size(), 2 * std::size(cases));
    EXPECT_TRUE(stored[0].starts_with("1|Müller|Straße 1\nZeile 2|")) << stored[0];
    EXPECT_TRUE(stored[1].starts_with("2|<NULL>|<NULL>|<NULL>|<NULL>|")) << stored[1];
    EXPECT_TRUE(stored[3].starts_with("4|Äöüß €|ä|")) << stored[3];
    EXPECT_NE(stored[4].find("|" + longText + "|"), std::string::npos) << "the long memo whole";
}

TEST(QueryComponent, TheEngineFormReadsBackAndBadFormsOrSizesAreRefused)
{
    // One parameter for each kind of value, with values that show a loss: a negative number, one
    // beyond 32 bits, a fraction of a day and bytes that include zeros.
    TQUELDAParams params;
    params.CreateParam(data::ftUnknown, "I")->SetAsInteger(-9);
    params.CreateParam(data::ftUnknown, "S")->SetAsString("Müller");
    params.CreateParam(data::ftUnknown, "F")->SetAsFloat(2.5);
    params.CreateParam(data::ftUnknown, "L")->SetAsLargeInt(1LL << 40);
    params.CreateParam(data::ftUnknown, "C")->SetAsCurrency(rtl::Currency{123456});
    params.CreateParam(data::ftUnknown, "Z")->SetAsBCD(rtl::Currency{-5000});
    params.CreateParam(data::ftUnknown, "D")->SetAsDateTime(45000.25);
    params.CreateParam(data::ftUnknown, "B")->SetAsBoolean(true);
    params.CreateParam(data::ftUnknown, "M")->SetAsMemo(std::string(600, 'm'));
    // The length is given because the bytes contain a zero, at which a plain literal would end.
    params.CreateParam(data::ftUnknown, "G")->SetAsBlob(std::string("\x01\x00\x02", 3));
    data::TParam* bytes = params.CreateParam(data::ftBytes, "Y");
    bytes->SetValue(rtl::Variant::FromArray({rtl::Variant::FromByte(1), rtl::Variant::FromByte(0),
                                             rtl::Variant::FromByte(255)}));
    // Has a type but no value, so it packs as NULL instead of being refused.
    params.CreateParam(data::ftInteger, "N");
    const TQUELDAPackedParams packed = params.GetParamDefinitions();
    // A BLOB's slot holds its length and a 1-based handle, never an address.
    const TQUELDAFieldDefinition& memo = packed.Definitions[8];
    EXPECT_EQ(memo.DataSize, 8);
    // The slot of the memo is a flag byte, four bytes of length and four bytes of handle, hence
    // the offsets 1 and 5. M is the first value that goes into a block, so its handle is 1.
    EXPECT_EQ(rtl::GetLE<std::uint32_t>(packed.Record.data(), packed.Record.size(), memo.Offset + 1u), 600u);
    EXPECT_EQ(rtl::GetLE<std::uint32_t>(packed.Record.data(), packed.Record.size(), memo.Offset + 5u), 1u);

    TQUELDAParams back;
    // Reads the definitions, the record and the blocks back into an empty list. The types come
    // from the definitions alone, as the checks of ftCurrency and ftMemo below show.
    back.SetParamsFromDefinitions(packed.Count(), packed.Pointers, packed.Values());
    ASSERT_EQ(back.Count(), 12);
    EXPECT_EQ(back.ParamByName("I")->AsInteger(), -9);
    EXPECT_EQ(back.ParamByName("S")->AsString(), "Müller");
    EXPECT_EQ(back.ParamByName("F")->AsFloat(), 2.5);
    EXPECT_EQ(back.ParamByName("L")->AsLargeInt(), 1LL << 40);
    EXPECT_EQ(back.ParamByName("C")->DataType(), data::ftCurrency);
    EXPECT_EQ(back.ParamByName("C")->AsCurrency().Value, 123456);
    EXPECT_EQ(back.ParamByName("Z")->AsCurrency().Value, -5000);
    EXPECT_DOUBLE_EQ(back.ParamByName("D")->AsDateTime(), 45000.25);
    EXPECT_TRUE(back.ParamByName("B")->AsBoolean());
    EXPECT_EQ(back.ParamByName("M")->DataType(), data::ftMemo);
    EXPECT_EQ(back.ParamByName("M")->AsString(), std::string(600, 'm'));
    EXPECT_EQ(back.ParamByName("G")->Value().AsAnsi(), std::string("\x01\x00\x02", 3));
    const rtl::Variant& y = back.ParamByName("Y")->Value();
    ASSERT_TRUE(y.IsArray());
    ASSERT_EQ(y.Count(), 3);
    EXPECT_EQ(y.Items()[2].AsInteger(), 255);
    EXPECT_TRUE(back.ParamByName("N")->IsNull());

    // A handle naming no block, or a length that is not the block's, is
    // refused and the list stays as it was.
    struct BadForm {
        std::uint32_t Length, Handle;
    };
    // The true pair is 600 and 1. A handle of 2 does not lead to the block of 600 bytes, 599
    // misses the block's length by one, and 0 lies below the first handle.
    for (const BadForm bad : {BadForm{600, 2}, BadForm{599, 1}, BadForm{600, 0}}) {
        // A copy for each case, so that one damaged pair does not carry over into the next and
        // packed stays whole for the cut record below.
        std::vector<std::uint8_t> record = packed.Record;
        rtl::PutLE(record.data(), record.size(), memo.Offset + 1u, bad.Length);
        rtl::PutLE(record.data(), record.size(), memo.Offset + 5u, bad.Handle);
        EXPECT_THROW(back.SetParamsFromDefinitions(packed.Count(), packed.Pointers, {record, packed.BlobBlocks}),
                     data::EDatabaseError);
        // The twelve parameters of the good form are still there, so a refused form does not leave
        // a list emptied or filled halfway.
        EXPECT_EQ(back.Count(), 12);
    }
    // The integer fills bytes 0 to 4 and the text starts with its flag at byte 5, so a cut after
    // ten bytes falls into the middle of the text.
    std::vector<std::uint8_t> shortRecord(packed.Record.begin(), packed.Record.begin() + 10);
    EXPECT_THROW(back.SetParamsFromDefinitions(packed.Count(), packed.Pointers, {shortRecord, packed.BlobBlocks}),
                 data::EDatabaseError);

    // More than 1,024 parameters or 65,535 bytes are refused before packing.
    TQUELDAParams many;
    // 1,025 integers of five bytes each come to 5,125 bytes, far below the limit in bytes, so it
    // is the count that is refused. With the last one deleted, exactly 1,024 remain and must pass.
    for (int i = 0; i < 1025; ++i)
        many.CreateParam(data::ftInteger, "P" + std::to_string(i))->SetAsInteger(i);
    EXPECT_THROW(many.GetParamDefinitions(), data::EDatabaseError);
    many.Delete(1024);
    EXPECT_EQ(many.GetParamDefinitions().Count(), 1024);
    TQUELDAParams large;
    // 500 characters stay inside the record, as they are within the 512 of a string. With flag and
    // zero byte each takes 502 bytes, so 140 of them need 70,280, while their number is far below
    // the limit on parameters.
    for (int i = 0; i < 140; ++i)
        large.CreateParam(data::ftString, "T" + std::to_string(i))->SetAsString(std::string(500, 't'));
    EXPECT_THROW(large.GetParamDefinitions(), data::EDatabaseError);
}

TEST(QueryComponent, ASelectOpensOnItsResult)
{
    TempDir dir;
    ComponentSession s(dir, "Lesen");
    FillQueryT1(s);
    auto q = NewQuery(s, "SELECT ID, Name FROM T1 ORDER BY ID DESC");
    // On a SELECT ExecSQL does not just run the statement: it leaves the query open on the result,
    // so that it can be read as a dataset.
    q->ExecSQL();
    ASSERT_TRUE(q->Active());
    EXPECT_EQ(q->SQLStatementType(), stSelect);
    std::vector<std::string> names;
    for (q->First(); !q->Eof(); q->Next())
        names.push_back(q->FieldByName("Name")->AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
    // The query is closed before each change of its text or its parameter value, and the next Open
    // runs it with what is then set.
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
    // The text stays the same and the parameter alone changes: the second Open has to find IDs 2
    // and 3 and not show the one row of the result before.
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
    // The mistake is in the third statement. Its line is counted from the start of the script, so
    // it is 3, although the statement itself is one line long.
    auto q = NewQuery(s, "START TRANSACTION;\nCREATE TABLE T2 (A INTEGER);\nSELEKT 1");
    try {
        q->ExecSQL();
        // Without this a script that ran through would pass, as the expectations stand in the
        // handler.
        FAIL() << "the script ran";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11949);
        EXPECT_EQ(e.ErrorLine(), 3);
        EXPECT_EQ(e.ErrorColumn(), 1);
    }
    // The transaction was begun by the script itself, and its failure must not leave it open for
    // whatever uses the database next.
    EXPECT_FALSE(s.database->InTransaction());
    // Text still shows the first statement, not the one that failed.
    EXPECT_EQ(q->Text(), "START TRANSACTION\n");

    // The colon is followed by a blank, so there is no name to read. It is the 29th character of
    // the second line, and the error points at the colon itself rather than at the start of the
    // statement.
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

TEST(QueryComponent, UpdateScriptsSumTheirRowsAndAFailingOneLeavesTheTableUnchanged)
{
    TempDir dir;
    ComponentSession s(dir, "Zeilen");
    FillQueryT1(s);
    // A doubled semicolon leaves an empty statement between the two, which must neither fail nor
    // change the sum.
    for (const char* separator : {";", ";;"}) {
        SCOPED_TRACE(separator);
        auto q = NewQuery(s, std::string("UPDATE T1 SET Name = 'u' WHERE ID = 1") + separator +
                                 "\nUPDATE T1 SET Name = 'v'");
        q->ExecSQL();
        // One row from the first UPDATE and all three from the second.
        EXPECT_EQ(q->RowsAffected(), 4);
        const std::string first = "UPDATE T1 SET Name = 'u' WHERE ID = 1";
        // Compares just the beginning, because what follows the statement in Text may be a line
        // end. The next check makes sure that the second statement is not part of it.
        EXPECT_EQ(q->Text().substr(0, first.size()), first);
        EXPECT_EQ(q->Text().find("'v'"), std::string::npos);
    }
    auto q = NewQuery(s, "START TRANSACTION;\nUPDATE T1 SET Name = 'x';\nSELEKT 1");
    try {
        q->ExecSQL();
        FAIL() << "the script ran";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11949);
        EXPECT_EQ(e.ErrorLine(), 3);
        EXPECT_EQ(e.ErrorColumn(), 1);
    }
    // Ended by the error, as for a script that creates a table. The search below shows that it was
    // rolled back: no row kept the 'x' that the UPDATE had given to all three.
    EXPECT_FALSE(s.database->InTransaction());
    auto names = NewQuery(s, "SELECT Name FROM T1 WHERE Name = 'x'");
    names->Open();
    EXPECT_EQ(names->RecordCount(), 0);
}

TEST(QueryComponent, ADetailQueryFollowsItsMasterAndTheDatabaseExecutesText)
{
    TempDir dir;
    ComponentSession s(dir, "Detail");
    FillQueryT1(s);
    // Execute opens the database and returns the rows affected.
    s.database->Close();
    TQUELDAParams values;
    values.CreateParam(data::ftInteger, "Neu")->SetAsInteger(4);
    EXPECT_EQ(s.database->Execute("INSERT INTO T1 (ID, Name) VALUES (:Neu, 'd')", &values), 1);
    EXPECT_TRUE(s.database->Connected());
    // IDs 3 and 4 match, the second being the row inserted just before.
    EXPECT_EQ(s.database->Execute("UPDATE T1 SET Name = 'z' WHERE ID > 2"), 2);

    auto master = s.NewTable();
    // The index puts the master's rows in the order of their IDs, so that the first is 1 ("a") and
    // Next leads to 2 ("b").
    master->SetIndexName("ByID");
    master->Open();
    data::TDataSource source;
    source.SetDataSet(master.get());
    // The parameter gets no value here. Its name matches the master's field ID, and once the data
    // source is set the value comes from the master's current row.
    auto detail = NewQuery(s, "SELECT * FROM T1 WHERE ID = :ID");
    detail->SetDataSource(&source);
    detail->Open();
    EXPECT_EQ(detail->FieldByName("Name")->AsString(), "a");
    master->Next();
    // The detail query was not opened again by hand: the master's move alone gave it the new
    // parameter value and the new result.
    EXPECT_EQ(detail->FieldByName("Name")->AsString(), "b");
    std::vector<data::TField*> masterFields, detailFields;
    detail->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0]->FieldName(), "ID");
    ASSERT_EQ(detailFields.size(), 1u);

    data::TDataSource own;
    own.SetDataSet(detail.get());
    // The source is fed by the very query that would follow it, so the link would lead back to
    // itself; it is refused while the earlier source is still set.
    EXPECT_EQ(RaisedMessage([&] { detail->SetDataSource(&own); }), "Circular data links are not allowed");
    detail->SetDataSource(nullptr);
    detail->Close();

    // The provider's statements run through the database.
    EXPECT_EQ(master->PSExecuteStatement("DELETE FROM T1 WHERE ID = 4", nullptr), 1);
    // The form with a third argument hands the opened result over to the caller, who owns it from
    // then on.
    std::unique_ptr<data::TDataSet> result;
    EXPECT_EQ(master->PSExecuteStatement("SELECT * FROM T1", nullptr, result), 3);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->RecordCount(), 3);
    // The name comes from the text of the SELECT, and the query may be closed by now.
    EXPECT_EQ(detail->PSGetTableName(), "T1");
}

TEST(QueryComponent, AnOpenResultIsExportedAndStreamed)
{
    TempDir dir;
    ComponentSession s(dir, "Ausgabe");
    FillQueryT1(s);
    // Leaves out ID 1, so the export and the stream must hold the result's two rows and not the
    // whole table.
    auto q = NewQuery(s, "SELECT ID, Name FROM T1 WHERE ID > 1 ORDER BY ID");
    EXPECT_THROW(q->ExportTable(dir.file("leer.csv")), data::EDatabaseError);  // closed
    q->Open();
    rtl::TStringList names;
    names.Add("Name");
    q->ExportTable(dir.file("namen.csv"), ';', true, &names);
    std::ifstream in(dir.file("namen.csv"), std::ios::binary);
    // The additional parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Name"), std::string::npos);
    EXPECT_NE(text.find("b"), std::string::npos);
    EXPECT_NE(text.find("c"), std::string::npos);
    // The export has to pass over both rows and then return to the one that was current, the first
    // with ID 2.
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 2);  // the position stays

    data::TMemoryStream stream;
    q->SaveToStream(stream);
    EXPECT_GT(stream.Size(), 0);
    // The query reads from T1, so it lets go of the table before the table is emptied. The stream
    // already holds the rows.
    q->Close();
    q->UnPrepare();
    auto copy = s.NewTable("T1");
    // With the three old rows gone, the count of 2 at the end can come only from the stream.
    copy->EmptyTable();
    copy->LoadFromStream(stream);
    copy->Open();
    EXPECT_EQ(copy->RecordCount(), 2);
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
    // The script has three statements besides the empty ones, and the second reads a table that
    // does not exist. Going on gives three calls of AfterExecute, so the failed statement counts
    // as well; stopping gives one, so the empty statements before it do not.
    const HandlerCase cases[] = {{aaContinue, 3, true}, {aaAbort, 1, false}};
    int round = 0;
    for (const HandlerCase& c : cases) {
        // Each round creates tables of its own, AN1 and N1, then AN2 and N2, so the second script
        // does not fail on what the first one made.
        const std::string table = "N" + std::to_string(++round);
        auto q = NewQuery(s, "CREATE TABLE A" + table + " (A INTEGER);;\n;SELECT * FROM Fehlt;\nCREATE TABLE " +
                                 table + " (A INTEGER)");
        int after = 0, errors = 0;
        q->AfterExecute = [&](TQUELDAQuery*) { ++after; };
        q->OnQueryError = [&](TQUELDAQuery*, const rtl::Exception&, TAbortAction& action) {
            ++errors;
            // The action is passed by reference: what the handler stores there decides how the
            // script continues after it returns.
            action = c.Action;
        };
        // With aaAbort the caller gets EAbort and not the engine's error, which the handler has
        // already seen; with aaContinue ExecSQL returns normally.
        if (c.Action == aaAbort)
            EXPECT_THROW(q->ExecSQL(), rtl::EAbort);
        else
            q->ExecSQL();
        EXPECT_EQ(after, c.AfterExecute);
        EXPECT_EQ(errors, 1);
        // Reads the table of the third statement. Code 0 means that nothing was raised, hence that
        // the statement ran.
        auto probe = NewQuery(s, "SELECT * FROM " + table);
        EXPECT_EQ(RaiseCodeOf([&] { probe->ExecSQL(); }) == 0, c.ThirdRan);
    }
}

// Records every event the dataset sends to its sources.
class EventLog : public data::TDataLink {
public:
    std::vector<int> Events;

protected:
    void DataEvent(data::TDataEvent event, std::intptr_t info) override
    {
        // Noted before it is passed on, so the order of the list is the order of arrival. The base
        // class still handles the event, and the link behaves like any other.
        Events.push_back(static_cast<int>(event));
        data::TDataLink::DataEvent(event, info);
    }
};

// A component that hears of a field's destruction.
class FieldWatcher : public data::TComponent {
public:
    int Removed = 0;

protected:
    void Notification(data::TComponent*, data::TOperation operation) override
    {
        if (operation == data::opRemove)
            ++Removed;
    }
};

// What an open query shows of its fields, their definitions and its row.
std::string QueryShape(TQUELDAQuery& q)
{
    // Gathers everything into one text, so that two queries can be compared with a single
    // expectation and the message shows the place where they differ. The query must be open, as
    // the values of the current row are read too.
    std::ostringstream o;
    // The number of components is included because fields are owned by the query: old ones left
    // behind by a second open would show here even if the list of fields looked right.
    o << q.FieldCount() << " fields, " << q.ComponentCount() << " components, " << q.RecordCount() << " rows\n";
    for (int i = 0; i < q.FieldDefs().Count(); ++i) {
        const data::TFieldDef* d = q.FieldDefs()[i];
        o << "def " << d->Name() << ' ' << static_cast<int>(d->DataType()) << ' ' << d->Size() << ' '
          << d->Precision() << ' ' << d->Attributes().Bits() << ' ' << d->FieldNo() << ' ' << d->HasChildDefs()
          << '\n';
    }
    for (int i = 0; i < q.FieldCount(); ++i) {
        data::TField* f = q.Fields()[i];
        // Owner, dataset and handlers are written as yes or no and not as addresses, which would
        // differ between two queries that are otherwise alike.
        o << f->ClassName() << " '" << f->Name() << "' " << f->FieldName() << ' ' << static_cast<int>(f->DataType())
          << ' ' << f->Size() << ' ' << f->DataSize() << ' ' << f->FieldNo() << ' ' << f->Index() << ' '
          << static_cast<int>(f->FieldKind()) << ' ' << f->Offset() << ' ' << f->Required() << f->ReadOnly()
          << f->Visible() << f->CanModify() << f->IsIndexField() << " [" << f->DisplayLabel() << "] "
          << f->DisplayWidth() << " [" << f->Origin() << "] [" << f->KeyFields << f->LookupKeyFields
          << f->LookupResultField << "] " << (f->LookupDataSet() != nullptr) << ' ' << static_cast<bool>(f->OnChange)
          << static_cast<bool>(f->OnValidate) << static_cast<bool>(f->OnGetText) << static_cast<bool>(f->OnSetText)
          << ' ' << f->ComponentState().Bits() << ' ' << f->ComponentCount() << ' ' << (f->Owner() == &q)
          << (f->DataSet() == &q) << " null " << f->IsNull() << " [" << f->AsString() << "] [" << f->DisplayText()
          << "] [" << f->Text() << "] " << (f->IsNull() ? std::string("NULL") : f->Value().AsUtf8());
        if (auto* text = dynamic_cast<data::TStringField*>(f))
            o << " fixed " << text->FixedChar();
        o << '\n';
    }
    return o.str();
}

// The name the writer process gives row `id`: a half-written row would
// pair an ID with another row's name or with none.
std::string WriterRowName(int id)
{
    // Computed from the ID, so a reader can check a name without asking the writer: row 3 is
    // "Zeile 23757". The highest, 150 * 7919 = 1,187,850, fits an int.
    return "Zeile " + std::to_string(id * 7919);
}

TEST(QueryComponent, LookupsBesideAWriterProcessSeeEveryCommittedRowWholeAndNothingElse)
{
    TempDir dir;
    {
        // The table is made in a session that ends with this block, before the writer process
        // starts.
        ComponentSession s(dir, "Anlage");
        CreateT1(s);
    }
    // Shared with the writer: how many rows it has committed (1..n, each
    // INSERT its own group), and whether it has finished.
    struct Progress {
        std::atomic<int> Committed{0};
        std::atomic<int> Done{0};
    };
    // Ordinary memory would be copied at the fork and the reader would not see the writer's
    // counts. This mapping is shared by both processes, and the atomics in it order their access.
    void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* progress = new (shared) Progress;
    constexpr int Rows = 150;
    ChildProcess writer([] { return 'w'; },
                        [&] {
                            // Whatever goes wrong, Done has to be set afterwards, or the reader's
                            // loop would not end. A writer that failed early is noticed later,
                            // when the number of committed rows is compared with Rows.
                            try {
                                ComponentSession s(dir, "Schreiber");
                                auto insert = NewQuery(s, "INSERT INTO T1 (ID, Name) VALUES (:ID, :Name)");
                                insert->Prepare();
                                for (int id = 1; id <= Rows; ++id) {
                                    insert->ParamByName("ID")->SetAsInteger(id);
                                    insert->ParamByName("Name")->SetAsString(WriterRowName(id));
                                    insert->ExecSQL();
                                    // Stored after ExecSQL has returned, so a row is announced
                                    // once it is committed, not before. The reader relies on this:
                                    // any ID up to Committed must be found.
                                    progress->Committed.store(id);
                                }
                            } catch (...) {
                            }
                            progress->Done.store(1);
                        });
    ASSERT_EQ(writer.Report(), 'w');
    // The reader's session is opened after the writer has reported, so the child process does not
    // inherit it.
    ComponentSession s(dir, "Leser");
    auto lookup = NewQuery(s, "SELECT * FROM T1 WHERE ID = :ID");
    lookup->Prepare();
    // Let go now, the writer inserts while the lookups run; each round looks
    // up a committed row, the row being written and the one after it.
    std::thread release([&] { writer.Finish(); });
    int rounds = 0, committedSeen = 0, inFlightSeen = 0;
    bool writing = true;
    while (writing) {
        // Read before the lookups, so one full round still follows after the writer has finished,
        // with its final count.
        writing = progress->Done.load() == 0;
        // Must be read before the queries open: a row committed in between may be found or not,
        // but one counted here must be there.
        const int committed = progress->Committed.load();
        // With 5 rows committed, round 7 looks up row 1 + 7 % 5 = 3, then rows 6 and 7. Before the
        // first commit the first entry is 0 and is skipped, as are IDs beyond the last row.
        const int ids[] = {committed > 0 ? 1 + rounds % committed : 0, committed + 1, committed + 2};
        for (int i = 0; i < 3; ++i) {
            const int id = ids[i];
            if (id == 0 || id > Rows)
                continue;
            lookup->ParamByName("ID")->SetAsInteger(id);
            lookup->Open();
            if (lookup->Eof()) {
                // Only a row not committed before the lookup began may be missing.
                EXPECT_GT(id, committed) << "committed row " << id << " missing";
            } else {
                EXPECT_EQ(lookup->FieldByName("ID")->AsInteger(), id);
                EXPECT_EQ(lookup->FieldByName("Name")->AsString(), WriterRowName(id));
                // A second row for the same ID would be as wrong as a missing one.
                lookup->Next();
                EXPECT_TRUE(lookup->Eof());
                (i == 0 ? committedSeen : inFlightSeen) += 1;
            }
            lookup->Close();
        }
        ++rounds;
    }
    release.join();
    // Shows that the writer got through all its rows; the thread is joined first, so the number no
    // longer changes.
    EXPECT_EQ(progress->Committed.load(), Rows);
    // Guards against a loop that checked nothing. How many rows were found while in flight depends
    // on timing and is therefore not asserted.
    EXPECT_GT(committedSeen, 0);
    // Afterwards every row is there, whole.
    for (int id = 1; id <= Rows; ++id) {
        lookup->ParamByName("ID")->SetAsInteger(id);
        lookup->Open();
        ASSERT_FALSE(lookup->Eof()) << id;
        EXPECT_EQ(lookup->FieldByName("Name")->AsString(), WriterRowName(id));
        lookup->Close();
    }
    (void)inFlightSeen;
    // The object was built in place inside the mapping, so its destructor is called by hand before
    // the memory is given back.
    progress->~Progress();
    ::munmap(shared, sizeof(Progress));
}

TEST(QueryComponent, AResultOpenedAgainShowsWhatAFreshOpenShows)
{
    TempDir dir;
    ComponentSession s(dir, "Wieder");
    NewQuery(s, "CREATE TABLE R (ID INTEGER, Name VARCHAR(20), Kurz CHAR(4), Am DATE, Notiz MEMO, Aktiv BOOLEAN, "
                "Betrag MONEY)")
        ->ExecSQL();
    {
        auto insert = NewQuery(s, "INSERT INTO R (ID, Name, Kurz, Am, Notiz, Aktiv, Betrag) "
                                  "VALUES (:ID, :Name, :Kurz, :Am, :Notiz, :Aktiv, :Betrag)");
        insert->ParamByName("ID")->SetAsInteger(1);
        insert->ParamByName("Name")->SetAsString("Müller");
        insert->ParamByName("Kurz")->SetAsString("MÜ");
        insert->ParamByName("Am")->SetAsDate(rtl::TDateTime(44000));
        insert->ParamByName("Notiz")->SetAsMemo("Straße 1");
        insert->ParamByName("Aktiv")->SetAsBoolean(true);
        insert->ParamByName("Betrag")->SetAsFloat(12.5);
        insert->ExecSQL();
        // All columns but the ID are NULL here, so a second open on this row shows whether a value
        // of row 1 stays behind in a field that is used again.
        NewQuery(s, "INSERT INTO R (ID) VALUES (2)")->ExecSQL();
    }
    // The same column names, one of another size, all of another origin.
    NewQuery(s, "CREATE TABLE R2 (ID INTEGER, Name VARCHAR(30), Kurz CHAR(4), Am DATE, Notiz MEMO, Aktiv BOOLEAN, "
                "Betrag MONEY)")
        ->ExecSQL();
    NewQuery(s, "INSERT INTO R2 (ID, Name) VALUES (1, 'Schmidt')")->ExecSQL();
    const std::string byId = "SELECT * FROM R WHERE ID = :ID";
    struct ReopenCase {
        const char* Name;
        std::string Before, After;  // statements of the first and the second open
        int IdBefore, IdAfter;
        // Done to the open query before its close.
        std::function<void(TQUELDAQuery&, FieldWatcher&)> Touch;
        bool SameFields;  // the second open gives the first one's field objects
    };
    // Fields are expected to be taken again when names and order of the columns agree, even if a
    // size differs, as with Name in R and R2. Other columns, another name or a component that
    // watches a field call for new ones.
    const ReopenCase cases[] = {
        {"the same statement again", byId, byId, 1, 1, nullptr, true},
        {"another parameter: a row of NULLs", byId, byId, 1, 2, nullptr, true},
        {"other columns", byId, "SELECT Name, ID FROM R WHERE ID = :ID", 1, 1, nullptr, false},
        {"the same columns under other names", "SELECT ID, Name FROM R WHERE ID = :ID",
         "SELECT ID, Name AS Nachname FROM R WHERE ID = :ID", 1, 1, nullptr, false},
        {"fields changed before the close", byId, byId, 1, 1,
         [](TQUELDAQuery& q, FieldWatcher&) {
             // Alters what a program can set on a field, from label and flags to handlers and the
             // component's name. None of it may show after the second open, although the field
             // objects are the same.
             data::TField* name = q.FieldByName("Name");
             name->SetDisplayLabel("Nachname");
             name->SetVisible(false);
             name->SetReadOnly(true);
             name->SetRequired(true);
             name->SetDisplayWidth(3);
             name->SetOrigin("X.Y");
             name->SetName("Feld");
             name->KeyFields = "ID";
             name->OnGetText = [](data::TField*, std::string& text, bool) { text = "?"; };
             name->OnChange = [](data::TField*) {};
             q.FieldByName("Am")->OnValidate = [](data::TField*) {};
             dynamic_cast<data::TStringField*>(q.FieldByName("Name"))->SetFixedChar(true);
             dynamic_cast<data::TStringField*>(q.FieldByName("Kurz"))->SetFixedChar(false);
             q.FieldByName("Notiz")->OnSetText = [](data::TField*, const std::string&) {};
             q.FieldByName("ID")->SetDesigning(true);
         },
         true},
        {"a field another component watches", byId, byId, 1, 1,
         [](TQUELDAQuery& q, FieldWatcher& watcher) { watcher.FreeNotification(q.FieldByName("Aktiv")); }, false},
        {"the same names from another table", byId, "SELECT * FROM R2 WHERE ID = :ID", 1, 1, nullptr, true},
    };
    for (const ReopenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the query, so it outlives the query's fields and can still be told of
        // their end.
        FieldWatcher watcher;
        auto reopened = NewQuery(s, c.Before);
        reopened->ParamByName("ID")->SetAsInteger(c.IdBefore);
        reopened->Open();
        if (c.Touch)
            c.Touch(*reopened, watcher);
        data::TDataSource source;
        EventLog log;
        source.SetDataSet(reopened.get());
        log.SetDataSource(&source);
        reopened->Close();
        // Copied before the log is cleared, so that closing and opening can be compared
        // separately.
        const std::vector<int> closeEvents = log.Events;
        log.Events.clear();
        EXPECT_EQ(reopened->FieldCount(), 0);
        // Left alone when the statement is the same, so those cases test a plain Close and Open
        // without a new text.
        if (c.After != c.Before)
            reopened->SetSQLText(c.After);
        reopened->ParamByName("ID")->SetAsInteger(c.IdAfter);
        // Both counters are read just before the second open, so any increase belongs to it.
        const std::uint64_t converted = reopened->DefinitionConversions();
        const std::uint64_t made = reopened->FieldsMade();
        EXPECT_GT(converted, 0u);
        reopened->Open();
        const std::vector<int> openEvents = log.Events;
        // Fields made anew, or the first open's taken again (whatever
        // address the allocator gives new ones).
        EXPECT_EQ(reopened->FieldsMade() == made, c.SameFields);
        // The engine's definitions are converted again only where they changed.
        if (c.After == c.Before)
            EXPECT_EQ(reopened->DefinitionConversions(), converted);
        else
            EXPECT_GT(reopened->DefinitionConversions(), converted);

        // The yardstick: a query that did not run before, with the same statement and parameter,
        // observed by a log of the same kind from before its open.
        auto fresh = NewQuery(s, c.After);
        fresh->ParamByName("ID")->SetAsInteger(c.IdAfter);
        data::TDataSource freshSource;
        EventLog freshLog;
        freshSource.SetDataSet(fresh.get());
        freshLog.SetDataSource(&freshSource);
        fresh->Open();
        EXPECT_EQ(QueryShape(*reopened), QueryShape(*fresh));
        // The listeners must get the same events in the same order, whether the fields were made
        // or taken again.
        EXPECT_EQ(openEvents, freshLog.Events);
        freshLog.Events.clear();
        fresh->Close();
        EXPECT_EQ(closeEvents.size(), freshLog.Events.size());
        // Of the cases with a Touch, just the watched field is expected to go: its watcher hears
        // of it once. Where the fields are kept, nothing is destroyed and the count stays 0.
        EXPECT_EQ(watcher.Removed, c.SameFields ? 0 : (c.Touch ? 1 : 0));
        // The reused fields are as good as new ones for the next close and open.
        reopened->Close();
        const std::uint64_t convertedBefore = reopened->DefinitionConversions();
        // A third open with the statement unchanged, which also covers the cases whose second open
        // had another text: the definitions converted then must serve again.
        reopened->Open();
        EXPECT_EQ(reopened->DefinitionConversions(), convertedBefore);
        fresh->Open();
        EXPECT_EQ(QueryShape(*reopened), QueryShape(*fresh));
        log.SetDataSource(nullptr);
        freshLog.SetDataSource(nullptr);
    }
}

// The program's SQL window runs what the user typed through a query
// component on the book's session: a join of 240 tables of 200 rows each
// (the join order's estimates run beyond a double's range there) gives its
// count, a join of one table more than a query may read is refused with
// the bound at that table's name, and the session goes on serving.
TEST(QueryComponent, AJoinOfManyTablesIsAnsweredAndOneBeyondTheBoundIsRefused)
{
    TempDir dir;
    ComponentSession s(dir, "Viele");
    CreateT1(s);
    {
        auto t = s.NewTable();
        t->Open();
        // IDs 0 to 199, each one once, so every join on equal IDs finds exactly one partner and
        // the chain does not multiply its rows.
        for (int id = 0; id < 200; ++id)
            QueryTableAppend(*t, id, "n" + std::to_string(id));
        t->Close();
    }
    // Puts each joined table on a line of its own and ties it to the one before: chain(3) joins t1
    // on t0 and t2 on t1. The line of an error thus tells which table it means.
    const auto chain = [](int tables) {
        std::string sql = "SELECT COUNT(*) FROM T1 t0";
        for (int i = 1; i < tables; ++i)
            sql += "\n JOIN T1 t" + std::to_string(i) + " ON t" + std::to_string(i) + ".ID = t" +
                   std::to_string(i - 1) + ".ID";
        return sql + "\nWHERE t0.ID = 1";
    };
    auto q = NewQuery(s, chain(240));
    q->ExecSQL();
    ASSERT_TRUE(q->Active());
    // WHERE leaves one row of t0, and each of the 239 joins keeps exactly that one.
    EXPECT_EQ(q->Fields()[0]->AsInteger(), 1);
    q->Close();
    // One table more than the 256 allowed.
    q->SetSQLText(chain(257));
    try {
        q->ExecSQL();
        FAIL() << "a join of 257 tables ran";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11949);
        EXPECT_NE(std::string(e.ErrorMessage()).find("Maximum number of tables (256) exceeded"), std::string::npos);
        EXPECT_EQ(e.ErrorLine(), 257);
        EXPECT_EQ(e.ErrorColumn(), 7);
    }
    // The same query object goes on after the refusal, and the count shows that it reads the whole
    // table again.
    q->SetSQLText("SELECT COUNT(*) FROM T1");
    q->ExecSQL();
    EXPECT_EQ(q->Fields()[0]->AsInteger(), 200);
}

} // namespace
} // namespace kvx::test
