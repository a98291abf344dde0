// Side-by-side benchmark of the SQL layer and SQLite on an address book of
// 100,000 addresses shaped like the program's: Adressen (AID auto-increment
// key, unique designation ID, PLZ, Ort; indexes on AID, ID and (PLZ, ID)),
// PGruppen with 50 groups and PGruppen_MB with one or two memberships per
// address. Each query is timed from the statement text until every row of
// its result has been read: the postcode prefix ordered by designation, the
// case-blind designation search, the group join, two groupings by town and
// DISTINCT town, chained joins of 3, 6 and 12 tables of 1,000 rows, joins
// of 3, 7, 27 and 62 tables of 10 rows in the SQL logic tests' shape, and
// the statements an index bounds: a lookup by designation, the first page
// of 50 rows in designation order, every row in that order (canned), a
// designation prefix, and an UPDATE of 11 % of the rows, alone and inside a transaction of the caller, and a
// DELETE of the same rows inside a transaction that is rolled back (so
// every run deletes them again); and a new process's first page (a session
// of its own opens the book and reads the first 50 rows of the list); and
// statements that read every record (no index serves them): a count of the
// marked addresses (M0, one in a hundred), the marks set again where they
// are set (as the list's "alle Markierungen entfernen" finds them), a town
// compared in the WHERE, and all rows sorted by town. KVX_SQLBENCH_ADDRESSES sets the number of
// addresses (default 100,000; 1,000,000 for the scale runs). Both sides sync their files on commit and get the same
// cache memory as in the storage benchmark. SQLite is the machine's
// libsqlite3. Also: CREATE INDEX over every address (dropped again), and
// the bulk changes of the public SQL logic tests on tables tab0 .. tab2 of
// 10,000 rows with four indexes each (INSERT ... SELECT of a whole table,
// an UPDATE and a DELETE of a range, each rolled back) and their compound
// SELECTs (UNION, UNION ALL, EXCEPT, INTERSECT; one on tables of 10 rows). Prints
// engine/SQLite per query at the end.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"

#include "bench/BenchFolder.h"
#include "bench/BenchRatio.h"
#include "bench/BenchSettings.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The addresses of the book: KVX_SQLBENCH_ADDRESSES, else 100,000 (at
// most 1,000,000: the designations have six digits).
const int AddressCount = [] {
    const char* text = std::getenv("KVX_SQLBENCH_ADDRESSES");
    const long wanted = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return wanted >= 1000 && wanted <= 1000000 ? static_cast<int>(wanted) : 100000;
}();
// The locale of the engine's tables: KVX_SQLBENCH_LOCALE (the program's
// books use 1031, whose texts compare by collation), else 0 (bytewise).
// SQLite keeps its bytewise collation either way.
const std::int32_t SqlBenchLocale = [] {
    const char* text = std::getenv("KVX_SQLBENCH_LOCALE");
    return text != nullptr ? static_cast<std::int32_t>(std::strtol(text, nullptr, 10)) : 0;
}();
constexpr int GroupCount = 50;
constexpr int CacheKiB = 128; // as the storage benchmark

struct TSqlBenchAddress {
    std::string id, plz, ort;
    bool marked = false; // one in a hundred
};

TSqlBenchAddress SqlBenchAddressOf(int i)
{
    const int key = static_cast<int>((static_cast<long long>(i) * 7919) % AddressCount);
    char text[64];
    TSqlBenchAddress a;
    std::snprintf(text, sizeof text, "Mustermann %06d, Erika", key);
    a.id = text;
    std::snprintf(text, sizeof text, "%05d", 10000 + (i * 37) % 89999);
    a.plz = text;
    std::snprintf(text, sizeof text, "Ort %03d", (i * 13) % 400);
    a.ort = text;
    a.marked = i % 100 == 0;
    return a;
}

// The groups of address i (AID i + 1): one, every third address two.
std::vector<int> SqlBenchGroupsOf(int i)
{
    std::vector<int> groups{i % GroupCount + 1};
    if (i % 3 == 0)
        groups.push_back((i / 3) % GroupCount + 1);
    if (groups.size() == 2 && groups[0] == groups[1])
        groups.pop_back();
    return groups;
}

std::string SqlBenchGroupName(int id)
{
    return id == 7 ? "Verein" : "Gruppe " + std::to_string(id);
}

std::string SqlBenchFolder(const std::string& name)
{
    return kvxbench::FreshFolder("sqlbench-" + name);
}

// The queries, the same text on both sides.
struct TSqlBenchQuery {
    const char* Name;
    const char* Sql;
    // Rows read (a page of a list): -1 every row of the result.
    int Rows = -1;
    // Inside a transaction of the caller: 0 none, 1 committed, 2 rolled back.
    int Transaction = 0;
    // SQLite's text where the engine's has words of its own; null: the same.
    const char* SQLiteSql = nullptr;
    // The engine's result live on the table's own cursor where it can be
    // (as the program's list asks for it); else canned.
    bool Live = false;
};

// Joins of 3, 6 and 12 tables J1..Jn of 1,000 rows (k a permutation of
// 0..999 with an index, v = k mod 100), chained on k, listed backwards and
// with their conditions out of order: the optimiser picks the order.
constexpr int JoinTableCount = 12;
constexpr int JoinRowCount = 1000;

int SqlBenchJoinKey(int table, int i)
{
    return (i * 7 + table * 31) % JoinRowCount;
}

const char* SqlBenchJoinSql(int tables)
{
    static std::map<int, std::string> texts;
    std::string& text = texts[tables];
    if (!text.empty())
        return text.c_str();
    text = "SELECT J1.v, J" + std::to_string(tables) + ".k FROM ";
    for (int t = tables; t >= 1; --t)
        text += "J" + std::to_string(t) + (t > 1 ? ", " : "");
    text += " WHERE J1.v < 10";
    for (int step = 0; step < tables - 1; ++step) {
        const int t = 1 + (step * 3) % (tables - 1); // every link once, out of order
        text += " AND J" + std::to_string(t + 1) + ".k = J" + std::to_string(t) + ".k";
    }
    return text.c_str();
}

// Joins in the shape of the public SQL logic tests' many-table joins: tables
// t1 .. t64 of 10 rows (aN INTEGER PRIMARY KEY 1..10, bN a permutation of
// 1..10, cN, xN a text), a chain aK = bK+1 over the first n tables, the
// tables and the conditions listed in a shuffled order; every xN selected,
// 10 result rows.
constexpr int ChainTableCount = 64;
constexpr int ChainRowCount = 10;

int SqlBenchChainB(int table, int i)
{
    return (i * 3 + table) % ChainRowCount + 1;
}

// A fixed shuffle (the same text for both sides and every run).
std::vector<int> SqlBenchShuffled(int count, unsigned seed)
{
    std::vector<int> order;
    for (int i = 0; i < count; ++i)
        order.push_back(i);
    for (int i = count - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[static_cast<std::size_t>(i)], order[(seed >> 8) % static_cast<unsigned>(i + 1)]);
    }
    return order;
}

const char* SqlBenchChainSql(int tables)
{
    static std::map<int, std::string> texts;
    std::string& text = texts[tables];
    if (!text.empty())
        return text.c_str();
    text = "SELECT ";
    for (int t = 1; t <= tables; ++t)
        text += "x" + std::to_string(t) + (t < tables ? ", " : "");
    text += " FROM ";
    const std::vector<int> from = SqlBenchShuffled(tables, 7u + static_cast<unsigned>(tables));
    for (std::size_t i = 0; i < from.size(); ++i)
        text += "t" + std::to_string(from[i] + 1) + (i + 1 < from.size() ? ", " : "");
    text += " WHERE ";
    const std::vector<int> links = SqlBenchShuffled(tables - 1, 11u * static_cast<unsigned>(tables));
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string k = std::to_string(links[i] + 1), next = std::to_string(links[i] + 2);
        // Half of the equalities written the other way round.
        text += links[i] % 2 == 0 ? "a" + k + " = b" + next : "b" + next + " = a" + k;
        text += i + 1 < links.size() ? " AND " : "";
    }
    return text.c_str();
}

// Bulk changes on tables shaped like those of the public SQL logic tests:
// tab0 .. tab2 of 10,000 rows (pk, col0 .. col5), each with four secondary
// indexes (col0, col1, col3, col4). tab1 and tab2 start empty and full.
constexpr int LogicRowCount = 10000;
constexpr int LogicTableCount = 3;

struct TSqlBenchLogicRow {
    std::int32_t pk, col0, col3;
    double col1, col4;
    std::string col2, col5;
};

TSqlBenchLogicRow SqlBenchLogicRowOf(int i)
{
    const std::int32_t r = static_cast<std::int32_t>((static_cast<long long>(i) * 48271) % 99991);
    return {i, r % 1000, (r * 7) % 100000, r / 100.0, (r % 9973) / 10.0, "t" + std::to_string(r % 5003),
            "u" + std::to_string(r % 7001)};
}

const TSqlBenchQuery SqlBenchQueries[] = {
    {"PlzPrefixOrdered", "SELECT a.* FROM Adressen a WHERE a.PLZ LIKE '1%' ORDER BY a.ID"},
    {"NameSearch", "SELECT a.* FROM Adressen a WHERE LOWER(a.ID) LIKE LOWER('%mann 0123%')"},
    {"GroupJoin", "SELECT a.AID, a.ID FROM Adressen a JOIN PGruppen_MB g ON (a.AID=g.PID) "
                  "JOIN PGruppen p ON (g.GID=p.ID) WHERE p.Bezeichnung = 'Verein'"},
    {"CountByOrt", "SELECT Ort, COUNT(*) FROM Adressen GROUP BY Ort"},
    {"GroupByOrtOrdered", "SELECT Ort FROM Adressen GROUP BY Ort ORDER BY Ort"},
    {"DistinctOrt", "SELECT DISTINCT Ort FROM Adressen"},
    {"Join3", SqlBenchJoinSql(3)},
    {"Join6", SqlBenchJoinSql(6)},
    {"Join12", SqlBenchJoinSql(12)},
    {"ChainJoin3", SqlBenchChainSql(3)},
    {"ChainJoin7", SqlBenchChainSql(7)},
    {"ChainJoin27", SqlBenchChainSql(27)},
    {"ChainJoin62", SqlBenchChainSql(62)},
    // A statement bounded by an index: a key, a page of the list in key
    // order, a designation prefix, and 11 % of the rows changed (each row
    // gets its own value back, so every run does the same work).
    {"PointLookup", "SELECT a.* FROM Adressen a WHERE a.ID = 'Mustermann 012345, Erika'"},
    {"FirstPage", "SELECT a.* FROM Adressen a ORDER BY a.ID", 50},
    // The same on the table held alone: the result stores its rows as they
    // are read.
    {"FirstPageExclusive", "SELECT a.* FROM Adressen a EXCLUSIVE ORDER BY a.ID", 50, 0,
     "SELECT a.* FROM Adressen a ORDER BY a.ID"},
    // Every row of the list canned and read to the end: the copy of the
    // whole table in designation order.
    {"CannedAll", "SELECT a.* FROM Adressen a ORDER BY a.ID"},
    {"IdPrefix", "SELECT a.* FROM Adressen a WHERE a.ID LIKE 'Mustermann 0123%'"},
    {"Update11Percent", "UPDATE Adressen SET Ort = Ort WHERE PLZ LIKE '1%'"},
    {"Update11PercentInTransaction", "UPDATE Adressen SET Ort = Ort WHERE PLZ LIKE '1%'", -1, 1},
    {"Delete11PercentRolledBack", "DELETE FROM Adressen WHERE PLZ LIKE '1%'", -1, 2},
    // Every record read: no index on M0 or Ort.
    {"CountMarked", "SELECT COUNT(*) FROM Adressen WHERE M0 = True"},
    {"UpdateMarked", "UPDATE Adressen SET M0 = True WHERE M0 = True OR M0 IS NULL", -1, 0,
     "UPDATE Adressen SET M0 = 1 WHERE M0 = 1 OR M0 IS NULL"},
    {"WhereOrt", "SELECT a.* FROM Adressen a WHERE a.Ort = 'Ort 007'"},
    {"SortByOrt", "SELECT a.* FROM Adressen a ORDER BY a.Ort"},
    // Its first page, as the list shows it: the rows wait in the sort and
    // only the page's rows go into the result.
    {"SortByOrtFirstPage", "SELECT a.* FROM Adressen a ORDER BY a.Ort", 64},
    // The reference of the sorts above: every row of the table read once,
    // live on the table's cursor, to the end.
    {"ReadAll", "SELECT a.* FROM Adressen a", -1, 0, nullptr, true},
    // The logic tests' bulk changes, each rolled back so that every run
    // does the same work.
    {"LogicInsertSelect", "INSERT INTO tab1 SELECT * FROM tab0", -1, 2},
    {"LogicUpdate", "UPDATE tab2 SET col0 = col0 + 1 WHERE col3 <= 50000", -1, 2},
    {"LogicDelete", "DELETE FROM tab2 WHERE col3 <= 78747", -1, 2},
    // The logic tests' compound SELECTs: two parts of a few thousand rows
    // each merged by their values, one ordered by the compound, and the
    // same on tables of 10 rows, where the merge's fixed cost is all.
    {"LogicUnion", "SELECT pk FROM tab0 WHERE col0 > 500 UNION SELECT pk FROM tab2 WHERE col3 < 50000"},
    {"LogicUnionAll", "SELECT col0 FROM tab0 WHERE col3 < 50000 UNION ALL SELECT col0 FROM tab2 WHERE col0 > 500"},
    {"LogicExcept", "SELECT col0, col2 FROM tab0 WHERE col3 < 70000 EXCEPT SELECT col0, col2 FROM tab2 WHERE col0 > 300"},
    {"LogicIntersect", "SELECT pk, col0 FROM tab0 WHERE col0 < 600 INTERSECT SELECT pk, col0 FROM tab2 WHERE col3 < 50000"},
    {"LogicUnionOrdered", "SELECT col0 FROM tab0 WHERE col3 < 50000 UNION SELECT col3 FROM tab2 WHERE col0 > 900 ORDER BY 1"},
    {"LogicUnionSmall", "SELECT b1 FROM t1 WHERE c1 > 20 UNION SELECT b2 FROM t2 WHERE c2 < 80 "
                        "EXCEPT SELECT a3 FROM t3 WHERE a3 < 4 INTERSECT SELECT b4 FROM t4"},
};

// ---- the engine ----------------------------------------------------------------

TQUELDAFieldDefinition SqlBenchField(std::uint16_t number, const char* name, std::uint8_t type,
                                     std::uint16_t length = 0, std::uint8_t subType = 0)
{
    TQUELDAFieldDefinition f;
    f.FieldNum = number;
    f.FieldName = name;
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    return f;
}

const std::uint8_t* SqlBenchBytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.c_str());
}

class TSqlBenchEngine {
public:
    explicit TSqlBenchEngine(const std::string& folder) : FFolder(folder)
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        if (!engine.Initialized())
            engine.Initialize("quelda.lck");
        FSession = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
        FSession->SetPrivateDirectory(folder + "/");
        FDatabase = static_cast<TQUELDADatabaseManager*>(FSession->OpenDatabase("Bench", folder, false, false, false));
        FBinding = std::make_unique<TQUELDACursorDatabaseLink>(*FDatabase);
    }

    void Fill()
    {
        std::vector<TQUELDAFieldDefinition> adressen{
            SqlBenchField(1, "AID", QUELDA_TYPE_INTEGER, 0, 29), SqlBenchField(2, "ID", QUELDA_TYPE_STRING, 150),
            SqlBenchField(3, "PLZ", QUELDA_TYPE_STRING, 10), SqlBenchField(4, "Ort", QUELDA_TYPE_STRING, 60),
            SqlBenchField(5, "M0", QUELDA_TYPE_BOOLEAN)};
        TQUELDAIndexSlotArray indexes{};
        indexes[0].KeyUnique = true;
        indexes[0].KeyFieldCount = 1;
        indexes[0].KeyFields[0] = 1;
        indexes[1].IndexName = "ByID";
        indexes[1].KeyUnique = true;
        indexes[1].KeyFieldCount = 1;
        indexes[1].KeyFields[0] = 2;
        indexes[2].IndexName = "ByPLZ";
        indexes[2].KeyFieldCount = 2;
        indexes[2].KeyFields[0] = 3;
        indexes[2].KeyFields[1] = 2;
        Create("Adressen", adressen, 2, indexes);

        std::vector<TQUELDAFieldDefinition> gruppen{SqlBenchField(1, "ID", QUELDA_TYPE_INTEGER),
                                                    SqlBenchField(2, "Bezeichnung", QUELDA_TYPE_STRING, 40)};
        TQUELDAIndexSlotArray groupIndexes{};
        groupIndexes[0].KeyUnique = true;
        groupIndexes[0].KeyFieldCount = 1;
        groupIndexes[0].KeyFields[0] = 1;
        Create("PGruppen", gruppen, 0, groupIndexes);

        std::vector<TQUELDAFieldDefinition> members{SqlBenchField(1, "PID", QUELDA_TYPE_INTEGER),
                                                    SqlBenchField(2, "GID", QUELDA_TYPE_INTEGER)};
        TQUELDAIndexSlotArray memberIndexes{};
        memberIndexes[1].IndexName = "ByPID";
        memberIndexes[1].KeyFieldCount = 1;
        memberIndexes[1].KeyFields[0] = 1;
        memberIndexes[2].IndexName = "ByGID";
        memberIndexes[2].KeyFieldCount = 1;
        memberIndexes[2].KeyFields[0] = 2;
        Create("PGruppen_MB", members, 2, memberIndexes);

        Append("Adressen", AddressCount, [](TQUELDARecordWriter& writer, std::uint8_t* record, int i) {
            const TSqlBenchAddress a = SqlBenchAddressOf(i);
            writer.PutField(2, record, SqlBenchBytes(a.id));
            writer.PutField(3, record, SqlBenchBytes(a.plz));
            writer.PutField(4, record, SqlBenchBytes(a.ort));
            const std::uint8_t mark[2] = {a.marked ? std::uint8_t{1} : std::uint8_t{0}, 0};
            writer.PutField(5, record, mark);
        });
        Append("PGruppen", GroupCount, [](TQUELDARecordWriter& writer, std::uint8_t* record, int i) {
            const std::int32_t id = i + 1;
            writer.PutField(1, record, reinterpret_cast<const std::uint8_t*>(&id));
            writer.PutField(2, record, SqlBenchBytes(SqlBenchGroupName(id)));
        });
        std::vector<std::pair<std::int32_t, std::int32_t>> memberships;
        for (int i = 0; i < AddressCount; ++i)
            for (int group : SqlBenchGroupsOf(i))
                memberships.emplace_back(i + 1, group);
        for (int t = 1; t <= JoinTableCount; ++t) {
            std::vector<TQUELDAFieldDefinition> join{SqlBenchField(1, "k", QUELDA_TYPE_INTEGER),
                                                     SqlBenchField(2, "v", QUELDA_TYPE_INTEGER)};
            TQUELDAIndexSlotArray joinIndexes{};
            joinIndexes[1].IndexName = "ByK";
            joinIndexes[1].KeyFieldCount = 1;
            joinIndexes[1].KeyFields[0] = 1;
            const std::string name = "J" + std::to_string(t);
            Create(name.c_str(), join, 1, joinIndexes);
            Append(name.c_str(), JoinRowCount, [t](TQUELDARecordWriter& writer, std::uint8_t* record, int i) {
                const std::int32_t k = SqlBenchJoinKey(t, i);
                const std::int32_t v = k % 100;
                writer.PutField(1, record, reinterpret_cast<const std::uint8_t*>(&k));
                writer.PutField(2, record, reinterpret_cast<const std::uint8_t*>(&v));
            });
        }
        for (int t = 1; t <= ChainTableCount; ++t) {
            const std::string n = std::to_string(t);
            const std::string a = "a" + n, b = "b" + n, c = "c" + n, x = "x" + n;
            std::vector<TQUELDAFieldDefinition> chain{
                SqlBenchField(1, a.c_str(), QUELDA_TYPE_INTEGER), SqlBenchField(2, b.c_str(), QUELDA_TYPE_INTEGER),
                SqlBenchField(3, c.c_str(), QUELDA_TYPE_INTEGER), SqlBenchField(4, x.c_str(), QUELDA_TYPE_STRING, 40)};
            TQUELDAIndexSlotArray chainIndexes{};
            chainIndexes[0].KeyUnique = true;
            chainIndexes[0].KeyFieldCount = 1;
            chainIndexes[0].KeyFields[0] = 1;
            const std::string name = "t" + n;
            Create(name.c_str(), chain, 0, chainIndexes);
            Append(name.c_str(), ChainRowCount, [t](TQUELDARecordWriter& writer, std::uint8_t* record, int i) {
                const std::int32_t av = i + 1, bv = SqlBenchChainB(t, i), cv = (i * 7 + t) % 100;
                const std::string xv = "table t" + std::to_string(t) + " row " + std::to_string(i + 1);
                writer.PutField(1, record, reinterpret_cast<const std::uint8_t*>(&av));
                writer.PutField(2, record, reinterpret_cast<const std::uint8_t*>(&bv));
                writer.PutField(3, record, reinterpret_cast<const std::uint8_t*>(&cv));
                writer.PutField(4, record, SqlBenchBytes(xv));
            });
        }
        for (int t = 0; t < LogicTableCount; ++t) {
            std::vector<TQUELDAFieldDefinition> logic{
                SqlBenchField(1, "pk", QUELDA_TYPE_INTEGER),    SqlBenchField(2, "col0", QUELDA_TYPE_INTEGER),
                SqlBenchField(3, "col1", QUELDA_TYPE_FLOAT),    SqlBenchField(4, "col2", QUELDA_TYPE_STRING, 40),
                SqlBenchField(5, "col3", QUELDA_TYPE_INTEGER),  SqlBenchField(6, "col4", QUELDA_TYPE_FLOAT),
                SqlBenchField(7, "col5", QUELDA_TYPE_STRING, 40)};
            TQUELDAIndexSlotArray logicIndexes{};
            logicIndexes[0].KeyUnique = true;
            logicIndexes[0].KeyFieldCount = 1;
            logicIndexes[0].KeyFields[0] = 1;
            const std::uint16_t indexed[] = {2, 3, 5, 6};
            for (int k = 0; k < 4; ++k) {
                logicIndexes[k + 1].IndexName = "idx_" + std::to_string(t) + "_" + std::to_string(k);
                logicIndexes[k + 1].KeyFieldCount = 1;
                logicIndexes[k + 1].KeyFields[0] = indexed[k];
            }
            const std::string name = "tab" + std::to_string(t);
            Create(name.c_str(), logic, 4, logicIndexes);
            if (t == 1)
                continue;
            Append(name.c_str(), LogicRowCount, [](TQUELDARecordWriter& writer, std::uint8_t* record, int i) {
                const TSqlBenchLogicRow r = SqlBenchLogicRowOf(i);
                writer.PutField(1, record, reinterpret_cast<const std::uint8_t*>(&r.pk));
                writer.PutField(2, record, reinterpret_cast<const std::uint8_t*>(&r.col0));
                writer.PutField(3, record, reinterpret_cast<const std::uint8_t*>(&r.col1));
                writer.PutField(4, record, SqlBenchBytes(r.col2));
                writer.PutField(5, record, reinterpret_cast<const std::uint8_t*>(&r.col3));
                writer.PutField(6, record, reinterpret_cast<const std::uint8_t*>(&r.col4));
                writer.PutField(7, record, SqlBenchBytes(r.col5));
            });
        }
        Append("PGruppen_MB", static_cast<int>(memberships.size()),
               [&](TQUELDARecordWriter& writer, std::uint8_t* record, int i) {
                   writer.PutField(1, record, reinterpret_cast<const std::uint8_t*>(&memberships[i].first));
                   writer.PutField(2, record, reinterpret_cast<const std::uint8_t*>(&memberships[i].second));
               });
    }

    // Prepares, executes and reads the rows (`wanted` of them, -1 every
    // one); returns the rows read, or the rows a change affected.
    std::int64_t Run(const char* sql, int wanted, int transaction = 0, bool live = false)
    {
        if (transaction != 0) {
            FDatabase->StartTransaction(false);
            std::int64_t rows = 0;
            try {
                rows = Run(sql, wanted, 0, live);
            } catch (...) {
                FDatabase->RollbackTransaction(false);
                throw;
            }
            if (transaction == 1)
                FDatabase->CommitTransaction(true, true, false);
            else
                FDatabase->RollbackTransaction(false);
            return rows;
        }
        TQUELDAStatementManager statement(*FDatabase);
        statement.SetWantLiveResult(live);
        statement.PrepareStatement(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        if (result == nullptr)
            return statement.RowsAffected();
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        std::int64_t rows = 0;
        result->SetToBegin();
        while (rows != wanted && result->GetNextRecord(record.data()) == 0)
            ++rows;
        return rows;
    }

    // What a new process costs before its first page: a session of its own
    // (with the process's private folder) opens the book, reads the first
    // `wanted` rows of the list in designation order (a live result) and
    // closes everything again.
    std::int64_t ReopenFirstPage(const char* sql, int wanted)
    {
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto* database = static_cast<TQUELDADatabaseManager*>(session.OpenDatabase("Bench", FFolder, false, false, false));
        std::int64_t rows = 0;
        {
            TQUELDAStatementManager statement(*database);
            statement.SetWantLiveResult(true);
            statement.PrepareStatement(sql);
            TQUELDACursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, {}, {}, false, plan);
            if (result != nullptr) {
                std::vector<std::uint8_t> record(result->RecordSize() + 1u);
                result->SetToBegin();
                while (rows != wanted && result->GetNextRecord(record.data()) == 0)
                    ++rows;
            }
        }
        session.CloseDatabase(database, false);
        return rows;
    }

    const std::string& Folder() const { return FFolder; }

private:
    void Create(const char* name, std::vector<TQUELDAFieldDefinition>& fields, std::uint8_t secondary,
                TQUELDAIndexSlotArray& indexes)
    {
        TQUELDATableOptions options;
        options.LocaleID = SqlBenchLocale;
        TQUELDATableManager& tm = CreateTableFiles(*FDatabase, name, {}, options, true, fields, secondary, indexes);
        FDatabase->CloseTable(&tm, false, false, false, false);
    }

    template <typename F>
    void Append(const char* name, int count, F&& fill)
    {
        TQUELDACursor cursor(*FBinding);
        cursor.SetTableName(name);
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        FDatabase->StartTransaction(false);
        for (int i = 0; i < count; ++i) {
            writer.InitRecord(record.data());
            fill(writer, record.data(), i);
            writer.AppendRecord(record.data(), false);
        }
        FDatabase->CommitTransaction(true, true, false);
        cursor.CloseCursor();
    }

    std::string FFolder;
    std::unique_ptr<TQUELDASessionManager> FSession;
    TQUELDADatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FBinding;
};

TSqlBenchEngine& SqlBenchEngine()
{
    static TSqlBenchEngine* engine = [] {
        auto* made = new TSqlBenchEngine(SqlBenchFolder("engine"));
        made->Fill();
        return made;
    }();
    return *engine;
}

// ---- SQLite ------------------------------------------------------------------------

void SqlBenchCheck(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* SqlBenchOpenSQLite(const std::string& file)
{
    sqlite3* db = nullptr;
    SqlBenchCheck(sqlite3_open(file.c_str(), &db), db);
    const std::string pragmas = "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-" +
                                std::to_string(CacheKiB) + ";";
    SqlBenchCheck(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db);
    return db;
}

const std::string& SqlBenchSQLiteFile()
{
    static const std::string file = [] {
        const std::string path = SqlBenchFolder("sqlite") + "/adressen.db";
        sqlite3* db = SqlBenchOpenSQLite(path);
        SqlBenchCheck(sqlite3_exec(db,
                                   "CREATE TABLE Adressen (AID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "ID VARCHAR(150) UNIQUE, PLZ VARCHAR(10), Ort VARCHAR(60), M0 BOOLEAN);"
                                   "CREATE INDEX ByPLZ ON Adressen (PLZ, ID);"
                                   "CREATE TABLE PGruppen (ID INTEGER PRIMARY KEY, Bezeichnung VARCHAR(40));"
                                   "CREATE TABLE PGruppen_MB (PID INTEGER, GID INTEGER);"
                                   "CREATE INDEX ByPID ON PGruppen_MB (PID); CREATE INDEX ByGID ON PGruppen_MB (GID);"
                                   "BEGIN;",
                                   nullptr, nullptr, nullptr),
                      db);
        sqlite3_stmt* address = nullptr;
        sqlite3_stmt* group = nullptr;
        sqlite3_stmt* member = nullptr;
        SqlBenchCheck(sqlite3_prepare_v2(db, "INSERT INTO Adressen (ID, PLZ, Ort, M0) VALUES (?, ?, ?, ?)", -1, &address,
                                         nullptr),
                      db);
        SqlBenchCheck(sqlite3_prepare_v2(db, "INSERT INTO PGruppen (ID, Bezeichnung) VALUES (?, ?)", -1, &group,
                                         nullptr),
                      db);
        SqlBenchCheck(sqlite3_prepare_v2(db, "INSERT INTO PGruppen_MB (PID, GID) VALUES (?, ?)", -1, &member,
                                         nullptr),
                      db);
        for (int i = 0; i < AddressCount; ++i) {
            const TSqlBenchAddress a = SqlBenchAddressOf(i);
            sqlite3_bind_text(address, 1, a.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(address, 2, a.plz.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(address, 3, a.ort.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(address, 4, a.marked ? 1 : 0);
            SqlBenchCheck(sqlite3_step(address), db);
            sqlite3_reset(address);
            for (int g : SqlBenchGroupsOf(i)) {
                sqlite3_bind_int(member, 1, i + 1);
                sqlite3_bind_int(member, 2, g);
                SqlBenchCheck(sqlite3_step(member), db);
                sqlite3_reset(member);
            }
        }
        for (int id = 1; id <= GroupCount; ++id) {
            const std::string name = SqlBenchGroupName(id);
            sqlite3_bind_int(group, 1, id);
            sqlite3_bind_text(group, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            SqlBenchCheck(sqlite3_step(group), db);
            sqlite3_reset(group);
        }
        for (int t = 1; t <= JoinTableCount; ++t) {
            const std::string name = "J" + std::to_string(t);
            SqlBenchCheck(sqlite3_exec(db,
                                       ("CREATE TABLE " + name + " (k INTEGER, v INTEGER); CREATE INDEX " + name +
                                        "ByK ON " + name + " (k);")
                                           .c_str(),
                                       nullptr, nullptr, nullptr),
                          db);
            sqlite3_stmt* row = nullptr;
            SqlBenchCheck(sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?)").c_str(), -1, &row, nullptr),
                          db);
            for (int i = 0; i < JoinRowCount; ++i) {
                const int k = SqlBenchJoinKey(t, i);
                sqlite3_bind_int(row, 1, k);
                sqlite3_bind_int(row, 2, k % 100);
                SqlBenchCheck(sqlite3_step(row), db);
                sqlite3_reset(row);
            }
            sqlite3_finalize(row);
        }
        for (int t = 1; t <= ChainTableCount; ++t) {
            const std::string n = std::to_string(t);
            SqlBenchCheck(sqlite3_exec(db,
                                       ("CREATE TABLE t" + n + " (a" + n + " INTEGER PRIMARY KEY, b" + n +
                                        " INTEGER, c" + n + " INTEGER, x" + n + " VARCHAR(40))")
                                           .c_str(),
                                       nullptr, nullptr, nullptr),
                          db);
            sqlite3_stmt* row = nullptr;
            SqlBenchCheck(sqlite3_prepare_v2(db, ("INSERT INTO t" + n + " VALUES (?, ?, ?, ?)").c_str(), -1, &row,
                                             nullptr),
                          db);
            for (int i = 0; i < ChainRowCount; ++i) {
                const std::string xv = "table t" + n + " row " + std::to_string(i + 1);
                sqlite3_bind_int(row, 1, i + 1);
                sqlite3_bind_int(row, 2, SqlBenchChainB(t, i));
                sqlite3_bind_int(row, 3, (i * 7 + t) % 100);
                sqlite3_bind_text(row, 4, xv.c_str(), -1, SQLITE_TRANSIENT);
                SqlBenchCheck(sqlite3_step(row), db);
                sqlite3_reset(row);
            }
            sqlite3_finalize(row);
        }
        for (int t = 0; t < LogicTableCount; ++t) {
            const std::string name = "tab" + std::to_string(t);
            std::string ddl = "CREATE TABLE " + name +
                              " (pk INTEGER PRIMARY KEY, col0 INTEGER, col1 FLOAT, col2 TEXT, col3 INTEGER, "
                              "col4 FLOAT, col5 TEXT);";
            const char* indexed[] = {"col0", "col1", "col3", "col4"};
            for (int k = 0; k < 4; ++k)
                ddl += " CREATE INDEX idx_" + std::to_string(t) + "_" + std::to_string(k) + " ON " + name + " (" +
                       indexed[k] + ");";
            SqlBenchCheck(sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr), db);
            if (t == 1)
                continue;
            sqlite3_stmt* row = nullptr;
            SqlBenchCheck(
                sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?, ?, ?, ?, ?, ?)").c_str(), -1, &row,
                                   nullptr),
                db);
            for (int i = 0; i < LogicRowCount; ++i) {
                const TSqlBenchLogicRow r = SqlBenchLogicRowOf(i);
                sqlite3_bind_int(row, 1, r.pk);
                sqlite3_bind_int(row, 2, r.col0);
                sqlite3_bind_double(row, 3, r.col1);
                sqlite3_bind_text(row, 4, r.col2.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(row, 5, r.col3);
                sqlite3_bind_double(row, 6, r.col4);
                sqlite3_bind_text(row, 7, r.col5.c_str(), -1, SQLITE_TRANSIENT);
                SqlBenchCheck(sqlite3_step(row), db);
                sqlite3_reset(row);
            }
            sqlite3_finalize(row);
        }
        sqlite3_finalize(address);
        sqlite3_finalize(group);
        sqlite3_finalize(member);
        SqlBenchCheck(sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
        return path;
    }();
    return file;
}

std::int64_t SqlBenchRunSQLite(sqlite3* db, const char* sql, int wanted, int transaction = 0)
{
    if (transaction != 0) {
        SqlBenchCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        const std::int64_t rows = SqlBenchRunSQLite(db, sql, wanted);
        SqlBenchCheck(sqlite3_exec(db, transaction == 1 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr), db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    SqlBenchCheck(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    std::int64_t rows = 0;
    if (sqlite3_column_count(statement) == 0) {
        SqlBenchCheck(sqlite3_step(statement), db);
        sqlite3_finalize(statement);
        return sqlite3_changes(db);
    }
    while (rows != wanted && sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

// ---- the benchmarks ------------------------------------------------------------------

void BM_Sql_Engine(benchmark::State& state, const TSqlBenchQuery& query)
{
    TSqlBenchEngine& engine = SqlBenchEngine();
    kvxbench::WaitUntilSettled(engine.Folder());
    std::int64_t rows = 0;
    for (auto _ : state) {
        try {
            rows = engine.Run(query.Sql, query.Rows, query.Transaction, query.Live);
        } catch (const std::exception& e) {
            // A statement the engine refuses is reported, and the other
            // benchmarks still run.
            state.SkipWithError(e.what());
            return;
        }
    }
    if (rows == 0)
        state.SkipWithError("no rows");
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Sql_SQLite(benchmark::State& state, const TSqlBenchQuery& query)
{
    sqlite3* db = SqlBenchOpenSQLite(SqlBenchSQLiteFile());
    std::int64_t rows = 0;
    for (auto _ : state)
        rows = SqlBenchRunSQLite(db, query.SQLiteSql ? query.SQLiteSql : query.Sql, query.Rows, query.Transaction);
    sqlite3_close(db);
    if (rows == 0)
        state.SkipWithError("no rows");
    state.counters["rows"] = static_cast<double>(rows);
}

// A new process's first page: the engine's session and SQLite's connection
// made, the first 50 rows of the list read, everything closed.
const TSqlBenchQuery ReopenFirstPageQuery{"ReopenFirstPage", "SELECT a.* FROM Adressen a ORDER BY a.ID", 50};

void BM_Sql_Engine_Reopen(benchmark::State& state)
{
    TSqlBenchEngine& engine = SqlBenchEngine();
    kvxbench::WaitUntilSettled(engine.Folder());
    std::int64_t rows = 0;
    for (auto _ : state)
        rows = engine.ReopenFirstPage(ReopenFirstPageQuery.Sql, ReopenFirstPageQuery.Rows);
    if (rows == 0)
        state.SkipWithError("no rows");
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Sql_SQLite_Reopen(benchmark::State& state)
{
    const std::string& file = SqlBenchSQLiteFile();
    std::int64_t rows = 0;
    for (auto _ : state) {
        sqlite3* db = SqlBenchOpenSQLite(file);
        rows = SqlBenchRunSQLite(db, ReopenFirstPageQuery.Sql, ReopenFirstPageQuery.Rows);
        sqlite3_close(db);
    }
    if (rows == 0)
        state.SkipWithError("no rows");
    state.counters["rows"] = static_cast<double>(rows);
}

// CREATE INDEX over every address (on the town and the name), dropped
// again in the same iteration so each builds the same index.
const char* const CreateIndexSql = "CREATE INDEX BenchByOrt ON Adressen (Ort, ID)";
const char* const DropIndexSql = "DROP INDEX Adressen.BenchByOrt";

void BM_Sql_Engine_CreateIndex(benchmark::State& state)
{
    TSqlBenchEngine& engine = SqlBenchEngine();
    kvxbench::WaitUntilSettled(engine.Folder());
    for (auto _ : state) {
        engine.Run(CreateIndexSql, -1);
        engine.Run(DropIndexSql, -1);
    }
}

void BM_Sql_SQLite_CreateIndex(benchmark::State& state)
{
    sqlite3* db = SqlBenchOpenSQLite(SqlBenchSQLiteFile());
    for (auto _ : state) {
        SqlBenchCheck(sqlite3_exec(db, CreateIndexSql, nullptr, nullptr, nullptr), db);
        SqlBenchCheck(sqlite3_exec(db, "DROP INDEX BenchByOrt", nullptr, nullptr, nullptr), db);
    }
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    kvxbench::EngineSettingsFromEnvironment();
    for (const TSqlBenchQuery& query : SqlBenchQueries) {
        benchmark::RegisterBenchmark((std::string("BM_Sql_Engine/") + query.Name).c_str(), BM_Sql_Engine, query)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Sql_SQLite/") + query.Name).c_str(), BM_Sql_SQLite, query)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Sql_Engine/ReopenFirstPage", BM_Sql_Engine_Reopen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Sql_SQLite/ReopenFirstPage", BM_Sql_SQLite_Reopen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Sql_Engine/CreateIndex", BM_Sql_Engine_CreateIndex)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Sql_SQLite/CreateIndex", BM_Sql_SQLite_CreateIndex)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    kvxbench::TBenchRatioReporter reporter(std::string("libsqlite3 ") + sqlite3_libversion());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
