// Optimise, alter and repair against another process: between giving up
// their exclusive opening and swapping the rewritten table in, the other
// process (asked at the moment the old files are first moved) neither
// writes a row that the swap then throws away nor finds the table missing;
// it waits or gets a lock error, and writes once the operation is done.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// The other process: at each 'g' it opens the table in a session of its
// own (lock waits of one second), appends the next row and closes it, and
// answers the engine error code (0 when the row was committed).
class TAppendingChild {
public:
    explicit TAppendingChild(const std::string& folder)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            TQUELDAEngineSettings& s = GetEngineManager().Settings();
            s.ReadLockTimeout = 1;
            s.WriteLockTimeout = 1;
            std::int32_t id = 100;
            char go = 0;
            while (::read(down[0], &go, 1) == 1) {
                std::int32_t code = 0;
                try {
                    TAdressen table(folder, false);
                    table.Apply({TWrite::Append, id, "Anderer" + std::to_string(id)});
                } catch (const EQUELDAEngineError& e) {
                    code = e.ErrorCode();
                } catch (...) {
                    code = -1;
                }
                ++id;
                (void)!::write(up[1], &code, sizeof code);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        FCommands = down[1];
        FAnswers = up[0];
    }
    ~TAppendingChild()
    {
        ::close(FCommands);
        ::close(FAnswers);
        if (FPid > 0)
            ::waitpid(FPid, nullptr, 0);
    }
    TAppendingChild(const TAppendingChild&) = delete;
    TAppendingChild& operator=(const TAppendingChild&) = delete;

    // One append in the child; its engine error code, -2 when it died.
    std::int32_t Append()
    {
        const char go = 'g';
        std::int32_t code = -2;
        if (::write(FCommands, &go, 1) != 1 || ::read(FAnswers, &code, sizeof code) != sizeof code)
            return -2;
        return code;
    }

private:
    pid_t FPid = -1;
    int FCommands = -1;
    int FAnswers = -1;
};

// The other process inside a transaction over the whole database: 'p'
// opens and closes the table once (so that it is registered when the
// transaction takes the database's transaction region) and starts the
// transaction; 'o' opens the table and appends row 100, keeping the table
// open whether the append went through or not; 'c' appends row 101 (through
// the table opened before, else a new opening) and commits. Each answers
// the engine error code (0 when it went through).
class TTransactionChild {
public:
    explicit TTransactionChild(const std::string& folder)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            TQUELDAEngineSettings& s = GetEngineManager().Settings();
            s.ReadLockTimeout = 1;
            s.WriteLockTimeout = 1;
            s.TransLockTimeout = 1;
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, folder);
            std::unique_ptr<TAdressen> table;
            char command = 0;
            while (::read(down[0], &command, 1) == 1) {
                std::int32_t code = 0;
                try {
                    if (command == 'p') {
                        { TAdressen registered(db, false); }
                        db.StartTransaction(false);
                    } else if (command == 'o') {
                        table = std::make_unique<TAdressen>(db, false);
                        table->Apply({TWrite::Append, 100, "Anderer100"});
                    } else {
                        if (!table)
                            table = std::make_unique<TAdressen>(db, false);
                        table->Apply({TWrite::Append, 101, "Anderer101"});
                        table.reset();
                        db.CommitTransaction(true, true, false);
                    }
                } catch (const EQUELDAEngineError& e) {
                    code = e.ErrorCode();
                } catch (...) {
                    code = -1;
                }
                (void)!::write(up[1], &code, sizeof code);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        FCommands = down[1];
        FAnswers = up[0];
    }
    ~TTransactionChild()
    {
        ::close(FCommands);
        ::close(FAnswers);
        if (FPid > 0)
            ::waitpid(FPid, nullptr, 0);
    }
    TTransactionChild(const TTransactionChild&) = delete;
    TTransactionChild& operator=(const TTransactionChild&) = delete;

    // The command's engine error code, -2 when the child died.
    std::int32_t Ask(char command)
    {
        std::int32_t code = -2;
        if (::write(FCommands, &command, 1) != 1 || ::read(FAnswers, &code, sizeof code) != sizeof code)
            return -2;
        return code;
    }

private:
    pid_t FPid = -1;
    int FCommands = -1;
    int FAnswers = -1;
};

// Runs `atFirstMove` when the table's data file is first renamed (the old
// files going aside), before the rename.
class TPauseAtSwap : public FileSystemWrapper {
public:
    TPauseAtSwap(FileSystem& inner, std::function<void()> atFirstMove)
        : FileSystemWrapper(inner), FAtFirstMove(std::move(atFirstMove))
    {
    }
    bool Rename(const std::string& oldName, const std::string& newName) override
    {
        if (!FPaused && oldName.ends_with("/Adressen.dat")) {
            FPaused = true;
            FAtFirstMove();
        }
        return inner().Rename(oldName, newName);
    }
    bool Paused() const { return FPaused; }

private:
    std::function<void()> FAtFirstMove;
    bool FPaused = false;
};

struct TSwapHoldCase {
    const char* Name;
    std::function<void(TQUELDACursorDatabaseLink&)> Run;
};

class SwapHoldProcess : public ::testing::TestWithParam<TSwapHoldCase> {};

TEST_P(SwapHoldProcess, AnotherProcessNeitherLosesARowNorFindsTheTableMissing)
{
    InitializeEngine();
    TempDir dir;
    TRows rows;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
        TAdressen table(dir.path(), false);
        for (std::int32_t id = 1; id <= 30; ++id) {
            table.Apply({TWrite::Append, id, "Name" + std::to_string(id)});
            rows[id] = "Name" + std::to_string(id);
        }
    }
    // Forked before this process opens the table: open files' locks would
    // be shared with a child forked later.
    TAppendingChild other(dir.path());
    std::int32_t during = -3;
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        TQUELDACursorDatabaseLink link(db);
        TPauseAtSwap pause(DefaultFileSystem(), [&] { during = other.Append(); });
        ScopedFileSystem scope(pause);
        GetParam().Run(link);
        ASSERT_TRUE(pause.Paused());
    }
    // Committed, or refused by a lock: never a missing table.
    EXPECT_NE(during, QUELDA_OSENOENT);
    EXPECT_NE(during, -1);
    EXPECT_NE(during, -2);
    if (during == 0)
        rows[100] = "Anderer100";
    EXPECT_EQ(other.Append(), 0);
    rows[101] = "Anderer101";
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_TRUE(check.Fault.empty()) << check.Fault;
    ASSERT_TRUE(check.Rows.has_value());
    EXPECT_EQ(Describe(*check.Rows), Describe(rows));
}

// A transaction over the whole database holds every table's transaction
// byte, which a swap does not take (it holds the table's write region
// alone): a table opened inside such a transaction still waits at the
// gate for the swap, or gets the read lock's error, and does not go on
// writing into the files the swap has moved aside.
TEST_P(SwapHoldProcess, AnOpeningInsideATransactionOverTheDatabaseDoesNotWriteIntoTheOldFiles)
{
    InitializeEngine();
    TempDir dir;
    TRows rows;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
        TAdressen table(dir.path(), false);
        for (std::int32_t id = 1; id <= 30; ++id) {
            table.Apply({TWrite::Append, id, "Name" + std::to_string(id)});
            rows[id] = "Name" + std::to_string(id);
        }
    }
    TTransactionChild other(dir.path());
    ASSERT_EQ(other.Ask('p'), 0);
    std::int32_t during = -3;
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        TQUELDACursorDatabaseLink link(db);
        TPauseAtSwap pause(DefaultFileSystem(), [&] { during = other.Ask('o'); });
        ScopedFileSystem scope(pause);
        GetParam().Run(link);
        ASSERT_TRUE(pause.Paused());
    }
    // The swap holds the table until it is done: the opening or the
    // append during it is refused by a lock.
    EXPECT_TRUE(during == QUELDA_READLOCK || during == QUELDA_WRITELOCK) << during;
    EXPECT_EQ(other.Ask('c'), 0);
    rows[101] = "Anderer101";
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_TRUE(check.Fault.empty()) << check.Fault;
    ASSERT_TRUE(check.Rows.has_value());
    EXPECT_EQ(Describe(*check.Rows), Describe(rows));
}

std::vector<TQUELDAFieldDefinition> WiderAdressenFields()
{
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    fields[1].Length = 30;
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    return fields;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SwapHoldProcess,
    ::testing::Values(
        TSwapHoldCase{"Optimise",
                      [](TQUELDACursorDatabaseLink& link) { OptimizeTable(link, "Adressen", "", true, 10, {}); }},
        TSwapHoldCase{"Alter",
                      [](TQUELDACursorDatabaseLink& link) {
                          TQUELDAIndexSlotArray indexes{};
                          indexes[0].KeyUnique = true;
                          indexes[0].KeyFieldCount = 1;
                          indexes[0].KeyFields[0] = 1;
                          indexes[1].IndexName = "ByName";
                          indexes[1].KeyFieldCount = 1;
                          indexes[1].KeyFields[0] = 2;
                          TQUELDATableOptions options;
                          options.LastAutoIncID = -1;
                          AlterTable(link, "Adressen", options, true, WiderAdressenFields(), 1, indexes);
                      }},
        TSwapHoldCase{"Repair",
                      [](TQUELDACursorDatabaseLink& link) {
                          TQUELDARepairOptions repair;
                          repair.ForceIndexRebuild = true;
                          RepairTable(link, "Adressen", repair);
                      }}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

} // namespace
} // namespace kvx::test
