// Test fixture of the storage tests.
#include "tests/engine/storage/TableFixture.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <fstream>

namespace kvx::test {

// Lets the storage tests create, open, flush and close a table's files without the real table
// manager. TTestTable passes itself to its three files as their owner, and they take the page
// sizes, the cipher and the password check from it. The data file leads: its header and field
// definitions supply the sizes and decide whether a BLOB file exists, so it is created and opened
// first and closed last.
TQUELDAFieldDefinition Field(const std::string& name, std::uint8_t type, std::uint16_t length, std::uint8_t subType)
{
    TQUELDAFieldDefinition d;
    d.FieldName = name;
    d.DataType = type;
    d.Length = length;
    d.SubType = subType;
    return d;
}

std::vector<TQUELDAFieldDefinition> T1Fields()
{
    std::vector<TQUELDAFieldDefinition> f{Field("ID", QUELDA_TYPE_INTEGER), Field("Name", QUELDA_TYPE_STRING, 20)};
    f[0].FieldNum = 1;
    f[1].FieldNum = 2;
    return f;
}

void PatchFile(const std::string& name, std::size_t offset, const std::string& bytes)
{
    // Opening for input as well as output keeps the existing bytes; output alone would truncate
    // the file. A missing file is not created.
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TTestTable::TTestTable(const TempDir& dir, std::string name)
    : signature(MD5String("GQQZFN_GPP")), data(services, *this), index(services, *this), blob(services, *this),
      dir_(dir), name_(std::move(name))
{
    // The file names are set here and not in the initialiser list, because dir_ and name_ are
    // declared after the three files and so are initialised later.
    settings.ApplyInitialLimits();
    data.SetFileName(DataName());
    index.SetFileName(IndexName());
    blob.SetFileName(BlobName());
}

TTestTable::~TTestTable()
{
    // A destructor that throws ends the process, so a failing flush or close is swallowed here. A
    // test that wants to see such an error must call Close itself.
    try {
        Close();
    } catch (...) {
    }
}

TMD5Digest TTestTable::CheckValue(const std::string& password)
{
    const TMD5Digest digest = MD5String(password);
    BlowfishContext c{};
    auto key = digest.Bytes();
    // The digest is both key and plaintext: the key schedule is set up first, then the same 16
    // bytes are encrypted in place. The local context keeps cipher_ untouched.
    BlowfishInit(c, key.data(), 16);
    BlowfishEncryptBuffer(c, key.data(), 16);
    return TMD5Digest::FromBytes(key);
}

void TTestTable::UsePassword(const std::string& password)
{
    const auto key = MD5String(password).Bytes();
    BlowfishInit(cipher_, key.data(), 16);
    hasCipher_ = true;
    password_ = password;
}

void TTestTable::Encrypt(void* buffer, std::uint32_t size)
{
    BlowfishEncryptBuffer(cipher_, buffer, size);
}

void TTestTable::Decrypt(void* buffer, std::uint32_t size)
{
    BlowfishDecryptBuffer(cipher_, buffer, size);
}

void TTestTable::VerifyDigest(const TMD5Digest& digest)
{
    // Without a prior UsePassword every digest is refused, as is one made from a different
    // password.
    if (!hasCipher_ || !(CheckValue(password_) == digest))
        GetEngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS,
                                      {.DatabaseName = ProperDatabaseName(), .TableName = TableName()});
}

void TTestTable::Create(std::vector<TQUELDAFieldDefinition> fields, TQUELDAIndexSlotArray indexes,
                        std::uint8_t secondaryIndexes, const std::string& password, std::int32_t indexPageSize,
                        std::int32_t blobBlockSize)
{
    const bool encrypted = !password.empty();
    CheckTableStructure({dir_.path(), name_}, 0, encrypted, password, indexPageSize, blobBlockSize, fields,
                        secondaryIndexes, indexes, false);
    // The cipher has to be in place before anything is written, and the check value stored below
    // is the one VerifyDigest recomputes from password_.
    if (encrypted)
        UsePassword(password);
    data.CreateFile();
    data.UpdateHeader(0, 0, 0, encrypted, encrypted ? CheckValue(password) : TMD5Digest{}, {}, indexPageSize,
                      blobBlockSize, 0);
    data.SetFieldDefinitions(fields);
    data.WriteHeader(true);
    data.WriteFieldDefinitions();
    data.InitializeBuffers();
    index.CreateFile();
    // Slot 0 is the primary index; with secondaryIndexes = 2 the loop adds slots 1 and 2.
    index.AddPrimaryIndex(indexes[0]);
    for (std::uint8_t i = 1; i <= secondaryIndexes; ++i)
        index.AddSecondaryIndex(indexes[i]);
    index.SetIndexDefinition(QUELDAFullTextIndexPos, indexes[QUELDAFullTextIndexPos]);
    index.WriteHeader(true);
    index.WriteIndexDefinitions(true);
    index.InitializeBuffers();
    if (data.BlobFieldCount() > 0) {
        blob.CreateFile();
        blob.WriteHeader(true);
        blob.InitializeBuffers();
    }
}

void TTestTable::Open()
{
    data.OpenFile();
    index.OpenFile();
    if (data.BlobFieldCount() > 0)
        blob.OpenFile();
}

void TTestTable::Flush()
{
    for (TQUELDABufferedFile* f : {static_cast<TQUELDABufferedFile*>(&data), static_cast<TQUELDABufferedFile*>(&index),
                                   static_cast<TQUELDABufferedFile*>(&blob)}) {
        if (!f->IsOpen())
            continue;
        // Buffers go before the header, which is told whether any were written. A table without
        // BLOB fields never opens its BLOB file, so the loop skips it.
        const bool wrote = f->FlushBuffers();
        f->WriteHeader(wrote);
    }
    if (data.IsOpen())
        data.WriteFieldDefinitions();
    if (index.IsOpen())
        index.WriteIndexDefinitions(false);
}

void TTestTable::Close()
{
    if (data.IsOpen())
        Flush();
    index.CloseFile();
    blob.CloseFile();
    data.CloseFile();
}

std::int32_t TTestTable::Append(std::int32_t id)
{
    TQUELDARecord* record = nullptr;
    data.AllocateRecord(nullptr, record);
    record->SetID(data.NextRecordID());
    TQUELDAFieldDefinition* field = data.GetFieldDefinitionByPos(1);
    record->BufferForChange()[field->Offset] = 1;
    // Only the low byte of the ID is written: 5 is stored as 5, but 300 as 44, so tests should
    // pass 0 to 255.
    record->BufferForChange()[field->Offset + 1] = static_cast<std::uint8_t>(id);
    data.IncRecordCount();
    // The number is read before PutRecord, after which the record is no longer this method's to
    // use. Nothing is flushed here; that is left to Flush or Close.
    const auto n = static_cast<std::int32_t>(record->Number());
    data.PutRecord(record);
    return n;
}

} // namespace kvx::test
