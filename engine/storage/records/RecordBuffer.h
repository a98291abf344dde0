// One cached record of a table's data file. Its bytes are the record as laid
// out on disk: the 25-byte record header (status, link, record ID, record
// hash), then per stored field a null flag and the value. A record is
// decrypted when it comes from disk and encrypted when it goes back.
// Not thread-safe: used under its table's serialisation.
#pragma once

#include "engine/foundation/files/Buffer.h"
#include "engine/foundation/crypto/MD5.h"

#include <cstdint>

class TQUELDADataFile;

inline constexpr std::uint16_t QUELDARecordHeaderSize = 25;

// Record status bytes.
inline constexpr std::uint8_t QUELDA_RECACTIVE = 0;
inline constexpr std::uint8_t QUELDA_RECDELETED = 1;
inline constexpr std::uint8_t QUELDA_RECCACHEDAPPEND = 3;

class TQUELDARecord : public TQUELDABuffer {
public:
    explicit TQUELDARecord(TQUELDADataFile& owner);

    // From disk: unless in use, dirty or just read ahead, takes the record
    // (decrypted when the table is encrypted) and is clean.
    void Read(const void* readBuffer) override;
    // To disk: the record, encrypted when the table is encrypted.
    void FileForm(void* out) const override;

    // Header fields; every setter but SetOriginalNumber marks the record dirty.
    std::uint8_t Status() const;
    void SetStatus(std::uint8_t value);
    // The link of a deleted record (next free record), 0 for any other.
    std::int32_t NextFreeNumber() const;
    void SetNextFreeNumber(std::int32_t value);
    // The link as read: an active record's own number.
    std::int32_t OriginalNumber() const;
    void SetOriginalNumber(std::int32_t value);
    std::int32_t ID() const;
    void SetID(std::int32_t value);
    TMD5Digest Hash() const;
    void SetHash(const TMD5Digest& value);

private:
    TQUELDADataFile& dataFile() const;
};
