// One cached page of a table's index file. In memory a page of keys is a
// uniform array of entries (key, pointer, lower key count, D and T bytes),
// so the B-tree code can bisect it; on disk the entries are packed with the
// index's key compression behind a 13-byte page header. A raw data page
// (type 4) carries its bytes unchanged. Not thread-safe: used under its
// table's serialisation.
#pragma once

#include "engine/foundation/files/Buffer.h"
#include "engine/storage/btree/KeyCompression.h"

#include <cstdint>

class TQUELDAIndexFile;

inline constexpr std::uint32_t QUELDAPageHeaderSize = 13;

struct TQUELDAPageHeader {
    std::uint8_t PageType = 0;
    std::uint16_t NumberOfKeys = 0;
    std::int32_t LeftNumber = 0;
    std::int32_t RightNumber = 0;     // next free page on the free chain
    std::uint16_t CompressedSize = 0;
};

class TQUELDAPage : public TQUELDABuffer {
public:
    explicit TQUELDAPage(TQUELDAIndexFile& owner);

    void Copy(const TQUELDABuffer& toCopy) override;
    // A cursor's copy of the leaf it stands on: the other page's header,
    // number, size and the entries entry - 1 .. entry + 1 (those within its
    // keys); the bytes of its other entries are left as they were and are
    // not the page's. What a position reads (its entry, a neighbour's record
    // number) without a copy of the whole leaf at each search and step.
    void CopyPosition(const TQUELDAPage& other, int entry);
    // Empty page of the index at definitionPos (128 or 255: no index).
    void Initialize(std::uint8_t definitionPos) override;
    // From disk: decrypts, checks and unpacks. A page type above 4, a key
    // count or count byte that would pass the page marks the page corrupt
    // and raises 8965.
    void Read(const void* readBuffer) override;
    // To disk: header and packed entries (8965 when they do not fit),
    // encrypted when the table is.
    void FileForm(void* out) const override;
    // The last Read found the page damaged; its contents are not to be used.
    bool Corrupt() const { return FCorrupt; }

    // --- Entries (KeyCounter is 1-based) -------------------------------------
    const std::uint8_t* GetKey(int keyCounter) const;
    // Inserts a key after entry keyCounter (0: in front); keyCounter becomes
    // the new entry's position. Pointer, lower count, D and T are zero.
    void InsertKey(const void* newKey, int& keyCounter);
    void UpdateKey(const void* newKey, int keyCounter);
    // Removes entry keyCounter; keyCounter stays within the remaining keys.
    void DeleteKey(int& keyCounter);
    std::int32_t GetRecordNumber(int keyCounter) const;
    void SetRecordNumber(int keyCounter, std::int32_t value);
    std::int32_t GetLowerKeyCount(int keyCounter) const;
    void SetLowerKeyCount(int keyCounter, std::int32_t value);
    void IncLowerKeyCount(int keyCounter);
    void DecLowerKeyCount(int keyCounter);
    // Keys before entry keyCounter in this page's subtree.
    std::int32_t GetPageKeyCount(int keyCounter) const;
    std::int32_t TotalLowerKeyCount() const;
    std::int32_t MaximumKeys() const;
    bool PageDataOverflowed() const;
    // Sizes the page for raw data (BufferSize bytes).
    void AllocateBuffer();

    // --- Header --------------------------------------------------------------
    const TQUELDAPageHeader& Header() const { return FHeader; }
    std::uint8_t PageType() const { return FHeader.PageType; }
    void SetPageType(std::uint8_t value);
    std::int32_t LeftNumber() const { return FHeader.LeftNumber; }
    void SetLeftNumber(std::int32_t value);
    std::int32_t RightNumber() const { return FHeader.RightNumber; }
    void SetRightNumber(std::int32_t value);
    std::uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
    void SetNumberOfKeys(std::uint16_t value);
    std::uint16_t CompressedSize() const { return FHeader.CompressedSize; }
    bool IsLeaf() const { return IsLeafPageType(FHeader.PageType); }

    // --- Compression bookkeeping ---------------------------------------------
    std::uint8_t DuplicateCount(int keyCounter) const;
    void SetDuplicateCount(int keyCounter, std::uint8_t value);
    std::uint8_t TrailingCount(int keyCounter) const;
    void SetTrailingCount(int keyCounter, std::uint8_t value);
    // Keeps D, T and CompressedSize right after inserting entry keyCounter
    // or before deleting it; with countsOnly CompressedSize is left alone.
    void AdjustCompression(int keyCounter, bool inserting, bool countsOnly);
    // D and T of every entry of a compressed leaf from scratch, each once
    // (what AdjustCompression for every entry in turn leaves); CompressedSize
    // is left alone.
    void RebuildCompressionCounts();
    void RecalcCompressedSize();

    const TQUELDAKeyFormat& KeyFormat() const { return FFormat; }

private:
    TQUELDAIndexFile& indexFile() const;
    std::uint8_t* Entry(int keyCounter);
    const std::uint8_t* Entry(int keyCounter) const;
    // Resizes the entry array, keeping the entries that remain.
    void ResizeEntries(std::uint32_t count);
    std::uint32_t EntrySizeOf(int keyCounter) const;
    bool HasKeyStatistics() const { return !IsLeaf() && !FFormat.NoKeyStatistics; }
    [[noreturn]] void RaiseCorrupt() const;
    // A sum of key counts as the statistics give it; 8965 when out of range.
    std::int32_t CheckedKeyCount(std::int64_t sum) const;
    // The sum of the first `count` entries' lower key counts (interior pages).
    std::int64_t SumLowerKeyCounts(int count) const;

    TQUELDAPageHeader FHeader;
    TQUELDAKeyFormat FFormat;
    bool FCorrupt = false;
};
