// The data file header image.
#include "engine/storage/tablefiles/DataFileHeader.h"

#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>

namespace {
// Converts the data file header between its in-memory form and a fixed 512-byte image, and checks
// the two size settings it carries. Packing and unpacking mirror each other: a value sits at the
// same literal byte offset in both, so an offset or width changed in one must change in the other,
// and images already written would then no longer read back correctly. The shared file prefix goes
// through the base helpers, and the fields handled here begin at byte 25.
constexpr std::size_t kDataHeader = QUELDADataHeaderSize;
}

void PackDataHeader(const TQUELDADataHeader& h, std::uint8_t* image)
{
    kvx::PackFileHeaderBase(h, image, kDataHeader);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 25, h.NextFreeRecord);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 29, h.NextEndingRecord);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 33, h.LastRecordID);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 37, h.LastAutoIncID);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 41, h.RecordCount);
    rtl::PutLE<std::uint16_t>(image, kDataHeader, 45, h.RecordLength);
    rtl::PutLE<std::uint16_t>(image, kDataHeader, 47, h.FieldCount);
    rtl::PutLE<std::uint16_t>(image, kDataHeader, 49, h.BlobFieldCount);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 51, h.BlobBlockSize);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 55, h.LastBlobSignature);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 59, h.IndexPageSize);
    rtl::PutLE<double>(image, kDataHeader, 63, h.LastUpdated);
    // The text slot takes 101 bytes, one more than the 100 characters allowed: 71 + 101 = 172,
    // which is where the Encrypted byte sits.
    kvx::PutShortString(image, kDataHeader, 71, QUELDAMaxTextLength, h.Description);
    image[172] = h.Encrypted ? 1 : 0;
    kvx::PutDigest(image, kDataHeader, 173, h.Digest);
    rtl::PutLE<std::int32_t>(image, kDataHeader, 189, h.LocaleID);
    rtl::PutLE<std::uint16_t>(image, kDataHeader, 193, h.UserMajorVersion);
    rtl::PutLE<std::uint16_t>(image, kDataHeader, 195, h.UserMinorVersion);
    image[197] = h.IsDirty ? 1 : 0;
}

// The values read here are not range-checked, so a damaged image yields whatever numbers it holds.
TQUELDADataHeader UnpackDataHeader(const std::uint8_t* image)
{
    TQUELDADataHeader h;
    kvx::UnpackFileHeaderBase(image, kDataHeader, h);
    h.NextFreeRecord = rtl::GetLE<std::int32_t>(image, kDataHeader, 25);
    h.NextEndingRecord = rtl::GetLE<std::int32_t>(image, kDataHeader, 29);
    h.LastRecordID = rtl::GetLE<std::int32_t>(image, kDataHeader, 33);
    h.LastAutoIncID = rtl::GetLE<std::int32_t>(image, kDataHeader, 37);
    h.RecordCount = rtl::GetLE<std::int32_t>(image, kDataHeader, 41);
    h.RecordLength = rtl::GetLE<std::uint16_t>(image, kDataHeader, 45);
    h.FieldCount = rtl::GetLE<std::uint16_t>(image, kDataHeader, 47);
    h.BlobFieldCount = rtl::GetLE<std::uint16_t>(image, kDataHeader, 49);
    h.BlobBlockSize = rtl::GetLE<std::int32_t>(image, kDataHeader, 51);
    h.LastBlobSignature = rtl::GetLE<std::int32_t>(image, kDataHeader, 55);
    h.IndexPageSize = rtl::GetLE<std::int32_t>(image, kDataHeader, 59);
    h.LastUpdated = rtl::GetLE<double>(image, kDataHeader, 63);
    h.Description = kvx::GetShortString(image, kDataHeader, 71, QUELDAMaxTextLength);
    // A nonzero byte counts as true, although packing writes only 0 or 1.
    h.Encrypted = image[172] != 0;
    h.Digest = kvx::GetDigest(image, kDataHeader, 173);
    h.LocaleID = rtl::GetLE<std::int32_t>(image, kDataHeader, 189);
    h.UserMajorVersion = rtl::GetLE<std::uint16_t>(image, kDataHeader, 193);
    h.UserMinorVersion = rtl::GetLE<std::uint16_t>(image, kDataHeader, 195);
    h.IsDirty = image[197] != 0;
    return h;
}

// Zero and negative multiples of 8 pass the remainder test, so the lower bound is what rejects
// them. For example 4096 is accepted, 4100 fails because 4100 % 8 is 4, and 1016 is too small.
bool IsValidIndexPageSize(std::int64_t size)
{
    return size % 8 == 0 && size >= 1024 && size <= 16384;
}

bool IsValidBlobBlockSize(std::int64_t size)
{
    return size % 8 == 0 && size >= 64 && size <= 65536;
}
