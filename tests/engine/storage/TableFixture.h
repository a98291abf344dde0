// Test fixture of the storage tests: a table of three files on disk in a
// private folder, owned by a small stand-in of the table manager that keeps
// the password cipher (Blowfish-CBC keyed with the MD5 digest of the
// password) and the engine settings.
#pragma once

#include "engine/foundation/crypto/Blowfish.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "engine/storage/tablefiles/TableStructure.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <string>
#include <vector>

namespace kvx::test {

// The engine error code a call raises (0 when none).
inline int RaisedCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// The text of the engine error a call raises (empty when none).
inline std::string RaisedText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        return e.what();
    }
    return {};
}

// A cursor stand-in that collects the repair log.
struct TLogCursor : TQUELDABufferCursor, TQUELDARepairLog {
    std::vector<std::string> lines;
    bool ReadLockAndDetectChanges() override { return false; }
    std::int32_t ReadAheadCount(std::uint8_t) override { return 1; }
    void LogRepairMessage(const std::string& text) override { lines.push_back(text); }
};

// A field definition as a creator passes it.
TQUELDAFieldDefinition Field(const std::string& name, std::uint8_t type, std::uint16_t length = 0,
                             std::uint8_t subType = 0);

class TTestTable : public TQUELDATableFileOwner {
public:
    explicit TTestTable(const TempDir& dir, std::string name = "T1");
    ~TTestTable() override;

    // Creates the table as the table manager does: the structure is checked
    // and completed first. Secondary indexes are slots 1 .. n of `indexes`.
    void Create(std::vector<TQUELDAFieldDefinition> fields, TQUELDAIndexSlotArray indexes = {},
                std::uint8_t secondaryIndexes = 0, const std::string& password = {},
                std::int32_t indexPageSize = 4096, std::int32_t blobBlockSize = 512);
    void Open();
    // Writes every dirty buffer and header.
    void Flush();
    void Close();
    void UsePassword(const std::string& password);

    std::string DataName() const { return dir_.file(name_ + ".dat"); }
    std::string IndexName() const { return dir_.file(name_ + ".idx"); }
    std::string BlobName() const { return dir_.file(name_ + ".blb"); }

    // Appends a record with the given ID; returns its number.
    std::int32_t Append(std::int32_t id);

    // --- TQUELDATableFileOwner ---
    std::string TableName() const override { return name_; }
    std::string ProperDatabaseName() const override { return dir_.path(); }
    bool IsRemote() const override { return false; }
    bool InTransaction() const override { return false; }
    bool WrittenTo() const override { return writtenTo_; }
    void SetWrittenTo(bool v) override { writtenTo_ = v; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return true; }
    const TQUELDAEngineSettings& EngineSettings() const override { return settings; }
    TMD5Digest SignatureDigest() const override { return signature; }
    bool Encrypted() const override { return data.Encrypted(); }
    void Encrypt(void* buffer, std::uint32_t size) override;
    void Decrypt(void* buffer, std::uint32_t size) override;
    void VerifyDigest(const TMD5Digest& digest) override;
    std::int32_t IndexPageSize() const override { return data.IndexPageSize(); }
    std::int32_t BlobBlockSize() const override { return data.BlobBlockSize(); }
    const TQUELDAFieldDefinition* FieldDefinitionByNumber(std::uint16_t n) override
    {
        return data.GetFieldDefinitionByNumber(n);
    }

    // The password check value stored in an encrypted table's header.
    static TMD5Digest CheckValue(const std::string& password);

    TQUELDAEngineSettings settings;
    TMD5Digest signature;
    TQUELDAFileServices services;
    TQUELDADataFile data;
    TQUELDAIndexFile index;
    TQUELDABlobFile blob;

private:
    const TempDir& dir_;
    std::string name_;
    bool writtenTo_ = false;
    bool hasCipher_ = false;
    std::string password_;
    BlowfishContext cipher_{};
};

// The T1 table: ID INTEGER, Name VARCHAR(20).
std::vector<TQUELDAFieldDefinition> T1Fields();

// Patches bytes of a file in place.
void PatchFile(const std::string& name, std::size_t offset, const std::string& bytes);

} // namespace kvx::test
