// Shared routines of the three table files.
#include "engine/storage/tablefiles/TableFileIO.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/tablefiles/TableFileOwner.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <array>

namespace kvx {

// Converts strings, digests and header fields between fixed byte records and memory, judges
// headers that were read, and runs positioned file transfers under the file's lock. Packing and
// unpacking rely on the same hard-coded offsets, so a layout change must be made in both
// directions. The header test takes values already unpacked and raises with the file's database
// and table names attached. The transfer helpers each take and release the lock themselves, so two
// calls in a row are not one atomic step.
std::string GetShortString(const std::uint8_t* rec, std::size_t recSize, std::size_t offset, std::size_t capacity)
{
    rtl::CheckRange(recSize, offset, capacity + 1);
    const std::size_t length = std::min<std::size_t>(rec[offset], capacity);
    return std::string(reinterpret_cast<const char*>(rec + offset + 1), length);
}

void PutShortString(std::uint8_t* rec, std::size_t recSize, std::size_t offset, std::size_t capacity,
                    std::string_view text)
{
    rtl::CheckRange(recSize, offset, capacity + 1);
    // A 50-character text with capacity 40 is stored as length 40 and its first 40 characters. The
    // length goes into one byte, so the capacity may be at most 255.
    const std::size_t length = std::min(text.size(), capacity);
    rec[offset] = static_cast<std::uint8_t>(length);
    std::copy_n(text.data(), length, rec + offset + 1);
}

TMD5Digest GetDigest(const std::uint8_t* rec, std::size_t recSize, std::size_t offset)
{
    std::array<std::uint8_t, 16> bytes{};
    rtl::GetBytes(rec, recSize, offset, bytes.data(), bytes.size());
    return TMD5Digest::FromBytes(bytes);
}

void PutDigest(std::uint8_t* rec, std::size_t recSize, std::size_t offset, const TMD5Digest& digest)
{
    const auto bytes = digest.Bytes();
    rtl::PutBytes(rec, recSize, offset, bytes.data(), bytes.size());
}

void PackFileHeaderBase(const TQUELDAFileHeaderBase& header, std::uint8_t* image, std::size_t size)
{
    // Must come first: a derived header's own fields can be added only after this call, or the
    // fill would wipe them. Bytes 4 to 7 and those from 25 (9 + 16) on stay zero here.
    std::fill_n(image, size, 0);
    rtl::PutLE<std::int32_t>(image, size, 0, header.UpdateStamp);
    rtl::PutLE<std::uint8_t>(image, size, 8, header.VersionNum);
    PutDigest(image, size, 9, header.FileSignature);
}

void UnpackFileHeaderBase(const std::uint8_t* image, std::size_t size, TQUELDAFileHeaderBase& header)
{
    header.UpdateStamp = rtl::GetLE<std::int32_t>(image, size, 0);
    header.VersionNum = rtl::GetLE<std::uint8_t>(image, size, 8);
    header.FileSignature = GetDigest(image, size, 9);
}

EngineErrorDetails TableErrorContext(const TQUELDABufferedFile& file, EngineErrorDetails details)
{
    details.DatabaseName = file.ProperDatabaseName();
    details.TableName = file.TableName();
    return details;
}

void CheckVersionAndSignature(const TQUELDABufferedFile& file, std::uint8_t version, const TMD5Digest& signature,
                              const TMD5Digest& engineSignature)
{
    // The version is judged before the signature, so a header wrong in both is reported for its
    // version.
    if (version != QUELDATableVersion)
        GetEngineManager().RaiseError(QUELDAValidVersion(version) ? QUELDA_OLDVERSION : QUELDA_BADSIGNATURE,
                                      TableErrorContext(file));
    if (!MD5DigestsEqual(signature, engineSignature) &&
        !MD5DigestsEqual(signature, MD5String(QUELDADefaultSignature)))
        GetEngineManager().RaiseError(QUELDA_BADSIGNATURE, TableErrorContext(file));
}

bool IsValidBlockNumber(std::int32_t number, std::int32_t nextEnding)
{
    // With nextEnding 5, the numbers 0 to 4 are valid and 5 or -1 is not; with nextEnding 1 or
    // less, only 0 is.
    return number == 0 || (nextEnding > 1 && number >= 1 && number <= nextEnding - 1);
}

void LogRepair(TQUELDABufferCursor* cursor, const std::string& text)
{
    // The cast of a null cursor gives null as well, so callers need not test for one.
    if (auto* log = dynamic_cast<TQUELDARepairLog*>(cursor))
        log->LogRepairMessage(text);
}

namespace {
// Holds the file's section for one positioned transfer.
struct TFileSection {
    TQUELDABufferedFile& file;
    // The destructor releases the lock even when the seek or the transfer throws. Copies are
    // forbidden because each would unlock once more.
    explicit TFileSection(TQUELDABufferedFile& f) : file(f) { file.LockFile(); }
    ~TFileSection() { file.UnlockFile(); }
    TFileSection(const TFileSection&) = delete;
    TFileSection& operator=(const TFileSection&) = delete;
};
} // namespace

void ReadAt(TQUELDABufferedFile& file, std::int64_t position, void* buffer, std::int32_t count)
{
    TFileSection section(file);
    // Seek and transfer share one section, so no other holder of it can move the file position
    // between them.
    file.Seek(position, 0);
    file.Read(buffer, count, false);
}

void WriteAt(TQUELDABufferedFile& file, std::int64_t position, const void* buffer, std::int32_t count)
{
    TFileSection section(file);
    file.Seek(position, 0);
    file.Write(buffer, count);
}

void TruncateAt(TQUELDABufferedFile& file, std::int64_t position)
{
    TFileSection section(file);
    file.Seek(position, 0);
    file.Write(nullptr, 0);
}

} // namespace kvx
