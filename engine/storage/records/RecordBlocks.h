// Record blocks: many records per call between a cursor and its caller
// (read the first, next, prior, last or nth block with bookmarks, re-read
// records by bookmark, add, update or delete records from packed field
// values). Every slot reports its own outcome in its record header: status
// 0 done, 1 gone, 2 error, with the engine code in header bytes 1-4. A
// collaborator of the cursor and its record writer; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TQUELDACursor;
class TQUELDARecordWriter;

// Slot outcomes in the status byte of a slot's record header.
inline constexpr std::uint8_t QUELDA_BLOCKSLOTDONE = 0;
inline constexpr std::uint8_t QUELDA_BLOCKSLOTGONE = 1;
inline constexpr std::uint8_t QUELDA_BLOCKSLOTERROR = 2;
// Bytes of a BLOB field in a parameter record: flag, 32-bit length, 32-bit
// reference into the block's BLOB data table.
inline constexpr std::size_t QUELDABlockBlobDescriptorSize = 9;

// The BLOB values a parameter record refers to: the descriptor's 32-bit
// reference is a handle into this table, never a pointer.
class TQUELDABlockBlobData {
public:
    // Registers a copy of the bytes; returns its handle (1, 2, ...).
    std::int32_t Add(const void* data, std::uint32_t size);
    // The bytes of a handle; none for an unknown handle.
    const std::string* Find(std::int32_t handle) const;
    void Clear() { FValues.clear(); }

private:
    std::vector<std::string> FValues;
};

class TQUELDARecordBlocks {
public:
    TQUELDARecordBlocks(TQUELDACursor& cursor, TQUELDARecordWriter& writer) : FCursor(cursor), FWriter(writer) {}
    TQUELDARecordBlocks(const TQUELDARecordBlocks&) = delete;
    TQUELDARecordBlocks& operator=(const TQUELDARecordBlocks&) = delete;

    // Reads fill numRecords slots of records (RecordSize bytes each) and
    // bookmarks (BookmarkSize bytes each); numRecords becomes the count
    // filled. Result 0, or 8705/8706 when BOF/EOF ended the block (the slot
    // at the stop zero-filled).
    std::uint16_t ReadFirstRecordBlock(std::int32_t& numRecords, std::uint8_t* records, std::uint8_t* bookmarks);
    std::uint16_t ReadNextRecordBlock(std::int32_t& numRecords, std::uint8_t* records, std::uint8_t* bookmarks);
    std::uint16_t ReadPriorRecordBlock(std::int32_t& numRecords, std::uint8_t* records, std::uint8_t* bookmarks);
    std::uint16_t ReadLastRecordBlock(std::int32_t& numRecords, std::uint8_t* records, std::uint8_t* bookmarks);
    // Starts with the view's record readOffset (1-based).
    std::uint16_t ReadAbsoluteRecordBlock(std::int32_t readOffset, std::int32_t& numRecords, std::uint8_t* records,
                                          std::uint8_t* bookmarks);
    // Starts readOffset records after the bookmarked one; 8706 and no
    // records when the bookmark is not found. With resetPosition the cursor
    // goes back to the bookmark afterwards.
    std::uint16_t ReadBookmarkRecordBlock(std::int32_t readOffset, const std::uint8_t* bookmark, bool resetPosition,
                                          std::int32_t& numRecords, std::uint8_t* records, std::uint8_t* bookmarks);
    // Re-reads each slot by its bookmark; never raises for one slot.
    void RefreshRecordBlock(std::int32_t numRecords, std::uint8_t* records, std::uint8_t* bookmarks);
    // Appends recordBuffer (prepared by InitRecord) with the parameter
    // values; the slot reports 2 and the code on failure.
    void AddRecordBlock(std::int32_t& recordsAdded, const std::uint8_t* paramRecord, std::uint8_t* recordBuffer,
                        std::uint8_t* bookmarkBuffer);
    void UpdateRecordBlock(std::int32_t& recordsUpdated, const std::uint8_t* paramRecord, std::uint8_t* recordBuffer,
                           std::uint8_t* bookmarkBuffer);
    void DeleteRecordBlock(std::int32_t numRecords, std::int32_t& recordsDeleted, std::uint8_t* records,
                           std::uint8_t* bookmarks);

    TQUELDABlockBlobData& BlobData() { return FBlobData; }

private:
    // Writes the packed parameter values into the record buffer.
    void PutParamFields(const std::uint8_t* paramRecord, std::uint8_t* recordBuffer);
    void MarkSlot(std::uint8_t* record, std::uint8_t status, std::uint16_t code);
    // Frees every BLOB value the operation opened in the record buffer.
    void ReleaseBlobs(std::uint8_t* recordBuffer);

    TQUELDACursor& FCursor;
    TQUELDARecordWriter& FWriter;
    TQUELDABlockBlobData FBlobData;
};
