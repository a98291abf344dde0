// Creating a table from field definitions, index definitions and table
// options: the sizes rounded and checked, an existing table refused or
// replaced, the three files written through the database manager. The
// table cursor's CreateTable adds its own preconditions and state to this.
#pragma once

#include "engine/storage/tablefiles/TableStructure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TQUELDADatabaseManager;
class TQUELDATableManager;

// The table options of create (and alter).
struct TQUELDATableOptions {
    std::int32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    std::int32_t IndexPageSize = 4096;
    std::int32_t BlobBlockSize = 512;
    std::int32_t LastAutoIncID = 0;  // -1 is stored as 0
    std::optional<std::vector<std::string>> TextIndexStopWords;
    std::string TextIndexSpaceChars;    // members in ascending order; empty = default
    std::string TextIndexIncludeChars;  // likewise
};

// The page or block size rounded up to the next multiple of 8.
std::int32_t RoundUpToMultipleOf8(std::int32_t size);

// Creates the table `tableName` in `db` and returns its table manager, open
// exclusively. The option sizes are rounded up to multiples of 8, then the
// options and definitions are checked and completed in place (10015, 15878,
// 9492, 9487, 9498 and the field and index errors). An existing table gives
// 13060 unless overwriteExisting; then it is replaced. Errors name
// errorTableName when it is set. Raises the database manager's 11013 and
// the files' errors; no file is left behind by a failed create.
// In a remote database the server writes the files and the full-text
// parameters (request 470) and raises its errors.
// Writes the full-text parameters of the options into a new table (the
// engine's defaults where the options give none); nothing when the options
// give none at all. Raises the cursor's open and write errors.
void WriteCreatedTextIndexParams(TQUELDADatabaseManager& db, const std::string& tableName,
                                 const TQUELDATableOptions& options);

TQUELDATableManager& CreateTableFiles(TQUELDADatabaseManager& db, const std::string& tableName,
                                      const std::string& errorTableName, TQUELDATableOptions& options,
                                      bool overwriteExisting, std::vector<TQUELDAFieldDefinition>& fields,
                                      std::uint8_t numberOfIndexes, TQUELDAIndexSlotArray& indexes);
