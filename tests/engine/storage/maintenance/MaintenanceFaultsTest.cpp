// Every whole-table operation with each kind of file call failed once: the
// operation reports the failure (an engine error) and leaves the table as
// it was, or reports success with the table as it should be afterwards;
// never a success over a shortened or damaged table. The calls are sampled
// over each operation's run; KVX_LONG_RUN_STEPS takes every one.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/engine/storage/maintenance/SyncFaults.h"
#include "tests/support/WriteKillPoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace kvx::test {
namespace {

using FaultOp = FaultInjectingFileSystem::Operation;

struct TFaultOperation {
    const char* Name;
    FaultOp Operation;
};

const TFaultOperation FaultOperations[] = {
    {"Open", FaultOp::Open},         {"Create", FaultOp::Create}, {"Read", FaultOp::Read},
    {"Write", FaultOp::Write},       {"Size", FaultOp::Size},     {"Truncate", FaultOp::Truncate},
    {"Flush", FaultOp::Flush},       {"Lock", FaultOp::Lock},     {"Unlock", FaultOp::Unlock},
    {"Delete", FaultOp::Delete},     {"Rename", FaultOp::Rename}, {"SyncFolder", FaultOp::SyncFolder},
};

// Samples per kind of call: all of them with KVX_LONG_RUN_STEPS set.
int FaultSamples()
{
    return std::getenv("KVX_LONG_RUN_STEPS") != nullptr ? 1 << 30 : 3;
}

class MaintenanceFaults : public NotesTable {
protected:
    // `records` records (one in nine deleted again), names of `nameLength`
    // characters; with `byName` ByName over Name beside ByAmount.
    explicit MaintenanceFaults(std::int32_t records = 40, std::uint16_t nameLength = 20, bool byName = false)
        : Records(records)
    {
        // A refused lock or unlock costs a second of waiting, not 90.
        TQUELDAEngineSettings& settings = GetEngineManager().Settings();
        savedSettings = settings;
        settings.ReadLockTimeout = 1;
        settings.WriteLockTimeout = 1;
        settings.TransLockTimeout = 1;
        NotesOptions options;
        options.NameLength = nameLength;
        options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
        if (byName)
            options.Secondary.push_back(IndexOn("ByName", {NotesName}));
        Create(options);
        for (int id = 1; id <= Records; ++id)
            Add(id, "N" + std::to_string(id), Memo(id), id % 13);
        // Free slots for optimise to close up.
        for (int id = 1; id <= Records; id += 9)
            DeleteID(id);
        cursor.CloseCursor();
        db.CloseUnusedTables();
        TakeFiles();
    }

    // The table's files as PutBack puts them back.
    void TakeFiles()
    {
        files.clear();
        for (const char* name : {"Notes.dat", "Notes.idx", "Notes.blb"})
            files[name] = Bytes(name);
    }

    static std::optional<std::string> Memo(int id)
    {
        if (id % 4 != 0)
            return std::nullopt;
        return std::string(static_cast<std::size_t>(100 + id * 37), static_cast<char>('a' + id % 26));
    }

    std::string Bytes(const std::string& name)
    {
        std::ifstream in(dir.path() + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The table's files back as they were, everything else of it gone.
    void PutBack()
    {
        db.CloseUnusedTables();
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("Notes.", 0) == 0)
                std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : files)
            std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
    }

    // Fails each sampled call of each kind in turn (`calls`: the counts of
    // a run without faults): puts the table back, runs `run` with that call
    // failing and hands `verify` whether an engine error reported it. Stops
    // at the first failure.
    void EachFailedCall(const std::map<FaultOp, int>& calls, const std::function<void()>& run,
                        const std::function<void(bool failed)>& verify)
    {
        for (const TFaultOperation& op : FaultOperations) {
            const int total = calls.at(op.Operation);
            const int step = std::max(1, total / FaultSamples());
            for (int nth = 1; nth <= total; nth += step) {
                SCOPED_TRACE(std::string(op.Name) + " call " + std::to_string(nth) + " of " + std::to_string(total) +
                             " failed");
                PutBack();
                bool failed = false;
                {
                    FaultInjectingFileSystem failing(DefaultFileSystem());
                    ScopedFileSystem scope(failing);
                    failing.FailCall(op.Operation, nth, EIO);
                    try {
                        run();
                    } catch (const EQUELDAEngineError&) {
                        failed = true;
                    }
                }
                verify(failed);
                if (HasFailure())
                    return;
            }
        }
    }

    // What the table holds: "" when every live record is there with its
    // memo and the table verifies, else what differs. nameLength: the
    // length of Name it was found with.
    std::string Check(std::uint16_t& nameLength)
    {
        db.CloseUnusedTables();
        TQUELDARepairOptions verify;
        verify.VerifyOnly = true;
        std::string faults;
        if (!RepairTable(binding, "Notes", verify))
            faults += "the table does not verify; ";
        cursor.OpenCursor();
        nameLength = cursor.GetFieldDefinition(NotesName)->Length;
        std::vector<std::int32_t> expected;
        for (int id = 1; id <= Records; ++id)
            if ((id - 1) % 9 != 0)
                expected.push_back(id);
        std::vector<std::int32_t> ids = Ids();
        std::sort(ids.begin(), ids.end());
        if (ids != expected)
            faults += std::to_string(ids.size()) + " records for " + std::to_string(expected.size()) + "; ";
        for (const std::int32_t id : expected) {
            if (!Memo(id) || std::find(ids.begin(), ids.end(), id) == ids.end())
                continue;
            std::vector<std::uint8_t> record = StandOnID(id);
            if (Note(record.data()) != *Memo(id))
                faults += "the memo of " + std::to_string(id) + " differs; ";
        }
        cursor.CloseCursor();
        db.CloseUnusedTables();
        return faults;
    }

    // Alters the table to a Name of that length and ByAmount over those
    // fields (the other fields as they are).
    void AlterNotes(std::uint16_t nameLength, std::vector<std::uint16_t> amountIndexFields = {NotesAmount})
    {
        std::vector<TQUELDAFieldDefinition> fields{Field("ID", QUELDA_TYPE_INTEGER),
                                                   Field("Name", QUELDA_TYPE_STRING, nameLength),
                                                   Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                                                   Field("Amount", QUELDA_TYPE_INTEGER)};
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
        TQUELDAIndexSlotArray indexes{};
        indexes[1] = IndexOn("ByAmount", std::move(amountIndexFields));
        TQUELDATableOptions options;
        options.BlobBlockSize = 512;
        options.LastAutoIncID = -1;
        const TQUELDAAlterWay way = AlterTable(binding, "Notes", options, true, fields, 1, indexes);
        if (way == TQUELDAAlterWay::Stopped)
            throw std::runtime_error("the alter stopped without a data-lost question");
    }

    // The table's secondary indexes.
    int SecondaryIndexes()
    {
        cursor.OpenCursor();
        const std::uint8_t count = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table().IndexCount();
        cursor.CloseCursor();
        db.CloseUnusedTables();
        return static_cast<int>(count);
    }

    // `run` (given the table's folder) counted once without a fault, then
    // with each kind of file call failed in turn, then killed before `kills`
    // writes spread over it: each time the records are all there, the table
    // verifies and has `before` or `after` secondary indexes (`after` where
    // the run reported success).
    void FailedAndKilledRuns(const std::function<void(const std::string&)>& run, int before, int after, int kills)
    {
        const std::string folder = dir.path();
        std::map<FaultOp, int> calls;
        int writes = 0;
        {
            PutBack();
            FaultInjectingFileSystem counting(DefaultFileSystem());
            WriteKillPoint counted(counting, 0, {});
            {
                ScopedFileSystem scope(counted);
                run(folder);
            }
            for (const TFaultOperation& op : FaultOperations)
                calls[op.Operation] = counting.Calls(op.Operation);
            writes = counted.Writes();
            std::uint16_t length = 0;
            ASSERT_EQ(Check(length), "");
            ASSERT_EQ(SecondaryIndexes(), after);
        }
        EachFailedCall(calls, [&] { run(folder); }, [&](bool failed) {
            std::uint16_t length = 0;
            EXPECT_EQ(Check(length), "") << (failed ? "reported as failed" : "reported as done");
            const int count = SecondaryIndexes();
            if (failed)
                EXPECT_TRUE(count == before || count == after) << count;
            else
                EXPECT_EQ(count, after);
        });
        if (HasFailure())
            return;
        ASSERT_GT(writes, 2);
        for (const int nth : SpreadPoints(writes, kills)) {
            SCOPED_TRACE("killed before write " + std::to_string(nth) + " of " + std::to_string(writes));
            PutBack();
            const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
                WriteKillPoint point(DefaultFileSystem(), nth, reached);
                ScopedFileSystem scope(point);
                run(folder);
            });
            EXPECT_TRUE(killed);
            std::uint16_t length = 0;
            EXPECT_EQ(Check(length), "");
            const int count = SecondaryIndexes();
            EXPECT_TRUE(count == before || count == after) << count;
            if (HasFailure())
                return;
        }
    }

    ~MaintenanceFaults() override { GetEngineManager().Settings() = savedSettings; }

    const std::int32_t Records;
    std::map<std::string, std::string> files;
    TQUELDAEngineSettings savedSettings;
};

// The session runs one operation after another on the same table: a lock
// that a failed unlock left behind must not keep it out of the next one.
TEST_F(MaintenanceFaults, EachFailedCallIsReportedAndLeavesTheTableBeforeOrAfter)
{
    struct TMaintenanceCase {
        const char* Name;
        std::function<void()> Run;
        std::uint16_t NameLengthAfter;
    };
    const TMaintenanceCase cases[] = {
        {"optimise", [&] { OptimizeTable(binding, "Notes", "ByAmount", true, 10, {}); }, 20},
        {"restructure", [&] { AlterNotes(30); }, 30},
        {"repair",
         [&] {
             TQUELDARepairOptions repair;
             repair.ForceIndexRebuild = true;
             RepairTable(binding, "Notes", repair);
         },
         20},
    };
    for (const TMaintenanceCase& c : cases) {
        std::map<FaultOp, int> calls;
        {
            PutBack();
            FaultInjectingFileSystem counting(DefaultFileSystem());
            {
                ScopedFileSystem scope(counting);
                c.Run();
            }
            for (const TFaultOperation& op : FaultOperations)
                calls[op.Operation] = counting.Calls(op.Operation);
            std::uint16_t length = 0;
            ASSERT_EQ(Check(length), "") << c.Name;
            ASSERT_EQ(length, c.NameLengthAfter) << c.Name;
        }
        SCOPED_TRACE(c.Name);
        EachFailedCall(calls, c.Run, [&](bool failed) {
            std::uint16_t length = 0;
            EXPECT_EQ(Check(length), "") << (failed ? "reported as failed" : "reported as done");
            if (failed)
                EXPECT_TRUE(length == 20 || length == c.NameLengthAfter) << length;
            else
                EXPECT_EQ(length, c.NameLengthAfter);
        });
        if (HasFailure())
            return;
    }
}

// Every sync of an operation failed in turn (each flush of a file and each
// folder sync, none sampled): never a success. A sync before the commit
// point fails the operation with the table as before; one after it is
// reported as 9219 (made, but maybe not on the disk) with the table as
// after.
TEST_F(MaintenanceFaults, EveryFailedSyncIsReportedBeforeOrAfterTheCommitPoint)
{
    struct TSyncCase {
        const char* Name;
        std::function<void()> Run;
        std::uint16_t NameLengthAfter;
    };
    const TSyncCase cases[] = {
        {"optimise", [&] { OptimizeTable(binding, "Notes", "ByAmount", true, 10, {}); }, 20},
        {"restructure", [&] { AlterNotes(30); }, 30},
        {"alter of an index", [&] { AlterNotes(20, {NotesAmount, NotesName}); }, 20},
        {"repair",
         [&] {
             TQUELDARepairOptions repair;
             repair.ForceIndexRebuild = true;
             RepairTable(binding, "Notes", repair);
         },
         20},
    };
    for (const TSyncCase& c : cases) {
        for (const TSyncFaults::Kind op : {TSyncFaults::Kind::FileFlush, TSyncFaults::Kind::FolderSync}) {
            PutBack();
            int total = 0;
            {
                TSyncFaults counting(DefaultFileSystem());
                ScopedFileSystem scope(counting);
                c.Run();
                total = counting.Calls(op);
            }
            for (int nth = 1; nth <= total; ++nth) {
                SCOPED_TRACE(std::string(c.Name) + ": " +
                             (op == TSyncFaults::Kind::FileFlush ? "flush " : "folder sync ") + std::to_string(nth) +
                             " of " + std::to_string(total) + " failed");
                PutBack();
                int code = 0;
                {
                    TSyncFaults failing(DefaultFileSystem());
                    ScopedFileSystem scope(failing);
                    failing.FailAt(op, nth);
                    code = RaisedCode(c.Run);
                }
                std::uint16_t length = 0;
                EXPECT_EQ(Check(length), "");
                EXPECT_NE(code, 0) << "a failed sync reported as done";
                if (code == QUELDA_NOTDURABLE) {
                    EXPECT_EQ(length, c.NameLengthAfter) << "9219 with the table as before";
                } else if (code != 0) {
                    EXPECT_EQ(length, 20) << "code " << code << " with the table as after";
                }
            }
        }
    }
}

// An index maintenance of the Notes table run by another session, which
// holds the table exclusively.
void MaintenanceFaultsOnNotes(const std::string& folder, const std::function<void(TQUELDAIndexMaintenance&)>& run)
{
    std::unique_ptr<TQUELDASessionManager> own = NewStorageSession();
    TQUELDADatabaseManager& database = OpenFolder(*own, folder);
    TQUELDACursorDatabaseLink link(database);
    TQUELDACursor builder(link);
    builder.SetTableName("Notes");
    builder.SetExclusive(true);
    builder.OpenCursor();
    try {
        TQUELDAIndexMaintenance maintenance(builder,
                                            static_cast<TQUELDATableManagerLink*>(builder.TableManager())->Table());
        run(maintenance);
    } catch (...) {
        builder.CloseCursor();
        throw;
    }
    builder.CloseCursor();
}

// A new index built in bulk (the way CREATE INDEX builds it): ByName over
// Name, whose values are all different.
void MaintenanceFaultsAddNameIndex(const std::string& folder)
{
    MaintenanceFaultsOnNotes(folder, [](TQUELDAIndexMaintenance& maintenance) {
        maintenance.AddSecondaryIndex(IndexOn("ByName", {NotesName}), false);
    });
}

// DROP INDEX of ByName.
void MaintenanceFaultsDropNameIndex(const std::string& folder)
{
    MaintenanceFaultsOnNotes(folder,
                             [](TQUELDAIndexMaintenance& maintenance) { maintenance.DeleteIndex("ByName"); });
}

// CREATE INDEX's bulk build (keys sorted in memory, and in runs of a scratch
// file beyond a small memory bound) with each kind of file call failed once,
// then with the builder killed before writes spread over the build: the
// records are all there and the table verifies, with the new index whole
// (where the build reported success: always) or without it.
TEST_F(MaintenanceFaults, AFailedOrKilledIndexBuildLeavesTheTableWithOrWithoutTheIndex)
{
    for (const std::int64_t memory : {std::int64_t{64} * 1024 * 1024, std::int64_t{64}}) {
        GetEngineManager().Settings().IndexBuildMemory = memory;
        SCOPED_TRACE("key memory " + std::to_string(memory));
        FailedAndKilledRuns(MaintenanceFaultsAddNameIndex, 1, 2, 3);
        if (HasFailure())
            return;
    }
}

// ByName over names of 250 characters spans many times the pages the index
// cache holds (two here): DROP INDEX frees them onto the free chain, and a
// new build of the index takes them from it again.
class MaintenanceFaultsManyPages : public MaintenanceFaults {
protected:
    MaintenanceFaultsManyPages() : MaintenanceFaults(400, 250, true)
    {
        GetEngineManager().Settings().MaxIndexBufferCount = 2;
    }

    struct TCase {
        const char* Name;
        bool DropFirst; // the run starts from the table without ByName
        void (*Run)(const std::string& folder);
        int IndexesAfter;
    };
    static constexpr TCase Cases[] = {
        {"DROP INDEX", false, MaintenanceFaultsDropNameIndex, 1},
        {"a build over the free chain", true, MaintenanceFaultsAddNameIndex, 2},
    };

    // The state a case starts from, as PutBack puts it back.
    void StartFrom(const TCase& c)
    {
        PutBack();
        if (c.DropFirst)
            MaintenanceFaultsDropNameIndex(dir.path());
        TakeFiles();
        ASSERT_GT(files["Notes.idx"].size(), std::size_t{25088 + 24 * 4096}) << "too few pages";
    }
};

// The old bytes of the pages a drop frees, and of the free pages a build
// takes again, go to the journal ahead of the change in a few large writes:
// the journal is synced a few times for the whole operation, not at every
// flush of the full cache (more than 20 flushes here). The build reads the
// records in large blocks, not one read each.
TEST_F(MaintenanceFaultsManyPages, TheJournalIsSyncedAFewTimesNotAtEveryFlushOfTheCache)
{
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        StartFrom(c);
        FaultInjectingFileSystem counting(DefaultFileSystem());
        {
            ScopedFileSystem scope(counting);
            c.Run(dir.path());
        }
        EXPECT_LE(counting.Calls(FaultOp::Flush), 9);
        if (c.DropFirst)
            EXPECT_LT(counting.Calls(FaultOp::Read), Records / 2);
        std::uint16_t length = 0;
        EXPECT_EQ(Check(length), "");
        EXPECT_EQ(SecondaryIndexes(), c.IndexesAfter);
    }
}

// Each kind of file call failed once, then the session killed before
// writes spread over the run: the records are all there and the table
// verifies, with ByName as before the run or as after it.
TEST_F(MaintenanceFaultsManyPages, AFailedOrKilledDropOrRebuildLeavesTheIndexBeforeOrAfter)
{
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        StartFrom(c);
        FailedAndKilledRuns(c.Run, SecondaryIndexes(), c.IndexesAfter, 4);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace kvx::test
