// Shared routines of the three table files: length-prefixed strings and
// digests inside fixed records, the version and signature test of a file
// header, block-number validity, engine errors naming the file's table, and
// the repair log.
#pragma once

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/BufferedFile.h"
#include "engine/foundation/crypto/MD5.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Current version byte of every table file, and the text whose digest any
// installation accepts as a file signature.
inline constexpr std::uint8_t QUELDATableVersion = 6;
inline constexpr const char* QUELDADefaultSignature = "GQQZFN_GPP";

// The fields every table file header starts with.
struct TQUELDAFileHeaderBase {
    std::int32_t UpdateStamp = 0;
    std::uint8_t VersionNum = 0;
    TMD5Digest FileSignature;
    bool IsDirty = false;    // in memory: the header must be written
};

namespace kvx {

// A string of capacity N stored as a length byte and N character bytes.
// Reading takes at most `capacity` characters whatever the length byte says.
std::string GetShortString(const std::uint8_t* rec, std::size_t recSize, std::size_t offset, std::size_t capacity);
// Writes the first `capacity` characters of `text`; the rest stays as it is.
void PutShortString(std::uint8_t* rec, std::size_t recSize, std::size_t offset, std::size_t capacity,
                    std::string_view text);
TMD5Digest GetDigest(const std::uint8_t* rec, std::size_t recSize, std::size_t offset);
void PutDigest(std::uint8_t* rec, std::size_t recSize, std::size_t offset, const TMD5Digest& digest);

// The common start of a file header image (stamp at 0, version at 8,
// signature at 9); the image is zero-filled first when packing.
void PackFileHeaderBase(const TQUELDAFileHeaderBase& header, std::uint8_t* image, std::size_t size);
void UnpackFileHeaderBase(const std::uint8_t* image, std::size_t size, TQUELDAFileHeaderBase& header);

// The context of an error on the file's table: `details` with the database
// and table name filled in.
EngineErrorDetails TableErrorContext(const TQUELDABufferedFile& file, EngineErrorDetails details = {});

// The version and signature test at open: a version other than 6 raises
// 12035 when it is an older valid version, else 12036; a signature that is
// neither the engine's nor the default text's raises 12036.
void CheckVersionAndSignature(const TQUELDABufferedFile& file, std::uint8_t version, const TMD5Digest& signature,
                              const TMD5Digest& engineSignature);

// A block, page or record number is valid when it is 0 (none), or lies in
// 1 .. nextEnding - 1.
bool IsValidBlockNumber(std::int32_t number, std::int32_t nextEnding);

// Passes a finding to the cursor's repair log; nothing without one.
void LogRepair(TQUELDABufferCursor* cursor, const std::string& text);

// Reads / writes `count` bytes at `position` of the file under its section.
void ReadAt(TQUELDABufferedFile& file, std::int64_t position, void* buffer, std::int32_t count);
void WriteAt(TQUELDABufferedFile& file, std::int64_t position, const void* buffer, std::int32_t count);
// Cuts the file at `position` (a zero-byte write under the section).
void TruncateAt(TQUELDABufferedFile& file, std::int64_t position);

// A counter's successor that never overflows (the stored int32 wraps).
inline std::int32_t NextStamp(std::int32_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

} // namespace kvx
