// Raising of engine errors from the file, cache, copy and lock layers: a
// short form of the engine manager's RaiseError for the two context names
// these layers know, the database and the table (or file) name.
#pragma once

#include <cstdint>
#include <string>

// Raises engine error `code` through the engine manager; never returns.
[[noreturn]] void QUELDARaiseError(std::uint16_t code, const std::string& databaseName = {},
                                   const std::string& tableName = {});
