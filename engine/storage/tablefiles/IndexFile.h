// The index file of a table: a 512-byte header (page chain heads, the root
// page of every index), the 32 index-definition slots (0 primary, 1-30
// secondary, 31 full text) and the index pages behind them, read and written
// through the buffer cache, plain or encrypted. Freed pages form a chain
// through their right numbers. One index file belongs to one table manager,
// which serialises all calls.
#pragma once

#include "engine/storage/tablefiles/TableFile.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "engine/storage/btree/IndexPage.h"
#include "engine/storage/tablefiles/TableFileOwner.h"

#include <array>
#include <memory>
#include <string>

inline constexpr std::size_t QUELDAIndexHeaderSize = 512;
inline constexpr std::int64_t QUELDAIndexFileHeaderSize = 25088;  // header and definition slots

// Update stamp, version, signature and dirty flag come first.
struct TQUELDAIndexHeader : TQUELDAFileHeaderBase {
    std::int32_t NextFreePage = 0;
    std::int32_t NextEndingPage = 0;
    std::uint8_t IndexCount = 0;                       // secondary indexes
    std::array<std::int32_t, QUELDAIndexSlots> RootPages{};
    std::array<std::int32_t, QUELDAIndexSlots> DataRootPages{};
};

void PackIndexHeader(const TQUELDAIndexHeader& header, std::uint8_t* image);
TQUELDAIndexHeader UnpackIndexHeader(const std::uint8_t* image);

class TQUELDAWireCodec;

class TQUELDAIndexFile : public TQUELDATableFile {
public:
    TQUELDAIndexFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner);

    // Opens the file and reads header and definitions. Raises 12035, 12036,
    // 8961 (more than 30 secondary indexes), and the engine file's errors
    // (11010 missing, 9217 short).
    void OpenFile() override;
    void CloseFile() override;
    // Creates the file with an empty version-6 header (dirty, not written).
    void CreateFile() override;

    // --- Cache geometry ------------------------------------------------------
    std::unique_ptr<TQUELDABuffer> NewCacheBuffer() override;
    [[noreturn]] void RaiseFileCorrupt() override;   // 8965
    void CountNewBlock() override;
    std::int32_t CacheBufferLimit() override;
    // The engine's TransactionIndexMemory in pages, at least CacheBufferLimit.
    std::int32_t TransactionBufferLimit() override;
    std::int32_t ReadAheadCap() override { return 1; }
    std::uint32_t IOBlockSize() const override;
    std::uint32_t BufferSize() const override;
    std::int64_t HeaderSize() const override { return QUELDAIndexFileHeaderSize; }
    std::uint32_t IOBlocksUsed() const override;
    std::uint32_t LastUpdateStamp() const override { return static_cast<std::uint32_t>(FHeader.UpdateStamp); }
    std::uint8_t MRUBuffers() const override { return 2; }
    std::uint8_t BufferExpand() const override { return 4; }

    // A page read is unpacked into its entries: its file form repeats the
    // bytes read only for pages this engine wrote whole.
    bool FileFormRepeatsRead() const override { return false; }

    // --- Header ---------------------------------------------------------------
    // Empties every index: pages cut off, root pages and chains reset.
    void ClearHeader() override;
    // Raises 8961 unless the free chain head, the definitions and the root
    // pages are consistent with each other and with the table's fields.
    void CheckHeader() override;
    // The same checks, logged to the cursor's repair log and, unless
    // verifyOnly, fixed. True when nothing was found.
    bool RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly) override;
    const TQUELDAIndexHeader& GetHeader() const { return FHeader; }

    // --- Definitions ------------------------------------------------------------
    const TQUELDAIndexDefinition& GetIndexDefinition(std::uint8_t indexPos) const;
    // For changing a slot in place (checks and repairs of damaged headers).
    TQUELDAIndexDefinition& MutableIndexDefinition(std::uint8_t indexPos);
    // Sets a slot (its root page emptied).
    void SetIndexDefinition(std::uint8_t indexPos, const TQUELDAIndexDefinition& buffer);
    // Takes only the name and the key fields with their directions.
    void UpdateIndexDefinition(std::uint8_t indexPos, const TQUELDAIndexDefinition& buffer);
    // Replaces the automatic primary index, whose pages go onto the free
    // chain. Raises 9993 (a declared primary index exists), 9487 (more than
    // 128 key fields), 12292 (a BLOB key field), 8965 (a damaged tree).
    void AddPrimaryIndex(const TQUELDAIndexDefinition& newIndexDefinition);
    // Raises 9487 (30 secondary indexes exist, or more than 128 key fields),
    // 10010 (no name), 10022 (bad first character), 10027 (name exists),
    // 12292 (a BLOB key field).
    void AddSecondaryIndex(const TQUELDAIndexDefinition& newIndexDefinition);
    // Removes a secondary index (adjust) or empties an index; see the file's
    // documentation of slots.
    void DeleteIndex(std::uint8_t indexPos, bool adjustIndexDefinitions);
    bool IndexExists(const std::string& newName) const;
    bool ReadIndexDefinitions();
    bool WriteIndexDefinitions(bool force);
    bool IndexesAreDirty() const { return FIndexesAreDirty; }

    // --- Header fields (setters mark dirty on change) -------------------------------
    std::int32_t GetRootPageNumber(std::uint8_t indexPos) const { return FHeader.RootPages.at(indexPos); }
    void SetRootPageNumber(std::uint8_t indexPos, std::int32_t value);
    std::int32_t GetDataRootPageNumber(std::uint8_t indexPos) const { return FHeader.DataRootPages.at(indexPos); }
    void SetDataRootPageNumber(std::uint8_t indexPos, std::int32_t value);
    // Head of the free chain, or the page that would be appended.
    std::int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(std::int32_t value);
    std::uint8_t IndexCount() const { return FHeader.IndexCount; }
    void SetIndexCount(std::uint8_t value);
    bool AutoPrimaryIndex() const { return IsAutoPrimaryIndex(FIndexDefinitions[0]); }

    // --- Pages ---------------------------------------------------------------------
    // The cached page `number` of the index at definitionPos, use count
    // raised; false when the table changed (repeat). Raises 8965 for a page
    // number outside the file or a damaged page.
    bool GetPage(TQUELDABufferCursor* cursor, std::uint8_t definitionPos, std::int32_t number, TQUELDAPage*& page);
    void PutPage(TQUELDAPage* page) { PutBuffer(page); }
    // A page for the index at definitionPos: the head of the free chain, or
    // a new page at the end; empty, of type 0, dirty. Raises 8965 when the
    // chain's head is no page of the file, 9479 when the file is full.
    bool AllocatePage(TQUELDABufferCursor* cursor, std::uint8_t definitionPos, TQUELDAPage*& page);
    // Empties the page and puts it at the head of the free chain.
    void ReleasePage(TQUELDAPage& page);
    // Journals the old bytes of up to `count` pages from the head of the
    // free chain ahead of their reuse (JournalBlocksAhead), the chain
    // followed through the cache; the pages found (none without a
    // journal). Raises 8965 for a chain that leaves the file or runs in a
    // circle, 9217.
    std::size_t JournalFreePagesAhead(std::size_t count);

    // --- Remote tables ----------------------------------------------------------------
    // Reads the 512-byte header item, then the definitions of slots 0 ..
    // IndexCount and of the full-text slot 31 (768 bytes each). Raises 15002
    // for items of another size or more than 30 secondary indexes.
    void UnpackStaticTableInfo(TQUELDAWireCodec& Codec);
    // A new index that the server added and built, taken into the slots as
    // AddPrimaryIndex / AddSecondaryIndex take it (no page is touched).
    void TakeRemoteIndex(const TQUELDAIndexDefinition& newIndexDefinition, bool primary);

protected:
    void PackHeader(std::uint8_t* image) const override { PackIndexHeader(FHeader, image); }
    void UnpackHeader(const std::uint8_t* image) override { FHeader = UnpackIndexHeader(image); }

private:
    void CheckNewKeyFields(const TQUELDAIndexDefinition& def, const std::string& indexName);
    // Every page of the tree below pageNumber onto the free chain.
    void ReleaseTree(std::int32_t pageNumber, int depth);
    void CopyDefinition(std::uint8_t indexPos, const TQUELDAIndexDefinition& buffer);
    bool RunHeaderChecks(TQUELDABufferCursor* cursor, int mode);

    TQUELDAIndexHeader FHeader;
    bool FIndexesAreDirty = false;
    // Created and its definition area not written yet: it reads as zeros
    // (past the end of the file), so the first write puts only the slots
    // in use there.
    bool FDefinitionAreaUnwritten = false;
    std::array<TQUELDAIndexDefinition, QUELDAIndexSlots> FIndexDefinitions{};
};
