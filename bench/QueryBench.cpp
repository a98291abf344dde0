// The address table of the create script through the query component
// (engine/components), side by side with the machine's SQLite
// (libsqlite3, synchronous=FULL):
//   BulkInsert   100,000 whole rows (42 parameters each) inserted in one
//                transaction by one statement prepared once
//   FourReaders  four reader processes look addresses up by designation
//                (SELECT * ... WHERE ID = :ID, prepared once) while
//   OneWriter    a fifth process inserts whole rows, each INSERT its own
//                committed statement;
//   FourReadersAlone  the four readers with no writer;
// every process opens the book itself (this program started again with
// "--child"); they run for KVX_QUERYBENCH_SECONDS (default 5) after all
// are ready. FourReaders reports the time per lookup of the four together
// (and lookups/s), OneWriter the time per insert (and inserts/s), so the
// ratio lines are engine/SQLite of the same run; CPU_us/op is the
// processes' own CPU time per operation. SQLite's bulk insert runs in WAL
// mode; its readers and writer run on a book with a rollback journal (the
// reference: its readers wait while its writer commits, as the engine's
// wait for the write lock) and, shown beside it as SQLiteWAL, on a book in
// WAL mode (its readers never wait for its writer); both with SQLite's
// default cache. The engine's sessions force the buffers to disk at every
// commit.
//   Memory/Rss<Workload>  the peak resident memory of a process that runs one
//                workload alone, this program started again with "--rss":
//                BulkInsert (the book filled as above, its tables made
//                first), Lookups (10,000 lookups by designation), FullRead
//                (every column of every row, SELECT * without an order),
//                FirstPage (the list's first 50 rows, ORDER BY ID). The
//                process's high-water mark (VmHWM) is the counter peak_MB;
//                after_MB is what it still holds after the workload (for
//                BulkInsert: after the commit, the book still open). The
//                closing lines give engine/SQLite of peak_MB.
// KVX_QUERYBENCH_ADDRESSES sets the book's size (default 100,000).
#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/data/Fields.h"
#include "platform/data/Params.h"

#include "bench/BenchFolder.h"
#include "bench/BenchRatio.h"
#include "bench/BenchSettings.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/BenchAddresses.h" // after the SQLite header

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int AddressCount = [] {
    const char* text = std::getenv("KVX_QUERYBENCH_ADDRESSES");
    const long wanted = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return wanted >= 1000 && wanted <= 1000000 ? static_cast<int>(wanted) : 100000;
}();

const double RunSeconds = [] {
    const char* text = std::getenv("KVX_QUERYBENCH_SECONDS");
    const double wanted = text != nullptr ? std::strtod(text, nullptr) : 0;
    return wanted > 0 ? wanted : 5.0;
}();

constexpr int ReaderCount = 4;

// ---- the engine --------------------------------------------------------------------

// A session of its own on the book in `folder` ("Bench"); the private
// folder `scratch` is made when missing.
struct TQueryBenchEngine {
    std::unique_ptr<TQUELDASession> session;
    std::unique_ptr<TQUELDADatabase> database;

    TQueryBenchEngine(const std::string& folder, const std::string& scratch, const std::string& name)
    {
        static const bool initialized = [] {
            InitializeEngineComponents();
            return true;
        }();
        (void)initialized;
        fs::create_directories(scratch);
        session = std::make_unique<TQUELDASession>(nullptr);
        session->SetSessionName(name);
        session->SetPrivateDir(scratch + "/");
        session->SetForceBufferFlush(true);
        database = std::make_unique<TQUELDADatabase>(session.get());
        database->SetDatabaseName("Bench");
        database->SetDirectory(folder);
    }

    ~TQueryBenchEngine()
    {
        database.reset();
        session.reset();
    }

    std::unique_ptr<TQUELDAQuery> Query(const std::string& sql) const
    {
        auto q = std::make_unique<TQUELDAQuery>(nullptr);
        q->SetSessionName(session->SessionName());
        q->SetDatabaseName("Bench");
        q->SetSQLText(sql);
        return q;
    }
};

void QueryBenchSetParam(data::TParam& p, const kvxbench::TBenchValue& v)
{
    switch (v.Kind) {
    case kvxbench::TBenchValue::Text:
        p.SetAsString(v.TextValue);
        break;
    case kvxbench::TBenchValue::Memo:
        p.SetAsMemo(v.TextValue);
        break;
    case kvxbench::TBenchValue::Integer:
        p.SetAsInteger(v.Number);
        break;
    case kvxbench::TBenchValue::SmallInt:
        p.SetAsSmallInt(v.Number);
        break;
    case kvxbench::TBenchValue::Boolean:
        p.SetAsBoolean(v.Number != 0);
        break;
    case kvxbench::TBenchValue::Date:
        if (v.Number == 0) {
            p.SetDataType(data::ftDate);
            p.Clear();
        } else {
            p.SetAsDate(v.Number);
        }
        break;
    }
}

// A prepared INSERT of whole rows: its parameters in the columns' order.
class TQueryBenchInserter {
public:
    explicit TQueryBenchInserter(const TQueryBenchEngine& engine) : FQuery(engine.Query(kvxbench::BenchRowInsert(true)))
    {
        FQuery->Prepare();
        if (FQuery->ParamCount() != static_cast<int>(kvxbench::BenchRowColumns().size()))
            throw std::runtime_error("the INSERT has not one parameter per column");
    }

    void Insert(const std::vector<kvxbench::TBenchValue>& row)
    {
        for (std::size_t c = 0; c < row.size(); ++c)
            QueryBenchSetParam(*FQuery->Params()[static_cast<int>(c)], row[c]);
        FQuery->ExecSQL();
    }

private:
    std::unique_ptr<TQUELDAQuery> FQuery;
};

std::string QueryBenchCreateScript()
{
    std::ifstream in(KVX_CREATE_SCRIPT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty())
        throw std::runtime_error("the create script is missing: " KVX_CREATE_SCRIPT);
    return text.str();
}

// Makes the book's tables in `folder` by the create script and inserts the
// book's addresses in one transaction; returns the seconds of the inserts.
double QueryBenchFillEngine(const std::string& folder)
{
    TQueryBenchEngine engine(folder, folder + "/privat-0", "Fill");
    auto create = engine.Query(QueryBenchCreateScript());
    create->ExecSQL();
    create->Close();
    TQueryBenchInserter insert(engine);
    const auto start = Clock::now();
    engine.database->StartTransaction();
    for (int i = 0; i < AddressCount; ++i)
        insert.Insert(kvxbench::BenchRowValues(kvxbench::BenchAddressOf(i, AddressCount), i));
    engine.database->Commit(true);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- SQLite ------------------------------------------------------------------------

// `wal`: the book in WAL mode, else with a rollback journal (deleted at
// each commit, SQLite's default).
sqlite3* QueryBenchOpenSQLite(const std::string& file, bool wal)
{
    sqlite3* db = nullptr;
    kvxbench::BenchSQLiteCheck(sqlite3_open(file.c_str(), &db), db);
    sqlite3_busy_timeout(db, 10000);
    kvxbench::BenchSQLiteCheck(sqlite3_exec(db,
                                            wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                                : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;",
                                            nullptr, nullptr, nullptr),
                               db);
    return db;
}

struct TQueryBenchStatement {
    sqlite3_stmt* S = nullptr;
    TQueryBenchStatement(sqlite3* db, const std::string& sql)
    {
        kvxbench::BenchSQLiteCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &S, nullptr), db);
    }
    ~TQueryBenchStatement() { sqlite3_finalize(S); }
};

double QueryBenchFillSQLite(const std::string& file, bool wal)
{
    sqlite3* db = QueryBenchOpenSQLite(file, wal);
    kvxbench::CreateSQLiteAddresses(db);
    double seconds = 0;
    {
        TQueryBenchStatement insert(db, kvxbench::BenchRowInsert(false));
        const auto start = Clock::now();
        kvxbench::BenchSQLiteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        for (int i = 0; i < AddressCount; ++i) {
            kvxbench::BindSQLiteRow(insert.S, kvxbench::BenchRowValues(kvxbench::BenchAddressOf(i, AddressCount), i));
            kvxbench::BenchSQLiteCheck(sqlite3_step(insert.S), db);
            sqlite3_reset(insert.S);
        }
        kvxbench::BenchSQLiteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    sqlite3_close(db);
    return seconds;
}

// ---- the processes -----------------------------------------------------------------

// What a child did: its operations and seconds, and the lookups that found
// no row or failed.
struct TQueryBenchCount {
    long Done = 0;
    long Missed = 0;
    double Seconds = 0;
    double CpuSeconds = 0;
};

double QueryBenchCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Waits for the parent's go-ahead after reporting ready on stdout.
void QueryBenchReady()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1)
        std::exit(2);
}

// A pseudo-random address of the book (each reader its own sequence).
struct TQueryBenchKeys {
    unsigned long long State;
    explicit TQueryBenchKeys(int seed) : State(0x9E3779B97F4A7C15ull * static_cast<unsigned>(seed + 1)) {}
    std::string Next()
    {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return kvxbench::BenchAddressOf(static_cast<int>((State >> 33) % AddressCount), AddressCount).id;
    }
};

// The writer's n-th new address: designations no book address has.
kvxbench::TBenchAddress QueryBenchNewAddress(long n)
{
    kvxbench::TBenchAddress a = kvxbench::BenchAddressOf(static_cast<int>(n % AddressCount), AddressCount);
    a.id = "Neu, Erika " + std::to_string(n);
    return a;
}

template <typename Step>
TQueryBenchCount QueryBenchLoop(Step&& step)
{
    TQueryBenchCount count;
    const double cpu = QueryBenchCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(RunSeconds);
    while (Clock::now() < end) {
        if (step())
            ++count.Done;
        else
            ++count.Missed;
    }
    count.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    count.CpuSeconds = QueryBenchCpuSeconds() - cpu;
    return count;
}

TQueryBenchCount QueryBenchEngineChild(const std::string& role, const std::string& folder, int number)
{
    TQueryBenchEngine engine(folder, folder + "/privat-" + std::to_string(number + 1),
                             "Bench" + std::to_string(number));
    if (role == "reader") {
        auto lookup = engine.Query("SELECT * FROM Adressen WHERE ID = :ID");
        lookup->Prepare();
        data::TParam& id = *lookup->Params()[0];
        TQueryBenchKeys keys(number);
        QueryBenchReady();
        return QueryBenchLoop([&] {
            try {
                id.SetAsString(keys.Next());
                lookup->Open();
                const bool found = !lookup->Eof() && !lookup->FieldByName("PLZ")->AsString().empty();
                lookup->Close();
                return found;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "reader %d: %s\n", number, e.what());
                lookup->Close();
                return false;
            }
        });
    }
    TQueryBenchInserter insert(engine);
    long n = static_cast<long>(number) * 10000000L;
    QueryBenchReady();
    return QueryBenchLoop([&] {
        try {
            insert.Insert(kvxbench::BenchRowValues(QueryBenchNewAddress(n), static_cast<int>(n % AddressCount)));
            ++n;
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            return false;
        }
    });
}

TQueryBenchCount QueryBenchSQLiteChild(const std::string& role, const std::string& file, int number, bool wal)
{
    sqlite3* db = QueryBenchOpenSQLite(file, wal);
    TQueryBenchCount count;
    {
        if (role == "reader") {
            TQueryBenchStatement lookup(db, "SELECT * FROM Adressen WHERE ID = ?");
            TQueryBenchKeys keys(number);
            QueryBenchReady();
            count = QueryBenchLoop([&] {
                const std::string key = keys.Next();
                sqlite3_bind_text(lookup.S, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
                bool found = false;
                while (sqlite3_step(lookup.S) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(lookup.S); ++c)
                        benchmark::DoNotOptimize(sqlite3_column_text(lookup.S, c));
                    found = true;
                }
                sqlite3_reset(lookup.S);
                return found;
            });
        } else {
            TQueryBenchStatement insert(db, kvxbench::BenchRowInsert(false));
            long n = static_cast<long>(number) * 10000000L;
            QueryBenchReady();
            count = QueryBenchLoop([&] {
                kvxbench::BindSQLiteRow(
                    insert.S, kvxbench::BenchRowValues(QueryBenchNewAddress(n), static_cast<int>(n % AddressCount)));
                const int rc = sqlite3_step(insert.S);
                sqlite3_reset(insert.S);
                ++n;
                return rc == SQLITE_DONE;
            });
        }
    }
    sqlite3_close(db);
    return count;
}

// "--child <engine|sqlite|sqlite-wal> <reader|writer> <book> <number>"
int QueryBenchChild(char** argv)
{
    const std::string side = argv[2], role = argv[3], book = argv[4];
    const int number = std::atoi(argv[5]);
    const TQueryBenchCount count = side == "engine"
                                       ? QueryBenchEngineChild(role, book, number)
                                       : QueryBenchSQLiteChild(role, book, number, side == "sqlite-wal");
    std::printf("%ld %ld %.6f %.6f\n", count.Done, count.Missed, count.Seconds, count.CpuSeconds);
    std::fflush(stdout);
    return 0;
}

// A child started as this program with "--child ...", talking through its
// stdin and stdout.
class TQueryBenchProcess {
public:
    TQueryBenchProcess(const std::string& side, const std::string& role, const std::string& book, int number)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, down[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, up[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, down[1]);
        posix_spawn_file_actions_addclose(&actions, up[0]);
        const std::string numberText = std::to_string(number);
        const char* args[] = {"QueryBench", "--child", side.c_str(), role.c_str(), book.c_str(), numberText.c_str(),
                              nullptr};
        const int rc = posix_spawn(&FPid, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(down[0]);
        ::close(up[1]);
        FTo = down[1];
        FFrom = ::fdopen(up[0], "r");
        if (rc != 0)
            throw std::runtime_error("the child process does not start");
    }
    ~TQueryBenchProcess()
    {
        if (FTo >= 0)
            ::close(FTo);
        if (FFrom != nullptr)
            std::fclose(FFrom);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
    TQueryBenchProcess(const TQueryBenchProcess&) = delete;
    TQueryBenchProcess& operator=(const TQueryBenchProcess&) = delete;

    std::string Line()
    {
        char line[256];
        if (std::fgets(line, sizeof line, FFrom) == nullptr)
            throw std::runtime_error("a child process ended early");
        return line;
    }
    void Go()
    {
        const char go = 'g';
        (void)!::write(FTo, &go, 1);
    }
    TQueryBenchCount Result()
    {
        TQueryBenchCount count;
        if (std::sscanf(Line().c_str(), "%ld %ld %lf %lf", &count.Done, &count.Missed, &count.Seconds,
                        &count.CpuSeconds) != 4)
            throw std::runtime_error("a child process reported nothing");
        return count;
    }

private:
    pid_t FPid = -1;
    int FTo = -1;
    std::FILE* FFrom = nullptr;
};

// ---- the benchmarks ------------------------------------------------------------------

// The sides: the engine, SQLite with a rollback journal (the reference
// of the processes' workloads), SQLite in WAL mode.
enum class TQueryBenchSide { Engine, SQLite, SQLiteWAL };

const char* QueryBenchChildSide(TQueryBenchSide side)
{
    return side == TQueryBenchSide::Engine ? "engine" : side == TQueryBenchSide::SQLite ? "sqlite" : "sqlite-wal";
}

// The book of each side, filled once; its insert seconds.
struct TQueryBenchBook {
    std::string Path;
    double FillSeconds = 0;
};

const TQueryBenchBook& QueryBenchBook(TQueryBenchSide side)
{
    static std::map<TQueryBenchSide, TQueryBenchBook> books;
    TQueryBenchBook& book = books[side];
    if (book.Path.empty()) {
        if (side == TQueryBenchSide::Engine) {
            book.Path = kvxbench::FreshFolder("querybench-engine");
            book.FillSeconds = QueryBenchFillEngine(book.Path);
        } else {
            const bool wal = side == TQueryBenchSide::SQLiteWAL;
            book.Path = kvxbench::FreshFolder(wal ? "querybench-sqlite" : "querybench-sqlite-journal") + "/adressen.db";
            book.FillSeconds = QueryBenchFillSQLite(book.Path, wal);
        }
    }
    return book;
}

void BM_BulkInsert(benchmark::State& state, bool engine)
{
    // The first iteration fills the book the other workloads use.
    bool first = true;
    for (auto _ : state) {
        double seconds = 0;
        if (first) {
            seconds = QueryBenchBook(engine ? TQueryBenchSide::Engine : TQueryBenchSide::SQLiteWAL).FillSeconds;
            first = false;
        } else if (engine) {
            seconds = QueryBenchFillEngine(kvxbench::FreshFolder("querybench-engine-again"));
        } else {
            seconds = QueryBenchFillSQLite(kvxbench::FreshFolder("querybench-sqlite-again") + "/adressen.db", true);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["rows"] = AddressCount;
}

// One run of four readers and a writer per side (the two workloads report
// its two halves).
struct TQueryBenchRun {
    TQueryBenchCount Readers, Writer;
};

const TQueryBenchRun& QueryBenchReadersAndWriter(TQueryBenchSide which, int repetition, bool writer = true)
{
    static std::map<std::tuple<TQueryBenchSide, int, bool>, TQueryBenchRun> runs;
    const auto key = std::make_tuple(which, repetition, writer);
    const auto found = runs.find(key);
    if (found != runs.end())
        return found->second;
    const std::string& book = QueryBenchBook(which).Path;
    const char* side = QueryBenchChildSide(which);
    std::vector<std::unique_ptr<TQueryBenchProcess>> processes;
    for (int r = 0; r < ReaderCount; ++r)
        processes.push_back(std::make_unique<TQueryBenchProcess>(side, "reader", book, r));
    if (writer)
        processes.push_back(std::make_unique<TQueryBenchProcess>(side, "writer", book, ReaderCount + repetition));
    for (auto& p : processes)
        if (p->Line() != "ready\n")
            throw std::runtime_error("a child process is not ready");
    for (auto& p : processes)
        p->Go();
    TQueryBenchRun run;
    for (int r = 0; r < ReaderCount; ++r) {
        const TQueryBenchCount c = processes[r]->Result();
        run.Readers.Done += c.Done;
        run.Readers.Missed += c.Missed;
        run.Readers.Seconds = std::max(run.Readers.Seconds, c.Seconds);
        run.Readers.CpuSeconds += c.CpuSeconds;
    }
    if (writer)
        run.Writer = processes.back()->Result();
    return runs[key] = run;
}

void QueryBenchReport(benchmark::State& state, const TQueryBenchCount& c, const char* rate)
{
    if (c.Done == 0) {
        state.SkipWithError("nothing done");
        return;
    }
    state.counters[rate] = c.Done / c.Seconds;
    state.counters["CPU_us/op"] = c.CpuSeconds * 1e6 / static_cast<double>(c.Done);
    state.counters["missed"] = static_cast<double>(c.Missed);
}

// What a workload of the processes reports: the four readers beside the
// writer, the writer, or four readers with no writer.
enum class TQueryBenchWorkload { Readers, Writer, ReadersAlone };

void BM_Processes(benchmark::State& state, TQueryBenchSide side, TQueryBenchWorkload workload)
{
    // The n-th repetition of the readers and of the writer report one run.
    static std::map<std::pair<TQueryBenchSide, TQueryBenchWorkload>, int> repetitions;
    TQueryBenchCount c;
    for (auto _ : state) {
        const TQueryBenchRun& run = QueryBenchReadersAndWriter(side, repetitions[{side, workload}]++,
                                                               workload != TQueryBenchWorkload::ReadersAlone);
        c = workload == TQueryBenchWorkload::Writer ? run.Writer : run.Readers;
        state.SetIterationTime(c.Done > 0 ? c.Seconds / static_cast<double>(c.Done) : c.Seconds);
    }
    QueryBenchReport(state, c, workload == TQueryBenchWorkload::Writer ? "inserts/s" : "lookups/s");
}

// ---- peak resident memory, one workload per process --------------------------------

constexpr int RssLookupCount = 10000;
constexpr int RssFirstPageRows = 50;

// A line "<field>: <n> kB" of /proc/self/status, in kB (0 when missing).
long QueryBenchStatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// Reads every column of the query's rows (at most `limit`, -1: all); the rows.
long QueryBenchReadRows(TQUELDAQuery& q, long limit)
{
    long rows = 0;
    q.Open();
    for (; !q.Eof() && (limit < 0 || rows < limit); q.Next(), ++rows)
        for (int c = 0; c < q.FieldCount(); ++c)
            benchmark::DoNotOptimize(q.Fields()[c]->AsString());
    q.Close();
    return rows;
}

long QueryBenchReadRows(sqlite3* db, const char* sql, long limit)
{
    TQueryBenchStatement s(db, sql);
    long rows = 0;
    while ((limit < 0 || rows < limit) && sqlite3_step(s.S) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s.S); ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(s.S, c));
        ++rows;
    }
    return rows;
}

const char* const RssFullRead = "SELECT * FROM Adressen";
const char* const RssFirstPage = "SELECT a.* FROM Adressen a ORDER BY a.ID";

// "--rss <engine|sqlite> <workload> <book>": runs the workload and prints
// "<rows> <seconds> <CPU seconds> <peak kB> <after kB>".
int QueryBenchRssChild(char** argv)
{
    const std::string side = argv[2], workload = argv[3], book = argv[4];
    const bool engine = side == "engine";
    const auto start = Clock::now();
    const double cpu = QueryBenchCpuSeconds();
    long rows = 0;
    long afterKb = 0;
    if (workload == "BulkInsert") {
        if (engine) {
            TQueryBenchEngine e(book, book + "/privat-0", "Fill");
            auto create = e.Query(QueryBenchCreateScript());
            create->ExecSQL();
            create->Close();
            TQueryBenchInserter insert(e);
            e.database->StartTransaction();
            for (int i = 0; i < AddressCount; ++i)
                insert.Insert(kvxbench::BenchRowValues(kvxbench::BenchAddressOf(i, AddressCount), i));
            e.database->Commit(true);
            afterKb = QueryBenchStatusKb("VmRSS");
        } else {
            QueryBenchFillSQLite(book, true);
            afterKb = QueryBenchStatusKb("VmRSS");
        }
        rows = AddressCount;
    } else if (engine) {
        TQueryBenchEngine e(book, book + "/privat-rss", "Rss");
        if (workload == "Lookups") {
            auto lookup = e.Query("SELECT * FROM Adressen WHERE ID = :ID");
            lookup->Prepare();
            data::TParam& id = *lookup->Params()[0];
            TQueryBenchKeys keys(7);
            for (int i = 0; i < RssLookupCount; ++i) {
                id.SetAsString(keys.Next());
                rows += QueryBenchReadRows(*lookup, -1);
            }
        } else {
            auto q = e.Query(workload == "FullRead" ? RssFullRead : RssFirstPage);
            rows = QueryBenchReadRows(*q, workload == "FullRead" ? -1 : RssFirstPageRows);
        }
        afterKb = QueryBenchStatusKb("VmRSS");
    } else {
        sqlite3* db = QueryBenchOpenSQLite(book, true);
        if (workload == "Lookups") {
            TQueryBenchStatement lookup(db, "SELECT * FROM Adressen WHERE ID = ?");
            TQueryBenchKeys keys(7);
            for (int i = 0; i < RssLookupCount; ++i) {
                const std::string key = keys.Next();
                sqlite3_bind_text(lookup.S, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
                while (sqlite3_step(lookup.S) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(lookup.S); ++c)
                        benchmark::DoNotOptimize(sqlite3_column_text(lookup.S, c));
                    ++rows;
                }
                sqlite3_reset(lookup.S);
            }
        } else {
            rows = QueryBenchReadRows(db, workload == "FullRead" ? RssFullRead : RssFirstPage,
                                      workload == "FullRead" ? -1 : RssFirstPageRows);
        }
        afterKb = QueryBenchStatusKb("VmRSS");
        sqlite3_close(db);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The high-water mark moves with the process's counters a little late:
    // what it holds now counts too.
    const long peakKb = std::max(QueryBenchStatusKb("VmHWM"), std::max(afterKb, QueryBenchStatusKb("VmRSS")));
    std::printf("%ld %.6f %.6f %ld %ld\n", rows, seconds, QueryBenchCpuSeconds() - cpu, peakKb, afterKb);
    std::fflush(stdout);
    return 0;
}

struct TQueryBenchRss {
    long Rows = 0;
    double Seconds = 0;
    double CpuSeconds = 0;
    long PeakKb = 0;
    long AfterKb = 0;
};

TQueryBenchRss QueryBenchRunRssChild(bool engine, const std::string& workload, const std::string& book)
{
    int up[2];
    if (::pipe(up) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, up[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, up[0]);
    const char* args[] = {"QueryBench", "--rss", engine ? "engine" : "sqlite", workload.c_str(), book.c_str(),
                          nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(up[1]);
    std::FILE* from = ::fdopen(up[0], "r");
    TQueryBenchRss r;
    char line[256] = {};
    const bool got = rc == 0 && std::fgets(line, sizeof line, from) != nullptr &&
                     std::sscanf(line, "%ld %lf %lf %ld %ld", &r.Rows, &r.Seconds, &r.CpuSeconds, &r.PeakKb, &r.AfterKb) == 5;
    std::fclose(from);
    int status = 0;
    if (rc == 0)
        ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the " + workload + " process failed");
    return r;
}

// Each side's book for the reading workloads, filled by a BulkInsert
// process: the first BulkInsert workload's (set), else one of its own.
std::string& QueryBenchRssBook(bool engine, const std::string& set = {})
{
    static std::map<bool, std::string> books;
    std::string& book = books[engine];
    if (book.empty() && !set.empty()) {
        book = set;
        kvxbench::WaitUntilSettled(engine ? set : fs::path(set).parent_path().string());
    }
    if (book.empty()) {
        const std::string folder = kvxbench::FreshFolder(engine ? "rss-engine" : "rss-sqlite");
        const std::string path = engine ? folder : folder + "/adressen.db";
        QueryBenchRunRssChild(engine, "BulkInsert", path);
        kvxbench::WaitUntilSettled(folder);
        book = path;
    }
    return book;
}

// Peak kB per workload and side, for the closing lines.
std::map<std::string, std::map<bool, long>>& QueryBenchRssPeaks()
{
    static std::map<std::string, std::map<bool, long>> peaks;
    return peaks;
}

void BM_PeakRss(benchmark::State& state, bool engine, const std::string& workload)
{
    TQueryBenchRss r;
    for (auto _ : state) {
        std::string book;
        if (workload == "BulkInsert") {
            static int fills = 0;
            const std::string folder = kvxbench::FreshFolder((engine ? "rss-engine-fill-" : "rss-sqlite-fill-") +
                                                             std::to_string(++fills));
            book = engine ? folder : folder + "/adressen.db";
        } else {
            book = QueryBenchRssBook(engine);
        }
        r = QueryBenchRunRssChild(engine, workload, book);
        if (workload == "BulkInsert")
            QueryBenchRssBook(engine, book);
        state.SetIterationTime(r.Seconds);
    }
    state.counters["rows"] = static_cast<double>(r.Rows);
    state.counters["CPU_s"] = r.CpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(r.PeakKb) / 1024.0;
    state.counters["after_MB"] = static_cast<double>(r.AfterKb) / 1024.0;
    long& peak = QueryBenchRssPeaks()[workload][engine];
    peak = std::max(peak, r.PeakKb);
}

const char* const RssWorkloads[] = {"BulkInsert", "Lookups", "FullRead", "FirstPage"};

void QueryBenchPrintRssRatios()
{
    bool heading = false;
    for (const char* workload : RssWorkloads) {
        const auto found = QueryBenchRssPeaks().find(workload);
        if (found == QueryBenchRssPeaks().end() || found->second.count(true) == 0 || found->second.count(false) == 0 ||
            found->second.at(false) <= 0)
            continue;
        if (!heading)
            std::printf("\nPeak RSS engine/SQLite (the highest of the repetitions), %d addresses:\n", AddressCount);
        heading = true;
        const long e = found->second.at(true), s = found->second.at(false);
        std::printf("  %-32s %8.2f  (%.1f MB / %.1f MB)\n", workload, static_cast<double>(e) / static_cast<double>(s),
                    static_cast<double>(e) / 1024.0, static_cast<double>(s) / 1024.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool child = argc > 1 && (std::strcmp(argv[1], "--child") == 0 || std::strcmp(argv[1], "--rss") == 0);
    kvxbench::EngineSettingsFromEnvironment(!child);
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
        return QueryBenchChild(argv);
    if (argc == 5 && std::strcmp(argv[1], "--rss") == 0)
        return QueryBenchRssChild(argv);
    for (const bool engine : {true, false}) {
        const std::string side = engine ? "Engine" : "SQLite";
        benchmark::RegisterBenchmark(("BM_BulkInsert_" + side).c_str(), BM_BulkInsert, engine)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::pair<const char*, TQueryBenchWorkload> workloads[] = {
        {"FourReaders", TQueryBenchWorkload::Readers},
        {"OneWriter", TQueryBenchWorkload::Writer},
        {"FourReadersAlone", TQueryBenchWorkload::ReadersAlone}};
    const std::pair<const char*, TQueryBenchSide> sides[] = {{"_Engine", TQueryBenchSide::Engine},
                                                             {"_SQLite", TQueryBenchSide::SQLite},
                                                             {"_SQLiteWAL", TQueryBenchSide::SQLiteWAL}};
    for (const auto& [suffix, side] : sides)
        for (const auto& [name, workload] : workloads)
            benchmark::RegisterBenchmark(("BM_" + std::string(name) + suffix).c_str(), BM_Processes, side, workload)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    for (const char* workload : RssWorkloads)
        for (const bool engine : {true, false})
            benchmark::RegisterBenchmark(
                ("BM_Memory_" + std::string(engine ? "Engine/Rss" : "SQLite/Rss") + workload).c_str(), BM_PeakRss, engine,
                std::string(workload))
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    kvxbench::TBenchRatioReporter reporter(std::string("libsqlite3 ") + sqlite3_libversion() +
                                           " (synchronous=FULL; BulkInsert in WAL mode, the processes with a "
                                           "rollback journal; SQLiteWAL: the processes in WAL mode, not paired)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    QueryBenchPrintRssRatios();
    benchmark::Shutdown();
    return 0;
}
