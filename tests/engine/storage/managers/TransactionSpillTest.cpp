// A transaction larger than its cache: once the cache has grown to a bound
// set by the cache settings, its changes are journalled and written early,
// so its memory stays bounded; it still commits or rolls back whole, keeps
// the journal's order of writes and syncs, and a crash or a kill in its
// spills or its commit leaves the table as before or after it. Its index
// cache keeps the pages it read up to the engine's TransactionIndexMemory:
// each page read and written once within it, the same crash rules beyond.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/os/OSMemory.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WriteKillPoint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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
        bound = std::max(64u * static_cast<std::size_t>(std::max(tm.DataFile().CacheBufferLimit(),
                                                                 tm.IndexFile().CacheBufferLimit())),
                         static_cast<std::size_t>(tm.IndexFile().TransactionBufferLimit())) +
                64u;
        return most;
    }

    // The folder's files replaced by those of another folder.
    static void CopyFolder(const std::string& from, const std::string& to)
    {
        for (const auto& entry : std::filesystem::directory_iterator(to))
            std::filesystem::remove_all(entry.path());
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    }

    // Appends enough for the transaction to spill.
    static constexpr int SpillingAppends = 3000;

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
        EXPECT_LE(most, bound) << "the cache stays near 64 times its limit, or the index cache near its "
                                  "transaction limit";
        EXPECT_EQ(readFile(dir.file("Adressen.jnl")).substr(0, 8), "KVX-JRN1") << "changes were spilled";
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

// The file calls of the table's files and journal, in order, checked
// against the journal's rules: no table file is written while the journal
// holds bytes not yet synced (the old bytes reach the disk first), and no
// group begins or ends in the journal (a write at its start, a cut) while
// a table file holds writes not yet synced.
class TJournalOrder : public FileSystemWrapper {
public:
    TJournalOrder(FileSystem& inner, std::string tablePrefix)
        : FileSystemWrapper(inner), FPrefix(std::move(tablePrefix))
    {
    }
    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        return Note(name, FileSystemWrapper::Open(name, readOnly, exclusive));
    }
    OSFileHandle Create(const std::string& name) override { return Note(name, FileSystemWrapper::Create(name)); }
    bool Close(OSFileHandle h) override
    {
        FFiles.erase(h);
        return FileSystemWrapper::Close(h);
    }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        const auto it = FFiles.find(h);
        if (it != FFiles.end()) {
            if (it->second.Journal) {
                if (offset == 0)
                    ExpectTableFilesSynced("a group begins or ends in the journal");
            } else {
                ++TableWrites;
                for (const auto& [handle, file] : FFiles)
                    if (file.Journal && file.Unsynced)
                        Faults.push_back("a table file written before the journal's bytes were synced");
            }
            it->second.Unsynced = true;
            it->second.Synced = false;
            it->second.Written = true;
        }
        return FileSystemWrapper::WriteAt(h, buffer, count, offset);
    }
    bool Truncate(OSFileHandle h, std::int64_t size) override
    {
        const auto it = FFiles.find(h);
        if (it != FFiles.end() && it->second.Journal && size == 0)
            ExpectTableFilesSynced("the journal cut");
        if (it != FFiles.end()) {
            it->second.Unsynced = true;
            it->second.Synced = false;
            it->second.Written = true;
        }
        return FileSystemWrapper::Truncate(h, size);
    }
    bool Flush(OSFileHandle h) override
    {
        const bool done = FileSystemWrapper::Flush(h);
        const auto it = FFiles.find(h);
        if (done && it != FFiles.end()) {
            it->second.Unsynced = false;
            if (!it->second.Journal) {
                ++TableSyncs;
                if (it->second.Synced)
                    ++RepeatedTableSyncs;
                if (!it->second.Written)
                    ++UnwrittenTableSyncs;
            }
            it->second.Synced = true;
        }
        return done;
    }

    std::vector<std::string> Faults;
    int TableWrites = 0;
    int TableSyncs = 0;
    // Syncs of a table file that a sync since its last write had made
    // durable already.
    int RepeatedTableSyncs = 0;
    // Syncs of a table file that nothing was written to since it was opened.
    int UnwrittenTableSyncs = 0;

private:
    struct TFile {
        bool Journal = false;
        bool Unsynced = false;
        bool Synced = false;  // synced after its last write
        bool Written = false; // written or cut since it was opened
    };
    OSFileHandle Note(const std::string& name, OSFileHandle h)
    {
        if (h != InvalidOSFileHandle && name.rfind(FPrefix, 0) == 0)
            FFiles[h] = TFile{name.size() > 4 && name.substr(name.size() - 4) == ".jnl", false};
        return h;
    }
    void ExpectTableFilesSynced(const std::string& moment)
    {
        for (const auto& [handle, file] : FFiles)
            if (!file.Journal && file.Unsynced)
                Faults.push_back(moment + " while a table file holds writes not yet synced");
    }

    std::string FPrefix;
    std::map<OSFileHandle, TFile> FFiles;
};

// A spill that fails drops the transaction's cached changes: it can only be
// rolled back, and its commit says so with the system's reason of the write
// that failed (a full disk, missing rights), as that write's own error did.
TEST_F(TransactionSpill, TheCommitOfATransactionAFailedSpillDamagedTellsTheWritesCause)
{
    for (const int cause : {ENOSPC, EACCES}) {
        SCOPED_TRACE(cause);
        {
            FaultInjectingFileSystem fs(DefaultFileSystem());
            ScopedFileSystem scope(fs);
            TAdressen table(dir.path(), false);
            table.StartTransaction();
            fs.FailCall(FaultInjectingFileSystem::Operation::Write, 1, cause);
            TRows rows = before;
            try {
                AppendMany(table, SpillingAppends, rows);
                ADD_FAILURE() << "the spill's write failed unnoticed";
            } catch (const EQUELDAEngineError& e) {
                EXPECT_EQ(e.OSErrorCode(), cause);
            }
            try {
                table.Commit();
                ADD_FAILURE() << "a damaged transaction committed";
            } catch (const EQUELDAEngineError& e) {
                EXPECT_EQ(e.ErrorCode(), QUELDA_WRITEERR);
                EXPECT_EQ(e.OSErrorCode(), cause);
            }
        }
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_EQ(check.Fault, "");
        EXPECT_TRUE(check.Rows == before) << "the table as before the transaction";
    }
}

TEST_F(TransactionSpill, SpillsAndTheCommitKeepTheJournalsOrder)
{
    TJournalOrder order(DefaultFileSystem(), dir.file("Adressen."));
    TRows rows = before;
    {
        ScopedFileSystem scope(order);
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        AppendMany(table, SpillingAppends, rows);
        EXPECT_GT(order.TableWrites, 0) << "changes were spilled";
        table.Commit();
    }
    EXPECT_GT(order.TableSyncs, 0);
    EXPECT_TRUE(order.Faults.empty()) << order.Faults.size() << " faults, the first: " << order.Faults.front();
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_EQ(check.Fault, "");
    EXPECT_TRUE(check.Rows == rows);
}

TEST_F(TransactionSpill, AGroupSyncsEachTableFileOnceAfterItsLastWrite)
{
    // A session that forces its buffers to the disk syncs each file as it
    // writes it; the commit does not sync it again. Either way the journal's
    // order holds.
    TRows rows = before;
    int id = 100;
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        TJournalOrder order(DefaultFileSystem(), dir.file("Adressen."));
        {
            ScopedFileSystem scope(order);
            TAdressen table(dir.path(), false);
            table.session->SetForceBufferFlush(forced);
            for (int i = 0; i < 5; ++i, ++id) {
                table.Apply({TWrite::Append, id, "Gruppe" + std::to_string(id)});
                rows[id] = "Gruppe" + std::to_string(id);
            }
            table.StartTransaction();
            for (int i = 0; i < 5; ++i, ++id) {
                table.Apply({TWrite::Append, id, "Transaktion" + std::to_string(id)});
                rows[id] = "Transaktion" + std::to_string(id);
            }
            table.Commit();
        }
        EXPECT_GE(order.TableSyncs, 12) << "each group syncs the files it wrote";
        EXPECT_EQ(order.RepeatedTableSyncs, 0);
        EXPECT_TRUE(order.Faults.empty()) << order.Faults.size() << " faults, the first: " << order.Faults.front();
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_EQ(check.Fault, "");
        EXPECT_TRUE(check.Rows == rows);
    }
}

// A group syncs the files it wrote and no other: a file opened and not
// written has nothing of this process to put on the disk. A row changed
// where no key moves writes only the data file, in an auto-commit group and
// in a transaction (the journal's test fails each of these syncs in turn).
TEST_F(TransactionSpill, AGroupSyncsNoFileItDidNotWrite)
{
    for (const bool transaction : {false, true}) {
        SCOPED_TRACE(transaction);
        TJournalOrder order(DefaultFileSystem(), dir.file("Adressen."));
        {
            ScopedFileSystem scope(order);
            TAdressen table(dir.path(), false);
            if (transaction)
                table.StartTransaction();
            table.Apply({TWrite::Modify, 4, "Vorher4"});
            if (transaction)
                table.Commit();
        }
        EXPECT_GT(order.TableWrites, 0);
        EXPECT_EQ(order.TableSyncs, 1) << "the data file alone";
        EXPECT_EQ(order.UnwrittenTableSyncs, 0);
        EXPECT_TRUE(order.Faults.empty()) << order.Faults.size() << " faults, the first: " << order.Faults.front();
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_EQ(check.Fault, "");
        EXPECT_TRUE(check.Rows == before);
    }
}

// The rows after the spilling transaction of the tests below.
TRows RowsAfterSpill(const TRows& before, int appends)
{
    TRows rows = before;
    for (int i = 0; i < appends; ++i)
        rows[1000 + i] = "N" + std::to_string((i * 7919) % 100000);
    return rows;
}

TEST_F(TransactionSpill, ACrashInASpillOrItsCommitLeavesTheTableBeforeOrAfter)
{
    const TRows after = RowsAfterSpill(before, SpillingAppends);
    TempDir base;
    CopyFolder(dir.path(), base.path());
    const auto run = [&](FaultInjectingFileSystem& fs) {
        ScopedFileSystem scope(fs);
        TRows rows = before;
        try {
            TAdressen table(dir.path(), false);
            table.StartTransaction();
            AppendMany(table, SpillingAppends, rows);
            table.Commit();
        } catch (const EQUELDAEngineError&) {
        }
    };
    int totalWrites = 0;
    {
        FaultInjectingFileSystem fs(DefaultFileSystem());
        run(fs);
        totalWrites = fs.Calls(FaultInjectingFileSystem::Operation::Write);
    }
    ASSERT_GT(totalWrites, 10);
    // The first writes, every twentieth part of the run and its last writes,
    // the crashing write lost or torn in turn.
    std::vector<int> points{0, 1, 2, totalWrites - 3, totalWrites - 2, totalWrites - 1};
    for (int k = 1; k < 20; ++k)
        points.push_back(totalWrites * k / 20);
    for (std::size_t n = 0; n < points.size(); ++n) {
        const int point = points[n];
        CopyFolder(base.path(), dir.path());
        {
            FaultInjectingFileSystem fs(DefaultFileSystem());
            fs.CrashAfterWrites(point, n % 2 == 0 ? FaultInjectingFileSystem::CrashMode::Torn
                                                  : FaultInjectingFileSystem::CrashMode::Lost);
            run(fs);
        }
        const TTableCheck check = CheckAdressen(dir.path(), false);
        ASSERT_EQ(check.Fault, "") << "crash after " << point << " of " << totalWrites << " writes";
        EXPECT_TRUE(check.Rows == before || check.Rows == after)
            << "crash after " << point << " of " << totalWrites << " writes: " << check.Rows->size() << " rows";
    }
}

TEST_F(TransactionSpill, AWriterKilledInItsSpillsOrCommitLeavesTheTableBeforeOrAfter)
{
    const TRows after = RowsAfterSpill(before, SpillingAppends);
    TempDir base;
    CopyFolder(dir.path(), base.path());
    const auto transaction = [&](int nth, const std::function<void()>& reached) {
        WriteKillPoint kill(DefaultFileSystem(), nth, reached);
        ScopedFileSystem scope(kill);
        TRows rows = before;
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        AppendMany(table, SpillingAppends, rows);
        table.Commit();
        return kill.Writes();
    };
    const int totalWrites = transaction(0, {});
    ASSERT_GT(totalWrites, 10);
    int killed = 0;
    for (const int nth : {1, totalWrites / 5, totalWrites * 2 / 5, totalWrites * 3 / 5, totalWrites * 4 / 5,
                          totalWrites - 1, totalWrites}) {
        CopyFolder(base.path(), dir.path());
        if (KillChildWhenReached([&](const std::function<void()>& reached) { transaction(nth, reached); }))
            ++killed;
        const TTableCheck check = CheckAdressen(dir.path(), false);
        ASSERT_EQ(check.Fault, "") << "killed at write " << nth << " of " << totalWrites;
        EXPECT_TRUE(check.Rows == before || check.Rows == after)
            << "killed at write " << nth << " of " << totalWrites << ": " << check.Rows->size() << " rows";
    }
    EXPECT_GE(killed, 6) << "the writer died at its writes, not after them";
}


// The largest single write to the table's data and index files.
class TLargestTableWrite : public FileSystemWrapper {
public:
    explicit TLargestTableWrite(FileSystem& inner) : FileSystemWrapper(inner) {}
    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        return Note(name, FileSystemWrapper::Open(name, readOnly, exclusive));
    }
    OSFileHandle Create(const std::string& name) override { return Note(name, FileSystemWrapper::Create(name)); }
    bool Close(OSFileHandle h) override
    {
        FHandles.erase(h);
        return FileSystemWrapper::Close(h);
    }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        if (FHandles.count(h) > 0)
            Largest = std::max(Largest, count);
        return FileSystemWrapper::WriteAt(h, buffer, count, offset);
    }

    std::int64_t Largest = 0;

private:
    OSFileHandle Note(const std::string& name, OSFileHandle h)
    {
        const std::string ext = std::filesystem::path(name).extension().string();
        if (h != InvalidOSFileHandle && (ext == ".dat" || ext == ".idx"))
            FHandles.insert(h);
        return h;
    }
    std::set<OSFileHandle> FHandles;
};

// A bulk insert in one transaction writes adjacent blocks in runs of at
// most WriteRunSize (whole runs with 0), each cache stays within its bound
// on the way and keeps no copy of a block for the journal that the journal
// does not need, and the commit gives the caches' memory back: each file's
// cache at its limit and its write area gone, the freed heap returned to
// the system. The rows are those inserted either way.
TEST_F(TransactionSpill, ABulkInsertWritesInBoundedRunsAndItsCommitGivesTheMemoryBack)
{
    TempDir base;
    CopyFolder(dir.path(), base.path());
    constexpr std::uint32_t runSize = 4 * 8192;
    std::int64_t largest[2] = {0, 0};
    // The transaction's index cache holds a few MiB here: a give-back from
    // one MiB freed.
    OSSetGiveBackThreshold(1024 * 1024);
    struct ThresholdBack {
        ~ThresholdBack() { OSSetGiveBackThreshold(OSDefaultGiveBackThreshold); }
    } thresholdBack;
    for (const std::uint32_t setting : {0u, runSize}) {
        SCOPED_TRACE("write runs of " + std::to_string(setting) + " bytes");
        CopyFolder(base.path(), dir.path());
        GetEngineManager().Settings().WriteRunSize = setting;
        TLargestTableWrite writes(DefaultFileSystem());
        TRows rows = before;
        {
            ScopedFileSystem scope(writes);
            TAdressen table(dir.path(), false);
            TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(table.cursor.TableManager())->Table();
            const std::uint32_t oldBlocks = tm.DataFile().IOBlocksUsed() + tm.IndexFile().IOBlocksUsed();
            const std::uint64_t oldCopies = tm.DataFile().DiskBytesCopies() + tm.IndexFile().DiskBytesCopies();
            table.StartTransaction();
            const std::size_t most = AppendMany(table, 30000, rows);
            EXPECT_LE(most, bound) << "each cache within its bound";
            EXPECT_LE(tm.DataFile().DiskBytesCopies() + tm.IndexFile().DiskBytesCopies() - oldCopies, oldBlocks)
                << "disk bytes kept only of blocks the table had, each once: none of new blocks or of blocks "
                   "a spill journalled already";
            const std::size_t memoryBefore = tm.IndexFile().CacheMemoryBytes();
            const std::uint64_t giveBacks = OSMemoryGiveBacks();
            table.Commit();
            for (TQUELDABufferedFile* f : {static_cast<TQUELDABufferedFile*>(&tm.DataFile()),
                                           static_cast<TQUELDABufferedFile*>(&tm.IndexFile())}) {
                EXPECT_LE(f->BufferCount(), static_cast<std::size_t>(f->CacheBufferLimit()))
                    << "the cache back at its limit";
                EXPECT_EQ(f->WriteAreaBytes(), 0u) << "the write area given back";
            }
            const std::size_t memoryAfter = tm.IndexFile().CacheMemoryBytes();
            ASSERT_GE(memoryBefore, memoryAfter + static_cast<std::size_t>(OSGiveBackThreshold()))
                << "the transaction's index cache held more than the give-back threshold";
            EXPECT_GT(OSMemoryGiveBacks(), giveBacks) << "the freed memory went back to the system";
        }
        largest[setting == 0 ? 0 : 1] = writes.Largest;
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_EQ(check.Fault, "");
        EXPECT_TRUE(check.Rows == rows);
    }
    EXPECT_GT(largest[0], static_cast<std::int64_t>(runSize)) << "whole runs are larger than the bound";
    EXPECT_LE(largest[1], static_cast<std::int64_t>(runSize)) << "no write beyond the bound";
}

// The index pages a transaction reads stay cached up to the engine's
// TransactionIndexMemory: a large change over an index larger than 64 times
// the index cache reads each page once and writes each changed page once,
// at its commit, where before the cache reused the pages it read at its
// limit (read again for the next keys) and spilled the changed ones at 64
// times it (written again at each spill that found them changed again).
// The memory is bounded by the setting and given back at the end.
class TransactionIndexCache : public TransactionSpill {
protected:
    TransactionIndexCache()
    {
        TQUELDAEngineSettings& s = GetEngineManager().Settings();
        // The records fit the data cache's spill bound; the index pages do
        // not fit 64 times the index cache (1 page).
        s.MaxDataBufferSize = 65536;
        s.MaxIndexBufferSize = 4096;
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        for (int id = 100; id < 100 + Rows; ++id) {
            const std::string name = "Name" + std::to_string((id * 7919) % 1000003);
            table.Apply({TWrite::Append, id, name});
            before[id] = name;
        }
        table.Commit();
    }

    // Every second row renamed (its key moves in ByName), every seventh
    // deleted; the rows after it.
    static TRows Change(TAdressen& table, const TRows& rows, const std::function<void()>& afterWrite = {})
    {
        TRows after = rows;
        for (int id = 100; id < 100 + Rows; ++id) {
            if (id % 7 == 0) {
                table.Apply({TWrite::Delete, id, ""});
                after.erase(id);
            } else if (id % 2 == 0) {
                const std::string name = "Neu" + std::to_string((id * 104729) % 1000003);
                table.Apply({TWrite::Modify, id, name});
                after[id] = name;
            }
            if (afterWrite)
                afterWrite();
        }
        return after;
    }

    void CrashesAndKillsLeaveTheTableBeforeOrAfter();

    static constexpr int Rows = 10000;
};

// Counts the reads of the index file and the pages written to it.
class TIndexCalls : public FileSystemWrapper {
public:
    TIndexCalls(FileSystem& inner, std::string indexFile) : FileSystemWrapper(inner), FName(std::move(indexFile)) {}
    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        return Note(name, FileSystemWrapper::Open(name, readOnly, exclusive));
    }
    OSFileHandle Create(const std::string& name) override { return Note(name, FileSystemWrapper::Create(name)); }
    bool Close(OSFileHandle h) override
    {
        FHandles.erase(h);
        return FileSystemWrapper::Close(h);
    }
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override
    {
        if (FHandles.count(h) > 0 && offset > 0)
            ++Reads;
        return FileSystemWrapper::ReadAt(h, buffer, count, offset);
    }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        if (FHandles.count(h) > 0 && offset > 0) {
            ++Writes;
            WrittenBytes += count;
        }
        return FileSystemWrapper::WriteAt(h, buffer, count, offset);
    }

    int Reads = 0;
    int Writes = 0;
    std::int64_t WrittenBytes = 0;

private:
    OSFileHandle Note(const std::string& name, OSFileHandle h)
    {
        if (h != InvalidOSFileHandle && name == FName)
            FHandles.insert(h);
        return h;
    }
    std::string FName;
    std::set<OSFileHandle> FHandles;
};

TEST_F(TransactionIndexCache, ALargeChangeReadsAndWritesEachIndexPageOnceWithinTheSetting)
{
    TempDir base;
    CopyFolder(dir.path(), base.path());
    const std::int64_t pageSize = 4096;
    const auto indexPages = static_cast<std::int64_t>(std::filesystem::file_size(dir.file("Adressen.idx"))) / pageSize;
    struct TCase {
        std::int64_t Memory;
        bool Commit;
    };
    struct TCounted {
        int Reads = 0;
        std::int64_t PagesWritten = 0;
        std::size_t Most = 0;
    };
    std::map<std::int64_t, TCounted> counted;
    std::int32_t limit = 0; // the index cache's own limit
    std::int64_t pagesAfter = 0;
    const std::int64_t all = 32LL * 1024 * 1024;
    const std::int64_t part = 96LL * pageSize; // more than 64 pages, fewer than the change touches
    for (const TCase c : {TCase{0, true}, TCase{part, true}, TCase{all, true}, TCase{all, false}, TCase{part, false}}) {
        SCOPED_TRACE("memory " + std::to_string(c.Memory) + (c.Commit ? ", committed" : ", rolled back"));
        CopyFolder(base.path(), dir.path());
        GetEngineManager().Settings().TransactionIndexMemory = c.Memory;
        TIndexCalls calls(DefaultFileSystem(), dir.file("Adressen.idx"));
        TRows expected = before;
        std::size_t most = 0;
        std::int32_t transactionLimit = 0;
        {
            ScopedFileSystem scope(calls);
            TAdressen table(dir.path(), false);
            TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(table.cursor.TableManager())->Table();
            limit = tm.IndexFile().CacheBufferLimit();
            table.StartTransaction();
            transactionLimit = tm.IndexFile().TransactionBufferLimit();
            const TRows after = Change(table, before, [&] { most = std::max(most, tm.IndexFile().BufferCount()); });
            if (c.Commit) {
                table.Commit();
                expected = after;
            } else {
                table.db.RollbackTransaction(false);
            }
            EXPECT_LE(tm.IndexFile().BufferCount(), static_cast<std::size_t>(limit))
                << "the index cache gives its memory back at the end";
        }
        ASSERT_GT(indexPages, part / pageSize + 32) << "the index outgrows the smaller setting";
        EXPECT_LE(most, static_cast<std::size_t>(std::max<std::int64_t>(64 * limit, transactionLimit)) + 64u)
            << "the cache stays within its bound";
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_EQ(check.Fault, "");
        EXPECT_TRUE(check.Rows == expected);
        if (c.Commit)
            counted[c.Memory] = {calls.Reads, calls.WrittenBytes / pageSize, most};
        const auto indexBytes = static_cast<std::int64_t>(std::filesystem::file_size(dir.file("Adressen.idx")));
        pagesAfter = std::max(pagesAfter, indexBytes / pageSize);
    }
    // Within the setting each page is read at most once and each changed
    // page written once (the commit; nothing spilled); before, with the
    // index cache's own limit, the pages were read again and again.
    EXPECT_LE(counted[all].Reads, indexPages);
    EXPECT_LE(counted[all].PagesWritten, pagesAfter);
    EXPECT_GT(counted[0].Reads, 2 * counted[all].Reads);
    EXPECT_GT(counted[0].PagesWritten, counted[all].PagesWritten);
    // A setting smaller than the change keeps the cache at it and reads
    // less than the cache's own limit.
    EXPECT_LT(counted[part].Reads, counted[0].Reads);
    EXPECT_LT(counted[part].PagesWritten, counted[0].PagesWritten);
    EXPECT_GT(counted[part].Most, static_cast<std::size_t>(64 * limit));
}

// A crash or a kill anywhere in a change whose index pages fill the
// transaction's index cache (clean pages reused, changed ones spilled at
// its bound) leaves the table as before or after, its indexes checked.
// Crashes (the write lost or torn), failed writes and syncs and kills of
// the writer spread over a change that fills the index cache and spills:
// the table is as before or after it, its indexes checked.
void TransactionIndexCache::CrashesAndKillsLeaveTheTableBeforeOrAfter()
{
    TempDir base;
    CopyFolder(dir.path(), base.path());
    TRows after;
    const auto transaction = [&](FileSystem& fs) {
        ScopedFileSystem scope(fs);
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        after = Change(table, before);
        table.Commit();
    };
    int totalWrites = 0;
    int totalSyncs = 0;
    {
        FaultInjectingFileSystem fs(DefaultFileSystem());
        transaction(fs);
        totalWrites = fs.Calls(FaultInjectingFileSystem::Operation::Write);
        totalSyncs = fs.Calls(FaultInjectingFileSystem::Operation::Flush);
    }
    ASSERT_GT(totalWrites, 50) << "the change spilled";
    const auto expectBeforeOrAfter = [&](const std::string& what) {
        const TTableCheck check = CheckAdressen(dir.path(), false);
        ASSERT_EQ(check.Fault, "") << what;
        EXPECT_TRUE(check.Rows == before || check.Rows == after) << what << ": " << check.Rows->size() << " rows";
    };
    // Crashes (the write lost or torn) and failed writes and syncs, spread
    // over the spills and the commit.
    for (int k = 0; k <= 4; ++k) {
        const int point = std::min(totalWrites - 1, totalWrites * k / 4);
        CopyFolder(base.path(), dir.path());
        {
            FaultInjectingFileSystem fs(DefaultFileSystem());
            fs.CrashAfterWrites(point, k % 2 == 0 ? FaultInjectingFileSystem::CrashMode::Torn
                                                  : FaultInjectingFileSystem::CrashMode::Lost);
            try {
                transaction(fs);
            } catch (const EQUELDAEngineError&) {
            }
        }
        expectBeforeOrAfter("crash after write " + std::to_string(point) + " of " + std::to_string(totalWrites));
        using Op = FaultInjectingFileSystem::Operation;
        for (const auto& [op, calls] : {std::pair{Op::Write, totalWrites}, std::pair{Op::Flush, totalSyncs}}) {
            const int nth = std::max(1, calls * k / 4);
            CopyFolder(base.path(), dir.path());
            bool failed = false;
            {
                FaultInjectingFileSystem fs(DefaultFileSystem());
                fs.FailCall(op, nth, EIO);
                try {
                    transaction(fs);
                } catch (const EQUELDAEngineError&) {
                    failed = true;
                }
            }
            const std::string what = std::string(op == Op::Write ? "failed write " : "failed sync ") +
                                     std::to_string(nth);
            expectBeforeOrAfter(what);
            if (!failed) {
                const TTableCheck check = CheckAdressen(dir.path(), false);
                EXPECT_TRUE(check.Rows == after) << what << " reported no error";
            }
        }
    }
    // A writer killed at its writes.
    int killed = 0;
    for (const int nth : {1, totalWrites / 5, totalWrites * 2 / 5, totalWrites * 3 / 5, totalWrites * 4 / 5,
                          totalWrites - 1}) {
        CopyFolder(base.path(), dir.path());
        if (KillChildWhenReached([&](const std::function<void()>& reached) {
                WriteKillPoint kill(DefaultFileSystem(), nth, reached);
                transaction(kill);
            }))
            ++killed;
        expectBeforeOrAfter("killed at write " + std::to_string(nth) + " of " + std::to_string(totalWrites));
    }
    EXPECT_GE(killed, 5) << "the writer died at its writes, not after them";
}

TEST_F(TransactionIndexCache, ACrashOrAKillInAChangeThatFillsTheIndexCacheLeavesTheTableBeforeOrAfter)
{
    GetEngineManager().Settings().TransactionIndexMemory = 96LL * 4096;
    CrashesAndKillsLeaveTheTableBeforeOrAfter();
}

// The same change written in runs of at most two pages: each spill and the
// commit write more, smaller runs, and a crash or a kill between them still
// leaves the table before or after.
TEST_F(TransactionIndexCache, ACrashOrAKillBetweenBoundedWriteRunsLeavesTheTableBeforeOrAfter)
{
    GetEngineManager().Settings().TransactionIndexMemory = 96LL * 4096;
    GetEngineManager().Settings().WriteRunSize = 2 * 4096;
    CrashesAndKillsLeaveTheTableBeforeOrAfter();
}

} // namespace
} // namespace kvx::test
