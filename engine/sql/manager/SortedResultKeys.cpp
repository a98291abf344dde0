// The keys of a result table's primary index, sorted in memory before they
// go into the index (SortedResultKeys.h).
#include "engine/sql/manager/SortedResultKeys.h"

#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

namespace {

std::atomic<std::uint64_t> ResultKeysSorted{0};

} // namespace

TQUELDASortedResultKeys::TQUELDASortedResultKeys(TQUELDACursor& result, TQUELDARecordWriter& writer,
                                                 std::size_t bound)
    : FWriter(writer), FBound(bound), FCache(0, 0)
{
    const std::uint8_t previous = result.IndexPos();
    result.SelectIndex(QUELDAPrimaryIndexPos);
    FInfo = result.KeyInfo();
    result.SelectIndex(previous);
    // The texts' sort keys kept beside the waiting keys, in a sixteenth of
    // their bound.
    FCache = TQUELDASortKeyCache(FInfo.LocaleID, std::clamp<std::size_t>(bound / 16, 4 * 1024, 8 * 1024 * 1024));
    FWriter.OnPrimaryKey = [this](const std::uint8_t* key, std::int32_t recordNumber) { Add(key, recordNumber); };
}

TQUELDASortedResultKeys::~TQUELDASortedResultKeys()
{
    FWriter.OnPrimaryKey = nullptr;
    try {
        Flush();
    } catch (...) {
        // Only after a failed statement: its own error is the one reported,
        // and the next execution empties the table.
    }
}

void TQUELDASortedResultKeys::Add(const std::uint8_t* key, std::int32_t recordNumber)
{
    FScratch.clear();
    PackKey(FInfo, key, FScratch);
    const std::size_t packedSize = FScratch.size();
    const std::uint32_t leading = FRanked ? 0 : kvx::NormalizeKey(FInfo, key, FScratch, &FCache);
    const std::size_t size = FScratch.size();
    if (FBlocks.empty() || FBlocks.back().capacity() - FBlocks.back().size() < size) {
        FBlocks.emplace_back();
        FBlocks.back().reserve(std::max(BlockSize, size));
    }
    std::string& block = FBlocks.back();
    TEntry entry{};
    entry.Key = block.data() + block.size();
    entry.PackedSize = static_cast<std::uint32_t>(packedSize);
    entry.NormalizedSize = static_cast<std::uint32_t>(size - packedSize);
    entry.RecordNumber = recordNumber;
    entry.Leading = leading;
    entry.Rank = FNextRank;
    FNextRank = kNoRank;
    block.append(FScratch);
    FEntries.push_back(entry);
    FBytes += size;
    if (FBytes + FEntries.size() * sizeof(TEntry) >= FBound)
        Flush();
}

void TQUELDASortedResultKeys::Flush()
{
    if (FEntries.empty())
        return;
    // Taken from the waiting list first: a failed insert is not repeated.
    std::vector<TEntry> entries;
    entries.swap(FEntries);
    std::vector<std::string> blocks;
    blocks.swap(FBlocks);
    FBytes = 0;
    const std::vector<std::uint32_t> order = WaitingOrder(entries);
    // The index's own compare checks the sorted order, key by key (as the
    // insert at the right edge did): keys strictly ascending are written
    // bottom-up into an empty index, in full pages and without a split;
    // otherwise each goes in by the index's compare.
    FKey.assign(FInfo.KeySize + 1u, 0);
    std::vector<std::uint8_t> previous(FInfo.KeySize + 1u, 0);
    bool ascending = true;
    for (std::size_t i = 0; i < order.size() && ascending; ++i) {
        UnpackKey(FInfo, entries[order[i]].Key, FKey.data());
        ascending = i == 0 || kvx::CompareIndexKeys(FInfo, previous.data(), FKey.data(), FInfo.KeySize) < 0;
        previous.swap(FKey);
    }
    FWriter.InsertKeys(
        QUELDAPrimaryIndexPos, order.size(),
        [&](std::size_t i, std::int32_t& number) {
            const TEntry& entry = entries[order[i]];
            number = entry.RecordNumber;
            UnpackKey(FInfo, entry.Key, FKey.data());
            return static_cast<const std::uint8_t*>(FKey.data());
        },
        ascending);
}

std::vector<std::uint32_t> TQUELDASortedResultKeys::WaitingOrder(const std::vector<TEntry>& entries)
{
    if (FRanked) {
        std::vector<std::uint32_t> order(entries.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return entries[a].Rank < entries[b].Rank; });
        bool ranked = true;
        for (std::size_t i = 0; i < order.size() && ranked; ++i)
            ranked = entries[order[i]].Rank != kNoRank && (i == 0 || entries[order[i - 1]].Rank < entries[order[i]].Rank);
        if (ranked)
            return order;
    }
    // The compare forms: made at Add, or now for the keys that waited with
    // ranks that did not order them.
    std::vector<std::string> forms;
    if (FRanked)
        forms.resize(entries.size());
    std::vector<TWaitingKey> keys(entries.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TEntry& entry = entries[i];
        if (!FRanked) {
            keys[i] = {entry.Key + entry.PackedSize, entry.NormalizedSize, entry.Leading};
            continue;
        }
        FKey.assign(FInfo.KeySize + 1u, 0);
        UnpackKey(FInfo, entry.Key, FKey.data());
        const std::uint32_t leading = kvx::NormalizeKey(FInfo, FKey.data(), forms[i], &FCache);
        keys[i] = {forms[i].data(), static_cast<std::uint32_t>(forms[i].size()), leading};
    }
    ResultKeysSorted.fetch_add(keys.size(), std::memory_order_relaxed);
    return kvx::SortOrder(FInfo, keys);
}

std::uint64_t TQUELDASortedResultKeys::Sorted() { return ResultKeysSorted.load(std::memory_order_relaxed); }

void TQUELDASortedResultKeys::PackKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out)
{
    kvx::ForEachKeyPart(info, [&](const TQUELDAFieldDefinition*, std::uint8_t, std::uint32_t p, std::uint32_t n) {
        // A text key holds its field's whole length: its zeros are passed
        // over eight at a time.
        std::uint32_t kept = n;
        for (std::uint64_t word = 0; kept >= 8; kept -= 8) {
            std::memcpy(&word, key + p + kept - 8, sizeof word);
            if (word != 0)
                break;
        }
        while (kept > 0 && key[p + kept - 1] == 0)
            --kept;
        out.push_back(static_cast<char>(kept & 0xFF));
        out.push_back(static_cast<char>(kept >> 8));
        out.append(reinterpret_cast<const char*>(key + p), kept);
    });
}

void TQUELDASortedResultKeys::UnpackKey(const TQUELDAKeyInfo& info, const char* packed, std::uint8_t* key)
{
    kvx::ForEachKeyPart(info, [&](const TQUELDAFieldDefinition*, std::uint8_t, std::uint32_t p, std::uint32_t n) {
        const std::uint32_t kept =
            static_cast<unsigned char>(packed[0]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(packed[1])) << 8);
        std::memcpy(key + p, packed + 2, kept);
        std::memset(key + p + kept, 0, n - kept);
        packed += 2 + kept;
    });
}
