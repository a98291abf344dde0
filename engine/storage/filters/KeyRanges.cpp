// Index key ranges of the filter optimiser: the begin and end keys that
// stand for a condition on the first key field of the cursor's current
// index, with the fills and the locale-aware successor and predecessor of a
// key; counting the keys of a range and setting the bits of its records.
#include "engine/expr/tokens/ExprToken.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/RetryCount.h"
#include "engine/storage/cursor/Cursor.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// How one byte of a key is ordered: by value, or by the locale's character
// order (string bytes of a table with a locale); descending fields invert.
struct TByteOrder {
    bool LocaleChars = false;
    bool Descending = false;
};

struct TCharOrder {
    const TQUELDALocaleCharMap* Map = nullptr;
    std::array<std::uint8_t, 256> Rank{};
};

TCharOrder CharOrderOf(std::uint32_t localeID)
{
    TCharOrder order;
    if (localeID == 0)
        return order;
    order.Map = &GetEngineManager().LocaleList().GetLocaleCharMap(localeID);
    for (int i = 0; i < 256; ++i)
        order.Rank[(*order.Map)[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
    return order;
}

int RankOf(const TCharOrder& chars, TByteOrder how, std::uint8_t b)
{
    const int r = how.LocaleChars && chars.Map ? chars.Rank[b] : b;
    return how.Descending ? 255 - r : r;
}

std::uint8_t ByteOfRank(const TCharOrder& chars, TByteOrder how, int rank)
{
    const int r = how.Descending ? 255 - rank : rank;
    return how.LocaleChars && chars.Map ? (*chars.Map)[static_cast<std::size_t>(r)] : static_cast<std::uint8_t>(r);
}

// The order of every byte of a key of the current index, and where the
// first key field's text starts and ends.
struct TKeyLayout {
    std::vector<TByteOrder> Bytes;
    std::uint16_t FirstFieldKeySize = 0;
    bool FirstIsString = false;
};

TKeyLayout LayoutOf(const TQUELDAKeyInfo& info)
{
    TKeyLayout layout;
    layout.Bytes.assign(info.KeySize, TByteOrder{});
    if (info.IndexPos == QUELDAFullTextIndexPos) {
        for (std::size_t i = 3; i < 64 && i < layout.Bytes.size(); ++i)
            layout.Bytes[i].LocaleChars = true;
        layout.FirstFieldKeySize = 63;
        return layout;
    }
    std::size_t pos = 0;
    for (std::uint8_t f = 0; f < info.KeyFieldCount; ++f) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[f];
        if (def == nullptr)
            break;
        const std::uint16_t size = GetFieldKeySize(*def);
        const bool text = def->DataType == QUELDA_TYPE_STRING;
        const bool descending = info.KeyDescendingFields[f];
        if (f == 0) {
            layout.FirstFieldKeySize = size;
            layout.FirstIsString = text;
        }
        for (std::size_t i = pos; i < pos + size + 1u && i < layout.Bytes.size(); ++i) {
            layout.Bytes[i].Descending = descending;
            layout.Bytes[i].LocaleChars = text;
        }
        pos += size + 1u;
    }
    return layout;
}

} // namespace

// --- Fills ----------------------------------------------------------------------------------------------

namespace {

// Bytes from `position` on (to the end of the key buffer) set to the lowest
// (or highest) byte each place of the key can hold: a text field's bytes
// (its flag byte too) under the locale's character order, descending
// fields inverted, the rest of the buffer by value. Runs of equal bytes
// are set at once: the fills run for every range a filter builds.
void FillKeyBytes(const TQUELDAKeyInfo& info, std::uint8_t* key, std::uint16_t position, bool high)
{
    if (position >= QUELDAKeyBufferSize)
        return;
    std::memset(key + position, high ? 255 : 0, QUELDAKeyBufferSize - position);
    const std::size_t keySize = std::min<std::size_t>(info.KeySize, QUELDAKeyBufferSize);
    const TQUELDALocaleCharMap* map =
        info.LocaleID != 0 ? &GetEngineManager().LocaleList().GetLocaleCharMap(info.LocaleID) : nullptr;
    // The bytes [from, to) of one part of the key, where they differ from
    // the plain fill.
    auto fillPart = [&](std::size_t from, std::size_t to, bool text, bool descending) {
        from = std::max<std::size_t>(from, position);
        to = std::min(to, keySize);
        if (from >= to || (!descending && (!text || map == nullptr)))
            return;
        const std::uint8_t rank = high != descending ? 255 : 0;
        std::memset(key + from, text && map != nullptr ? (*map)[rank] : rank, to - from);
    };
    if (info.IndexPos == QUELDAFullTextIndexPos) {
        fillPart(3, 64, true, false);
        return;
    }
    std::size_t pos = 0;
    for (std::uint8_t f = 0; f < info.KeyFieldCount && pos < keySize; ++f) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[f];
        if (def == nullptr)
            break;
        const std::size_t end = pos + GetFieldKeySize(*def) + 1u;
        fillPart(pos, end, def->DataType == QUELDA_TYPE_STRING, info.KeyDescendingFields[f]);
        pos = end;
    }
}

} // namespace

void TQUELDACursor::FillKeyLow(std::uint8_t* key, std::uint16_t position)
{
    FillKeyBytes(FKey, key, position, false);
}

void TQUELDACursor::FillKeyHigh(std::uint8_t* key, std::uint16_t position)
{
    FillKeyBytes(FKey, key, position, true);
}

void TQUELDACursor::LowestKey(std::uint8_t* key)
{
    FillKeyLow(key, 0);
}

void TQUELDACursor::HighestKey(std::uint8_t* key)
{
    FillKeyHigh(key, 0);
}

// --- Successor and predecessor ---------------------------------------------------------------------

namespace {

// One step up (or down) of the key at byte `at`, carrying towards the
// front; false when the carry passed the first byte.
bool StepKeyAt(std::uint8_t* key, int at, const TKeyLayout& layout, const TCharOrder& chars, bool up)
{
    for (int i = at; i >= 0; --i) {
        const TByteOrder how = static_cast<std::size_t>(i) < layout.Bytes.size() ? layout.Bytes[i] : TByteOrder{};
        const int rank = RankOf(chars, how, key[i]);
        if (up ? rank < 255 : rank > 0) {
            key[i] = ByteOfRank(chars, how, up ? rank + 1 : rank - 1);
            return true;
        }
        key[i] = ByteOfRank(chars, how, up ? 0 : 255);
    }
    return false;
}

// The last significant byte to step: in a whole text field the byte after
// the text (its terminator), so that "abc" steps to the next text.
int StepPosition(const std::uint8_t* key, std::uint16_t significant, const TKeyLayout& layout, bool fullText)
{
    int at = significant - 1;
    if (fullText) {
        if (significant > 3) {
            const std::size_t length = strnlen(reinterpret_cast<const char*>(key + 3), 61);
            at = std::min<int>(at, static_cast<int>(3 + length));
        }
        return at;
    }
    if (layout.FirstIsString && significant == layout.FirstFieldKeySize + 1 && significant > 1) {
        const std::size_t length = strnlen(reinterpret_cast<const char*>(key + 1), layout.FirstFieldKeySize);
        if (length < layout.FirstFieldKeySize)
            at = static_cast<int>(1 + length);
    }
    return at;
}

} // namespace

void TQUELDACursor::MakeKeyGreater(std::uint8_t* key, std::uint16_t significant)
{
    const TKeyLayout layout = LayoutOf(FKey);
    const TCharOrder chars = CharOrderOf(FKey.LocaleID);
    const bool fullText = FKey.IndexPos == QUELDAFullTextIndexPos;
    TQUELDAKeyBuffer value{};
    std::memcpy(value.data(), key, FKey.KeySize);
    const int at = StepPosition(key, significant, layout, fullText);
    // Under a locale different bytes can compare equal: step on until the
    // key sorts above the value.
    for (int round = 0; round < 512; ++round) {
        if (!StepKeyAt(key, at, layout, chars, true)) {
            HighestKey(key);
            return;
        }
        FillKeyLow(key, static_cast<std::uint16_t>(at + 1));
        if (FKey.LocaleID == 0 || CompareKeys(key, value.data(), significant) > 0)
            return;
    }
}

void TQUELDACursor::MakeKeyLess(std::uint8_t* key, std::uint16_t significant)
{
    const TKeyLayout layout = LayoutOf(FKey);
    const TCharOrder chars = CharOrderOf(FKey.LocaleID);
    const bool fullText = FKey.IndexPos == QUELDAFullTextIndexPos;
    TQUELDAKeyBuffer value{};
    std::memcpy(value.data(), key, FKey.KeySize);
    const int at = StepPosition(key, significant, layout, fullText);
    for (int round = 0; round < 512; ++round) {
        if (!StepKeyAt(key, at, layout, chars, false)) {
            LowestKey(key);
            return;
        }
        FillKeyHigh(key, static_cast<std::uint16_t>(at + 1));
        if (FKey.LocaleID == 0 || CompareKeys(key, value.data(), significant) < 0)
            return;
    }
}

// --- Building a range ----------------------------------------------------------------------------------

void TQUELDACursor::BuildRangeKeys(std::uint8_t op, std::uint8_t dataType, bool keepNulls, bool valueIsNull,
                                   std::uint8_t* endKey, std::uint8_t* beginKey, std::uint16_t partialLength,
                                   std::uint16_t fieldKeySize)
{
    const bool isString = dataType == QUELDA_TYPE_STRING;
    std::uint16_t s = partialLength != 0 ? static_cast<std::uint16_t>(partialLength + 1)
                                         : (valueIsNull ? 1 : static_cast<std::uint16_t>(fieldKeySize + 1));
    if (!isString && valueIsNull && (op == eoGE || op == eoLE))
        op = eoEQ;
    const bool descending = FKey.IndexPos != QUELDAFullTextIndexPos && FKey.KeyDescendingFields[0];
    if (descending) {
        switch (op) {
        case eoGT: op = eoLT; break;
        case eoLT: op = eoGT; break;
        case eoGE: op = eoLE; break;
        case eoLE: op = eoGE; break;
        default: break;
        }
    }
    const std::uint8_t presentFlag = 1;
    switch (op) {
    case eoGT:
        std::memcpy(endKey, beginKey, QUELDAKeyBufferSize);
        MakeKeyGreater(beginKey, s);
        HighestKey(endKey);
        if (valueIsNull && !descending)
            beginKey[0] = 1;
        break;
    case eoGE:
        HighestKey(endKey);
        break;
    case eoLT:
        std::memcpy(endKey, beginKey, QUELDAKeyBufferSize);
        MakeKeyLess(endKey, s);
        LowestKey(beginKey);
        if (valueIsNull && descending)
            endKey[0] = 1;
        break;
    case eoLE:
        std::memcpy(endKey, beginKey, QUELDAKeyBufferSize);
        LowestKey(beginKey);
        break;
    default: // eoEQ, eoNE
        std::memcpy(endKey, beginKey, QUELDAKeyBufferSize);
        if (op == eoNE && valueIsNull) {
            beginKey[0] = presentFlag;
            endKey[0] = presentFlag;
        }
        break;
    }
    if ((op == eoGT || op == eoLT || op == eoGE || op == eoLE) && !keepNulls && !isString) {
        if (op == eoGT || op == eoLT || !valueIsNull) {
            beginKey[0] = presentFlag;
            endKey[0] = presentFlag;
        }
    }
    FillKeyLow(beginKey, s);
    FillKeyHigh(endKey, s);
}

// --- A case-blind prefix on an index that compares with case -------------------------------------

// The index orders its texts under the locale's collation: the characters'
// primary weights over the whole text first (letters without accents or
// case), then their case. Texts whose first characters equal the prefix
// without regard to case have the prefix's primary weights at their front,
// and all texts with those weights at their front lie together: from the
// prefix in lower case (no weights after it, the lowest case) up to the
// prefix in upper case followed by the locale's highest character to the
// end of the field. The test CaseBlindPrefixRange checks the claim over
// umlauts, ß, accents, ignorable characters, digits and mixed case.
bool TQUELDACursor::CaseBlindPrefixKeys(const TQUELDAExprToken* constant, std::uint16_t partialLength,
                                        std::uint8_t* beginKey, std::uint8_t* endKey)
{
    if (constant == nullptr || constant->FIsNull || partialLength == 0 || FKey.LocaleID == 0 ||
        FKey.KeyCaseInsensitive || FKey.KeyFieldCount == 0 || FKey.KeyDescendingFields[0] ||
        FKey.IndexPos == QUELDAFullTextIndexPos || FKey.KeyFieldDefinitions[0] == nullptr)
        return false;
    const TQUELDAFieldDefinition& def = *FKey.KeyFieldDefinitions[0];
    if (def.DataType != QUELDA_TYPE_STRING || def.SubType == QUELDA_SUBTYPE_WIDESTRING || def.DataSize < 2)
        return false;
    std::string prefix = constant->ValueAsString();
    prefix.resize(std::min<std::size_t>({strnlen(prefix.c_str(), prefix.size()), partialLength,
                                         static_cast<std::size_t>(def.DataSize - 1u)}));
    // A locale that weighs a letter pair as a letter of its own ("ch" in
    // Czech) puts texts that begin with the prefix outside its run.
    if (prefix.empty() || !LocalePrefixRunHoldsMatches(FKey.LocaleID, prefix.c_str()))
        return false;
    const auto keyOf = [&](std::string text, bool upper, std::uint8_t* key) {
        if (upper)
            StrUpperLocale(FKey.LocaleID, text.data());
        else
            StrLowerLocale(FKey.LocaleID, text.data());
        std::vector<char> value(def.DataSize + 1u, 0);
        std::memcpy(value.data(), text.data(), text.size());
        std::memset(key, 0, QUELDAKeyBufferSize);
        key[0] = 1;
        QUELDAFieldValueToKey(def.DataType, def.SubType, def.DataSize, value.data(), key, FKey.LocaleID, false);
    };
    keyOf(prefix, false, beginKey);
    keyOf(prefix, true, endKey);
    FillKeyHigh(endKey, static_cast<std::uint16_t>(prefix.size() + 1));
    return true;
}

// --- Counting and collecting -------------------------------------------------------------------------

std::int32_t TQUELDACursor::CountKeysInRange(const std::uint8_t* beginKey, const std::uint8_t* endKey)
{
    if (CompareKeys(beginKey, endKey, FKey.KeySize) > 0)
        return 0;
    // A short range that ends in the leaf where it starts is counted there:
    // one descent that counts nothing, not two that add up the key counts
    // of every interior page on the way.
    if (const std::optional<std::int32_t> inLeaf = CountKeysInLeaf(beginKey, endKey))
        return *inLeaf;
    kvx::TRetryCount retries(*this);
    for (;;) {
        kvx::TPageHold leaf(*this);
        int entry = 0;
        std::int32_t first = 0;
        std::int32_t last = 0;
        bool retry = false;
        bool empty = false;
        if (!DescendWithKey(beginKey, FKey.KeySize, TDescent::CountingNearest, leaf.ref(), entry, first, retry,
                            empty)) {
            if (retry) {
                retries.Next();
                continue;
            }
            return 0;
        }
        if (CompareKeys(leaf->GetKey(entry), beginKey, FKey.KeySize) < 0)
            first += 1;
        leaf.reset();
        if (!DescendWithKey(endKey, FKey.KeySize, TDescent::Counting, leaf.ref(), entry, last, retry, empty)) {
            if (retry) {
                retries.Next();
                continue;
            }
            return 0;
        }
        if (CompareKeys(leaf->GetKey(entry), endKey, FKey.KeySize) > 0)
            last -= 1;
        if (first > 0 && last > 0 && last >= first)
            return last - first + 1;
        return 0;
    }
}

std::optional<std::int32_t> TQUELDACursor::CountKeysInLeaf(const std::uint8_t* beginKey, const std::uint8_t* endKey)
{
    // Longer runs cost more compares than the counting descents.
    constexpr int MostKeysWalked = 16;
    kvx::TPageHold leaf(*this);
    int entry = 0;
    std::int32_t seq = 0;
    bool retry = false;
    bool empty = false;
    if (!DescendWithKey(beginKey, FKey.KeySize, TDescent::Nearest, leaf.ref(), entry, seq, retry, empty))
        return empty ? std::optional<std::int32_t>(0) : std::nullopt;
    const int n = leaf->NumberOfKeys();
    std::int32_t count = 0;
    for (int e = entry; e <= n && e < entry + MostKeysWalked; ++e) {
        const std::uint8_t* key = leaf->GetKey(e);
        if (CompareKeys(key, beginKey, FKey.KeySize) < 0)
            continue;
        if (CompareKeys(key, endKey, FKey.KeySize) > 0)
            return count;
        ++count;
    }
    // The range goes on past the walk (or into the next leaf).
    return std::nullopt;
}

void TQUELDACursor::SetRangeBits(const std::uint8_t* beginKey, const std::uint8_t* endKey, TQUELDASparseBitmap& bitmap)
{
    if (CompareKeys(beginKey, endKey, FKey.KeySize) > 0)
        return;
    kvx::TRetryCount retries(*this);
    for (;;) {
        kvx::TPageHold leaf(*this);
        int entry = 0;
        std::int32_t seq = 0;
        bool retry = false;
        bool empty = false;
        // The walk needs the first key of the range, not its place.
        if (!DescendWithKey(beginKey, FKey.KeySize, TDescent::Nearest, leaf.ref(), entry, seq, retry, empty)) {
            if (retry) {
                retries.Next();
                continue;
            }
            break;
        }
        bool restart = false;
        if (CompareKeys(leaf->GetKey(entry), beginKey, FKey.KeySize) < 0) {
            if (entry < leaf->NumberOfKeys()) {
                ++entry;
            } else if (!StepToRightPage(leaf.ref(), entry, retry)) {
                if (retry) {
                    retries.Next();
                    continue;
                }
                break;
            }
        }
        std::vector<std::int32_t> found;
        for (;;) {
            if (CompareKeys(leaf->GetKey(entry), endKey, FKey.KeySize) > 0)
                break;
            found.push_back(leaf->GetRecordNumber(entry));
            if (entry < leaf->NumberOfKeys()) {
                ++entry;
            } else if (!StepToRightPage(leaf.ref(), entry, retry)) {
                restart = retry;
                break;
            }
        }
        if (restart) {
            retries.Next();
            continue;
        }
        for (const std::int32_t r : found) {
            if (bitmap.BitCount() < r)
                bitmap.SetBitCount(r);
            bitmap.SetBit(r);
        }
        break;
    }
    if (!FDatabaseManager.StrictChangeDetection())
        while (FReadLockDepth > 0)
            ReadUnlockTable();
}
