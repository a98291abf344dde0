// A source table of a statement: one table named in FROM or JOIN, the
// target of INSERT, UPDATE or DELETE, or a table named by LASTAUTOINC or
// IDENT_CURRENT. The parsers create it with its name, correlation name,
// output order and position; the preparation opens its cursor.
#pragma once

#include "engine/expr/ExprTree.h"
#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <string>

class TQUELDAQueryManager;
class TQUELDADatabaseManager;
class TQUELDACursor;

class TQUELDASourceTable : public TQUELDABaseObject {
public:
    explicit TQUELDASourceTable(TQUELDAQueryManager* Owner);
    ~TQUELDASourceTable() override;

    // The table name as written: ignored while the cursor is open. "\"
    // counts as a path delimiter like "/". A name with a directory (or a
    // drive) gives the file's base name without the data-file extension as
    // table name and the directory as database name ("Memory" for the
    // in-memory database; on a server the directory without leading and
    // trailing delimiters). A plain name loses the data-file extension and
    // names the statement's own database. A correlation name not yet set
    // becomes the table name.
    void SetTableName(const std::string& Value);
    // A different correlation name; ignored while the cursor is open.
    void SetAliasName(const std::string& Value);
    const std::string& TableName() const { return FTableName; }
    const std::string& AliasName() const { return FAliasName; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    bool IsOpen() const;

    TQUELDAQueryManager* FQueryManager;
    TQUELDADatabaseManager* FDatabaseManager = nullptr;
    TQUELDACursor* FCursor = nullptr; // opened by the preparation
    std::uint16_t FJoinOrder = 0;
    std::uint16_t FOutputOrder = 0;
    bool FExclusive = false;
    std::uint16_t FRecordSize = 0;
    bool FBeginOfTable = false;
    bool FEndOfTable = false;
    ExprTreePtr FJoinScanTokens;
    std::int32_t FLine = 0;
    std::int32_t FColumn = 0;

private:
    std::string FDatabaseName;
    std::string FTableName;
    std::string FAliasName;
};
