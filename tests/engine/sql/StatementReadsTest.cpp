// What a statement reads from the table files: a table larger than the
// cache, and the bytes the engine reads while one statement runs (a
// counting file system around the engine's). A statement bounded by an
// index reads a few pages, not the table.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/sql/statements/SourceTable.h"
#include "engine/storage/cursor/Cursor.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReadCounter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <random>

namespace kvx::test {
namespace {

constexpr int kRows = 4000;

class StatementReads : public SmallCacheSelectTest {
protected:
    void SetUp() override
    {
        std::vector<SelectRow> rows;
        for (int k = 0; k < kRows; ++k)
            rows.push_back({std::to_string(k), "Name " + std::to_string(k) + std::string(150, '.')});
        MakeTable("P", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 200, true}}, rows);
        recordBytes_ = DataFileBytes();
    }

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

// The address book's designation: a table with a locale whose index on the
// text compares with case, searched without case (LOWER/UPPER LIKE).
constexpr std::int32_t kGerman = 1031;

TEST_F(StatementReads, CaseBlindPrefixOnAnIndexWithCaseReadsItsRange)
{
    std::vector<SelectRow> rows;
    for (int k = 0; k < kRows; ++k)
        rows.push_back({std::to_string(k), (k % 2 ? "Name " : "nAME ") + std::to_string(k) + std::string(150, '.')});
    MakeTable("Q", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 200, true}}, rows, kGerman);
    MakeTable("QScan", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 200}}, rows, kGerman);
    // "Name 123" and "Name 1230" .. "Name 1239", in either case.
    for (const auto& [where, count] : {std::pair{"LOWER(name) LIKE LOWER('NAME 123%')", 11u},
                                       std::pair{"UPPER(name) LIKE UPPER('name 123%')", 11u},
                                       std::pair{"LOWER(name) LIKE LOWER('Name 123%') AND k > 1000", 10u}}) {
        SCOPED_TRACE(where);
        const std::string condition = where;  // a lambda captures variables, not bindings
        std::vector<SelectRow> found;
        EXPECT_LT(BytesReadBy([&] { found = SortedRows("SELECT k FROM Q WHERE " + condition); }),
                  128 * 1024);
        EXPECT_EQ(found.size(), count);
        EXPECT_EQ(found, SortedRows(std::string("SELECT k FROM QScan WHERE ") + where));
    }
}

// The range taken for a case-blind prefix on an index that compares with
// case holds every match: the indexed search returns what a scan of a twin
// table without the index returns, over texts built from letters the
// collation weighs alike or apart (case, umlauts, ß, accents, ligatures,
// the highest letters, digits, ignorable characters, the middle dot).
TEST_F(StatementReads, CaseBlindPrefixRangeHoldsEveryMatch)
{
    const std::string alphabet = "bBeEcC\xE9\xC9\xE8" // é É è
                                 "aA\xE4\xC4oO\xF6\xD6uU\xFC\xDCsS\xDF" // ä Ä ö Ö ü Ü ß
                                 "lL\xB7zZ\xFE\xDE\xFF\x9F\xE6\xC6\x9C\x8C" // · þ Þ ÿ Ÿ æ Æ œ Œ
                                 "019 -\xAD\x01";                          // soft hyphen, a control character
    std::mt19937 random(56);
    const auto pick = [&] { return alphabet[random() % alphabet.size()]; };
    std::vector<SelectRow> rows;
    std::vector<std::string> texts;
    for (int k = 0; k < 1500; ++k) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < length; ++i)
            text += pick();
        texts.push_back(text);
        rows.push_back({std::to_string(k), text});
    }
    for (const char* text : {"Becker", "BECKER", "b\xE9" "cker", "Bec", "bec", "Be", "M\xFCller", "MUELLER",
                             "m\xFC", "Stra\xDF" "e", "STRASSE", "stra", "\xC4rger", "\xE4", "A", "9",
                             "L\xB7l", "l\xB7", "\xDE\xDE", "\xFE", "\xFF\xFF"}) {
        texts.push_back(text);
        rows.push_back({std::to_string(rows.size()), text});
    }
    MakeTable("C", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40, true}}, rows, kGerman);
    MakeTable("CScan", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40}}, rows, kGerman);

    std::vector<std::string> prefixes = {"bec", "BEC", "B\xE9", "\xE4", "\xC4r", "ss", "\xDF", "stra\xDF",
                                         "m\xFC", "mue", "l", "l\xB7", "L", "9", "0", "\xDE", "\xFE", "\xFF",
                                         "\x9F", "z", "a\xAD", "\xAD", " ", "-", "\xE6", "\x8C"};
    for (int i = 0; i < 60; ++i) {
        // Leading characters of stored texts, with their case flipped at random.
        std::string prefix = texts[random() % texts.size()].substr(0, 1 + random() % 3);
        for (char& c : prefix)
            if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && random() % 2)
                c = static_cast<char>(c ^ 0x20);
        prefixes.push_back(prefix);
    }
    int matched = 0;
    for (const std::string& prefix : prefixes) {
        const auto unusable = [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == '%' || c == '_' || c == '\'';
        };
        if (std::any_of(prefix.begin(), prefix.end(), unusable))
            continue;
        for (const char* function : {"LOWER", "UPPER"}) {
            const std::string where =
                std::string(" WHERE ") + function + "(name) LIKE " + function + "('" + prefix + "%')";
            SCOPED_TRACE(where);
            std::string plan;
            const std::vector<SelectRow> indexed = SortedRows("SELECT k FROM C" + where);
            Rows("SELECT k FROM C" + where, -1, &plan);
            EXPECT_NE(plan.find("PARTIALLY-OPTIMIZED"), std::string::npos) << plan;
            const std::vector<SelectRow> scanned = SortedRows("SELECT k FROM CScan" + where);
            EXPECT_EQ(indexed, scanned);
            matched += static_cast<int>(scanned.size());
        }
    }
    EXPECT_GT(matched, 200);
}

// Sets a folder's modification time a minute back: last changed then.
void AgeFolder(const std::string& folder)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {now, {now.tv_sec - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// A canned result lives in the session's private folder. The folder's
// database is opened with the first such statement and kept: statements
// after it, new ones and one preparation executed again, open no file
// there (no lock file), list no folder (the table's and the private one
// unchanged since they were last listed), and their rows stay the same.
TEST_F(StatementReads, RepeatedCannedStatementsOpenNothingInThePrivateFolder)
{
    const std::string privateFolder = session_->PrivateDirectory();
    const std::string sql = "SELECT k, name FROM P WHERE k < 40 ORDER BY name DESC";
    const std::vector<SelectRow> first = Rows(sql);
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first.front()[0], "9");
    AgeFolder(dir_.path());
    AgeFolder(NativePath(privateFolder));
    EXPECT_EQ(Rows(sql), first);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        OpenRecorder recording(DefaultFileSystem());
        ScopedFileSystem scope(recording);
        EXPECT_EQ(Rows(sql), first);
        EXPECT_EQ(recording.In(privateFolder), std::vector<std::string>{});
        EXPECT_EQ(recording.Listed(), std::vector<std::string>{});
    }

    auto statement = Prepare(sql);
    OpenRecorder recording(DefaultFileSystem());
    ScopedFileSystem scope(recording);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CursorRows(*result), first);
    }
    // Executed again, the preparation's tables stay open: no file at all.
    EXPECT_EQ(recording.In(""), std::vector<std::string>{});
    EXPECT_EQ(recording.Listed(), std::vector<std::string>{});
}

// Point lookups, each a statement of its own, on the table shared and held
// alone (EXCLUSIVE): the source table is parked between them, so every
// lookup after the first opens no file and reads nothing of the table while
// it stays unchanged; a change made in between is read by the next lookup.
TEST_F(StatementReads, RepeatedPointLookupsOpenNoFileAndReadNothing)
{
    for (const std::string& table : {"P EXCLUSIVE", "P"}) {
        const std::string sql = "SELECT k, name FROM " + table + " WHERE k = 1234";
        SCOPED_TRACE(sql);
        const std::vector<SelectRow> first = Rows(sql);
        ASSERT_EQ(first.size(), 1u);
        {
            OpenRecorder opened(DefaultFileSystem());
            ReadCounter reads(opened);
            ScopedFileSystem scope(reads);
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE(run);
                EXPECT_EQ(Rows(sql), first);
                last_.reset();
                EXPECT_EQ(db_->ParkedTableCount(), 1u);
                EXPECT_EQ(opened.In(dir_.path()), std::vector<std::string>{});
                // Not even the lock file's registry stamp: the table's name is
                // registered there already.
                EXPECT_EQ(reads.bytes.load(), 0);
            }
        }
        const std::string name = "Neu " + table;
        Rows("UPDATE P SET name = '" + name + "' WHERE k = 1234");
        EXPECT_EQ(Rows(sql), (std::vector<SelectRow>{{"1234", name}}));
    }
}

// A file system around the engine's that counts the byte-range locks taken
// through it (the lock file's table locks among them).
class LockCounter : public FileSystemWrapper {
public:
    explicit LockCounter(FileSystem& inner) : FileSystemWrapper(inner) {}
    bool Lock(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    {
        ++locks;
        return inner().Lock(h, offset, length);
    }
    std::atomic<int> locks{0};
};

// A prepared statement run again opens nothing; its refresh of the table
// takes the read lock only when the shared change counter moved since the
// table's last look under it. A change by another session or another
// process moves it, and the next run shows the change.
TEST_F(StatementReads, APreparedLookupRunAgainTakesNoLockUntilTheTableChanges)
{
    auto statement = Prepare("SELECT k, name FROM P WHERE k = 1234");
    const auto run = [&] {
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        return result ? CursorRows(*result) : std::vector<SelectRow>{};
    };
    const std::vector<SelectRow> first = run();
    ASSERT_EQ(first.size(), 1u);
    const auto locksOfRun = [&](const std::vector<SelectRow>& expected) {
        LockCounter counted(DefaultFileSystem());
        ScopedFileSystem scope(counted);
        EXPECT_EQ(run(), expected);
        return counted.locks.load();
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(locksOfRun(first), 0) << i;

    {
        TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto* otherDb =
            static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));
        TQUELDAStatementManager update(*otherDb);
        update.PrepareStatement("UPDATE P SET name = 'Sitzung' WHERE k = 1234");
        TQUELDACursor* none = nullptr;
        std::string plan;
        update.ExecuteStatement(none, 0, {}, {}, false, plan);
        EXPECT_EQ(update.RowsAffected(), 1);
    }
    EXPECT_GE(locksOfRun({{"1234", "Sitzung"}}), 1);
    EXPECT_EQ(locksOfRun({{"1234", "Sitzung"}}), 0);

    ChildProcess writer([&] {
        try {
            auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto* db = static_cast<TQUELDADatabaseManager*>(
                session->OpenDatabase("Adressen", dir_.path(), false, false, false));
            TQUELDAStatementManager update(*db);
            update.PrepareStatement("UPDATE P SET name = 'Prozess' WHERE k = 1234");
            TQUELDACursor* none = nullptr;
            std::string plan;
            update.ExecuteStatement(none, 0, {}, {}, false, plan);
            return update.RowsAffected() == 1 ? 'U' : 'N';
        } catch (...) {
            return 'E';
        }
    });
    ASSERT_EQ(writer.Report(), 'U');
    EXPECT_TRUE(writer.Finish());
    EXPECT_GE(locksOfRun({{"1234", "Prozess"}}), 1);
    EXPECT_EQ(locksOfRun({{"1234", "Prozess"}}), 0);
}

// A file system around the engine's that counts the calls a parked table's
// way back and its parking again make: byte-range locks and unlocks (the
// lock file's among them), the shares given up and taken back, the checks
// of a file's name, and the bytes read.
class ParkingCallCounter : public FileSystemWrapper {
public:
    explicit ParkingCallCounter(FileSystem& inner) : FileSystemWrapper(inner) {}
    bool Lock(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    {
        ++locks;
        return inner().Lock(h, offset, length);
    }
    bool Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    {
        ++unlocks;
        return inner().Unlock(h, offset, length);
    }
    bool ReleaseOpenShare(OSFileHandle h) override
    {
        ++released;
        return inner().ReleaseOpenShare(h);
    }
    bool RetakeOpenShare(OSFileHandle h, bool exclusive) override
    {
        ++retaken;
        return inner().RetakeOpenShare(h, exclusive);
    }
    int SameFile(OSFileHandle h, const std::string& name) override
    {
        ++checks;
        return inner().SameFile(h, name);
    }
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override
    {
        const std::int64_t got = inner().ReadAt(h, buffer, count, offset);
        if (got > 0)
            bytes += got;
        return got;
    }
    std::atomic<int> locks{0}, unlocks{0}, released{0}, retaken{0}, checks{0};
    std::atomic<std::int64_t> bytes{0};
};

// A point lookup with its table parked between statements takes the
// table's read lock in the lock file once and gives it back (the gate); the
// registry's guard is not taken and its stamp not read, as the name is
// registered already. Each of the two files gives up its share at the end
// and takes it back at the next statement, with one check of its name.
TEST_F(StatementReads, APointLookupTakesItsParkedTableBackWithTheGateAloneAndOneCheckPerFile)
{
    const std::string sql = "SELECT k, name FROM P WHERE k = 1234";
    const std::vector<SelectRow> first = Rows(sql);
    ASSERT_EQ(first.size(), 1u);
    last_.reset();
    ASSERT_EQ(db_->ParkedTableCount(), 1u);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ParkingCallCounter counted(DefaultFileSystem());
        {
            ScopedFileSystem scope(counted);
            EXPECT_EQ(Rows(sql), first);
            last_.reset();
        }
        EXPECT_EQ(db_->ParkedTableCount(), 1u);
        EXPECT_EQ(counted.locks.load(), 1);
        EXPECT_EQ(counted.unlocks.load(), 1);
        EXPECT_EQ(counted.retaken.load(), 2);
        EXPECT_EQ(counted.released.load(), 2);
        EXPECT_EQ(counted.checks.load(), 2);
        EXPECT_EQ(counted.bytes.load(), 0);
    }
}

// Another process: opens the table alone where asked (refused while this
// process kept a share or lock of it), then writes through SQL in a session
// of its own, each statement changing one row (unless `oneRowEach` is
// false: statements that define tables). 'k' when all went so.
char StatementReadsChangeInAnotherProcess(const std::string& folder, const std::string& table,
                                          const std::vector<std::string>& statements, bool alone,
                                          bool oneRowEach = true)
{
    ChildProcess child([&] {
        try {
            auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto* db =
                static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("Adressen", folder, false, false, false));
            if (alone) {
                TQUELDAStatementManager count(*db);
                count.PrepareStatement("SELECT COUNT(*) FROM " + table + " EXCLUSIVE");
                TQUELDACursor* result = nullptr;
                std::string plan;
                count.ExecuteStatement(result, 0, {}, {}, false, plan);
                if (result == nullptr)
                    return 'N';
            }
            for (const std::string& sql : statements) {
                TQUELDAStatementManager change(*db);
                change.PrepareStatement(sql);
                TQUELDACursor* none = nullptr;
                std::string plan;
                change.ExecuteStatement(none, 0, {}, {}, false, plan);
                if (oneRowEach && change.RowsAffected() != 1)
                    return 'R';
            }
            return 'k';
        } catch (...) {
            return 'E';
        }
    });
    const char report = child.Report();
    return child.Finish() ? report : 'F';
}

// Statements on a table parked between them, against the rows a plain
// model of the table gives: unique-key lookups that find a row or none,
// ranges, LIKE prefixes, ORDER BY, a parameter, each a statement of its own
// and one preparation run again; two results open together in one session
// and in two. Between rounds another process opens the table alone (which
// the parked table must allow) and writes to it, and this session's next
// statements show what it left.
TEST_F(StatementReads, StatementsOnAParkedTableMatchTheTableAcrossOtherProcessesWork)
{
    std::map<int, std::string> model;
    for (int k = 0; k < kRows; ++k)
        model[k] = "Name " + std::to_string(k) + std::string(150, '.');
    struct TCase {
        std::string Sql;
        std::function<std::vector<SelectRow>(const std::map<int, std::string>&)> Expected;
    };
    const auto keysWhere = [](const std::map<int, std::string>& m, const std::function<bool(int, const std::string&)>& take) {
        std::vector<SelectRow> rows;
        for (const auto& [k, name] : m)
            if (take(k, name))
                rows.push_back({std::to_string(k)});
        return rows;
    };
    const std::vector<TCase> cases = {
        {"SELECT k, name FROM P WHERE k = 1234",
         [](const auto& m) {
             const auto it = m.find(1234);
             return it == m.end() ? std::vector<SelectRow>{} : std::vector<SelectRow>{{"1234", it->second}};
         }},
        {"SELECT k FROM P WHERE k = 12", [&](const auto& m) { return keysWhere(m, [](int k, auto&) { return k == 12; }); }},
        {"SELECT k FROM P WHERE k = 4000", [&](const auto& m) { return keysWhere(m, [](int k, auto&) { return k == 4000; }); }},
        {"SELECT k FROM P WHERE k = -1", [](const auto&) { return std::vector<SelectRow>{}; }},
        {"SELECT k FROM P WHERE k BETWEEN 10 AND 14 ORDER BY k",
         [&](const auto& m) { return keysWhere(m, [](int k, auto&) { return k >= 10 && k <= 14; }); }},
        {"SELECT k FROM P WHERE k < 5 ORDER BY k DESC",
         [&](const auto& m) {
             std::vector<SelectRow> rows = keysWhere(m, [](int k, auto&) { return k < 5; });
             std::reverse(rows.begin(), rows.end());
             return rows;
         }},
        {"SELECT k FROM P WHERE name LIKE 'Name 123%' ORDER BY k",
         [&](const auto& m) { return keysWhere(m, [](int, const std::string& n) { return n.rfind("Name 123", 0) == 0; }); }},
        {"SELECT k FROM P WHERE name LIKE 'Neu%' ORDER BY k",
         [&](const auto& m) { return keysWhere(m, [](int, const std::string& n) { return n.rfind("Neu", 0) == 0; }); }},
        {"SELECT COUNT(*) FROM P WHERE k >= 3990",
         [](const auto& m) {
             return std::vector<SelectRow>{{std::to_string(std::distance(m.lower_bound(3990), m.end()))}};
         }},
    };
    const auto checkAll = [&](const char* round) {
        SCOPED_TRACE(round);
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Sql);
            // Twice, as new statements: the second finds the table parked.
            EXPECT_EQ(Rows(c.Sql), c.Expected(model));
            EXPECT_EQ(Rows(c.Sql), c.Expected(model));
        }
        // A parameter, one preparation run for several keys.
        auto prepared = Prepare("SELECT k, name FROM P WHERE k = ?");
        for (const std::int32_t key : {0, 1234, 3999, 4000, 12}) {
            SCOPED_TRACE(key);
            const auto it = model.find(key);
            std::vector<SelectRow> expected;
            if (it != model.end())
                expected.push_back({std::to_string(key), it->second});
            EXPECT_EQ(RowsWithInteger(*prepared, key), expected);
        }
        // Two results open together in this session, and one of another
        // session beside them: each keeps its own rows.
        auto one = Prepare("SELECT k FROM P WHERE k BETWEEN 10 AND 14 ORDER BY k");
        auto two = Prepare("SELECT k FROM P WHERE k = 1234");
        TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto* otherDb = static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));
        TQUELDAStatementManager three(*otherDb);
        three.PrepareStatement("SELECT k FROM P WHERE k < 3");
        TQUELDACursor* r1 = nullptr;
        TQUELDACursor* r2 = nullptr;
        TQUELDACursor* r3 = nullptr;
        std::string plan;
        one->ExecuteStatement(r1, 0, {}, {}, false, plan);
        two->ExecuteStatement(r2, 0, {}, {}, false, plan);
        three.ExecuteStatement(r3, 0, {}, {}, false, plan);
        ASSERT_TRUE(r1 != nullptr && r2 != nullptr && r3 != nullptr);
        EXPECT_EQ(CursorRows(*r1), cases[4].Expected(model));
        EXPECT_EQ(CursorRows(*r2), keysWhere(model, [](int k, auto&) { return k == 1234; }));
        EXPECT_EQ(SortedRows("SELECT k FROM P WHERE k < 3"), keysWhere(model, [](int k, auto&) { return k < 3; }));
        std::vector<SelectRow> third = CursorRows(*r3);
        std::sort(third.begin(), third.end());
        EXPECT_EQ(third, keysWhere(model, [](int k, auto&) { return k < 3; }));
        // Run again while the first results are open.
        one->ExecuteStatement(r1, 0, {}, {}, false, plan);
        ASSERT_NE(r1, nullptr);
        EXPECT_EQ(CursorRows(*r1), cases[4].Expected(model));
    };
    // Between two statements: the last result is gone, the table parked.
    const auto between = [&] {
        last_.reset();
        EXPECT_EQ(db_->ParkedTableCount(), 1u);
    };
    const auto otherProcess = [&](const std::vector<std::string>& statements) {
        EXPECT_EQ(StatementReadsChangeInAnotherProcess(dir_.path(), "P", statements, true), 'k');
    };

    checkAll("first");
    between();
    otherProcess({});
    checkAll("after another process had the table alone");
    between();
    otherProcess({"UPDATE P SET name = 'Neu 1234' WHERE k = 1234", "DELETE FROM P WHERE k = 12",
                  "INSERT INTO P (k, name) VALUES (4000, 'Neu 4000')", "DELETE FROM P WHERE k = 3"});
    model[1234] = "Neu 1234";
    model.erase(12);
    model[4000] = "Neu 4000";
    model.erase(3);
    checkAll("after another process wrote");
    // This session's own write between statements.
    Rows("UPDATE P SET name = 'Name 1234 wieder' WHERE k = 1234");
    model[1234] = "Name 1234 wieder";
    checkAll("after this session wrote");
}

// Statements on a table held alone (EXCLUSIVE), each a statement of its
// own, with the table parked between them holding no share: while a
// statement holds it another process cannot open it; once the statement is
// gone, another process and another session of this process open it alone
// and write, and the next statement here reads what they left; what this
// session wrote alone is on the disk for the next opener; shared and
// exclusive statements in turn each read the table as it is.
TEST_F(StatementReads, StatementsOnATableHeldAloneParkItAndLetGoOfItBetweenThem)
{
    const std::string sql = "SELECT k, name FROM P EXCLUSIVE WHERE k = 1234";
    const auto row = [](const char* name) { return std::vector<SelectRow>{{"1234", name}}; };
    const std::vector<SelectRow> first = Rows(sql);
    ASSERT_EQ(first.size(), 1u);
    last_.reset();
    EXPECT_EQ(db_->ParkedTableCount(), 1u);
    // Held by an open statement: another process is refused.
    EXPECT_EQ(Rows(sql), first);
    EXPECT_EQ(StatementReadsChangeInAnotherProcess(dir_.path(), "P", {}, true), 'E');
    last_.reset();
    EXPECT_EQ(StatementReadsChangeInAnotherProcess(dir_.path(), "P",
                                                   {"UPDATE P EXCLUSIVE SET name = 'Prozess' WHERE k = 1234"}, true),
              'k');
    EXPECT_EQ(Rows(sql), row("Prozess"));
    last_.reset();
    {
        TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto* otherDb =
            static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));
        TQUELDAStatementManager update(*otherDb);
        update.PrepareStatement("UPDATE P EXCLUSIVE SET name = 'Sitzung' WHERE k = 1234");
        TQUELDACursor* none = nullptr;
        std::string plan;
        update.ExecuteStatement(none, 0, {}, {}, false, plan);
        EXPECT_EQ(update.RowsAffected(), 1);
    }
    EXPECT_EQ(Rows(sql), row("Sitzung"));
    // This session writes alone; the other process changes exactly that row.
    Rows("UPDATE P EXCLUSIVE SET name = 'Hier' WHERE k = 1234");
    last_.reset();
    EXPECT_EQ(db_->ParkedTableCount(), 1u);
    EXPECT_EQ(StatementReadsChangeInAnotherProcess(dir_.path(), "P",
                                                   {"UPDATE P SET name = 'Dort' WHERE name = 'Hier'"}, true),
              'k');
    EXPECT_EQ(Rows(sql), row("Dort"));
    Rows("UPDATE P EXCLUSIVE SET name = 'Allein' WHERE k = 1234");
    EXPECT_EQ(Rows("SELECT k, name FROM P WHERE k = 1234"), row("Allein"));
    Rows("UPDATE P SET name = 'Geteilt' WHERE k = 1234");
    EXPECT_EQ(Rows(sql), row("Geteilt"));
    EXPECT_EQ(Rows("SELECT k, name FROM P WHERE k = 1234"), row("Geteilt"));
    EXPECT_EQ(Rows(sql), row("Geteilt"));
}

// A parked table's next statements write and read by the table's
// definitions as they are then (the stored fields' defaults and layout):
// between two statements another process adds a column with a default,
// then drops the table and makes it again in another shape, and this
// session alters it; each next INSERT and SELECT follows.
TEST_F(StatementReads, StatementsOnAParkedTableFollowItsDefinitionsChangedBetweenThem)
{
    ASSERT_EQ(RunError("CREATE TABLE D (k INTEGER PRIMARY KEY, s VARCHAR(10) DEFAULT 'a')").Code, 0);
    const auto insert = [&](int k) {
        Rows("INSERT INTO D (k) VALUES (" + std::to_string(k) + ")");
        last_.reset();
    };
    insert(1);
    EXPECT_EQ(Rows("SELECT k, s FROM D"), (std::vector<SelectRow>{{"1", "a"}}));
    last_.reset();
    insert(2);
    EXPECT_EQ(Rows("SELECT k, s FROM D ORDER BY k"), (std::vector<SelectRow>{{"1", "a"}, {"2", "a"}}));
    last_.reset();
    ASSERT_GE(db_->ParkedTableCount(), 1u);

    EXPECT_EQ(StatementReadsChangeInAnotherProcess(dir_.path(), "D", {"ALTER TABLE D ADD n INTEGER DEFAULT 7"},
                                                   false, false),
              'k');
    insert(3);
    EXPECT_EQ(Rows("SELECT k, s, n FROM D WHERE k = 3"), (std::vector<SelectRow>{{"3", "a", "7"}}));
    last_.reset();
    insert(4);
    EXPECT_EQ(Rows("SELECT k, n FROM D WHERE k >= 3 ORDER BY k"), (std::vector<SelectRow>{{"3", "7"}, {"4", "7"}}));
    last_.reset();

    EXPECT_EQ(StatementReadsChangeInAnotherProcess(
                  dir_.path(), "D",
                  {"DROP TABLE D", "CREATE TABLE D (s VARCHAR(12) DEFAULT 'neu', k SMALLINT PRIMARY KEY, m INTEGER DEFAULT 3)",
                   "INSERT INTO D (k) VALUES (5)"},
                  false, false),
              'k');
    insert(6);
    EXPECT_EQ(Rows("SELECT * FROM D ORDER BY k"), (std::vector<SelectRow>{{"neu", "5", "3"}, {"neu", "6", "3"}}));
    last_.reset();

    const RaisedError altered = RunError("ALTER TABLE D ADD u VARCHAR(5) DEFAULT 'x', DROP m");
    ASSERT_EQ(altered.Code, 0) << altered.Text;
    insert(7);
    EXPECT_EQ(Rows("SELECT * FROM D ORDER BY k"),
              (std::vector<SelectRow>{{"neu", "5", "x"}, {"neu", "6", "x"}, {"neu", "7", "x"}}));
    last_.reset();
    EXPECT_EQ(Rows("SELECT u, k FROM D WHERE k = 7"), (std::vector<SelectRow>{{"x", "7"}}));
}

// Czech weighs "ch" as a letter of its own after "h": "chata" begins with
// "c" but lies outside the run of "c" in the index, so no range is taken
// for such a prefix and the search finds it.
TEST_F(StatementReads, CaseBlindPrefixAcrossALetterPairOfTheLocaleFindsEveryMatch)
{
    constexpr std::int32_t kCzech = 1029;
    const std::vector<SelectRow> rows = {{"1", "domek"}, {"2", "chata"}, {"3", "Cibule"}, {"4", "cukr"}, {"5", "hrad"}};
    MakeTable("Cz", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40, true}}, rows, kCzech);
    MakeTable("CzScan", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40}}, rows, kCzech);
    for (const char* where : {" WHERE LOWER(name) LIKE LOWER('C%')", " WHERE UPPER(name) LIKE UPPER('c%')",
                              " WHERE LOWER(name) LIKE 'ch%'"}) {
        SCOPED_TRACE(where);
        const std::vector<SelectRow> scanned = SortedRows(std::string("SELECT k FROM CzScan") + where);
        EXPECT_EQ(SortedRows(std::string("SELECT k FROM Cz") + where), scanned);
        EXPECT_FALSE(scanned.empty());
    }
}

// A filtered live result: the statement's WHERE is the cursor's filter over
// the index of its ORDER BY. Its rows forwards and backwards, its count and
// the place of each row in the whole index (the numbers the list's grid
// positions by) against the same statement canned and the unfiltered live
// result; the view walks from its first key to its last, not from the
// index's start to its end. Both bounds are checked: the sorted key list of
// a small view (a share of the table up to the engine's setting) and the
// key range of the conditions (the setting at 0: no key list).
struct LiveWalk {
    std::vector<SelectRow> Forward, Backward;
    std::vector<std::int32_t> Numbers; // RecordNumber of each row, forwards
    std::int32_t Count = 0;
};

class FilteredLiveResults : public StatementReads, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        StatementReads::SetUp();
        GetEngineManager().Settings().FilterIndexThreshhold = static_cast<std::uint8_t>(GetParam());
    }

    LiveWalk Live(const std::string& sql, std::int64_t* bytes = nullptr)
    {
        live_ = NewStatement();
        live_->SetWantLiveResult(true);
        live_->PrepareStatement(sql);
        EXPECT_TRUE(live_->IsLiveResult()) << sql;
        LiveWalk walk;
        const auto run = [&] {
            TQUELDACursor* result = nullptr;
            std::string plan;
            live_->ExecuteStatement(result, 0, {}, {}, false, plan);
            if (result == nullptr)
                return;
            std::vector<std::uint8_t> record(result->RecordSize() + 1u);
            result->SetToBegin();
            while (result->GetNextRecord(record.data()) == 0) {
                walk.Forward.push_back(RecordRow(*result, record.data()));
                walk.Numbers.push_back(result->RecordNumber());
            }
            // A step past the last row stays at the end.
            EXPECT_NE(result->GetNextRecord(record.data()), 0);
            walk.Backward = CursorRows(*result, true);
            walk.Count = result->RecordCount();
        };
        if (bytes)
            *bytes = BytesReadBy(run);
        else
            run();
        return walk;
    }

    std::unique_ptr<TQUELDAStatementManager> live_;
};

TEST_P(FilteredLiveResults, RowsCountsAndPlacesAreTheCannedResultsInTheWholeIndex)
{
    std::vector<SelectRow> mixed;
    for (int k = 0; k < kRows; ++k)
        mixed.push_back({std::to_string(k), (k % 2 ? "Name " : "nAME ") + std::to_string(k)});
    MakeTable("Q", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 200, true}}, mixed, kGerman);
    constexpr std::int32_t kCzech = 1029;
    MakeTable("Cz", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40, true}},
              {{"1", "domek"}, {"2", "chata"}, {"3", "Cibule"}, {"4", "cukr"}, {"5", "hrad"}, {"6", "cesta"}}, kCzech);

    struct Case {
        const char* Table;
        const char* Where;
    };
    const std::vector<Case> cases = {
        {"P", "name LIKE 'Name 0%'"},            // the index's first key
        {"P", "name LIKE 'Name 123%'"},          // the middle
        {"P", "name LIKE 'Name 99%'"},           // the last keys
        {"P", "name LIKE 'Name 2%'"},            // a large view
        {"P", "name LIKE 'Nix%'"},               // nothing
        {"P", "name < 'Name 1'"},
        {"P", "name <= 'Name 1'"},
        {"P", "name > 'Name 998'"},
        {"P", "name >= 'Name 998'"},
        {"P", "name >= 'Name 3' AND name < 'Name 301'"},
        {"P", "name LIKE 'Name 1%' AND k > 1990"},
        {"Q", "LOWER(name) LIKE LOWER('NAME 99%')"}, // case-blind under the German locale
        {"Q", "UPPER(name) LIKE UPPER('name 0%')"},
        {"Q", "LOWER(name) LIKE 'name 123%'"},
        {"Cz", "LOWER(name) LIKE LOWER('C%')"}, // "ch" sorts after "h": no range
        {"Cz", "name LIKE 'ch%'"},
    };
    for (const char* table : {"P", "Q", "Cz"}) {
        const LiveWalk all = Live(std::string("SELECT k, name FROM ") + table + " ORDER BY name");
        ASSERT_EQ(all.Forward, Rows(std::string("SELECT k, name FROM ") + table + " ORDER BY name"));
        for (const Case& c : cases) {
            if (std::string(c.Table) != table)
                continue;
            const std::string sql = std::string("SELECT k, name FROM ") + table + " WHERE " + c.Where + " ORDER BY name";
            SCOPED_TRACE(sql);
            const std::vector<SelectRow> canned = Rows(sql);
            const LiveWalk live = Live(sql);
            EXPECT_EQ(live.Forward, canned);
            EXPECT_EQ(live.Backward, std::vector<SelectRow>(canned.rbegin(), canned.rend()));
            EXPECT_EQ(live.Count, static_cast<std::int32_t>(canned.size()));
            // Each row's number is its place in the whole index.
            ASSERT_EQ(live.Numbers.size(), live.Forward.size());
            for (std::size_t i = 0; i < live.Forward.size(); ++i) {
                const auto at = std::find(all.Forward.begin(), all.Forward.end(), live.Forward[i]);
                ASSERT_NE(at, all.Forward.end());
                EXPECT_EQ(live.Numbers[i], static_cast<std::int32_t>(at - all.Forward.begin()) + 1);
            }
            // Standing on a row by its number finds it again.
            TQUELDACursor* result = live_->ResultCursor();
            ASSERT_NE(result, nullptr);
            std::vector<std::uint8_t> record(result->RecordSize() + 1u);
            for (std::size_t i = 0; i < live.Numbers.size(); i += 3) {
                ASSERT_TRUE(result->SetToRecordNumber(live.Numbers[i]));
                ASSERT_EQ(result->GetCurrentRecord(record.data(), false), 0);
                EXPECT_EQ(RecordRow(*result, record.data()), live.Forward[i]);
            }
        }
    }
}

TEST_P(FilteredLiveResults, AViewReadsNothingBeforeOrAfterItsKeys)
{
    // The index on name holds 4,000 keys of 160 bytes and more: walking it
    // from its start, or on past the last match to its end, reads most of it.
    for (const char* where : {"name LIKE 'Name 99%'", "name LIKE 'Name 0%'", "name LIKE 'Name 2000%'",
                              "name >= 'Name 999'"}) {
        const std::string sql = std::string("SELECT k, name FROM P WHERE ") + where + " ORDER BY name";
        SCOPED_TRACE(sql);
        std::int64_t bytes = 0;
        const LiveWalk live = Live(sql, &bytes);
        EXPECT_FALSE(live.Forward.empty());
        EXPECT_EQ(live.Forward, Rows(sql));
        EXPECT_LT(bytes, 160 * 1024);
    }
}

// 1: the engine's default share for a key list; 0: none.
INSTANTIATE_TEST_SUITE_P(KeyListAndConditionRange, FilteredLiveResults, ::testing::Values(1, 0));

// A WHERE that is one equality on the only field of a unique index is
// answered by a search of the key, without a filter over the table; the
// rows are those the filter gives (a statement with a plan still builds
// the filter): a key found, a key not found, case and umlauts under the
// locale, a NULL value, ORDER BY, a parameter run again with other values,
// and a table that another process changes between two runs.
class KeyLookupReads : public SelectTest {
protected:
    void SetUp() override
    {
        SelectTest::SetUp();
        Rows("CREATE TABLE K (ID VARCHAR(40), N INTEGER, Ort VARCHAR(20), PRIMARY KEY (ID) LOCALE CODE 1031)");
        Rows("CREATE UNIQUE INDEX ixN ON K (N)");
        for (const char* values : {"('Müller, Jürgen', 1, 'Köln')", "('Mueller, Juergen', 2, 'Bonn')",
                                   "('Straße 1', 3, 'Celle')", "('Strasse 1', NULL, 'Essen')", "('a', 5, 'Ulm')"})
            Rows(std::string("INSERT INTO K (ID, N, Ort) VALUES ") + values);
    }

    std::vector<SelectRow> Run(TQUELDAStatementManager& statement)
    {
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        return result ? CursorRows(*result) : std::vector<SelectRow>{};
    }

    // Whether the last statement read its table through the key alone.
    bool LastWasKeyLookup() const
    {
        TQUELDASourceTable* table = last_->QueryManager()->MasterSourceTable();
        return table->KeyLookup() && table->FCursor->FilterCount() == 0;
    }
};

TEST_F(KeyLookupReads, RowsAreTheFiltersRows)
{
    struct TCase {
        const char* Sql;
        std::vector<SelectRow> Expected;
        bool Lookup;
    };
    const std::vector<TCase> cases{
        {"SELECT * FROM K WHERE ID = 'Müller, Jürgen'", {{"Müller, Jürgen", "1", "Köln"}}, true},
        {"SELECT Ort FROM K WHERE ID = 'Straße 1'", {{"Celle"}}, true},
        {"SELECT Ort FROM K WHERE ID = 'Strasse 1'", {{"Essen"}}, true},
        {"SELECT Ort FROM K WHERE ID = 'müller, jürgen'", {}, true},
        {"SELECT Ort FROM K WHERE ID = 'Niemand'", {}, true},
        {"SELECT Ort FROM K WHERE ID = 'A'", {}, true},
        {"SELECT ID, Ort FROM K WHERE N = 3 ORDER BY Ort", {{"Straße 1", "Celle"}}, true},
        {"SELECT ID FROM K WHERE N = 4", {}, true},
        {"SELECT ID FROM K WHERE N = 99", {}, true},
        {"SELECT ID FROM K WHERE N = 0 - 1", {}, true},
        // Not a lookup: NULL, another comparison, a second condition.
        {"SELECT ID FROM K WHERE N = NULL", {}, false},
        {"SELECT ID FROM K WHERE ID = NULL", {}, false},
        {"SELECT ID FROM K WHERE N >= 5", {{"a"}}, false},
        {"SELECT ID FROM K WHERE N = 5 AND Ort = 'Ulm'", {{"a"}}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::string plan;
        const std::vector<SelectRow> filtered = Rows(c.Sql, -1, &plan);
        EXPECT_FALSE(plan.empty());
        EXPECT_FALSE(LastWasKeyLookup());
        const std::vector<SelectRow> rows = Rows(c.Sql);
        EXPECT_EQ(LastWasKeyLookup(), c.Lookup);
        EXPECT_EQ(rows, filtered);
        if (c.Lookup)
            EXPECT_EQ(rows, c.Expected);
    }
    // An empty table.
    Rows("DELETE FROM K");
    EXPECT_EQ(Rows("SELECT * FROM K WHERE ID = 'a'"), std::vector<SelectRow>{});
    EXPECT_TRUE(LastWasKeyLookup());
}

TEST_F(KeyLookupReads, AParameterRunAgainFindsEachValuesRow)
{
    auto statement = Prepare("SELECT ID, Ort FROM K WHERE N = ?");
    EXPECT_EQ(RowsWithInteger(*statement, 2), (std::vector<SelectRow>{{"Mueller, Juergen", "Bonn"}}));
    EXPECT_TRUE(statement->QueryManager()->MasterSourceTable()->KeyLookup());
    EXPECT_EQ(RowsWithInteger(*statement, 7), std::vector<SelectRow>{});
    EXPECT_EQ(RowsWithInteger(*statement, 5), (std::vector<SelectRow>{{"a", "Ulm"}}));
    EXPECT_EQ(RowsWithInteger(*statement, 1), (std::vector<SelectRow>{{"Müller, Jürgen", "Köln"}}));
    // A NULL parameter: the filter's rows.
    EXPECT_EQ(RowsWithInteger(*statement, std::nullopt), RowsWithInteger(*statement, std::nullopt, true));
    EXPECT_EQ(RowsWithInteger(*statement, 3), (std::vector<SelectRow>{{"Straße 1", "Celle"}}));
}

TEST_F(KeyLookupReads, AnotherProcessesChangesShowInTheNextRun)
{
    auto statement = Prepare("SELECT ID, N FROM K WHERE ID = 'Neu'");
    auto found = Prepare("SELECT ID, N FROM K WHERE ID = 'a'");
    EXPECT_EQ(Run(*statement), std::vector<SelectRow>{});
    EXPECT_EQ(Run(*found), (std::vector<SelectRow>{{"a", "5"}}));
    const auto otherProcess = [&](const std::vector<std::string>& statements) {
        ASSERT_EQ(StatementReadsChangeInAnotherProcess(dir_.path(), "K", statements, false), 'k');
    };
    otherProcess({"INSERT INTO K (ID, N, Ort) VALUES ('Neu', 7, 'Kiel')", "DELETE FROM K WHERE ID = 'a'"});
    EXPECT_EQ(Run(*statement), (std::vector<SelectRow>{{"Neu", "7"}}));
    EXPECT_EQ(Run(*found), std::vector<SelectRow>{});
    otherProcess({"UPDATE K SET N = 8 WHERE ID = 'Neu'", "INSERT INTO K (ID, N, Ort) VALUES ('a', 6, 'Ulm')"});
    EXPECT_EQ(Run(*statement), (std::vector<SelectRow>{{"Neu", "8"}}));
    EXPECT_EQ(Run(*found), (std::vector<SelectRow>{{"a", "6"}}));
    EXPECT_TRUE(statement->QueryManager()->MasterSourceTable()->KeyLookup());
}


} // namespace
} // namespace kvx::test
