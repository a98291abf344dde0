// What a statement reads from the table files: a table larger than the
// cache, and the bytes the engine reads while one statement runs (a
// counting file system around the engine's). A statement bounded by an
// index reads a few pages, not the table.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/ReadCounter.h"

#include <cstring>
#include <filesystem>

namespace kvx::test {
namespace {

constexpr int kRows = 4000;

class StatementReads : public SelectTest {
protected:
    void SetUp() override
    {
        TQUELDAEngineSettings& settings = GetEngineManager().Settings();
        saved_ = settings;
        settings.MaxDataBufferCount = settings.MaxIndexBufferCount = settings.MaxBlobBufferCount = 8;
        std::vector<SelectRow> rows;
        for (int k = 0; k < kRows; ++k)
            rows.push_back({std::to_string(k), "Name " + std::to_string(k) + std::string(150, '.')});
        MakeTable("P", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 200, true}}, rows);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            if (entry.path().extension() == ".dat")
                recordBytes_ += static_cast<std::int64_t>(entry.file_size());
    }
    void TearDown() override { GetEngineManager().Settings() = saved_; }

    // The bytes read from the files while `run` runs.
    template <typename F>
    std::int64_t BytesReadBy(F&& run)
    {
        ReadCounter counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        run();
        return counting.bytes;
    }

    TQUELDAEngineSettings saved_;
    std::int64_t recordBytes_ = 0; // the data files (records)
};

TEST_F(StatementReads, PointLookupsReadADescentNotTheTable)
{
    ASSERT_GT(recordBytes_, 800 * 1024);
    // A scan that must see every record reads the table: the counter and
    // the small cache show it.
    std::vector<SelectRow> rows;
    EXPECT_GT(BytesReadBy([&] { rows = Rows("SELECT COUNT(*) FROM P WHERE name LIKE '%99%'"); }), recordBytes_ / 2);
    EXPECT_EQ(rows, (std::vector<SelectRow>{{"76"}}));

    for (const char* sql : {"SELECT k, name FROM P WHERE k = 1234", "SELECT name FROM P WHERE k = 3999",
                            "SELECT k FROM P WHERE k = 0"}) {
        SCOPED_TRACE(sql);
        EXPECT_LT(BytesReadBy([&] { rows = Rows(sql); }), 64 * 1024);
        EXPECT_EQ(rows.size(), 1u);
    }

    // One preparation, executed again and again: each run reads its key.
    auto statement = Prepare("SELECT k, name FROM P WHERE k = 2500");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        TQUELDACursor* result = nullptr;
        std::string plan;
        EXPECT_LT(BytesReadBy([&] { statement->ExecuteStatement(result, 0, {}, {}, false, plan); }), 32 * 1024);
        ASSERT_NE(result, nullptr);
        rows = CursorRows(*result);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "2500");
    }
}

TEST_F(StatementReads, PrefixSearchesReadTheirKeyRange)
{
    ASSERT_EQ(RunError("CREATE NOCASE INDEX ixNameNoCase ON P (name)").Code, 0);
    // "Name 123" and "Name 1230" .. "Name 1239".
    for (const char* sql : {"SELECT k FROM P WHERE name LIKE 'Name 123%'",
                            "SELECT k FROM P WHERE LOWER(name) LIKE LOWER('NAME 123%')",
                            "SELECT k FROM P WHERE UPPER(name) LIKE UPPER('name 123%')"}) {
        SCOPED_TRACE(sql);
        std::vector<SelectRow> rows;
        EXPECT_LT(BytesReadBy([&] { rows = SortedRows(sql); }), 128 * 1024);
        ASSERT_EQ(rows.size(), 11u);
        EXPECT_EQ(rows.front(), SelectRow{"123"});
    }
}

} // namespace
} // namespace kvx::test
