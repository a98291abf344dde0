// A reader with a warm cache and a writer in another process: the reader
// sees each change the writer committed at its next read or check (Refresh),
// with strict change detection and without it; by index and in
// physical order; through the folder's shared change counter and, with the
// counter not trusted, by the header's stamp. A writer killed in the middle
// of a write group: the reader rolls its journal back and never reads half
// of the group, with misses read through the counter or under the lock.
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// The writer child: reads one command byte per step from `commands`, runs
// the step's write (auto-commit) and answers 'k' ('e' on an engine error).
class TChangeWriterChild {
public:
    TChangeWriterChild(const std::string& folder, const std::vector<TWrite>& steps)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return;
        Pid = ::fork();
        if (Pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            int code = 0;
            try {
                TAdressen table(folder, false);
                for (const TWrite& step : steps) {
                    char go = 0;
                    if (::read(down[0], &go, 1) != 1)
                        break;
                    char answer = 'k';
                    try {
                        table.Apply(step);
                    } catch (const std::exception&) {
                        answer = 'e';
                    }
                    (void)!::write(up[1], &answer, 1);
                }
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        ::close(down[0]);
        ::close(up[1]);
        FCommands = down[1];
        FAnswers = up[0];
    }
    ~TChangeWriterChild()
    {
        ::close(FCommands);
        ::close(FAnswers);
        if (Pid > 0) {
            int status = 0;
            ::waitpid(Pid, &status, 0);
        }
    }
    TChangeWriterChild(const TChangeWriterChild&) = delete;
    TChangeWriterChild& operator=(const TChangeWriterChild&) = delete;

    // Runs the next step in the child; its answer ('k' once committed).
    char Step()
    {
        const char go = 'g';
        char answer = 0;
        if (::write(FCommands, &go, 1) != 1 || ::read(FAnswers, &answer, 1) != 1)
            return 0;
        return answer;
    }

    pid_t Pid = -1;

private:
    int FCommands = -1;
    int FAnswers = -1;
};

// What the reader's cursor shows: the name of the row with `id` by an exact
// search of the primary index ("" when not found), and every row in
// physical order.
std::string NameByIndex(TAdressen& table, std::int32_t id)
{
    TQUELDACursor& cursor = table.cursor;
    cursor.SelectIndex(0);
    cursor.RefreshRangeAndFilters();
    std::vector<std::uint8_t> key(cursor.RecordSize()), found(cursor.RecordSize());
    table.writer.InitRecord(key.data());
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, id);
    table.writer.PutField(1, key.data(), value);
    TQUELDAIndexSearch search(cursor);
    if (!search.Find(false, key.data(), 1, false, 0, found.data()))
        return {};
    char name[32] = {};
    bool blank = false;
    table.writer.GetField(2, found.data(), reinterpret_cast<std::uint8_t*>(name), blank);
    return blank ? std::string() : std::string(name);
}

TRows PhysicalRows(TAdressen& table)
{
    TQUELDACursor& cursor = table.cursor;
    cursor.SelectIndex(QUELDAPhysicalIndexPos);
    cursor.RefreshRangeAndFilters();
    cursor.SetToBegin();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    TRows rows;
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        std::uint8_t id[4] = {};
        char name[32] = {};
        bool blank = false;
        table.writer.GetField(1, record.data(), id, blank);
        table.writer.GetField(2, record.data(), reinterpret_cast<std::uint8_t*>(name), blank);
        rows[rtl::GetLE<std::int32_t>(id, 4, 0)] = blank ? std::string() : std::string(name);
    }
    return rows;
}

// The table "Adressen" with rows 1 to 30 ("Name1" ...); the rows as a model.
TRows CreateThirtyAdressen(const std::string& folder)
{
    TRows model;
    auto session = NewStorageSession();
    CreateAdressen(OpenFolder(*session, folder));
    TAdressen table(folder, false);
    for (std::int32_t id = 1; id <= 30; ++id) {
        table.Apply({TWrite::Append, id, "Name" + std::to_string(id)});
        model[id] = "Name" + std::to_string(id);
    }
    return model;
}

struct TChangeDetectionCase {
    const char* Name;
    bool Strict;
    bool Counter; // the shared change counter trusted, else the header's stamp read
};

class ChangeDetectionProcess : public ::testing::TestWithParam<TChangeDetectionCase> {};

TEST_P(ChangeDetectionProcess, AReaderThroughAWarmCacheSeesEachCommittedChange)
{
    InitializeEngine();
    TempDir dir;
    TRows model = CreateThirtyAdressen(dir.path());
    const std::vector<TWrite> steps = {
        {TWrite::Append, 31, "Neu31"},   {TWrite::Modify, 5, "Anders5"}, {TWrite::Delete, 7, ""},
        {TWrite::Append, 32, "Neu32"},   {TWrite::Modify, 31, "Zweit31"}, {TWrite::Delete, 1, ""},
        {TWrite::Append, 33, "Neu33"},   {TWrite::Delete, 30, ""},        {TWrite::Modify, 32, "Letzt32"},
    };
    // The writer process starts before this process opens the table: an
    // open file's locks would be shared with a child forked later.
    TChangeWriterChild writer(dir.path(), steps);
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const bool keepCounter = settings.SharedChangeCounter;
    settings.SharedChangeCounter = GetParam().Counter;
    kvx::TScopeGuard restore([&] { GetEngineManager().Settings().SharedChangeCounter = keepCounter; });
    TAdressen reader(dir.path(), false);
    reader.session->SetStrictChangeDetection(GetParam().Strict);
    // Warm: every row read once by index and in physical order.
    ASSERT_EQ(PhysicalRows(reader), model);
    for (const auto& [id, name] : model)
        ASSERT_EQ(NameByIndex(reader, id), name);

    for (const TWrite& step : steps) {
        SCOPED_TRACE(std::to_string(static_cast<int>(step.Kind)) + " of row " + std::to_string(step.ID));
        ASSERT_EQ(writer.Step(), 'k');
        if (step.Kind == TWrite::Delete)
            model.erase(step.ID);
        else
            model[step.ID] = step.Name;
        // Without strict detection every other change is seen by the next
        // search or navigation alone, the others after a Refresh.
        if (!GetParam().Strict && step.ID % 2 == 0)
            reader.cursor.Refresh();
        const auto it = model.find(step.ID);
        EXPECT_EQ(NameByIndex(reader, step.ID), it == model.end() ? std::string() : it->second);
        EXPECT_EQ(PhysicalRows(reader), model);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/kvx-changes.shm"));
    // Nothing written meanwhile: a check through the counter reads no file,
    // one without it reads the header.
    FaultInjectingFileSystem counting(DefaultFileSystem());
    {
        ScopedFileSystem scope(counting);
        for (int i = 0; i < 5; ++i)
            reader.cursor.Refresh();
    }
    if (GetParam().Counter) {
        EXPECT_EQ(counting.Calls(FaultInjectingFileSystem::Operation::Read), 0);
    } else {
        EXPECT_GE(counting.Calls(FaultInjectingFileSystem::Operation::Read), 5);
    }
}

// --- A writer killed in the middle of a write group -------------------------------------

// Once the journal has been synced, the first write to another file (a table
// file) reaches the disk; then the process tells `stopped` and waits to be
// killed, holding the table's write lock with its group half written.
class TStopInGroup : public FileSystemWrapper {
public:
    TStopInGroup(FileSystem& inner, int stopped) : FileSystemWrapper(inner), FStopped(stopped) {}
    bool Flush(OSFileHandle h) override
    {
        FSynced = h;
        return inner().Flush(h);
    }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        const std::int64_t n = inner().WriteAt(h, buffer, count, offset);
        if (FSynced != InvalidOSFileHandle && h != FSynced) {
            const char stop = 's';
            (void)!::write(FStopped, &stop, 1);
            for (;;)
                ::pause();
        }
        return n;
    }

private:
    int FStopped;
    OSFileHandle FSynced = InvalidOSFileHandle;
};

class KilledWriterInGroup : public ::testing::TestWithParam<TChangeDetectionCase> {};

// The reader's misses run without the read lock while the shared counter
// stands still. A writer that began a group moved it before its first
// table write, so after the writer was killed in the group the reader's
// next miss takes the read lock, finds the hot journal and rolls it back:
// it never reads the half-written group.
TEST_P(KilledWriterInGroup, TheNextMissRollsTheHotJournalBackAndNeverReadsHalfTheGroup)
{
    InitializeEngine();
    TempDir dir;
    TRows model = CreateThirtyAdressen(dir.path());
    int down[2], up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    // The writer starts before this process opens the table (see above).
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        try {
            TAdressen table(dir.path(), false);
            char go = 0;
            if (::read(down[0], &go, 1) == 1) {
                TStopInGroup stopping(DefaultFileSystem(), up[1]);
                ScopedFileSystem scope(stopping);
                table.Apply({TWrite::Modify, 5, "Anders5"});
            }
            const char done = 'k';
            (void)!::write(up[1], &done, 1);
        } catch (...) {
            const char failed = 'e';
            (void)!::write(up[1], &failed, 1);
        }
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    bool killed = false;
    const auto kill = [&] {
        if (!killed) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            killed = true;
        }
        ::close(down[1]);
        ::close(up[0]);
    };
    kvx::TScopeGuard end([&] { if (!killed) kill(); });

    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const bool keepCounter = settings.SharedChangeCounter;
    settings.SharedChangeCounter = GetParam().Counter;
    kvx::TScopeGuard restore([&] { GetEngineManager().Settings().SharedChangeCounter = keepCounter; });
    TAdressen reader(dir.path(), false);
    reader.session->SetStrictChangeDetection(false);
    for (std::int32_t id = 20; id <= 30; ++id)
        ASSERT_EQ(NameByIndex(reader, id), model[id]);
    // Nothing cached; one look under the read lock.
    reader.cursor.FreeBuffers(false, false, false);
    reader.cursor.Refresh();
    {
        // Nothing written since: the misses read without any lock through
        // the counter, and take the read lock without it.
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        ASSERT_EQ(NameByIndex(reader, 25), model[25]);
        EXPECT_GT(counting.Calls(FaultInjectingFileSystem::Operation::Read), 0);
        if (GetParam().Counter)
            EXPECT_EQ(counting.Calls(FaultInjectingFileSystem::Operation::Lock), 0);
        else
            EXPECT_GT(counting.Calls(FaultInjectingFileSystem::Operation::Lock), 0);
    }

    const char go = 'g';
    ASSERT_EQ(::write(down[1], &go, 1), 1);
    char answer = 0;
    ASSERT_EQ(::read(up[0], &answer, 1), 1);
    ASSERT_EQ(answer, 's') << "the writer did not stop in its group";
    kill();
    const std::string journal = dir.path() + "/Adressen.jnl";
    ASSERT_TRUE(std::filesystem::exists(journal));
    ASSERT_GT(std::filesystem::file_size(journal), 0u) << "no hot journal left";

    // Row 5's record was written, the headers and the index were not; the
    // reader has not cached it.
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        EXPECT_EQ(NameByIndex(reader, 5), "Name5");
        EXPECT_GT(counting.Calls(FaultInjectingFileSystem::Operation::Lock), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(journal) && std::filesystem::file_size(journal) > 0)
        << "the hot journal was not rolled back";
    EXPECT_EQ(PhysicalRows(reader), model);
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_EQ(check.Fault, "");
    ASSERT_TRUE(check.Rows.has_value());
    EXPECT_EQ(*check.Rows, model);
}

INSTANTIATE_TEST_SUITE_P(Settings, KilledWriterInGroup,
                         ::testing::Values(TChangeDetectionCase{"Counter", false, true},
                                           TChangeDetectionCase{"ByStamp", false, false}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

INSTANTIATE_TEST_SUITE_P(Settings, ChangeDetectionProcess,
                         ::testing::Values(TChangeDetectionCase{"Strict", true, true},
                                           TChangeDetectionCase{"NotStrict", false, true},
                                           TChangeDetectionCase{"StrictByStamp", true, false},
                                           TChangeDetectionCase{"NotStrictByStamp", false, false}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

} // namespace
} // namespace kvx::test
