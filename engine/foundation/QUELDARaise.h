// Raising of engine errors from the file, cache, copy and lock layers.
// Every failure there ends in QUELDARaiseError with its engine code and the
// database and table names that the error text names.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <string>

// The engine failure raised by these layers: its code and context names.
class EQUELDAEngineFailure : public rtl::Exception {
public:
    EQUELDAEngineFailure(std::uint16_t code, std::string databaseName, std::string tableName);
    std::uint16_t ErrorCode() const { return FErrorCode; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    const std::string& TableName() const { return FTableName; }

private:
    std::uint16_t FErrorCode;
    std::string FDatabaseName;
    std::string FTableName;
};

// Raises engine error `code`; never returns.
[[noreturn]] void QUELDARaiseError(std::uint16_t code, const std::string& databaseName = {},
                                   const std::string& tableName = {});
