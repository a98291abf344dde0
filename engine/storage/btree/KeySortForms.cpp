// Compare forms of index keys and the texts' sort keys they are made of
// (KeySortForms.h).
#include "engine/storage/btree/KeySortForms.h"

#include "engine/foundation/locale/Locale.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

namespace {

void AppendKeyFormPart(std::string& out, bool descending, const char* bytes, std::size_t size)
{
    out.push_back(descending ? 1 : 0);
    out.push_back(static_cast<char>(size & 0xFF));
    out.push_back(static_cast<char>(size >> 8));
    out.append(bytes, size);
}

// A text key field compared under the index's locale: NormalizeKey makes
// two parts of it (its flag, its sort key).
bool KeyFormIsLocaleText(const TQUELDAKeyInfo& info, const TQUELDAFieldDefinition* def)
{
    return def != nullptr && def->DataType == QUELDA_TYPE_STRING && info.LocaleID != 0;
}

// Which parts of NormalizeKey's form may differ in length from key to key
// (a text's sort key under a locale); each other part has the same length
// in every key of the index.
std::vector<bool> KeyFormVariableParts(const TQUELDAKeyInfo& info)
{
    std::vector<bool> parts;
    kvx::ForEachKeyPart(info, [&](const TQUELDAFieldDefinition* def, std::uint8_t, std::uint32_t, std::uint32_t) {
        parts.push_back(false);
        if (KeyFormIsLocaleText(info, def))
            parts.push_back(true);
    });
    return parts;
}

// SortPrefix with the index's variable parts known.
std::uint64_t KeyFormPrefixOf(std::string_view s, const std::vector<bool>& variable)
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
std::size_t KeyFormLeadingTextSize(std::string_view s)
{
    return 4 + 3 + (static_cast<unsigned char>(s[5]) | (static_cast<std::size_t>(static_cast<unsigned char>(s[6])) << 8));
}

std::atomic<std::uint64_t> KeyFormSortKeysComputed{0};

} // namespace

TQUELDASortKeyCache::TQUELDASortKeyCache(std::uint32_t locale, std::size_t bound) : FLocale(locale), FBound(bound) {}

std::uint64_t TQUELDASortKeyCache::Computed() { return KeyFormSortKeysComputed.load(std::memory_order_relaxed); }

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
    KeyFormSortKeysComputed.fetch_add(1, std::memory_order_relaxed);
    FEntries.push_back(entry);
    FSlots[slot] = static_cast<std::uint32_t>(FEntries.size());
    return {std::string_view(FBytes.data() + entry.Offset + entry.FieldSize, entry.SortKeySize), entry.Id};
}

namespace kvx {

bool HasLocaleTextKey(const TQUELDAKeyInfo& info)
{
    if (info.IndexPos == QUELDAFullTextIndexPos)
        return false;
    bool found = false;
    ForEachKeyPart(info, [&](const TQUELDAFieldDefinition* def, std::uint8_t, std::uint32_t, std::uint32_t) {
        found = found || KeyFormIsLocaleText(info, def);
    });
    return found;
}

void AppendNormalizedPart(std::string& out, const char* bytes, std::size_t size)
{
    AppendKeyFormPart(out, false, bytes, size);
}

std::uint32_t NormalizeKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                           TQUELDASortKeyCache* cache)
{
    const auto* text = reinterpret_cast<const char*>(key);
    std::uint32_t leading = 0;
    ForEachKeyPart(info, [&](const TQUELDAFieldDefinition* def, std::uint8_t field, std::uint32_t p,
                             std::uint32_t n) {
        const bool descending = def != nullptr && info.KeyDescendingFields[field];
        if (!KeyFormIsLocaleText(info, def)) {
            AppendKeyFormPart(out, descending, text + p, n);
            return;
        }
        AppendKeyFormPart(out, descending, text + p, 1);
        const std::uint32_t textSize = n - 1;
        if (cache != nullptr) {
            const TQUELDASortKeyCache::TSortKey sortKey =
                cache->Get(std::string_view(text + p, 1 + strnlen(text + p + 1, textSize)));
            AppendKeyFormPart(out, descending, sortKey.Bytes.data(), sortKey.Bytes.size());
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

std::uint64_t SortPrefix(const TQUELDAKeyInfo& info, std::string_view normalized)
{
    return KeyFormPrefixOf(normalized, KeyFormVariableParts(info));
}

std::vector<std::uint32_t> SortOrder(const TQUELDAKeyInfo& info, const std::vector<TNormalizedKey>& keys)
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
    const std::vector<bool> variable = KeyFormVariableParts(info);
    std::vector<TSortItem> items(keys.size());
    for (std::uint32_t i = 0; i < items.size(); ++i)
        items[i] = {KeyFormPrefixOf(normalized(i), variable), i, keys[i].Leading};
    std::sort(items.begin(), items.end(), [&](const TSortItem& a, const TSortItem& b) {
        if (a.Prefix != b.Prefix)
            return a.Prefix < b.Prefix;
        std::string_view x = normalized(a.Index);
        std::string_view y = normalized(b.Index);
        if (a.Leading != 0 && a.Leading == b.Leading) {
            x.remove_prefix(KeyFormLeadingTextSize(x));
            y.remove_prefix(KeyFormLeadingTextSize(y));
        }
        return CompareNormalizedKeys(x, y) < 0;
    });
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = items[i].Index;
    return order;
}

int CompareNormalizedKeys(std::string_view a, std::string_view b)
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

} // namespace kvx
