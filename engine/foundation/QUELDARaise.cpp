// Raising of engine errors from the file, cache, copy and lock layers.
#include "engine/foundation/QUELDARaise.h"

EQUELDAEngineFailure::EQUELDAEngineFailure(std::uint16_t code, std::string databaseName, std::string tableName)
    : rtl::Exception("Engine error " + std::to_string(code) +
                     (tableName.empty() ? std::string() : " (" + tableName + ")")),
      FErrorCode(code), FDatabaseName(std::move(databaseName)), FTableName(std::move(tableName))
{
}

void QUELDARaiseError(std::uint16_t code, const std::string& databaseName, const std::string& tableName)
{
    throw EQUELDAEngineFailure(code, databaseName, tableName);
}
