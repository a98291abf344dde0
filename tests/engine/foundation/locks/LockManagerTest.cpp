// Lock manager and lock file: the registry's exact bytes, table and database
// locks between sessions of one process and between real processes (fork),
// damaged registries, the table limit, and lock-free use of read-only storage.
#include "engine/foundation/locks/Compares.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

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
