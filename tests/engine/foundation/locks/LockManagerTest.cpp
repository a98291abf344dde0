// Lock manager and lock file: the registry's exact bytes, table and database
// locks between sessions of one process and between real processes (fork),
// waiters that sleep until the lock is given back, damaged registries, the
// table limit, lock-free use of read-only storage, and the lock file's
// creation by processes that open a folder together.
#include "engine/foundation/locks/Compares.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/locks/LockWaits.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/LockAttempts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using kvx::test::RaisedEngineError;

namespace {

struct TTestDatabase : TQUELDALockDatabase {
    std::string directory;
    std::vector<std::string> tables;
    bool inMemory = false;
    std::string Directory() const override { return directory; }
    bool InMemory() const override { return inMemory; }
    void ListTableNames(std::vector<std::string>& names) override { names = tables; }
    std::string ProperDatabaseName() const override { return directory; }
};

// A one-byte pipe message between a test and its child process.
struct TSignal {
    int fds[2];
    TSignal() { EXPECT_EQ(0, ::pipe(fds)); }
    ~TSignal()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void Send(char c = 'x') { (void)!::write(fds[1], &c, 1); }
    char Wait()
    {
        char c = 0;
        (void)!::read(fds[0], &c, 1);
        return c;
    }
};

struct LockFixture : ::testing::Test {
    kvx::test::TempDir dir;
    TQUELDAFileServices services;
    TQUELDAEngineSettings settings;
    TTestDatabase database;

    LockFixture()
    {
        settings.ApplyInitialLimits();
        settings.ReadLockTimeout = 1;
        settings.WriteLockTimeout = 1;
        settings.TransLockTimeout = 1;
        database.directory = dir.path() + "/";
    }
    std::unique_ptr<TQUELDADatabaseLockManager> OpenManager(TQUELDAFileServices& s)
    {
        auto m = std::make_unique<TQUELDADatabaseLockManager>(database, s, settings);
        m->Open();
        return m;
    }
    std::string LockFileBytes() { return kvx::test::readFile(dir.file("quelda.lck")); }

    // Runs `child` in a forked process, which reports its steps through the
    // signals and exits with its result; returns the child's pid.
    template <typename F>
    pid_t Fork(F child)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            int rc = 1;
            try {
                TQUELDAFileServices own;
                rc = child(own);
            } catch (...) {
                rc = 2;
            }
            ::_exit(rc);
        }
        return pid;
    }
    static int ExitCode(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

TEST_F(LockFixture, FreshFolderRegistersItsTablesInOrder)
{
    database.tables = {"A", "B", "C"};
    auto first = OpenManager(services);
    EXPECT_FALSE(first->ReadOnly());
    EXPECT_EQ(Bytes({1, 0, 0, 0, 10, 0, 0, 0, 1, 'A', 1, 'B', 1, 'C'}), LockFileBytes());
    EXPECT_EQ(2, first->AddTable("B")->TableID());

    auto second = OpenManager(services);  // a second session, registry known as A, B, C
    EXPECT_EQ(4, first->AddTable("D")->TableID());
    EXPECT_EQ(Bytes({2, 0, 0, 0, 12, 0, 0, 0, 1, 'A', 1, 'B', 1, 'C', 1, 'D'}), LockFileBytes());
    EXPECT_EQ(4, second->AddTable("d")->TableID());
    EXPECT_EQ(16u, LockFileBytes().size());
    // Transactions lock tables in ID order, tables without lock manager first.
    EXPECT_EQ(-1, CompareTableLockOrder(first->AddTable("A"), first->AddTable("C")));
    EXPECT_EQ(1, CompareTableLockOrder(first->AddTable("D"), nullptr));
    EXPECT_EQ(0, CompareTableLockOrder(first->AddTable("B"), second->AddTable("b")));
}

TEST_F(LockFixture, TableNamesLongerThan255AreRefusedBeforeRegistration)
{
    auto m = OpenManager(services);
    const std::string before = LockFileBytes();
    EXPECT_EQ(QUELDA_INTERNALLIMIT, RaisedEngineError([&] { m->AddTable(std::string(256, 'N')); }));
    EXPECT_EQ(before, LockFileBytes());
    EXPECT_EQ(1, m->AddTable(std::string(255, 'N'))->TableID());
    EXPECT_EQ(1, OpenManager(services)->AddTable(std::string(255, 'n'))->TableID());
}

TEST_F(LockFixture, FullRegistryRefusesANewTable)
{
    std::string entries;
    for (int i = 1; i <= 4096; ++i) {
        std::string name = "T" + std::to_string(i);
        entries += static_cast<char>(name.size()) + name;
    }
    const std::int32_t size = static_cast<std::int32_t>(entries.size()) + 4;
    std::string file(8, '\0');
    file[0] = 7;
    std::memcpy(file.data() + 4, &size, 4);
    kvx::test::writeFile(dir.file("quelda.lck"), file + entries);

    auto m = OpenManager(services);
    EXPECT_EQ(4096u, m->TableCount());
    EXPECT_EQ(QUELDA_DATABASEFULL, RaisedEngineError([&] { m->AddTable("Neu"); }));
    EXPECT_EQ(file + entries, LockFileBytes());
    EXPECT_EQ(4096, m->AddTable("t4096")->TableID());
}

// Only a crash of the system tears the registry (it goes out in one write),
// and nobody who used it lives on then: it is written again, empty, and the
// database opens.
TEST_F(LockFixture, DamagedRegistryIsWrittenAgainEmpty)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"size beyond the file", Bytes({1, 0, 0, 0, 100, 0, 0, 0, 1, 'A'})},
        {"size below 4", Bytes({1, 0, 0, 0, 2, 0, 0, 0})},
        {"negative size", Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"entry past the registry", Bytes({1, 0, 0, 0, 6, 0, 0, 0, 5, 'A'})},
        {"no size at all", Bytes({1, 0, 0, 0})},
        {"empty: its creator died before writing it", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::writeFile(dir.file("quelda.lck"), c.bytes);
        TQUELDADatabaseLockManager m(database, services, settings);
        EXPECT_EQ(0, RaisedEngineError([&] { m.Open(); }));
        EXPECT_EQ(0u, m.TableCount());
        EXPECT_EQ(Bytes({1, 0, 0, 0, 4, 0, 0, 0}), LockFileBytes().substr(0, 8));
        EXPECT_EQ(1, m.AddTable("Adressen")->TableID());
    }
}

TEST_F(LockFixture, WriteLockExcludesReadersOfOtherSessions)
{
    database.tables = {"Adressen", "PGruppen"};
    auto one = OpenManager(services);
    auto two = OpenManager(services);
    TQUELDATableLockManager* t1 = one->AddTable("Adressen");
    TQUELDATableLockManager* t2 = two->AddTable("Adressen");
    EXPECT_FALSE(t1->WriteLock(false));
    const std::uint32_t start = TickCountMS();
    EXPECT_EQ(QUELDA_READLOCK, RaisedEngineError([&] { t2->ReadLock(); }));
    EXPECT_GE(ElapsedTicks(start, TickCountMS()), 1000u);
    EXPECT_FALSE(t2->HasState(TQUELDALockState::lsReadLocked));
    EXPECT_TRUE(two->AddTable("PGruppen")->ReadLock());  // another table is free
    t1->WriteUnlock(false);
    EXPECT_TRUE(t2->ReadLock());
    // Readers share the table; a writer waits for all of them.
    EXPECT_TRUE(t1->ReadLock());
    TQUELDATableLockManager* t3 = OpenManager(services)->AddTable("Adressen");
    (void)t3;
    t1->ReadUnlock();
    EXPECT_EQ(QUELDA_WRITELOCK, RaisedEngineError([&] { t1->WriteLock(false); }));
    EXPECT_FALSE(t1->HasState(TQUELDALockState::lsWriteLocked));
}

TEST_F(LockFixture, WriteLockExcludesReadersOfOtherProcesses)
{
    database.tables = {"Adressen"};
    OpenManager(services);  // the lock file exists before the fork
    services.Files.Clear();
    TSignal locked, done;
    pid_t child = Fork([&](TQUELDAFileServices& own) {
        auto m = OpenManager(own);
        TQUELDATableLockManager* t = m->AddTable("Adressen");
        t->WriteLock(true);
        locked.Send();
        done.Wait();
        t->WriteUnlock(true);
        locked.Send();
        done.Wait();
        return 0;
    });
    locked.Wait();
    auto m = OpenManager(services);
    TQUELDATableLockManager* t = m->AddTable("Adressen");
    EXPECT_EQ(1, t->TableID());
    const std::uint32_t start = TickCountMS();
    EXPECT_EQ(QUELDA_READLOCK, RaisedEngineError([&] { t->ReadLock(); }));
    EXPECT_GE(ElapsedTicks(start, TickCountMS()), 1000u);
    EXPECT_EQ(QUELDA_TRANSLOCK, RaisedEngineError([&] { t->TransLock(); }));
    done.Send();
    locked.Wait();
    EXPECT_TRUE(t->ReadLock());
    t->ReadUnlock();
    EXPECT_TRUE(t->TransLock());
    t->TransUnlock();
    done.Send();
    EXPECT_EQ(0, ExitCode(child));
}

TEST_F(LockFixture, ReadersOfDifferentProcessesShareATable)
{
    database.tables = {"Adressen"};
    OpenManager(services);
    services.Files.Clear();
    TSignal locked, done;
    pid_t child = Fork([&](TQUELDAFileServices& own) {
        auto m = OpenManager(own);
        bool ok = m->AddTable("Adressen")->ReadLock();
        locked.Send();
        done.Wait();
        return ok ? 0 : 3;
    });
    locked.Wait();
    auto m = OpenManager(services);
    TQUELDATableLockManager* t = m->AddTable("Adressen");
    EXPECT_TRUE(t->ReadLock());
    EXPECT_EQ(QUELDA_WRITELOCK, RaisedEngineError([&] { OpenManager(services)->AddTable("Adressen")->WriteLock(false); }));
    done.Send();
    EXPECT_EQ(0, ExitCode(child));
}

TEST_F(LockFixture, DatabaseLocksMakeTableLocksNoOps)
{
    database.tables = {"A", "B"};
    auto m = OpenManager(services);
    TQUELDATableLockManager* a = m->AddTable("A");
    m->TransLockDatabase();
    EXPECT_FALSE(a->ReadLock());
    EXPECT_FALSE(a->TransLock());
    auto other = OpenManager(services);
    EXPECT_EQ(QUELDA_TRANSLOCK, RaisedEngineError([&] { other->AddTable("B")->TransLock(); }));
    m->TransUnlockDatabase();
    EXPECT_TRUE(a->ReadLock());
    a->ReadUnlock();

    m->TransWriteLockDatabase();
    EXPECT_FALSE(a->WriteLock(false));
    EXPECT_EQ(QUELDA_READLOCK, RaisedEngineError([&] { other->AddTable("B")->ReadLock(); }));
    m->TransWriteUnlockDatabase();
    EXPECT_TRUE(other->AddTable("B")->ReadLock());
}

// A table registered while the database's transaction region is held (one
// first opened inside the transaction) takes the region's flag with its
// first write lock, so that its further writes inside the transaction take
// no lock in the lock file, as for the tables registered before; until then
// its read lock (the opening's gate against a swap of its files elsewhere)
// is a real one. A table's write lock given back under the region leaves
// the region whole: its transaction byte stays the region's until the end.
TEST_F(LockFixture, DatabaseTransactionLockCoversTablesRegisteredUnderIt)
{
    database.tables = {"A"};
    auto m = OpenManager(services);
    auto other = OpenManager(services);
    TQUELDATableLockManager* before = m->AddTable("A");
    m->TransLockDatabase();
    TQUELDATableLockManager* after = m->AddTable("C");
    ASSERT_NE(before->TableID(), after->TableID());
    EXPECT_FALSE(after->HasState(TQUELDALockState::lsTransLocked));
    EXPECT_TRUE(after->ReadLock());
    after->ReadUnlock();
    // The write lock of a write inside the transaction.
    EXPECT_FALSE(after->WriteLock(false));
    after->WriteUnlock(false);
    for (TQUELDATableLockManager* t : {before, after}) {
        SCOPED_TRACE(t->TableName());
        EXPECT_TRUE(t->HasState(TQUELDALockState::lsTransLocked));
        EXPECT_FALSE(t->ReadLock());
        EXPECT_FALSE(t->TransLock());
        // A write outside the transaction takes the write region only.
        EXPECT_FALSE(t->WriteLock(true));
        t->WriteUnlock(true);
        EXPECT_TRUE(t->HasState(TQUELDALockState::lsTransLocked));
        EXPECT_EQ(QUELDA_TRANSLOCK, RaisedEngineError([&] { other->AddTable(t->TableName())->TransLock(); }));
    }
    m->TransUnlockDatabase();
    for (TQUELDATableLockManager* t : {before, after}) {
        SCOPED_TRACE(t->TableName());
        EXPECT_FALSE(t->HasState(TQUELDALockState::lsTransLocked));
        TQUELDATableLockManager* elsewhere = other->AddTable(t->TableName());
        EXPECT_TRUE(elsewhere->TransLock());
        elsewhere->TransUnlock();
    }
}

TEST_F(LockFixture, FailedWriteLockGivesBackTheTransactionByteItTook)
{
    database.tables = {"A"};
    auto one = OpenManager(services);
    auto two = OpenManager(services);
    TQUELDATableLockManager* reader = one->AddTable("A");
    TQUELDATableLockManager* writer = two->AddTable("A");
    EXPECT_TRUE(reader->ReadLock());
    EXPECT_EQ(QUELDA_WRITELOCK, RaisedEngineError([&] { writer->WriteLock(true); }));
    EXPECT_FALSE(writer->HasState(TQUELDALockState::lsTransLocked));
    EXPECT_TRUE(reader->TransLock());  // the byte is free again
    reader->TransUnlock();

    // A transaction byte held before the call stays held.
    EXPECT_TRUE(writer->TransLock());
    EXPECT_EQ(QUELDA_WRITELOCK, RaisedEngineError([&] { writer->WriteLock(true); }));
    EXPECT_TRUE(writer->HasState(TQUELDALockState::lsTransLocked));
    EXPECT_EQ(QUELDA_TRANSLOCK, RaisedEngineError([&] { reader->TransLock(); }));
}

TEST_F(LockFixture, ReadOnlyStorageMeansLockFreeUse)
{
    kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
    kvx::ScopedFileSystem active(faults);
    faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Create, 1, EROFS);
    database.tables = {"A"};
    auto m = OpenManager(services);
    EXPECT_TRUE(m->ReadOnly());
    EXPECT_FALSE(OSFileExists(dir.file("quelda.lck")));
    TQUELDATableLockManager* t = m->AddTable("A");
    EXPECT_TRUE(t->WriteLock(true));
    t->WriteUnlock(true);
    EXPECT_TRUE(t->ReadLock());
    t->ReadUnlock();
}

// Refuses every creation of a new file (EIO): a lock file that cannot be
// created on storage that can be written.
struct TCreationRefused : kvx::FileSystemWrapper {
    int refused = 0;
    TCreationRefused() : kvx::FileSystemWrapper(kvx::DefaultFileSystem()) {}
    kvx::OSFileHandle CreateNew(const std::string&) override
    {
        ++refused;
        kvx::SetOSLastError(EIO);
        return kvx::InvalidOSFileHandle;
    }
};

TEST_F(LockFixture, AFailedCreationIsTriedAgainAndReportedNeverTurnedReadOnly)
{
    database.tables = {"A"};
    {
        kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem active(faults);
        faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Create, 1, EIO);
        auto m = OpenManager(services);
        EXPECT_FALSE(m->ReadOnly());
        EXPECT_EQ(2, faults.Calls(kvx::FaultInjectingFileSystem::Operation::Create));
        EXPECT_EQ(Bytes({1, 0, 0, 0, 6, 0, 0, 0, 1, 'A'}), LockFileBytes());
    }
    ASSERT_TRUE(OSDeleteFile(dir.file("quelda.lck")));
    TCreationRefused refusing;
    kvx::ScopedFileSystem active(refusing);
    TQUELDADatabaseLockManager m(database, services, settings);
    EXPECT_EQ(QUELDA_LOCKREADLOCK, RaisedEngineError([&] { m.Open(); }));
    EXPECT_GT(refusing.refused, 1);
    EXPECT_FALSE(m.ReadOnly());
    EXPECT_FALSE(OSFileExists(dir.file("quelda.lck")));
}

// Another opening creates the lock file between this one's look (none
// there) and its creation, with the registry of its own listing of the
// folder, and closes it for a moment to open it shared.
struct TCreatedMeanwhile : kvx::FileSystemWrapper {
    std::string registry;
    int creations = 0;
    explicit TCreatedMeanwhile(std::string bytes)
        : kvx::FileSystemWrapper(kvx::DefaultFileSystem()), registry(std::move(bytes))
    {
    }
    kvx::OSFileHandle CreateNew(const std::string& name) override
    {
        if (++creations == 1)
            kvx::test::writeFile(name, registry);
        return inner().CreateNew(name);
    }
};

TEST_F(LockFixture, ACreationThatFindsTheLockFileThereReadsItsRegistry)
{
    // The other listed table B, made in the folder after this listing:
    // this opening takes the other's places and writes nothing.
    database.tables = {"A", "C"};
    const std::string other = Bytes({1, 0, 0, 0, 10, 0, 0, 0, 1, 'A', 1, 'B', 1, 'C'});
    TCreatedMeanwhile meanwhile(other);
    TQUELDADatabaseLockManager m(database, services, settings);
    {
        kvx::ScopedFileSystem active(meanwhile);
        EXPECT_EQ(0, RaisedEngineError([&] { m.Open(); }));
    }
    EXPECT_EQ(1, meanwhile.creations);
    EXPECT_FALSE(m.ReadOnly());
    EXPECT_EQ(other, LockFileBytes());
    EXPECT_EQ(3u, m.TableCount());
    EXPECT_EQ(3, m.AddTable("C")->TableID());
    EXPECT_EQ(2, m.AddTable("B")->TableID());
}

TEST_F(LockFixture, ALockFileLeftByAKilledProcessIsOpenedAndUsed)
{
    database.tables = {"A"};
    TSignal registered;
    pid_t child = Fork([&](TQUELDAFileServices& own) {
        auto m = OpenManager(own);
        m->AddTable("N")->WriteLock(true);
        registered.Send();
        for (;;)
            ::pause();
        return 0;
    });
    registered.Wait();
    ::kill(child, SIGKILL);
    EXPECT_EQ(-1, ExitCode(child));
    const std::string left = LockFileBytes();
    EXPECT_EQ(Bytes({2, 0, 0, 0, 8, 0, 0, 0, 1, 'A', 1, 'N'}), left);
    database.tables = {"A", "B"};
    auto m = OpenManager(services);
    EXPECT_EQ(left, LockFileBytes());
    TQUELDATableLockManager* n = m->AddTable("N");
    EXPECT_EQ(2, n->TableID());
    EXPECT_TRUE(n->WriteLock(true));  // the dead holder's locks are gone
    EXPECT_EQ(3, m->AddTable("B")->TableID());
}

// A folder's tables as a listing finds them at that moment: the names of
// its ".dat" files, sorted.
struct TFolderDatabase : TQUELDALockDatabase {
    std::string directory;
    std::string Directory() const override { return directory; }
    bool InMemory() const override { return false; }
    void ListTableNames(std::vector<std::string>& names) override
    {
        names.clear();
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            if (entry.path().extension() == ".dat")
                names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
    }
    std::string ProperDatabaseName() const override { return directory; }
};

// Widens the windows of the creation race in one process: its start, a
// creation of the lock file and a retry after a refused opening wait a
// moment drawn at random (up to 40 ms: the creator holds the file that
// long while it syncs the folder and the registry), and the creator
// pauses after closing the file it created (before it opens it shared).
// What the test asserts never depends on these pauses.
struct TCreationPauses : kvx::FileSystemWrapper {
    std::mt19937 random;
    kvx::OSFileHandle created = kvx::InvalidOSFileHandle;
    explicit TCreationPauses(unsigned seed) : kvx::FileSystemWrapper(kvx::DefaultFileSystem()), random(seed) {}
    void Pause()
    {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    }
    kvx::OSFileHandle CreateNew(const std::string& name) override
    {
        Pause();
        created = inner().CreateNew(name);
        return created;
    }
    kvx::OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        const kvx::OSFileHandle h = inner().Open(name, readOnly, exclusive);
        if (h < 0 && OSLastError() != ENOENT)
            Pause();
        return h;
    }
    bool Close(kvx::OSFileHandle h) override
    {
        const bool closed = inner().Close(h);
        if (h == created)
            Pause();
        return closed;
    }
};

// The names in a lock file's registry, in order.
std::vector<std::string> RegisteredNames(const std::string& file)
{
    std::vector<std::string> names;
    for (std::size_t at = 8; at < file.size();) {
        const std::size_t length = static_cast<unsigned char>(file[at]);
        names.push_back(file.substr(at + 1, length));
        at += 1 + length;
    }
    return names;
}

// A pipe whose readers wait until its write end is closed everywhere.
struct TGate {
    int fds[2] = {-1, -1};
    TGate() { EXPECT_EQ(0, ::pipe(fds)); }
    ~TGate()
    {
        CloseEnd(0);
        CloseEnd(1);
    }
    void CloseEnd(int end)
    {
        if (fds[end] >= 0)
            ::close(fds[end]);
        fds[end] = -1;
    }
    void Wait()
    {
        char c;
        while (::read(fds[0], &c, 1) > 0) {
        }
    }
};

TEST_F(LockFixture, ProcessesCreatingTheLockFileTogetherAgreeOnEveryPlace)
{
    // Each round: a fresh folder with tables A and C; several processes
    // open it at once, one of them after making table B in the folder
    // (once the lock file holds a registry, so that a listing made before
    // lacks it), and each reports the places of A, B and C (registering B
    // where it is new) while all of them still hold the database. Before
    // creation was exclusive, a second creator wrote its listing A, B, C
    // over the first's A, C, which the first kept: C had two places.
    constexpr int processes = 6;
    const char* const names[] = {"A", "B", "C"};
    settings.ReadLockTimeout = settings.WriteLockTimeout = 60;
    const int rounds = kvx::test::LongRunCount(20, 400);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        kvx::test::TempDir folder;
        kvx::test::writeFile(folder.file("A.dat"), "");
        kvx::test::writeFile(folder.file("C.dat"), "");
        TFolderDatabase tables;
        tables.directory = folder.path() + "/";
        TGate go, reports, finish;
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                go.CloseEnd(1);
                finish.CloseEnd(1);
                reports.CloseEnd(0);
                go.Wait();
                std::string line;
                {
                    TCreationPauses pauses(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(round));
                    kvx::ScopedFileSystem active(pauses);
                    TQUELDAFileServices own;
                    std::unique_ptr<TQUELDADatabaseLockManager> m;
                    try {
                        pauses.Pause();
                        const std::string lockFile = folder.file("quelda.lck");
                        if (i == 0) {
                            for (int look = 0; look < 100000 && OSExactFileLength(lockFile) < 8; ++look)
                                std::this_thread::sleep_for(std::chrono::microseconds(50));
                            kvx::test::writeFile(folder.file("B.dat"), "");
                            pauses.Pause();
                        }
                        m = std::make_unique<TQUELDADatabaseLockManager>(tables, own, settings);
                        m->Open();
                        for (const char* name : names)
                            line += std::string(name) + "=" + std::to_string(m->AddTable(name)->TableID()) + " ";
                    } catch (const EQUELDAEngineError& e) {
                        line = "error " + std::to_string(e.ErrorCode());
                    }
                    line += "\n";
                    (void)!::write(reports.fds[1], line.data(), line.size());
                    finish.Wait();
                }
                ::_exit(0);
            }
            children.push_back(pid);
        }
        go.CloseEnd(1);
        reports.CloseEnd(1);
        // The reports, one line each; a process that ends without one ends
        // the wait.
        std::string received;
        int lines = 0;
        int ended = 0;
        while (lines < processes && ended == 0) {
            pollfd readable{reports.fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) > 0) {
                char chunk[256];
                const ssize_t n = ::read(reports.fds[0], chunk, sizeof chunk);
                if (n <= 0)
                    break;
                received.append(chunk, static_cast<std::size_t>(n));
                lines = static_cast<int>(std::count(received.begin(), received.end(), '\n'));
            } else {
                for (const pid_t pid : children)
                    ended += ::waitpid(pid, nullptr, WNOHANG) == pid ? 1 : 0;
            }
        }
        finish.CloseEnd(1);
        for (const pid_t pid : children)
            ExitCode(pid);
        ASSERT_EQ(processes, lines) << received;

        // One place per table, the same everywhere, and the registry's.
        const std::string first = received.substr(0, received.find('\n'));
        for (std::size_t at = 0; at < received.size(); at = received.find('\n', at) + 1)
            EXPECT_EQ(first, received.substr(at, received.find('\n', at) - at)) << received;
        const std::vector<std::string> registered = RegisteredNames(kvx::test::readFile(folder.file("quelda.lck")));
        std::string expected;
        for (const char* name : names) {
            const auto found = std::find(registered.begin(), registered.end(), std::string(name));
            expected += std::string(name) + "=" + std::to_string(found - registered.begin() + 1) + " ";
        }
        EXPECT_EQ(expected, first) << received;
        if (HasFailure())
            break;
    }
}

// Calls `onRefused` once, when the opening of a lock file has been refused
// `refusals` times: the opener is waiting for it then.
struct TRefusalWatch : kvx::FileSystemWrapper {
    int refusals;
    std::function<void()> onRefused;
    int refused = 0;
    TRefusalWatch(int count, std::function<void()> call)
        : kvx::FileSystemWrapper(kvx::DefaultFileSystem()), refusals(count), onRefused(std::move(call))
    {
    }
    kvx::OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        const kvx::OSFileHandle h = inner().Open(name, readOnly, exclusive);
        if (h < 0 && name.ends_with("quelda.lck") && ++refused == refusals)
            onRefused();
        return h;
    }
};

TEST_F(LockFixture, LockFileInUseElsewhereIsWaitedForNotTurnedReadOnly)
{
    // Another process holds the lock file for itself; it lets go when told
    // (after this process was refused three times, or never).
    for (bool released : {true, false}) {
        SCOPED_TRACE(released);
        kvx::test::writeFile(dir.file("quelda.lck"), Bytes({1, 0, 0, 0, 4, 0, 0, 0}));
        TSignal holding;
        TSignal release;
        pid_t child = ::fork();
        if (child == 0) {
            kvx::OSFileHandle h = OSOpenFile(dir.file("quelda.lck"), false, true, false, false);
            holding.Send();
            release.Wait();
            OSCloseFile(h);
            ::_exit(h >= 0 ? 0 : 3);
        }
        holding.Wait();
        TRefusalWatch watch(3, [&] {
            if (released)
                release.Send();
        });
        TQUELDADatabaseLockManager m(database, services, settings);
        {
            kvx::ScopedFileSystem active(watch);
            EXPECT_EQ(released ? 0 : QUELDA_LOCKREADLOCK, RaisedEngineError([&] { m.Open(); }));
        }
        EXPECT_GE(watch.refused, 3);
        EXPECT_FALSE(m.ReadOnly());
        if (!released)
            release.Send();
        EXPECT_EQ(0, ExitCode(child));
    }
}

TEST(LockWait, PausesGrowFromYieldsToASmallCap)
{
    std::uint32_t previous = 0;
    for (std::uint32_t failed = 1; failed <= 40; ++failed) {
        SCOPED_TRACE(failed);
        const std::uint32_t pause = QUELDALockWaitPause(failed);
        if (failed <= LockWaitYields) {
            EXPECT_EQ(0u, pause);
        } else if (failed == LockWaitYields + 1) {
            EXPECT_EQ(LockWaitFirstSleepUS, pause);
        }
        EXPECT_GE(pause, previous);
        EXPECT_LE(pause, LockWaitMaxSleepUS);
        previous = pause;
    }
    EXPECT_EQ(LockWaitMaxSleepUS, previous);
    EXPECT_EQ(LockWaitMaxSleepUS, QUELDALockWaitPause(1000000));
    EXPECT_EQ(LockWaitMaxSleepUS, QUELDALockWaitPause(UINT32_MAX));
}

// Counts the lock attempts of this process, and runs `beforeAttempt` with
// the attempt's number before the system sees it.
struct TLockAttempts : kvx::FileSystemWrapper {
    std::function<void(int)> beforeAttempt;
    std::vector<std::chrono::steady_clock::time_point> times;
    TLockAttempts() : kvx::FileSystemWrapper(kvx::DefaultFileSystem()) {}
    bool Lock(kvx::OSFileHandle h, std::int64_t offset, std::int64_t length) override
    {
        times.push_back(std::chrono::steady_clock::now());
        if (beforeAttempt)
            beforeAttempt(static_cast<int>(times.size()));
        return inner().Lock(h, offset, length);
    }
};

TEST_F(LockFixture, AWaiterTakesTheLockAtItsFirstAttemptAfterTheHolderLetsGo)
{
    // Another process holds a lock until it is told to let go, which this
    // process tells it just before its waiter's `releaseAt`-th attempt.
    struct TLockKind {
        std::function<void(TQUELDATableLockManager*)> take, give;
        TQUELDALockState state;
    };
    const TLockKind read{[](TQUELDATableLockManager* t) { t->ReadLock(); },
                         [](TQUELDATableLockManager* t) { t->ReadUnlock(); }, TQUELDALockState::lsReadLocked};
    const TLockKind write{[](TQUELDATableLockManager* t) { t->WriteLock(false); },
                          [](TQUELDATableLockManager* t) { t->WriteUnlock(false); }, TQUELDALockState::lsWriteLocked};
    const TLockKind trans{[](TQUELDATableLockManager* t) { t->TransLock(); },
                          [](TQUELDATableLockManager* t) { t->TransUnlock(); }, TQUELDALockState::lsTransLocked};
    struct TCase {
        const char* name;
        const TLockKind& held;
        const TLockKind& wanted;
    };
    const TCase cases[] = {{"a reader behind a writer", write, read},
                           {"a writer behind a reader", read, write},
                           {"a transaction behind a transaction", trans, trans}};
    const int releaseAt = static_cast<int>(LockWaitYields) + 8;
    settings.ReadLockTimeout = settings.WriteLockTimeout = settings.TransLockTimeout = 600;
    database.tables = {"Adressen"};
    OpenManager(services);
    services.Files.Clear();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSignal held, release, released;
        pid_t child = Fork([&](TQUELDAFileServices& own) {
            auto m = OpenManager(own);
            TQUELDATableLockManager* t = m->AddTable("Adressen");
            c.held.take(t);
            held.Send();
            release.Wait();
            c.held.give(t);
            released.Send();
            return 0;
        });
        held.Wait();
        auto m = OpenManager(services);
        TQUELDATableLockManager* t = m->AddTable("Adressen");
        TLockAttempts attempts;
        attempts.beforeAttempt = [&](int n) {
            if (n == releaseAt) {
                release.Send();
                released.Wait();
            }
        };
        {
            kvx::ScopedFileSystem active(attempts);
            c.wanted.take(t);
        }
        EXPECT_TRUE(t->HasState(c.wanted.state));
        // The attempt after the release took the lock, and the attempts
        // before it were paused as the schedule says (no spinning).
        EXPECT_EQ(releaseAt, static_cast<int>(attempts.times.size()));
        std::uint32_t paused = 0;
        for (int failed = 1; failed < releaseAt; ++failed)
            paused += QUELDALockWaitPause(static_cast<std::uint32_t>(failed));
        if (attempts.times.size() == static_cast<std::size_t>(releaseAt)) {
            EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(attempts.times.back() -
                                                                            attempts.times.front())
                          .count(),
                      paused);
        }
        EXPECT_EQ(0, ExitCode(child));
        m.reset();
        services.Files.Clear();
    }
}

// A session waits for a lock another session of this process holds (a
// transaction behind a transaction, a writer behind a reader): it sleeps
// between its attempts, a few a second once its pauses have grown, instead
// of trying thousands of times a second; and it takes the lock when the
// holder gives it back.
TEST_F(LockFixture, AWaiterBehindAnotherSessionOfTheProcessSleepsUntilTheLockIsGivenBack)
{
    struct TCase {
        const char* name;
        std::function<void(TQUELDADatabaseLockManager&)> hold, give, wait;
    };
    const TCase cases[] = {
        {"a transaction behind a transaction", [](TQUELDADatabaseLockManager& m) { m.TransLockDatabase(); },
         [](TQUELDADatabaseLockManager& m) { m.TransUnlockDatabase(); },
         [](TQUELDADatabaseLockManager& m) { m.TransLockDatabase(); }},
        {"a writer behind a reader", [](TQUELDADatabaseLockManager& m) { m.AddTable("Adressen")->ReadLock(); },
         [](TQUELDADatabaseLockManager& m) { m.AddTable("Adressen")->ReadUnlock(); },
         [](TQUELDADatabaseLockManager& m) { m.AddTable("Adressen")->WriteLock(false); }},
    };
    settings.ReadLockTimeout = settings.WriteLockTimeout = settings.TransLockTimeout = 600;
    database.tables = {"Adressen"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = OpenManager(services);
        auto waiter = OpenManager(services);
        c.hold(*holder);
        kvx::test::CountedLockAttempts attempts;
        kvx::ScopedFileSystem active(attempts);
        TSignal done;
        std::thread waiting([&] {
            c.wait(*waiter);
            done.Send();
        });
        for (int i = 0; i < 60000 && QUELDALockWaiterCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(QUELDALockWaiterCount(), 1);
        // However long the machine lets it wait here: the attempts stay few.
        const auto window = attempts.WhileSleeping(300, 1);
        EXPECT_LE(window.made, window.bound) << "in " << window.waited << " us";
        c.give(*holder);
        EXPECT_EQ(done.Wait(), 'x');
        waiting.join();
        EXPECT_EQ(QUELDALockWaiterCount(), 0);
        holder.reset();
        waiter.reset();
        services.Files.Clear();
    }
}

TEST_F(LockFixture, InMemoryDatabaseKeepsItsLockFileInMemory)
{
    database.directory = "Memory/";
    database.inMemory = true;
    database.tables = {"A"};
    auto one = OpenManager(services);
    auto two = OpenManager(services);
    EXPECT_TRUE(services.Files.FileExists("Memory/quelda.lck", true));
    EXPECT_FALSE(OSFileExists(dir.file("quelda.lck")));
    EXPECT_FALSE(one->AddTable("A")->WriteLock(false));
    EXPECT_EQ(QUELDA_READLOCK, RaisedEngineError([&] { two->AddTable("A")->ReadLock(); }));
}

} // namespace

namespace {

TEST(LockManagerOfTheEngine, UsesTheEngineManagersLockFileName)
{
    kvx::test::TempDir dir;
    TQUELDAEngineManager& engine = GetEngineManager();
    engine.Initialize("quelda.lck");
    TTestDatabase database;
    database.directory = dir.path() + "\\";
    database.tables = {"Adressen"};
    {
        TQUELDADatabaseLockManager m(database);
        m.Open();
        EXPECT_FALSE(m.ReadOnly());
        EXPECT_TRUE(m.AddTable("adressen")->ReadLock());
    }
    EXPECT_EQ(Bytes({1, 0, 0, 0, 13, 0, 0, 0, 8}) + "Adressen", kvx::test::readFile(dir.file("quelda.lck")));
    engine.Reset();
}

} // namespace
