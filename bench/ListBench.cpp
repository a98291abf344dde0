// Side-by-side benchmark of the main window's address list on the offscreen
// platform and SQLite: an address book of 100,000 seeded addresses opened
// by the program's data module. Steps:
//   FirstPage   DataSelect (the list statement, sorted by designation)
//   Search      one keystroke in the address search (a three-letter prefix)
//   SortPLZ     the sort menu's "PLZ" (an index leads with the postcode)
//   SortOrt     the sort menu's "Ort" (no index)
//   FilterOrt   the filter dialog with one town ("Ort 123", 250 addresses;
//               no index on the town): the list of that town's addresses
//   TypeAhead   "Bec" typed into the grid sorted by designation (and
//               "Zim", near the list's end): the grid shows the match
//   MarkOne     the mark of the address at row 97,500 (39/40 of the list)
//               toggled (the grid's current row), until the list is shown
//               with it current
//   MarkClick   the same address's check box clicked in the grid, until
//               the grid has painted it (no SQLite side)
//   MarkOneFiltered  the mark of row 100 of the list filtered by the town
//               toggled (no SQLite side)
//   RemoveMarks "alle Markierungen entfernen" with 1,000 addresses marked,
//               answered with its first button, until the list is shown
//   RemoveMarksMarked  the same from the view "nur markierte Adressen"
// Each step is measured three ways:
//   BM_List_Engine/<step>      as the user sees it: from the user's action
//                              until the grid has painted its first page
//                              (the statement, the main view's refresh, the
//                              grid model's count and rows, Qt's painting);
//   BM_List_EngineData/<step>  the data layer alone: the same statement
//                              opened through the data module's query, the
//                              rows counted as the grid counts them, its
//                              current row taken where the grid takes one,
//                              and as many rows read (every column) as the
//                              grid read, no widget;
//   BM_List_SQLite/<step>      what a list of the same rows needs from
//                              SQLite: the row count the grid's scroll bar
//                              shows (COUNT(*) with the same WHERE; for the
//                              type-ahead the match's place, one per key,
//                              where the grid takes the current row's
//                              number), and the rows the grid read, every
//                              column.
// The ratio lines pair Engine with SQLite (the user's view against the
// data work of a list) and EngineData with SQLite (data work against data
// work). BM_List_Paint/Page times Qt painting the grid's page alone, its
// rows already read (no SQLite side). Both sides sync on commit (the
// engine's commit with forced flush; SQLite synchronous=FULL, rollback
// journal) and get the same cache (the engine's 128 KiB per table; SQLite
// cache_size=-128). Per step the program reports the rows the grid read,
// the rows of the list and the bytes the engine read from its table files.
// KVX_LISTBENCH_ITERATIONS sets the iterations of each step (5; more for a
// profile). The closing lines check the bounds of the user's steps:
// SortOrt at most 2 × SQLite's, RemoveMarks and RemoveMarksMarked at most
// 3 ×, MarkOne, MarkOneFiltered and MarkClick under 100 ms, FilterOrt under
// 1 s; the program ends with 1 when one is missed.
#include "addresses/search/fAdressbuch_Suchen.h"
#include "bench/BenchRatio.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/settings/KVEinstellungen.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"
#include "program/data/KVGrid.h"
#include "app/main/fmain.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "engine/foundation/os/OSFile.h"
#include "platform/rtl/Variant.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "bench/BenchBook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QKeyEvent>
#include <QDialog>
#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QThread>
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include "bench/BenchAddresses.h" // after the SQLite header

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// KVX_LISTBENCH_ADDRESSES sets the book's addresses (100,000; fewer for a
// profile under callgrind). The marked addresses, the marked row and the
// town keep their share of the list.
int ListBenchAddressCount()
{
    static const int count = [] {
        const int wanted = qEnvironmentVariableIntValue("KVX_LISTBENCH_ADDRESSES");
        return wanted >= 1000 ? wanted : 100000;
    }();
    return count;
}
constexpr const char* ListBenchPrefix = "Bec";   // about one address in 40
constexpr const char* ListBenchTown = "Ort 123";   // one address in 400

kvxbench::TBenchAddress ListBenchAddressOf(int i)
{
    return kvxbench::BenchAddressOf(i, ListBenchAddressCount());
}

// Counts what the engine reads from its files.
class TListBenchReads : public kvx::FileSystemWrapper {
public:
    explicit TListBenchReads(kvx::FileSystem& inner) : FileSystemWrapper(inner) {}
    std::int64_t ReadAt(kvx::OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override
    {
        const std::int64_t got = inner().ReadAt(h, buffer, count, offset);
        if (got > 0)
            bytes += got;
        return got;
    }
    std::atomic<std::int64_t> bytes{0};
};

TListBenchReads& ListBenchReads()
{
    static TListBenchReads* reads = new TListBenchReads(kvx::DefaultFileSystem());
    return *reads;
}

// No one answers on the offscreen platform: a message of the program is
// printed and closed with OK. A dialog the step fills in (the filter
// dialog) is given to `Fill` and accepted.
struct TListBenchDialogs : ui::DialogHost {
    std::function<void(QDialog&)> Fill;
    int Exec(QDialog& dialog) override
    {
        if (Fill) {
            Fill(dialog);
            return QDialog::Accepted;
        }
        std::fprintf(stderr, "dialog %s:", dialog.objectName().toUtf8().constData());
        for (QLabel* label : dialog.findChildren<QLabel*>())
            std::fprintf(stderr, " [%s]", label->text().toUtf8().constData());
        std::fprintf(stderr, "\n");
        // A question of the program is answered with its first button.
        if (auto* first = dialog.findChild<QAbstractButton*>("btCustom100")) {
            first->click();
            return dialog.result();
        }
        return QDialog::Accepted;
    }
};

// The program with its address book "Bench", opened and filled once.
struct TListBenchProgram {
    std::unique_ptr<TdmData> module;
    std::unique_ptr<TfrmMain> main;

    TListBenchDialogs dialogs;

    TListBenchProgram()
    {
        module = kvxbench::OpenBenchBook(kvxbench::RunFolder() / "listbench", dialogs);
        Seed();
        main = std::make_unique<TfrmMain>();
        KVProg->FDataBase = "Bench";
        main->resize(1000, 700);
        main->show();
        module->DataSelect();
        main->UpdateMainView();
        QApplication::processEvents();
    }

    void Seed()
    {
        TQUELDAQuery& q = *module->Qy;
        TQUELDADatabase& db = *module->DataBase();
        db.StartTransaction();
        q.Close();
        KVQuerySetSQL(q, "INSERT INTO Adressen (ID, PLZ, Ort, Kategorie, M0) VALUES (:ID, :PLZ, :Ort, :Kategorie, False)");
        q.Prepare();
        for (int i = 0; i < ListBenchAddressCount(); ++i) {
            const kvxbench::TBenchAddress a = ListBenchAddressOf(i);
            KVQueryParam(q, "ID")->SetAsString(a.id);
            KVQueryParam(q, "PLZ")->SetAsString(a.plz);
            KVQueryParam(q, "Ort")->SetAsString(a.ort);
            KVQueryParam(q, "Kategorie")->SetAsString(a.kategorie);
            q.ExecSQL();
        }
        q.Close();
        db.Commit(true);
    }
};

TListBenchProgram& ListBenchProgram()
{
    static TListBenchProgram* program = new TListBenchProgram;
    return *program;
}

// ---- SQLite --------------------------------------------------------------------

void ListBenchCheck(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* ListBenchOpenSQLite(const std::string& file)
{
    sqlite3* db = nullptr;
    ListBenchCheck(sqlite3_open(file.c_str(), &db), db);
    ListBenchCheck(sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-128;",
                                nullptr, nullptr, nullptr),
                   db);
    return db;
}

// The address table with the columns and indexes of the program's.
const std::string& ListBenchSQLiteFile()
{
    static const std::string file = [] {
        const fs::path folder = kvxbench::FreshFolder("listbench-sqlite");
        const std::string path = (folder / "adressen.db").string();
        sqlite3* db = ListBenchOpenSQLite(path);
        kvxbench::CreateSQLiteAddresses(db);
        ListBenchCheck(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        ListBenchCheck(sqlite3_prepare_v2(db, "INSERT INTO Adressen (ID, PLZ, Ort, Kategorie, M0) VALUES (?, ?, ?, ?, 0)",
                                          -1, &insert, nullptr),
                       db);
        for (int i = 0; i < ListBenchAddressCount(); ++i) {
            const kvxbench::TBenchAddress a = ListBenchAddressOf(i);
            sqlite3_bind_text(insert, 1, a.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, a.plz.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, a.ort.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, a.kategorie.c_str(), -1, SQLITE_TRANSIENT);
            ListBenchCheck(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        ListBenchCheck(sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
        return path;
    }();
    return file;
}

// Prepares `sql` (with an optional text parameter) and reads up to `rows`
// rows with every column; returns the rows read.
std::int64_t ListBenchSQLiteRows(sqlite3* db, const char* sql, const char* parameter, std::int64_t rows)
{
    sqlite3_stmt* statement = nullptr;
    ListBenchCheck(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    if (parameter)
        sqlite3_bind_text(statement, 1, parameter, -1, SQLITE_TRANSIENT);
    std::int64_t read = 0;
    while (read < rows && sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
        ++read;
    }
    sqlite3_finalize(statement);
    return read;
}

// The number in the first column of the first row of `sql` (with an
// optional text parameter): a count.
std::int64_t ListBenchSQLiteCount(sqlite3* db, const char* sql, const char* parameter)
{
    sqlite3_stmt* statement = nullptr;
    ListBenchCheck(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    if (parameter)
        sqlite3_bind_text(statement, 1, parameter, -1, SQLITE_TRANSIENT);
    std::int64_t count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// ---- the steps ---------------------------------------------------------------------

struct TListBenchStep {
    const char* Name;
    const char* Sql;          // SQLite's statement for the rows
    const char* Parameter;    // its parameter, or null
    const char* CountSql;     // SQLite's count of the list's rows, or null
    const char* PlaceSql;     // SQLite's place of the match, once per typed key, or null
};

constexpr const char* ListBenchCountAll = "SELECT COUNT(*) FROM Adressen";
constexpr const char* ListBenchPlace = "SELECT COUNT(*) FROM Adressen WHERE ID < ?";

const TListBenchStep ListBenchSteps[] = {
    {"FirstPage", "SELECT a.* FROM Adressen a ORDER BY a.ID", nullptr, ListBenchCountAll, nullptr},
    {"Search",
     "SELECT AID, ID, Name1, Name2, Ort, Strasse, ID AS Eintrag FROM Adressen WHERE LOWER(ID) LIKE LOWER(?) "
     "ORDER BY Eintrag",
     "Bec%", "SELECT COUNT(*) FROM Adressen WHERE LOWER(ID) LIKE LOWER(?)", nullptr},
    {"SortPLZ", "SELECT a.* FROM Adressen a ORDER BY a.PLZ", nullptr, ListBenchCountAll, nullptr},
    {"SortOrt", "SELECT a.* FROM Adressen a ORDER BY a.Ort", nullptr, ListBenchCountAll, nullptr},
    // "Bec" typed into the grid sorted by designation: the list jumps to the
    // first address starting with it and the grid paints its page there.
    // The list is open before the keys (its count is not taken again); each
    // key places the grid's current row.
    {"TypeAhead", "SELECT a.* FROM Adressen a WHERE a.ID >= ? ORDER BY a.ID", ListBenchPrefix, nullptr, ListBenchPlace},
    // The same near the end of the list ("Zimmermann", the last surname).
    {"TypeAheadFar", "SELECT a.* FROM Adressen a WHERE a.ID >= ? ORDER BY a.ID", "Zim", nullptr, ListBenchPlace},
    // The filter dialog with one town: the list of its addresses in the
    // order of their designations.
    {"FilterOrt", "SELECT a.* FROM Adressen a WHERE a.Ort = ? ORDER BY a.ID", ListBenchTown,
     "SELECT COUNT(*) FROM Adressen WHERE Ort = ?", nullptr},
};

// The filter dialog's clause for the town (as TfrmDBFilter builds it).
QString ListBenchTownClause()
{
    return QString("WHERE a.ID IS Not Null\r\nAND a.Ort='") + ListBenchTown + "'\r\n";
}

// The address search's statement, as the search window builds it.
constexpr const char* ListBenchSearchSql = "SELECT AID, ID, Name1, Name2, Ort, Strasse, ID AS Eintrag\n"
                                           "FROM Adressen\n"
                                           "WHERE LOWER(ID) LIKE LOWER(:SuchName)\n"
                                           "ORDER BY Eintrag";

int ListBenchIterations()
{
    const int wanted = qEnvironmentVariableIntValue("KVX_LISTBENCH_ITERATIONS");
    return wanted > 0 ? wanted : 5;
}

// Rows the grid read in the engine's step; the data layer's step and
// SQLite read as many.
std::map<std::string, std::int64_t>& ListBenchGridRows()
{
    static std::map<std::string, std::int64_t> rows;
    return rows;
}

std::int64_t ListBenchWantedRows(const std::string& step)
{
    const auto found = ListBenchGridRows().find(step);
    return found != ListBenchGridRows().end() && found->second > 0 ? found->second : 64;
}

// Puts the list in the order of `sortKey` and shows it, untimed.
void ListBenchShowList(TListBenchProgram& p, const QString& sortKey)
{
    KVProg->DBIndex = sortKey;
    p.module->DataSelect();
    p.main->UpdateMainView();
    QApplication::processEvents();
}

// The rounds of an engine step, the engine's file reads counted: each
// round runs `prepare` untimed, `work` timed and `after` untimed; returns
// the bytes the engine read from its files in the last round's `work`.
template <class TPrepare, class TWork, class TAfter>
std::int64_t ListBenchRounds(benchmark::State& state, TPrepare prepare, TWork work, TAfter after)
{
    kvx::ScopedFileSystem scope(ListBenchReads());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        const std::int64_t before = ListBenchReads().bytes;
        state.ResumeTiming();
        work();
        state.PauseTiming();
        bytes = ListBenchReads().bytes - before;
        after();
        state.ResumeTiming();
    }
    return bytes;
}

// Registers a step of the list's benchmark: milliseconds, the iterations
// of ListBenchIterations.
template <class... TArgs>
void ListBenchRegister(const std::string& name, TArgs&&... args)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<TArgs>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(ListBenchIterations());
}

// Runs `sql` on the data module's work query with the parameters `bind`
// sets, as the list's commands run their statements.
template <class TBind>
void ListBenchCommand(TQUELDAQuery& q, const char* sql, TBind bind)
{
    q.Close();
    q.SetSQLText(sql);
    bind(q);
    q.ExecSQL();
    q.Close();
}

// The address list opened again on the data module's query, as DataSelect
// opens it; returns its rows counted as the grid counts them.
std::int64_t ListBenchOpenList(TQUELDAQuery& list)
{
    list.Close();
    KVQuerySetSQL(list, DataListStatement());
    list.Open();
    return KVGridRowCount(list);
}

void BM_List_Engine(benchmark::State& state, const TListBenchStep& step)
{
    TListBenchProgram& p = ListBenchProgram();
    const std::string name = step.Name;
    const bool typeAhead = name.rfind("TypeAhead", 0) == 0;
    const bool filter = name == "FilterOrt";
    std::unique_ptr<TfrmAdressbuch_Suchen> search;   // the search step's window, one a round
    ui::DataSetModel* model = p.main->dbgDatenModel;
    std::int64_t before = 0;
    std::int64_t gridRows = 0;
    std::int64_t listRows = 0;
    std::int64_t currentRow = -1;   // the grid's row after the type-ahead
    const auto prepare = [&] {
        if (name == "Search") {
            search = std::make_unique<TfrmAdressbuch_Suchen>(p.main.get());
            search->show();
            QApplication::processEvents();
            model = search->dgBenutzerModel;
        } else {
            // The keys of the round before must not extend this round's text.
            if (typeAhead)
                QThread::msleep(static_cast<unsigned long>(QApplication::keyboardInputInterval()) + 50);
            // Each sort step starts from the other order, so every round changes it.
            FilterSQL.clear();
            ListBenchShowList(p, typeAhead || filter || name == "FirstPage" ? "Bezeichnung"
                                 : name == "SortPLZ"                        ? "Nr"
                                                                            : "PLZ");
        }
        before = model->RowsRead();
    };
    const auto work = [&] {
        if (search) {
            search->edSuchName->setText(ListBenchPrefix);
        } else if (typeAhead) {
            for (const QChar c : QString(step.Parameter)) {
                QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(p.main->dbgDaten, &key);
            }
        } else if (name == "FirstPage") {
            p.module->DataSelect();
            p.main->UpdateMainView();
        } else if (filter) {
            p.dialogs.Fill = [](QDialog& dialog) {
                if (auto* town = dialog.findChild<QLineEdit*>("eOrt"))
                    town->setText(ListBenchTown);
            };
            p.main->btFilterClick();
            p.dialogs.Fill = nullptr;
        } else {
            p.main->pmnuSortIDClick(name == "SortPLZ" ? "PLZ" : "Ort");
        }
        QApplication::processEvents();   // the grid paints its page
    };
    const auto after = [&] {
        gridRows = model->RowsRead() - before;
        listRows = model->rowCount();
        if (search) {
            search->hide();
            search.reset();
        } else {
            currentRow = p.main->dbgDaten->currentIndex().row();
        }
        if (filter)
            FilterSQL.clear();
    };
    const std::int64_t bytes = ListBenchRounds(state, prepare, work, after);
    ListBenchGridRows()[name] = gridRows;
    state.counters["grid_rows"] = static_cast<double>(gridRows);
    state.counters["list_rows"] = static_cast<double>(listRows);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
    if (typeAhead)
        state.counters["current_row"] = static_cast<double>(currentRow);
}

// Reads `rows` rows of `list` from record number `start` on (the first
// record where the list cannot be placed by number, as the grid's first
// page), every field as text, and goes back to the current record, as the
// grid's page read does; returns the rows read.
std::int64_t ListBenchReadRows(data::TDataSet& list, int start, std::int64_t rows)
{
    const data::TBookmark mark = list.GetBookmark();
    list.DisableControls();
    if (start > 1)
        list.SetRecNo(start);
    else
        list.First();
    std::int64_t read = 0;
    for (; read < rows && !list.Eof(); ++read, list.Next())
        for (int f = 0; f < list.FieldCount(); ++f)
            benchmark::DoNotOptimize(list.Fields()[f]->AsString());
    list.GotoBookmark(mark);
    list.EnableControls();
    return read;
}

// The first row of the grid's page that holds `row`.
int ListBenchPageStart(std::int64_t row)
{
    return static_cast<int>(row) / ui::DataSetModel::PageSize * ui::DataSetModel::PageSize;
}

// The data layer alone: the data module's query opens the step's statement,
// counts its rows the way the grid counts them (KVGridRowCount), takes the
// current row's number where the grid does (type-ahead) and reads the rows
// the grid read; no widget, no paint.
void BM_List_EngineData(benchmark::State& state, const TListBenchStep& step)
{
    TListBenchProgram& p = ListBenchProgram();
    const std::string name = step.Name;
    const bool typeAhead = name.rfind("TypeAhead", 0) == 0;
    const std::int64_t wanted = ListBenchWantedRows(name);
    TQUELDAQuery& list = *p.module->QYDaten;
    TQUELDAQuery& search = *p.module->QYAuswahl;
    std::int64_t rows = 0;
    std::int64_t listRows = 0;
    std::int64_t currentRow = -1;
    const auto prepare = [&] {
        if (typeAhead) {
            ListBenchShowList(p, "Bezeichnung");
        } else if (name == "FilterOrt") {
            // The whole list first, as in the user's step.
            FilterSQL.clear();
            ListBenchShowList(p, "Bezeichnung");
            FilterSQL = ListBenchTownClause();
        } else if (name != "Search") {
            // The list in the other order first, as in the user's step.
            ListBenchShowList(p, name == "FirstPage" ? "Bezeichnung" : name == "SortPLZ" ? "Nr" : "PLZ");
            KVProg->DBIndex = name == "FirstPage" ? "Bezeichnung" : name == "SortPLZ" ? "PLZ" : "Ort";
        }
    };
    const auto work = [&] {
        if (name == "Search") {
            search.Close();
            KVQuerySetSQL(search, ListBenchSearchSql);
            search.Params().FindParam("SuchName")->SetAsString(std::string(ListBenchPrefix) + "%");
            search.RequestLive = true;   // as the search window opens it
            search.Open();
            search.RequestLive = false;
            listRows = KVGridRowCount(search);
            rows = ListBenchReadRows(search, 1, wanted);
        } else if (typeAhead) {
            // One locate per key, each followed by the current row's number.
            const std::string typed = step.Parameter;
            for (std::size_t n = 1; n <= typed.size(); ++n) {
                list.Locate("ID", rtl::Variant(typed.substr(0, n)),
                            data::TLocateOptions{data::loPartialKey, data::loCaseInsensitive});
                currentRow = list.RecNo() - 1;
            }
            rows = ListBenchReadRows(list, ListBenchPageStart(currentRow) + 1, wanted);
        } else {
            listRows = ListBenchOpenList(list);
            rows = ListBenchReadRows(list, 1, wanted);
        }
    };
    const auto after = [&] {
        if (name == "Search")
            search.Close();
        else if (typeAhead)
            listRows = KVGridRowCount(list);
        FilterSQL.clear();
    };
    const std::int64_t bytes = ListBenchRounds(state, prepare, work, after);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["list_rows"] = static_cast<double>(listRows);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
    if (typeAhead)
        state.counters["current_row"] = static_cast<double>(currentRow);
}

void BM_List_SQLite(benchmark::State& state, const TListBenchStep& step)
{
    sqlite3* db = ListBenchOpenSQLite(ListBenchSQLiteFile());
    const std::int64_t wanted = ListBenchWantedRows(step.Name);
    std::int64_t rows = 0;
    std::int64_t listRows = -1;
    std::int64_t place = -1;
    for (auto _ : state) {
        if (step.CountSql)
            listRows = ListBenchSQLiteCount(db, step.CountSql, step.Parameter);
        if (step.PlaceSql) {
            const std::string typed = step.Parameter;
            for (std::size_t n = 1; n <= typed.size(); ++n)
                place = ListBenchSQLiteCount(db, step.PlaceSql, typed.substr(0, n).c_str());
        }
        rows = ListBenchSQLiteRows(db, step.Sql, step.Parameter, wanted);
    }
    sqlite3_close(db);
    state.counters["rows"] = static_cast<double>(rows);
    if (listRows >= 0)
        state.counters["list_rows"] = static_cast<double>(listRows);
    if (place >= 0)
        state.counters["current_row"] = static_cast<double>(place);
}

// Qt painting the grid's page alone: the list is shown and its page read;
// each round repaints the grid's visible rows from the model's rows.
void BM_List_Paint(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    ListBenchShowList(p, "Bezeichnung");
    const std::int64_t before = p.main->dbgDatenModel->RowsRead();
    for (auto _ : state)
        p.main->dbgDaten->viewport()->repaint();
    state.counters["grid_rows"] = static_cast<double>(p.main->dbgDatenModel->RowsRead() - before);
}

// The mark of one address toggled (the command "M" on the grid's current
// row), the address at row 97,500 of the list sorted by designation: from
// the command until the grid has painted the list again with that address
// as its current row. Each round toggles it back.
int ListBenchMarkRowOf() { return ListBenchAddressCount() / 40 * 39; }

void ListBenchStandOnMarkRow(TListBenchProgram& p)
{
    ListBenchShowList(p, "Bezeichnung");
    p.main->dbgDatenModel->SetCurrentRow(ListBenchMarkRowOf());
    ui::SelectCurrentRow(*p.main->dbgDaten, *p.main->dbgDatenModel);
    QApplication::processEvents();
}

void BM_List_Engine_MarkOne(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    std::int64_t currentRow = -1;
    const std::int64_t bytes = ListBenchRounds(
        state, [&] { ListBenchStandOnMarkRow(p); },
        [&] {
            p.main->acMarkDS->trigger();
            QApplication::processEvents();   // the grid paints the list again
        },
        [&] { currentRow = p.main->dbgDaten->currentIndex().row(); });
    state.counters["current_row"] = static_cast<double>(currentRow);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

// The same address's check box in the grid clicked (the model's check
// state set, as the view sets it on a click), until the grid has painted
// the row again. Each round clicks it back.
void BM_List_Engine_MarkClick(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    ui::DataSetModel& model = *p.main->dbgDatenModel;
    std::int64_t currentRow = -1;
    std::int64_t gridRows = 0;
    std::int64_t before = 0;
    const std::int64_t bytes = ListBenchRounds(
        state,
        [&] {
            ListBenchStandOnMarkRow(p);
            before = model.RowsRead();
        },
        [&] {
            const QModelIndex tick = model.index(ListBenchMarkRowOf(), 0);
            const int checked = model.data(tick, Qt::CheckStateRole).toInt();
            model.setData(tick, checked == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            QApplication::processEvents();   // the grid paints the row again
        },
        [&] {
            currentRow = p.main->dbgDaten->currentIndex().row();
            gridRows = model.RowsRead() - before;
        });
    state.counters["current_row"] = static_cast<double>(currentRow);
    state.counters["grid_rows"] = static_cast<double>(gridRows);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

// The mark of row 100 of the list of one town (the filter dialog's
// clause) toggled, until the list is shown with it current.
void BM_List_Engine_MarkOneFiltered(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    std::int64_t currentRow = -1;
    const std::int64_t bytes = ListBenchRounds(
        state,
        [&] {
            FilterSQL = ListBenchTownClause();
            ListBenchShowList(p, "Bezeichnung");
            p.main->dbgDatenModel->SetCurrentRow(100);
            ui::SelectCurrentRow(*p.main->dbgDaten, *p.main->dbgDatenModel);
            QApplication::processEvents();
        },
        [&] {
            p.main->acMarkDS->trigger();
            QApplication::processEvents();   // the grid paints the row again
        },
        [&] {
            currentRow = p.main->dbgDaten->currentIndex().row();
            FilterSQL.clear();
        });
    state.counters["current_row"] = static_cast<double>(currentRow);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

// The command's statement where it selects the list again (the sort key
// "M", a filter on the mark, an order without an index) on the work
// query, the list opened again, the address found by its key, its row's
// number, the list counted and the page around it read. (On this live
// list the command itself writes through the list's cursor.)
void BM_List_EngineData_MarkOne(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    TQUELDAQuery& list = *p.module->QYDaten;
    std::int64_t currentRow = -1;
    const std::int64_t bytes = ListBenchRounds(
        state, [&] { ListBenchStandOnMarkRow(p); },
        [&] {
            const int aid = list.FieldByName("AID")->AsInteger();
            ListBenchCommand(*p.module->Qy, "Update Adressen SET M0 = (NOT M0) WHERE AID=:AID",
                             [&](TQUELDAQuery& q) { q.ParamByName("AID")->SetAsInteger(aid); });
            benchmark::DoNotOptimize(ListBenchOpenList(list));
            list.Locate("AID", rtl::Variant(aid), {});
            currentRow = list.RecNo() - 1;
            ListBenchReadRows(list, ListBenchPageStart(currentRow) + 1, ui::DataSetModel::PageSize);
        },
        [] {});
    state.counters["current_row"] = static_cast<double>(currentRow);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_List_SQLite_MarkOne(benchmark::State& state)
{
    sqlite3* db = ListBenchOpenSQLite(ListBenchSQLiteFile());
    sqlite3_stmt* at = nullptr;
    ListBenchCheck(sqlite3_prepare_v2(db, "SELECT AID, ID FROM Adressen ORDER BY ID LIMIT 1 OFFSET ?", -1, &at, nullptr),
                   db);
    sqlite3_bind_int(at, 1, ListBenchMarkRowOf());
    ListBenchCheck(sqlite3_step(at), db);
    const std::string aid = reinterpret_cast<const char*>(sqlite3_column_text(at, 0));
    const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(at, 1));
    sqlite3_finalize(at);
    const std::string update = "UPDATE Adressen SET M0 = NOT M0 WHERE AID = " + aid;
    std::int64_t place = -1;
    for (auto _ : state) {
        ListBenchCheck(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), db);
        ListBenchSQLiteCount(db, ListBenchCountAll, nullptr);
        place = ListBenchSQLiteCount(db, ListBenchPlace, id.c_str());
        ListBenchSQLiteRows(db, "SELECT a.* FROM Adressen a WHERE a.ID >= ? ORDER BY a.ID", id.c_str(),
                            ui::DataSetModel::PageSize);
    }
    sqlite3_close(db);
    state.counters["current_row"] = static_cast<double>(place);
}

// "alle Markierungen entfernen": each round marks 1,000 addresses (one in a
// hundred, by number) untimed, then times the command from the user's
// choice until the grid has painted the list again. SQLite clears the same
// marks with one UPDATE (it has no index on the mark either), counts the
// list and reads its first page.
// The marked addresses: one in a hundred, from 40 % of the book on.
std::string ListBenchMarkSome(const char* truth)
{
    const int first = ListBenchAddressCount() / 100 * 40;
    return "UPDATE Adressen SET M0 = " + std::string(truth) + " WHERE AID > " + std::to_string(first) +
           " AND AID <= " + std::to_string(first + ListBenchAddressCount() / 100);
}

// Marks the 1,000 addresses and shows the list sorted by designation.
void ListBenchMarkList(TListBenchProgram& p)
{
    ListBenchCommand(*p.module->Qy, ListBenchMarkSome("True").c_str(), [](TQUELDAQuery&) {});
    ListBenchShowList(p, "Bezeichnung");
}

void BM_List_Engine_RemoveMarks(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    std::int64_t listRows = 0;
    const std::int64_t bytes = ListBenchRounds(
        state, [&] { ListBenchMarkList(p); },
        [&] {
            p.main->acMarkDelete->trigger();
            QApplication::processEvents();   // the grid paints the list again
        },
        [&] { listRows = p.main->dbgDatenModel->rowCount(); });
    state.counters["list_rows"] = static_cast<double>(listRows);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

// The same from the view "nur markierte Adressen": the 1,000 marked
// addresses shown, then the command until the whole list is shown.
void BM_List_Engine_RemoveMarksMarked(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    std::int64_t listRows = 0;
    std::int64_t marked = 0;
    const std::int64_t bytes = ListBenchRounds(
        state,
        [&] {
            ListBenchMarkList(p);
            p.main->mnu2OnlyShowMarked->trigger();
            QApplication::processEvents();
            marked = p.main->dbgDatenModel->rowCount();
        },
        [&] {
            p.main->acMarkDelete->trigger();
            QApplication::processEvents();   // the grid paints the list again
        },
        [&] { listRows = p.main->dbgDatenModel->rowCount(); });
    state.counters["marked_rows"] = static_cast<double>(marked);
    state.counters["list_rows"] = static_cast<double>(listRows);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

// The command's data work (the data module's RemoveAllMarks: its statement
// in one write group), then the list opened again, counted and its first
// page read.
void BM_List_EngineData_RemoveMarks(benchmark::State& state)
{
    TListBenchProgram& p = ListBenchProgram();
    TQUELDAQuery& list = *p.module->QYDaten;
    std::int64_t listRows = 0;
    std::int64_t rows = 0;
    const std::int64_t bytes = ListBenchRounds(
        state, [&] { ListBenchMarkList(p); },
        [&] {
            p.module->RemoveAllMarks();
            listRows = ListBenchOpenList(list);
            rows = ListBenchReadRows(list, 1, 64);
        },
        [] {});
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["list_rows"] = static_cast<double>(listRows);
    state.counters["file_KiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_List_SQLite_RemoveMarks(benchmark::State& state)
{
    sqlite3* db = ListBenchOpenSQLite(ListBenchSQLiteFile());
    for (auto _ : state) {
        state.PauseTiming();
        ListBenchCheck(sqlite3_exec(db, ListBenchMarkSome("1").c_str(), nullptr,
                                    nullptr, nullptr),
                       db);
        state.ResumeTiming();
        ListBenchCheck(sqlite3_exec(db, "UPDATE Adressen SET M0 = 0 WHERE M0 = 1 OR M0 IS NULL", nullptr, nullptr,
                                    nullptr),
                       db);
        ListBenchSQLiteCount(db, ListBenchCountAll, nullptr);
        ListBenchSQLiteRows(db, "SELECT a.* FROM Adressen a ORDER BY a.ID", nullptr, 64);
    }
    sqlite3_close(db);
}

// The ratio lines, then the bounds of the user's steps (as the user sees
// them, the median where runs repeat): a ratio to SQLite's time of the
// same step, or a time.
class TListBenchReporter : public kvxbench::TBenchRatioReporter {
public:
    using TBenchRatioReporter::TBenchRatioReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        TBenchRatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (run.error_occurred || (aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name;
            if (aggregate || FTimes.find(name) == FTimes.end())
                FTimes[name] = run.GetAdjustedRealTime();   // milliseconds: the steps' unit
        }
    }

    void Finalize() override
    {
        TBenchRatioReporter::Finalize();
        struct TBound {
            const char* Step;
            double Ratio;   // at most this times SQLite's time, or
            double Ms;      // at most these milliseconds
        };
        const TBound bounds[] = {
            {"SortOrt", 2, 0},         {"RemoveMarks", 3, 0}, {"RemoveMarksMarked", 3, 0}, {"MarkOne", 0, 100},
            {"MarkOneFiltered", 0, 100}, {"MarkClick", 0, 100}, {"FilterOrt", 0, 1000},
        };
        std::printf("\nBounds of the user's steps (as the user sees them):\n");
        for (const TBound& b : bounds) {
            const auto engine = FTimes.find(std::string("BM_List_Engine/") + b.Step);
            if (engine == FTimes.end())
                continue;
            if (b.Ratio > 0) {
                const std::string sqliteStep =
                    std::string("BM_List_SQLite/") + (std::string(b.Step) == "RemoveMarksMarked" ? "RemoveMarks" : b.Step);
                const auto sqlite = FTimes.find(sqliteStep);
                if (sqlite == FTimes.end() || sqlite->second <= 0)
                    continue;
                const double ratio = engine->second / sqlite->second;
                const bool met = ratio <= b.Ratio;
                FMissed = FMissed || !met;
                std::printf("  %-20s %8.2f x SQLite   bound %.0f x   %s\n", b.Step, ratio, b.Ratio,
                            met ? "met" : "MISSED");
            } else {
                const bool met = engine->second < b.Ms;
                FMissed = FMissed || !met;
                std::printf("  %-20s %8.1f ms         bound %.0f ms   %s\n", b.Step, engine->second, b.Ms,
                            met ? "met" : "MISSED");
            }
        }
    }

    bool Missed() const { return FMissed; }

private:
    std::map<std::string, double> FTimes;
    bool FMissed = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(program);   // the create scripts live among the program's resources
    for (const TListBenchStep& step : ListBenchSteps) {
        ListBenchRegister(std::string("BM_List_Engine/") + step.Name, BM_List_Engine, step);
        ListBenchRegister(std::string("BM_List_EngineData/") + step.Name, BM_List_EngineData, step);
        ListBenchRegister(std::string("BM_List_SQLite/") + step.Name, BM_List_SQLite, step);
    }
    ListBenchRegister("BM_List_Paint/Page", BM_List_Paint);
    ListBenchRegister("BM_List_Engine/MarkOne", BM_List_Engine_MarkOne);
    ListBenchRegister("BM_List_EngineData/MarkOne", BM_List_EngineData_MarkOne);
    ListBenchRegister("BM_List_SQLite/MarkOne", BM_List_SQLite_MarkOne);
    ListBenchRegister("BM_List_Engine/MarkClick", BM_List_Engine_MarkClick);
    ListBenchRegister("BM_List_Engine/MarkOneFiltered", BM_List_Engine_MarkOneFiltered);
    ListBenchRegister("BM_List_Engine/RemoveMarks", BM_List_Engine_RemoveMarks);
    ListBenchRegister("BM_List_EngineData/RemoveMarks", BM_List_EngineData_RemoveMarks);
    ListBenchRegister("BM_List_SQLite/RemoveMarks", BM_List_SQLite_RemoveMarks);
    ListBenchRegister("BM_List_Engine/RemoveMarksMarked", BM_List_Engine_RemoveMarksMarked);
    benchmark::Initialize(&argc, argv);
    // The program links SQLCipher: its SQLite is the one compared against.
    TListBenchReporter reporter(std::string("SQLCipher's SQLite ") + sqlite3_libversion());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Missed() ? 1 : 0;
}
