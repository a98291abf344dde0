// Sort compares of the engine unit.
#include "engine/foundation/locks/Compares.h"

#include "engine/foundation/files/FileRegistry.h"
#include "engine/foundation/locks/LockManager.h"

// Orders table managers by name, through the file-name comparison, or by the ID their lock
// managers carry.
int CompareTableManagerName(const std::string& tableManagerName, const std::string& tableName)
{
    return QUELDACompareFileName(tableManagerName, tableName);
}

int CompareTableLockOrder(const TQUELDATableLockManager* a, const TQUELDATableLockManager* b)
{
    // Null counts as 0; registered IDs start at 1.
    const std::int32_t idA = a ? a->TableID() : 0;
    const std::int32_t idB = b ? b->TableID() : 0;
    return idA < idB ? -1 : idA > idB ? 1 : 0;
}
