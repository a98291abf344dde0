// Statements that read every record of a table larger than the cache, with
// the data file's scan reads (several records a read, those past the
// cache's read-ahead kept in the file's scan area) against one read per
// read-ahead: the same rows in the same order, counts and groups, over an
// empty table, one record, a table whose size is no multiple of the read,
// deleted records between live ones, a transaction's changes not yet
// written, another process's commit between two scans, short reads and a
// failed read. And what a full scan reads: the read calls and bytes of the
// data file.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

namespace kvx::test {
namespace {

// The statements of the table of scans: a filter over every record, a
// condition tested row by row, every row in physical order, groups.
const char* const kScanStatements[] = {
    "SELECT COUNT(*) FROM S WHERE m = 1",
    "SELECT k, name FROM S WHERE name LIKE '%7%'",
    "SELECT k, name, m FROM S",
    "SELECT m, COUNT(*) FROM S GROUP BY m",
    "SELECT k FROM S WHERE m = 2 OR m IS NULL",
    "SELECT DISTINCT m FROM S",
    "SELECT k FROM S WHERE k >= 500 AND name LIKE 'Name 5%'",
};

// Scan read sizes: 0 reads what the cache's read-ahead asks for; the
// others are no multiple of a record.
const std::uint32_t kScanSizes[] = {1000, 4096, 512 * 1024};

// A file system that counts the read calls and bytes of the data files and
// can cut or fail their reads longer than `longRead` bytes (never the
// header's read at the file's start).
class DataReads : public FileSystemWrapper {
public:
    explicit DataReads(FileSystem& inner) : FileSystemWrapper(inner) {}
    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        return Note(name, inner().Open(name, readOnly, exclusive));
    }
    OSFileHandle Create(const std::string& name) override { return Note(name, inner().Create(name)); }
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override
    {
        bool data = false;
        {
            std::lock_guard lock(mutex_);
            data = data_.count(h) > 0;
        }
        if (data && offset > 0 && longRead > 0 && count > longRead) {
            if (failLong) {
                errno = EIO;
                return -1;
            }
            count = longRead;
        }
        const std::int64_t got = inner().ReadAt(h, buffer, count, offset);
        if (data) {
            ++calls;
            if (got > 0)
                bytes += got;
        }
        return got;
    }
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> bytes{0};
    std::int64_t longRead = 0;
    bool failLong = false;

    void Reset()
    {
        calls = 0;
        bytes = 0;
    }

private:
    OSFileHandle Note(const std::string& name, OSFileHandle h)
    {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) {
            std::lock_guard lock(mutex_);
            data_.insert(h);
        }
        return h;
    }
    std::mutex mutex_;
    std::set<OSFileHandle> data_;
};

// Keeps table S open while it lives: its table manager, cache and
// counters stay between statements.
struct OpenScanTable {
    explicit OpenScanTable(TQUELDADatabaseManager& db, const char* name = "S") : link(db), cursor(link)
    {
        cursor.SetTableName(name);
        cursor.OpenCursor();
        table = db.FindTableManager(name);
    }
    ~OpenScanTable()
    {
        try {
            cursor.CloseCursor();
        } catch (...) {
        }
    }
    TQUELDACursorDatabaseLink link;
    TQUELDACursor cursor;
    TQUELDATableManager* table = nullptr;
};

class ScanReads : public SmallCacheSelectTest {
protected:
    ScanReads() : saved_(GetEngineManager().Settings().ScanReadSize) {}
    ~ScanReads() override { GetEngineManager().Settings().ScanReadSize = saved_; }

    // Table S(k, name, m) of `rows` rows: m is 1 for every seventh row,
    // NULL for every eleventh, else k mod 3. Encrypted with a password.
    void MakeScanTable(int rows, const std::string& password = "")
    {
        std::vector<SelectRow> values;
        for (int k = 0; k < rows; ++k)
            values.push_back({std::to_string(k), "Name " + std::to_string(k) + std::string(k % 40, '.'),
                              k % 7 == 0 ? "1" : k % 11 == 0 ? "NULL" : std::to_string(k % 3)});
        MakeTable("S", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 60},
                        {"m", QUELDA_TYPE_INTEGER}},
                  values, 0, password);
    }
    void SetScanSize(std::uint32_t bytes) { GetEngineManager().Settings().ScanReadSize = bytes; }
    std::vector<std::vector<SelectRow>> RunScans()
    {
        std::vector<std::vector<SelectRow>> results;
        for (const char* sql : kScanStatements)
            results.push_back(Rows(sql));
        return results;
    }
    // The scans with one read per read-ahead, then with each scan read
    // size: the same rows each time.
    void ExpectScansAsBefore(const std::string& state)
    {
        SetScanSize(0);
        const std::vector<std::vector<SelectRow>> before = RunScans();
        for (const std::uint32_t size : kScanSizes) {
            SetScanSize(size);
            EXPECT_EQ(RunScans(), before) << state << ", scan reads of " << size << " bytes";
        }
    }
    // The values of k of the rows that `sql` gives.
    std::vector<std::string> Keys(const std::string& sql)
    {
        std::vector<std::string> keys;
        for (const SelectRow& row : Rows(sql))
            keys.push_back(row.at(0));
        return keys;
    }

    // Groups G(id, name): 0 .. 7, 42 (no member) and NULL. Memberships
    // M(g, p, t) of `rows` rows, g and t indexed: row p in group p mod 6
    // (its records six apart in the file), every 100th from the 50th in
    // group 7 (far apart), every 13th without a group; t is "T" and the
    // group, "-" without one.
    void MakeGroupTables(int rows)
    {
        std::vector<SelectRow> groups;
        for (const char* id : {"3", "0", "42", "NULL", "7", "1", "5", "2", "4", "6"})
            groups.push_back({id, std::string(id) == "NULL" ? "NULL" : std::string("T") + id});
        MakeTable("G", {{"id", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 20}}, groups);
        std::vector<SelectRow> members;
        for (int p = 0; p < rows; ++p) {
            const std::string g = p % 13 == 0 ? "NULL" : p % 100 == 50 ? "7" : std::to_string(p % 6);
            members.push_back({g, std::to_string(p), g == "NULL" ? "-" : "T" + g});
        }
        MakeTable("M", {{"g", QUELDA_TYPE_INTEGER, 0, true}, {"p", QUELDA_TYPE_INTEGER},
                        {"t", QUELDA_TYPE_STRING, 60, true}},
                  members);
    }

    // Installed before the table is made: it knows the data files by the
    // handles they were created or opened with.
    DataReads reads_{DefaultFileSystem()};
    ScopedFileSystem scope_{reads_};

private:
    std::uint32_t saved_;
};

TEST_F(ScanReads, ScansGiveTheRowsOfReadsOneReadAheadAtATime)
{
    MakeScanTable(0);
    ExpectScansAsBefore("empty table");
    ExecuteSql(*db_, "INSERT INTO S (k, name, m) VALUES (1, 'eins 7', 1)");
    ExpectScansAsBefore("one record");
    ExecuteSql(*db_, "DELETE FROM S");
    for (int k = 0; k < 1003; ++k)
        ExecuteSql(*db_, "INSERT INTO S (k, name, m) VALUES (" + std::to_string(k) + ", 'Name " + std::to_string(k) +
                             "', " + (k % 7 == 0 ? "1" : k % 11 == 0 ? "NULL" : std::to_string(k % 3)) + ")");
    ExpectScansAsBefore("1003 records after a deleted one");
    ExecuteSql(*db_, "DELETE FROM S WHERE k > 100 AND k < 400");
    ExecuteSql(*db_, "DELETE FROM S WHERE k = 5 OR k = 602 OR k = 1002");
    ExpectScansAsBefore("deleted records between");
    SetScanSize(1000);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM S WHERE m = 1 OR m <> 1 OR m IS NULL"), (std::vector<SelectRow>{{"701"}}));
}

// A transaction's changes stay in the cache until it commits; a scan in it
// reads them, rolled back they are gone, committed they stay.
TEST_F(ScanReads, ATransactionsChangesNotYetWrittenAreRead)
{
    MakeScanTable(600);
    SetScanSize(1000);
    for (const bool commit : {false, true}) {
        ASSERT_EQ(Keys("SELECT k FROM S WHERE m = 9").size(), 0u) << commit;
        db_->StartTransaction(false);
        ExecuteSql(*db_, "UPDATE S SET m = 9 WHERE k >= 250 AND k < 260");
        ExecuteSql(*db_, "UPDATE S SET m = 9 WHERE k = 3 OR k = 599");
        const std::vector<std::string> changed = {"3", "250", "251", "252", "253", "254",
                                                  "255", "256", "257", "258", "259", "599"};
        EXPECT_EQ(Keys("SELECT k FROM S WHERE m = 9"), changed) << commit;
        // The records read a block at a time and through the scan area.
        SetScanSize(0);
        const std::vector<std::vector<SelectRow>> one = RunScans();
        SetScanSize(1000);
        EXPECT_EQ(RunScans(), one) << commit;
        if (commit) {
            db_->CommitTransaction(true, true, false);
            EXPECT_EQ(Keys("SELECT k FROM S WHERE m = 9"), changed);
            ExecuteSql(*db_, "UPDATE S SET m = 0 WHERE m = 9");
        } else {
            db_->RollbackTransaction(false);
        }
    }
    EXPECT_EQ(Keys("SELECT k FROM S WHERE m = 9").size(), 0u);
}

// An encrypted table: the records taken out of the scan area are decrypted
// as the cache decrypts them; the same rows as before the encryption, with
// every read size.
TEST_F(ScanReads, AnEncryptedTableGivesItsRowsWithEveryReadSize)
{
    MakeScanTable(900);
    ExecuteSql(*db_, "DELETE FROM S WHERE k > 300 AND k < 320");
    SetScanSize(0);
    const std::vector<std::vector<SelectRow>> plain = RunScans();
    last_.reset();
    ExecuteSql(*db_, "DROP TABLE S");
    MakeScanTable(900, "geheim");
    ExecuteSql(*db_, "DELETE FROM S WHERE k > 300 AND k < 320");
    ExpectScansAsBefore("encrypted");
    SetScanSize(512 * 1024);
    EXPECT_EQ(RunScans(), plain);
    // The filter's records were decrypted out of the scan area.
    const OpenScanTable open(*db_);
    ASSERT_NE(open.table, nullptr);
    const std::uint64_t takes = open.table->DataFile().ScanTakes();
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM S WHERE m = 1"), plain.front());
    EXPECT_GE(open.table->DataFile().ScanTakes() - takes, 800u);
}

// UPDATE and DELETE with a WHERE over every record, in a transaction
// (their changes unwritten while the next statements scan), on a plain and
// an encrypted table: the same rows changed and the same rows left with
// every read size as with one read per read-ahead.
TEST_F(ScanReads, ChangesWithAWhereChangeTheSameRowsWithEveryReadSize)
{
    for (const bool encrypted : {false, true}) {
        if (encrypted) {
            last_.reset();
            ExecuteSql(*db_, "DROP TABLE S");
        }
        MakeScanTable(1100, encrypted ? "geheim" : "");
        const auto change = [&](std::uint32_t size) {
            SetScanSize(size);
            std::vector<std::vector<SelectRow>> seen;
            db_->StartTransaction(false);
            const int updated = ExecuteSql(*db_, "UPDATE S SET name = 'neu' WHERE m = 2 OR m IS NULL");
            const int deleted = ExecuteSql(*db_, "DELETE FROM S WHERE m = 1 OR name LIKE '%9.%'");
            seen.push_back({{std::to_string(updated), std::to_string(deleted)}});
            for (std::vector<SelectRow>& rows : RunScans())
                seen.push_back(std::move(rows));
            seen.push_back(Rows("SELECT k FROM S WHERE name = 'neu'"));
            db_->RollbackTransaction(false);
            seen.push_back(Rows("SELECT COUNT(*) FROM S WHERE name = 'neu'"));
            return seen;
        };
        const std::vector<std::vector<SelectRow>> before = change(0);
        ASSERT_NE(before.front().front().front(), "0");
        EXPECT_EQ(before.back(), (std::vector<SelectRow>{{"0"}}));
        for (const std::uint32_t size : kScanSizes)
            EXPECT_EQ(change(size), before) << "encrypted " << encrypted << ", scan reads of " << size << " bytes";
    }
}

// A cursor reads the first records of the table (its reads leave the rest
// in the scan area); another process changes records and commits; the
// cursor reads on, and a statement afterwards: what they show is what one
// read per read-ahead shows, and the statement shows every change.
TEST_F(ScanReads, AnotherProcesssCommitBetweenReadsIsSeen)
{
    MakeScanTable(500);
    const auto walk = [&](std::uint32_t size, const char* name) {
        SetScanSize(size);
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor cursor(link);
        cursor.SetTableName("S");
        cursor.OpenCursor();
        std::vector<std::uint8_t> record(cursor.RecordSize());
        std::vector<SelectRow> rows;
        while (rows.size() < 20 && cursor.GetNextRecord(record.data()) == QUELDA_READOK)
            rows.push_back(RecordRow(cursor, record.data()));
        ChildProcess writer([&] {
            try {
                auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
                auto* other = static_cast<TQUELDADatabaseManager*>(
                    session->OpenDatabase("Adressen", dir_.path(), false, false, false));
                ExecuteSql(*other, std::string("UPDATE S SET name = '") + name + "' WHERE k >= 15");
                return 'U';
            } catch (...) {
                return 'E';
            }
        });
        EXPECT_EQ(writer.Report(), 'U');
        EXPECT_TRUE(writer.Finish());
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK)
            rows.push_back(RecordRow(cursor, record.data()));
        cursor.CloseCursor();
        EXPECT_EQ(Rows(std::string("SELECT COUNT(*) FROM S WHERE name = '") + name + "'"),
                  (std::vector<SelectRow>{{"485"}}))
            << size;
        return rows;
    };
    // Each row's key and whether it shows the other process's change.
    const auto seen = [](const std::vector<SelectRow>& rows, const char* name) {
        std::vector<std::pair<std::string, bool>> keys;
        for (const SelectRow& row : rows)
            keys.emplace_back(row.at(0), row.at(1) == name);
        return keys;
    };
    const std::vector<SelectRow> before = walk(0, "Prozess A");
    ASSERT_EQ(before.size(), 500u);
    EXPECT_EQ(before.back().at(1), "Prozess A");
    EXPECT_EQ(seen(walk(1000, "Prozess B"), "Prozess B"), seen(before, "Prozess A"));
}

// A read that returns fewer bytes than asked (the system may) leaves the
// scan area with the whole records read; a failed read is the statement's
// error, and the next statement reads right.
TEST_F(ScanReads, ShortAndFailedReadsOfAScan)
{
    MakeScanTable(800);
    SetScanSize(0);
    const std::vector<std::vector<SelectRow>> before = RunScans();
    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor probe(link);
    probe.SetTableName("S");
    probe.OpenCursor();
    const std::int64_t record = probe.PhysicalRecordSize();
    probe.CloseCursor();
    // The cache's read-ahead reads two records at once here: longer reads
    // are the scan's.
    DataReads& reads = reads_;
    for (const std::int64_t cut : {2 * record + 1, 5 * record, 7 * record - 3}) {
        reads.longRead = cut;
        SetScanSize(4096);
        EXPECT_EQ(RunScans(), before) << "reads cut to " << cut << " bytes";
    }
    reads.longRead = 2 * record;
    reads.failLong = true;
    SetScanSize(4096);
    EXPECT_EQ(RunError("SELECT COUNT(*) FROM S WHERE m = 1").Code, QUELDA_READERR);
    EXPECT_EQ(RunError("SELECT k, name, m FROM S").Code, QUELDA_READERR);
    // The UPDATE's filter fails while it is added: its condition is freed
    // once, and nothing changes.
    EXPECT_EQ(ExecuteSqlError(*db_, "UPDATE S SET m = 4 WHERE m = 1 OR m IS NULL").Code, QUELDA_READERR);
    reads.failLong = false;
    reads.longRead = 0;
    for (const char* sql : kScanStatements)
        EXPECT_EQ(RunError(sql).Code, 0) << sql;
    EXPECT_EQ(RunScans(), before);
}

// Each read call of a scan failed once in turn (the fault-injecting file
// system): the statement reports 9217 or gives its rows, never other rows,
// and the statement after it gives the rows again.
TEST_F(ScanReads, EachFailedReadOfAScanIsTheStatementsError)
{
    MakeScanTable(900);
    SetScanSize(0);
    const std::vector<SelectRow> all = Rows("SELECT k, name, m FROM S");
    const std::vector<SelectRow> count = Rows("SELECT COUNT(*) FROM S WHERE m = 1");
    SetScanSize(2048);
    int calls = 0;
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        EXPECT_EQ(Rows("SELECT k, name, m FROM S"), all);
        calls = counting.Calls(FaultInjectingFileSystem::Operation::Read);
    }
    ASSERT_GT(calls, 0);
    int failed = 0;
    for (int nth = 1; nth <= calls + 1; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(calls) + " failed");
        {
            FaultInjectingFileSystem failing(DefaultFileSystem());
            ScopedFileSystem scope(failing);
            failing.FailCall(FaultInjectingFileSystem::Operation::Read, nth, EIO);
            std::vector<SelectRow> rows;
            const RaisedError error = Raised([&] { rows = Rows(nth % 2 == 0 ? "SELECT COUNT(*) FROM S WHERE m = 1"
                                                                             : "SELECT k, name, m FROM S"); });
            if (error.Code != 0) {
                EXPECT_EQ(error.Code, QUELDA_READERR);
                ++failed;
            } else {
                EXPECT_EQ(rows, nth % 2 == 0 ? count : all);
            }
        }
        EXPECT_EQ(Rows("SELECT k, name, m FROM S"), all);
    }
    EXPECT_GT(failed, 0);
}

// A full scan of a table larger than the cache reads the data file in a
// few calls, each record once; one read per read-ahead (the cache's
// quarter) took a call for every two records.
TEST_F(ScanReads, AFullScanReadsTheTableInFewCalls)
{
    constexpr int kFullScanRows = 4000;
    MakeScanTable(kFullScanRows);
    const std::int64_t fileBytes = DataFileBytes();
    const auto readsOf = [&](const char* sql) {
        reads_.Reset();
        Rows(sql);
        return std::make_pair(reads_.calls.load(), reads_.bytes.load());
    };
    // A filter over every record that none passes, a condition tested row
    // by row, groups.
    for (const char* sql : {"SELECT COUNT(*) FROM S WHERE m = 5", "SELECT k, name FROM S WHERE name LIKE '%77%'",
                            "SELECT m, COUNT(*) FROM S GROUP BY m"}) {
        SetScanSize(0);
        const std::int64_t oneCalls = readsOf(sql).first;
        EXPECT_GE(oneCalls, kFullScanRows / 4) << sql;
        SetScanSize(512 * 1024);
        const auto [calls, bytes] = readsOf(sql);
        // The reads grow from the read-ahead's two records to 512 KiB.
        EXPECT_LE(calls, 16) << sql;
        EXPECT_LE(bytes, fileBytes) << sql;
        EXPECT_GE(bytes, fileBytes / 2) << sql;
    }
}

// A join that reads its target by the target's primary key, one key per
// source row and the keys far apart, reads the block of each key's record
// and not the records after it in key order: they are not the next ones
// the join wants.
TEST_F(ScanReads, AJoinReadsTheRecordOfEachKeyAlone)
{
    constexpr int kRows = 4000;
    constexpr int kLookups = 40;
    MakeScanTable(kRows);
    Rows("CREATE TABLE P (a INTEGER PRIMARY KEY, name VARCHAR(60))");
    Rows("INSERT INTO P SELECT k, name FROM S");
    // Q holds the keys 97 apart, Q2 the first half of them.
    Rows("CREATE TABLE Q (x INTEGER)");
    Rows("CREATE TABLE Q2 (x INTEGER)");
    std::vector<SelectRow> expected;
    for (int i = 0; i < kLookups; ++i) {
        const std::string k = std::to_string(i * 97);
        Rows("INSERT INTO Q VALUES (" + k + ")");
        if (i < kLookups / 2)
            Rows("INSERT INTO Q2 VALUES (" + k + ")");
        expected.push_back({k, "Name " + k + std::string(static_cast<std::size_t>(i * 97 % 40), '.')});
    }
    // The data bytes one run of the join reads (the statement run once
    // before, so that both runs find their tables alike).
    const auto joinBytes = [&](const std::string& source, std::size_t rows) {
        const std::string sql = "SELECT " + source + ".x, P.name FROM " + source + ", P WHERE P.a = " + source + ".x";
        Rows(sql);
        reads_.Reset();
        const std::vector<SelectRow> got = SortedRows(sql);
        std::vector<SelectRow> wanted(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(rows));
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(got, wanted);
        return reads_.bytes.load();
    };
    const std::int64_t all = joinBytes("Q", kLookups);
    const std::int64_t half = joinBytes("Q2", kLookups / 2);
    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor p(link);
    p.SetTableName("P");
    p.OpenCursor();
    TQUELDACursor q(link);
    q.SetTableName("Q");
    q.OpenCursor();
    // What each key of the second half adds: its source record (read
    // with the source's read-ahead, at most two records) and one record of
    // P, not the records after it in P's key order.
    const std::int64_t perLookup = (all - half) / (kLookups / 2);
    EXPECT_LE(perLookup, p.RecordSize() + 2 * q.RecordSize()) << all << " and " << half << " bytes";
    q.CloseCursor();
    p.CloseCursor();
}

// Lookups of a unique key: P(a, name) of kLookupRows rows (a primary key,
// the names of MakeScanTable), Q(x) the keys to look up in the order given.
constexpr int kLookupRows = 300;

std::string LookupName(int k)
{
    return "Name " + std::to_string(k) + std::string(static_cast<std::size_t>(k % 40), '.');
}

// The keys of Q: ascending, descending, each twice in a row, and ascending
// with keys P lacks (below, between and above its keys) and NULLs.
struct LookupKeys {
    const char* what;
    std::vector<const char*> keys;
};
const LookupKeys kLookupKeys[] = {
    {"ascending", {"0", "29", "58", "87", "116", "145", "174", "203", "232", "261", "290", "299"}},
    {"descending", {"299", "290", "261", "232", "203", "174", "145", "116", "87", "58", "29", "0"}},
    {"repeated", {"5", "5", "105", "105", "105", "205", "255", "255", "295", "295"}},
    {"missing and NULL", {"-7", "NULL", "3", "300", "NULL", "301", "200", "200", "5000", "NULL"}},
};

const char* const kLookupJoins[] = {
    "SELECT Q.x, P.name FROM Q JOIN P ON P.a = Q.x",
    "SELECT Q.x, P.name FROM Q LEFT OUTER JOIN P ON P.a = Q.x",
    "SELECT Q.x, P.a, P.name FROM Q, P WHERE P.a = Q.x AND Q.x > 100",
};

class LookupReads : public ScanReads {
protected:
    void MakeLookupTables(const std::vector<const char*>& keys)
    {
        MakeScanTable(kLookupRows);
        Rows("CREATE TABLE P (a INTEGER PRIMARY KEY, name VARCHAR(60))");
        Rows("INSERT INTO P SELECT k, name FROM S");
        Rows("CREATE TABLE Q (x INTEGER)");
        for (const char* key : keys)
            Rows(std::string("INSERT INTO Q VALUES (") + key + ")");
    }
    // The rows a join of kLookupJoins gives for the keys, as sorted rows.
    static std::vector<SelectRow> Expected(std::size_t join, const std::vector<const char*>& keys,
                                           const std::map<int, std::string>& changed = {})
    {
        std::vector<SelectRow> rows;
        for (const char* key : keys) {
            const bool null = std::string(key) == "NULL";
            const int k = null ? -1 : std::stoi(key);
            const bool found = !null && k >= 0 && k < kLookupRows;
            const std::string name = !found ? "NULL" : changed.count(k) ? changed.at(k) : LookupName(k);
            if (join == 0 && found)
                rows.push_back({key, name});
            else if (join == 1)
                rows.push_back({key, name});
            else if (join == 2 && found && k > 100)
                rows.push_back({key, key, name});
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// The rows are those of every key (found, missing, NULL, repeated, in
// either order); lookups whose keys ascend read their records past the
// full cache: no buffer of the cache is filled for them, and the blocks it
// held stay. Lookups in another order go through the cache as before.
TEST_F(LookupReads, AJoinsLookupsInAscendingKeyOrderReadPastAFullCache)
{
    for (const LookupKeys& keys : kLookupKeys) {
        SCOPED_TRACE(keys.what);
        MakeLookupTables(keys.keys);
        {
            const OpenScanTable p(*db_, "P");
            ASSERT_NE(p.table, nullptr);
            TQUELDADataFile& file = p.table->DataFile();
            for (std::size_t j = 0; j < std::size(kLookupJoins); ++j) {
                SCOPED_TRACE(kLookupJoins[j]);
                EXPECT_EQ(SortedRows(kLookupJoins[j]), Expected(j, keys.keys));
                const bool full = file.BufferCount() >= static_cast<std::size_t>(file.BufferCapacity());
                const std::uint64_t fills = file.BufferFills();
                EXPECT_EQ(SortedRows(kLookupJoins[j]), Expected(j, keys.keys));
                const std::uint64_t filled = file.BufferFills() - fills;
                if (std::string(keys.what) == "ascending") {
                    EXPECT_TRUE(full);
                    EXPECT_LE(filled, 1u);
                } else if (std::string(keys.what) == "descending" && j != 2)
                    EXPECT_GE(filled, keys.keys.size() - static_cast<std::size_t>(file.BufferCapacity()));
            }
        }
        for (const char* table : {"Q", "P", "S"})
            Rows(std::string("DROP TABLE ") + table);
    }
}

// A record looked up past the cache is read as it stands: a change of the
// running transaction not yet written, another process's commit, and a
// damaged record (8962 before any of its bytes are handed out).
TEST_F(LookupReads, ALookupPastTheCacheSeesChangesAndDamage)
{
    const std::vector<const char*>& keys = kLookupKeys[0].keys;
    MakeLookupTables(keys);
    const char* const join = kLookupJoins[1];
    ASSERT_EQ(SortedRows(join), Expected(1, keys));
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        db_->StartTransaction(false);
        ExecuteSql(*db_, "UPDATE P SET name = 'Im Vorgang' WHERE a = 116 OR a = 290");
        EXPECT_EQ(SortedRows(join), Expected(1, keys, {{116, "Im Vorgang"}, {290, "Im Vorgang"}}));
        if (commit) {
            db_->CommitTransaction(true, true, false);
            for (const int k : {116, 290})
                ExecuteSql(*db_, "UPDATE P SET name = '" + LookupName(k) + "' WHERE a = " + std::to_string(k));
        } else {
            db_->RollbackTransaction(false);
        }
        EXPECT_EQ(SortedRows(join), Expected(1, keys));
    }

    ChildProcess writer([&] {
        try {
            auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto* other = static_cast<TQUELDADatabaseManager*>(
                session->OpenDatabase("Adressen", dir_.path(), false, false, false));
            ExecuteSql(*other, "UPDATE P SET name = 'Prozess B' WHERE a = 87 OR a = 261");
            return 'U';
        } catch (...) {
            return 'E';
        }
    });
    EXPECT_EQ(writer.Report(), 'U');
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(SortedRows(join), Expected(1, keys, {{87, "Prozess B"}, {261, "Prozess B"}}));

    // A byte no text holds in the name of key 203, written behind the
    // engine's back: the record is not in the cache, which holds the last
    // records written and read.
    const std::string path = dir_.file("P.dat");
    std::string bytes = readFile(path);
    const std::size_t at = bytes.find(LookupName(203) + std::string(1, '\0'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2] = '\x81';
    writeFile(path, bytes);
    const RaisedError error = RunError(join);
    EXPECT_EQ(error.Code, QUELDA_FILECORRUPT) << error.Text;
}

// The records a scan only looks at are copied out of the scan area without
// a cache buffer each (one copy instead of two, no buffer taken from the
// cache's end and renumbered); with one read per read-ahead every record is
// filled into a cache buffer. An UPDATE takes a buffer for each record it
// changes.
TEST_F(ScanReads, AScanCopiesItsRecordsOutOfTheScanAreaWithoutCacheBuffers)
{
    constexpr int kRows = 4000;
    MakeScanTable(kRows);
    const OpenScanTable open(*db_);
    TQUELDATableManager* table = open.table;
    ASSERT_NE(table, nullptr);
    struct Counts {
        std::uint64_t fills, takes, hits;
    };
    const auto counts = [&](const std::string& sql) {
        const std::uint64_t fills = table->DataFile().BufferFills();
        const std::uint64_t takes = table->DataFile().ScanTakes();
        const std::uint32_t hits = table->DataFile().CacheHits();
        if (sql.rfind("UPDATE", 0) == 0)
            ExecuteSql(*db_, sql);
        else
            Rows(sql);
        return Counts{table->DataFile().BufferFills() - fills, table->DataFile().ScanTakes() - takes,
                      table->DataFile().CacheHits() - hits};
    };
    for (const char* sql : {"SELECT COUNT(*) FROM S WHERE m = 5", "SELECT k, name FROM S WHERE name LIKE '%77%'",
                            "SELECT m, COUNT(*) FROM S GROUP BY m", "UPDATE S SET m = 4 WHERE m = 5"}) {
        SetScanSize(0);
        const Counts one = counts(sql);
        EXPECT_GE(one.fills, static_cast<std::uint64_t>(kRows - 64)) << sql;
        EXPECT_EQ(one.takes, 0u) << sql;
        SetScanSize(512 * 1024);
        const auto [fills, takes, hits] = counts(sql);
        // The records of the reads' first read-ahead go into the cache, and
        // of each later read only the record asked for; the others are
        // taken out of the area once each (a row-by-row step reads the
        // record it stands on once, not for its slot's status and again for
        // the row), but for the few that the cache still holds from the
        // statement before.
        EXPECT_LE(fills, 64u) << sql;
        EXPECT_LE(hits, 64u) << sql;
        EXPECT_GE(takes + hits, static_cast<std::uint64_t>(kRows) - fills) << sql;
        EXPECT_LE(takes, static_cast<std::uint64_t>(kRows)) << sql;
    }
    // Changed records are read into the cache, each under its lock; the
    // others are only copied.
    SetScanSize(512 * 1024);
    const Counts update = counts("UPDATE S SET m = 4 WHERE m = 1");
    EXPECT_GE(update.fills, static_cast<std::uint64_t>(kRows / 7));
    EXPECT_GE(update.takes, static_cast<std::uint64_t>(kRows / 4));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM S WHERE m = 1"), (std::vector<SelectRow>{{"0"}}));
}

// A join's filter over every record of its driving table reads the table
// front to back once: from its first miss on, the records read past the
// cache are looked at in the scan area, and the cache keeps the records it
// holds for the reads after the scan (the driving rows, the lookups), in
// place of a buffer taken for each record of the first read-ahead, which
// pushed them out of the cache at every run. The rows are those of reads
// one read-ahead at a time.
TEST_F(ScanReads, AJoinsFilterOverEveryRecordLeavesTheCachedRecordsCached)
{
    // A cache of a quarter of the table: a read-ahead of many records.
    constexpr int kRows = 4000;
    GetEngineManager().Settings().MaxDataBufferCount = kRows / 4;
    MakeScanTable(kRows);
    const char* const sql = "SELECT A.k, B.m FROM S B, S A WHERE A.name LIKE '%77%' AND B.k = A.k";
    std::vector<SelectRow> expected;
    for (int k = 0; k < kRows; ++k)
        if (std::to_string(k).find("77") != std::string::npos)
            expected.push_back({std::to_string(k), k % 7 == 0 ? "1" : k % 11 == 0 ? "NULL" : std::to_string(k % 3)});
    std::sort(expected.begin(), expected.end());
    SetScanSize(0);
    ASSERT_EQ(SortedRows(sql), expected);
    const OpenScanTable open(*db_);
    ASSERT_NE(open.table, nullptr);
    const TQUELDADataFile& file = open.table->DataFile();
    const auto fillsOf = [&] {
        const std::uint64_t fills = file.BufferFills();
        EXPECT_EQ(SortedRows(sql), expected);
        return file.BufferFills() - fills;
    };
    EXPECT_GE(fillsOf(), static_cast<std::uint64_t>(kRows - kRows / 4)) << "one read per read-ahead";
    SetScanSize(512 * 1024);
    // The first run puts the records of the rows into the cache; the next
    // ones find them there and take a buffer only for the record each read
    // of the scan was asked for.
    EXPECT_LE(fillsOf(), expected.size() + 16);
    for (int run = 2; run <= 3; ++run)
        EXPECT_LE(fillsOf(), 16u) << "run " << run;
}

// A joined SELECT walks the view of its driving table once, front to
// back, between the lookups of the table joined to it: the records of its
// rows that the cache does not hold come out of the scan area (each miss
// puts only the record it asked for into the cache), with every scan read
// size the rows of reads one read-ahead at a time, and few records go
// into the cache.
TEST_F(ScanReads, AJoinsWalkOverItsDrivingRowsTakesThemOutOfTheScanArea)
{
    constexpr int kRows = 4000;
    GetEngineManager().Settings().MaxDataBufferCount = kRows / 4;
    MakeScanTable(kRows);
    std::vector<SelectRow> looked;
    for (int k = 0; k < kRows; ++k)
        looked.push_back({std::to_string(k), std::to_string(k % 13)});
    MakeTable("L", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"n", QUELDA_TYPE_INTEGER}}, looked);
    // S's few rows (about one in fifty) drive; L is read by its key.
    const char* const sql = "SELECT S.k, L.n FROM L, S WHERE S.name LIKE '%77%' AND L.k = S.k";
    std::vector<SelectRow> expected;
    for (int k = 0; k < kRows; ++k)
        if (std::to_string(k).find("77") != std::string::npos)
            expected.push_back({std::to_string(k), std::to_string(k % 13)});
    std::sort(expected.begin(), expected.end());
    SetScanSize(0);
    ASSERT_EQ(SortedRows(sql), expected);
    for (const std::uint32_t size : {32u * 1024, 64u * 1024, 512u * 1024}) {
        SetScanSize(size);
        // S opened anew for each size: an empty cache.
        const OpenScanTable open(*db_);
        ASSERT_NE(open.table, nullptr);
        const TQUELDADataFile& file = open.table->DataFile();
        const std::uint64_t fills = file.BufferFills();
        EXPECT_EQ(SortedRows(sql), expected) << "scan reads of " << size << " bytes";
        EXPECT_LE(file.BufferFills() - fills, 16u) << "scan reads of " << size << " bytes";
    }
}

// An UPDATE in a transaction reads each record it changes again under its
// lock, and only that record: its walk reads the data file in the calls
// and bytes a SELECT of the same rows reads it in, and puts no more into
// the cache than the changed records. (The read again once made the scan's
// reads start small after every changed record: a call for every few
// records, each filled into the cache.)
TEST_F(ScanReads, TheLockedReadsOfAnUpdateLeaveTheScansReadsAsTheyAre)
{
    constexpr int kRows = 4000;
    MakeScanTable(kRows);
    const OpenScanTable open(*db_);
    TQUELDATableManager* table = open.table;
    ASSERT_NE(table, nullptr);
    SetScanSize(512 * 1024);
    struct Work {
        std::int64_t calls, bytes;
        std::uint64_t fills, takes;
        int rows;
    };
    const auto workOf = [&](const std::string& sql) {
        reads_.Reset();
        const std::uint64_t fills = table->DataFile().BufferFills();
        const std::uint64_t takes = table->DataFile().ScanTakes();
        const int rows = sql.rfind("UPDATE", 0) == 0 ? ExecuteSql(*db_, sql) : static_cast<int>(Rows(sql).size());
        return Work{reads_.calls.load(), reads_.bytes.load(), table->DataFile().BufferFills() - fills,
                    table->DataFile().ScanTakes() - takes, rows};
    };
    // About every eleventh record, and about half of them, spread over the
    // whole file.
    for (const char* where : {"m IS NULL", "m = 1"}) {
        SCOPED_TRACE(where);
        db_->StartTransaction(false);
        const Work select = workOf(std::string("SELECT k FROM S WHERE ") + where);
        const Work update = workOf(std::string("UPDATE S SET name = name WHERE ") + where);
        db_->RollbackTransaction(false);
        ASSERT_GT(update.rows, kRows / 16);
        EXPECT_EQ(update.rows, select.rows);
        // Past the scan's reads only the headers' reads of the write lock.
        EXPECT_LE(update.calls, select.calls + 4);
        EXPECT_LE(update.bytes, select.bytes + 4096);
        // The changed records, and the first reads' records as for the SELECT.
        EXPECT_LE(update.fills, static_cast<std::uint64_t>(update.rows) + select.fills + 8);
        EXPECT_GE(update.takes + update.fills, static_cast<std::uint64_t>(kRows));
    }
}

// A scan's test looks at the records the scan area holds where they lie:
// reads of the same table that the test starts (another cursor's scan, a
// statement) leave the bytes it looks at as they were read; a record the
// test refuses is read in when the cursor, standing on it, hands it out or
// finds it again in an index's order.
TEST_F(ScanReads, ARecordATestLooksAtInTheScanAreaStaysAsReadAndIsHandedOutWhole)
{
    constexpr int kRows = 3000;
    constexpr int kStopAt = 2000;
    MakeScanTable(kRows);
    SetScanSize(512 * 1024);
    OpenScanTable open(*db_);
    ASSERT_NE(open.table, nullptr);
    TQUELDACursor& cursor = open.cursor;
    TQUELDACursor other(open.link);
    other.SetTableName("S");
    other.OpenCursor();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    const auto rowOf = [&](const std::uint8_t* bytes) {
        std::vector<std::uint8_t> copy(bytes, bytes + cursor.RecordSize());
        return RecordRow(cursor, copy.data());
    };
    std::vector<SelectRow> all;
    for (int k = 0; k < kRows; ++k)
        all.push_back({std::to_string(k), "Name " + std::to_string(k) + std::string(k % 40, '.'),
                       k % 7 == 0 ? "1" : k % 11 == 0 ? "NULL" : std::to_string(k % 3)});
    const auto marked = std::count_if(all.begin(), all.end(), [](const SelectRow& row) {
        return row[2] == "1" || row[1].find('7') != std::string::npos;
    });
    int tested = 0;
    int nested = 0;
    const TQUELDACursor::TScanTest test = [&](const std::uint8_t* bytes) {
        const std::vector<std::uint8_t> before(bytes, bytes + cursor.RecordSize());
        const SelectRow row = rowOf(bytes);
        const int k = std::stoi(row.at(0));
        EXPECT_EQ(row, all.at(static_cast<std::size_t>(k)));
        if (++tested % 400 == 0) {
            // A statement's filter scans the table (its own records are
            // read, not lent), then another cursor reads it whole.
            EXPECT_EQ(Rows("SELECT COUNT(*) FROM S WHERE m = 1 OR name LIKE '%7%'"),
                      (std::vector<SelectRow>{{std::to_string(marked)}}));
            std::vector<std::uint8_t> seen(other.RecordSize());
            other.SelectIndex(QUELDAPhysicalIndexPos);
            other.RefreshRangeAndFilters();
            other.SetToBegin();
            int n = 0;
            while (other.GetNextRecord(seen.data()) == QUELDA_READOK)
                ++n;
            EXPECT_EQ(n, kRows);
            EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + cursor.RecordSize()), before) << k;
            ++nested;
        }
        return k % 500 == 7;
    };
    const std::uint64_t takes = open.table->DataFile().ScanTakes();
    cursor.SelectIndex(QUELDAPhysicalIndexPos);
    cursor.RefreshRangeAndFilters();
    cursor.SetToBegin();
    std::vector<SelectRow> taken;
    TQUELDACursor::TScanVerdict verdict = TQUELDACursor::TScanVerdict::Untested;
    while (cursor.GetNextRecordTested(record.data(), test, verdict) == QUELDA_READOK) {
        // A step the test was not asked about (the first) hands its record out.
        const bool untested = verdict == TQUELDACursor::TScanVerdict::Untested;
        if (verdict == TQUELDACursor::TScanVerdict::Accepted ||
            (untested && std::stoi(RecordRow(cursor, record.data()).at(0)) % 500 == 7))
            taken.push_back(RecordRow(cursor, record.data()));
        else if (verdict == TQUELDACursor::TScanVerdict::Rejected && cursor.PhysicalRecordNumber() == kStopAt + 1)
            break;
    }
    EXPECT_GT(nested, 2);
    EXPECT_EQ(taken, (std::vector<SelectRow>{all[7], all[507], all[1007], all[1507]}));
    // The records were tested out of the scan area.
    EXPECT_GE(open.table->DataFile().ScanTakes() - takes, static_cast<std::uint64_t>(kStopAt - 64));
    // Standing on a refused record: handed out whole, and found again in
    // the order of the index on k.
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), QUELDA_READOK);
    EXPECT_EQ(RecordRow(cursor, record.data()), all[kStopAt]);
    EXPECT_EQ(rowOf(cursor.CurrentRecordBuffer()), all[kStopAt]);
    cursor.GetNextRecordTested(record.data(), test, verdict);
    ASSERT_EQ(verdict, TQUELDACursor::TScanVerdict::Rejected);
    TQUELDAIndexMaintenance(cursor, *open.table).SetIndexName("ixk");
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), QUELDA_READOK);
    EXPECT_EQ(RecordRow(cursor, record.data()), all[kStopAt + 1]);
    ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
    EXPECT_EQ(RecordRow(cursor, record.data()), all[kStopAt + 2]);
    other.CloseCursor();
}

// Joins that read their target by the runs of a non-unique key: an
// integer key and a text key, inner and left outer, groups whose records
// lie close together and far apart, a group without members, NULL keys on
// both sides.
const char* const kKeyRunJoins[] = {
    "SELECT G.id, M.p, M.t FROM G JOIN M ON M.g = G.id",
    "SELECT G.id, M.p FROM G LEFT OUTER JOIN M ON M.g = G.id",
    "SELECT G.name, M.p, M.g FROM G LEFT OUTER JOIN M ON M.t = G.name",
    "SELECT G.id, M.p FROM G JOIN M ON M.g = G.id WHERE M.p > 300",
};

// A key run's records that lie near each other come in one read with the
// gaps between them, and the joins give the rows (order, NULLs of the outer
// joins) of one read per record; records far apart are read alone.
TEST_F(ScanReads, AJoinReadsTheRecordsOfAKeyRunWithTheGapsBetweenThem)
{
    MakeGroupTables(600);
    const auto run = [&](const char* sql) {
        Rows(sql);
        reads_.Reset();
        std::vector<SelectRow> rows = Rows(sql);
        return std::make_pair(rows, reads_.calls.load());
    };
    for (const char* sql : kKeyRunJoins) {
        SetScanSize(0);
        const auto [before, oneCalls] = run(sql);
        ASSERT_GT(before.size(), 60u) << sql;
        for (const std::uint32_t size : {4096u, 512u * 1024u}) {
            SetScanSize(size);
            const auto [rows, calls] = run(sql);
            EXPECT_EQ(rows, before) << sql << ", scan reads of " << size << " bytes";
            // Each of the six close groups' runs in a read per 64 KiB or
            // per scan read, the far group's records one by one.
            if (size > 4096)
                EXPECT_LE(calls * 8, oneCalls) << sql;
        }
    }
}

// A join run again after another process changed its target, and a cursor
// that reads the rest of a key run that it read ahead (its records in the
// scan area) after another process changed records of that run: both show
// the change.
TEST_F(ScanReads, AnotherProcesssCommitInsideAKeyRunReadAheadIsSeen)
{
    MakeGroupTables(600);
    SetScanSize(512 * 1024);
    const auto change = [&](const std::string& sql) {
        ChildProcess writer([&] {
            try {
                auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
                auto* other = static_cast<TQUELDADatabaseManager*>(
                    session->OpenDatabase("Adressen", dir_.path(), false, false, false));
                ExecuteSql(*other, sql);
                return 'U';
            } catch (...) {
                return 'E';
            }
        });
        EXPECT_EQ(writer.Report(), 'U');
        EXPECT_TRUE(writer.Finish());
    };
    const char* const join = kKeyRunJoins[0];
    const std::size_t rows = Rows(join).size();
    change("UPDATE M SET t = 'Prozess A' WHERE g = 3 AND p > 300");
    std::size_t changed = 0;
    for (const SelectRow& row : Rows(join))
        changed += row.at(2) == "Prozess A" ? 1 : 0;
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM M WHERE t = 'Prozess A'"),
              (std::vector<SelectRow>{{std::to_string(changed)}}));
    EXPECT_GT(changed, 30u);

    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor cursor(link);
    cursor.SetTableName("M");
    cursor.OpenCursor();
    TQUELDATableManager* table = db_->FindTableManager("M");
    ASSERT_NE(table, nullptr);
    TQUELDAIndexMaintenance(cursor, *table).SetIndexName("ixg");
    cursor.SetKeyRunReadAhead(KeyCompareLength(cursor.KeyInfo(), 1, 0));
    cursor.SetToBegin();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<SelectRow> seen;
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        seen.push_back(RecordRow(cursor, record.data()));
        if (seen.back().at(0) == "2")
            break;
    }
    // Its second record: the first may have been a hit of the cache.
    ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
    seen.push_back(RecordRow(cursor, record.data()));
    ASSERT_EQ(seen.back().at(0), "2");
    // The run's next records wait in the scan area.
    EXPECT_GT(table->DataFile().ScanBlocksAhead(), 6u);
    change("UPDATE M SET t = 'Prozess B' WHERE g = 2");
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK)
        seen.push_back(RecordRow(cursor, record.data()));
    cursor.CloseCursor();
    std::size_t group = 0;
    for (const SelectRow& row : seen) {
        if (row.at(0) != "2")
            continue;
        EXPECT_EQ(row.at(2), group < 2 ? "T2" : "Prozess B") << row.at(1);
        ++group;
    }
    EXPECT_GT(group, 60u);
    EXPECT_EQ(Rows(join).size(), rows);
}

// A read of a key run's span that fails is the statement's error, and one
// that comes back short leaves the records read whole: the join gives its
// rows, and the statement after a failure gives them again. (Reads longer
// than three records of M are the spans': G's whole file is shorter, and
// M's other reads take one or two records.)
TEST_F(ScanReads, AShortOrFailedReadOfAKeyRunsSpan)
{
    MakeGroupTables(600);
    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor probe(link);
    probe.SetTableName("M");
    probe.OpenCursor();
    const std::int64_t record = probe.PhysicalRecordSize();
    probe.CloseCursor();
    for (const char* join : {kKeyRunJoins[1], kKeyRunJoins[2]}) {
        SetScanSize(0);
        const std::vector<SelectRow> before = Rows(join);
        SetScanSize(512 * 1024);
        for (const std::int64_t cut : {3 * record + 1, 7 * record - 3, 40 * record}) {
            reads_.longRead = cut;
            EXPECT_EQ(Rows(join), before) << join << ", reads cut to " << cut << " bytes";
        }
        reads_.longRead = 3 * record;
        reads_.failLong = true;
        EXPECT_EQ(RunError(join).Code, QUELDA_READERR) << join;
        reads_.failLong = false;
        reads_.longRead = 0;
        EXPECT_EQ(Rows(join), before) << join;
    }
}

// A table the cache holds whole (its records read one read-ahead at a
// time into cache buffers): a join's filter over the driving table and a
// WHERE tested row by row look at each record in its cache buffer, where
// it lies, and give the rows of the table as it stands: deleted records
// left out, NULLs, a change of the running transaction, another process's
// commit, on a plain and an encrypted table.
TEST_F(ScanReads, RecordsTheCacheHoldsAreLookedAtInTheirBuffers)
{
    constexpr int kRows = 300;
    GetEngineManager().Settings().MaxDataBufferCount = 4096;
    const char* const joined = "SELECT A.k, B.m FROM S B, S A WHERE (A.m = 2 OR A.m IS NULL) AND B.k = A.k";
    const char* const single = "SELECT k, m FROM S WHERE m = 2 OR m IS NULL";
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        MakeScanTable(kRows, encrypted ? "geheim" : "");
        SetScanSize(0);
        // m of each live record, "NULL" for none.
        std::map<int, std::string> m;
        for (int k = 0; k < kRows; ++k)
            m[k] = k % 7 == 0 ? "1" : k % 11 == 0 ? "NULL" : std::to_string(k % 3);
        ExecuteSql(*db_, "DELETE FROM S WHERE k >= 100 AND k < 110");
        for (int k = 100; k < 110; ++k)
            m.erase(k);
        {
            const OpenScanTable open(*db_);
            ASSERT_NE(open.table, nullptr);
            const TQUELDADataFile& file = open.table->DataFile();
            const auto expect = [&](const std::map<int, std::string>& state, const char* what) {
                std::vector<SelectRow> rows;
                for (const auto& [k, value] : state)
                    if (value == "2" || value == "NULL")
                        rows.push_back({std::to_string(k), value});
                std::sort(rows.begin(), rows.end());
                for (const char* sql : {joined, single}) {
                    // The first run reads what the cache does not hold yet.
                    EXPECT_EQ(SortedRows(sql), rows) << what << ": " << sql;
                    const std::uint64_t looks = file.CachedLooks();
                    EXPECT_EQ(SortedRows(sql), rows) << what << ": " << sql;
                    EXPECT_GE(file.CachedLooks() - looks, m.size()) << what << ": " << sql;
                }
            };
            expect(m, "as made");

            db_->StartTransaction(false);
            ExecuteSql(*db_, "UPDATE S SET m = 2 WHERE k >= 50 AND k < 60");
            std::map<int, std::string> changed = m;
            for (int k = 50; k < 60; ++k)
                changed[k] = "2";
            expect(changed, "in the transaction");
            db_->RollbackTransaction(false);
            expect(m, "rolled back");

            ChildProcess writer([&] {
                try {
                    auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
                    if (encrypted)
                        session->AddPassword("geheim");
                    auto* other = static_cast<TQUELDADatabaseManager*>(
                        session->OpenDatabase("Adressen", dir_.path(), false, false, false));
                    ExecuteSql(*other, "UPDATE S SET m = NULL WHERE k >= 200 AND k < 205");
                    return 'U';
                } catch (...) {
                    return 'E';
                }
            });
            EXPECT_EQ(writer.Report(), 'U');
            EXPECT_TRUE(writer.Finish());
            for (int k = 200; k < 205; ++k)
                m[k] = "NULL";
            expect(m, "after another process's commit");
        }
        last_.reset();
        ExecuteSql(*db_, "DROP TABLE S");
    }
}

} // namespace
} // namespace kvx::test
