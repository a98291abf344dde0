// Query manager: the extra tables that LASTAUTOINC and IDENT_CURRENT name.
#include "engine/sql/manager/QueryManager.h"

#include "engine/sql/statements/SourceTable.h"

#include <memory>

TQUELDABaseObject* TQUELDAQueryManager::AddExtraSourceTable(const std::string& TableName)
{
    auto table = std::make_unique<TQUELDASourceTable>(this);
    table->SetTableName(TableName);
    return FExtraTables.Append(std::move(table));
}
