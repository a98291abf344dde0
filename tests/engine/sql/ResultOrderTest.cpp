// Sorted, grouped and distinct results: a statement's own result table gets
// the keys of its ordering index sorted in memory (by collation keys, a
// batch at a time) before they go into the index. The rows and their order,
// ties included, are those of a named result table (SELECT ... INTO), which
// takes each key as its row is written: with the result table in memory,
// on the disk from the start, and spilled beyond a small bound that also
// splits the keys into several batches.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/storage/cursor/Cursor.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/SelectFixture.h"

#include <algorithm>
#include <filesystem>

namespace kvx::test {
namespace {

constexpr std::int32_t kOrderLocale = 1031;
constexpr int kOrderRows = 2400;

// Towns that tie under the collation (ß and "ss", case), differ only in
// accents or case, are blank or empty, or sort by umlauts.
const char* const kOrderTowns[] = {"Zürich", "Straße",  "NULL",   "aachen", "Strasse", "Ärzen",  "Aachen", "öd",
                              "Öhringen", "Oberhof", "Éze",   "eze",    "",        "Müller", "Muller", "MÜLLER",
                              "Köln",   "koeln",   "Kö ln",  "Zell",   "zell",    "Ühlingen", "Uhldingen"};

class ResultOrder : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        std::vector<SelectRow> rows;
        const int towns = static_cast<int>(std::size(kOrderTowns));
        for (int k = 0; k < kOrderRows; ++k) {
            const int t = (k * 7) % towns;
            const std::string z = k % 11 == 4 ? "NULL" : std::to_string((k * 37) % 9 - 4);
            rows.push_back({std::to_string(k), rtl::Utf8ToWin1252(kOrderTowns[t]), z, "Name " + std::to_string((k * 7919) % 300)});
        }
        MakeTable("N",
                  {{"k", QUELDA_TYPE_INTEGER},
                   {"ort", QUELDA_TYPE_STRING, 30},
                   {"z", QUELDA_TYPE_INTEGER},
                   {"name", QUELDA_TYPE_STRING, 40}},
                  rows, kOrderLocale);
        MakeTable("L", {{"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30}},
                  {{"1", rtl::Utf8ToWin1252("Zürich")},
                   {"2", rtl::Utf8ToWin1252("Straße")},
                   {"3", "NULL"},
                   {"4", "aachen"},
                   {"5", "Strasse"},
                   {"6", rtl::Utf8ToWin1252("Ärzen")},
                   {"7", "Aachen"},
                   {"8", rtl::Utf8ToWin1252("Straße")},
                   {"9", "NULL"},
                   {"10", rtl::Utf8ToWin1252("öd")}},
                  kOrderLocale);
    }
    // The first column of each row.
    std::vector<std::string> Keys(const std::string& sql)
    {
        std::vector<std::string> keys;
        for (const SelectRow& row : Rows(sql))
            keys.push_back(row.at(0));
        return keys;
    }
};

struct OrderCase {
    const char* Select; // the columns, before INTO
    const char* Rest;   // FROM ... to the end
};

const OrderCase kOrderCases[] = {
    {"SELECT k, ort", "FROM N ORDER BY ort"},
    {"SELECT k, ort", "FROM N ORDER BY ort DESC"},
    {"SELECT k, ort, z", "FROM N ORDER BY z, ort DESC"},
    {"SELECT k, z, ort", "FROM N ORDER BY z DESC, ort DESC"},
    {"SELECT *", "FROM N ORDER BY name, ort"},
    {"SELECT k, ort", "FROM N WHERE k > 700 ORDER BY ort, k DESC"},
    {"SELECT k, UPPER(ort) AS gross", "FROM N ORDER BY gross"},
    {"SELECT ort, COUNT(*), MIN(k), SUM(z)", "FROM N GROUP BY ort"},
    {"SELECT ort, z, COUNT(*) AS c", "FROM N GROUP BY ort, z ORDER BY c DESC, ort"},
    {"SELECT ort, COUNT(*)", "FROM N GROUP BY ort HAVING COUNT(*) > 100 ORDER BY ort DESC"},
    {"SELECT DISTINCT ort", "FROM N"},
    {"SELECT DISTINCT ort, z", "FROM N ORDER BY ort DESC, z"},
    {"SELECT DISTINCT name, ort, k", "FROM N WHERE k < 50"},
};

TEST_F(ResultOrder, SortedResultsMatchKeysInsertedRowByRow)
{
    int named = 0;
    for (const OrderCase& c : kOrderCases) {
        const std::string own = std::string(c.Select) + " " + c.Rest;
        const std::string into = std::string(c.Select) + " INTO R" + std::to_string(++named) + " " + c.Rest;
        SCOPED_TRACE(own);
        SetBound(64LL * 1024 * 1024);
        const std::vector<SelectRow> expected = Rows(into);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Rows(own), expected) << "in memory";
        SetBound(0);
        EXPECT_EQ(Rows(own), expected) << "on the disk";
        SetBound(200 * 1024);
        EXPECT_EQ(Rows(own), expected) << "spilled, keys in several batches";
        last_.reset();
    }
}

TEST_F(ResultOrder, TextsSortUnderTheLocaleAndTiesKeepTheirSourceOrder)
{
    // Blank first (last when descending); case counts after the letters,
    // lower case first; ß weighs as "ss", so rows 2, 5 and 8 tie and keep
    // the order in which they were read, descending too.
    const std::vector<std::string> ascending{"3", "9", "4", "7", "6", "10", "2", "5", "8", "1"};
    const std::vector<std::string> descending{"1", "2", "5", "8", "10", "6", "7", "4", "3", "9"};
    for (std::int64_t bound : {std::int64_t{0}, std::int64_t{64} * 1024 * 1024}) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        EXPECT_EQ(Keys("SELECT k, ort FROM L ORDER BY ort"), ascending);
        EXPECT_EQ(Keys("SELECT k, ort FROM L ORDER BY ort DESC"), descending);
        EXPECT_EQ(Keys("SELECT k, ort INTO R FROM L ORDER BY ort"), ascending);
    }
}

TEST_F(ResultOrder, ASortedResultWalksItsIndexBothWays)
{
    // The result's cursor walks its ordering index, backwards as forwards.
    const std::string sql = "SELECT ort, k FROM N ORDER BY ort DESC";
    const std::vector<SelectRow> rows = Rows(sql);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kOrderRows));
    last_ = Prepare(sql);
    TQUELDACursor* result = nullptr;
    std::string plan;
    last_->ExecuteStatement(result, 0, {}, {}, false, plan);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->RecordCount(), kOrderRows);
    EXPECT_EQ(CursorRows(*result, true), std::vector<SelectRow>(rows.rbegin(), rows.rend()));
}

TEST_F(ResultOrder, TheInMemorySortAgreesWithTheIndex)
{
    // The index orders its keys itself; the sort before decides only the
    // order of the inserts. Keys that the sort put in another order would
    // land at random places again: consecutive keys of the index must
    // compare as ascending in the sort's form too, and their sort prefixes
    // must never descend (a prefix that did would order two keys against
    // their compare forms).
    for (const char* sql : {"SELECT k, ort FROM N ORDER BY ort", "SELECT k, ort FROM N ORDER BY ort DESC",
                            "SELECT k, ort, z FROM N ORDER BY z DESC, ort DESC",
                            "SELECT k, z, name FROM N ORDER BY name, z DESC", "SELECT k, z FROM N ORDER BY z DESC, k",
                            "SELECT ort, z, COUNT(*) FROM N GROUP BY ort, z"}) {
        SCOPED_TRACE(sql);
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        ASSERT_NE(result, nullptr);
        result->SelectIndex(0);
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        std::vector<std::uint8_t> key(result->KeySize() + 8u);
        std::string previous;
        std::uint64_t previousPrefix = 0;
        std::uint64_t firstPrefix = 0;
        int rows = 0;
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            result->GetKeyValues(record.data(), key.data());
            // The key waits packed (its fields' trailing zeros left out)
            // and comes back byte for byte.
            std::string packed;
            TQUELDASortedResultKeys::PackKey(result->KeyInfo(), key.data(), packed);
            std::vector<std::uint8_t> unpacked(key.size(), 0xEE);
            TQUELDASortedResultKeys::UnpackKey(result->KeyInfo(), packed.data(), unpacked.data());
            ASSERT_TRUE(std::equal(key.begin(), key.begin() + result->KeySize(), unpacked.begin())) << rows;
            ASSERT_LT(packed.size(), static_cast<std::size_t>(result->KeySize()) + 8u);
            std::string normalized;
            TQUELDASortedResultKeys::NormalizeKey(result->KeyInfo(), key.data(), normalized);
            const std::uint64_t prefix = TQUELDASortedResultKeys::SortPrefix(result->KeyInfo(), normalized);
            if (rows++ > 0) {
                ASSERT_LT(TQUELDASortedResultKeys::CompareNormalizedKeys(previous, normalized), 0) << rows;
                ASSERT_LE(previousPrefix, prefix) << rows;
            }
            previous = std::move(normalized);
            if (rows == 1)
                firstPrefix = prefix;
            previousPrefix = prefix;
        }
        EXPECT_GT(rows, 20);
        EXPECT_NE(firstPrefix, previousPrefix) << "the prefixes tell keys apart";
        last_.reset();
    }
}

TEST_F(ResultOrder, AFailedWriteWhileRowsOrKeysGoInIsReported)
{
    // Spilled from the first rows on: the rows, and the sorted keys after
    // them, go to the disk. A failed write either fails the statement or
    // leaves its result whole.
    using Op = FaultInjectingFileSystem::Operation;
    SetBound(32 * 1024);
    for (const char* sql : {"SELECT * FROM N ORDER BY name DESC, ort", "SELECT ort, COUNT(*), SUM(z) FROM N GROUP BY ort",
                            "SELECT DISTINCT ort, z FROM N ORDER BY ort, z DESC"}) {
        SCOPED_TRACE(sql);
        const std::vector<SelectRow> expected = Rows(sql);
        last_.reset();
        int failures = 0;
        for (int nth : {1, 2, 3, 5, 8, 13, 21, 40, 80, 160, 320}) {
            SCOPED_TRACE(nth);
            FaultInjectingFileSystem faults(DefaultFileSystem());
            ScopedFileSystem scope(faults);
            faults.FailCall(Op::Write, nth);
            std::vector<SelectRow> rows;
            const RaisedError error = Raised([&] { rows = Rows(sql); });
            last_.reset();
            if (error.Code != 0) {
                ++failures;
                EXPECT_GE(faults.Calls(Op::Write), nth) << error.Text;
            } else {
                EXPECT_EQ(rows, expected);
            }
        }
        EXPECT_GT(failures, 0);
        EXPECT_EQ(Rows(sql), expected) << "the statement runs again once the writes work";
        last_.reset();
    }
}

} // namespace
} // namespace kvx::test
