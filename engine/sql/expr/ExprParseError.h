// How the expression parser reports a parse error: one engine error with the
// parser's code (11949 SQL, 10051 filter, 11309 import line), the message,
// the position and the database and table names.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <string>

// The parse error as this layer raises it until the engine manager's error
// class is available below it.
class EQUELDAExprParseError : public rtl::Exception {
public:
    EQUELDAExprParseError(std::uint16_t code, std::string message, std::int32_t line,
                          std::int32_t column, std::string tableName, std::string databaseName)
        : rtl::Exception(message), ErrorCode(code), ErrorMessage(std::move(message)),
          ErrorLine(line), ErrorColumn(column), ErrorTableName(std::move(tableName)),
          ErrorDatabaseName(std::move(databaseName)) {}

    std::uint16_t ErrorCode;
    std::string ErrorMessage;
    std::int32_t ErrorLine;
    std::int32_t ErrorColumn;
    std::string ErrorTableName;
    std::string ErrorDatabaseName;
};

// Raises the parse error; never returns.
[[noreturn]] void RaiseExprParseError(std::uint16_t code, const std::string& message,
                                      std::int32_t line, std::int32_t column,
                                      const std::string& tableName, const std::string& databaseName);
