// Source tables: naming (table, database and correlation name) as the
// statement parsers set it.
#include "engine/sql/statements/SourceTable.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/Paths.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"

TQUELDASourceTable::TQUELDASourceTable(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

TQUELDASourceTable::~TQUELDASourceTable() = default;

bool TQUELDASourceTable::IsOpen() const
{
    return FCursor != nullptr && FCursor->IsOpen();
}

void TQUELDASourceTable::SetTableName(const std::string& Value)
{
    if (IsOpen())
        return;
    const std::string name = NormalizePathDelimiters(Value);
    if (name == FTableName)
        return;
    const std::string extension = GetEngineManager().Settings().DataExtension;
    TQUELDADatabaseManager* database = FQueryManager ? FQueryManager->DatabaseManager() : nullptr;
    const bool onServer = database != nullptr && database->SessionManager().GetIsServer();
    if (IsPathName(name)) {
        FTableName = ExtractFileBaseName(name, extension);
        const std::size_t slash = name.find_last_of("/:");
        const std::string directory = name.substr(0, slash + 1);
        if (onServer)
            FDatabaseName = StripBackslashes(directory);
        else if (IsMemoryDatabaseName(directory))
            FDatabaseName = "Memory";
        else
            FDatabaseName = RemoveTrailingBackslash(directory);
    } else {
        FTableName = RemoveFileExt(name, extension);
        if (database == nullptr)
            FDatabaseName.clear();
        else if (onServer)
            FDatabaseName = database->Name();
        else if (database->InMemory())
            FDatabaseName = "Memory";
        else
            FDatabaseName = database->Directory();
    }
    if (FAliasName.empty())
        FAliasName = FTableName;
}

void TQUELDASourceTable::SetAliasName(const std::string& Value)
{
    if (IsOpen() || Value == FAliasName)
        return;
    FAliasName = Value;
}
