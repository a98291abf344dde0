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

// The other process, forked with lock waits of one second: it answers each
// command byte with the engine error code `run` gives for it (0 when the
// command went through, -1 for any other failure).
class TOtherProcess {
public:
    explicit TOtherProcess(std::function<void(char)> run)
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
            char command = 0;
            while (::read(down[0], &command, 1) == 1) {
                std::int32_t code = 0;
                try {
                    run(command);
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
    ~TOtherProcess()
    {
        ::close(FCommands);
        ::close(FAnswers);
        if (FPid > 0)
            ::waitpid(FPid, nullptr, 0);
    }
    TOtherProcess(const TOtherProcess&) = delete;
    TOtherProcess& operator=(const TOtherProcess&) = delete;

    // The command's engine error code, -2 when the process died.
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

// At each command it opens the table in a session of its own, appends the
// next row (from 100 on) and closes it.
std::function<void(char)> AppendingProcess(const std::string& folder)
{
    return [folder, id = std::int32_t{100}](char) mutable {
        const std::int32_t row = id++;
        TAdressen table(folder, false);
        table.Apply({TWrite::Append, row, "Anderer" + std::to_string(row)});
    };
}

// Inside a transaction over the whole database: 'p' opens and closes the
// table once (so that it is registered when the transaction takes the
// database's transaction region) and starts the transaction; 'o' opens the
// table and appends row 100, keeping the table open whether the append went
// through or not; 'c' appends row 101 (through the table opened before,
// else a new opening) and commits.
std::function<void(char)> TransactionProcess(const std::string& folder)
{
    struct TState {
        std::unique_ptr<TQUELDASessionManager> session;
        TQUELDADatabaseManager* db = nullptr;
        std::unique_ptr<TAdressen> table;
    };
    auto state = std::make_shared<TState>();
    return [folder, state](char command) {
        if (state->db == nullptr) {
            state->session = NewStorageSession();
            state->db = &OpenFolder(*state->session, folder);
        }
        TQUELDADatabaseManager& db = *state->db;
        if (command == 'p') {
            { TAdressen registered(db, false); }
            db.StartTransaction(false);
        } else if (command == 'o') {
            state->table = std::make_unique<TAdressen>(db, false);
            state->table->Apply({TWrite::Append, 100, "Anderer100"});
        } else {
            if (!state->table)
                state->table = std::make_unique<TAdressen>(db, false);
            state->table->Apply({TWrite::Append, 101, "Anderer101"});
            state->table.reset();
            db.CommitTransaction(true, true, false);
        }
    };
}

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
    TOtherProcess other(AppendingProcess(dir.path()));
    std::int32_t during = -3;
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        TQUELDACursorDatabaseLink link(db);
        TPauseAtSwap pause(DefaultFileSystem(), [&] { during = other.Ask('g'); });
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
    EXPECT_EQ(other.Ask('g'), 0);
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
    TOtherProcess other(TransactionProcess(dir.path()));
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
