// A reader and a writer beside whole-table operations of another process:
// while process M alters, optimises or repairs a table with memos again and
// again, process W appends, changes and deletes rows with memos (each an
// auto-committed write in a cursor opened afresh) and process R scans the
// table and reads every row's memo, each scan in a cursor opened afresh (so
// its table is parked between scans and taken back, or opened anew). R and
// W may wait or be told that the table is in use or a lock timed out; W is
// never told of a failed write, R never of damage that is not there, M
// never of a failed sync, and afterwards the table is whole and holds every
// write W was told was done.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvx::test {
namespace {

constexpr int SwapReaderCodeSlots = 32;
// Row IDs the model of W's writes covers.
constexpr std::int32_t SwapReaderMaxID = 4096;

// Shared between the processes (an anonymous shared mapping made before
// the forks): the stop flag and each process's errors by code.
struct TSwapReaderShared {
    std::atomic<int> Stop;
    // Set while M opens the table for its next operation: R and W hold
    // off (yielding), so that the opening is not refused over and over;
    // once M has the table they press on and meet its swap.
    std::atomic<int> Opening;
    std::atomic<int> Scans;
    std::atomic<int> Writes;
    std::atomic<int> Operations;
    struct TCount {
        std::atomic<int> Code;
        std::atomic<int> Count;
    };
    TCount Reader[SwapReaderCodeSlots];
    TCount Writer[SwapReaderCodeSlots];
    TCount Maintainer[SwapReaderCodeSlots];
    // What W was told it wrote, by row ID: the memo's version, -1 deleted,
    // 0 untouched (rows 1 to 40 hold version 0).
    std::atomic<int> Version[SwapReaderMaxID];
};

void CountSwapReaderCode(TSwapReaderShared::TCount (&counts)[SwapReaderCodeSlots], int code)
{
    for (auto& slot : counts) {
        int expected = 0;
        if (slot.Code.load() == code || slot.Code.compare_exchange_strong(expected, code)) {
            ++slot.Count;
            return;
        }
        if (expected == code) {
            ++slot.Count;
            return;
        }
    }
}

std::string SwapReaderCodes(const TSwapReaderShared::TCount (&counts)[SwapReaderCodeSlots])
{
    std::ostringstream out;
    for (const auto& slot : counts)
        if (slot.Code.load() != 0)
            out << slot.Code.load() << " x" << slot.Count.load() << "; ";
    return out.str();
}

// Codes that tell of damaged files.
bool SwapReaderDamageCode(int code)
{
    return code == QUELDA_HEADERCORRUPT || code == QUELDA_FILECORRUPT || code == QUELDA_MEMOCORRUPT ||
           code == QUELDA_INDEXCORRUPT || code == QUELDA_ENDOFBLOB || code == QUELDA_KEYORRECDELETED;
}

// The memo of row `id` at version `version`: long enough for several blocks.
std::string SwapReaderMemo(std::int32_t id, std::int32_t version)
{
    std::string memo = "Notiz " + std::to_string(id) + "/" + std::to_string(version) + ":";
    memo.append(static_cast<std::size_t>(300 + (id * 37 + version * 11) % 1500), static_cast<char>('a' + id % 26));
    return memo;
}

std::vector<TQUELDAFieldDefinition> SwapReaderFields(std::uint16_t nameLength)
{
    std::vector<TQUELDAFieldDefinition> fields{Field("ID", QUELDA_TYPE_INTEGER),
                                               Field("Name", QUELDA_TYPE_STRING, nameLength),
                                               Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO)};
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    return fields;
}

// A session of a child with the folder open (lock waits of one second).
struct TSwapReaderUser {
    explicit TSwapReaderUser(const std::string& folder)
        : session(NewStorageSession()), db(OpenFolder(*session, folder)), binding(db)
    {
    }
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink binding;
};

void SetSwapReaderLockWaits()
{
    TQUELDAEngineSettings& s = GetEngineManager().Settings();
    s.ReadLockTimeout = 1;
    s.WriteLockTimeout = 1;
}

void HoldOffSwapReaderOpening(const TSwapReaderShared& shared)
{
    while (shared.Opening.load() != 0 && shared.Stop.load() == 0)
        std::this_thread::yield();
}

// Every row's memo by ID, read in a fresh cursor (empty where it did not
// read back whole).
std::map<std::int32_t, std::string> SwapReaderRows(TQUELDACursorDatabaseLink& binding)
{
    TQUELDACursor cursor(binding);
    cursor.SetTableName("Kunden");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::map<std::int32_t, std::string> memos;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        const auto id = rtl::GetLE<std::int32_t>(record.data() + cursor.GetFieldDefinition(1)->Offset + 1, 4, 0);
        std::uint32_t size = 0;
        // W may delete the row between its read and its memo's opening:
        // the engine then says so (8708), as it tells any user whose row
        // another one deleted. The row is gone, not damaged.
        try {
            cursor.OpenBlob(3, record.data(), TQUELDACursor::BlobModeRead, false, false, size);
        } catch (const EQUELDAEngineError& e) {
            if (e.ErrorCode() != QUELDA_KEYORRECDELETED)
                throw;
            continue;
        }
        std::string bytes(size, '\0');
        std::uint32_t got = 0;
        cursor.GetBlob(3, record.data(), 0, bytes.data(), size, got, false);
        cursor.FreeBlob(3, record.data(), false, false);
        memos[id] = got == size ? bytes : std::string();
    }
    cursor.CloseCursor();
    return memos;
}

// A scan in a fresh cursor that reads each row's memo: the rows, and those
// whose memo read back whole and as a memo of this test.
std::pair<int, int> ScanSwapReaderMemos(TQUELDACursorDatabaseLink& binding)
{
    const std::map<std::int32_t, std::string> memos = SwapReaderRows(binding);
    int whole = 0;
    for (const auto& [id, memo] : memos)
        if (memo.rfind("Notiz ", 0) == 0)
            ++whole;
    return {static_cast<int>(memos.size()), whole};
}

// R: scans in a fresh cursor, reading each row's memo.
void RunSwapReader(const std::string& folder, TSwapReaderShared& shared)
{
    SetSwapReaderLockWaits();
    TSwapReaderUser user(folder);
    while (shared.Stop.load() == 0) {
        HoldOffSwapReaderOpening(shared);
        try {
            const auto [rows, whole] = ScanSwapReaderMemos(user.binding);
            if (whole != rows)
                CountSwapReaderCode(shared.Reader, -10);
            ++shared.Scans;
        } catch (const EQUELDAEngineError& e) {
            CountSwapReaderCode(shared.Reader, e.ErrorCode());
        } catch (...) {
            CountSwapReaderCode(shared.Reader, -1);
        }
    }
}

// Codes a writer beside a swap may be told: the table is open exclusively
// elsewhere (its opening is refused), or a lock was not had in time.
bool SwapWriterMayBeTold(int code)
{
    return code == QUELDA_OSEACCES || code == QUELDA_READLOCK || code == QUELDA_WRITELOCK ||
           code == QUELDA_RECLOCKFAILED;
}

// W: appends rows, changes the memos of rows and deletes rows, a fresh
// cursor each.
void RunSwapWriter(const std::string& folder, TSwapReaderShared& shared, std::uint32_t seed)
{
    SetSwapReaderLockWaits();
    std::mt19937 random(seed);
    TSwapReaderUser user(folder);
    std::int32_t nextID = 1000;
    std::int32_t version = 0;
    while (shared.Stop.load() == 0) {
        HoldOffSwapReaderOpening(shared);
        try {
            TQUELDACursor cursor(user.binding);
            cursor.SetTableName("Kunden");
            cursor.OpenCursor();
            TQUELDARecordWriter writer(cursor);
            std::vector<std::uint8_t> record(cursor.RecordSize());
            ++version;
            std::int32_t id = 0;
            const std::uint32_t kind = random() % 6;
            const bool append = (kind < 3 || nextID == 1000) && nextID < SwapReaderMaxID;
            const bool remove = !append && kind == 5;
            if (append) {
                id = nextID++;
                writer.InitRecord(record.data());
                std::uint8_t value[4];
                rtl::PutLE<std::int32_t>(value, 4, 0, id);
                writer.PutField(1, record.data(), value);
                const std::string name = "W" + std::to_string(id);
                writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
            } else {
                // The n-th row of the table, its memo changed or the row
                // deleted; the last one where the table holds fewer.
                const std::uint32_t skip = random() % 50;
                cursor.SetToBegin();
                for (std::uint32_t i = 0; i <= skip; ++i)
                    if (cursor.GetNextRecord(record.data()) != QUELDA_READOK) {
                        cursor.SetToEnd();
                        cursor.GetPriorRecord(record.data());
                        break;
                    }
                cursor.GetCurrentRecord(record.data(), true);
                id = rtl::GetLE<std::int32_t>(record.data() + cursor.GetFieldDefinition(1)->Offset + 1, 4, 0);
            }
            // The model follows each write as soon as it returns.
            const auto told = [&](int value) {
                if (id > 0 && id < SwapReaderMaxID)
                    shared.Version[id] = value;
                ++shared.Writes;
            };
            if (remove) {
                writer.DeleteRecord(record.data());
                told(-1);
                cursor.CloseCursor();
                continue;
            }
            const std::string memo = SwapReaderMemo(id, version);
            std::uint32_t size = 0;
            cursor.OpenBlob(3, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
            cursor.TruncateBlob(3, record.data(), 0, false);
            cursor.PutBlob(3, record.data(), 0, memo.data(), static_cast<std::uint32_t>(memo.size()), false);
            if (append)
                writer.AppendRecord(record.data());
            else
                writer.ModifyRecord(record.data());
            told(version);
            cursor.CancelAllBlobs(record.data());
            cursor.CloseCursor();
        } catch (const EQUELDAEngineError& e) {
            CountSwapReaderCode(shared.Writer, e.ErrorCode());
        } catch (...) {
            CountSwapReaderCode(shared.Writer, -1);
        }
    }
}

// M: `count` whole-table operations in turn (alter, optimise, repair).
void RunSwapMaintainer(const std::string& folder, TSwapReaderShared& shared, int count)
{
    SetSwapReaderLockWaits();
    TSwapReaderUser user(folder);
    std::uint16_t nameLength = 20;
    // The first progress report comes once the table is held.
    const auto opened = [&shared](std::uint16_t) { shared.Opening = 0; };
    for (int i = 0, refused = 0; i < count; ++i) {
        shared.Opening = 1;
        try {
            switch (i % 3) {
            case 0: {
                const std::uint16_t length = nameLength == 20 ? 30 : 20;
                TQUELDATableOptions options;
                options.LastAutoIncID = -1;
                AlterTable(user.binding, "Kunden", options, true, SwapReaderFields(length), 0, {}, 1, opened);
                nameLength = length;
                break;
            }
            case 1:
                OptimizeTable(user.binding, "Kunden", "", true, 1, opened);
                break;
            default: {
                TQUELDARepairOptions repair;
                repair.ForceIndexRebuild = true;
                repair.ProgressStep = 1;
                repair.OnSteppedProgress = [&shared](const std::string&, std::uint16_t) { shared.Opening = 0; };
                RepairTable(user.binding, "Kunden", repair);
                break;
            }
            }
            ++shared.Operations;
        } catch (const EQUELDAEngineError& e) {
            // Refused at its opening while R or W finished a step: the same
            // operation again (a bounded number of times).
            if (e.ErrorCode() == QUELDA_OSEACCES && shared.Opening.load() != 0 && ++refused < 1000) {
                --i;
                continue;
            }
            CountSwapReaderCode(shared.Maintainer, e.ErrorCode());
        } catch (...) {
            CountSwapReaderCode(shared.Maintainer, -1);
        }
        shared.Opening = 0;
        refused = 0;
    }
}

pid_t ForkSwapReaderChild(const std::function<void()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    return pid;
}

TEST(SwapReaderProcess, AReaderBesideSwapsAndWritesIsNeverToldOfDamage)
{
    InitializeEngine();
    TempDir dir;
    const std::uint32_t seed = CrashSeed(73);
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        CreateKundenTable(db);
        TQUELDACursorDatabaseLink binding(db);
        TQUELDACursor cursor(binding);
        cursor.SetTableName("Kunden");
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        for (std::int32_t id = 1; id <= 40; ++id) {
            writer.InitRecord(record.data());
            std::uint8_t value[4];
            rtl::PutLE<std::int32_t>(value, 4, 0, id);
            writer.PutField(1, record.data(), value);
            const std::string memo = SwapReaderMemo(id, 0);
            std::uint32_t size = 0;
            cursor.OpenBlob(3, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
            cursor.PutBlob(3, record.data(), 0, memo.data(), static_cast<std::uint32_t>(memo.size()), false);
            writer.AppendRecord(record.data());
            cursor.CancelAllBlobs(record.data());
        }
        cursor.CloseCursor();
    }
    void* mapped = ::mmap(nullptr, sizeof(TSwapReaderShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* shared = new (mapped) TSwapReaderShared{};
    const int operations = LongRunCount(12, 300);
    const std::string folder = dir.path();
    const pid_t reader = ForkSwapReaderChild([&] { RunSwapReader(folder, *shared); });
    const pid_t writer = ForkSwapReaderChild([&] { RunSwapWriter(folder, *shared, seed); });
    const pid_t maintainer = ForkSwapReaderChild([&] { RunSwapMaintainer(folder, *shared, operations); });
    int status = 0;
    ASSERT_EQ(::waitpid(maintainer, &status, 0), maintainer);
    EXPECT_TRUE(WIFEXITED(status));
    shared->Stop = 1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status));
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status));

    const std::string readerCodes = SwapReaderCodes(shared->Reader);
    const std::string writerCodes = SwapReaderCodes(shared->Writer);
    const std::string maintainerCodes = SwapReaderCodes(shared->Maintainer);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", scans " + std::to_string(shared->Scans.load()) + ", writes " +
                 std::to_string(shared->Writes.load()) + ", operations " + std::to_string(shared->Operations.load()) +
                 "; reader: " + readerCodes + " writer: " + writerCodes + " maintainer: " + maintainerCodes);
    for (const auto* counts : {&shared->Reader, &shared->Writer, &shared->Maintainer})
        for (const auto& slot : *counts)
            EXPECT_FALSE(SwapReaderDamageCode(slot.Code.load()) || slot.Code.load() < 0)
                << "code " << slot.Code.load() << " x" << slot.Count.load();
    // A write beside a swap waits for it like any lock: never a write error.
    // Before, a refused exclusive opening of M removed the journal that W
    // had just created ("empty"), and W was told 9218 for its write.
    for (const auto& slot : shared->Writer)
        if (slot.Code.load() != 0)
            EXPECT_TRUE(SwapWriterMayBeTold(slot.Code.load()))
                << "W: code " << slot.Code.load() << " x" << slot.Count.load();
    // With no fault injected every sync succeeds: never 9219.
    for (const auto& slot : shared->Maintainer)
        EXPECT_NE(slot.Code.load(), QUELDA_NOTDURABLE) << "M: x" << slot.Count.load();
    EXPECT_GT(shared->Operations.load(), 0);
    EXPECT_GT(shared->Scans.load(), 0);

    // Whole afterwards: every row's memo reads back, and every write W was
    // told was done is there.
    auto session = NewStorageSession();
    TQUELDACursorDatabaseLink binding(OpenFolder(*session, folder));
    const auto [rows, whole] = ScanSwapReaderMemos(binding);
    EXPECT_EQ(whole, rows);
    const std::map<std::int32_t, std::string> memos = SwapReaderRows(binding);
    for (std::int32_t id = 1; id < SwapReaderMaxID; ++id) {
        const int version = shared->Version[id].load();
        const auto found = memos.find(id);
        if (version < 0)
            EXPECT_EQ(found, memos.end()) << "row " << id << " was deleted";
        else if (version > 0 || id <= 40)
            EXPECT_TRUE(found != memos.end() && found->second == SwapReaderMemo(id, version))
                << "row " << id << " at version " << version
                << (found == memos.end() ? " is missing" : " holds another memo");
    }
    shared->~TSwapReaderShared();
    ::munmap(mapped, sizeof(TSwapReaderShared));
}

// Runs `atCreated` once the table's journal, new, has been created and
// closed again: before the writer opens it for the records of its group.
class TPauseAtNewJournal : public FileSystemWrapper {
public:
    TPauseAtNewJournal(FileSystem& inner, std::function<void()> atCreated)
        : FileSystemWrapper(inner), FAtCreated(std::move(atCreated))
    {
    }
    OSFileHandle CreateNew(const std::string& name) override
    {
        const OSFileHandle h = inner().CreateNew(name);
        if (!FPaused && name.ends_with("/Kunden.jnl"))
            FCreated = h;
        return h;
    }
    bool Close(OSFileHandle h) override
    {
        const bool closed = inner().Close(h);
        if (!FPaused && h != InvalidOSFileHandle && h == FCreated) {
            FPaused = true;
            FAtCreated();
        }
        return closed;
    }
    bool Paused() const { return FPaused; }

private:
    std::function<void()> FAtCreated;
    OSFileHandle FCreated = InvalidOSFileHandle;
    bool FPaused = false;
};

// A table held alone and then parked has given up its shares: another
// process may open it and write. Dropping the parked table (as a repair
// does first, or the database's end) must not remove the journal that
// writer has just created: it was told 9218 for its write when the repair
// deleted the new journal between its creation and the writer's opening.
TEST(SwapReaderProcess, DroppingAParkedTableKeepsTheJournalAWriterHasJustCreated)
{
    InitializeEngine();
    TempDir dir;
    {
        auto session = NewStorageSession();
        CreateKundenTable(OpenFolder(*session, dir.path()));
    }
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const std::string folder = dir.path();
    // M: holds the table alone in a cursor, which parks it as it closes;
    // then, when told, repairs it (refused: the table is open in W).
    const pid_t maintainer = ForkSwapReaderChild([&] {
        ::close(toChild[1]);
        ::close(toParent[0]);
        SetSwapReaderLockWaits();
        char answer = 'e';
        try {
            TSwapReaderUser user(folder);
            {
                TQUELDACursor cursor(user.binding);
                cursor.SetTableName("Kunden");
                cursor.SetExclusive(true);
                cursor.OpenCursor();
                cursor.CloseCursor();
            }
            answer = 'p';
            if (::write(toParent[1], &answer, 1) != 1)
                return;
            char command = 0;
            if (::read(toChild[0], &command, 1) != 1)
                return;
            answer = 'r';
            try {
                TQUELDARepairOptions repair;
                RepairTable(user.binding, "Kunden", repair);
            } catch (const EQUELDAEngineError& e) {
                answer = e.ErrorCode() == QUELDA_OSEACCES || e.ErrorCode() == QUELDA_TABLEOPEN ? 'r' : 'e';
            }
        } catch (...) {
            answer = 'e';
        }
        if (::write(toParent[1], &answer, 1) != 1)
            return;
        char done = 0;
        [[maybe_unused]] const auto ignored = ::read(toChild[0], &done, 1);
    });
    ::close(toChild[0]);
    ::close(toParent[1]);
    char answer = 0;
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'p');

    // W: appends a row; its write group creates the journal, and M's repair
    // runs in between that creation and W's opening of the journal.
    SetSwapReaderLockWaits();
    int code = 0;
    char repaired = 0;
    {
        TSwapReaderUser user(folder);
        TPauseAtNewJournal pause(DefaultFileSystem(), [&] {
            const char command = 'r';
            if (::write(toChild[1], &command, 1) == 1 && ::read(toParent[0], &repaired, 1) != 1)
                repaired = 0;
        });
        ScopedFileSystem scope(pause);
        try {
            TQUELDACursor cursor(user.binding);
            cursor.SetTableName("Kunden");
            cursor.OpenCursor();
            TQUELDARecordWriter writer(cursor);
            std::vector<std::uint8_t> record(cursor.RecordSize());
            writer.InitRecord(record.data());
            std::uint8_t value[4];
            rtl::PutLE<std::int32_t>(value, 4, 0, 7);
            writer.PutField(1, record.data(), value);
            writer.AppendRecord(record.data());
            cursor.CloseCursor();
        } catch (const EQUELDAEngineError& e) {
            code = e.ErrorCode();
        }
        EXPECT_TRUE(pause.Paused());
    }
    const char done = 'q';
    EXPECT_EQ(::write(toChild[1], &done, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(maintainer, &status, 0), maintainer);
    ::close(toChild[1]);
    ::close(toParent[0]);
    EXPECT_EQ(repaired, 'r');
    EXPECT_EQ(code, 0);
    auto session = NewStorageSession();
    TQUELDACursorDatabaseLink binding(OpenFolder(*session, folder));
    EXPECT_EQ(SwapReaderRows(binding).count(7), 1u);
}

} // namespace
} // namespace kvx::test
