// The record hash: the MD5 digest by which a cursor sees that another user
// changed a record since it read it. Writing a record and repairing a table
// compute it the same way, here. Stateless, any thread.
#pragma once

#include "engine/foundation/crypto/MD5.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <cstdint>
#include <span>
#include <vector>

// The digest of the record's field area (offsets 25 .. physicalRecordSize - 1).
// With maskFields (a table with BLOB fields, or a result set) the digest is
// taken over a copy in `hashRecord` that holds only the stored fields that
// are neither BLOBs nor hidden, everything else zero, so BLOB block numbers
// and hidden fields never change the hash.
TMD5Digest CalcRecordHash(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                          std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                          std::vector<std::uint8_t>& hashRecord);
// The bytes CalcRecordHash digests: the record's field area, or with
// maskFields its masked copy in `hashRecord` (valid until its next use).
std::span<const std::uint8_t> RecordHashBytes(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                                              std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                                              std::vector<std::uint8_t>& hashRecord);
