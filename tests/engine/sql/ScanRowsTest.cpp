// Statements that read every record of the address table (no index serves
// their WHERE, GROUP BY, DISTINCT or ORDER BY): their rows against what the
// inserted addresses give, the same condition answered as a filter (a count)
// and row by row (a result), result columns copied from the source record
// byte for byte as the evaluator writes them, and an UPDATE of the marked
// rows that changes those and nothing else.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace kvx::test {
namespace {

constexpr int kScanRows = 420;   // inserted by SQL
constexpr int kBlankRows = 24;   // written with trailing blanks kept

// Towns that tie or nearly tie under the German collation (ß and "ss",
// case, umlauts against their spelled-out form), and one left empty.
const char* const kScanTowns[] = {"Köln", "Koeln", "köln", "Straße", "Strasse", "Zürich", "Über", "Ulm", ""};

// What one address holds, as the test inserted it.
struct ScanAddress {
    std::string Id;
    std::optional<std::string> Ort; // Win-1252; nullopt: NULL
    int Mark = 0;                   // 1 True, 0 False, -1 NULL
    std::optional<int> Art;
    int Status = 0;
    std::optional<int> Year; // Geburtstag's year (1 June), nullopt: NULL
};

std::string Trimmed(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string ScanQuote(const std::optional<std::string>& text)
{
    return text ? "'" + *text + "'" : std::string("NULL");
}

class ScanRows : public SmallCacheSelectTest {
protected:
    void SetUp() override
    {
        // The create script's table and its three indexes: a statement
        // runs from its first line that is no comment to the line ending
        // in ";".
        std::ifstream file(std::string(KVX_SQL_FIXTURES) + "/CreateTBAdressen.sql", std::ios::binary);
        std::string line;
        std::string statement;
        int statements = 0;
        while (statements < 4 && std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (statement.empty() && (line.empty() || line.rfind("--", 0) == 0))
                continue;
            statement += line + "\n";
            if (!line.empty() && line.back() == ';') {
                ExecuteSql(*db_, statement);
                statement.clear();
                ++statements;
            }
        }
        ASSERT_EQ(statements, 4);
        const int towns = static_cast<int>(std::size(kScanTowns));
        for (int k = 0; k < kScanRows; ++k) {
            ScanAddress a;
            a.Id = rtl::Utf8ToWin1252(k % 3 == 0 ? "Müller " : "Name ") + std::to_string(1000 + k);
            if (k % 10 != 7)
                a.Ort = rtl::Utf8ToWin1252(kScanTowns[(k * 7) % towns]);
            a.Mark = k % 11 == 3 ? -1 : k % 7 == 0 ? 1 : 0;
            if (k % 13 != 0)
                a.Art = k % 5 - 2;
            a.Status = (k * 37) % 1000;
            if (k % 9 != 0)
                a.Year = 1930 + (k * 17) % 80;
            const std::string year = a.Year ? "'" + std::to_string(*a.Year) + "-06-01'" : std::string("NULL");
            ExecuteSql(*db_, "INSERT INTO Adressen (ID, Titel, Ort, M0, Art, Status, Geburtstag, Bemerkung, Name) "
                             "VALUES ('" + a.Id + "', " + (k % 4 == 0 ? "'Prof. Dr.X'" : "NULL") + ", " +
                                 ScanQuote(a.Ort) + ", " +
                                 (a.Mark < 0 ? "NULL" : a.Mark ? "True" : "False") + ", " +
                                 (a.Art ? std::to_string(*a.Art) : "NULL") + ", " + std::to_string(a.Status) +
                                 ", " + year + ", " + (k % 4 == 1 ? "'Notiz " + std::to_string(k) + "'" : "NULL") +
                                 ", " + ScanQuote(rtl::Utf8ToWin1252("Weiß ") + std::to_string(k)) + ")");
            addresses_.push_back(a);
        }
        // Records whose texts end in blanks, as a writer that keeps them
        // stores them: the result's writer trims them.
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        auto number = [&](const char* name) {
            for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
                if (cursor.GetFieldDefinition(n)->FieldName == name)
                    return n;
            ADD_FAILURE() << name;
            return std::uint16_t{0};
        };
        TQUELDARecordWriter writer(cursor);
        writer.SuppressFieldTrimming = true;
        std::vector<std::uint8_t> record(cursor.RecordSize());
        for (int k = 0; k < kBlankRows; ++k) {
            ScanAddress a;
            a.Id = "Blank " + std::to_string(10 + k);
            a.Ort = rtl::Utf8ToWin1252(k % 2 ? "Köln  " : "Ulm ");
            a.Mark = k % 3 == 0 ? 1 : 0;
            a.Status = 2000 + k;
            writer.InitRecord(record.data());
            auto put = [&](const char* field, const std::string& text) {
                std::vector<std::uint8_t> value(text.begin(), text.end());
                value.resize(512, 0);
                writer.PutField(number(field), record.data(), value.data());
            };
            put("ID", a.Id + "   ");
            put("Ort", *a.Ort);
            put("Name", "Weiss   ");
            const std::uint8_t mark[2] = {static_cast<std::uint8_t>(a.Mark), 0};
            writer.PutField(number("M0"), record.data(), mark);
            std::uint8_t status[4] = {};
            std::memcpy(status, &a.Status, 4);
            writer.PutField(number("Status"), record.data(), status);
            writer.AppendRecord(record.data());
            a.Id += "   "; // the key keeps them too
            addresses_.push_back(a);
        }
        cursor.CloseCursor();
    }

    // The IDs (Win-1252) of the addresses that pass, as a result holds
    // them (trailing blanks trimmed).
    std::vector<std::string> Expected(const std::function<bool(const ScanAddress&)>& passes) const
    {
        std::vector<std::string> ids;
        for (const ScanAddress& a : addresses_)
            if (passes(a))
                ids.push_back(Trimmed(a.Id));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::vector<std::string> Ids(const std::string& where)
    {
        std::vector<std::string> ids;
        for (const SelectRow& row : Rows("SELECT ID FROM Adressen WHERE " + where))
            ids.push_back(row.at(0));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::int64_t Count(const std::string& where)
    {
        const std::vector<SelectRow> rows = Rows("SELECT COUNT(*) FROM Adressen WHERE " + where);
        return rows.size() == 1 ? std::stoll(rows[0].at(0)) : -1;
    }

    // The result's records as stored, byte for byte, in its order.
    std::vector<std::vector<std::uint8_t>> Records(const std::string& sql, int* plain = nullptr)
    {
        last_ = NewStatement();
        last_->PrepareStatement(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        std::vector<std::vector<std::uint8_t>> records;
        if (!result)
            return records;
        if (plain) {
            *plain = 0;
            for (const auto& column : last_->QueryManager()->PlainColumns())
                *plain += column.Table != nullptr ? 1 : 0;
        }
        std::vector<std::uint8_t> record(result->RecordSize());
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0)
            records.push_back(record);
        return records;
    }

    std::vector<ScanAddress> addresses_;
};

TEST_F(ScanRows, ConditionsOnUnindexedColumnsFindTheRowsInserted)
{
    struct Case {
        const char* Where;
        std::function<bool(const ScanAddress&)> Passes;
    };
    const std::vector<Case> cases{
        {"M0 = True", [](const ScanAddress& a) { return a.Mark == 1; }},
        {"M0 = False", [](const ScanAddress& a) { return a.Mark == 0; }},
        {"M0 IS NULL", [](const ScanAddress& a) { return a.Mark == -1; }},
        {"M0 = True OR M0 IS NULL", [](const ScanAddress& a) { return a.Mark != 0; }},
        // A comparison with NULL on one side is false for =, true for <>.
        {"NOT (M0 = True)", [](const ScanAddress& a) { return a.Mark != 1; }},
        {"M0 <> False", [](const ScanAddress& a) { return a.Mark != 0; }},
        {"Art = 0", [](const ScanAddress& a) { return a.Art && *a.Art == 0; }},
        {"Art < 0 OR Art IS NULL", [](const ScanAddress& a) { return !a.Art || *a.Art < 0; }},
        {"Status >= 500 AND Status < 2010", [](const ScanAddress& a) { return a.Status >= 500 && a.Status < 2010; }},
        {"Geburtstag < '1950-01-01'", [](const ScanAddress& a) { return a.Year && *a.Year < 1950; }},
        {"Geburtstag IS NULL", [](const ScanAddress& a) { return !a.Year; }},
        {"Geburtstag >= '1990-06-01' AND M0 = False",
         [](const ScanAddress& a) { return a.Year && *a.Year >= 1990 && a.Mark == 0; }},
        {"Ort IS NULL", [](const ScanAddress& a) { return !a.Ort || a.Ort->empty(); }},
        {"Ort = 'Zürich'", [](const ScanAddress& a) { return a.Ort && *a.Ort == rtl::Utf8ToWin1252("Zürich"); }},
    };
    for (const Case& c : cases) {
        const std::string where = rtl::Utf8ToWin1252(c.Where);
        SCOPED_TRACE(c.Where);
        const std::vector<std::string> expected = Expected(c.Passes);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Ids(where), expected);
        // A count takes the condition as a filter built over every record.
        EXPECT_EQ(Count(where), static_cast<std::int64_t>(expected.size()));
    }
}

TEST_F(ScanRows, TextsUnderTheCollationAnswerAlikeAsFilterAndRowByRow)
{
    // Which of these towns compare equal is the collation's affair; the
    // count (a filter over every record) and the rows (each row tested)
    // must agree, and a town never matches fewer rows than bear its bytes.
    for (const char* town : {"Köln", "köln", "Koeln", "Straße", "Strasse", "Über", "über", "Köln  ", "Ulm"}) {
        const std::string value = rtl::Utf8ToWin1252(town);
        SCOPED_TRACE(town);
        const std::string where = "Ort = '" + value + "'";
        const std::vector<std::string> ids = Ids(where);
        EXPECT_EQ(Count(where), static_cast<std::int64_t>(ids.size()));
        // Stored trailing blanks count: "Ulm " is not "Ulm".
        const std::vector<std::string> same =
            Expected([&](const ScanAddress& a) { return a.Ort && *a.Ort == value; });
        EXPECT_TRUE(std::includes(ids.begin(), ids.end(), same.begin(), same.end()));
        // NULL compares as different: every row is either.
        EXPECT_EQ(Ids("NOT (" + where + ")").size() + ids.size(), addresses_.size());
    }
}

TEST_F(ScanRows, GroupsCountsAndOrdersWithoutAnIndex)
{
    std::map<int, int> byMark;
    std::map<std::optional<int>, int> byArt;
    for (const ScanAddress& a : addresses_) {
        ++byMark[a.Mark];
        ++byArt[a.Art];
    }
    std::vector<SelectRow> marks;
    for (const auto& [mark, count] : byMark)
        marks.push_back({mark < 0 ? "NULL" : mark ? "TRUE" : "FALSE", std::to_string(count)});
    EXPECT_EQ(Rows("SELECT M0, COUNT(*) FROM Adressen GROUP BY M0"), marks);
    std::vector<SelectRow> arts;
    std::vector<SelectRow> distinct;
    for (const auto& [art, count] : byArt) {
        arts.push_back({art ? std::to_string(*art) : "NULL", std::to_string(count)});
        distinct.push_back({arts.back()[0]});
    }
    EXPECT_EQ(Rows("SELECT Art, COUNT(*) FROM Adressen GROUP BY Art"), arts);
    EXPECT_EQ(SortedRows("SELECT DISTINCT Art FROM Adressen"), [&] {
        std::vector<SelectRow> sorted = distinct;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }());
    std::vector<ScanAddress> byStatus = addresses_;
    std::stable_sort(byStatus.begin(), byStatus.end(), [](const ScanAddress& a, const ScanAddress& b) {
        return a.Status != b.Status ? a.Status < b.Status : a.Id < b.Id;
    });
    std::vector<SelectRow> ordered;
    for (const ScanAddress& a : byStatus)
        ordered.push_back({Trimmed(a.Id), std::to_string(a.Status)});
    EXPECT_EQ(Rows("SELECT ID, Status FROM Adressen ORDER BY Status, ID"), ordered);
}

TEST_F(ScanRows, CopiedColumnsAreTheEvaluatorsBytes)
{
    // Every column type of the address table (texts at their full length,
    // with trailing blanks and umlauts, booleans, small and long integers,
    // dates, memos and the BLOB, NULLs of each), copied from the record
    // and through the evaluator: the result records are the same bytes.
    struct Case {
        const char* Sql;
        int Plain; // the columns copied without the evaluator
    };
    const Case cases[] = {
        {"SELECT a.* FROM Adressen a ORDER BY a.Ort", 42},
        {"SELECT * FROM Adressen WHERE M0 = True OR M0 IS NULL", 42},
        {"SELECT a.ID, a.Titel, a.Ort, a.M0, a.Art, a.Status, a.Geburtstag, a.Bemerkung, a.Name FROM Adressen a", 8},
        {"SELECT DISTINCT Ort, M0 FROM Adressen", 2},
        {"SELECT Ort, COUNT(*) FROM Adressen GROUP BY Ort", 1},
        {"SELECT a.ID, b.Ort, b.M0, b.Geburtstag FROM Adressen a LEFT OUTER JOIN Adressen b ON (b.ID = a.Ort) "
         "ORDER BY a.ID",
         4},
        {"SELECT ID, UPPER(Ort) AS Gross, Status + 1 AS Naechster FROM Adressen ORDER BY Gross", 1},
        // Copies before and after computed columns and a memo, and one
        // column twice.
        {"SELECT UPPER(Ort) AS Gross, a.Bemerkung, a.Ort, Status + 1 AS Naechster, a.ID, a.Ort AS Wieder "
         "FROM Adressen a ORDER BY a.ID",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        int plain = 0;
        TQUELDAQueryManager::PlainColumnCopies = false;
        const auto evaluated = Records(c.Sql, &plain);
        EXPECT_EQ(plain, 0);
        TQUELDAQueryManager::PlainColumnCopies = true;
        const auto copied = Records(c.Sql, &plain);
        EXPECT_EQ(plain, c.Plain);
        ASSERT_GT(evaluated.size(), 1u);
        ASSERT_EQ(copied.size(), evaluated.size());
        for (std::size_t r = 0; r < copied.size(); ++r)
            ASSERT_EQ(copied[r], evaluated[r]) << "row " << r;
        last_.reset();
    }
}

TEST_F(ScanRows, RemovingTheMarksChangesTheMarkedRowsOnly)
{
    // Each stored record's fields, flag and value bytes, in physical order.
    std::uint16_t markField = 0;
    const auto stored = [&] {
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
        std::vector<std::vector<std::string>> records;
        std::vector<std::uint8_t> record(cursor.RecordSize() + 1u);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            std::vector<std::string> fields;
            for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
                const TQUELDAFieldDefinition& def = *cursor.GetFieldDefinition(n);
                if (def.Hidden)
                    continue;
                if (def.FieldName == "M0")
                    markField = static_cast<std::uint16_t>(fields.size());
                fields.emplace_back(reinterpret_cast<const char*>(record.data() + def.Offset), def.DataSize + 1u);
            }
            records.push_back(std::move(fields));
        }
        cursor.CloseCursor();
        return records;
    };
    const auto before = stored();
    const std::int64_t marked = static_cast<std::int64_t>(Expected([](const ScanAddress& a) { return a.Mark != 0; }).size());
    // Inside the caller's transaction, which keeps every changed block in
    // the cache until it ends (more than the cache holds): rolled back,
    // then committed.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        db_->StartTransaction(false);
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE Adressen SET M0 = False WHERE M0 = True OR M0 IS NULL"), marked);
        EXPECT_EQ(Count("M0 = True OR M0 IS NULL"), 0);
        last_.reset();
        if (commit) {
            db_->CommitTransaction(true, true, false);
        } else {
            db_->RollbackTransaction(false);
            EXPECT_EQ(stored(), before);
        }
    }
    const auto after = stored();
    ASSERT_EQ(after.size(), before.size());
    // Only M0 changed, to False, and only where it was set or NULL.
    const std::string unmarked("\x01\x00\x00", 3);
    std::int64_t changed = 0;
    for (std::size_t r = 0; r < after.size(); ++r) {
        std::vector<std::string> was = before[r];
        ASSERT_EQ(after[r].size(), was.size());
        EXPECT_EQ(after[r][markField], unmarked) << r;
        if (was[markField] != unmarked)
            ++changed;
        was[markField] = unmarked;
        EXPECT_EQ(after[r], was) << r;
    }
    EXPECT_EQ(changed, marked);
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE Adressen SET M0 = False WHERE M0 = True OR M0 IS NULL"), 0);
    EXPECT_EQ(stored(), after);
}

} // namespace
} // namespace kvx::test
