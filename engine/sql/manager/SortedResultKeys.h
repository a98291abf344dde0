// The keys of a result table's primary index (the ORDER BY columns and the
// record ID), gathered while the rows are appended and inserted in the
// index's own order: the tree grows at its right edge instead of taking
// every key at a random place, and the texts' collation is computed as a
// sort key once per distinct text (while it stays in a small cache) instead
// of in every compare. The rows, their record IDs and the finished index
// are those of one insert per row.
#pragma once

#include "engine/storage/btree/KeySortForms.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TQUELDACursor;
class TQUELDARecordWriter;

class TQUELDASortedResultKeys {
public:
    // Takes over the writer's primary keys; at most about `bound` bytes of
    // keys wait in memory before they are inserted.
    TQUELDASortedResultKeys(TQUELDACursor& result, TQUELDARecordWriter& writer, std::size_t bound);
    // Inserts what still waits (errors are left to the statement's own) and
    // gives the writer its own insertion back.
    ~TQUELDASortedResultKeys();
    TQUELDASortedResultKeys(const TQUELDASortedResultKeys&) = delete;
    TQUELDASortedResultKeys& operator=(const TQUELDASortedResultKeys&) = delete;

    // Inserts the waiting keys in the index's order.
    void Flush();

    // Rows whose order is known from elsewhere (their source rows' places
    // in a source index that orders as this index does): the next key
    // added takes `rank` as its place, and keys with places are ordered by
    // them, without a compare form or a text's sort key. Keys of a batch
    // with a place missing (kNoRank) or given twice are ordered by their
    // compare forms after all.
    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
    void UseRanks() { FRanked = true; }
    void SetNextRank(std::uint32_t rank) { FNextRank = rank; }

    // Keys that went through a sort in this process, for the tests.
    static std::uint64_t Sorted();

    // The keys' compare forms (KeySortForms.h), under the names the
    // result's tests know.
    static std::uint32_t NormalizeKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                                      TQUELDASortKeyCache* cache = nullptr)
    {
        return kvx::NormalizeKey(info, key, out, cache);
    }
    static int CompareNormalizedKeys(std::string_view a, std::string_view b) { return kvx::CompareNormalizedKeys(a, b); }
    static std::uint64_t SortPrefix(const TQUELDAKeyInfo& info, std::string_view normalized)
    {
        return kvx::SortPrefix(info, normalized);
    }
    using TWaitingKey = kvx::TNormalizedKey;
    static std::vector<std::uint32_t> SortOrder(const TQUELDAKeyInfo& info, const std::vector<TWaitingKey>& keys)
    {
        return kvx::SortOrder(info, keys);
    }

    // Appends `key` to `out` with each key field's trailing zero bytes left
    // out (a text key holds its field's whole declared length): per field
    // two length bytes and the bytes kept. UnpackKey gives back the key's
    // KeySize bytes exactly.
    static void PackKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out);
    static void UnpackKey(const TQUELDAKeyInfo& info, const char* packed, std::uint8_t* key);

private:
    void Add(const std::uint8_t* key, std::int32_t recordNumber);

    struct TEntry {
        const char* Key; // the index key packed (PackKey), in a block of FBlocks, and its compare form after it
        std::uint32_t PackedSize;
        std::uint32_t NormalizedSize;
        std::int32_t RecordNumber;
        std::uint32_t Leading; // NormalizeKey's id of the first key field, or 0
        std::uint32_t Rank;    // its place where ranks are used (no compare form then)
    };
    // The order of the waiting keys: by their ranks where every key has one
    // of its own, else by their compare forms.
    std::vector<std::uint32_t> WaitingOrder(const std::vector<TEntry>& entries);

    // The waiting keys' bytes, in blocks that never move (a growing string
    // copied them all at every doubling).
    static constexpr std::size_t BlockSize = 1 << 20;

    TQUELDARecordWriter& FWriter;
    TQUELDAKeyInfo FInfo;
    std::size_t FBound;
    std::vector<std::string> FBlocks;
    std::size_t FBytes = 0; // bytes in the blocks
    std::string FScratch;   // one key's packed and compare forms while they are made
    std::vector<std::uint8_t> FKey; // one key unpacked for its insert
    std::vector<TEntry> FEntries;
    TQUELDASortKeyCache FCache;
    bool FRanked = false;
    std::uint32_t FNextRank = kNoRank;
};
