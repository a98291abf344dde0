// Helpers of the statement execution tests: run one statement text through
// a statement manager (with optional parameters), report what it raises,
// read a table's rows through the storage cursor, and snapshot a table's
// files byte for byte.
#pragma once

#include "tests/engine/sql/SqlFixture.h"

#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::test {

// Parameter values of one execution, built value by value.
struct SqlParameters {
    std::vector<std::uint8_t> Bytes;
    std::vector<std::string> Blobs;
    std::vector<TQUELDAFieldDefinition> Definitions;

    SqlParameters& Integer(std::int32_t value);
    SqlParameters& Float(double value);
    // A DECIMAL: the currency value (x 10,000) with that many decimals.
    SqlParameters& Decimal(std::int64_t currency, int decimals);
    SqlParameters& Text(const std::string& text, std::size_t size = 64);
    SqlParameters& Null(std::uint8_t dataType, std::uint16_t size);
};

// Prepares and executes; returns RowsAffected. Engine errors pass on.
std::int32_t ExecuteSql(TQUELDADatabaseManager& database, const std::string& sql,
                        const SqlParameters* parameters = nullptr, std::int32_t* parametersCount = nullptr);
// The engine error that preparing or executing raises (Code 0: none).
RaisedError ExecuteSqlError(TQUELDADatabaseManager& database, const std::string& sql,
                            const SqlParameters* parameters = nullptr);

// What one statement produced: RowsAffected, and for a SELECT its result
// rows (as StoredRows gives them), or the engine error it raised.
struct SqlOutcome {
    std::int32_t RowsAffected = 0;
    std::vector<std::string> Rows;
    RaisedError Error;
};
SqlOutcome RunSql(TQUELDADatabaseManager& database, const std::string& sql, const SqlParameters* parameters = nullptr);

// The rows of an open cursor from its first record, as StoredRows gives them.
std::vector<std::string> CursorRowTexts(TQUELDACursor& cursor);

// Every record of the table in primary index order, each field as text
// ("NULL" for a blank field; a BLOB as its bytes), fields joined by "|".
std::vector<std::string> StoredRows(TQUELDADatabaseManager& database, const std::string& table);

// The bytes of the table's data, index and BLOB files ("" for a missing one).
std::string TableFileBytes(const TempDir& dir, const std::string& table);

} // namespace kvx::test
