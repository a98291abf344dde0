// Sort compares of the engine unit that the storage core uses to keep its
// lists: table managers by name and by table-lock order. Each returns -1, 0
// or 1.
#pragma once

#include <string>

class TQUELDATableLockManager;

// Two table names, trimmed, ignoring case.
int CompareTableManagerName(const std::string& tableManagerName, const std::string& tableName);
// By table ID ascending; a table without a lock manager (nullptr) sorts first.
int CompareTableLockOrder(const TQUELDATableLockManager* a, const TQUELDATableLockManager* b);
