// Locating a text prefix without case on a statement's result, as the
// address list's type-ahead does: the result ordered by an index that leads
// with the text finds the first record of its order whose text begins with
// the prefix (what a walk over the result finds), through the index's run
// of the prefix, reading a few pages and not the table.
#include "engine/components/Query.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFile.h"
#include "platform/rtl/Win1252.h"
#include "platform/rtl/Variant.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/support/ReadCounter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

std::unique_ptr<TQUELDAQuery> LocateQuery(ComponentSession& s, const std::string& sql, bool live)
{
    auto q = std::make_unique<TQUELDAQuery>(nullptr);
    q->SetSessionName(s.session->SessionName());
    q->SetDatabaseName("Adressbuch");
    q->SetSQLText(sql);
    q->RequestLive = live;
    return q;
}

void LocateRun(ComponentSession& s, const std::string& sql)
{
    auto q = LocateQuery(s, sql, false);
    q->ExecSQL();
}

// Namen (Nr, Name, Ort, Text) in a locale's order (German unless given),
// an index on Name.
void CreateNamen(ComponentSession& s, int locale = 1031)
{
    LocateRun(s, "CREATE TABLE Namen (\"Nr\" INTEGER, \"Name\" VARCHAR(40), \"Ort\" VARCHAR(20), "
                 "\"Text\" VARCHAR(200), PRIMARY KEY (\"Nr\") LOCALE CODE " + std::to_string(locale) + ")");
    LocateRun(s, "CREATE INDEX ixName ON Namen (\"Name\")");
}

void AppendNamen(ComponentSession& s, const std::vector<std::pair<std::string, std::string>>& rows,
                 const std::string& text = "")
{
    s.database->StartTransaction();
    auto q = LocateQuery(s, "INSERT INTO Namen (Nr, Name, Ort, Text) VALUES (:Nr, :Name, :Ort, :Text)", false);
    q->Prepare();
    int nr = 0;
    for (const auto& [name, ort] : rows) {
        q->ParamByName("Nr")->SetAsInteger(++nr);
        if (name == "NULL")
            q->ParamByName("Name")->Clear();
        else
            q->ParamByName("Name")->SetAsString(name);
        q->ParamByName("Ort")->SetAsString(ort);
        q->ParamByName("Text")->SetAsString(text);
        q->ExecSQL();
    }
    s.database->Commit(true);
}

// The first record of the result, in its order, whose Name begins with the
// prefix without case (0 when none): the walk a scan makes. `position` is
// its place in the result, counted from 1 (the record number a grid shows).
int FirstByWalk(TQUELDAQuery& q, const std::string& prefix, int locale = 1031, int* position = nullptr)
{
    int place = 0;
    const std::string engine = rtl::Utf8ToWin1252(prefix).substr(0, 40);
    q.First();
    while (!q.Eof()) {
        ++place;
        if (position != nullptr)
            *position = place;
        data::TField* name = q.FieldByName("Name");
        if (!name->IsNull()) {
            const std::string text = rtl::Utf8ToWin1252(name->AsString());
            if (CompareLocaleText(static_cast<std::uint32_t>(locale), text.c_str(), engine.c_str(), true,
                                  static_cast<std::uint16_t>(engine.size())) == 0)
                return q.FieldByName("Nr")->AsInteger();
        }
        q.Next();
    }
    return 0;
}

TEST(ResultLocate, APrefixWithoutCaseFindsTheFirstRecordOfTheResultsOrder)
{
    TempDir dir;
    ComponentSession s(dir, "Suchen");
    CreateNamen(s);
    AppendNamen(s, {{"Becker", "Bonn"},  {"becker", "Köln"},   {"BECKER", "Bonn"},   {"Bäcker", "Köln"},
                    {"Beck", "Köln"},    {"bec-x", "Bonn"},    {"Beçk", "Köln"},     {"Müller", "Bonn"},
                    {"MÜLLER", "Köln"},  {"Mueller", "Bonn"},  {"Straße", "Köln"},   {"STRASSE", "Bonn"},
                    {"Strasse", "Köln"}, {"Zander", "Bonn"},   {"NULL", "Köln"},     {"Abel", "Bonn"},
                    {"ß", "Köln"},       {"ss", "Bonn"},       {"Schmidl·er", "Köln"}, {"Bec", "Bonn"}});
    struct Statement {
        const char* Sql;
        bool Live;
    };
    const Statement statements[] = {
        {"SELECT * FROM Namen ORDER BY Name", true},
        {"SELECT * FROM Namen WHERE Ort = 'Bonn' ORDER BY Name", true},   // a filtered result
        {"SELECT Nr, Name, Ort FROM Namen ORDER BY Name", false},          // a result table
        {"SELECT * FROM Namen ORDER BY Nr", true},                        // no index on Name: the scan
    };
    // Case variants, umlauts and accents (they weigh as their base letter),
    // "ß" against "ss", a prefix longer than every name, no match.
    const char* const prefixes[] = {"bec", "BEC", "Bec", "bäc", "BÄCKER", "beck", "mü", "MU", "mue", "straß",
                                    "STRAS", "ss", "ß", "schmidl", "z", "a", "Becker und Söhne, Bonn",
                                    "q", "becx", "bec-", "beckerxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    for (const Statement& statement : statements) {
        auto q = LocateQuery(s, statement.Sql, statement.Live);
        q->Open();
        for (const char* prefix : prefixes) {
            SCOPED_TRACE(std::string(statement.Sql) + " / " + prefix);
            int position = 0;
            const int expected = FirstByWalk(*q, prefix, 1031, &position);
            q->Last();
            const int before = q->FieldByName("Nr")->AsInteger();
            const bool found = q->Locate("Name", rtl::Variant(std::string(prefix)),
                                         data::TLocateOptions{data::loPartialKey, data::loCaseInsensitive});
            EXPECT_EQ(found, expected != 0);
            // Not found: the result stays on its record.
            EXPECT_EQ(q->FieldByName("Nr")->AsInteger(), found ? expected : before);
            // The record number is the found record's place in a result
            // without a filter (a filtered live result numbers its records
            // by their place in the index).
            if (found && std::string(statement.Sql).find("WHERE") == std::string::npos) {
                EXPECT_EQ(q->RecNo(), position);
            }
        }
    }
    // A few by name, so the walk above cannot hide a wrong order.
    auto q = LocateQuery(s, "SELECT * FROM Namen ORDER BY Name", true);
    q->Open();
    for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
             {"BEC", "Bec"}, {"mu", "Mueller"}, {"mü", "Mueller"}, {"straß", "Straße"}, {"q", "Zander"}}) {
        SCOPED_TRACE(prefix);
        q->Last();
        q->Locate("Name", rtl::Variant(prefix), data::TLocateOptions{data::loPartialKey, data::loCaseInsensitive});
        EXPECT_EQ(q->FieldByName("Name")->AsString(), name);
    }
}

// Czech sorts "ch" as a letter of its own after "h": "chata" begins with
// "c" by its characters but sorts far from the run of "c". Such a prefix
// is answered by the scan, which finds it (in Praha it is the only one).
TEST(ResultLocate, ALetterPairOfTheLocaleThatLeavesThePrefixsRunIsScanned)
{
    TempDir dir;
    ComponentSession s(dir, "Suchen");
    CreateNamen(s, 1029);
    AppendNamen(s, {{"domek", "Praha"}, {"chata", "Praha"}, {"hrad", "Brno"}, {"Cibule", "Brno"}, {"cukr", "Brno"}});
    struct Case {
        const char* Where;
        const char* Prefix;
        const char* Name;
    };
    const Case cases[] = {
        {"", "c", "Cibule"},  {"", "ch", "chata"},  {"", "CHA", "chata"},  {"", "cu", "cukr"},
        {"", "h", "hrad"},    {"WHERE Ort = 'Praha' ", "c", "chata"},      {"WHERE Ort = 'Praha' ", "C", "chata"},
        {"WHERE Ort = 'Praha' ", "d", "domek"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Where) + c.Prefix);
        auto q = LocateQuery(s, std::string("SELECT * FROM Namen ") + c.Where + "ORDER BY Name", true);
        q->Open();
        const int expected = FirstByWalk(*q, c.Prefix, 1029);
        q->Last();
        EXPECT_TRUE(q->Locate("Name", rtl::Variant(std::string(c.Prefix)),
                              data::TLocateOptions{data::loPartialKey, data::loCaseInsensitive}));
        EXPECT_EQ(q->FieldByName("Nr")->AsInteger(), expected);
        EXPECT_EQ(q->FieldByName("Name")->AsString(), c.Name);
    }
}

TEST(ResultLocate, APrefixReadsItsRunNotTheTable)
{
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const TQUELDAEngineSettings saved = settings;
    settings.MaxDataBufferCount = settings.MaxIndexBufferCount = settings.MaxBlobBufferCount = 8;
    struct Restore {
        TQUELDAEngineSettings& settings;
        TQUELDAEngineSettings saved;
        ~Restore() { settings = saved; }
    } restore{settings, saved};

    TempDir dir;
    ComponentSession s(dir, "Suchen");
    CreateNamen(s);
    std::vector<std::pair<std::string, std::string>> rows;
    const char* const surnames[] = {"Becker", "schmidt", "Weber", "müller", "Wagner", "Koch", "Öztürk", "Bauer"};
    constexpr int kRows = 4000;
    for (int i = 0; i < kRows; ++i)
        rows.push_back({std::string(surnames[(i * 7) % 8]) + " " + std::to_string((i * 7919) % kRows),
                        i % 3 == 0 ? "Bonn" : "Köln"});
    AppendNamen(s, rows, std::string(180, '.'));
    std::int64_t tableBytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".dat")
            tableBytes += static_cast<std::int64_t>(entry.file_size());
    ASSERT_GT(tableBytes, 800 * 1024);

    for (const char* sql : {"SELECT * FROM Namen ORDER BY Name", "SELECT * FROM Namen WHERE Ort = 'Bonn' ORDER BY Name"}) {
        auto q = LocateQuery(s, sql, true);
        q->Open();
        for (const char* prefix : {"MÜLLER 12", "beck", "öz", "schmidt 399", "mx", "zz"}) {
            SCOPED_TRACE(std::string(sql) + " / " + prefix);
            q->First();
            const int expected = FirstByWalk(*q, prefix);
            q->First();
            ReadCounter counting(DefaultFileSystem());
            bool found = false;
            {
                ScopedFileSystem scope(counting);
                found = q->Locate("Name", rtl::Variant(std::string(prefix)),
                                  data::TLocateOptions{data::loPartialKey, data::loCaseInsensitive});
            }
            EXPECT_LT(counting.bytes, 64 * 1024);
            EXPECT_EQ(found, expected != 0);
            if (found) {
                EXPECT_EQ(q->FieldByName("Nr")->AsInteger(), expected);
            }
        }
    }
}

} // namespace
} // namespace kvx::test
