// What a table cursor needs of the shared state of its table and of the
// database that opens it. The table manager and the database manager answer
// these; a cursor holds the table only between its open and close.
#pragma once

#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/IndexFile.h"

#include <cstdint>
#include <string>

class TQUELDACursorRemote;
class TQUELDASessionManager;
class TQUELDASessionDatabase;

// The open table behind a cursor (the table manager's surface).
class TQUELDACursorTable {
public:
    virtual ~TQUELDACursorTable() = default;

    virtual std::string ProperTableName() const = 0;
    virtual TQUELDADataFile& DataFile() = 0;
    virtual TQUELDAIndexFile& IndexFile() = 0;
    // The BLOB file; none for a table without BLOB fields.
    virtual TQUELDABlobFile* BlobFile() { return nullptr; }
    virtual bool ReadOnly() const = 0;
    virtual bool MarkedReadOnly() const = 0;
    // Raises the error that says why a read-only table may only be read
    // where that is a file of someone else's in the way (the table
    // manager's RefuseWrite); nothing otherwise.
    virtual void RefuseWrite() const {}
    // The data, index and BLOB update stamps as the table last saw them.
    virtual std::int32_t LastDataUpdateStamp() const = 0;
    virtual std::int32_t LastIndexUpdateStamp() const = 0;
    virtual std::int32_t LastBlobUpdateStamp() const = 0;

    // Locks; each Boolean lock answer is true when the table was found
    // changed by another user. Errors as the table manager raises them
    // (10225/10227 table read and write locks, 10258 record, 10241 table).
    // The table's read, write or transaction lock is held already.
    virtual bool HoldsTableLock() const { return false; }
    // A cache miss that may read without the read lock, and the check after
    // its read (TQUELDATableManager::MissNeedsNoLock); never by default.
    virtual bool MissNeedsNoLock(std::uint64_t& /*token*/) const { return false; }
    virtual bool MissReadUndisturbed(std::uint64_t /*token*/) const { return false; }
    // Looks for another user's changes (the shared change counter, else the
    // headers' stamps) and takes them in; true when there were some. Never
    // by default.
    virtual bool DetectOthersChanges() { return false; }
    virtual bool ReadLockTable() = 0;
    virtual void ReadUnlockTable() = 0;
    virtual bool WriteLockTable() = 0;
    virtual void WriteUnlockTable() = 0;
    virtual bool LockRecord(std::int32_t recordToLock) = 0;
    // The record lock of the slot an append takes (under the table's write
    // or transaction lock); a slot past the table's end needs no lock bytes.
    virtual bool LockNewSlot(std::int32_t slot) { return LockRecord(slot); }
    virtual void UnlockRecord(std::int32_t recordToUnlock) = 0;
    virtual bool LockTable() = 0;
    virtual void UnlockTable() = 0;
    virtual bool LockSemaphore(std::int32_t semaphore) = 0;
    virtual bool UnlockSemaphore(std::int32_t semaphore) = 0;
    virtual bool RecordIsLocked(std::int32_t recordNum) const = 0;
    virtual bool TableIsLocked() const = 0;

    // Buffers: written (9218 on a failed write), stamps advanced in memory,
    // or discarded unwritten with the headers read again.
    virtual void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                              bool forceBlobHeader, bool forceOSFlush) = 0;
    virtual void UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader) = 0;
    virtual void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) = 0;
    virtual void FlushOSBuffers() = 0;
    virtual std::int64_t DataFileSize() const = 0;
    virtual std::int64_t IndexFileSize() const = 0;
    virtual std::int64_t BlobFileSize() const = 0;
    // The password that opened the table; empty for a plain one.
    virtual std::string Password() const { return {}; }
};

// The database that a cursor belongs to (the database manager's surface).
class TQUELDACursorDatabase {
public:
    virtual ~TQUELDACursorDatabase() = default;

    virtual std::string ProperDatabaseName() const = 0;
    // The database folder (with its trailing delimiter) and whether the
    // engine runs as the server; they fill a field's origin.
    virtual std::string Directory() const = 0;
    virtual bool IsServer() const = 0;
    // Session settings read by the cursor.
    virtual bool StrictChangeDetection() const = 0;
    virtual std::uint8_t LockProtocol() const = 0;   // 0 pessimistic, 1 optimistic
    // The request channel of a remote session; none in a local one.
    virtual TQUELDACursorRemote* RemoteChannel() { return nullptr; }
    // The session's password whose digest is `digest`; false when it knows
    // none. AskForPassword asks the session's password event for another
    // one: false when nothing new was supplied.
    virtual bool FindPasswordByDigest(const TMD5Digest&, std::string&) const { return false; }
    virtual bool AskForPassword() { return false; }
    // The session and database that the engine's record and lock triggers
    // name; none where the cursor works outside a session (no triggers).
    virtual TQUELDASessionManager* TriggerSession() { return nullptr; }
    virtual TQUELDASessionDatabase* TriggerDatabase() { return nullptr; }

    // Opens (or shares) the table; raises the open's engine errors.
    virtual TQUELDACursorTable& OpenTable(const std::string& tableName, const std::string& errorTableName,
                                          bool exclusive, bool temporary, bool resultSet, bool sourceTable,
                                          bool systemOpen, bool doHeaderChecks) = 0;
    virtual void CloseTable(TQUELDACursorTable& table, bool freeIfTemporary, bool resultSet, bool sourceTable,
                            bool systemOpen) = 0;
};
