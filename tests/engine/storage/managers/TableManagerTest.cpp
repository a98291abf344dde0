// Tests of the table manager: transactions that leave the files untouched
// until commit, the recreation of a missing index file (and only of a
// missing one), record, table and semaphore lock rules, passwords and change
// detection between two sessions.
#include "tests/engine/storage/SessionFixture.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/tablefiles/TableStructure.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace kvx::test;

// Runs a table manager through transactions, locks, index files and passwords on real files, each
// test in a folder, session and database of its own. A test usually creates a table, opens it
// through the helper, changes rows and then compares raw file bytes or the manager's counters with
// a state taken earlier. The byte comparisons show what reached the disk, the counters what the
// manager holds in memory. Tests of two sessions open the same folder a second time, so that both
// managers meet only through its files and locks. The engine settings are shared by the whole
// process, unlike the rest.
class TableManagerTest : public ::testing::Test {
protected:
    TableManagerTest() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())) {}
    // Cases shrink the cache; later tests of the process get it back.
    ~TableManagerTest() override { GetEngineManager().Settings() = savedSettings; }

    // The reference is good until the table is passed to CloseTable; a test that wants to see what
    // is on disk closes it and opens it again.
    TQUELDATableManager& Open(const std::string& name = "Kunden", bool exclusive = false)
    {
        return *db.OpenTable(name, name, exclusive, false, false, false, false, true);
    }

    // Declaration order matters: the session opens this folder during construction and, as members
    // go in reverse order, is destroyed before the folder object.
    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    // A copy, not a reference, taken before a test body can change the live settings.
    const TQUELDAEngineSettings savedSettings = GetEngineManager().Settings();
};

TEST_F(TableManagerTest, RollbackLeavesTheThreeFilesByteIdenticalAndRestoresTheCounters)
{
    struct Case {
        const char* what;
        bool exclusive;
        int records;
        std::int32_t bufferCount;  // per file; small forces the cache to look for room
    };
    const Case cases[] = {
        {"shared table, two records", false, 2, 8192},
        {"exclusive table, two records", true, 2, 8192},
        {"exclusive table, more records than the cache holds", true, 60, 2},
        {"shared table, more records than the cache holds", false, 60, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reference to the live settings, so the small limits are in force before this case
        // creates and opens its table.
        TQUELDAEngineSettings& settings = GetEngineManager().Settings();
        settings.MaxDataBufferCount = settings.MaxIndexBufferCount = settings.MaxBlobBufferCount = c.bufferCount;
        CreateKundenTable(db);
        {
            // One row is stored and the table closed first, so the rollback has a filled state to
            // return to.
            TQUELDATableManager& tm = Open("Kunden", c.exclusive);
            AppendRecord(tm, 1);
            db.CloseTable(&tm, false, false, false, false);
        }
        const std::vector<std::string> before = TableFileBytes(dir);
        // An empty third file would make its later comparison prove nothing.
        ASSERT_FALSE(before[2].empty());

        TQUELDATableManager& tm = Open("Kunden", c.exclusive);
        // Copied by value: the manager's own header moves on with the appends, this one keeps the
        // stamp and last ID to compare with.
        const TQUELDADataHeader headerBefore = tm.GetDataHeader();
        db.StartTransaction(false);
        ASSERT_TRUE(tm.TableInTransaction());
        for (int i = 0; i < c.records; ++i)
            AppendRecord(tm, 100 + i);
        // The count in memory includes the uncommitted rows, 1 + 60 = 61 in the large cases, while
        // the files must still equal the earlier bytes. With two buffers per file this also holds
        // when the rows do not fit the cache.
        EXPECT_EQ(tm.RecordCount(), 1 + c.records);
        EXPECT_EQ(TableFileBytes(dir), before) << "written before the commit";

        db.RollbackTransaction(false);
        EXPECT_FALSE(db.InTransaction());
        EXPECT_EQ(TableFileBytes(dir), before);
        EXPECT_EQ(tm.RecordCount(), 1);
        EXPECT_EQ(tm.GetDataHeader().UpdateStamp, headerBefore.UpdateStamp);
        EXPECT_EQ(tm.GetLastRecordID(), headerBefore.LastRecordID);
        EXPECT_EQ(ReadRecordID(tm, 1), 1);
        db.CloseTable(&tm, false, false, false, false);
        // The close is checked apart from the rollback, as a changed page left in memory would
        // only be written now.
        EXPECT_EQ(TableFileBytes(dir), before);
        // Dropped so that the next case can create the table under the same name with its own
        // buffer limit.
        db.DeleteTable("Kunden");
    }
}

// A rollback reads the index definitions back with the headers. Before, it
// kept the definitions as the transaction had changed them in memory beside
// the headers it read again, and the next flush of the table (an exclusive
// table's close) wrote them under the old index count: every later opening
// failed with 8961 until a repair. Only a table opened exclusively for the
// first time inside a transaction over the whole database flushed them (a
// DROP INDEX then ROLLBACK did so); no operation changes the definitions
// inside a transaction any more, the rollback undoes such a change all
// the same.
TEST_F(TableManagerTest, ARollbackReadsTheIndexDefinitionsBackWithTheHeaders)
{
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    TQUELDAIndexSlotArray indexes{};
    // Slot 1 is the first secondary index; slot 0 stays at its defaults and is not part of the
    // index count of 1 passed below. Key field 2 is a field number counted from 1, thus fields[1].
    indexes[1].IndexName = "ByName";
    indexes[1].KeyFieldCount = 1;
    indexes[1].KeyFields[0] = 2;
    // The sizes, fields and index count here must stay in step with those given to CreateTable.
    CheckTableStructure({db.ProperDatabaseName(), "Kunden"}, 0, false, {}, 4096, 512, fields, 1, indexes, false);
    db.CloseTable(db.CreateTable("Kunden", 0, 1, 0, false, {}, {}, 4096, 512, 0, fields, 1, indexes, false, false,
                                 false),
                  false, false, false, false);
    const std::vector<std::string> before = TableFileBytes(dir);

    // Started before the table is opened, so the opening itself has to join the transaction.
    db.StartTransaction(false);
    TQUELDATableManager& tm = Open("Kunden", true);
    ASSERT_TRUE(tm.TableInTransaction());
    // Called on the index file directly, which changes the definitions in memory and takes the
    // count from 1 to 0.
    tm.IndexFile().DeleteIndex(1, true);
    ASSERT_EQ(tm.IndexCount(), 0);
    db.RollbackTransaction(false);
    // The count and the definition are checked separately, since one can come back without the
    // other.
    EXPECT_EQ(tm.IndexCount(), 1);
    EXPECT_EQ(tm.IndexFile().GetIndexDefinition(1).IndexName, "ByName");
    db.CloseTable(&tm, false, false, false, false);
    // Compared inside EXPECT_TRUE so that a failure does not print whole binary files.
    EXPECT_TRUE(TableFileBytes(dir) == before) << "the files changed";
    TQUELDATableManager& again = Open();
    EXPECT_EQ(again.IndexCount(), 1);
    EXPECT_EQ(again.IndexFile().GetIndexDefinition(1).IndexName, "ByName");
}

TEST_F(TableManagerTest, CommitWritesTheTransactionAndAnIntermediateCommitKeepsItOpen)
{
    CreateKundenTable(db);
    TQUELDATableManager& tm = Open();
    db.StartTransaction(false);
    AppendRecord(tm, 1);
    // Taken after the append but before the commit, so these are still the bytes of the table
    // without rows.
    const std::vector<std::string> empty = TableFileBytes(dir);

    // With false as second argument the commit writes the rows and the transaction goes on; the
    // later commit passes true there and ends it.
    db.CommitTransaction(false, false, false);
    EXPECT_TRUE(db.InTransaction());
    EXPECT_TRUE(tm.TableInTransaction());
    const std::vector<std::string> afterFirst = TableFileBytes(dir);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(afterFirst[i], empty[i]) << "file " << i;

    AppendRecord(tm, 2);
    // Goes back to the intermediate commit, not to the start: record 1 stays, record 2 is gone.
    db.RollbackTransaction(false);
    EXPECT_EQ(TableFileBytes(dir), afterFirst);
    EXPECT_EQ(tm.RecordCount(), 1);

    db.StartTransaction(false);
    AppendRecord(tm, 3);
    db.CommitTransaction(true, true, false);
    EXPECT_FALSE(tm.TableInTransaction());
    db.CloseTable(&tm, false, false, false, false);

    TQUELDATableManager& again = Open();
    // Records 1 and 3 were committed and 2 was rolled back, so two rows remain and the second one
    // holds ID 3.
    EXPECT_EQ(again.RecordCount(), 2);
    EXPECT_EQ(ReadRecordID(again, 2), 3);
}

TEST_F(TableManagerTest, OnlyAMissingIndexFileIsRecreated)
{
    CreateKundenTable(db, "Kunden", false);
    {
        TQUELDATableManager& tm = Open();
        AppendRecord(tm, 7);
        db.CloseTable(&tm, false, false, false, false);
    }
    const std::string index = dir.file("Kunden.idx");
    const std::string goodIndex = readFile(index);

    // Cut short: a read error, reported, and the file stays as it is.
    writeFile(index, goodIndex.substr(0, 100));
    EXPECT_EQ(RaisedCode([&] { Open(); }), 9217);
    EXPECT_EQ(readFile(index), goodIndex.substr(0, 100));
    // A failed opening must not leave a half-opened manager registered under the name.
    EXPECT_EQ(db.FindTableManager("Kunden"), nullptr);

    // Missing: made anew with the automatic primary index only.
    std::filesystem::remove(index);
    TQUELDATableManager& tm = Open();
    EXPECT_TRUE(tm.MissingIndex());
    EXPECT_TRUE(std::filesystem::exists(index));
    EXPECT_TRUE(tm.AutoPrimaryIndex());
    // The automatic primary index is not counted, so 0 means that no secondary index exists.
    EXPECT_EQ(tm.IndexCount(), 0);
    EXPECT_EQ(tm.IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos).IndexName, QUELDAFullTextIndexName);
    // The row comes from the data file, which the loss of the index does not touch.
    EXPECT_EQ(ReadRecordID(tm, 1), 7);
}

TEST_F(TableManagerTest, AnIndexBackupRestoresTheIndexFileAndMovesHome)
{
    CreateKundenTable(db);
    TQUELDATableManager& tm = Open("Kunden", true);
    AppendRecord(tm, 1);
    TempDir tempDir;
    auto& temp = static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Temp", tempDir.path(), false, false, false));
    tm.InternalBackupIndex(temp);
    const std::string index = readFile(dir.file("Kunden.idx"));
    EXPECT_EQ(readFile(tempDir.file("Kunden.ibk")), index);

    AppendRecord(tm, 2);  // a second index page
    // Makes sure the index has really moved on, otherwise the restore below could pass without
    // doing anything.
    ASSERT_NE(readFile(dir.file("Kunden.idx")), index);
    tm.InternalRestoreIndex(temp, false, false);
    EXPECT_EQ(readFile(dir.file("Kunden.idx")), index);
    // Asks the open manager, not the file: the restore must also refresh the header held in
    // memory, or the next append would go by the old page numbers.
    EXPECT_EQ(tm.IndexFile().GetNextFreePageNumber(), 2);
    // Kept: moved from the temporary folder into the table's own.
    EXPECT_FALSE(std::filesystem::exists(tempDir.file("Kunden.ibk")));
    EXPECT_EQ(readFile(dir.file("Kunden.ibk")), index);

    // The source is now the table's own folder, where the first restore moved the backup; with
    // both flags true the backup is removed afterwards.
    tm.InternalRestoreIndex(db, true, true);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Kunden.ibk")));
    EXPECT_EQ(readFile(dir.file("Kunden.idx")), index);
}

TEST_F(TableManagerTest, RecordTableAndSemaphoreLockRules)
{
    CreateKundenTable(db);
    struct Case {
        const char* what;
        std::function<void(TQUELDATableManager&)> call;
        // The engine error expected from the whole call, 0 for none.
        int code;
    };
    const Case cases[] = {
        {"record 0", [](TQUELDATableManager& t) { t.LockRecord(0); }, 10258},
        {"a record twice", [](TQUELDATableManager& t) { t.LockRecord(3), t.LockRecord(3); }, 10258},
        {"unlock a record not locked", [](TQUELDATableManager& t) { t.UnlockRecord(4); }, 10242},
        {"unlock the table not locked", [](TQUELDATableManager& t) { t.UnlockTable(); }, 10242},
        {"lock the table with a record locked", [](TQUELDATableManager& t) { t.LockRecord(5), t.LockTable(); }, 10241},
        {"lock the table twice", [](TQUELDATableManager& t) { t.LockTable(), t.LockTable(); }, 10241},
        {"lock a record above the first bitmap", [](TQUELDATableManager& t) { t.LockRecord(100000); }, 0},
    };
    for (const Case& c : cases) {
        TQUELDATableManager& tm = Open();
        EXPECT_EQ(RaisedCode([&] { c.call(tm); }), c.code) << c.what;
        // Several cases end with a lock still held, such as record 3 or 5, which must not reach
        // the next case.
        tm.UnlockAll(false);
        db.CloseTable(&tm, false, false, false, false);
    }

    TQUELDATableManager& tm = Open();
    // Semaphores run from 1 to 1024; a number outside gives false instead of an engine error.
    EXPECT_FALSE(tm.LockSemaphore(0));
    EXPECT_FALSE(tm.LockSemaphore(1025));
    EXPECT_TRUE(tm.LockSemaphore(1024));
    EXPECT_TRUE(tm.SemaphoreIsLocked(1024));
    EXPECT_FALSE(tm.UnlockSemaphore(1025));
    EXPECT_TRUE(tm.UnlockSemaphore(1024));

    // While the table lock is held no record lock is needed.
    EXPECT_FALSE(tm.LockTable());
    // False is no failure, as a refused lock raises an error. The record is covered by the table
    // lock, and the next check shows that no lock of its own was noted.
    EXPECT_FALSE(tm.LockRecord(9));
    EXPECT_FALSE(tm.RecordIsLocked(9));
    tm.UnlockTable();
    // Asking about record 0 is allowed, while locking it raises 10258.
    EXPECT_FALSE(tm.RecordIsLocked(0));
}

TEST_F(TableManagerTest, ARecordUnlockedInATransactionStaysLockedForOtherSessionsUntilItEnds)
{
    CreateKundenTable(db);
    auto other = NewStorageSession();
    // No retries, so a conflict is reported at once.
    other->SetLockRetryCount(0);
    TQUELDADatabaseManager& otherDb = OpenFolder(*other, dir.path());
    TQUELDATableManager& mine = Open();
    TQUELDATableManager& theirs = *otherDb.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);

    db.StartTransaction(false, {"Kunden"});
    mine.LockRecord(1);
    // Inside a transaction the unlock drops only the session's own record lock; the transaction's
    // lock is kept apart and holds until the end, which the two checks below tell from each other.
    mine.UnlockRecord(1);
    EXPECT_FALSE(mine.CheckForRecordLock(1));
    EXPECT_TRUE(mine.CheckForTransactionRecordLock(1));
    EXPECT_EQ(RaisedCode([&] { theirs.LockRecord(1); }), 10258);
    // Locked again in the same transaction without touching the lock bytes.
    EXPECT_EQ(RaisedCode([&] { mine.LockRecord(1); }), 0);
    mine.UnlockRecord(1);

    db.CommitTransaction(false, true, false);
    EXPECT_FALSE(mine.RecordIsLocked(1));
    EXPECT_EQ(RaisedCode([&] { theirs.LockRecord(1); }), 0);
    theirs.UnlockRecord(1);
}

TEST_F(TableManagerTest, AWriterInAnotherSessionIsSeenThroughTheUpdateStamp)
{
    CreateKundenTable(db);
    auto other = NewStorageSession();
    TQUELDADatabaseManager& otherDb = OpenFolder(*other, dir.path());
    TQUELDATableManager& reader = Open();
    TQUELDATableManager& writer = *otherDb.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);

    EXPECT_FALSE(reader.PerformChangeDetection());
    AppendRecord(writer, 42);
    // The reader still shows its old count, since nothing has made it look at the file again.
    EXPECT_EQ(reader.RecordCount(), 0);
    // True reports that a change was found; taking the read lock also reloads the header, so the
    // count goes from 0 to 1.
    EXPECT_TRUE(reader.ReadLockTable());
    reader.ReadUnlockTable();
    EXPECT_EQ(reader.RecordCount(), 1);
    EXPECT_EQ(ReadRecordID(reader, 1), 42);
    EXPECT_FALSE(reader.PerformChangeDetection());
}

TEST_F(TableManagerTest, AnEncryptedTableOpensOnlyWithItsPassword)
{
    CreateKundenTable(db, "Geheim", false, "Sesam");
    {
        TQUELDATableManager& tm = Open("Geheim");
        // Four equal bytes of 0x4B, the letter K, so a row stored plain would show as "KKKK" in
        // either byte order.
        AppendRecord(tm, 0x4B4B4B4B);
        db.CloseTable(&tm, false, false, false, false);
    }
    EXPECT_EQ(readFile(dir.file("Geheim.dat")).find("KKKK"), std::string::npos) << "record stored plain";

    auto other = NewStorageSession();
    TQUELDADatabaseManager& otherDb = OpenFolder(*other, dir.path());
    const auto openOther = [&] { return otherDb.OpenTable("Geheim", "Geheim", false, false, false, false, false, true); };
    // Differs from the real password only in the case of its first letter, and must be refused.
    other->AddPassword("sesam");
    EXPECT_EQ(RaisedCode([&] { openOther(); }), 10498);

    int asked = 0;
    // Supplies the right password and returns true to have the opening tried again; the counter
    // shows that one question was enough.
    other->SetOnPassword([&] {
        ++asked;
        other->AddPassword("Sesam");
        return true;
    });
    TQUELDATableManager* tm = openOther();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tm->Password(), "Sesam");
    EXPECT_EQ(ReadRecordID(*tm, 1), 0x4B4B4B4B);
}

} // namespace
