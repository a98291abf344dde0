// The table cursor: the one object through which datasets, statements and
// maintenance work on a table. It holds what is private to one view of the
// table (current index and key information, position in the B-tree, range
// and filter state, record buffers, its own field list) and works on the
// shared table state through TQUELDACursorTable. The class is a facade: its
// methods are spread over files by concern (opening, key search, B-tree
// maintenance, navigation, bookmarks, locks), the key codec and the in-page
// searches are free routines of their own, and the B-tree's insert, delete
// and verification live in TQUELDABTree.
//
// A cursor is used by one thread at a time (its session's). Read operations
// return the codes 0, 8705 (BOF), 8706 (EOF) and 8709 (no current record);
// everything else raises EQUELDAEngineError with the cursor's database and
// table names.
#pragma once

#include "engine/foundation/locale/LocaleStringList.h"
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/foundation/text/Strings.h"
#include "engine/foundation/text/TextIndex.h"
#include "engine/storage/btree/BTree.h"
#include "engine/storage/cursor/CursorRemoteState.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/cursor/ScanSeen.h"
#include "engine/storage/cursor/ScanTest.h"
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/tablefiles/BlobBuffer.h"
#include "engine/foundation/objects/HandleObjects.h"
#include "engine/foundation/manager/FilterKeys.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/storage/filters/Filter.h"
#include "engine/storage/filters/FilterLink.h"

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TQUELDARecord;
class TQUELDACursorRemote;
class TQUELDACursorExprLink;
class TQUELDARecordCondition;
class TQUELDAExprToken;

inline constexpr std::size_t QUELDAMaxIndexLevels = 64;
inline constexpr std::size_t QUELDABookmarkBufferSize = 4111;

// Read results.
inline constexpr std::uint16_t QUELDA_READOK = 0;

// Directions of record fetches and checks.
inline constexpr std::uint8_t QUELDA_DIRNONE = 0;
inline constexpr std::uint8_t QUELDA_DIRFORWARD = 1;
inline constexpr std::uint8_t QUELDA_DIRBACKWARD = 2;

// The rows of a result table that are still to come: a statement whose
// source rows arrive in the result's own order stores its first rows and
// adds the others while the result is read. The result's cursor asks for
// more when a navigation passes the rows stored so far, and for all of them
// before anything that needs the whole table (counts, unless the rows to
// come know their number, the last row, moves
// to a record number beyond, searches, filters, ranges, another index,
// locks and changes).
class TQUELDAPendingRows {
public:
    virtual ~TQUELDAPendingRows() = default;
    // Appends at least `rows` more rows (every one left when negative)
    // through `cursor`; false when no row is left to come. The cursor's
    // position is its caller's business.
    virtual bool AddRows(TQUELDACursor& cursor, std::int32_t rows) = 0;
    // The number of rows still to come where it is known without adding
    // them (the result's count then needs none of them), else -1.
    virtual std::int64_t RowsToCome() const { return -1; }
    // True while the table's index holds not all of the stored rows (its
    // keys wait), and the stored rows lie in the file in the index's order,
    // records 1 to n: the cursor then steps by record number. AddRows(-1)
    // also puts the waiting keys into the index; a request for more rows
    // when none is left to come adds nothing.
    virtual bool IndexWaits() const { return false; }
};

class TQUELDACursor : public TQUELDABaseObject, public TQUELDABufferCursor, public TQUELDAFilterKeyOrder {
public:
    // In a remote session the server's twin is made at once (request 140)
    // unless noRemoteCall, when the caller sets its handle from a reply.
    explicit TQUELDACursor(TQUELDACursorDatabase& owner, bool noRemoteCall = false);
    // Closes the cursor.
    ~TQUELDACursor() override;
    TQUELDACursor(const TQUELDACursor&) = delete;
    TQUELDACursor& operator=(const TQUELDACursor&) = delete;

    // The component object that trigger and error call-backs show this
    // cursor's record through; made by the first call-back that needs it,
    // freed with the cursor.
    TQUELDABaseObject* CallbackRecordObject() const { return FCallbackRecordObject.get(); }
    void SetCallbackRecordObject(std::unique_ptr<TQUELDABaseObject> value) { FCallbackRecordObject = std::move(value); }

    // ===== Rows added while reading (PendingRows.cpp) ==========================
    // Hands the table's rows still to come to `rows` (nullptr: none).
    void SetPendingRows(TQUELDAPendingRows* rows) { FPendingRows = rows; }
    bool RowsPending() const { return FPendingRows != nullptr; }
    // Stores every row still to come; the cursor keeps its position.
    void CompletePendingRows() const;

    // ===== Opening and closing (CursorOpen.cpp) ==============================
    // Opens the table named in TableName with the modes set on the cursor;
    // nothing when already open. With initializeOnly the caller has set the
    // table already (SetTableManager). On failure the cursor is closed again
    // and the error passes on (the table's open errors, 8965 for a damaged
    // root page).
    void OpenCursor(bool noRemoteCall = false, bool initializeOnly = false);
    // Closes; nothing when not open. The table is released through the
    // database (a temporary table deleted when freeIfTemporary).
    void CloseCursor(bool freeIfTemporary = true);
    // Closes and returns to the freshly constructed state.
    void Reset();
    void SetTableManager(TQUELDACursorTable* table) { FTableManager = table; }
    // Replaces the logical field list by `definitions` (a result set's):
    // computed fields get offsets behind the record, which grows by their
    // DataSize + 1 each.
    void SetFieldMapping(const std::vector<TQUELDAFieldDefinition>& definitions);
    // The logical fields are the stored fields in their order, each naming
    // its origin as a table's own fields do (origin field number, table and
    // field, database): the columns of a live result of a single "*".
    void SetDefaultFieldMapping();
    // Switches to the index at indexPos (0 primary, 1-30 secondary, 31 full
    // text, 255 physical order) and loads its key information.
    void SelectIndex(std::uint8_t indexPos);
    // What SelectIndex does to the cursor's state (pending rows completed,
    // key information loaded, filters in effect, the copied index page
    // emptied) for the index already selected, as a selection of another
    // index and back would.
    void ReselectIndex();
    // The key information of the index at indexPos (0 primary, 1-30
    // secondary) as SelectIndex would load it, without selecting the index:
    // a record writer builds and compares a record's keys with it and
    // selects only the indexes whose key changes. Valid until the next call
    // for the same position or a change of the table's definitions.
    const TQUELDAKeyInfo& KeyInfoAt(std::uint8_t indexPos);
    // How often SelectIndex switched to another index (a count for tests of
    // the work a write does).
    std::uint64_t IndexSelections() const { return FIndexSelections; }

    // ===== Properties (Cursor.cpp) ===========================================
    TQUELDACursorDatabase& DatabaseManager() const { return FDatabaseManager; }
    TQUELDACursorTable* TableManager() const { return FTableManager; }
    bool IsOpen() const { return FIsOpen; }
    const std::string& TableName() const { return FTableName; }
    // Refused while open (10031); the directory and the data-file extension
    // are stripped and the rest cut to 60 characters.
    void SetTableName(const std::string& value);
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& value);
    std::string ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    std::string ProperDatabaseName() const { return FDatabaseManager.ProperDatabaseName(); }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    bool ResultSet() const { return FResultSet; }
    void SetResultSet(bool value) { FResultSet = value; }
    bool SourceTable() const { return FSourceTable; }
    void SetSourceTable(bool value) { FSourceTable = value; }
    bool SystemOpen() const { return FSystemOpen; }
    void SetSystemOpen(bool value) { FSystemOpen = value; }
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool value) { FRepairing = value; }
    bool AlteringStructure() const { return FAlteringStructure; }
    void SetAlteringStructure(bool value) { FAlteringStructure = value; }
    // When set, no record or record-lock trigger fires and write failures
    // are not offered to the engine's error hook (maintenance copies).
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
    // Calls the engine's record-lock trigger (0 lock, 1 unlock) for a local
    // cursor of a session unless triggers are suppressed.
    void FireRecordLockTrigger(std::uint8_t triggerType, std::int32_t recordNumber);
    bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    void SetNoCursorChangeDetection(bool value) { FNoCursorChangeDetection = value; }
    bool IsRemote() const { return FRemote != nullptr; }
    // The channel to the server's twin (remote sessions), nullptr.
    TQUELDACursorRemote* Remote() const { return FRemote; }
    // The server twin's handle, counts, bookmark and callback handlers
    // (remote sessions).
    TQUELDACursorRemoteState& RemoteState() { return FRemoteState; }
    std::int32_t RemoteID() const { return FRemoteState.RemoteID; }
    bool IsPhysicalNavigation() const { return FKey.IndexPos == QUELDAPhysicalIndexPos; }

    std::uint8_t IndexPos() const { return FKey.IndexPos; }
    const std::string& IndexName() const { return FKey.IndexName; }
    std::uint16_t KeySize() const { return FKey.KeySize; }
    bool KeyUnique() const { return FKey.KeyUnique; }
    std::uint8_t KeyFieldCount() const { return FKey.KeyFieldCount; }
    bool KeyDescending() const { return FKey.KeyDescending; }
    bool KeyCaseInsensitive() const { return FKey.KeyCaseInsensitive; }
    std::uint8_t CompressionType() const { return FKey.KeyCompressionType; }
    bool NoKeyStatistics() const { return FKey.NoKeyStatistics; }
    const TQUELDAKeyInfo& KeyInfo() const { return FKey; }
    bool RangeInEffect() const { return FRangeInEffect; }
    bool FiltersInEffect() const { return FFiltersInEffect; }
    bool IsEOF() const { return FEOF; }
    bool IsBOF() const { return FBOF; }
    std::uint8_t CurIndexLevel() const { return FCurIndexLevel; }
    std::uint16_t RecordSize() const { return FRecordSize; }
    std::uint16_t FieldCount() const { return FFieldCount; }
    // Moves on with every change of the field definitions.
    std::uint64_t FieldsGeneration() const { return FFieldsGeneration; }
    std::int32_t LocaleID() const { return FLocaleID; }
    bool HasValidityChecks() const { return FHasValidityChecks; }
    bool HasDefaultValues() const { return FHasDefaultValues; }
    bool HasExpressionFields() const { return FHasExpressionFields; }
    bool HasAutoIncFields() const { return FHasAutoIncFields; }
    std::int32_t RecordsToRead() const { return FRecordsToRead; }
    void SetRecordsToRead(std::int32_t value) { FRecordsToRead = value; }
    std::int32_t ReadAheadRecords() const { return FReadAheadRecords; }
    void SetReadAheadRecords(std::int32_t value) { FReadAheadRecords = value; }
    // The cursor steps forward through runs of one key (the first `length`
    // bytes of the index's keys): a record read that misses the cache then
    // reads the run's next records with it where they lie near each other
    // (ReadAheadSpan). 0: off.
    void SetKeyRunReadAhead(std::uint16_t length) { FKeyRunReadAhead = length; }
    // The cursor looks records up one by one, each not asked for again soon
    // (a join's lookups in ascending key order): a record read without a
    // direction that misses a full cache reads the record from the file
    // without taking a cache buffer for it, so the blocks the cache holds
    // stay (TQUELDADataFile::CopyRecord).
    void SetLookupPastCache(bool value) { FLookupPastCache = value; }
    // The current record as last read (RecordSize bytes), checked whole.
    const std::uint8_t* CurrentRecordBuffer()
    {
        CheckCurrentIfTestedOnly();
        return FCurrentRecord.data();
    }

    // Header values of the open table.
    std::int32_t IndexPageSize() const;
    std::int32_t BlobBlockSize() const;
    std::int32_t IndexPageBufferSize() const { return IndexPageSize() - 13; }
    std::int32_t BlobBlockBufferSize() const { return BlobBlockSize() - 9; }
    std::int32_t LastRecordID() const;
    std::int32_t NextRecordID();
    std::int32_t LastAutoIncID() const;
    void SetLastAutoIncID(std::int32_t value);
    std::int32_t NextFreeRecordNumber() const;
    std::uint16_t PhysicalRecordSize() const;
    std::uint16_t PhysicalFieldCount() const;
    std::uint16_t BlobFieldCount() const;
    std::int32_t PhysicalRecordsUsed() const;

    // Record-header accessors of a caller's record buffer.
    static std::uint8_t GetRecordStatus(const std::uint8_t* record) { return record[0]; }
    static void PutRecordStatus(std::uint8_t* record, std::uint8_t value) { record[0] = value; }
    static std::int32_t GetRecordNo(const std::uint8_t* record);
    static void PutRecordNo(std::uint8_t* record, std::int32_t value);
    static std::int32_t GetRecordID(const std::uint8_t* record);
    static void PutRecordID(std::uint8_t* record, std::int32_t value);
    static TMD5Digest GetRecordHash(const std::uint8_t* record);
    static void PutRecordHash(std::uint8_t* record, const TMD5Digest& value);

    // ===== Full-text parameters (TextIndexParams.cpp) ===========================
    // Loaded once per open of the cursor: from the table's parameter chain, or
    // the engine's defaults when it has none. 8965 for a damaged chain.
    void GetTextIndexParams();
    void ReadTextIndexParams();
    const TQUELDALocaleStringList& TextStopWords();
    const TQUELDACharSet& TextSpaceChars();
    const TQUELDACharSet& TextIncludeChars();
    // Replaces the parameters (no list: none); written at close.
    void SetTextIndexParams(const std::vector<std::string>* stopWords, const TQUELDACharSet& spaceChars,
                            const TQUELDACharSet& includeChars);
    void WriteTextIndexParams();

    // ===== BLOB values (CursorBlobs.cpp) =====================================
    // A BLOB field of a record buffer holds its first block number (0 or
    // above) or the negated handle of a buffer opened here. fieldNum is a
    // stored field number with usePhysicalFields, else a logical one.
    // Open modes: 1 read, 2 read and write, 3 copy for a new record.
    static constexpr std::uint8_t BlobModeRead = 1;
    static constexpr std::uint8_t BlobModeReadWrite = 2;
    static constexpr std::uint8_t BlobModeCopy = 3;
    // Opens (or shares) the field's value; newSize is its size. Raises 9998
    // for a handle of no open buffer, 8963 for a damaged chain or a
    // signature that still disagrees after the record was re-read, 8711 for
    // a chain shorter than its length, 8708 when the record was deleted or
    // replaced, 15002 when the value does not inflate. A failed open leaves
    // no buffer behind.
    void OpenBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint8_t mode, bool usePhysicalFields,
                  bool systemBlob, std::uint32_t& newSize, bool noRemoteCall = false);
    // One user less; the last one frees the buffer and gives the field its
    // first block number back. 10030 for a field without an open buffer.
    void FreeBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob);
    // Copies up to readBytes from offset (0 bytes at or past the end). 10030.
    void GetBlob(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, std::uint32_t offset, void* buffer,
                 std::uint32_t readBytes, std::uint32_t& actualBytes, bool usePhysicalFields);
    // Writes into a value opened in mode 2 (other modes: nothing). 10030;
    // 10029 when the value would end past 2,147,483,647 bytes (unchanged).
    void PutBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint32_t offset, const void* buffer,
                 std::uint32_t writeBytes, bool usePhysicalFields);
    void TruncateBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint32_t newBytes,
                      bool usePhysicalFields);
    void GetBlobSize(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, std::uint32_t& size,
                     bool usePhysicalFields);
    bool ValidBlobHandle(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, bool usePhysicalFields);
    // The open buffer with that handle; 10030 when there is none.
    TQUELDABlobBuffer* FindBlobBuffer(std::int32_t handle);
    // The signature kept beside a BLOB field's reference.
    std::int32_t GetBlobSignature(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, bool usePhysicalFields);
    void PutBlobSignature(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::int32_t signature,
                          bool usePhysicalFields);
    // Record-level steps of the record writer.
    void DeleteAllBlobs(std::uint8_t* recordBuffer);
    void CopyBlobBlocks(const std::uint8_t* sourceRecordBuffer, std::uint8_t* destRecordBuffer,
                        bool usePhysicalFields);
    void UpdateBlobBlocks(std::uint8_t* recordBuffer, bool reuseBlockNumbers, bool usePhysicalFields);
    void UpdateBlobSignatures(std::uint8_t* recordBuffer, bool usePhysicalFields);
    // Before a new record is stored in a reused slot: the record's new
    // values take over the chains of the slot's deleted record (the rest
    // go back to the BLOB file's free chain), and copies become values of
    // their own.
    void ReuseBlobChains(const std::uint8_t* previousRecord, std::uint8_t* recordBuffer);
    // Writes every changed buffer (not copies) into its chain; true when
    // one was written. 8963 for buffers of different records, 8711 when a
    // chain took fewer bytes than the value, 15001.
    bool WriteBlobBuffers();
    void CancelAllBlobs(std::uint8_t* recordBuffer);
    // Frees the buffers the engine opened for itself, or all of them.
    void FreeAllBlobs(bool forceFree, bool noRemoteCall = false);
    void CreateBlobCopies(std::uint8_t* recordBuffer, bool usePhysicalFields);
    void ReleaseRecordBlobs(std::uint8_t* recordBuffer, bool usePhysicalFields);
    // Every open buffer, in handle order.
    std::vector<TQUELDABlobBuffer*> OpenBlobBuffers() const;
    // The numbers of the BLOB fields of the logical or the stored field
    // list, in field order (the numbers the field lookups above take). Found
    // once per state of the definitions, not per record.
    const std::vector<std::uint16_t>& BlobFieldNumbers(bool usePhysicalFields);

    // ===== Filters (CursorFilters.cpp) ===========================================
    static constexpr int MaxFilters = 64;
    // Adds an inactive filter: an expression filter from filterExpr (parsed,
    // verified and prepared here) or from a prepared tree nextToken (owned
    // when freeTokens), else a callback filter. Raises 9482 for a 65th
    // filter, 10051 for a text that does not parse or verify, is not a
    // boolean expression ("filter expression must be a boolean
    // expression"), or when neither is given ("invalid filter specified").
    // A failed add leaves no filter behind.
    void AddFilter(const std::string& filterExpr, TQUELDAExprToken* nextToken, bool freeTokens,
                   TQUELDAFilterEvent filterHandler, bool useExisting, bool calculateCosts, bool caseInsensitive,
                   bool noPartialMatch, std::int32_t& filterHandle);
    // 10050 for an unknown handle.
    TQUELDAFilter* FindFilter(std::int32_t filterHandle);
    // Handle 0: every filter. 10050 for an unknown handle.
    void DropFilter(std::int32_t filterHandle, bool noRemoteCall = false);
    void ActivateFilter(std::int32_t filterHandle);
    void DeactivateFilter(std::int32_t filterHandle);
    // Re-evaluates the parameter constants of an expression filter against
    // the record and rebuilds the view when one changed. A supplier (the
    // joined rows of a statement) reads the columns of the parameter
    // expressions instead of this cursor's record.
    void ResetFilter(std::int32_t filterHandle, const std::uint8_t* recordBuffer, bool forceReset,
                     TQUELDAFieldValueSupplier* supplier = nullptr);
    std::int32_t FilterCount() const { return static_cast<std::int32_t>(FFilters.size()); }
    const std::vector<std::unique_ptr<TQUELDAFilter>>& Filters() const { return FFilters; }
    std::int32_t FilterRecordCount() const { return FFilterRecordCount; }
    double FilterExecutionTime() const { return FFilterExecutionTime; }
    // The levels of all filters combined with AND; none without filters.
    TQUELDAOptimizeLevel FilterOptimizeLevel() const;
    // View upkeep.
    void UpdateFiltersInEffect();
    void ResetActiveFilters();
    void UpdateActiveFilters();
    void UpdateFilter(TQUELDAFilter& filter);
    void RefreshRangeBitmap();
    void CombineFilterBitmaps();
    // The view after a change of record recordNum alone, which changed at
    // most that bit of each filter's bitmap: one bit instead of the whole
    // intersection again (a data change that walks many rows recombined the
    // view after each of them); CombineFilterBitmaps where the view did not
    // come from it.
    void CombineFilterBit(std::int32_t recordNum);
    void BuildFilterKeys();
    void ClearFilterKeys();
    // The sorted keys of a small view on index FFilterKeyIndexPos.
    const std::vector<TQUELDAFilterKeyEntry>& FilterKeys() const { return FFilterKeys; }
    std::uint8_t FilterKeyIndexPos() const { return FFilterKeyIndexPos; }
    int CompareFilterKeys(const std::uint8_t* key1, const std::uint8_t* key2) const override
    {
        return CompareKeys(key1, key2, FKey.KeySize);
    }
    bool VerifyRecordVisible(std::int32_t recordNum, const std::uint8_t* recordBuffer);
    // Re-evaluates the current record's visibility after a repositioning and
    // brings the view's bitmap and count up to date when it changed.
    void RecheckCurrentRecordVisible();
    void UpdateRecordInFilters(std::int32_t recordNum, const std::uint8_t* recordBuffer);
    void UpdateFilterKey(std::int32_t recordNum, const std::uint8_t* recordBuffer, const std::uint8_t* oldRecordBuffer);
    void DeleteRecordFromFilters(std::int32_t recordNum);
    void RemoveFilterKey(const std::uint8_t* recordBuffer);
    // The range and filters after one record of this cursor was written.
    void RefreshRangeAndFilterUpdate(std::int32_t recordUpdated, const std::uint8_t* recordBuffer,
                                     const std::uint8_t* oldRecordBuffer);
    void RefreshRangeAndFilterDelete(std::int32_t recordDeleted, const std::uint8_t* recordBuffer);
    // Record evaluation. A scan runs in physical order, gives up the table
    // read lock after each batch, leaves out deleted records and records
    // that fail; a record found changed (8708) is read and evaluated again.
    void ScanFilterRecords(TQUELDASparseBitmap& bitmap, TQUELDAExprToken* tokens, const TQUELDAFilterEvent* callback,
                           std::uint8_t upperOperator);
    void ClearDeletedBits(TQUELDASparseBitmap& bitmap);
    bool EvaluateFilterRecord(const std::uint8_t* recordBuffer, std::int32_t recordNum,
                              const TQUELDAFilterEvent* callback, TQUELDAExprToken* tokens);
    // EvaluateFilterRecord for a record a scan read unchecked: the header
    // and each field the condition reads are checked first. `condition`,
    // where given, is the tree's answer from the record's bytes.
    bool EvaluateScannedRecord(const std::uint8_t* recordBuffer, std::int32_t recordNum,
                               const TQUELDAFilterEvent* callback, TQUELDAExprToken* tokens, bool checkFields,
                               TQUELDARecordCondition* condition = nullptr);
    TQUELDACursorExprLink& ExprLink();

    // ===== Filter optimiser (filters/FilterOptimizer.cpp) =========================
    static TQUELDAOptimizeLevel EvaluateAndOptimizeLevels(TQUELDAOptimizeLevel left, TQUELDAOptimizeLevel right);
    static TQUELDAOptimizeLevel EvaluateOrOptimizeLevels(TQUELDAOptimizeLevel left, TQUELDAOptimizeLevel right);
    // Marks the token and its subtree with levels, counts and costs; the
    // cursor's index is the same afterwards.
    TQUELDAOptimizeLevel GetExpressionOptimizeLevel(TQUELDAExprToken* nextToken, bool calculateCosts);
    // Moves the cheapest condition of AND chains to the front; true when
    // anything moved.
    bool RewriteExpression(TQUELDAExprToken* nextToken, bool useCosts);
    TQUELDAExprToken* GetSmallestCost(TQUELDAExprToken* upperToken, TQUELDAExprToken* nextToken, bool useCosts);
    TQUELDAExprToken* CompareCosts(TQUELDAExprToken* leftToken, TQUELDAExprToken* rightToken, bool useCosts);
    // Switches to the best index whose first key field is fieldNum.
    bool ChangeToIndexForFields(std::uint16_t fieldNum, bool isCaseInsensitive, bool anyIndex);
    std::int32_t GetOptimizationCount(std::uint8_t op, const TQUELDAExprToken& fieldToken,
                                      const TQUELDAExprToken* constantToken, std::uint16_t partialLength);
    std::int32_t GetTextSearchOptimizationCount(std::uint16_t fieldNum, const std::string& fieldName,
                                                const char* wordBuffer, std::int32_t wordBufferSize);
    // Cost of looking up n keys on the current index.
    std::int64_t IndexLookupCost(std::int64_t keys) const;

    // ===== Key ranges (filters/KeyRanges.cpp) =====================================
    // Turns the value key in beginKey into the range [beginKey, endKey] of
    // the keys whose first field matches op.
    void BuildRangeKeys(std::uint8_t op, std::uint8_t dataType, bool keepNulls, bool valueIsNull,
                        std::uint8_t* endKey, std::uint8_t* beginKey, std::uint16_t partialLength,
                        std::uint16_t fieldKeySize);
    std::int32_t CountKeysInRange(const std::uint8_t* beginKey, const std::uint8_t* endKey);
    // The count when the range ends within a few keys of its start in one
    // leaf; nothing when it may go on.
    std::optional<std::int32_t> CountKeysInLeaf(const std::uint8_t* beginKey, const std::uint8_t* endKey);
    void SetRangeBits(const std::uint8_t* beginKey, const std::uint8_t* endKey, TQUELDASparseBitmap& bitmap);
    void LowestKey(std::uint8_t* key);
    void HighestKey(std::uint8_t* key);
    void FillKeyLow(std::uint8_t* key, std::uint16_t position);
    void FillKeyHigh(std::uint8_t* key, std::uint16_t position);
    void MakeKeyGreater(std::uint8_t* key, std::uint16_t significant);
    void MakeKeyLess(std::uint8_t* key, std::uint16_t significant);
    // The value key of a constant for the first key field of the current
    // index (flag byte and value); false for a missing or null constant.
    bool ConstantToKey(const TQUELDAExprToken* constant, std::uint8_t* key);
    // The keys around every text of the first key field whose first
    // partialLength characters equal the constant's prefix without regard
    // to case, on an ascending index that compares with case under the
    // table's locale: there such texts lie together in one run that also
    // holds the texts the collation weighs alike (accents, ignorable
    // characters), so the range is a superset and each record in it must
    // still be tested. False when the index or the constant cannot serve.
    bool CaseBlindPrefixKeys(const TQUELDAExprToken* constant, std::uint16_t partialLength, std::uint8_t* beginKey,
                             std::uint8_t* endKey);
    // True when a case-blind prefix compare on fieldNum has no index that
    // ignores case but can take the superset range above from an index
    // that compares with case; the cursor is switched to that index.
    bool ChangeToCaseBlindPrefixIndex(std::uint16_t fieldNum);
    // Filter bitmaps of optimised conditions.
    bool BuildTokenBitmap(TQUELDAExprToken* token, const TQUELDASparseBitmap* restrict);
    // True when the bits set are one key range, given in rangeBegin and
    // rangeEnd when asked.
    bool RangeBits(TQUELDASparseBitmap& bitmap, std::uint8_t op, std::uint16_t partialLength,
                   const TQUELDAExprToken* constant, std::uint8_t* rangeBegin = nullptr,
                   std::uint8_t* rangeEnd = nullptr);
    // The key range of the current index a condition's bitmap was taken
    // from: every record of the bitmap has its key in it, and every record
    // that passes the condition later too. Kept while the token's bitmap
    // is (a new bitmap drops it); a condition that scanned records has none.
    // The bounds' keys are kept as the index's key size of bytes, not as
    // whole key buffers: a statement's WHERE records one range per
    // condition.
    struct TConditionRange {
        const TQUELDAExprToken* Token = nullptr;
        std::uint8_t IndexPos = 0;
        std::vector<std::uint8_t> Begin;
        std::vector<std::uint8_t> End;
    };
    void RecordConditionRange(const TQUELDAExprToken* token, const std::uint8_t* begin, const std::uint8_t* end);
    void ForgetConditionRange(const TQUELDAExprToken* token);
    // The narrowest begin and end key on the current index that the AND
    // chains of the active filters hold their records to; nullptr when none.
    void ConditionBounds(const TQUELDAExprToken* token, const std::uint8_t*& begin, const std::uint8_t*& end) const;
    void BetweenBits(TQUELDASparseBitmap& bitmap, std::uint8_t op, const TQUELDAExprToken* upper,
                     const TQUELDAExprToken* lower);
    void TextSearchBits(TQUELDASparseBitmap& bitmap, std::uint16_t fieldNum, const std::string& words,
                        const std::string& fieldName);

    // ===== Full-text index (CursorTextIndex.cpp) ===============================
    // Whether the stored field is a key field of the full-text index.
    bool IsTextIndexField(std::uint16_t fieldNum);
    bool HasTextIndex();
    // The full-text key of a word (68 bytes: flag 1, the field number
    // big-endian, the word upper-cased and zero-padded to 61 bytes, the
    // record ID in key form).
    void BuildTextWordKey(std::uint16_t fieldNum, const std::string& word, std::int32_t recordID,
                          std::uint8_t* key) const;
    // The key range of one search word (a word ending in "*" matches as a
    // prefix) into begin and end; false for a stop word, which has none.
    bool TextWordKeyRange(std::uint16_t fieldNum, std::string word, std::uint8_t* begin, std::uint8_t* end);
    // The words of a text under the table's full-text parameters.
    void BuildTextWordList(const std::string& fieldName, const std::string& text, bool partialWords,
                           bool occurrences, TQUELDAWordList& list);
    bool IsTextStopWord(const std::string& word);
    // Key changes of one field value; the cursor must stand on index 31.
    // UpdateTextWords deletes the old words' keys (8965 when one is
    // missing) and inserts the new ones; true when a key changed.
    void AddTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordNumber,
                      std::int32_t recordID, const std::string& text);
    void DeleteTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordID,
                         const std::string& text);
    bool UpdateTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordNumber,
                         std::int32_t oldRecordID, std::int32_t newRecordID, const std::string& oldText,
                         const std::string& newText);
    bool VerifyTextWords(std::uint16_t fieldNum, const std::string& fieldName, std::int32_t recordNumber,
                         std::int32_t recordID, const std::string& text);
    // Whole records (stored layout, record number and ID in the header).
    // Each switches the cursor to index 31; the caller switches back.
    void AddRecordTextWords(const std::uint8_t* recordBuffer);
    void BuildRecordTextWords(std::uint8_t* recordBuffer);
    bool UpdateRecordTextWords(const std::uint8_t* oldRecordBuffer, const std::uint8_t* newRecordBuffer);
    void DeleteRecordTextWords(const std::uint8_t* recordBuffer);
    bool VerifyRecordTextWords(std::uint8_t* recordBuffer);
    // TEXTSEARCH: every search word in the value ("*" ends a prefix; stop
    // words skipped); false when no search word is left. TEXTOCCURS: how
    // often the search words occur.
    bool TextSearch(std::uint16_t fieldNum, const std::string& fieldName, const char* searchWords,
                    std::int32_t searchWordsSize, const char* value, std::int32_t valueSize);
    std::int32_t TextOccurs(std::uint16_t fieldNum, const std::string& fieldName, const char* searchWords,
                            std::int32_t searchWordsSize, const char* value, std::int32_t valueSize);

    // ===== Table properties (CursorBlobs.cpp) ===================================
    // From the open table, or from the data header of a closed one (read
    // without opening it: the files' open errors, 8961 for a short header).
    std::string Description() const;
    // The stored update date as days since 1899-12-30.
    double LastUpdated() const;
    bool Encrypted() const;
    // The password that opens the table: the open table's, or for a closed
    // encrypted one the session's password matching the header's digest
    // (the session's password event asked, 10498 when none is supplied);
    // empty for a plain table.
    std::string Password() const;
    std::int32_t PhysicalPagesUsed() const;
    std::int32_t PhysicalBlocksUsed() const;

    // ===== Guards (Cursor.cpp) ===============================================
    void CheckExclusive() const;     // 10253
    void CheckNotReadOnly() const;   // 11013
    void CheckNotOpen() const;       // 10031
    // The context of an error on this cursor's table: `details` with the
    // database and table name filled in.
    kvx::EngineErrorDetails ErrorContext(kvx::EngineErrorDetails details = {}) const;

    // ===== Change detection (Cursor.cpp) =====================================
    void SynchLastUpdateStamps();
    // False for an exclusive or marked-read-only cursor; else true when the
    // table's stamps moved since the cursor last saw them.
    bool PerformChangeDetection() const;
    // Starts every local read; ReadUnlockTable ends it.
    void PrepareRead();
    void Refresh();
    void ForceRefresh();

    // ===== Keys and searches (BTreeSearch.cpp) ================================
    // The key of the current index for `record` (KeySize bytes).
    void GetKeyValues(const std::uint8_t* record, std::uint8_t* key) const;
    int CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) const;
    // The key of the entry the cursor stands on in its page copy.
    const std::uint8_t* GetCurrentKey();
    // Positions on `key`; true when an equal visible key was found. With
    // nearest the cursor stands on the first visible key not below it, or
    // on the last with EOF set.
    bool SearchKey(const std::uint8_t* key, bool nearest, bool keepCrack);
    // The key (without the record ID on a non-unique index); the sequence
    // number is left alone.
    bool SearchExactKey(const std::uint8_t* key);
    // The Nth record of the view (counted from the range's first).
    void GoToSequenceNumber(std::int32_t wanted);
    void SetPhysicalRecordNumber(std::int32_t value);
    static int CompareSequenceNumbers(std::int32_t a, std::int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
    // Entries from the current one whose record numbers run on by exactly
    // one and that the view shows, at most `count`.
    std::int32_t CountConsecutiveRecords(std::int32_t count, std::uint8_t direction);
    // Whether a read ahead should take the record: one the view shows.
    bool ReadAheadSees(std::int32_t recordNumber) const;

    // ===== Key maintenance (TQUELDABTree) =====================================
    void InsertKey(const std::uint8_t* key, std::int32_t recordNumber);
    // The keys keyAt gives, as InsertKey one by one would insert them;
    // those that arrive in ascending order need no descent.
    void InsertKeys(std::size_t count, const TQUELDABTree::TKeyAt& keyAt);
    // Keys in ascending order written into the current index, bottom-up
    // when it is empty (TQUELDABTree::BuildFromSorted).
    void BuildIndexFromSorted(const TQUELDABTree::TSortedWalk& walk);
    // 8965 when the key is not in the index.
    void DeleteKey(const std::uint8_t* key);
    // False when the key is not in the index, with no page changed.
    bool DeleteKeyIfPresent(const std::uint8_t* key);
    void UpdateKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber);
    bool KeyExists(const std::uint8_t* key);
    bool CheckKeyViolation(const std::uint8_t* key) { return KeyExists(key); }
    // CheckKeyViolation by InsertKey's descent; the B-tree keeps where it
    // led for InsertKeyAtCheckedPlace (TQUELDABTree::FindInsertPlace).
    bool CheckKeyViolationKeepingPlace(const std::uint8_t* key) { return FBTree.FindInsertPlace(key); }
    // InsertKey, at the place the last such check of the same key in this
    // index found, where one is kept (TQUELDABTree::InsertKeyAtPlace).
    void InsertKeyAtCheckedPlace(const std::uint8_t* key, std::int32_t recordNumber);
    void ForgetCheckedPlaces() { FBTree.ForgetInsertPlaces(); }
    // 9729 for the current index ("Primary" when it has no name).
    [[noreturn]] void RaiseKeyViolation() const;
    bool KeyExistsForRecord(const std::uint8_t* key, std::int32_t recordNumber);
    bool VerifyIndexPage(std::int32_t pageNumber, const std::uint8_t* expectedFirstKey, std::int32_t expectedCount);
    bool IsIndexUnique(std::uint8_t indexPos);

    // ===== Navigation and reading (Navigation.cpp) =============================
    void SetToBegin();
    void SetToEnd();
    bool SetToRecordNumber(std::int32_t value);
    std::uint16_t GetCurrentRecord(std::uint8_t* recordBuffer, bool lockIt);
    std::uint16_t GetNextRecord(std::uint8_t* recordBuffer);
    using TScanTest = TQUELDAScanTest;
    using TScanVerdict = TQUELDAScanVerdict;
    // GetNextRecord that asks `test` where the step goes through the
    // physical order before the view is built: a record the test refuses
    // is checked only in its header and the fields the test read, and is
    // not copied into recordBuffer; one it takes is checked whole and
    // copied out. Elsewhere the record is read as GetNextRecord reads it
    // (Untested). With `refusedPassed`, records the test refuses are
    // stepped over within the call, each as a call of its own would step
    // (the same change detection before each), up to a short run: their
    // count goes there, and the step ends on the record after them (or on
    // the last refused one where the run is full).
    std::uint16_t GetNextRecordTested(std::uint8_t* recordBuffer, const TScanTest& test, TScanVerdict& verdict,
                                      std::int32_t* refusedPassed = nullptr);
    // Whether record is the record under a scan's test whose fields are
    // not checked yet.
    bool IsRecordUnderTest(const void* record) const
    {
        return FTestedNumber != 0 && record == static_cast<const void*>(FTestedRecord);
    }
    // The field's bytes of the record under test, checked before they are
    // used: a fault is confirmed and raised as a read's check raises it.
    void CheckTestedField(const TQUELDAFieldDefinition& field);
    std::uint16_t GetPriorRecord(std::uint8_t* recordBuffer);
    void MoveBy(std::int32_t n);
    void GoToFirstEntry();
    // The last row, rows still to come stored first; the last of those
    // stored so far.
    void GoToLastEntry();
    void GoToLastStoredEntry();
    void SetEmptyPosition();
    void RefindCurrentRecord();
    void ReanchorPhysicalPosition();
    // Slots first .. last of the two arrays (records of RecordSize bytes,
    // bookmarks of BookmarkSize bytes), read forwards; 8706 when the end
    // came first (last is then the last slot filled).
    std::uint16_t FillRecordsForward(std::int32_t first, std::int32_t& last, std::uint8_t* bookmarks,
                                     std::uint8_t* records);
    std::uint16_t FillRecordsBackward(std::int32_t& count, std::uint8_t* records, bool compact,
                                      std::uint8_t* bookmarks);
    std::int32_t GetReadAheadCount(std::int32_t count, std::uint8_t direction);
    std::int32_t CountPhysicalReadAhead(std::int32_t count, std::uint8_t direction);
    std::int32_t GetBlobBlockCount(std::int32_t size, std::int32_t offset) const;

    // The current record (read into the cursor's record) and its view.
    // The current record read into the cursor's record; false when it was
    // not read (no position, or the fetch still answered retry: zeros).
    bool RefreshCurrentRecord(std::uint8_t direction);
    // The damage one read can see in the record `number` just read into
    // the current record (CursorRecordChecks.cpp): a record number outside
    // the data file, a record the index entry leads to that is not active
    // or whose key is not the entry's (indexKey: the entry's key, nullptr
    // for a read in physical order), a record ID of 0 or below, a
    // field whose bytes its type cannot hold. What it sees it confirms
    // under the table's read lock on fresh files and raises 8962.
    void CheckReadRecord(std::int32_t number, const std::uint8_t* indexKey);
    // The same for record `number`'s bytes read elsewhere.
    void CheckRecordRead(std::int32_t number, const std::uint8_t* record, const std::uint8_t* indexKey);
    // While it lives (and where `on`), each field of record `number`'s
    // bytes that the column supplier reads is checked before it is used
    // (CheckTestedField).
    class TFieldChecks {
    public:
        TFieldChecks(TQUELDACursor& cursor, std::int32_t number, const std::uint8_t* record, bool on) : FOwner(cursor)
        {
            cursor.FTestedNumber = on ? number : 0;
            cursor.FTestedRecord = record;
        }
        ~TFieldChecks()
        {
            FOwner.FTestedNumber = 0;
            FOwner.FTestedRecord = nullptr;
        }
        TFieldChecks(const TFieldChecks&) = delete;
        TFieldChecks& operator=(const TFieldChecks&) = delete;
        // False where none were made, or a fault found had the record
        // checked whole.
        bool FieldsUnchecked() const { return FOwner.FTestedNumber != 0; }

    private:
        TQUELDACursor& FOwner;
    };
    bool ReadRecordLooksSound(std::int32_t number, const std::uint8_t* record, const std::uint8_t* indexKey);
    // Whether an active record's bytes hold what their fields can: checked
    // once for the same bytes (a record read again and again while the
    // cursor stands on it), checked again whenever they differ.
    bool RecordBytesLookSound(std::int32_t number, const std::uint8_t* record);
    bool RecordDamageConfirmed(std::int32_t number, const std::uint8_t* indexKey);
    // GetNextRecord's step through the physical order before its view is
    // built: to the next active record, read into the current record. False
    // where it does not apply or no active record follows: the position is
    // unchanged and the current record must be read again.
    bool StepPhysicalReading(const TScanTest* test = nullptr, TScanVerdict* verdict = nullptr);
    // The test of a record just read in a physical scan (StepPhysicalReading):
    // `record` its bytes, the current record's or lent by the data file; a
    // record the test takes is copied into the current record.
    TScanVerdict TestReadRecord(std::int32_t number, const std::uint8_t* record, const TScanTest& test);
    // The test of record `number` where the data file's scan area holds it:
    // its bytes are tested where they lie, and only a record the test takes
    // is copied into the current record; one it refuses stands current
    // unread (FCurrentUnread). NotLent: the area does not hold it (read it
    // the ordinary way); Inactive: no active record there (step over it).
    enum class TLentTest : std::uint8_t { NotLent, Inactive, Tested };
    TLentTest TestLentRecord(std::int32_t number, const TScanTest& test, TScanVerdict& verdict);
    // Whether CheckReadRecord checks this cursor's records at all.
    bool RecordChecksApply() const;
    // A record a scan's test refused stands current with only its tested
    // bytes checked, or not read into the current record at all: read and
    // checked whole before it is handed out.
    void CheckCurrentIfTestedOnly()
    {
        if (FCurrentTestedOnly || FCurrentUnread)
            CheckCurrentTestedOnly();
    }
    void CheckCurrentTestedOnly();
    void VerifyCurrentRecord(std::uint8_t direction);
    // Finds the current record again and stands on it or the nearest
    // visible one. With recheckVisible a filtered view evaluates the record
    // found as it stands now (the view's bit may be older than the record);
    // callers that have just rebuilt the view leave it out. A remote cursor
    // asks its server twin (request 330).
    void RepositionCurrentRecord(bool recheckVisible = true);
    // Makes the stored record `number` (just written by this cursor) the
    // current record and finds it in the view, or the nearest visible
    // record when the range or filters leave it out.
    void StandOnStoredRecord(std::int32_t number);
    // After this cursor wrote `record` into the stored record `number`: the
    // cursor stands on it as stored, where its key puts it now (a changed
    // key moves it), or on the nearest visible record. A remote cursor
    // asks its server twin (request 320).
    void StandOnWrittenRecord(const std::uint8_t* record, std::int32_t number);
    void RefreshRangeAndFilters();
    // 1-based place in the view, 0 when none; the records of the view; the
    // table's records; the physical number of the current record.
    std::int32_t RecordNumber() const;
    std::int32_t RecordCount() const;
    std::int32_t TotalRecordCount() const;
    std::int32_t PhysicalRecordNumber() const;

    // ===== Key ranges (CursorRange.cpp) ===========================================
    // Limits the view to the keys of the current index from the begin to the
    // end key, both included. The buffers are keys when keysProvided, else
    // record buffers whose keys are built; a missing buffer leaves that end
    // open. With 1 .. KeyFieldCount-1 fields, or on a non-unique index (0
    // then meaning all fields), only that many leading key fields bound the
    // range. A begin above the end gives an empty view. The cursor is
    // repositioned on its record or the nearest one in the range. Raises
    // what the B-tree (8965) and record reads raise.
    void SetRange(bool keysProvided, const std::uint8_t* beginBuffer, std::uint32_t beginFieldCount,
                  const std::uint8_t* endBuffer, std::uint32_t endFieldCount);
    // Removes the range; the cursor keeps its record.
    void ResetRange();
    // True when the index entry after the current one differs from `key` in
    // its first `length` bytes while the current entry agrees with it: the
    // run of that key ends here, told from the index page without reading
    // the next record. False whenever it cannot be told that way (physical
    // order, a remote cursor, rows still pending, no current entry, the last
    // entry of its page, a page that no longer holds the current key): the
    // caller reads on.
    // Raises what fetching the index page raises.
    bool NextEntryLeavesKey(const std::uint8_t* key, std::uint16_t length);
    // The same told from the position alone: the copy of the leaf that the
    // search or step standing here took (under its read lock) holds the
    // entry after the current one. A search that found the only entry of
    // its key knows so without a second look at the index, as a unique
    // key's search knows it. False where the copy cannot tell (the last
    // entry of its leaf, no current entry, physical order, a remote cursor,
    // rows still pending). Reads nothing.
    bool PositionNextLeavesKey(const std::uint8_t* key, std::uint16_t length) const;
    // Drops the range without repositioning (switching the index).
    void ClearRange();
    // The range of the current index as it stands (its completed bounds),
    // to be put back on the same index after work that switched it off.
    struct TRangeState {
        bool InEffect = false;
        TQUELDAKeyBuffer Begin{};
        TQUELDAKeyBuffer End{};
    };
    TRangeState SavedRange() const { return {FRangeInEffect, FBeginBuffer, FEndBuffer}; }
    // Puts a saved range back without repositioning; the caller refreshes
    // the range and filters.
    void RestoreRange(const TRangeState& range);

    // ===== Bookmarks and field definitions (Bookmarks.cpp) =====================
    std::uint16_t BookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKey.KeySize; }
    void GetBookmark(std::uint8_t* bookmark);
    void ClearBookmark(std::uint8_t* bookmark) const;
    bool SetToBookmark(const std::uint8_t* bookmark, bool nearSet, bool suppressChangeDetection = false);
    int CompareBookmarks(const std::uint8_t* first, const std::uint8_t* second) const;
    void VerifyBookmarkPosition(const std::uint8_t* bookmark, bool wasBOF, bool wasEOF);
    // The search of SetToBookmark (the current index's key).
    // Whether the key itself was found.
    bool SearchBookmarkKey(const std::uint8_t* key, bool nearSet);
    // Cleared by the server after it read ahead for its client: the next
    // position sync then repositions the cursor in any case.
    void SetServerSynched(bool value) { FServerSynched = value; }
    // 8710 when the source's record is not in this cursor's view.
    void SetToCursor(TQUELDACursor& source);

    TQUELDAFieldDefinition* GetFieldDefinition(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinition(std::uint16_t fieldNum);
    // The stored fields of the table in order (copies of the data file's
    // definitions) and what a record write asks of them: made once per
    // version of the data file's definitions and kept by the data file for
    // every cursor on the table, not per record, writer or cursor. The
    // cursor holds what it took until its state of the definitions moves.
    using TStoredFields = TQUELDAStoredFields;
    const TStoredFields& StoredFields();
    // 9985 naming the number, position or name when there is none.
    TQUELDAFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetFieldDefinitionByPos(std::uint16_t fieldIndex);
    TQUELDAFieldDefinition* GetFieldDefinitionByName(const std::string& name);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionByNumber(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionByPos(std::uint16_t fieldIndex);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& name);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& name);
    bool FieldExists(const std::string& name) const;
    // The field of the name (case-blind), and the stored field it maps
    // to: nullptr where there is none, without an error.
    const TQUELDAFieldDefinition* FindFieldDefinitionByName(std::string_view name) const;
    TQUELDAFieldDefinition* StoredFieldDefinitionOf(const TQUELDAFieldDefinition& logical);
    std::uint16_t GetPhysicalFieldNumber(const std::string& name);
    void UpdateFieldDefinitionByPos(std::uint16_t fieldIndex, const TQUELDAFieldDefinition& buffer);
    const TQUELDAIndexDefinition& GetIndexDefinition(std::uint8_t indexPos);

    // ===== Buffers and locks (CursorLocks.cpp) ==================================
    void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes);
    void FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                      bool forceBlobHeader);
    void FlushOSBuffers();
    std::int64_t TableSize();
    std::int64_t DataFileSize() const;
    std::int64_t IndexFileSize() const;
    std::int64_t BlobFileSize() const;
    bool RecordIsLocked() const;
    bool TableIsLocked() const;
    void LockRecord(std::int32_t recordToLock);
    // The record lock of the slot an append takes.
    void LockNewSlot(std::int32_t slot);
    void UnlockRecord(std::int32_t recordToUnlock, bool noRemoteCall = false);
    void LockTable();
    void UnlockTable();
    bool LockSemaphore(std::int32_t semaphore);
    bool UnlockSemaphore(std::int32_t semaphore);
    void ReadLockTable();
    void ReadUnlockTable();
    void WriteLockTable();
    void WriteUnlockTable();

    // ===== TQUELDABufferCursor ==================================================
    bool ReadLockAndDetectChanges() override;
    bool MissReadValid() override;
    void EndMissRead() override;
    // Change detection outside a cache miss: the read lock is taken for the
    // check only. True when another user changed the table.
    bool DetectChanges();
    // After a step of a scan in index order: steps over records the scan
    // returned already and notes the one it stands on.
    void StepOverScanned(std::uint8_t direction, bool continuing);
    // A read that a cache miss's change detection sent back (the caches were
    // emptied) runs again under one read lock taken here, so that no other
    // process's write group comes between its reads: true when the lock was
    // taken (give it back with GiveBackRetryReadLock). Nothing is taken with
    // strict change detection or under a table lock held already.
    bool TakeRetryReadLock();
    void GiveBackRetryReadLock();
    std::int32_t ReadAheadCount(std::uint8_t direction) override;
    // With SetKeyRunReadAhead: for the record of the entry the cursor stands
    // on, the blocks up to the last record of the run's next entries in its
    // leaf that lie in ascending order, each at most `gap` after the one
    // before, within `most`; 1 otherwise.
    std::uint32_t ReadAheadSpan(std::uint32_t block, std::uint32_t most, std::uint32_t gap) override;
    // While ScanFilterRecords visits every record of the table, or a joined
    // statement walks its driving table (SetWalkingOnce).
    bool ReadsWholeTableOnce() const override { return FScanningWholeTable || FWalkingOnce; }
    void SetWalkingOnce(bool value) { FWalkingOnce = value; }

    // ===== Pages, records and the descent path (Cursor.cpp) ======================
    // Used by the B-tree routines. A false fetch means the cache re-read the
    // table under its read lock: the caller repeats its operation.
    bool GetIndexPage(std::int32_t pageNum, TQUELDAPage*& page);
    void PutPage(TQUELDAPage* page);
    std::int32_t GetRootPageNumber();
    void SetRootPageNumber(std::int32_t value);
    // False with retry false for an empty index, with retry true when the
    // fetch must be repeated; 8965 for a root of another type or without keys.
    bool GetRootPage(TQUELDAPage*& page, bool& retry);
    void AllocateIndexPage(TQUELDAPage*& page);
    void ReleaseIndexPage(TQUELDAPage& page);
    std::int32_t GetParentPage() const { return FParentPages[FCurIndexLevel - 1]; }
    void SetParentPage(std::int32_t value) { FParentPages[FCurIndexLevel - 1] = value; }
    std::int32_t GetKeyCounter() const { return FIndexKeyCounters[FCurIndexLevel - 1]; }
    void SetKeyCounter(std::int32_t value) { FIndexKeyCounters[FCurIndexLevel - 1] = value; }
    void ClearParentPages() { FParentPages.fill(0); }
    void ClearKeyCounters() { FIndexKeyCounters.fill(0); }
    // 8965 beyond 64 levels.
    void DescendLevel();
    void AscendLevel();
    void SetCurIndexLevel(std::uint8_t value) { FCurIndexLevel = value; }
    // The record `recordNum` copied into `buffer` (RecordSize bytes); one
    // retry of the fetch; false when it still answers retry.
    bool ReadRecord(std::int32_t recordNum, std::uint8_t direction, std::uint8_t* buffer);
    // The record in the data file's cache, held (PutRecord gives it back);
    // one retry of the fetch; null when it still answers retry.
    TQUELDARecord* HoldRecord(std::int32_t recordNum, std::uint8_t direction);
    // The status byte of record `recordNum`, read in the cache without a
    // copy of the record; as ReadRecord otherwise.
    bool ReadRecordStatus(std::int32_t recordNum, std::uint8_t direction, std::uint8_t& status);
    // The first `size` bytes of record `recordNum` (zeros past it) copied
    // into `buffer` (TQUELDADataFile::CopyRecord); one retry; false when it
    // still answers retry.
    bool CopyRecord(std::int32_t recordNum, std::uint8_t direction, std::uint8_t* buffer, std::uint32_t size);
    // Dirty buffers of the table are dropped unwritten and the headers read
    // again, so the files keep their last good state.
    void DiscardTableChanges();

private:
    friend class TQUELDABTree;
    friend class TQUELDAFilter;
    friend class TQUELDAIndexSwitch;
    friend class TQUELDACursorRemoteRequests;

    // Opening (CursorOpen.cpp).
    void LoadFieldDefinitions();
    void LoadIndexInfo();
    void FreeFieldDefinitions();
    // Every change of FFieldDefinitions or FFieldCount ends here: the lists
    // found from the logical definitions are found again.
    void FieldDefinitionsChanged() { FFieldsGeneration = NextFieldsGeneration(); }
    // Generations are unique in the process: a cursor made where a closed
    // one lay never shows the generation the closed one had.
    static std::uint64_t NextFieldsGeneration();

    // Search steps (BTreeSearch.cpp). A step moves page/entry/sequence one
    // visible key on; false at the end (retry set when a fetch must be
    // repeated, outside set when the key reached lies outside the range).
    bool StepForwardAny(TQUELDAPage*& page, std::int32_t& seq, int& entry, bool& retry, bool& outside);
    bool StepBackwardAny(TQUELDAPage*& page, std::int32_t& seq, int& entry, bool& retry, bool& outside);
    bool StepToRightPage(TQUELDAPage*& page, int& entry, bool& retry);
    bool StepToLeftPage(TQUELDAPage*& page, int& entry, bool& retry);
    // The right (left) neighbour leaf with its first (last) entry.
    bool StepToSibling(TQUELDAPage*& page, int& entry, bool& retry, bool right);
    bool EntryVisible(TQUELDAPage& page, int entry) const;
    bool InRange(const std::uint8_t* key) const;
    // The first (last) key of a small filtered view's sorted key list where
    // it describes the current index, else the begin (end) key of the key
    // ranges its filters' conditions were taken from; nullptr when neither.
    // No visible entry lies before the first or after the last.
    const std::uint8_t* FilterKeyBound(bool last) const;
    // False for a key past the view's bound in the walk's direction.
    bool WithinFilterKeys(const std::uint8_t* key, bool forward) const;
    // In a small view whose sorted key list holds every visible record:
    // the list's next key after `key` in the walk's direction, nullptr where
    // the list cannot be trusted for that (or none follows).
    const std::uint8_t* NextFilterKey(const std::uint8_t* key, bool forward) const;
    // One descent to the view's next key after the entry the walk stands on
    // (an entry that is not visible): page/entry/seq stand just before it,
    // so the walk's next step reaches it, and the entries between are not
    // read. False when no jump was made (retry set when a fetch must be
    // repeated).
    bool JumpToFilterKey(TQUELDAPage*& page, std::int32_t& seq, int& entry, bool& retry, bool forward);
    // Copies the leaf page and the entry into the position; `counted` tells
    // whether seq is the entry's place in the index or still to be counted.
    void TakePosition(TQUELDAPage& page, int entry, std::int32_t seq, bool counted = true);
    // Counts the sequence number of a position taken without it: one
    // counting descent to the current key.
    void CountSequenceNumber();
    // One descent to the leaf for `key` (searchKind below); the leaf stays
    // fetched. False when a fetch asks for a retry or the tree is empty.
    // Counting and CountingNearest add up the key counts of the entries
    // passed on the way for the entry's sequence number; Exact and Nearest
    // stand on the same entries as those two and leave seq uncounted.
    enum class TDescent { Counting, CountingNearest, Exact, Nearest, InRangeNearest, InRange, Low, High };
    bool DescendWithKey(const std::uint8_t* key, std::uint16_t length, TDescent kind, TQUELDAPage*& leaf,
                        int& entry, std::int32_t& seq, bool& retry, bool& empty);
    // DescendWithKey until no fetch asks for a retry; false on an empty tree.
    bool DescendSettled(const std::uint8_t* key, std::uint16_t length, TDescent kind, TQUELDAPage*& leaf, int& entry,
                        std::int32_t& seq);
    bool SearchKeyOnce(const std::uint8_t* key, bool nearest, bool& retry);
    // The leaf the position stands on, fetched, where the cache still holds
    // the position's entry on it; false, nothing fetched, otherwise.
    bool PositionLeaf(TQUELDAPage*& leaf);
    // For a key past the last one of `leaf` (fetched): the right neighbour
    // leaf, where it links back and holds a key at or above the key, takes
    // its place (the one before given back), with the entry and compare a
    // search in it finds (as SearchKeyOnce's in-leaf search); false with
    // `leaf` given back otherwise, also with retry where a fetch asks for
    // one.
    bool SearchRightLeaf(TQUELDAPage*& leaf, const std::uint8_t* key, bool nearest, int& entry, int& cmp,
                         bool& retry);
    bool GoToSequenceOnce(std::int32_t wanted, bool& retry);
    // Range bounds of the current index (1 .. count without a range).
    void RefreshRangeBounds();
    // The physical view without filters (every active record) is only
    // marked: its bit count and record count are known from the files, and
    // single steps read the record slots they pass. The bits themselves are
    // read from every record only when a navigation needs positions
    // (moves by more than one, sequence numbers, read-ahead counts).
    void FillPhysicalBitmap();
    void EnsurePhysicalView();
    bool PhysicalSlotActive(std::int32_t recordNum);
    // From `recordNum`, the next active slot in `step`'s direction within
    // the view's bit count; false past either end.
    bool StepPhysical(std::int32_t& recordNum, std::int32_t step);

    // Navigation helpers (Navigation.cpp).
    bool GoToEntry(bool last, bool& retry);
    bool AdjustToRangeStart(TQUELDAPage*& page, int& entry, std::int32_t& seq, bool last, bool& retry);
    bool MoveByOnce(std::int32_t n, bool& retry);
    bool SeesRecords() const { return ViewRecordCount() > 0; }
    // The rows' index waits (TQUELDAPendingRows::IndexWaits): positions are
    // record numbers, which are the rows' numbers in the index's order.
    bool ReadsByRecordNumber() const
    {
        return FPendingRows != nullptr && FPendingRows->IndexWaits() && !IsPhysicalNavigation();
    }
    // Stands on record `number` (1 to the stored count) as a position in the
    // index's order would, while ReadsByRecordNumber.
    void TakeRecordNumberPosition(std::int32_t number);
    // The counts as stored so far (RecordCount and TotalRecordCount store
    // the rows still to come first, unless their number is known).
    std::int32_t ViewRecordCount() const;
    std::int32_t StoredRecordCount() const;
    // The rows still to come that the counts may add without storing them;
    // -1 when they must be stored to be counted.
    std::int64_t PendingRowsToCome() const;
    // Rows still to come: added until `ahead` rows follow the current one,
    // or until the view holds `number` rows.
    void AddPendingRows(std::int32_t rows) const;
    void EnsureRowsAhead(std::int32_t ahead);
    void EnsureRecordNumber(std::int32_t number);
    std::uint16_t CopyCurrentOut(std::uint8_t* recordBuffer, std::uint16_t code);

    // BLOB helpers (CursorBlobs.cpp).
    TQUELDAFieldDefinition* BlobFieldDefinition(std::uint16_t fieldNum, bool usePhysicalFields);
    TQUELDABlobBuffer* CheckBlobHandle(std::uint16_t fieldNum, const std::uint8_t* recordBuffer,
                                       bool usePhysicalFields);
    // False when the stored signature differs from the buffer's.
    bool LoadBlobBuffer(TQUELDABlobBuffer& buffer);
    void WriteBlobBuffer(TQUELDABlobBuffer& buffer);
    void WriteEmptyBlobBuffer(TQUELDABlobBuffer& buffer);
    void RemoveBlobBuffer(TQUELDABlobBuffer* buffer);
    TQUELDABlobFile& BlobFileOf();
    TQUELDADataHeader ClosedDataHeader() const;
    TQUELDABlobBuffer* RecordBlobBuffer(const TQUELDAFieldDefinition& def, const std::uint8_t* recordBuffer);
    // The BLOB fields of a field list, walking every field.
    std::vector<std::uint16_t> FindBlobFieldNumbers(bool usePhysicalFields);
    // Filter helpers (CursorFilters.cpp).
    void InsertFilter(std::unique_ptr<TQUELDAFilter> filter);
    void RecombineAndReposition();
    bool HasActiveFilters() const;
    bool KeyInRange(const std::uint8_t* recordBuffer);
    std::uint8_t FRangeBitsOperator = 0;

    template <typename F>
    void ForEachTextIndexField(F&& f);
    std::uint16_t TextKeyFieldNumber(const TQUELDAFieldDefinition& field) const;
    std::uint16_t PhysicalFieldNumberOf(const TQUELDAFieldDefinition& field);

    // Full-text parameter chain.
    bool GetTextParamsChainPage(std::int32_t pageNum, TQUELDAPage*& page);
    void FetchTextParamsPage(std::int32_t pageNum, TQUELDAPage*& page);
    void AllocateTextParamsPage(TQUELDAPage*& page);

    // Locks (CursorLocks.cpp).
    bool NoLocking() const { return FExclusive || FMarkedReadOnly; }
    void RefreshView();

    // --- State ---------------------------------------------------------------
    TQUELDACursorDatabase& FDatabaseManager;
    TQUELDACursorTable* FTableManager = nullptr;
    TQUELDACursorRemote* FRemote = nullptr;
    TQUELDACursorRemoteState FRemoteState;
    TQUELDABTree FBTree;
    std::string FTableName;
    std::string FErrorTableName;
    std::int32_t FLastDataUpdateStamp = 0;
    std::int32_t FLastIndexUpdateStamp = 0;
    std::int32_t FLastBlobUpdateStamp = 0;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FResultSet = false;
    bool FSourceTable = false;
    bool FTemporary = false;
    bool FSystemOpen = false;
    bool FRepairing = false;
    bool FMissReadLocked = false; // a cache miss took the table's read lock
    bool FMissUnlocked = false;   // a cache miss reads without it (the counter's value in FMissCounter)
    std::uint64_t FMissCounter = 0;
    // Keeps a data miss's unlocked-read state across the index pages read to
    // size that miss's read: a page fetch that misses as well takes the state
    // for its own read, and the data read would go unchecked for a write it
    // caught half-way.
    class TMissStateKeep {
    public:
        explicit TMissStateKeep(TQUELDACursor& cursor)
            : cursor_(cursor), unlocked_(cursor.FMissUnlocked), counter_(cursor.FMissCounter)
        {
        }
        ~TMissStateKeep()
        {
            cursor_.FMissUnlocked = unlocked_;
            cursor_.FMissCounter = counter_;
        }
        TMissStateKeep(const TMissStateKeep&) = delete;
        TMissStateKeep& operator=(const TMissStateKeep&) = delete;

    private:
        TQUELDACursor& cursor_;
        bool unlocked_;
        std::uint64_t counter_;
    };
    bool FAlteringStructure = false;
    bool FNoCursorChangeDetection = false;
    bool FSuppressTriggers = false;
    bool FServerSynched = true;
    std::int32_t FReadLockDepth = 0;
    TQUELDAPendingRows* FPendingRows = nullptr;

    std::vector<std::uint8_t> FCurrentRecord;
    std::vector<std::uint8_t> FSoundRecord;   // bytes a record check passed (kept from a record's second check)
    std::int32_t FSoundNumber = 0;            // the record the last record check passed
    std::int32_t FTestedNumber = 0;           // the record under a scan's test, its fields checked as read
    const std::uint8_t* FTestedRecord = nullptr;   // its bytes
    bool FCurrentTestedOnly = false;          // the current record is one a scan's test refused
    bool FCurrentUnread = false;              // ... tested where the scan area held it: not read in yet
    std::int32_t FCurrentReadNumber = 0;      // the record the last refresh read into FCurrentRecord (0: none)

    // Position.
    std::int32_t FSequenceNumber = 0;
    // FSequenceNumber is not counted yet: a key search took the position
    // without adding up key counts, and RecordNumber counts it when asked.
    bool FSequencePending = false;
    // The leaf the position stands on: its header and the entries next to
    // the current one (TQUELDAPage::CopyPosition).
    std::unique_ptr<TQUELDAPage> FCurrentPage;
    std::int32_t FCurKeyCounter = 0;
    std::uint8_t FCurIndexLevel = 1;
    std::array<std::int32_t, QUELDAMaxIndexLevels> FParentPages{};
    std::array<std::int32_t, QUELDAMaxIndexLevels> FIndexKeyCounters{};
    std::int32_t FCurRecordNumber = 0;
    bool FEOF = false;
    bool FBOF = false;

    // Index, range and filters.
    TQUELDAKeyInfo FKey;
    // The key information LoadIndexInfo built per index position, with the
    // definitions' versions of the index and data files it was built from
    // (a write selects each index of the table for every row it changes).
    // Made for a position when it is first asked for: a cursor uses one or
    // two of the 32, each some 1.4 KiB, and a statement opens its cursors
    // anew.
    struct TKeptKeyInfo {
        std::uint64_t IndexVersion = 0;
        std::uint64_t DataVersion = 0;
        TQUELDAKeyInfo Key;
    };
    std::array<std::unique_ptr<TKeptKeyInfo>, QUELDAIndexSlots> FKeptKeyInfo;
    std::uint64_t FIndexSelections = 0;
    std::int32_t FBeginSequenceNumber = 0;
    std::int32_t FEndSequenceNumber = 0;
    std::int32_t FFilterRecordCount = 0;
    // The range's keys while FRangeInEffect; all zero without a range
    // (read only while a range is in effect).
    TQUELDAKeyBuffer FBeginBuffer{};
    TQUELDAKeyBuffer FEndBuffer{};
    bool FRangeInEffect = false;
    bool FFiltersInEffect = false;
    bool FRangeFilterUpdating = false;
    TQUELDASparseBitmap FFilterBitmap;
    bool FPhysicalViewPending = false;
    // FFilterBitmap is the intersection of these filters' bitmaps (outside
    // a range), as CombineFilterBitmaps left it, and FFilterRecordCount its
    // bits: a change of one record changes one bit of it
    // (CombineFilterBit). Empty when the view came about otherwise.
    std::vector<const TQUELDAFilter*> FCombinedFilters;
    // A step-wise scan in index order (GetNextRecord / GetPriorRecord) and
    // the records it returned: a record that another process moved past the
    // scan's position between two change checks is not returned again.
    TQUELDAScanSeen FScanSeen;
    std::int32_t FScanAt = 0;
    std::uint8_t FScanDirection = 0;

    // Fields.
    // One block per loading (reserved to its size, so the definitions stay
    // where they are until the next loading): no allocation per field.
    std::vector<TQUELDAFieldDefinition> FFieldDefinitions;
    std::int32_t FLocaleID = 0;
    std::uint16_t FFieldCount = 0;
    std::uint16_t FRecordSize = 0;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasExpressionFields = false;
    bool FHasAutoIncFields = false;
    // Set anew by FieldDefinitionsChanged.
    std::uint64_t FFieldsGeneration = NextFieldsGeneration();
    // The state of a list of definitions that something was found in:
    // the logical list's generation and count, or the stored list's data
    // file, its definitions' version and its count.
    struct TDefinitionsState {
        const void* Source = nullptr;
        std::uint64_t Version = 0;
        std::uint16_t Count = 0;
        bool operator==(const TDefinitionsState&) const = default;
    };
    TDefinitionsState DefinitionsState(bool usePhysicalFields) const;
    // The BLOB fields of each field list (BlobFieldNumbers) and the stored
    // fields (StoredFields), each with the state it was found in.
    struct TBlobFieldList {
        bool Found = false;
        TDefinitionsState State;
        std::vector<std::uint16_t> Numbers;
    };
    TBlobFieldList FLogicalBlobFields;
    TBlobFieldList FPhysicalBlobFields;
    TDefinitionsState FStoredFieldsState;
    std::shared_ptr<const TStoredFields> FStoredFields;

    // Filters, in evaluation order, and the view's extra state.
    // (The handle table outlives the filters, which leave it as they go.)
    TQUELDAHandleObjects FFilterHandles{65535, false};
    std::vector<std::unique_ptr<TQUELDAFilter>> FFilters;
    std::unique_ptr<TQUELDACursorExprLink> FExprLink;
    std::vector<TQUELDAFilterKeyEntry> FFilterKeys;
    std::vector<TConditionRange> FConditionRanges;
    std::uint8_t FFilterKeyIndexPos = QUELDAPhysicalIndexPos;
    // Where the key list's next answer is looked for first (a walk asks
    // for the key after the one it got last).
    mutable std::int32_t FFilterKeyPos = 0;
    double FFilterExecutionTime = 0;
    TQUELDASparseBitmap FRangeBitmap;

    // Open BLOB values by handle (owned).
    TQUELDAHandleObjects FBlobBuffers{65535, false};

    TQUELDALocaleStringList FTextStopWords;
    TQUELDACharSet FTextSpaceChars;
    TQUELDACharSet FTextIncludeChars;
    bool FTextParamsDirty = false;
    bool FTextParamsRead = false;

    std::int32_t FRecordsToRead = 1;
    std::int32_t FReadAheadRecords = 1;
    std::int32_t FTotalReadAheads = 0;
    std::int64_t FTotalSizeReadAheads = 0;
    bool FReadAheadInView = false;   // the current record's read of a step through the view
    std::uint16_t FKeyRunReadAhead = 0;
    bool FLookupPastCache = false;
    bool FScanningWholeTable = false; // ScanFilterRecords over every record
    bool FWalkingOnce = false;        // a joined statement's walk over its driving table
    std::int32_t FReadAheadBlocks = 0;
    // A cursor of a request the server runs counts against its memory
    // bounds, and so against its session's while the session keeps it.
    TQUELDAMemoryCharge FMemoryCharge{static_cast<std::int64_t>(sizeof(TQUELDACursor))};

    // Declared last: freed first, while the cursor's state is still whole.
    std::unique_ptr<TQUELDABaseObject> FCallbackRecordObject;
};
