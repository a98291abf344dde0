// Index keys of a table cursor: the key information of the current index,
// the sortable key built from a record buffer and the key compare that
// orders the B-tree. Keys compare as unsigned bytes except string fields of
// a table with a locale, which compare under that locale. Pure byte work;
// thread-safe.
#pragma once

#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"

#include <array>
#include <cstdint>
#include <string>

// Room for the longest key: 4,106 bytes of key fields and a 4-byte record ID.
inline constexpr std::size_t QUELDAKeyBufferSize = 4110;
using TQUELDAKeyBuffer = std::array<std::uint8_t, QUELDAKeyBufferSize>;

// Index positions besides 0 .. 31.
inline constexpr std::uint8_t QUELDAOpeningIndexPos = 128;
inline constexpr std::uint8_t QUELDAPhysicalIndexPos = 255;

// The key information of the current index, copied from its definition.
struct TQUELDAKeyInfo {
    std::uint8_t IndexPos = QUELDAPhysicalIndexPos;
    std::string IndexName;
    std::uint16_t KeySize = 0;
    std::uint8_t KeyFieldCount = 0;
    std::array<std::uint16_t, QUELDAMaxKeyFields> KeyFields{};
    std::array<const TQUELDAFieldDefinition*, QUELDAMaxKeyFields> KeyFieldDefinitions{};
    std::array<bool, QUELDAMaxKeyFields> KeyDescendingFields{};
    bool KeyDescending = false;
    bool KeyUnique = false;
    bool KeyCaseInsensitive = false;
    std::uint8_t KeyCompressionType = 0;
    bool NoKeyStatistics = false;
    // Locale of the table: 0 compares every string bytewise.
    std::uint32_t LocaleID = 0;
};

namespace kvx {

// Builds the key of `record` (a record buffer laid out as stored) into
// `key`: KeySize bytes, zero-filled first; per key field a flag byte (1 =
// value present) and the sortable value; the record ID last on an index that
// is not unique. A key field without a definition is left zero.
void BuildRecordKey(const TQUELDAKeyInfo& info, const std::uint8_t* record, std::uint8_t* key);

// True when BuildRecordKey ends the index's keys with the record ID (an
// index that is not unique, with room left for it): records of different
// IDs never have equal keys there.
bool KeyHoldsRecordID(const TQUELDAKeyInfo& info);

// True when the two records hold the same bytes everywhere BuildRecordKey
// reads for the index (each key field's flag and value, the record ID), so
// that their keys are the same bytes; false may still mean equal keys.
bool RecordKeyBytesAlike(const TQUELDAKeyInfo& info, const std::uint8_t* record1, const std::uint8_t* record2);

// -1, 0, 1 for key1 below, equal to, above key2 over `compareLength` bytes.
// A null sorts first in an ascending field and last in a descending one;
// the record ID suffix always ascends; a length ending inside a string field
// compares only its leading characters.
int CompareIndexKeys(const TQUELDAKeyInfo& info, const std::uint8_t* key1, const std::uint8_t* key2,
                     std::uint16_t compareLength);

} // namespace kvx
