// A transaction larger than its cache: once the cache has grown to a bound
// set by the cache settings, its changes are journalled and written early,
// so its memory stays bounded; it still commits or rolls back whole.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kvx::test {
namespace {

class TransactionSpill : public ::testing::Test {
protected:
    TransactionSpill()
    {
        InitializeEngine();
        TQUELDAEngineSettings& s = GetEngineManager().Settings();
        saved = s;
        s.MaxDataBufferSize = 2048;
        s.MaxIndexBufferSize = 8192;
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
        TAdressen table(dir.path(), false);
        for (int id = 1; id <= 10; ++id)
            table.Apply({TWrite::Append, id, "Vorher" + std::to_string(id)});
        for (int id = 1; id <= 10; ++id)
            before[id] = "Vorher" + std::to_string(id);
    }
    ~TransactionSpill() override { GetEngineManager().Settings() = saved; }

    // Appends `count` rows in a transaction; the most buffers any of the
    // table's files held on the way.
    std::size_t AppendMany(TAdressen& table, int count, TRows& rows)
    {
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(table.cursor.TableManager())->Table();
        std::size_t most = 0;
        for (int i = 0; i < count; ++i) {
            const std::int32_t id = 1000 + i;
            const std::string name = "N" + std::to_string((i * 7919) % 100000);
            table.Apply({TWrite::Append, id, name});
            rows[id] = name;
            most = std::max({most, tm.DataFile().BufferCount(), tm.IndexFile().BufferCount()});
        }
        bound = 64u * static_cast<std::size_t>(
                          std::max(tm.DataFile().CacheBufferLimit(), tm.IndexFile().CacheBufferLimit())) +
                64u;
        return most;
    }

    TempDir dir;
    TQUELDAEngineSettings saved;
    TRows before;
    std::size_t bound = 0; // buffers a file may hold before it spills, and some
};

TEST_F(TransactionSpill, ALargeTransactionSpillsAndCommitsWhole)
{
    TRows rows = before;
    {
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        const std::size_t most = AppendMany(table, 8000, rows);
        EXPECT_LE(most, bound) << "the cache stays near 64 times its limit";
        EXPECT_GT(std::filesystem::file_size(dir.file("Adressen.jnl")), 512u) << "changes were spilled";
        table.Commit();
    }
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_EQ(check.Fault, "");
    EXPECT_TRUE(check.Rows == rows) << "committed rows";
}

TEST_F(TransactionSpill, ASpilledTransactionRollsBackToTheFilesAsTheyWere)
{
    const auto sizes = [&] {
        return std::vector<std::uintmax_t>{std::filesystem::file_size(dir.file("Adressen.dat")),
                                           std::filesystem::file_size(dir.file("Adressen.idx"))};
    };
    const std::vector<std::uintmax_t> sizesBefore = sizes();
    {
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        TRows rows = before;
        AppendMany(table, 8000, rows);
        EXPECT_GT(std::filesystem::file_size(dir.file("Adressen.dat")), sizesBefore[0]) << "changes were spilled";
        table.db.RollbackTransaction(false);
        EXPECT_EQ(sizes(), sizesBefore);
        // The table goes on with what it held before.
        table.Apply({TWrite::Append, 11, "Danach"});
    }
    TRows expected = before;
    expected[11] = "Danach";
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_EQ(check.Fault, "");
    EXPECT_TRUE(check.Rows == expected);
}

} // namespace
} // namespace kvx::test
