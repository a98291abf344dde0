// The keys of a result table's primary index (the ORDER BY columns and the
// record ID), gathered while the rows are appended and inserted in the
// index's own order: the tree grows at its right edge instead of taking
// every key at a random place, and the texts' collation is computed as a
// sort key once per distinct text (while it stays in a small cache) instead
// of in every compare. The rows, their record IDs and the finished index
// are those of one insert per row.
#pragma once

#include "engine/storage/btree/KeyCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TQUELDACursor;
class TQUELDARecordWriter;

// The collation sort keys of one result's texts, each computed once while
// it stays here: keyed by a text key field's flag byte and its text (up to
// its terminator) byte for byte, so texts that differ only in case or
// accents, or tie under the collation, keep entries of their own. At about
// `bound` bytes it starts empty again.
class TQUELDASortKeyCache {
public:
    TQUELDASortKeyCache(std::uint32_t locale, std::size_t bound);

    struct TSortKey {
        std::string_view Bytes; // AppendLocaleSortKey's bytes of the text; valid until the next Get
        std::uint32_t Id;       // the same for the same field bytes while they stay here, never for others
    };
    TSortKey Get(std::string_view field);

    // Sort keys computed in this process (a cache's misses), for the tests.
    static std::uint64_t Computed();

private:
    struct TEntry {
        std::uint32_t Offset; // the field's bytes and then its sort key, in FBytes
        std::uint32_t FieldSize;
        std::uint32_t SortKeySize;
        std::uint32_t Id;
    };
    void Clear();

    std::uint32_t FLocale;
    std::size_t FBound;
    std::string FBytes;
    std::vector<TEntry> FEntries;
    std::vector<std::uint32_t> FSlots; // an entry's index plus one, or 0; a power of two of them
    std::uint32_t FNextId = 1;
};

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

    // Appends to `out` the bytes a compare of two keys of `info` needs: per
    // part a direction byte, its length (two bytes) and its bytes, a text
    // under a locale as two parts (its flag, its sort key), every other key
    // field as one; compared part by part with CompareNormalizedKeys two
    // keys order as CompareIndexKeys orders them.
    // With a cache a text's sort key comes from it; the answer is then the
    // cache's id of the first key field where that is a text under a
    // locale (the same id, the same first two parts), otherwise 0.
    static std::uint32_t NormalizeKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                                      TQUELDASortKeyCache* cache = nullptr);
    static int CompareNormalizedKeys(std::string_view a, std::string_view b);
    // The first eight bytes of a compare form's parts laid end to end (a
    // descending part's bytes inverted), as far as the first part whose
    // length varies (a text's sort key), then filled so that a shorter
    // part sorts as CompareNormalizedKeys sorts it. Two keys whose prefixes
    // differ compare as their prefixes; equal prefixes decide nothing.
    static std::uint64_t SortPrefix(const TQUELDAKeyInfo& info, std::string_view normalized);
    // A waiting key as the sort sees it: its compare form and NormalizeKey's
    // answer for it.
    struct TWaitingKey {
        const char* Normalized;
        std::uint32_t Size;
        std::uint32_t Leading;
    };
    // The keys' places in the order they go into the index: ascending as
    // CompareNormalizedKeys orders their compare forms.
    static std::vector<std::uint32_t> SortOrder(const TQUELDAKeyInfo& info, const std::vector<TWaitingKey>& keys);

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
