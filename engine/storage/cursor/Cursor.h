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
#include "engine/storage/btree/BTree.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/btree/KeyCodec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TQUELDACursorRemote;

inline constexpr std::size_t QUELDAMaxIndexLevels = 64;
inline constexpr std::size_t QUELDABookmarkBufferSize = 4111;

// Read results.
inline constexpr std::uint16_t QUELDA_READOK = 0;

// Directions of record fetches and checks.
inline constexpr std::uint8_t QUELDA_DIRNONE = 0;
inline constexpr std::uint8_t QUELDA_DIRFORWARD = 1;
inline constexpr std::uint8_t QUELDA_DIRBACKWARD = 2;

class TQUELDACursor : public TQUELDABufferCursor {
public:
    explicit TQUELDACursor(TQUELDACursorDatabase& owner);
    // Closes the cursor.
    ~TQUELDACursor() override;
    TQUELDACursor(const TQUELDACursor&) = delete;
    TQUELDACursor& operator=(const TQUELDACursor&) = delete;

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
    // Switches to the index at indexPos (0 primary, 1-30 secondary, 31 full
    // text, 255 physical order) and loads its key information.
    void SelectIndex(std::uint8_t indexPos);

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
    bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    void SetNoCursorChangeDetection(bool value) { FNoCursorChangeDetection = value; }
    bool IsRemote() const { return FRemote != nullptr; }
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
    std::int32_t LocaleID() const { return FLocaleID; }
    bool HasValidityChecks() const { return FHasValidityChecks; }
    bool HasDefaultValues() const { return FHasDefaultValues; }
    bool HasExpressionFields() const { return FHasExpressionFields; }
    bool HasAutoIncFields() const { return FHasAutoIncFields; }
    std::int32_t RecordsToRead() const { return FRecordsToRead; }
    void SetRecordsToRead(std::int32_t value) { FRecordsToRead = value; }
    std::int32_t ReadAheadRecords() const { return FReadAheadRecords; }
    void SetReadAheadRecords(std::int32_t value) { FReadAheadRecords = value; }
    // The current record as last read (RecordSize bytes).
    const std::uint8_t* CurrentRecordBuffer() const { return FCurrentRecord.data(); }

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
    // Loaded once per cursor object: from the table's parameter chain, or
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
    // one, at most `count`.
    std::int32_t CountConsecutiveRecords(std::int32_t count, std::uint8_t direction);

    // ===== Key maintenance (TQUELDABTree) =====================================
    void InsertKey(const std::uint8_t* key, std::int32_t recordNumber);
    // 8965 when the key is not in the index.
    void DeleteKey(const std::uint8_t* key);
    void UpdateKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber);
    bool KeyExists(const std::uint8_t* key);
    bool CheckKeyViolation(const std::uint8_t* key) { return KeyExists(key); }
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
    std::uint16_t GetPriorRecord(std::uint8_t* recordBuffer);
    void MoveBy(std::int32_t n);
    void GoToFirstEntry();
    void GoToLastEntry();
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
    void RefreshCurrentRecord(std::uint8_t direction);
    void VerifyCurrentRecord(std::uint8_t direction);
    void RepositionCurrentRecord();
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
    // Drops the range without repositioning (switching the index).
    void ClearRange();

    // ===== Bookmarks and field definitions (Bookmarks.cpp) =====================
    std::uint16_t BookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKey.KeySize; }
    void GetBookmark(std::uint8_t* bookmark);
    void ClearBookmark(std::uint8_t* bookmark) const;
    bool SetToBookmark(const std::uint8_t* bookmark, bool nearSet, bool suppressChangeDetection = false);
    int CompareBookmarks(const std::uint8_t* first, const std::uint8_t* second) const;
    void VerifyBookmarkPosition(const std::uint8_t* bookmark, bool wasBOF, bool wasEOF);
    // 8710 when the source's record is not in this cursor's view.
    void SetToCursor(TQUELDACursor& source);

    TQUELDAFieldDefinition* GetFieldDefinition(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinition(std::uint16_t fieldNum);
    // 9985 naming the number, position or name when there is none.
    TQUELDAFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetFieldDefinitionByPos(std::uint16_t fieldIndex);
    TQUELDAFieldDefinition* GetFieldDefinitionByName(const std::string& name);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionByNumber(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionByPos(std::uint16_t fieldIndex);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& name);
    TQUELDAFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& name);
    bool FieldExists(const std::string& name) const;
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
    void EndMissRead() override;
    std::int32_t ReadAheadCount(std::uint8_t direction) override;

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
    // Dirty buffers of the table are dropped unwritten and the headers read
    // again, so the files keep their last good state.
    void DiscardTableChanges();

private:
    friend class TQUELDABTree;

    // Opening (CursorOpen.cpp).
    void LoadFieldDefinitions();
    void LoadIndexInfo();
    void FreeFieldDefinitions();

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
    // Copies the leaf page and the entry into the position.
    void TakePosition(TQUELDAPage& page, int entry, std::int32_t seq);
    // One descent to the leaf for `key` (searchKind below); the leaf stays
    // fetched. False when a fetch asks for a retry or the tree is empty.
    enum class TDescent { Counting, CountingNearest, Exact, InRangeNearest, InRange, Low, High };
    bool DescendWithKey(const std::uint8_t* key, std::uint16_t length, TDescent kind, TQUELDAPage*& leaf,
                        int& entry, std::int32_t& seq, bool& retry, bool& empty);
    bool SearchKeyOnce(const std::uint8_t* key, bool nearest, bool& retry);
    bool GoToSequenceOnce(std::int32_t wanted, bool& retry);
    // Range bounds of the current index (1 .. count without a range).
    void RefreshRangeBounds();
    void FillPhysicalBitmap();

    // Navigation helpers (Navigation.cpp).
    bool GoToEntry(bool last, bool& retry);
    bool AdjustToRangeStart(TQUELDAPage*& page, int& entry, std::int32_t& seq, bool last, bool& retry);
    bool MoveByOnce(std::int32_t n, bool& retry);
    bool SeesRecords() const { return RecordCount() > 0; }
    std::uint16_t CopyCurrentOut(std::uint8_t* recordBuffer, std::uint16_t code);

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
    bool FAlteringStructure = false;
    bool FNoCursorChangeDetection = false;
    bool FServerSynched = true;
    std::int32_t FReadLockDepth = 0;

    std::vector<std::uint8_t> FCurrentRecord;
    std::vector<std::uint8_t> FLastRecord;

    // Position.
    std::int32_t FSequenceNumber = 0;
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
    std::int32_t FBeginSequenceNumber = 0;
    std::int32_t FEndSequenceNumber = 0;
    std::int32_t FFilterRecordCount = 0;
    TQUELDAKeyBuffer FBeginBuffer{};
    TQUELDAKeyBuffer FEndBuffer{};
    bool FRangeInEffect = false;
    bool FFiltersInEffect = false;
    bool FRangeFilterUpdating = false;
    TQUELDASparseBitmap FFilterBitmap;

    // Fields.
    std::vector<std::unique_ptr<TQUELDAFieldDefinition>> FFieldDefinitions;
    std::int32_t FLocaleID = 0;
    std::uint16_t FFieldCount = 0;
    std::uint16_t FRecordSize = 0;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasExpressionFields = false;
    bool FHasAutoIncFields = false;

    TQUELDALocaleStringList FTextStopWords;
    TQUELDACharSet FTextSpaceChars;
    TQUELDACharSet FTextIncludeChars;
    bool FTextParamsDirty = false;
    bool FTextParamsRead = false;

    std::int32_t FRecordsToRead = 1;
    std::int32_t FReadAheadRecords = 1;
    std::int32_t FTotalReadAheads = 0;
    std::int64_t FTotalSizeReadAheads = 0;
    std::int32_t FReadAheadBlocks = 0;
};
