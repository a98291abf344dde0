// What the data, index and BLOB files of a table need of the table that owns
// them (the table manager): the engine settings and signature, the table's
// encryption and page geometry from its data header, the stored field
// definitions, and the log through which a repair reports its findings.
#pragma once

#include "engine/foundation/files/BufferedFile.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/crypto/MD5.h"

#include <cstdint>
#include <string>

struct TQUELDAFieldDefinition;

class TQUELDATableFileOwner : public TQUELDABufferTable {
public:
    // Engine-wide limits (maximum file size and record count, cache sizes,
    // lock bytes) and the digest of the engine signature stamped into every
    // new file header.
    virtual const TQUELDAEngineSettings& EngineSettings() const = 0;
    virtual TMD5Digest SignatureDigest() const = 0;
    // A temporary table of this process alone (a result, a sort): its
    // files are read and written by no one else and never synced.
    virtual bool PrivateTemporaryTable() const { return false; }

    // The data header's encryption flag, and Blowfish-CBC of one buffer in
    // place with the table password's cipher (whole 8-byte blocks; a tail
    // stays plain; the chain restarts for every buffer).
    virtual bool Encrypted() const = 0;
    virtual void Encrypt(void* buffer, std::uint32_t size) = 0;
    virtual void Decrypt(void* buffer, std::uint32_t size) = 0;
    // Establishes the table password whose check value is `digest`, or
    // raises 10498.
    virtual void VerifyDigest(const TMD5Digest& digest) = 0;

    // Page size of the index file and block size of the BLOB file, as the
    // data header holds them.
    virtual std::int32_t IndexPageSize() const = 0;
    virtual std::int32_t BlobBlockSize() const = 0;

    // The stored field with this number (65535 "RecordID" and 65534
    // "RecordHash" included); nullptr when the table has none.
    virtual const TQUELDAFieldDefinition* FieldDefinitionByNumber(std::uint16_t fieldNum) = 0;
};

// The log event of a cursor running a verify or repair. A cursor that has a
// log handler implements it; the findings of a header repair go to it.
class TQUELDARepairLog {
public:
    virtual ~TQUELDARepairLog() = default;
    virtual void LogRepairMessage(const std::string& text) = 0;
};
