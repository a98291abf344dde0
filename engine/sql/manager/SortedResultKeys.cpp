// The keys of a result table's primary index, sorted in memory before they
// go into the index (SortedResultKeys.h).
#include "engine/sql/manager/SortedResultKeys.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

namespace {

void AppendPart(std::string& out, bool descending, const char* bytes, std::size_t size)
{
    out.push_back(descending ? 1 : 0);
    out.push_back(static_cast<char>(size & 0xFF));
    out.push_back(static_cast<char>(size >> 8));
    out.append(bytes, size);
}

// The key's parts: per key field its flag byte and bytes (`def` the
// field, `field` its place among the key fields), then what follows the
// last field, the record ID (`def` null). Every walk over a key's fields
// here goes through this one.
template <typename TPart>
void ForEachKeyPart(const TQUELDAKeyInfo& info, TPart&& part)
{
    std::uint32_t p = 0;
    for (std::uint8_t i = 0; i < info.KeyFieldCount && p < info.KeySize; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        if (def == nullptr)
            break;
        const std::uint32_t n = std::min<std::uint32_t>(GetFieldKeySize(*def) + 1, info.KeySize - p);
        part(def, i, p, n);
        p += n;
    }
    if (p < info.KeySize)
        part(nullptr, std::uint8_t{0}, p, info.KeySize - p);
}

// A text key field compared under the index's locale: NormalizeKey makes
// two parts of it (its flag, its sort key).
bool IsLocaleText(const TQUELDAKeyInfo& info, const TQUELDAFieldDefinition* def)
{
    return def != nullptr && def->DataType == QUELDA_TYPE_STRING && info.LocaleID != 0;
}

// Which parts of NormalizeKey's form may differ in length from key to key
// (a text's sort key under a locale); each other part has the same length
// in every key of the index.
std::vector<bool> VariableParts(const TQUELDAKeyInfo& info)
{
    std::vector<bool> parts;
    ForEachKeyPart(info, [&](const TQUELDAFieldDefinition* def, std::uint8_t, std::uint32_t, std::uint32_t) {
        parts.push_back(false);
        if (IsLocaleText(info, def))
            parts.push_back(true);
    });
    return parts;
}

// SortPrefix with the index's variable parts known.
std::uint64_t PrefixOf(std::string_view s, const std::vector<bool>& variable)
{
    std::uint64_t prefix = 0;
    int filled = 0;
    std::uint8_t fill = 0;
    std::size_t pos = 0;
    for (std::size_t part = 0; filled < 8 && pos + 3 <= s.size(); ++part) {
        const bool descending = s[pos] != 0;
        const std::size_t n = static_cast<unsigned char>(s[pos + 1]) | (static_cast<unsigned char>(s[pos + 2]) << 8);
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data() + pos + 3);
        for (std::size_t k = 0; k < n && filled < 8; ++k, ++filled)
            prefix = prefix << 8 | static_cast<std::uint8_t>(descending ? ~bytes[k] : bytes[k]);
        pos += 3 + n;
        if (part >= variable.size() || variable[part]) {
            // After a part of its own length nothing more is laid on: a
            // shorter part sorts first ascending (fill 0), last descending.
            fill = descending ? 0xFF : 0;
            break;
        }
    }
    for (; filled < 8; ++filled)
        prefix = prefix << 8 | fill;
    return prefix;
}

// The bytes of a compare form's first two parts: a text's flag and its
// sort key (NormalizeKey's form of a text under a locale).
std::size_t LeadingTextSize(std::string_view s)
{
    return 4 + 3 + (static_cast<unsigned char>(s[5]) | (static_cast<std::size_t>(static_cast<unsigned char>(s[6])) << 8));
}

std::atomic<std::uint64_t> SortKeysComputed{0};
std::atomic<std::uint64_t> ResultKeysSorted{0};

} // namespace

TQUELDASortKeyCache::TQUELDASortKeyCache(std::uint32_t locale, std::size_t bound) : FLocale(locale), FBound(bound) {}

std::uint64_t TQUELDASortKeyCache::Computed() { return SortKeysComputed.load(std::memory_order_relaxed); }

void TQUELDASortKeyCache::Clear()
{
    FBytes.clear();
    FEntries.clear();
    std::fill(FSlots.begin(), FSlots.end(), 0u);
}

TQUELDASortKeyCache::TSortKey TQUELDASortKeyCache::Get(std::string_view field)
{
    if (FSlots.empty())
        FSlots.assign(64, 0);
    std::size_t slot = std::hash<std::string_view>{}(field) & (FSlots.size() - 1);
    for (; FSlots[slot] != 0; slot = (slot + 1) & (FSlots.size() - 1)) {
        const TEntry& entry = FEntries[FSlots[slot] - 1];
        if (entry.FieldSize == field.size() && std::memcmp(FBytes.data() + entry.Offset, field.data(), field.size()) == 0)
            return {std::string_view(FBytes.data() + entry.Offset + entry.FieldSize, entry.SortKeySize), entry.Id};
    }
    const std::size_t used = FBytes.size() + FEntries.size() * sizeof(TEntry) + FSlots.size() * sizeof(std::uint32_t);
    if (used >= FBound && !FEntries.empty()) {
        Clear();
        return Get(field);
    }
    if (2 * (FEntries.size() + 1) > FSlots.size()) {
        // Kept at most half full: twice the slots, every entry placed again.
        FSlots.assign(2 * FSlots.size(), 0);
        for (std::uint32_t i = 0; i < FEntries.size(); ++i) {
            const std::string_view bytes(FBytes.data() + FEntries[i].Offset, FEntries[i].FieldSize);
            std::size_t s = std::hash<std::string_view>{}(bytes) & (FSlots.size() - 1);
            while (FSlots[s] != 0)
                s = (s + 1) & (FSlots.size() - 1);
            FSlots[s] = i + 1;
        }
        return Get(field);
    }
    TEntry entry{};
    entry.Offset = static_cast<std::uint32_t>(FBytes.size());
    entry.FieldSize = static_cast<std::uint32_t>(field.size());
    FBytes.append(field);
    AppendLocaleSortKey(FLocale, field.data() + 1, field.size() - 1, FBytes);
    entry.SortKeySize = static_cast<std::uint32_t>(FBytes.size() - entry.Offset - entry.FieldSize);
    // Ids are never given twice (0, none, once they run out).
    entry.Id = FNextId < std::numeric_limits<std::uint32_t>::max() ? FNextId++ : 0;
    SortKeysComputed.fetch_add(1, std::memory_order_relaxed);
    FEntries.push_back(entry);
    FSlots[slot] = static_cast<std::uint32_t>(FEntries.size());
    return {std::string_view(FBytes.data() + entry.Offset + entry.FieldSize, entry.SortKeySize), entry.Id};
}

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
    const std::uint32_t leading = FRanked ? 0 : NormalizeKey(FInfo, key, FScratch, &FCache);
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
        const std::uint32_t leading = NormalizeKey(FInfo, FKey.data(), forms[i], &FCache);
        keys[i] = {forms[i].data(), static_cast<std::uint32_t>(forms[i].size()), leading};
    }
    ResultKeysSorted.fetch_add(keys.size(), std::memory_order_relaxed);
    return SortOrder(FInfo, keys);
}

std::uint64_t TQUELDASortedResultKeys::Sorted() { return ResultKeysSorted.load(std::memory_order_relaxed); }

void TQUELDASortedResultKeys::PackKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out)
{
    ForEachKeyPart(info, [&](const TQUELDAFieldDefinition*, std::uint8_t, std::uint32_t p, std::uint32_t n) {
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
    ForEachKeyPart(info, [&](const TQUELDAFieldDefinition*, std::uint8_t, std::uint32_t p, std::uint32_t n) {
        const std::uint32_t kept =
            static_cast<unsigned char>(packed[0]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(packed[1])) << 8);
        std::memcpy(key + p, packed + 2, kept);
        std::memset(key + p + kept, 0, n - kept);
        packed += 2 + kept;
    });
}

std::uint32_t TQUELDASortedResultKeys::NormalizeKey(const TQUELDAKeyInfo& info, const std::uint8_t* key,
                                                   std::string& out, TQUELDASortKeyCache* cache)
{
    const auto* text = reinterpret_cast<const char*>(key);
    std::uint32_t leading = 0;
    ForEachKeyPart(info, [&](const TQUELDAFieldDefinition* def, std::uint8_t field, std::uint32_t p,
                             std::uint32_t n) {
        const bool descending = def != nullptr && info.KeyDescendingFields[field];
        if (!IsLocaleText(info, def)) {
            AppendPart(out, descending, text + p, n);
            return;
        }
        AppendPart(out, descending, text + p, 1);
        const std::uint32_t textSize = n - 1;
        if (cache != nullptr) {
            const TQUELDASortKeyCache::TSortKey sortKey =
                cache->Get(std::string_view(text + p, 1 + strnlen(text + p + 1, textSize)));
            AppendPart(out, descending, sortKey.Bytes.data(), sortKey.Bytes.size());
            if (field == 0)
                leading = sortKey.Id;
            return;
        }
        const std::size_t start = out.size();
        out.append(3, '\0');
        AppendLocaleSortKey(info.LocaleID, text + p + 1, textSize, out);
        const std::size_t size = out.size() - start - 3;
        out[start] = descending ? 1 : 0;
        out[start + 1] = static_cast<char>(size & 0xFF);
        out[start + 2] = static_cast<char>(size >> 8);
    });
    return leading;
}

std::uint64_t TQUELDASortedResultKeys::SortPrefix(const TQUELDAKeyInfo& info, std::string_view normalized)
{
    return PrefixOf(normalized, VariableParts(info));
}

std::vector<std::uint32_t> TQUELDASortedResultKeys::SortOrder(const TQUELDAKeyInfo& info, const std::vector<TWaitingKey>& keys)
{
    // Sorted by the keys' prefixes side by side, the compare forms read
    // only where two prefixes are equal, and past their first text where
    // both have the same (the same id of the sort key cache: the same flag
    // and text bytes, so the same first two parts). Each compare answers as
    // the compare forms' alone, so the order is the same, ties included.
    auto normalized = [&](std::uint32_t i) { return std::string_view(keys[i].Normalized, keys[i].Size); };
    struct TSortItem {
        std::uint64_t Prefix;
        std::uint32_t Index;
        std::uint32_t Leading;
    };
    const std::vector<bool> variable = VariableParts(info);
    std::vector<TSortItem> items(keys.size());
    for (std::uint32_t i = 0; i < items.size(); ++i)
        items[i] = {PrefixOf(normalized(i), variable), i, keys[i].Leading};
    std::sort(items.begin(), items.end(), [&](const TSortItem& a, const TSortItem& b) {
        if (a.Prefix != b.Prefix)
            return a.Prefix < b.Prefix;
        std::string_view x = normalized(a.Index);
        std::string_view y = normalized(b.Index);
        if (a.Leading != 0 && a.Leading == b.Leading) {
            x.remove_prefix(LeadingTextSize(x));
            y.remove_prefix(LeadingTextSize(y));
        }
        return CompareNormalizedKeys(x, y) < 0;
    });
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = items[i].Index;
    return order;
}

int TQUELDASortedResultKeys::CompareNormalizedKeys(std::string_view a, std::string_view b)
{
    std::size_t pa = 0;
    std::size_t pb = 0;
    while (pa + 3 <= a.size() && pb + 3 <= b.size()) {
        const bool descending = a[pa] != 0;
        const std::size_t na = static_cast<unsigned char>(a[pa + 1]) | (static_cast<unsigned char>(a[pa + 2]) << 8);
        const std::size_t nb = static_cast<unsigned char>(b[pb + 1]) | (static_cast<unsigned char>(b[pb + 2]) << 8);
        int r = std::memcmp(a.data() + pa + 3, b.data() + pb + 3, std::min(na, nb));
        if (r == 0 && na != nb)
            r = na < nb ? -1 : 1;
        if (r != 0)
            return (r < 0) != descending ? -1 : 1;
        pa += 3 + na;
        pb += 3 + nb;
    }
    return 0;
}
