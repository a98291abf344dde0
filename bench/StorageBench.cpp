// Side-by-side benchmark of the storage engine and SQLite on an address
// table of 100,000 rows (unique designation, name, postcode, town): bulk
// append in one transaction, point lookup by the unique designation, full
// scan in designation order, and reopening the table to read its first 50
// rows; and filters over a second table of 100,000 rows (town and postcode
// with indexes, the postcode once more without one, a notes text in the
// full-text index): each run activates the filter and reads every row of
// its view. Both commit with a sync of the files and get the same cache
// memory. Prints the ratio engine/SQLite of every workload at the end.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/filters/FilterLink.h"

#include "bench/BenchFolder.h"
#include "bench/BenchRatio.h"
#include "bench/BenchSettings.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// AddressOf relies on this number sharing no factor with 7919, the multiplier that scrambles the
// designations. If it did, two rows would get the same designation and the unique index would
// refuse the second.
constexpr int RowCount = 100000;
// One benchmark iteration covers this many lookups. Both lookup benchmarks multiply by it for
// their items per second, so the reported rate is per lookup and not per iteration.
constexpr int LookupsPerIteration = 1000;
// The engine's buffer memory per table (data 32 KiB, index 64 KiB, BLOB
// 32 KiB); SQLite's page cache gets as much.
constexpr int CacheKiB = 128;

// Row i of the address table; designations arrive in scrambled order.
struct TAddress {
    std::string designation, name, postcode, town;
};

// A pure function of i: the fill and the lookups call it separately and must get the same strings,
// so a lookup can rebuild the designation of any row without keeping the rows in memory.
TAddress AddressOf(int i)
{
    // Multiplying by a number coprime to RowCount makes this a permutation of 0 to 99,999: row 1
    // gets key 7919, row 13 gets 102947 % 100000 = 2947. The product reaches about 792 million
    // here; as a 32-bit int it would overflow from about 271,000 rows on.
    const int key = static_cast<int>((static_cast<long long>(i) * 7919) % RowCount);
    char text[64];
    TAddress a;
    // The zero padding to six digits makes text order equal to key order. The text is 31
    // characters long, well inside the buffer and the field's 150.
    std::snprintf(text, sizeof text, "Adresse %06d Musterfirma GmbH", key);
    a.designation = text;
    std::snprintf(text, sizeof text, "Mustermann %d", i % 997);
    a.name = text;
    // Runs from 10000 to 99998, so it is always five digits. Row 1 gives 10037, and the sequence
    // repeats after 89,999 rows, which lets row 90,000 carry 10037 as well.
    std::snprintf(text, sizeof text, "%05d", 10000 + (i * 37) % 89999);
    a.postcode = text;
    // The remainder spreads the towns evenly: 33,334 rows for the first and 33,333 for each of the
    // other two.
    a.town = i % 3 == 0 ? "Berlin" : (i % 3 == 1 ? "München" : "Köln");
    return a;
}

std::string BenchFolder(const std::string& name)
{
    return kvxbench::FreshFolder(name);
}

// ---- the engine ----------------------------------------------------------------

TQUELDAFieldDefinition Text(std::uint16_t number, const char* name, std::uint16_t length)
{
    // The number given here is how the rest of the code addresses the field: KeyFields entries and
    // PutField calls use it, not the name or the position in the vector.
    TQUELDAFieldDefinition f;
    f.FieldNum = number;
    f.FieldName = name;
    f.DataType = QUELDA_TYPE_STRING;
    f.Length = length;
    return f;
}

// Holds the chain session, database, binding and cursor for the address table in one folder.
// Create has to run once on a new folder before Open or Fill; on a folder that already holds the
// table, Open alone is enough. The class keeps at most one cursor at a time.
class TEngineTable {
public:
    explicit TEngineTable(const std::string& folder)
    {
        // The engine manager is shared by the whole process while these table objects come and go,
        // so only the first one initializes it.
        TQUELDAEngineManager& engine = GetEngineManager();
        if (!engine.Initialized())
            engine.Initialize("quelda.lck");
        FSession = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
        // The downcast relies on the session having been given TQUELDADatabaseManager's own
        // factory one line earlier. The pointer is only borrowed: the destructor never deletes it
        // and lets the session go last.
        FDatabase = static_cast<TQUELDADatabaseManager*>(FSession->OpenDatabase("Bench", folder, false, false, false));
        FBinding = std::make_unique<TQUELDACursorDatabaseLink>(*FDatabase);
    }

    void Create()
    {
        std::vector<TQUELDAFieldDefinition> fields{Text(1, "Bezeichnung", 150), Text(2, "Name", 60),
                                                   Text(3, "PLZ", 10), Text(4, "Ort", 60)};
        // Slot 0 stays empty; the index on the designation sits in slot 1, which is the number
        // Open passes to SelectIndex. Moving it means changing both places.
        TQUELDAIndexSlotArray indexes{};
        indexes[1].IndexName = "ByBezeichnung";
        indexes[1].KeyUnique = true;
        indexes[1].KeyFieldCount = 1;
        indexes[1].KeyFields[0] = 1;
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(*FDatabase, "Adressen", {}, options, true, fields, 1, indexes);
        // Creating hands back an open table manager. It is closed here so that Fill and Open reach
        // the table through a cursor, as they do on a folder built earlier.
        FDatabase->CloseTable(&tm, false, false, false, false);
    }

    // Returns a reference to the cursor this object owns. It ends with the next Open, with Close
    // or with the object, so callers must not keep it beyond that. Selecting index 1 is what gives
    // the ordered scan its designation order and the lookup its key.
    TQUELDACursor& Open()
    {
        FCursor = std::make_unique<TQUELDACursor>(*FBinding);
        FCursor->SetTableName("Adressen");
        FCursor->OpenCursor();
        FCursor->SelectIndex(1);
        FCursor->RefreshRangeAndFilters();
        return *FCursor;
    }

    void Close() { FCursor.reset(); }

    // Writes all rows through one record buffer inside a single transaction, so the measured cost
    // is one commit for 100,000 appends and not one commit per row.
    void Fill()
    {
        TQUELDACursor& cursor = Open();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        FDatabase->StartTransaction(false);
        for (int i = 0; i < RowCount; ++i) {
            const TAddress a = AddressOf(i);
            // The buffer still holds the previous row, so it is reset before the fields of the
            // next one are put in.
            writer.InitRecord(record.data());
            writer.PutField(1, record.data(), Bytes(a.designation));
            writer.PutField(2, record.data(), Bytes(a.name));
            writer.PutField(3, record.data(), Bytes(a.postcode));
            writer.PutField(4, record.data(), Bytes(a.town));
            writer.AppendRecord(record.data(), false);
        }
        FDatabase->CommitTransaction(true, true, false);
        Close();
    }

    // Gives the string's own NUL-terminated buffer, without a copy. The pointer is good only while
    // the string lives unchanged, so it is taken directly in the PutField call. The filter table
    // and the lookup benchmark use it too.
    static const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.c_str()); }

    // Releases in reverse order of construction: the cursor was built on the binding, the binding
    // on the database, and the database came from the session.
    ~TEngineTable()
    {
        FCursor.reset();
        FBinding.reset();
        FSession.reset();
    }

private:
    std::unique_ptr<TQUELDASessionManager> FSession;
    TQUELDADatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FBinding;
    std::unique_ptr<TQUELDACursor> FCursor;
};

// ---- SQLite ------------------------------------------------------------------------

void Check(int rc, sqlite3* db)
{
    // Rows and the end of a statement are ordinary results of sqlite3_step, so they pass as OK
    // does. One check therefore serves open, exec, prepare and step; anything else throws with the
    // connection's last message.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Every SQLite connection of the benchmark is opened here, because synchronous and cache_size
// belong to the connection and not to the file: a connection opened elsewhere would run with the
// library's defaults.
sqlite3* OpenSQLite(const std::string& file)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    // A negative cache_size is read as KiB and a positive one as a number of pages, hence the
    // minus sign before the 128.
    const std::string pragmas = "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-" +
                                std::to_string(CacheKiB) + ";";
    Check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db);
    return db;
}

// Deletes an existing file first, so it can be run again on the same path, as the append benchmark
// does in each iteration. A missing file is no error for fs::remove.
void FillSQLite(const std::string& file)
{
    fs::remove(file);
    sqlite3* db = OpenSQLite(file);
    // The BEGIN stands after the CREATE TABLE, so the table is committed by itself and the
    // transaction holds just the inserts. The UNIQUE on the designation gives SQLite the
    // counterpart of the engine's unique index.
    Check(sqlite3_exec(db,
                       "CREATE TABLE Adressen (AID INTEGER PRIMARY KEY, Bezeichnung VARCHAR(150) UNIQUE, "
                       "Name VARCHAR(60), PLZ VARCHAR(10), Ort VARCHAR(60)); BEGIN;",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Adressen (Bezeichnung, Name, PLZ, Ort) VALUES (?, ?, ?, ?)", -1,
                             &insert, nullptr),
          db);
    for (int i = 0; i < RowCount; ++i) {
        const TAddress a = AddressOf(i);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
        // strings of this iteration's row.
        sqlite3_bind_text(insert, 1, a.designation.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, a.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, a.postcode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, a.town.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db);
        // A statement that has been stepped must be reset before it can take new bindings. The
        // reset keeps the old values, which does no harm since all four are bound again for each
        // row.
        sqlite3_reset(insert);
    }
    // The statement has to be finalized before sqlite3_close, which refuses to close a connection
    // that still has open statements.
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// One prepared statement on its own connection to the file.
class TStatement {
public:
    // FDb is declared before FStatement, so the connection is open by the time the body prepares
    // the statement on it.
    TStatement(const std::string& file, const char* sql) : FDb(OpenSQLite(file))
    {
        Check(sqlite3_prepare_v2(FDb, sql, -1, &FStatement, nullptr), FDb);
    }
    ~TStatement()
    {
        sqlite3_finalize(FStatement);
        sqlite3_close(FDb);
    }
    // A copy would finalize the same statement and close the same connection a second time.
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    sqlite3_stmt* get() const { return FStatement; }

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStatement = nullptr;
};

// ---- the filter table -------------------------------------------------------------
//
// Bezeichnung, PLZ (indexed), PLZFrei (the same value, no index), Ort
// (indexed), Notiz (a short text; one row in a hundred holds the word
// "Zaunkoenig"; the engine's full-text index and SQLite's FTS4 table).

const char* const RareWord = "Zaunkoenig";
// Exactly two of the 100,000 rows carry this postcode, rows 1 and 90,000. The SQLite queries
// repeat the value as a literal, so a change here must be made there too, or the two sides look
// for different rows.
const char* const SearchedPostcode = "10037";

// Row 42 gives "Kunde seit 2002 Rechnung per Post Ansprechpartner 42 Zaunkoenig". The rare word
// falls on rows 42, 142, 242 and so on, 1,000 rows in all, and appears only as a whole word. Word
// search and substring search therefore have to find the same rows.
std::string NoteOf(int i)
{
    std::string note = "Kunde seit " + std::to_string(1990 + i % 30) + " Rechnung per Post Ansprechpartner " +
                       std::to_string(i % 211);
    if (i % 100 == 42)
        note += std::string(" ") + RareWord;
    return note;
}

// Built and released like TEngineTable, but for the table with the indexes that the filters are
// measured against. Create and Fill are run once by EngineFilterFolder; the filter runs only call
// Open on the finished folder.
class TEngineFilterTable {
public:
    explicit TEngineFilterTable(const std::string& folder)
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        if (!engine.Initialized())
            engine.Initialize("quelda.lck");
        FSession = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
        FDatabase = static_cast<TQUELDADatabaseManager*>(FSession->OpenDatabase("Bench", folder, false, false, false));
        FBinding = std::make_unique<TQUELDACursorDatabaseLink>(*FDatabase);
    }
    ~TEngineFilterTable()
    {
        FCursor.reset();
        FBinding.reset();
        FSession.reset();
    }

    void Create()
    {
        std::vector<TQUELDAFieldDefinition> fields{Text(1, "Bezeichnung", 150), Text(2, "PLZ", 10),
                                                   Text(3, "PLZFrei", 10), Text(4, "Ort", 60),
                                                   Text(5, "Notiz", 120)};
        // Neither index is marked unique, because towns and postcodes repeat. PLZFrei, field 3, is
        // left out on purpose of the comparison with the indexed field 2.
        TQUELDAIndexSlotArray indexes{};
        indexes[1].IndexName = "ByOrt";
        indexes[1].KeyFieldCount = 1;
        indexes[1].KeyFields[0] = 4;
        indexes[2].IndexName = "ByPLZ";
        indexes[2].KeyFieldCount = 1;
        indexes[2].KeyFields[0] = 2;
        // The full-text index has a reserved slot of its own and is not part of the index count:
        // CreateTableFiles is told 2, for the town and the postcode.
        indexes[QUELDAFullTextIndexPos].KeyFieldCount = 1;
        indexes[QUELDAFullTextIndexPos].KeyFields[0] = 5;
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(*FDatabase, "Filter", {}, options, true, fields, 2, indexes);
        FDatabase->CloseTable(&tm, false, false, false, false);
    }

    // Selects no index, unlike TEngineTable::Open; RunEngineFilter picks the order itself before
    // it adds a filter.
    TQUELDACursor& Open()
    {
        FCursor = std::make_unique<TQUELDACursor>(*FBinding);
        FCursor->SetTableName("Filter");
        FCursor->OpenCursor();
        return *FCursor;
    }

    void Fill()
    {
        TQUELDACursor& cursor = Open();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        FDatabase->StartTransaction(false);
        for (int i = 0; i < RowCount; ++i) {
            const TAddress a = AddressOf(i);
            const std::string note = NoteOf(i);
            writer.InitRecord(record.data());
            writer.PutField(1, record.data(), TEngineTable::Bytes(a.designation));
            writer.PutField(2, record.data(), TEngineTable::Bytes(a.postcode));
            // The same value goes into fields 2 and 3, so the filters on PLZ and PLZFrei return
            // the same rows and differ only in whether an index exists.
            writer.PutField(3, record.data(), TEngineTable::Bytes(a.postcode));
            writer.PutField(4, record.data(), TEngineTable::Bytes(a.town));
            writer.PutField(5, record.data(), TEngineTable::Bytes(note));
            writer.AppendRecord(record.data(), false);
        }
        FDatabase->CommitTransaction(true, true, false);
        FCursor.reset();
    }

private:
    std::unique_ptr<TQUELDASessionManager> FSession;
    TQUELDADatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FBinding;
    std::unique_ptr<TQUELDACursor> FCursor;
};

// Fills the plain table and the full-text table side by side in one transaction. It needs an
// SQLite library built with FTS4; without it the CREATE VIRTUAL TABLE fails and Check throws.
void FillSQLiteFilter(const std::string& file)
{
    fs::remove(file);
    sqlite3* db = OpenSQLite(file);
    Check(sqlite3_exec(db,
                       "CREATE TABLE Filter (AID INTEGER PRIMARY KEY, Bezeichnung VARCHAR(150), PLZ VARCHAR(10), "
                       "PLZFrei VARCHAR(10), Ort VARCHAR(60), Notiz VARCHAR(120));"
                       "CREATE INDEX ByOrt ON Filter (Ort); CREATE INDEX ByPLZ ON Filter (PLZ);"
                       "CREATE VIRTUAL TABLE FilterText USING fts4 (Notiz); BEGIN;",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* text = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Filter (AID, Bezeichnung, PLZ, PLZFrei, Ort, Notiz) VALUES (?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    Check(sqlite3_prepare_v2(db, "INSERT INTO FilterText (docid, Notiz) VALUES (?, ?)", -1, &text, nullptr), db);
    for (int i = 0; i < RowCount; ++i) {
        const TAddress a = AddressOf(i);
        const std::string note = NoteOf(i);
        // AID is given explicitly so that it equals the docid of the note in FilterText: row 42 is
        // number 43 in both. The text search query joins the two tables on this number.
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_text(insert, 2, a.designation.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, a.postcode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, a.postcode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, a.town.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, note.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
        sqlite3_bind_int(text, 1, i + 1);
        sqlite3_bind_text(text, 2, note.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(text), db);
        sqlite3_reset(text);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(text);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// The static is initialized by the first call and shared by every later one, so the table is built
// once however often the benchmark functions are entered. The table object ends inside the lambda,
// which closes the session before anyone opens the folder again.
std::string EngineFilterFolder()
{
    static const std::string folder = [] {
        const std::string f = BenchFolder("engine-filter");
        TEngineFilterTable t(f);
        t.Create();
        t.Fill();
        return f;
    }();
    return folder;
}

// Built once like the engine's folder; FillSQLiteFilter has closed its connection by the time the
// path is handed out.
std::string SQLiteFilterFile()
{
    static const std::string file = [] {
        const std::string f = BenchFolder("sqlite-filter") + "/filter.db";
        FillSQLiteFilter(f);
        return f;
    }();
    return file;
}

// Activates the filter on a fresh cursor state and reads every row of the
// view; the filter goes again after each run.
void RunEngineFilter(benchmark::State& state, const std::string& condition, std::uint8_t indexPos)
{
    // Getting the folder, opening the table and choosing the order all happen before the loop and
    // stay out of the measured time, including the first call's build of the table.
    TEngineFilterTable t(EngineFilterFolder());
    TQUELDACursor& cursor = t.Open();
    cursor.SelectIndex(indexPos);
    cursor.RefreshRangeAndFilters();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::int64_t rows = 0;
    for (auto _ : state) {
        // AddFilter writes the number of the new filter here; activating and dropping it go by
        // that number.
        std::int32_t handle = 0;
        cursor.AddFilter(condition, nullptr, false, {}, false, true, false, false, handle);
        cursor.ActivateFilter(handle);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK)
            ++rows;
        // Without the drop each run would leave one more filter on the cursor, and later runs
        // would not measure the same work as the first.
        cursor.DropFilter(handle);
    }
    // The average number of rows per run. It lets the reader check that both sides found the same
    // set: 33,333 for the town prefix, 2 for the postcode, 1,000 for the rare word.
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void RunSQLiteFilter(benchmark::State& state, const char* sql)
{
    // Connection and statement are made once, ahead of the timed loop; each run steps the
    // statement to its end and resets it for the next.
    TStatement statement(SQLiteFilterFile(), sql);
    sqlite3_stmt* select = statement.get();
    std::int64_t rows = 0;
    for (auto _ : state) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Fetches a column so that the row's text is really read, and keeps the compiler from
            // dropping the call.
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            ++rows;
        }
        sqlite3_reset(select);
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

// Slot 0 is neither ByOrt (1) nor ByPLZ (2), so the view is not ordered by the filtered field in
// any of the filter runs.
constexpr std::uint8_t PrimaryOrder = 0;

void BM_FilterTownPrefix_Engine(benchmark::State& state)
{
    RunEngineFilter(state, "Ort LIKE 'Mün%'", PrimaryOrder);
}
void BM_FilterTownPrefix_SQLite(benchmark::State& state)
{
    RunSQLiteFilter(state, "SELECT AID, Bezeichnung, PLZ, Ort, Notiz FROM Filter WHERE Ort LIKE 'Mün%'");
}
void BM_FilterPostcodeIndexed_Engine(benchmark::State& state)
{
    RunEngineFilter(state, std::string("PLZ = '") + SearchedPostcode + "'", PrimaryOrder);
}
void BM_FilterPostcodeIndexed_SQLite(benchmark::State& state)
{
    RunSQLiteFilter(state, "SELECT AID, Bezeichnung, PLZ, Ort, Notiz FROM Filter WHERE PLZ = '10037'");
}
void BM_FilterPostcodeNoIndex_Engine(benchmark::State& state)
{
    RunEngineFilter(state, std::string("PLZFrei = '") + SearchedPostcode + "'", PrimaryOrder);
}
void BM_FilterPostcodeNoIndex_SQLite(benchmark::State& state)
{
    RunSQLiteFilter(state, "SELECT AID, Bezeichnung, PLZ, Ort, Notiz FROM Filter WHERE PLZFrei = '10037'");
}
void BM_FilterTextSearch_Engine(benchmark::State& state)
{
    RunEngineFilter(state, std::string("TEXTSEARCH('") + RareWord + "' IN Notiz)", PrimaryOrder);
}
void BM_FilterTextSearch_SQLite(benchmark::State& state)
{
    // The inner query gets the docids from the full-text table, and the outer one fetches the full
    // rows by AID. It returns the same columns as the other SQLite filters.
    RunSQLiteFilter(state, "SELECT f.AID, f.Bezeichnung, f.PLZ, f.Ort, f.Notiz FROM Filter f "
                           "WHERE f.AID IN (SELECT docid FROM FilterText WHERE FilterText MATCH 'Zaunkoenig')");
}
void BM_FilterTextLike_Engine(benchmark::State& state)
{
    // The pattern starts with a wildcard, so there is no fixed prefix to look up. It matches the
    // same 1,000 rows as the text search and shows what the search costs as a substring
    // comparison.
    RunEngineFilter(state, std::string("Notiz LIKE '%") + RareWord + "%'", PrimaryOrder);
}
void BM_FilterTextLike_SQLite(benchmark::State& state)
{
    RunSQLiteFilter(state, "SELECT AID, Bezeichnung, PLZ, Ort, Notiz FROM Filter WHERE Notiz LIKE '%Zaunkoenig%'");
}

// ---- the workloads -------------------------------------------------------------------

std::string EngineFolder()
{
    // The lookup, scan and reopen benchmarks share this one table. They only read it, so no run
    // changes what the next one finds.
    static const std::string folder = [] {
        const std::string f = BenchFolder("engine");
        TEngineTable t(f);
        t.Create();
        t.Fill();
        return f;
    }();
    return folder;
}

std::string SQLiteFile()
{
    static const std::string file = [] {
        const std::string f = BenchFolder("sqlite") + "/adressen.db";
        FillSQLite(f);
        return f;
    }();
    return file;
}

// Resident memory now, and the most the process has held, in MiB.
double ResidentMiB()
{
    // The second number in statm is the resident size in pages: 2,560 pages of 4 KiB come to 10
    // MiB. If the file cannot be opened or read, the result is 0.
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakResidentMiB()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so one division gives MiB. The value is the highest of the
    // process's whole life and never falls, which is why the order of the benchmarks matters to
    // the growth counters.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BulkAppend_Engine(benchmark::State& state)
{
    // Registered first: the process's peak while it runs is the transaction's.
    const double before = ResidentMiB();
    for (auto _ : state) {
        // Each iteration starts from a new folder, and creating and closing the table count
        // towards the measured time along with the fill.
        const std::string folder = BenchFolder("engine-append");
        TEngineTable t(folder);
        t.Create();
        t.Fill();
    }
    state.SetItemsProcessed(state.iterations() * RowCount);
    state.counters["PeakGrowthMiB"] = PeakResidentMiB() - before;
}

void BM_BulkAppend_SQLite(benchmark::State& state)
{
    // The process's peak is SQLite's only when this runs by itself
    // (--benchmark_filter=BulkAppend_SQLite): the engine's append runs first.
    const double before = ResidentMiB();
    // One folder serves all iterations, since FillSQLite removes the old file itself.
    const std::string file = BenchFolder("sqlite-append") + "/adressen.db";
    for (auto _ : state)
        FillSQLite(file);
    state.SetItemsProcessed(state.iterations() * RowCount);
    state.counters["PeakGrowthMiB"] = PeakResidentMiB() - before;
}

void BM_PointLookup_Engine(benchmark::State& state)
{
    TEngineTable t(EngineFolder());
    TQUELDACursor& cursor = t.Open();
    TQUELDARecordWriter writer(cursor);
    TQUELDAIndexSearch search(cursor);
    std::vector<std::uint8_t> wanted(cursor.RecordSize()), found(cursor.RecordSize());
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < LookupsPerIteration; ++i) {
            // Steps through the table 31 rows at a time: rows 0, 31, 62 have the keys 0, 45489 and
            // 90978, so successive lookups land far apart in the index. n runs on across
            // iterations, and as 31 shares no factor with RowCount, 100,000 lookups touch every
            // row once.
            const TAddress a = AddressOf((n++ * 31) % RowCount);
            writer.InitRecord(wanted.data());
            // Only the designation is filled in, as it is the sole key field of the index that
            // Open selected.
            writer.PutField(1, wanted.data(), TEngineTable::Bytes(a.designation));
            if (!search.Find(false, wanted.data(), 0, false, 0, found.data()))
                state.SkipWithError("designation not found");
        }
    }
    state.SetItemsProcessed(state.iterations() * LookupsPerIteration);
}

void BM_PointLookup_SQLite(benchmark::State& state)
{
    TStatement statement(SQLiteFile(), "SELECT AID, Bezeichnung, Name, PLZ, Ort FROM Adressen WHERE Bezeichnung = ?");
    sqlite3_stmt* select = statement.get();
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < LookupsPerIteration; ++i) {
            // The same sequence of rows as on the engine's side, so both look up the same
            // designations in the same order.
            const TAddress a = AddressOf((n++ * 31) % RowCount);
            sqlite3_bind_text(select, 1, a.designation.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select) != SQLITE_ROW)
                state.SkipWithError("designation not found");
            benchmark::DoNotOptimize(sqlite3_column_text(select, 4));
            // Ends the query before the next round binds a new designation; SQLite rejects a bind
            // on a statement that is still being stepped.
            sqlite3_reset(select);
        }
    }
    state.SetItemsProcessed(state.iterations() * LookupsPerIteration);
}

void BM_OrderedScan_Engine(benchmark::State& state)
{
    TEngineTable t(EngineFolder());
    TQUELDACursor& cursor = t.Open();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (auto _ : state) {
        int rows = 0;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK)
            ++rows;
        // Guards the figure: a scan that ended early would look fast, so a wrong count marks the
        // run as failed instead.
        if (rows != RowCount)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * RowCount);
}

void BM_OrderedScan_SQLite(benchmark::State& state)
{
    TStatement statement(SQLiteFile(), "SELECT AID, Bezeichnung, Name, PLZ, Ort FROM Adressen ORDER BY Bezeichnung");
    sqlite3_stmt* select = statement.get();
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(select, 4));
            ++rows;
        }
        sqlite3_reset(select);
        if (rows != RowCount)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * RowCount);
}

void BM_ReopenFirst50_Engine(benchmark::State& state)
{
    const std::string folder = EngineFolder();
    for (auto _ : state) {
        // Session, database and cursor are built and released inside the loop, because opening is
        // what is measured here. The folder was fetched before it, so building the table is not.
        TEngineTable t(folder);
        TQUELDACursor& cursor = t.Open();
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        for (int i = 0; i < 50; ++i)
            if (cursor.GetNextRecord(record.data()) != QUELDA_READOK)
                state.SkipWithError("fewer than 50 rows");
        t.Close();
    }
}

void BM_ReopenFirst50_SQLite(benchmark::State& state)
{
    const std::string file = SQLiteFile();
    for (auto _ : state) {
        TStatement statement(file, "SELECT AID, Bezeichnung, Name, PLZ, Ort FROM Adressen ORDER BY Bezeichnung LIMIT 50");
        int rows = 0;
        while (sqlite3_step(statement.get()) == SQLITE_ROW)
            ++rows;
        if (rows != 50)
            state.SkipWithError("fewer than 50 rows");
    }
}

// Benchmarks run in the order they are registered, and this one must stay first for its peak
// memory figure. The count is fixed at three because each iteration loads all 100,000 rows.
BENCHMARK(BM_BulkAppend_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkAppend_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PointLookup_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLookup_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedScan_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedScan_SQLite)->Unit(benchmark::kMillisecond);
// Reported in microseconds, as are the filters on the indexed postcode: these read at most a few
// dozen rows, the others thousands.
BENCHMARK(BM_ReopenFirst50_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReopenFirst50_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterTownPrefix_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTownPrefix_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPostcodeIndexed_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPostcodeIndexed_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPostcodeNoIndex_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPostcodeNoIndex_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTextSearch_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTextSearch_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTextLike_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTextLike_SQLite)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv)
{
    // Comes before any benchmark runs, since the first table object initializes the engine.
    kvxbench::EngineSettingsFromEnvironment();
    benchmark::Initialize(&argc, argv);
    // Passed to the run in place of the library's default display reporter; the label names the
    // SQLite library actually loaded, not the one whose header was compiled in.
    kvxbench::TBenchRatioReporter reporter(std::string("libsqlite3 ") + sqlite3_libversion());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
