// Test fixture of the table and database manager tests.
#include "tests/engine/storage/SessionFixture.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/TableStructure.h"

#include <fstream>
#include <iterator>

namespace kvx::test {

// Builds the tables the manager tests work on, then changes and reads them below the cursor.
// NewStorageSession brings up the process-wide engine first, OpenFolder makes a folder a database
// of that session, and CreateKundenTable leaves a closed table there for a test to open.
// AppendRecord and ReadRecordID share one layout of the ID field: a flag byte, then four value
// bytes, lowest first.
void InitializeEngine()
{
    TQUELDAEngineManager& engine = GetEngineManager();
    if (!engine.Initialized())
        engine.Initialize("quelda.lck");
}

std::unique_ptr<TQUELDASessionManager> NewStorageSession()
{
    InitializeEngine();
    return std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
}

TQUELDADatabaseManager& OpenFolder(TQUELDASessionManager& session, const std::string& folder)
{
    // The cast is unchecked and relies on the factory NewStorageSession passes in; a session with
    // another kind of database manager must not be used here.
    return static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("Adressen", folder, false, false, false));
}

namespace {

TQUELDAFieldDefinition MakeField(std::uint16_t number, const std::string& name, std::uint8_t type,
                                 std::uint16_t length, std::uint8_t subType)
{
    TQUELDAFieldDefinition d;
    d.FieldNum = number;
    d.FieldName = name;
    d.DataType = type;
    d.Length = length;
    d.SubType = subType;
    return d;
}

} // namespace

void CreateKundenTable(TQUELDADatabaseManager& db, const std::string& name, bool withMemo,
                       const std::string& password)
{
    std::vector<TQUELDAFieldDefinition> fields{MakeField(1, "ID", QUELDA_TYPE_INTEGER, 0, 0),
                                               MakeField(2, "Name", QUELDA_TYPE_STRING, 20, 0)};
    if (withMemo)
        fields.push_back(MakeField(3, "Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO));
    TQUELDAIndexSlotArray indexes{};
    const bool encrypted = !password.empty();
    // Must run before CreateTable and with the same sizes and password, since it completes the
    // field and index definitions handed on there.
    CheckTableStructure({db.ProperDatabaseName(), name}, 0, encrypted, password, 4096, 512, fields, 0, indexes,
                        false);
    TQUELDATableManager* tm = db.CreateTable(name, 0, 1, 0, encrypted, password, "Testtabelle", 4096, 512, 0,
                                             fields, 0, indexes, false, false, false);
    db.CloseTable(tm, false, false, false, false);
}

void AppendRecord(TQUELDATableManager& tm, std::int32_t id)
{
    TQUELDARecord* record = nullptr;
    tm.DataFile().AllocateRecord(nullptr, record);
    record->SetID(tm.GetNextRecordID());
    const TQUELDAFieldDefinition* field = tm.DataFile().GetFieldDefinitionByPos(1);
    // The flag byte sits at the offset and the value starts one byte later: an id of 258 gives 1,
    // then 2, 1, 0, 0.
    record->BufferForChange()[field->Offset] = 1;
    for (int i = 0; i < 4; ++i)
        record->BufferForChange()[field->Offset + 1 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(id) >> (8 * i));
    tm.IncRecordCount();
    tm.PutRecord(record);
    // The record is already handed back here, so `first` is not stored in it.
    if (tm.BlobFieldCount() > 0) {
        TQUELDAPage* page = nullptr;
        tm.IndexFile().AllocatePage(nullptr, 0, page);
        tm.PutPage(page);
        std::int32_t first = 0;
        tm.BlobFile().WriteValue(nullptr, 0, tm.GetNextBlobSignature(), "Notiz " + std::to_string(id), first);
    }
    tm.FlushBuffers(false, true, false, false, false);
}

std::int32_t ReadRecordID(TQUELDATableManager& tm, std::int32_t number)
{
    TQUELDARecord* record = nullptr;
    tm.GetRecord(nullptr, number, false, 0, record);
    const TQUELDAFieldDefinition* field = tm.DataFile().GetFieldDefinitionByPos(1);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(record->Buffer()[field->Offset + 1 + i]) << (8 * i);
    tm.PutRecord(record);
    return static_cast<std::int32_t>(value);
}

std::vector<std::string> TableFileBytes(const TempDir& dir, const std::string& name)
{
    std::vector<std::string> result;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
        // A file that does not exist yields an empty string, so the result keeps three entries in
        // the order data, index, BLOB.
        std::ifstream f(dir.file(name + ext), std::ios::binary);
        result.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return result;
}

} // namespace kvx::test
