// Lock manager of a database folder: the lock file "quelda.lck" holds a
// registry that gives every table of the folder its table ID, and table and
// database locks are byte-range locks on that file at positions derived from
// the ID. Processes, and sessions of one process, coordinate through it.
// All lock calls retry without blocking up to their time-out: the first few
// retries follow a yield, later ones a sleep that grows to a cap of some
// milliseconds (QUELDALockWaitPause; up to a second while a session of this
// process holds the lock), from which a release of the lock in this process
// wakes the waiter at once (LockWaits.h): a waiter neither burns the
// processor the holder and everyone else need, nor misses a release here,
// nor one in another process by more than the cap. A thread
// may give its waits an end flag (QUELDASetLockWaitEnd): once it is set,
// every wait of that thread gives up at its next attempt as if its time-out
// had passed; QUELDAWakeLockWaits makes the sleeping ones attempt at once.
// Not thread-safe: the threads of one database manager take turns.
#pragma once

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/files/StorageLinks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TQUELDADatabaseLockManager;

enum class TQUELDALockState : std::uint8_t { lsReadLocked = 1, lsWriteLocked = 2, lsTransLocked = 4 };

// The locks of one registered table, shared by the table managers of one
// database manager.
class TQUELDATableLockManager {
public:
    TQUELDATableLockManager(TQUELDADatabaseLockManager& owner, std::int32_t tableID, std::string tableName);
    TQUELDATableLockManager(const TQUELDATableLockManager&) = delete;
    TQUELDATableLockManager& operator=(const TQUELDATableLockManager&) = delete;

    // Read lock of the table: false without locking when this object already
    // holds any table lock; 10225 when not obtained within ReadLockTimeout.
    bool ReadLock();
    // The read lock when it can be had at once; false (nothing held) when
    // a writer holds the table or this manager holds a lock of it already.
    bool TryReadLock();
    // The read lock an opening passes through: taken also where this
    // manager holds only the transaction lock (its own or the database's
    // region), which does not keep out another process's whole-table
    // operation swapping the table's files (that holds the write region
    // alone). False without locking where the read or write lock is held
    // already; with wait false also where the lock cannot be had at once;
    // with wait true 10225 when not obtained within ReadLockTimeout.
    bool GateReadLock(bool wait);
    // 10226 when the unlock is refused.
    void ReadUnlock();
    // Write lock (with transLock also the table's transaction byte first):
    // false when already write-locked; true exactly when this call took the
    // transaction byte; 10227 when not obtained within WriteLockTimeout.
    bool WriteLock(bool transLock);
    // 10228 when an unlock is refused.
    void WriteUnlock(bool transUnlock);
    // Transaction lock of the table: false when already held; 10229 when not
    // obtained within TransLockTimeout.
    bool TransLock();
    // 10230 when the unlock is refused.
    void TransUnlock();

    std::int32_t TableID() const { return FTableID; }
    const std::string& TableName() const { return FTableName; }
    bool HasState(TQUELDALockState s) const { return (FLockStates & static_cast<std::uint8_t>(s)) != 0; }
    std::uint16_t ReadLockSlot() const { return FReadLockSlot; }
    // Whether the registry holds the table (0: a table this user may only
    // read, on a lock file he may not write, that nobody registered yet).
    bool Registered() const { return FTableID > 0; }

private:
    friend class TQUELDADatabaseLockManager;
    void AddState(TQUELDALockState s) { FLockStates |= static_cast<std::uint8_t>(s); }
    void RemoveState(TQUELDALockState s) { FLockStates &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(s)); }
    // Start of the table's read region and of its (coinciding) write region.
    std::int64_t RegionBase() const;
    std::int64_t WriteRegionBase() const;
    std::int64_t TransByte() const;
    // The database's transaction region is held (it covers TransByte).
    bool DatabaseHoldsTransByte() const;
    // The database and table name that the table's lock errors carry.
    kvx::EngineErrorDetails ErrorContext() const;

    TQUELDADatabaseLockManager& FLockManager;
    std::int32_t FTableID;
    std::string FTableName;
    std::uint8_t FLockStates = 0;
    std::uint16_t FReadLockSlot = 0;
    // The read lock is held without a lock file (the database waits for
    // one): its end asks whether one appeared meanwhile.
    bool FUnguarded = false;
    // The read lock is a slot of the registry guard (an unregistered table).
    bool FOnRegistryGuard = false;
};

class TQUELDADatabaseLockManager {
public:
    // Tables registered at most; longest table name in the registry.
    static constexpr std::size_t MaxTables = 4096;
    static constexpr std::size_t MaxTableNameLength = 255;

    // With the process's engine manager's files and settings.
    explicit TQUELDADatabaseLockManager(TQUELDALockDatabase& owner);
    TQUELDADatabaseLockManager(TQUELDALockDatabase& owner, TQUELDAFileServices& services,
                               const TQUELDAEngineSettings& settings);
    ~TQUELDADatabaseLockManager();
    TQUELDADatabaseLockManager(const TQUELDADatabaseLockManager&) = delete;
    TQUELDADatabaseLockManager& operator=(const TQUELDADatabaseLockManager&) = delete;

    // Opens the folder's lock file, creating it with the folder's tables
    // when it does not exist, and loads the registry. The lock file is
    // created only where none is: of openings that find none at once, one
    // creates it, and the others open that one and read its registry.
    // Falls back to lock-free mode (ReadOnly true) only when the lock file
    // opens read-only or cannot be created on read-only storage. A lock
    // file that stays in use by another opening raises 10221 after
    // ReadLockTimeout; a registry whose size does not fit the file raises
    // 10221. Another user's lock file that would make a book read-only and
    // lock-free which this user could otherwise write raises 11050 naming
    // it and its owner (RefuseOthersLockFile); a link or a file that is
    // no lock file raises 11048. A user who may write none of the book's
    // tables makes no lock file where none is: the book is read-only, and
    // its tables' read locks look for the lock file that a writer makes
    // and take their locks in it from then on (a read lock held when it
    // appeared raises 10225 at its end: the read may have met the first
    // writer's changes). A lock file this user may read but not write is
    // used for reading: its read locks keep writers out as anyone's do.
    void Open();
    // The table's lock manager, registering the name when it is new (names
    // compare ignoring case). 9480 when 4,096 tables are registered, 9482
    // for a name longer than 255 characters; 10223/10224 from the registry
    // guard.
    TQUELDATableLockManager* AddTable(const std::string& tableName);
    // 0-based index of the registered name, -1 when there is none.
    int FindTable(const std::string& tableName) const;
    // 9480 when 4,096 tables are registered.
    void CheckTableLimit() const;

    // Database-wide locks; 10229 when not obtained within the time-out,
    // 10230 when an unlock is refused. While held, the per-table calls of
    // the same kind return false without touching the file.
    void TransLockDatabase();
    void TransUnlockDatabase();
    void TransWriteLockDatabase();
    void TransWriteUnlockDatabase();

    // Both database-wide regions (transactions and every table's locks)
    // at once, without waiting: true when taken, that is when no other
    // session holds a transaction, a table lock or a whole-database
    // operation. Given back by UnlockDatabaseAlone. False on a lock-free
    // (read-only) database.
    bool TryLockDatabaseAlone();
    void UnlockDatabaseAlone();

    // The book is only read through this lock manager (its locks may still
    // be taken, see Open).
    bool ReadOnly() const { return FReadOnly; }
    std::int32_t UpdateCount() const { return FUpdateCount; }
    std::size_t TableCount() const { return FTableLockManagers.size(); }
    TQUELDATableLockManager* Table(std::size_t index) const { return FTableLockManagers.at(index).get(); }
    const TQUELDAEngineSettings& Settings() const { return FSettings; }
    std::string ProperDatabaseName() const { return FDatabaseManager.ProperDatabaseName(); }

private:
    friend class TQUELDATableLockManager;
    bool TryOpenExisting();
    bool TryCreate(int& osError);
    void BuildTableList();
    void WriteTableList();
    void ReadTableList();
    // ReadTableList under the lock file's read lock.
    void ReadTableListReadLocked();
    // ReadTableList under the lock file's write lock; a registry that fails
    // its checks is written again from this process's tables.
    void ReadOrRepairTableList();
    // Whether the lock file can be a registry torn by a crash (or left empty),
    // and so may be written again.
    bool RegistryRepairable();
    // Raises 11050 naming the lock file and its owner where it is another
    // user's regular file that this user may not write (`readOnlyMark`:
    // one that nobody may write by its bits) and this user could write
    // the book without it (CouldWriteBook): the book would otherwise be
    // read without locks and every write refused for a file of someone
    // else's. A lock file that nobody may write is the mark of a book only
    // read where it is root's or the folder owner's (who could make the
    // folder so as well); nothing is raised then.
    void RefuseOthersLockFile(bool readOnlyMark);
    // Whether this user could write the book were it not for its lock
    // file: he may write the data file of one of its tables (root: one
    // with a write bit), or it holds no table data file and he may write
    // its folder.
    bool CouldWriteBook();
    // Gives a lock file this opening made to the writers of the book's
    // tables (kvx::ShareWithBookWriters).
    void ShareCreatedLockFile();
    // Takes the names of the registry read into the list: a table this
    // manager holds unregistered takes its place, others are added.
    void AdoptRegistry(const std::vector<std::string>& names);
    enum class TLockFileFound : std::uint8_t { Attached, Absent, Busy };
    // While the database waits for its lock file (FAwaitingLockFile): opens
    // one that has appeared, reads its registry and gives the tables known
    // here their places in it (registering them where this user may write
    // it); from then on every lock goes to the file. Absent: there is none
    // (or only what is no lock file: a link is never opened), or a write,
    // transaction or database lock taken without the file is still held
    // (the read goes on without it); Busy: it is there but cannot be used
    // yet (its creator holds it alone until its registry is written).
    TLockFileFound CatchUpWithLockFile();
    // Whether anything is under the lock file's name (an error of the
    // system counts as there).
    bool LockFileThere() const;
    // The read lock of a table the registry does not hold, on a lock file
    // this user may only read: one slot of the registry guard, which keeps
    // every writer from registering the table (and so from writing it)
    // while held. The registry is read again first: a table registered
    // meanwhile takes its place and is read-locked as the others are.
    // 1: locked; 0: not obtained at once (wait false); -1: the table is
    // registered now and takes its own read lock.
    int ReadLockUnregistered(TQUELDATableLockManager& table, bool wait);
    void LockFileReadLock();
    void LockFileReadUnlock();
    void LockFileWriteLock();
    void LockFileWriteUnlock();
    // A lock whose unlock was refused is given up all the same (the caller
    // reports the refusal and forgets the lock), and its bytes are unlocked
    // again before the next lock is taken: a descriptor's own lock on a
    // range refuses every overlapping lock of the same descriptor, so a lock
    // left over would keep this session out of its own table for good.
    void ReleaseLeftOverLocks();
    bool WaitReadLock(std::uint16_t& slot, std::uint32_t timeoutSeconds, std::int64_t base);
    bool ReadUnlockSlot(std::uint16_t slot, std::int64_t base);
    bool WaitLockRange(std::uint32_t timeoutSeconds, std::int64_t length, std::int64_t offset);
    bool UnlockRange(std::int64_t length, std::int64_t offset);
    std::int64_t LockFileRegion() const;
    // A database-wide region, and the flag it sets on every table.
    void LockDatabaseRegion(std::uint32_t timeoutSeconds, std::int64_t length, std::int64_t offset,
                            TQUELDALockState state);
    void UnlockDatabaseRegion(std::int64_t length, std::int64_t offset, TQUELDALockState state);

    TQUELDALockDatabase& FDatabaseManager;
    const TQUELDAEngineSettings& FSettings;
    TQUELDAEngineFile FLockFile;
    std::int32_t FUpdateCount = 0;
    std::uint16_t FLockSlot = 0;
    std::vector<std::unique_ptr<TQUELDATableLockManager>> FTableLockManagers;
    // The flags of the database-wide regions held (LockDatabaseRegion).
    std::uint8_t FDatabaseStates = 0;
    // Ranges (offset, length) whose unlock was refused.
    std::vector<std::pair<std::int64_t, std::int64_t>> FLeftOverLocks;
    // Tables opened here that the registry does not hold (ID 0).
    std::vector<std::unique_ptr<TQUELDATableLockManager>> FUnregistered;
    // The book is only read (ReadOnly).
    bool FReadOnly = false;
    // No lock is taken in the file: a book only read by its bits or on
    // storage that refuses writes, a registry that cannot be read on a lock
    // file this user may not write, or a database waiting for its lock file.
    bool FLockFree = false;
    // No lock file was there and this user, who may write none of the
    // book's tables, made none; every read lock looks for it.
    bool FAwaitingLockFile = false;
    // The lock file is open for reading only: its registry is read, never
    // written; its locks are taken as read locks that give way to any
    // other holder (kvx::LockDescriptorRange).
    bool FLockFileReadOnly = false;
};

// A read-lock slot: 1 to 65,534, drawn at random.
std::uint16_t QUELDADrawLockSlot();

// The pause of a lock waiter: retries after the first LockWaitYields failed
// attempts follow a yield; then sleeps of LockWaitFirstSleepUS microseconds,
// doubling with each failed attempt up to LockWaitMaxSleepUS. The cap bounds
// how late a waiter learns of a release in another process (one in this
// process wakes it at once) and what a long wait costs: about 20 attempts a
// second. It was 250 us: 4,000 attempts a second, an eighth of a core for
// one waiter of the server and more than a core for a few dozen.
inline constexpr std::uint32_t LockWaitYields = 4;
inline constexpr std::uint32_t LockWaitFirstSleepUS = 50;
inline constexpr std::uint32_t LockWaitMaxSleepUS = 50000;
// The pause in microseconds after `failedAttempts` (1 or more) failed
// attempts; 0 stands for a yield.
std::uint32_t QUELDALockWaitPause(std::uint32_t failedAttempts);
// Waits that pause.
void QUELDAPauseBeforeLockAttempt(std::uint32_t failedAttempts);

// The end flag of the calling thread's lock waits (nullptr: none, the
// default): while it is set, each wait of this thread for a table, database
// or lock-file lock, and each pause between the retries of a record, table
// or semaphore lock, ends at once as not obtained (the lock's error). The
// database server gives its connection threads its stop flag, so that a
// stop never waits out the lock waits of its requests. The flag must
// outlive the thread's waits.
void QUELDASetLockWaitEnd(const std::atomic<bool>* flag);
// True when the calling thread's end flag is set.
bool QUELDALockWaitEnded();
// The pause of Milliseconds between two retries of a record, table or
// semaphore lock; false (at once, or as soon as it is set and the waits are
// woken during the pause) when the thread's end flag is set.
bool QUELDAPauseBeforeLockRetry(std::uint32_t milliseconds);
