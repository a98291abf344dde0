// Index definitions: images, fixed definitions and the key-field walk.
#include "engine/storage/tablefiles/IndexDefinitions.h"

#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>

namespace {
// Converts index definitions to and from 768-byte images, builds the two fixed definitions, and
// edits the key-field list. Both image functions use one offset table. The list is an array of 128
// field numbers in which 0 means unused, with a parallel array of descending flags, so an entry
// and its flag have to move together. KeyFieldCount is stored separately and is not derived from
// the list here.
constexpr std::size_t kIndexDef = QUELDAIndexDefinitionSize;
constexpr std::size_t oIndexName = 0, oKeySize = 61, oKeyForeign = 63, oKeyForeignRule = 64,
                      oKeyForeignTable = 65, oKeyDescending = 126, oKeyCaseInsensitive = 127, oKeyUnique = 128,
                      oKeyCompressionType = 129, oKeyFieldCount = 130, oKeyDescendingFields = 131,
                      oKeyFields = 259, oNoKeyStatistics = 515, oIndexChanged = 516, oRemoveIndex = 517;
} // namespace

void PackIndexDefinition(const TQUELDAIndexDefinition& def, std::uint8_t* image)
{
    std::fill_n(image, kIndexDef, 0);
    kvx::PutShortString(image, kIndexDef, oIndexName, QUELDAMaxNameLength, def.IndexName);
    rtl::PutLE<std::uint16_t>(image, kIndexDef, oKeySize, def.KeySize);
    image[oKeyForeign] = def.KeyForeign;
    image[oKeyForeignRule] = def.KeyForeignRule;
    kvx::PutShortString(image, kIndexDef, oKeyForeignTable, QUELDAMaxNameLength, def.KeyForeignTable);
    image[oKeyDescending] = def.KeyDescending ? 1 : 0;
    image[oKeyCaseInsensitive] = def.KeyCaseInsensitive ? 1 : 0;
    image[oKeyUnique] = def.KeyUnique ? 1 : 0;
    image[oKeyCompressionType] = def.KeyCompressionType;
    image[oKeyFieldCount] = def.KeyFieldCount;
    // All 128 entries are written, used or not. The flags take one byte each, from 131 to 258, and
    // the field numbers two bytes each, from 259 to 514, so entry 2 has its flag at 133 and its
    // number at 263.
    for (std::size_t i = 0; i < QUELDAMaxKeyFields; ++i) {
        image[oKeyDescendingFields + i] = def.KeyDescendingFields[i];
        rtl::PutLE<std::uint16_t>(image, kIndexDef, oKeyFields + 2 * i, def.KeyFields[i]);
    }
    image[oNoKeyStatistics] = def.NoKeyStatistics ? 1 : 0;
    image[oIndexChanged] = def.IndexChanged ? 1 : 0;
    image[oRemoveIndex] = def.RemoveIndex ? 1 : 0;
}

void UnpackIndexDefinition(const std::uint8_t* image, TQUELDAIndexDefinition& def)
{
    def.IndexName = kvx::GetShortString(image, kIndexDef, oIndexName, QUELDAMaxNameLength);
    def.KeySize = rtl::GetLE<std::uint16_t>(image, kIndexDef, oKeySize);
    def.KeyForeign = image[oKeyForeign];
    def.KeyForeignRule = image[oKeyForeignRule];
    def.KeyForeignTable = kvx::GetShortString(image, kIndexDef, oKeyForeignTable, QUELDAMaxNameLength);
    def.KeyDescending = image[oKeyDescending] != 0;
    def.KeyCaseInsensitive = image[oKeyCaseInsensitive] != 0;
    def.KeyUnique = image[oKeyUnique] != 0;
    def.KeyCompressionType = image[oKeyCompressionType];
    def.KeyFieldCount = image[oKeyFieldCount];
    for (std::size_t i = 0; i < QUELDAMaxKeyFields; ++i) {
        def.KeyDescendingFields[i] = image[oKeyDescendingFields + i];
        def.KeyFields[i] = rtl::GetLE<std::uint16_t>(image, kIndexDef, oKeyFields + 2 * i);
    }
    def.NoKeyStatistics = image[oNoKeyStatistics] != 0;
    def.IndexChanged = image[oIndexChanged] != 0;
    def.RemoveIndex = image[oRemoveIndex] != 0;
}

// IndexName stays empty, as for any primary index. The record ID in the first key field is the
// mark IsAutoPrimaryIndex looks for.
TQUELDAIndexDefinition MakeAutoPrimaryIndex()
{
    TQUELDAIndexDefinition d;
    d.KeyUnique = true;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = QUELDARecordIDFieldNum;
    d.KeySize = 5;
    return d;
}

// KeyFieldCount and the key-field list stay zero, so WalkKeyFields returns 0 for this definition.
TQUELDAIndexDefinition MakeFullTextIndex()
{
    TQUELDAIndexDefinition d;
    d.IndexName = QUELDAFullTextIndexName;
    d.KeySize = QUELDAFullTextKeySize;
    d.KeyCompressionType = 3;
    d.NoKeyStatistics = true;
    return d;
}

// Only the first entry is examined, so a longer key that begins with the record ID also counts as
// automatic. An empty definition does not, because its first entry is 0.
bool IsAutoPrimaryIndex(const TQUELDAIndexDefinition& def)
{
    return def.KeyFields[0] == QUELDARecordIDFieldNum;
}

namespace kvx {

// For example 3, 7, 0, 0 gives 2, while 3, 0, 7 gives -1 with badPos 1. A list with all 128
// entries used gives 128. Entries beyond a double zero are not looked at.
int WalkKeyFields(const TQUELDAIndexDefinition& def, std::size_t* badPos)
{
    for (std::size_t p = 0; p < QUELDAMaxKeyFields; ++p) {
        if (def.KeyFields[p] != 0)
            continue;
        // The last-position test comes first, so that entry p + 1 is never read past the end of
        // the array.
        if (p + 1 == QUELDAMaxKeyFields || def.KeyFields[p + 1] == 0)
            return static_cast<int>(p);
        // Written only in the -1 case; on success the caller's variable keeps its old value.
        if (badPos)
            *badPos = p;
        return -1;
    }
    return static_cast<int>(QUELDAMaxKeyFields);
}

// Removing position 1 from 3, 7, 9 leaves 3, 9, 0, with the descending flags shifted alike.
// KeyFieldCount and KeySize are not touched, so they need separate handling by the caller.
void RemoveKeyField(TQUELDAIndexDefinition& def, std::size_t pos)
{
    for (std::size_t p = pos; p + 1 < QUELDAMaxKeyFields; ++p) {
        def.KeyFields[p] = def.KeyFields[p + 1];
        def.KeyDescendingFields[p] = def.KeyDescendingFields[p + 1];
    }
    def.KeyFields[QUELDAMaxKeyFields - 1] = 0;
    def.KeyDescendingFields[QUELDAMaxKeyFields - 1] = 0;
}

} // namespace kvx
