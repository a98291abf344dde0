// What an IN list of constants and a chain of nested sub-selects cost the
// SQL layer against their size: `SELECT COUNT(*) FROM T WHERE Nr IN (...)`
// with 10,000, 100,000 and 1,000,000 integers (every third one a row of the
// table) over a table of 100,000 rows, once without and once with an index on
// Nr; and `Nr IN (SELECT Nr FROM T WHERE Nr IN (SELECT ...))` 1 to 64 deep
// over the same table. Each run is timed from the statement text to the
// count; the counters give the text's size, the seconds to prepare, and the
// process's peak memory above what it held before the statement (the peak
// is reset through /proc/self/clear_refs before each run, after the heap has
// given back what it kept free; for exact figures run one case a process,
// with --benchmark_filter). The table's rows come from KVX_INLISTBENCH_ROWS
// (default 100,000).
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"

#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

const int RowCount = [] {
    const char* text = std::getenv("KVX_INLISTBENCH_ROWS");
    const long wanted = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return wanted >= 100 && wanted <= 10000000 ? static_cast<int>(wanted) : 100000;
}();

// A line "Name:   1234 kB" of /proc/self/status, in bytes.
long long StatusBytes(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size()) * 1024;
    return 0;
}

// Forgets the peak so far: from here VmHWM counts from the current size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

class TInListBenchEngine {
public:
    TInListBenchEngine() : FFolder(kvxbench::FreshFolder("inlist"))
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        if (!engine.Initialized())
            engine.Initialize("quelda.lck");
        FSession = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
        FSession->SetPrivateDirectory(FFolder + "/");
        FDatabase =
            static_cast<TQUELDADatabaseManager*>(FSession->OpenDatabase("Bench", FFolder, false, false, false));
        for (const char* table : {"Plain", "Indexed"}) {
            Run(std::string("CREATE TABLE ") + table + " (Nr INTEGER, Name VARCHAR(20))");
            // Rows 0, 3, 6, ...: every third number of a list hits. The
            // table doubles until it holds enough, then loses the rest.
            Run(std::string("INSERT INTO ") + table + " (Nr, Name) VALUES (0, 'Name')");
            for (long long rows = 1; rows < RowCount; rows *= 2)
                Run(std::string("INSERT INTO ") + table + " (Nr, Name) SELECT Nr + " + std::to_string(rows * 3) +
                    ", Name FROM " + table);
            Run(std::string("DELETE FROM ") + table + " WHERE Nr >= " + std::to_string(3LL * RowCount));
        }
        Run("CREATE INDEX ByNr ON Indexed (Nr)");
    }

    // Prepares and runs the statement, reads its one row; the seconds of
    // the preparation go to `prepared`.
    std::int64_t Run(const std::string& sql, double* prepared = nullptr)
    {
        TQUELDAStatementManager statement(*FDatabase);
        const auto start = std::chrono::steady_clock::now();
        statement.PrepareStatement(sql);
        if (prepared != nullptr)
            *prepared = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        if (result == nullptr)
            return statement.RowsAffected();
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        std::int64_t rows = 0;
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0)
            ++rows;
        return rows;
    }

private:
    std::string FFolder;
    std::unique_ptr<TQUELDASessionManager> FSession;
    TQUELDADatabaseManager* FDatabase = nullptr;
};

TInListBenchEngine& Engine()
{
    static TInListBenchEngine* engine = new TInListBenchEngine();
    return *engine;
}

void Measure(benchmark::State& state, const std::string& sql)
{
    TInListBenchEngine& engine = Engine();
    double prepared = 0;
    long long peak = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const long long before = StatusBytes("VmRSS");
        ResetPeak();
        if (engine.Run(sql, &prepared) != 1)
            throw std::runtime_error("no count");
        peak = StatusBytes("VmHWM") - before;
    }
    state.counters["text_MB"] = static_cast<double>(sql.size()) / 1e6;
    state.counters["prepare_s"] = prepared;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

// Nr IN (0, 1, 2, ...) with `items` numbers over table Plain or Indexed.
void BM_InList(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    std::string sql = std::string("SELECT COUNT(*) FROM ") + (state.range(1) != 0 ? "Indexed" : "Plain") +
                      " WHERE Nr IN (";
    for (int i = 0; i < items; ++i)
        sql += (i > 0 ? ", " : "") + std::to_string(i);
    sql += ")";
    Measure(state, sql);
}
BENCHMARK(BM_InList)
    ->ArgNames({"items", "indexed"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Nr IN (SELECT Nr FROM Indexed WHERE Nr IN (SELECT ... WHERE Nr < 30)), `depth` sub-selects.
void BM_NestedSubSelects(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    std::string sql = "SELECT COUNT(*) FROM Plain WHERE Nr IN (";
    for (int i = 1; i < depth; ++i)
        sql += "SELECT Nr FROM Indexed WHERE Nr IN (";
    sql += "SELECT Nr FROM Indexed WHERE Nr < 30";
    sql += std::string(static_cast<std::size_t>(depth), ')');
    Measure(state, sql);
}
BENCHMARK(BM_NestedSubSelects)
    ->ArgName("depth")
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
