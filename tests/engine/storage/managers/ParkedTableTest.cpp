// A shared table closed by its last user is parked: its files stay open in
// this process without any share or lock, its headers and clean cache are
// kept, and the next opening takes them back only when every file is still
// the one parked and the folder's change counter has not moved. Another
// process or another session of this process can meanwhile open the table
// exclusively, write, empty, restructure, optimise, repair, delete and
// re-create it; the next opening here reads what they left. A repeated
// opening of an unchanged table opens no file and reads nothing.
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReadCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// What an opening of "Adressen" saw: its rows in physical order and the
// number of its secondary indexes.
struct TSeen {
    TRows Rows;
    int Indexes = 0;
    bool operator==(const TSeen&) const = default;
};

// Opens "Adressen" in the database (shared, or alone where asked), reads it
// and closes it again.
TSeen ReadAdressen(TQUELDADatabaseManager& db, bool alone = false)
{
    TQUELDACursorDatabaseLink binding(db);
    TQUELDACursor cursor{binding};
    TQUELDARecordWriter writer{cursor};
    cursor.SetTableName("Adressen");
    cursor.SetExclusive(alone);
    cursor.OpenCursor();
    TSeen seen;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SelectIndex(QUELDAPhysicalIndexPos);
    cursor.RefreshRangeAndFilters();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        std::uint8_t id[32] = {};
        std::uint8_t name[32] = {};
        bool blank = false;
        writer.GetField(1, record.data(), id, blank);
        writer.GetField(2, record.data(), name, blank);
        seen.Rows.emplace(rtl::GetLE<std::int32_t>(id, 32, 0), reinterpret_cast<const char*>(name));
    }
    seen.Indexes = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table().IndexCount();
    cursor.CloseCursor();
    return seen;
}

TRows FirstRows()
{
    TRows rows;
    for (std::int32_t id = 1; id <= 20; ++id)
        rows.emplace(id, "Name " + std::to_string(id));
    return rows;
}

class ParkedTable : public ::testing::Test {
protected:
    ParkedTable()
    {
        InitializeEngine();
        reader_ = NewStorageSession();
        db_ = &OpenFolder(*reader_, dir_.path());
        MakeAdressen();
    }

    // "Adressen" made anew here with the first rows.
    void MakeAdressen()
    {
        if (db_->TableExists("Adressen", false, false))
            db_->DeleteTable("Adressen");
        CreateAdressen(*db_);
        TAdressen table(dir_.path(), false);
        for (const auto& [id, name] : FirstRows())
            table.Apply({TWrite::Append, id, name});
    }

    TSeen Read(bool alone = false) { return ReadAdressen(*db_, alone); }

    TempDir dir_;
    std::unique_ptr<TQUELDASessionManager> reader_;
    TQUELDADatabaseManager* db_ = nullptr;
};

// The work of another user on the parked table, and what the reader sees
// after it.
struct TOtherWork {
    const char* Name;
    std::function<void(const std::string& folder)> Run;
    std::function<TSeen(TSeen)> Expected;
};

const std::vector<TOtherWork>& OtherWorks()
{
    static const std::vector<TOtherWork> works{
        {"writes a row",
         [](const std::string& folder) { TAdressen(folder, false).Apply({TWrite::Append, 100, "Neu"}); },
         [](TSeen s) {
             s.Rows.emplace(100, "Neu");
             return s;
         }},
        {"changes a row exclusively",
         [](const std::string& folder) { TAdressen(folder, true).Apply({TWrite::Modify, 7, "Anders"}); },
         [](TSeen s) {
             s.Rows[7] = "Anders";
             return s;
         }},
        {"empties the table",
         [](const std::string& folder) {
             TAdressen table(folder, true);
             EmptyTable(table.cursor);
         },
         [](TSeen s) {
             s.Rows.clear();
             return s;
         }},
        {"adds an index",
         [](const std::string& folder) { TAdressen(folder, true).AddIndex(); },
         [](TSeen s) {
             ++s.Indexes;
             return s;
         }},
        {"deletes a row and optimises",
         [](const std::string& folder) {
             TAdressen(folder, false).Apply({TWrite::Delete, 5, ""});
             auto session = NewStorageSession();
             TQUELDACursorDatabaseLink binding(OpenFolder(*session, folder));
             OptimizeTable(binding, "Adressen", "", true, 10, {});
         },
         [](TSeen s) {
             s.Rows.erase(5);
             return s;
         }},
        {"repairs with new indexes",
         [](const std::string& folder) {
             auto session = NewStorageSession();
             TQUELDACursorDatabaseLink binding(OpenFolder(*session, folder));
             TQUELDARepairOptions options;
             options.ForceIndexRebuild = true;
             if (!RepairTable(binding, "Adressen", options))
                 throw std::runtime_error("repair failed");
         },
         [](TSeen s) { return s; }},
        {"deletes and re-creates the table",
         [](const std::string& folder) {
             {
                 auto session = NewStorageSession();
                 TQUELDADatabaseManager& db = OpenFolder(*session, folder);
                 db.DeleteTable("Adressen");
                 CreateAdressen(db);
             }
             TAdressen(folder, false).Apply({TWrite::Append, 42, "Andere Tabelle"});
         },
         [](TSeen s) {
             s.Rows = {{42, "Andere Tabelle"}};
             return s;
         }},
    };
    return works;
}

char RunCaught(const std::function<void()>& work)
{
    try {
        work();
        return 'k';
    } catch (...) {
        return 'e';
    }
}

// Each work runs while the table is parked here: in another process (its
// exclusive opening, delete and swap meet nothing of the parked table) and
// in another session of this process, and in another process after an
// opening here that held the table alone. The next opening here reads the
// table as the work left it.
TEST_F(ParkedTable, WorkOfOthersOnAParkedTableIsSeenByTheNextOpening)
{
    for (const auto& [otherProcess, alone] :
         {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        for (const TOtherWork& work : OtherWorks()) {
            SCOPED_TRACE(std::string(work.Name) + (otherProcess ? " in another process" : " in another session") +
                         (alone ? ", parked alone" : ""));
            MakeAdressen();
            const TSeen before = Read(alone);
            ASSERT_EQ(before.Rows, FirstRows());
            ASSERT_EQ(db_->ParkedTableCount(), 1u);
            ASSERT_EQ(db_->TableManagerCount(), 0u);
            if (otherProcess) {
                ChildProcess child([&] { return RunCaught([&] { work.Run(dir_.path()); }); });
                EXPECT_EQ(child.Report(), 'k');
                EXPECT_TRUE(child.Finish());
            } else {
                EXPECT_EQ(RunCaught([&] { work.Run(dir_.path()); }), 'k');
            }
            const TSeen after = Read(alone);
            EXPECT_EQ(after, work.Expected(before)) << Describe(after.Rows);
            // And again from the parked state of that opening.
            EXPECT_EQ(Read(alone), after);
        }
    }
}

// An unchanged table opens again from its parked state, shared or alone as
// it was parked: no file is opened and nothing of the table is read, the
// cache still holds its pages and records.
TEST_F(ParkedTable, ARepeatedOpeningOpensNoFileAndReadsNothing)
{
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "alone" : "shared");
        const TSeen first = Read(alone);
        ASSERT_EQ(first.Rows, FirstRows());
        OpenRecorder opened(DefaultFileSystem());
        ReadCounter reads(opened);
        ScopedFileSystem scope(reads);
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            EXPECT_EQ(Read(alone), first);
            EXPECT_EQ(opened.In(""), std::vector<std::string>{});
            // Not even the lock file's registry stamp: the table's name is
            // registered there already.
            EXPECT_EQ(reads.bytes.load(), 0);
        }
    }
}

// Another process with the table parked (shared, or after it held it alone)
// holds nothing: while it lives, this process opens the table exclusively
// and empties it, and the other process then reads the empty table; killed
// with its table parked, it leaves nothing behind that keeps an exclusive
// opening or a delete out.
TEST_F(ParkedTable, AParkedTableOfAnotherProcessKeepsNothingOut)
{
    // Nothing of this process's database is shared with the children.
    db_ = nullptr;
    reader_.reset();
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "parked alone" : "parked shared");
        if (alone) {
            // Made again: the first round deleted it.
            {
                auto session = NewStorageSession();
                CreateAdressen(OpenFolder(*session, dir_.path()));
            }
            TAdressen table(dir_.path(), false);
            for (const auto& [id, name] : FirstRows())
                table.Apply({TWrite::Append, id, name});
        }
        // A child with its own session: it parks the table, and reads it
        // again after this process emptied it.
        const auto park = [&](const TRows& expected) {
            reader_ = NewStorageSession();
            db_ = &OpenFolder(*reader_, dir_.path());
            return Read(alone).Rows == expected && db_->ParkedTableCount() == 1 ? 'p' : 'x';
        };
        {
            ChildProcess child([&] { return park(FirstRows()); },
                               [&] {
                                   if (!Read(alone).Rows.empty())
                                       ::_exit(3);
                               });
            ASSERT_EQ(child.Report(), 'p');
            {
                TAdressen table(dir_.path(), true);
                EmptyTable(table.cursor);
            }
            EXPECT_TRUE(child.Finish());
        }

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const char report = park({});
            (void)!::write(ready[1], &report, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char report = 0;
        EXPECT_EQ(::read(ready[0], &report, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(report, 'p');
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        {
            TAdressen table(dir_.path(), true);
            table.Apply({TWrite::Append, 1, "Nach dem Abbruch"});
        }
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir_.path());
        EXPECT_NO_THROW(db.DeleteTable("Adressen"));
        EXPECT_FALSE(db.TableExists("Adressen", false, false));
    }
}

// The check of a parked table's files fails (the file-status call of its
// name): the opening opens afresh, with the rows as they are on the disk;
// a failing read of that fresh opening is an error, never the parked rows.
TEST_F(ParkedTable, AFailedCheckOpensAfreshAndNeverShowsTheParkedRows)
{
    FaultInjectingFileSystem faults(DefaultFileSystem());
    ScopedFileSystem scope(faults);
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "alone" : "shared");
        MakeAdressen();
        const TSeen first = Read(alone);

        faults.FailCall(FaultInjectingFileSystem::Operation::Stat, 1);
        int opens = faults.Calls(FaultInjectingFileSystem::Operation::Open);
        EXPECT_EQ(Read(alone), first);
        EXPECT_GT(faults.Calls(FaultInjectingFileSystem::Operation::Open), opens);

        TAdressen(dir_.path(), false).Apply({TWrite::Append, 21, "Dazu"});
        TSeen changed = first;
        changed.Rows.emplace(21, "Dazu");
        faults.FailCall(FaultInjectingFileSystem::Operation::Stat, 1);
        EXPECT_EQ(Read(alone), changed);

        TAdressen(dir_.path(), false).Apply({TWrite::Append, 22, "Noch dazu"});
        changed.Rows.emplace(22, "Noch dazu");
        for (int nth = 1; nth <= 3; ++nth) {
            SCOPED_TRACE(nth);
            faults.FailCall(FaultInjectingFileSystem::Operation::Read, nth);
            try {
                EXPECT_EQ(Read(alone), changed);
            } catch (const EQUELDAEngineError& e) {
                EXPECT_NE(e.ErrorCode(), 0);
            }
            faults.FailCall(FaultInjectingFileSystem::Operation::Read, 0);
            EXPECT_EQ(Read(alone), changed);
        }
    }
}

// At most a few tables stay parked, the least recently closed goes first;
// delete, rename, an exclusive opening of a table parked shared and closing
// the unused tables drop a parked table first (the exclusive opening's
// table is parked again when it closes, held alone no more), and the
// database's end drops them all.
TEST_F(ParkedTable, ParkedTablesAreFewAndGiveWayToWholeTableWork)
{
    db_->DropParkedTables();
    const std::size_t count = TQUELDADatabaseManager::MaxParkedTables + 2;
    for (std::size_t i = 0; i < count; ++i)
        CreateKundenTable(*db_, "K" + std::to_string(i), false);
    for (std::size_t i = 0; i < count; ++i) {
        TQUELDATableManager* tm = db_->OpenTable("K" + std::to_string(i), "", false, false, false, true, false, true);
        db_->CloseTable(tm, false, false, true, false);
    }
    EXPECT_EQ(db_->ParkedTableCount(), TQUELDADatabaseManager::MaxParkedTables);
    EXPECT_EQ(db_->TableManagerCount(), 0u);

    const std::string last = "K" + std::to_string(count - 1);
    db_->DeleteTable(last);
    EXPECT_FALSE(db_->TableExists(last, false, false));
    db_->RenameTable("K" + std::to_string(count - 2), *db_, "Umbenannt", false);
    EXPECT_TRUE(db_->TableExists("Umbenannt", false, false));
    EXPECT_EQ(db_->ParkedTableCount(), TQUELDADatabaseManager::MaxParkedTables - 2);

    TQUELDATableManager* exclusive = db_->OpenTable("K3", "", true, false, false, true, false, true);
    EXPECT_TRUE(exclusive->Exclusive());
    EXPECT_FALSE(exclusive->Parked());
    EXPECT_EQ(db_->ParkedTableCount(), TQUELDADatabaseManager::MaxParkedTables - 3);
    db_->CloseTable(exclusive, false, false, true, false);
    EXPECT_EQ(db_->ParkedTableCount(), TQUELDADatabaseManager::MaxParkedTables - 2);
    // A shared opening drops the table parked alone and opens it afresh.
    TQUELDATableManager* shared = db_->OpenTable("K3", "", false, false, false, true, false, true);
    EXPECT_FALSE(shared->Exclusive());
    EXPECT_EQ(db_->ParkedTableCount(), TQUELDADatabaseManager::MaxParkedTables - 3);
    db_->CloseTable(shared, false, false, true, false);
    EXPECT_EQ(db_->ParkedTableCount(), TQUELDADatabaseManager::MaxParkedTables - 2);

    db_->CloseUnusedTables();
    EXPECT_EQ(db_->ParkedTableCount(), 0u);
}

// Tables open at once all stay parked when they close (a join's tables wait
// together for its next statement), up to the bound.
TEST_F(ParkedTable, TablesOpenAtOnceStayParkedTogether)
{
    db_->DropParkedTables();
    const std::size_t count = TQUELDADatabaseManager::MaxParkedTables + 4;
    std::vector<TQUELDATableManager*> open;
    for (std::size_t i = 0; i < count; ++i)
        CreateKundenTable(*db_, "J" + std::to_string(i), false);
    for (std::size_t i = 0; i < count; ++i)
        open.push_back(db_->OpenTable("J" + std::to_string(i), "", false, false, false, true, false, true));
    for (TQUELDATableManager* tm : open)
        db_->CloseTable(tm, false, false, true, false);
    EXPECT_EQ(db_->ParkedTableCount(), count);
    // The next opening of each takes its parked table back.
    open.clear();
    for (std::size_t i = 0; i < count; ++i)
        open.push_back(db_->OpenTable("J" + std::to_string(i), "", false, false, false, true, false, true));
    EXPECT_EQ(db_->ParkedTableCount(), 0u);
    for (TQUELDATableManager* tm : open)
        db_->CloseTable(tm, false, false, true, false);
    EXPECT_EQ(db_->ParkedTableCount(), count);
    EXPECT_LE(count, TQUELDADatabaseManager::ParkedTablesBound);
    db_->CloseUnusedTables();
    EXPECT_EQ(db_->ParkedTableCount(), 0u);
}

} // namespace
} // namespace kvx::test
