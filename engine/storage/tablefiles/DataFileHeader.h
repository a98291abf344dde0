// The 512-byte header of a table's data file: counters, the record and
// field geometry, the page and block sizes of the other two files, the
// table's description, encryption check value, locale and user version.
// The header itself is never encrypted.
#pragma once

#include "engine/storage/tablefiles/TableFileIO.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t QUELDADataHeaderSize = 512;
inline constexpr std::uint16_t QUELDAMaxFields = 1024;
inline constexpr std::uint16_t QUELDAMaxBlobFields = 256;
inline constexpr std::uint32_t QUELDAMaxRecordLength = 65534;
// LastUpdated is stored as days since 1899-12-30 minus this offset.
inline constexpr double QUELDADateDelta = 693594.0;

// Update stamp, version, signature and dirty flag come first.
struct TQUELDADataHeader : TQUELDAFileHeaderBase {
    std::int32_t NextFreeRecord = 0;
    std::int32_t NextEndingRecord = 0;
    std::int32_t LastRecordID = 0;
    std::int32_t LastAutoIncID = 0;
    std::int32_t RecordCount = 0;
    std::uint16_t RecordLength = 0;
    std::uint16_t FieldCount = 0;
    std::uint16_t BlobFieldCount = 0;
    std::int32_t BlobBlockSize = 0;
    std::int32_t LastBlobSignature = 0;
    std::int32_t IndexPageSize = 0;
    double LastUpdated = 0;       // as stored (date-time - 693594)
    std::string Description;      // at most 100 characters
    bool Encrypted = false;
    TMD5Digest Digest;            // password check value, zero when plain
    std::int32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
};

void PackDataHeader(const TQUELDADataHeader& header, std::uint8_t* image);
TQUELDADataHeader UnpackDataHeader(const std::uint8_t* image);

// Page sizes of an index file: a multiple of 8 from 1,024 to 16,384; block
// sizes of a BLOB file: a multiple of 8 from 64 to 65,536.
bool IsValidIndexPageSize(std::int64_t size);
bool IsValidBlobBlockSize(std::int64_t size);
