// Cached updates of a table cursor: a holder table with the structure of
// the cursor's table, in the in-memory database "Memory" of a session of
// its own, filled with a copy of the cursor's view. Inserts, changes and
// deletions made on the holder are marked; applying them writes the marked
// records back into a table through a changes stream, record by record,
// each failure going to the cache-error handler. The holder goes with this
// object (or FreeCachedUpdates). Used by the real cursor's thread only.
#pragma once

#include "engine/foundation/crypto/MD5.h"
#include "engine/storage/maintenance/TableStream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TQUELDACursor;
class TQUELDACursorDatabaseLink;
class TQUELDADatabaseManager;
class TQUELDARecordWriter;
class TQUELDASessionManager;

class TQUELDACachedUpdates {
public:
    // `real` is the open cursor whose view the holder copies.
    explicit TQUELDACachedUpdates(TQUELDACursor& real);
    ~TQUELDACachedUpdates();
    TQUELDACachedUpdates(const TQUELDACachedUpdates&) = delete;
    TQUELDACachedUpdates& operator=(const TQUELDACachedUpdates&) = delete;

    // The holder's cursor, created on the first call (errors remove what
    // was created and pass on), switched to the real cursor's index and
    // filled afresh with the records of the real cursor's view.
    TQUELDACursor& GetCachedUpdatesCursor();
    // The holder's cursor as it is; none before the first call above.
    TQUELDACursor* CachedUpdatesCursor() const { return FCacheCursor.get(); }
    // Refills the holder from the real cursor's view; the marks are cleared.
    void PopulateCachedUpdates();

    // Writes on the holder, each marking its record: a new record (prepared
    // with Writer().InitRecord), the change of the current record as read,
    // the deletion of the current record.
    TQUELDARecordWriter& Writer();
    void InsertRecord(std::uint8_t* recordBuffer);
    void ModifyRecord(std::uint8_t* recordBuffer);
    void DeleteRecord(std::uint8_t* recordBuffer);
    // The number of marked records (inserted, changed, or deleted ones of
    // the real table).
    std::size_t MarkedRecords() const;

    // Writes the marked records into the table of `dest`: inserted ones
    // appended, changed ones changed and deleted ones deleted by their
    // record number in that table; failures go to `onCacheError` (none:
    // the first failure passes on, the records before it stay written).
    // A record inserted and deleted again in the holder is not written.
    void ApplyCachedUpdatesToCursor(TQUELDACursor& dest, const TQUELDACacheErrorHandler& onCacheError = {});

    // Closes and frees the holder's cursor and its table, closes its
    // database and ends its session.
    void FreeCachedUpdates();

private:
    // The mark of a holder record: status 0 unchanged, 3 inserted or
    // changed; the number, ID and hash of the record in the real table.
    struct TMark {
        std::uint8_t Status = 0;
        std::int32_t RealNumber = 0;
        std::int32_t RecordID = 0;
        TMD5Digest Hash{};
    };
    void CreateHolder();

    TQUELDACursor& FReal;
    std::unique_ptr<TQUELDASessionManager> FCacheSessionManager;
    TQUELDADatabaseManager* FCacheDatabaseManager = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FCacheLink;
    std::unique_ptr<TQUELDACursor> FCacheCursor;
    std::unique_ptr<TQUELDARecordWriter> FCacheWriter;
    std::map<std::int32_t, TMark> FMarks;   // by holder slot
    std::vector<TMark> FDeleted;            // records of the real table deleted in the holder
};
