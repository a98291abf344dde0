// Index keys of a table cursor: building and comparing keys.
#include "engine/storage/btree/KeyCodec.h"

#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/text/Keys.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/storage/btree/PageSearch.h"

#include <algorithm>
#include <cstring>

namespace kvx {

namespace {

// Full-text keys: flag, 16-bit field number, 61 bytes of word, record ID.
constexpr std::uint16_t TextWordOffset = 3;
constexpr std::uint16_t TextWordLength = 61;
constexpr std::uint16_t TextRecordIDOffset = 64;

bool IsPseudoField(std::uint16_t fieldNum)
{
    return fieldNum == QUELDARecordIDFieldNum || fieldNum == QUELDARecordHashFieldNum;
}

int CompareTextKeys(const TQUELDAKeyInfo& info, const std::uint8_t* key1, const std::uint8_t* key2)
{
    int r = CompareBytes(key1, key2, TextWordOffset, false);
    if (r != 0)
        return r;
    // The words are zero-padded; copies make sure each ends in a zero.
    char w1[TextWordLength + 1] = {};
    char w2[TextWordLength + 1] = {};
    std::memcpy(w1, key1 + TextWordOffset, TextWordLength);
    std::memcpy(w2, key2 + TextWordOffset, TextWordLength);
    r = CompareLocaleText(info.LocaleID, w1, w2, false, TextWordLength);
    if (r != 0)
        return r;
    return CompareBytes(key1 + TextRecordIDOffset, key2 + TextRecordIDOffset, 4, false);
}

// CompareBytes's answer through memcmp: a key field of equal leading
// bytes (keys side by side in an index) is not walked a byte at a time.
int CompareKeyBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n, bool descending)
{
    const int r = std::memcmp(a, b, n);
    return r == 0 ? 0 : ((r > 0) != descending ? 1 : -1);
}

// The same text in both key areas of n bytes (to the terminator, or all n
// bytes): equal under every collation, without asking it. Keys side by side
// in an index share their text more often than not.
bool SameText(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n)
{
    std::uint32_t i = 0;
    while (i < n && a[i] == b[i] && a[i] != 0)
        ++i;
    return i == n || a[i] == b[i];
}

// Walks the key's fields in their order, each with its place in the key,
// as far as they fit; returns where the last one ends (a key that is not
// unique holds the record ID there, where it fits).
template <typename Each>
std::uint32_t WalkRecordKeyFields(const TQUELDAKeyInfo& info, Each&& each)
{
    std::uint32_t pos = 0;
    for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        if (def == nullptr)
            break;
        const std::uint16_t keySize = GetFieldKeySize(*def);
        if (pos + keySize + 1u > info.KeySize)
            break;
        each(def, pos);
        pos += keySize + 1u;
    }
    return pos;
}

} // namespace

void BuildRecordKey(const TQUELDAKeyInfo& info, const std::uint8_t* record, std::uint8_t* key)
{
    std::memset(key, 0, info.KeySize);
    const std::uint32_t pos = WalkRecordKeyFields(info, [&](const TQUELDAFieldDefinition* def, std::uint32_t at) {
        if (IsPseudoField(def->FieldNum)) {
            key[at] = 1;
            QUELDAFieldValueToKey(def->DataType, def->SubType, def->DataSize, record + def->Offset, key + at,
                                  info.LocaleID, false);
        } else if (record[def->Offset] != 0) {
            key[at] = 1;
            QUELDAFieldValueToKey(def->DataType, def->SubType, def->DataSize, record + def->Offset + 1, key + at,
                                  info.LocaleID, info.KeyCaseInsensitive);
        }
    });
    if (!info.KeyUnique && pos + 4u <= info.KeySize) {
        std::int32_t id = 0;
        std::memcpy(&id, record + 5, 4);
        IntegerToKey(id, key + pos);
    }
}

bool KeyHoldsRecordID(const TQUELDAKeyInfo& info)
{
    return !info.KeyUnique &&
           WalkRecordKeyFields(info, [](const TQUELDAFieldDefinition*, std::uint32_t) {}) + 4u <= info.KeySize;
}

bool RecordKeyBytesAlike(const TQUELDAKeyInfo& info, const std::uint8_t* record1, const std::uint8_t* record2)
{
    // Every byte BuildRecordKey may read (of every key field, also of those
    // it would leave out for want of room).
    if (std::memcmp(record1 + 5, record2 + 5, 4) != 0)
        return false;
    for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        if (def == nullptr)
            break;
        const std::size_t size = IsPseudoField(def->FieldNum) ? def->DataSize : def->DataSize + 1u;
        if (std::memcmp(record1 + def->Offset, record2 + def->Offset, size) != 0)
            return false;
    }
    return true;
}

int CompareIndexKeys(const TQUELDAKeyInfo& info, const std::uint8_t* key1, const std::uint8_t* key2,
                     std::uint16_t compareLength)
{
    if (info.IndexPos == QUELDAFullTextIndexPos)
        return CompareTextKeys(info, key1, key2);
    // Ascending fields without a locale's texts compare their bytes field
    // after field and the rest as bytes: the keys' bytes in one compare.
    if (KeysCompareAsBytes(info)) {
        const int r = std::memcmp(key1, key2, compareLength);
        return r == 0 ? 0 : (r > 0 ? 1 : -1);
    }
    const std::uint32_t length = compareLength;
    std::uint32_t p = 0;
    for (std::uint8_t i = 0; i < info.KeyFieldCount && p < length; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        if (def == nullptr)
            break;
        const std::uint32_t keySize = GetFieldKeySize(*def);
        const bool descending = info.KeyDescendingFields[i];
        int r = 0;
        if (def->DataType == QUELDA_TYPE_STRING && info.LocaleID != 0) {
            r = CompareBytes(key1 + p, key2 + p, 1, descending);
            const std::uint32_t n = std::min(keySize, length - p - 1);
            if (r == 0 && n > 0 && !SameText(key1 + p + 1, key2 + p + 1, n)) {
                // A key field's text is zero-terminated within its area,
                // unless a compare length cuts it short.
                r = CompareLocaleText(info.LocaleID, reinterpret_cast<const char*>(key1 + p + 1),
                                      reinterpret_cast<const char*>(key2 + p + 1), false,
                                      static_cast<std::uint16_t>(n));
                if (descending)
                    r = -r;
            }
            p += n + 1;
        } else {
            const std::uint32_t n = std::min(keySize + 1, length - p);
            r = CompareKeyBytes(key1 + p, key2 + p, n, descending);
            p += n;
        }
        if (r != 0)
            return r;
    }
    if (p < length)
        return CompareKeyBytes(key1 + p, key2 + p, length - p, false);
    return 0;
}

} // namespace kvx
