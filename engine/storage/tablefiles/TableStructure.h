// Checks of a table's structure before it is created or altered, and when a
// result set gets its own field list: table options, field definitions and
// index definitions are validated and completed in place (names trimmed,
// data sizes, record offsets, the default primary index, key sizes). Also
// the page size a new table needs and the comparisons by which altering
// decides what must be rebuilt. No file is touched. Every violation raises
// at once; definitions changed before it keep their changes.
#pragma once

#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The names that the errors of a check carry.
struct TQUELDAStructureContext {
    std::string DatabaseName;
    std::string TableName;
};

using TQUELDAIndexSlotArray = std::array<TQUELDAIndexDefinition, QUELDAIndexSlots>;

// The whole check of create and alter. Raises 10015 (password of an
// encrypted table empty or longer than 128), 15878 (locale not installed),
// 9492 (not 1 .. 1024 fields), 9487 (index page size not a multiple of 8
// from 1,024 to 16,384, more than 30 secondary indexes), 9498 (BLOB block
// size not a multiple of 8 from 64 to 65,536), then the errors of the field
// and index checks.
void CheckTableStructure(const TQUELDAStructureContext& context, std::int32_t localeID, bool encrypted,
                         const std::string& password, std::int32_t indexPageSize, std::int32_t blobBlockSize,
                         std::span<TQUELDAFieldDefinition> fieldDefinitions, std::uint8_t numberOfIndexes,
                         TQUELDAIndexSlotArray& indexDefinitions, bool allowExpressionFields);

// Fields in array order: 10038 (name empty, a pseudo-field name, bad first
// character, duplicate), 10000 (duplicate field number, data type 0, length
// out of range, compression other than 1-9 on a BLOB, a computed field when
// not allowed), 10006 (default, minimum or maximum not valid for the type).
// Completes sizes, decimals and (with assignOffsets) the record offsets.
void CheckFieldDefinitions(const TQUELDAStructureContext& context, bool assignOffsets,
                           std::span<TQUELDAFieldDefinition> fieldDefinitions, bool allowExpressionFields);

// Slots 0 .. numberOfIndexes, then 31: 10022 / 10027 (secondary name bad or
// duplicate), 10023 (key field list with a gap or an unknown field), 12292
// (BLOB key field; a full-text key field that is no string or memo), 10026
// (key size not 1 .. 4,106 or above a third of the page's payload).
// Completes the primary index, key sizes and key field counts.
void CheckIndexDefinitions(const TQUELDAStructureContext& context, std::int32_t indexPageSize,
                           TQUELDAIndexSlotArray& indexDefinitions, std::uint8_t numberOfIndexes,
                           std::span<TQUELDAFieldDefinition> fieldDefinitions);

// The index page size a new table needs: 4,096 for keys of at most 256
// bytes, 8,192 up to 512, else 16,384. A key field that names no field
// counts nothing here; the structure check refuses it later.
std::int32_t GetMaxPageSize(std::span<TQUELDAFieldDefinition> fieldDefinitions, std::uint8_t numberOfIndexes,
                            TQUELDAIndexSlotArray& indexDefinitions);

// Whether a field's stored form or rules changed.
bool FieldDefinitionChanged(const TQUELDAFieldDefinition& oldField, const TQUELDAFieldDefinition& newField);
// Whether an index must be rebuilt. oldFields are the table's stored fields
// (key entries of the old index are their positions); a new key entry that
// names no new field raises 9985.
bool IndexDefinitionChanged(const TQUELDAStructureContext& context, const TQUELDAIndexDefinition& oldIndex,
                            const TQUELDAIndexDefinition& newIndex, std::span<const TQUELDAFieldDefinition> oldFields,
                            std::span<const TQUELDAFieldDefinition> newFields);
// Replaces every key entry that is the number of a stored field by that
// field's position.
void MapKeyFieldsToPositions(TQUELDAIndexDefinition& indexDefinition,
                             std::span<const TQUELDAFieldDefinition> storedFields);
