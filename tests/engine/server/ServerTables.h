// Tables of the server tests: the "Adressen" table (ID, Name, Ort, Notiz
// memo; a unique primary index on ID and a case-blind index "ByName" on
// Name) created in a database folder by a local session, as an
// administrator would lay it out before the server serves it.
#pragma once

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"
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

} // namespace kvx::test
