// Tables of the server tests: the "Adressen" table (ID, Name, Ort, Notiz
// memo; a unique primary index on ID and a case-blind index "ByName" on
// Name) created in a database folder by a local session, as an
// administrator would lay it out before the server serves it.
#pragma once

#include "engine/foundation/manager/EngineManager.h"
#include "platform/rtl/ByteIO.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "engine/storage/tablefiles/TableStructure.h"

#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

inline TQUELDAFieldDefinition ServerTableField(std::uint16_t Number, const std::string& Name, std::uint8_t Type,
                                               std::uint16_t Length = 0, std::uint8_t SubType = 0)
{
    TQUELDAFieldDefinition field;
    field.FieldNum = Number;
    field.FieldName = Name;
    field.DataType = Type;
    field.Length = Length;
    field.SubType = SubType;
    return field;
}

// The fields and indexes of "Adressen".
inline std::vector<TQUELDAFieldDefinition> AdressenFields()
{
    return {ServerTableField(1, "ID", QUELDA_TYPE_INTEGER), ServerTableField(2, "Name", QUELDA_TYPE_STRING, 20),
            ServerTableField(3, "Ort", QUELDA_TYPE_STRING, 20),
            ServerTableField(4, "Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO)};
}

inline TQUELDAIndexSlotArray AdressenIndexes()
{
    TQUELDAIndexSlotArray indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyFields[0] = 1;
    indexes[1].IndexName = "ByName";
    indexes[1].KeyCaseInsensitive = true;
    indexes[1].KeyFieldCount = 1;
    indexes[1].KeyFields[0] = 2;
    return indexes;
}

// Creates the table in Folder (a database folder) with a session of its own.
inline void CreateAdressenTable(const std::string& Folder, const std::string& Name = "Adressen")
{
    TQUELDAEngineManager& engine = GetEngineManager();
    auto session = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
    auto& database =
        static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Setup", Folder, false, false, false));
    std::vector<TQUELDAFieldDefinition> fields = AdressenFields();
    TQUELDAIndexSlotArray indexes = AdressenIndexes();
    CheckTableStructure({database.ProperDatabaseName(), Name}, 0, false, {}, 4096, 512, fields, 1, indexes, false);
    TQUELDATableManager* table = database.CreateTable(Name, 0, 1, 0, false, {}, "Adressen", 4096, 512, 0, fields,
                                                      1, indexes, false, false, false);
    database.CloseTable(table, false, false, false, false);
    session->CloseDatabase(&database, false);
}

// One row of "Adressen".
struct AdressenRow {
    std::int32_t ID = 0;
    std::string Name;
    std::string Ort;
    std::string Notiz;
};

// Writes the row's fields into a record buffer prepared by InitRecord (and
// its memo through an opened BLOB when it has one).
inline void PutAdressenRow(TQUELDACursor& Cursor, TQUELDARecordWriter& Writer, std::uint8_t* Record,
                           const AdressenRow& Row)
{
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, Row.ID);
    Writer.PutField(1, Record, value);
    Writer.PutField(2, Record, reinterpret_cast<const std::uint8_t*>(Row.Name.c_str()));
    Writer.PutField(3, Record, reinterpret_cast<const std::uint8_t*>(Row.Ort.c_str()));
    if (!Row.Notiz.empty()) {
        std::uint32_t size = 0;
        Cursor.OpenBlob(4, Record, TQUELDACursor::BlobModeReadWrite, false, false, size);
        Cursor.PutBlob(4, Record, 0, Row.Notiz.data(), static_cast<std::uint32_t>(Row.Notiz.size()), false);
    }
}

// Appends the rows to the table in Folder with a local session.
inline void FillAdressen(const std::string& Folder, const std::vector<AdressenRow>& Rows,
                         const std::string& Name = "Adressen")
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto& database =
        static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Setup", Folder, false, false, false));
    {
        TQUELDACursorDatabaseLink link(database);
        TQUELDACursor cursor(link);
        cursor.SetTableName(Name);
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        for (const AdressenRow& row : Rows) {
            writer.InitRecord(record.data());
            PutAdressenRow(cursor, writer, record.data(), row);
            writer.AppendRecord(record.data());
        }
        cursor.CloseCursor();
    }
    session->CloseDatabase(&database, false);
}

// Rows 1 .. Count named "Name <i>" in "Ort <i mod 3>".
inline std::vector<AdressenRow> NumberedAdressen(std::int32_t Count)
{
    std::vector<AdressenRow> rows;
    for (std::int32_t i = 1; i <= Count; ++i)
        rows.push_back({i, "Name " + std::to_string(i), "Ort " + std::to_string(i % 3), {}});
    return rows;
}

} // namespace kvx::test
