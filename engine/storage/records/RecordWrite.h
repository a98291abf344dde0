// Record writing of a table cursor: new records with their defaults, field
// reads and writes, and the append, modify, delete and cancel of a record
// with every index, the table's counters and header stamps kept in step,
// under the table write lock and a record lock. A collaborator of
// TQUELDACursor that works through the cursor's public surface; used by
// the cursor's session thread only.
#pragma once

#include "engine/foundation/crypto/MD5.h"
#include "engine/storage/records/FieldAccess.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class TQUELDACursor;
class TQUELDARecord;
class TQUELDASortedKeys;
struct TQUELDAKeyInfo;

// Kinds of write that the error hook is told.
inline constexpr std::uint8_t QUELDA_ERRORAPPEND = 0;
inline constexpr std::uint8_t QUELDA_ERRORMODIFY = 1;
inline constexpr std::uint8_t QUELDA_ERRORDELETE = 3;
// Answers of the error hook.
inline constexpr std::uint8_t QUELDA_ERRORRAISE = 0;
inline constexpr std::uint8_t QUELDA_ERRORABORT = 1;
inline constexpr std::uint8_t QUELDA_ERRORRETRY = 2;

class TQUELDARecordWriter {
public:
    // Offered every failure of a write: sets response to raise (0), abort
    // silently (1) or retry the whole write (2).
    using TErrorHook = std::function<void(std::uint8_t errorType, const std::exception& error,
                                          std::uint8_t* recordBuffer, std::int32_t recordNumber,
                                          std::uint8_t& response)>;

    explicit TQUELDARecordWriter(TQUELDACursor& cursor);
    ~TQUELDARecordWriter();
    TQUELDARecordWriter(const TQUELDARecordWriter&) = delete;
    TQUELDARecordWriter& operator=(const TQUELDARecordWriter&) = delete;

    bool SuppressRecordIDs = false;     // append keeps the record ID given
    bool SuppressFieldTrimming = false;
    bool Exclusive = false;             // no hash check against other users
    // Rows copied as they are (a statement's own result): an append keeps
    // what an auto-increment field holds, NULL included, and leaves the
    // session's last auto-increment value as it is.
    bool KeepAutoIncValues = false;
    // Every record appended gets its hash, whatever the call asks: rows of
    // a table that outlives its statement (a SELECT ... INTO), which verify
    // checks, where a statement's own result leaves it out.
    bool HashEveryRecord = false;
    TErrorHook OnError;
    // When set, an append hands the primary index's key and the new record's
    // number to it instead of inserting the key: the caller inserts those
    // keys later through InsertKeys, in an order of its own (a table that
    // no one else reads meanwhile, such as a statement's result).
    std::function<void(const std::uint8_t* key, std::int32_t recordNumber)> OnPrimaryKey;

    // A blank record (cursor's RecordSize) with the fields' defaults.
    void InitRecord(std::uint8_t* recordBuffer);
    // True when InitRecord gives the same bytes at every call (no default
    // is a present value): a copy of one blank record is another.
    bool InitRecordIsFixed();
    // Field access by logical (1-based) and by stored field position.
    void GetField(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, std::uint8_t* fieldBuffer,
                  bool& isBlank);
    void PutField(std::uint16_t fieldNum, std::uint8_t* recordBuffer, const std::uint8_t* fieldBuffer,
                  bool writeToExpressions = false, bool blobEmpty = false);
    // The same with the field's definition (one of the cursor's) at hand.
    void PutField(const TQUELDAFieldDefinition& def, std::uint8_t* recordBuffer, const std::uint8_t* fieldBuffer,
                  bool writeToExpressions = false, bool blobEmpty = false);
    // The computed fields of the record from its expressions (after every
    // write of a stored field). Raises what the evaluation raises.
    void EvaluateComputedFields(std::uint8_t* recordBuffer);
    // The current record as material for a new one: header, record ID and
    // auto-increment values left blank, every BLOB value a new BLOB of its
    // own opened in the buffer. 8709 when the view is empty (returned).
    std::uint16_t CloneCurrentRecord(std::uint8_t* recordBuffer);
    // Required/minimum/maximum of the stored fields: 9732, 9730, 9731.
    void CheckRecordValidity(const std::uint8_t* recordBuffer);
    TMD5Digest CalcRecordHash(const std::uint8_t* recordBuffer);
    // The bytes CalcRecordHash digests (valid until the writer's next hash).
    std::span<const std::uint8_t> RecordHashBytes(const std::uint8_t* recordBuffer);

    // Stores recordBuffer as a new record in the free slot and writes its
    // number into recordBuffer's header. Raises 11013 (read-only), the
    // validity errors and 9729 (a unique key exists) before anything is
    // written, and the files' and locks' errors.
    void AppendRecord(std::uint8_t* recordBuffer, bool refreshFilter = true, bool setRecordHash = true,
                      bool skipKeyChecks = false, bool skipAutoInc = false, bool copyRecordNo = false);
    // Replaces the current record by recordBuffer, which must carry the
    // header as it was read. Takes the record lock when the caller holds
    // none and refuses a record changed or deleted since it was read (8708).
    void ModifyRecord(std::uint8_t* recordBuffer, bool unlockIt = true, bool refreshFilter = true,
                      bool skipKeyChecks = false);
    // Deletes the current record. 8709 in an empty view (before any lock),
    // 8708 when the record changed or vanished since recordBuffer was read.
    void DeleteRecord(std::uint8_t* recordBuffer, bool refreshFilter = true);
    // Ends an edit: the current record's lock is released.
    void CancelRecord();
    // A result set's hash leaves its hidden columns out, so that its rows
    // compare as they are shown; a table's hash covers them (where the
    // table has no BLOB field). Gives every active record of such a result
    // the hash a table's record carries, nothing else of it changed: a
    // named result (SELECT ... INTO) once its rows are in, when nothing
    // keys on the hash any more. Nothing to do where the two hashes agree.
    void StoreTableHashes();
    // Inserts the keys that `walk` hands to its adder, in the index's
    // ascending order (the caller's sort), into the index at indexPos: into
    // an empty index bottom-up, in full pages (TQUELDABTree::BuildFromSorted),
    // into one that holds keys already as TQUELDABTree::InsertKeys takes
    // them (at its right edge while they stay above its keys, the tree as
    // one insert per key leaves it). Raises the index's
    // errors and what the walk raises; a failure drops the table's unwritten
    // changes.
    using TSortedKeyAdd = std::function<void(const std::uint8_t* key, std::int32_t recordNumber)>;
    void InsertSortedKeys(std::uint8_t indexPos, const std::function<void(const TSortedKeyAdd&)>& walk);

    // Keys held back for a batch of appends: from here on an append hands
    // the key of every secondary index that is not unique, ends its keys
    // with the record ID (so no two are equal) and is not the cursor's
    // selected index to that index's batch instead of inserting it with a
    // descent from the root; InsertDeferredKeys puts each batch in, in the
    // index's order (InsertSortedKeys). The index then holds the keys that
    // one insert per append gives. The unique indexes take their keys and
    // checks at each append as before. Only for appends that nothing reads
    // the table between (a statement's rows inside its transaction, with no
    // record trigger or error hook): until then the records lack those keys.
    void DeferKeys();
    bool KeysDeferred() const { return !FDeferredKeys.empty(); }
    // The bytes of the keys waiting.
    std::int64_t DeferredKeyBytes() const { return FDeferredBytes; }
    // Every waiting key goes in; later appends are held back again. Raises
    // the index's errors (a failure drops the table's unwritten changes,
    // and the waiting keys with them).
    void InsertDeferredKeys();
    // Appends insert their keys again; keys still waiting are dropped (the
    // caller rolls their records back).
    void DropDeferredKeys();

private:
    // The engine's record trigger for this cursor's session (none without one
    // or with triggers suppressed).
    void FireTrigger(std::uint8_t triggerType, std::int32_t recordNumber, std::uint8_t* recordBuffer,
                     std::uint8_t* oldRecordBuffer);
    template <typename F>
    void RunWithErrorHook(std::uint8_t errorType, std::uint8_t* recordBuffer, std::int32_t recordNumber, F&& body);
    void DoAppend(std::uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                  bool skipAutoInc, bool copyRecordNo);
    void DoModify(std::uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks);
    void DoDelete(std::uint8_t* recordBuffer, bool refreshFilter);
    // The stored fields of the table, in order (the cursor's copies).
    const std::vector<TQUELDAFieldDefinition>& StoredFields();
    // The record as stored now (PhysicalRecordSize bytes) into `image`.
    // With `held` its cache buffer stays taken and goes there, for a
    // WriteStored into it: the caller hands it back (or to WriteStored).
    void ReadStored(std::int32_t recordNumber, std::vector<std::uint8_t>& image, TQUELDARecord** held = nullptr);
    // Writes `image` into the stored record, into `held` where the record's
    // buffer is taken already (given back here).
    void WriteStored(std::int32_t recordNumber, const std::uint8_t* image, TQUELDARecord* held = nullptr);
    // The stored record into `image` (`held` as for ReadStored); 8708
    // unless it is active and has the hash as read (no check for an
    // exclusive cursor).
    void StoredUnchanged(std::int32_t recordNumber, const TMD5Digest& hashAsRead, std::vector<std::uint8_t>& image,
                         TQUELDARecord** held = nullptr);
    // True when FireTrigger would call the engine's record trigger.
    bool TriggersFire() const;
    // Builds every index's key of the record as stored (oldRecord) and as it
    // will be (record) into FModifyKeys, from each index's key information
    // without selecting the index. storedBytesAlike: the two records' bytes
    // after the header are the same (the caller compared them).
    void BuildModifyKeys(const std::uint8_t* record, const std::uint8_t* oldRecord, bool storedBytesAlike);
    // True when FModifyKeyInfos holds the key information of the indexes
    // 0 .. count as the cursor gives it (KeyInfoAt), copied anew where the
    // table, either file's definitions or the cursor's locale moved since.
    bool KeepModifyKeyInfos(std::uint8_t count);
    // CheckUniqueKeys for a changed record from FModifyKeys: only a unique
    // index whose key changes is selected and searched.
    void CheckChangedUniqueKeys();
    // Locks the record unless this table already holds its lock; true when
    // locked here.
    bool LockIfNeeded(std::int32_t recordNumber);
    // Runs a change of the table: its unwritten changes are dropped when it
    // fails; afterwards the index is selected again and `refresh` tells the
    // view about the record.
    template <typename F, typename R>
    void ChangeTable(std::uint8_t keepIndex, bool refreshFilter, F&& change, R&& refresh);
    // Raises the key violation when a unique index holds the record's key
    // already. freshRecordID: the record's ID was just generated past every
    // ID the table has held, so the automatic primary index needs no search.
    // A new record's check (no oldRecord) leaves where each search led with
    // the index, for the insert of the same key (InsertKeyAtCheckedPlace).
    void CheckUniqueKeys(const std::uint8_t* record, const std::uint8_t* oldRecord, bool freshRecordID = false);
    // The writer's key buffer `which` (0 or 1), zeroed for the selected
    // index's key; reused from record to record.
    std::uint8_t* KeyScratch(int which);
    TQUELDAFieldWriteRules Rules() const;

    TQUELDACursor& FCursor;
    std::vector<std::uint8_t> FHashRecord;
    std::vector<std::uint8_t> FKeyScratch[2];
    // Buffers of a record change, kept from row to row: a statement that
    // changes many rows allocated each of them per row.
    std::vector<std::uint8_t> FStoredImage;
    std::vector<std::uint8_t> FScratchImage;
    std::vector<std::uint8_t> FOldImage;
    std::vector<std::uint8_t> FTriggerOld;
    struct TModifyKey {
        std::vector<std::uint8_t> Old;
        std::vector<std::uint8_t> New;
        // The index orders the two keys alike (its comparison finds them
        // equal): a unique index need not be searched for the new one.
        bool Equal = true;
        // The index's entry must be replaced: the keys differ by the
        // comparison or in any byte.
        bool Changed = false;
    };
    std::vector<TModifyKey> FModifyKeys;
    // The key information BuildModifyKeys reads, kept from row to row (the
    // cursor's own look-up of it per index and row was a tenth of the keys'
    // work) with what it was taken under.
    struct TModifyKeyInfos {
        const void* Table = nullptr;
        std::uint64_t IndexVersion = 0;
        std::uint64_t DataVersion = 0;
        std::int32_t LocaleID = 0;
        std::vector<TQUELDAKeyInfo> Infos;
        // Per index: every key field lies in the record's bytes after its
        // header (KeyFieldsStored).
        std::vector<bool> FieldsStored;
    };
    TModifyKeyInfos FModifyKeyInfos;
    bool FCalculating = false;
    // Per index position, the keys held back (DeferKeys); null where keys
    // go in at each append.
    std::vector<std::unique_ptr<TQUELDASortedKeys>> FDeferredKeys;
    std::int64_t FDeferredBytes = 0;
    std::vector<std::uint8_t> FDeferredKey;
};
