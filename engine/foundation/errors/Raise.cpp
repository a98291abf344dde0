// Raising of engine errors from the file, cache, copy and lock layers.
#include "engine/foundation/errors/Raise.h"

#include "engine/foundation/manager/EngineManager.h"

void QUELDARaiseError(std::uint16_t code, const std::string& databaseName, const std::string& tableName)
{
    GetEngineManager().RaiseError(code, {}, {}, databaseName, tableName);
}
