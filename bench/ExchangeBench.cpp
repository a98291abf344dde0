// The address export and import on a book of 20,000 addresses, on the
// offscreen platform: each exchange format written from the whole book and
// read back into it, every row an update found by its designation. Beside
// them SQLite does the same upsert (the designation under a case-blind
// unique index). Reported per format: rows per second of the export and of
// the import, and the cost of one match in rows read: the time of a
// case-blind Locate of a designation divided by the time per row of a full
// scan of the book.
#include "addresses/exchange/DBExport.h"
#include "addresses/exchange/DBImport.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/core/KVProg.h"
#include "program/settings/KVEinstellungen.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "engine/components/Table.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "bench/BenchBook.h"

#include <QApplication>
#include <QDialog>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Also the bound for the ids that BM_MatchCost looks up, the row count behind each rows_per_s, and
// the total BM_SQLiteUpsert checks against.
constexpr int ExchangeBenchAddresses = 20000;

// Answers every prompt (the success messages) at once.
class TExchangeBenchDialogs final : public ui::DialogHost {
public:
    int Exec(QDialog&) override { return QDialog::Accepted; }
};

// The seeded book and its folder. The order of construction matters: the book is opened first,
// since Seed writes through its query and database.
struct TExchangeBenchProgram {
    std::unique_ptr<TdmData> module;
    fs::path root;

    TExchangeBenchProgram()
    {
        root = kvxbench::RunFolder() / "exchangebench";
        // Static, so the host outlives this constructor for prompts raised later. It is complete
        // before the static in Program() is, so it is also destroyed after it.
        static TExchangeBenchDialogs dialogs;
        module = kvxbench::OpenBenchBook(root, dialogs);
        fs::create_directories(root / "files");
        Seed();
    }

    // Fills the book through one prepared INSERT run once per row inside a single transaction, so
    // there is one commit rather than 20,000.
    void Seed()
    {
        TQUELDAQuery& q = *module->Qy;
        TQUELDADatabase& db = *module->DataBase();
        db.StartTransaction();
        q.Close();
        KVQuerySetSQL(q, "INSERT INTO Adressen (ID, Anrede, Name1, Strasse, HausNr, PLZ, Ort, Telefon1, Email, "
                         "Kategorie, Geburtstag) VALUES (:ID, 'Herr', :Name1, 'Hauptstraße', :HausNr, :PLZ, 'Köln', "
                         ":Telefon1, :Email, 'Kunde', '1980-05-17')");
        q.Prepare();
        for (int i = 0; i < ExchangeBenchAddresses; ++i) {
            const std::string n = std::to_string(i);
            // The number makes each designation unique, and BM_MatchCost rebuilds this same
            // pattern in capitals. Row 1234 becomes "Mustermann, Max (1234)" with HausNr 1234 %
            // 200 + 1 = 35 and PLZ 50000 + 234 = 50234.
            KVQueryParam(q, "ID")->SetAsString("Mustermann, Max (" + n + ")");
            KVQueryParam(q, "Name1")->SetAsString("Max Mustermann " + n);
            KVQueryParam(q, "HausNr")->SetAsString(std::to_string(i % 200 + 1));
            KVQueryParam(q, "PLZ")->SetAsString(std::to_string(50000 + i % 1000));
            KVQueryParam(q, "Telefon1")->SetAsString("0221 " + n);
            KVQueryParam(q, "Email")->SetAsString("max" + n + "@example.de");
            q.ExecSQL();
        }
        q.Close();
        db.Commit(true);
    }
    QString File(const char* name) const { return QString::fromStdString((root / "files" / name).string()); }
};

// Builds the book on the first call and shares it afterwards. The benchmarks call it before their
// timed loops, so seeding is never measured; the first call must come after main has created the
// QApplication.
TExchangeBenchProgram& Program()
{
    static TExchangeBenchProgram program;
    return program;
}

// The values index FormatFiles and are the arguments of BM_Export and BM_Import, so both lists
// must keep the same order. A format added after fmXls would also need the DenseRange bounds
// moved, and its own case, or it falls into the default branch.
enum Format { fmDb, fmXml, fmDbf, fmTxt, fmXls };
const char* const FormatFiles[] = {"bench.db", "bench.xml", "bench.dbf", "bench.txt", "bench.xls"};

void ExportFormat(int format, const QString& file)
{
    switch (format) {
    case fmDb: ExportAddressesSQLite(file); break;
    case fmXml: ExportAddressesXML(file); break;
    case fmDbf: ExportAddressesDBF(file); break;
    case fmTxt: ExportAddressesText(file); break;
    default: ExportAddressesXLS(file); break;
    }
}

void ImportFormat(int format, const QString& file)
{
    switch (format) {
    case fmDb: ImportAddressesSQLite(file); break;
    case fmXml: ImportAddressesXML(file); break;
    case fmDbf: ImportAddressesDBF(file); break;
    // Reads what ExportAddressesText wrote for the same format; the two switches must stay paired,
    // because BM_Import feeds one's file to the other.
    case fmTxt: ImportAddressesCSV(file); break;
    default: ImportAddressesXLS(file); break;
    }
}

void BM_Export(benchmark::State& state)
{
    TExchangeBenchProgram& p = Program();
    const QString file = p.File(FormatFiles[state.range(0)]);
    for (auto _ : state)
        ExportFormat(int(state.range(0)), file);
    state.SetLabel(FormatFiles[state.range(0)]);
    // The library multiplies the value by the iterations and divides by the measured time, which
    // is CPU time as UseRealTime is not set. One pass of 4 s gives 20000 / 4 = 5000 rows per
    // second.
    state.counters["rows_per_s"] =
        benchmark::Counter(double(ExchangeBenchAddresses), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Import(benchmark::State& state)
{
    TExchangeBenchProgram& p = Program();
    const QString file = p.File(FormatFiles[state.range(0)]);
    // Written outside the timed loop, so the import neither depends on BM_Export having run nor
    // includes the cost of the export.
    ExportFormat(int(state.range(0)), file);
    for (auto _ : state)
        ImportFormat(int(state.range(0)), file);
    state.SetLabel(FormatFiles[state.range(0)]);
    state.counters["rows_per_s"] =
        benchmark::Counter(double(ExchangeBenchAddresses), benchmark::Counter::kIsIterationInvariantRate);
}

// The import's match against a full scan: rows read per match.
void BM_MatchCost(benchmark::State& state)
{
    // Needed only for its effect: the book must exist before the table is opened by the names held
    // in KVProg.
    TExchangeBenchProgram& p = Program();
    TQUELDATable t;
    t.SetSessionName(KVProg->DBSessionName.toStdString());
    t.SetDatabaseName(KVProg->DBDataBaseName.toStdString());
    t.SetTableName("Adressen");
    t.Open();
    using Clock = std::chrono::steady_clock;
    double perRow = 0;
    double perMatch = 0;
    int i = 0;
    // Each pass takes its own clock readings, because the benchmark's time covers scan and matches
    // together. The counters keep the values of the last pass.
    for (auto _ : state) {
        const auto a = Clock::now();
        int rows = 0;
        for (t.First(); !t.Eof(); t.Next())
            ++rows;
        const auto b = Clock::now();
        constexpr int Matches = 200;
        // Steps of 97 spread the lookups over the book: the first pass goes from 0 to 199 * 97 =
        // 19303, so no designation repeats.
        for (int k = 0; k < Matches; ++k, i += 97) {
            // The book holds "Mustermann, Max (97)", so the capitals can match only when case is
            // ignored.
            const std::string id = "MUSTERMANN, MAX (" + std::to_string(i % ExchangeBenchAddresses) + ")";
            benchmark::DoNotOptimize(t.Locate("ID", rtl::Variant(id), {data::loCaseInsensitive}));
        }
        const auto c = Clock::now();
        // With an empty table the divisor is 1 instead of 0.
        perRow = std::chrono::duration<double>(b - a).count() / std::max(rows, 1);
        perMatch = std::chrono::duration<double>(c - b).count() / Matches;
    }
    (void)p;
    state.counters["us_per_match"] = perMatch * 1e6;
    // For example, 20000 rows in 0.04 s are 2 µs a row, and 200 matches in 0.002 s are 10 µs each,
    // so a match costs as much as reading 5 rows.
    state.counters["rows_read_per_match"] = perMatch / std::max(perRow, 1e-12);
}

// SQLite doing the same upsert of 20,000 rows, each found by its
// designation under a case-blind unique index, in one transaction. The
// SQLite linked here (SQLCipher's) predates INSERT ... ON CONFLICT, so each
// row is an UPDATE by designation and, when that changed nothing, an
// INSERT; the run checks that every row holds the name it wrote.
void BM_SQLiteUpsert(benchmark::State& state)
{
    TExchangeBenchProgram& p = Program();
    const std::string file = (p.root / "files" / "upsert.sqlite").string();
    // A file left by an earlier run would make CREATE TABLE fail and its rows would remain.
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // NOCASE on the column applies both to its UNIQUE index and to the comparison WHERE ID=?1, so
    // the UPDATE can use that index.
    sqlite3_exec(db,
                 "PRAGMA synchronous=FULL; CREATE TABLE Adressen (AID INTEGER PRIMARY KEY, ID TEXT COLLATE NOCASE UNIQUE,"
                 " Name1 TEXT, Strasse TEXT, HausNr TEXT, PLZ TEXT, Ort TEXT, Telefon1 TEXT, Email TEXT);",
                 nullptr, nullptr, nullptr);
    // Returns null when the statement does not compile; the callers test for that, and
    // sqlite3_finalize accepts null.
    const auto prepare = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            state.SkipWithError(sqlite3_errmsg(db));
        return s;
    };
    // Writes all rows in one transaction. Both statements number their parameters alike, so one
    // loop binds either of them.
    const auto run = [&](int variant) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* update = prepare("UPDATE Adressen SET Name1=?2, Strasse='Hauptstraße', HausNr=?3, PLZ=?4,"
                                       " Ort='Köln', Telefon1=?5, Email=?6 WHERE ID=?1");
        sqlite3_stmt* insert = prepare("INSERT INTO Adressen (ID, Name1, Strasse, HausNr, PLZ, Ort, Telefon1, Email)"
                                       " VALUES (?1, ?2, 'Hauptstraße', ?3, ?4, 'Köln', ?5, ?6)");
        for (int i = 0; update != nullptr && insert != nullptr && i < ExchangeBenchAddresses; ++i) {
            const std::string n = std::to_string(i);
            const std::string id = "Mustermann, Max (" + n + ")";
            // The " *" ending marks which variant wrote the row, which is what count looks for.
            const std::string name = "Max Mustermann " + n + (variant ? " *" : "");
            const std::string hausnr = std::to_string(i % 200 + 1), plz = std::to_string(50000 + i % 1000);
            const std::string tel = "0221 " + n, mail = "max" + n + "@example.de";
            for (sqlite3_stmt* s : {update, insert}) {
                // SQLITE_TRANSIENT makes SQLite copy the text. The INSERT is often bound but not
                // stepped, and would otherwise keep pointers to strings that end with this row.
                sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 3, hausnr.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 4, plz.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 5, tel.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 6, mail.c_str(), -1, SQLITE_TRANSIENT);
            }
            sqlite3_step(update);
            // A stepped statement must be reset before it can be bound again for the next row.
            sqlite3_reset(update);
            // Counts the rows the UPDATE matched, even if their values stayed the same, so 0 means
            // the designation is absent. That holds for each row of the first run; later runs only
            // update.
            if (sqlite3_changes(db) == 0) {
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(update);
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    };
    // The rows written by the last run: all of them, each with its name.
    const auto count = [&](int variant) {
        sqlite3_stmt* s = prepare(variant ? "SELECT COUNT(*) FROM Adressen WHERE Name1 LIKE '% *'"
                                          : "SELECT COUNT(*) FROM Adressen WHERE Name1 NOT LIKE '% *'");
        // Stays -1 if the query fails, which can never equal the expected count.
        int rows = -1;
        if (s != nullptr && sqlite3_step(s) == SQLITE_ROW)
            rows = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return rows;
    };
    run(0);   // the rows exist, as in the book
    // Flipped before each run, so the three iterations write variants 0, 1, 0, and the variable
    // ends on the one count must check.
    int variant = 1;
    for (auto _ : state)
        run(variant ^= 1);
    if (count(variant) != ExchangeBenchAddresses)
        state.SkipWithError("the upsert did not write every row");
    sqlite3_close(db);
    state.counters["rows_per_s"] =
        benchmark::Counter(double(ExchangeBenchAddresses), benchmark::Counter::kIsIterationInvariantRate);
}

// DenseRange includes both ends, giving one run for each of the five formats.
BENCHMARK(BM_Export)->DenseRange(fmDb, fmXls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Import)->DenseRange(fmDb, fmXls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MatchCost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteUpsert)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the QApplication is constructed, as Qt picks its platform there; a value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(program);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
