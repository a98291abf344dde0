// What the buffer cache needs of the storage core: the table manager that
// owns a buffered file and the cursor on whose behalf a block is looked up.
// The storage core's table managers and cursors implement these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The owning table manager of a buffered file.
class TQUELDABufferTable {
public:
    virtual ~TQUELDABufferTable() = default;
    virtual std::string TableName() const = 0;
    // The database name as used in error messages.
    virtual std::string ProperDatabaseName() const = 0;
    // A table of a remote session: its buffered files keep no cache.
    virtual bool IsRemote() const = 0;
    // A transaction of the table's database is active.
    virtual bool InTransaction() const = 0;
    // Set by the cache after every write to one of the table's files.
    virtual bool WrittenTo() const = 0;
    virtual void SetWrittenTo(bool value) = 0;
    // Session settings: flush operating-system buffers after writes; a
    // cache miss does not look for changes by other users.
    virtual bool ForceBufferFlush() const = 0;
    virtual bool StrictChangeDetection() const = 0;
    // The cache of a file that holds a transaction's dirty buffers is full:
    // the table journals and writes them early (under its write lock) so
    // that their buffers can be reused; false when it cannot.
    virtual bool SpillChanges() { return false; }
};

// The cursor that asks for a block.
class TQUELDABufferCursor {
public:
    virtual ~TQUELDABufferCursor() = default;
    // Takes the table's read lock when needed and runs change detection;
    // true when another user changed the table and its caches were emptied
    // (the lock is given back then). Otherwise a lock it took is held until
    // EndMissRead, so that the blocks the cache reads next belong to the
    // state that was checked.
    // It may instead let the miss read without the lock when it can tell
    // that nothing was written since its last look under the lock; then
    // MissReadValid, asked after the blocks were read and before they are
    // used, says whether the read saw nothing of a write group. When it is
    // false the blocks are read again after ReadLockAndDetectChanges.
    virtual bool ReadLockAndDetectChanges() = 0;
    virtual bool MissReadValid() { return true; }
    virtual void EndMissRead() {}
    // Blocks to read at once while moving in direction (1 forward, 2 backward).
    virtual std::int32_t ReadAheadCount(std::uint8_t direction) = 0;
    // For a forward read of block `block` whose ReadAheadCount is 1: the
    // blocks from it on (at most `most`) that one read may span with the
    // gaps between them, because the blocks this cursor reads next lie
    // among them, none more than `gap` blocks after the one before (a run
    // of one key in an index whose records lie near each other); 1: none.
    virtual std::uint32_t ReadAheadSpan(std::uint32_t /*block*/, std::uint32_t /*most*/, std::uint32_t /*gap*/)
    {
        return 1;
    }
    // The cursor reads every record of the table once, front to back, and
    // copies out or looks at each where it lies (a filter's scan): its
    // first forward miss takes the read-ahead through the scan area as the
    // later ones do, so that the cache keeps the blocks it holds for the
    // reads after the scan (see TQUELDABufferedFile::FirstMissThroughScanArea).
    virtual bool ReadsWholeTableOnce() const { return false; }
};

// The database manager that owns a database lock manager.
class TQUELDALockDatabase {
public:
    virtual ~TQUELDALockDatabase() = default;
    // The database folder with its trailing delimiter.
    virtual std::string Directory() const = 0;
    // The in-memory database: its lock file is a memory file.
    virtual bool InMemory() const = 0;
    // The names of the database's tables, in the order the file listing gives.
    virtual void ListTableNames(std::vector<std::string>& tableNames) = 0;
    // The database name as used in error messages.
    virtual std::string ProperDatabaseName() const = 0;
};
