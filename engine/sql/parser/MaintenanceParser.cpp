// The maintenance and transaction statement readers of the query manager:
// EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME
// TABLE, DROP INDEX, START TRANSACTION, ROLLBACK and COMMIT.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/os/Paths.h"
#include "engine/sql/manager/StatementManager.h"

// Reads the maintenance and transaction statements into flags and names on the query manager. The
// table statements begin with this shared reader, which takes an optional IF EXISTS and the table
// name, then read their own clauses and finish with ParseEndOfStatement. EMPTY, VERIFY, UPGRADE
// and DROP TABLE have nothing beyond that shared part. EXPORT and IMPORT differ only in TO or FROM
// and pass on to ParseTransferOptions, which also ends the statement for them. Optional clauses
// are accepted only in the order in which they are tested.
void TQUELDAQueryManager::ParseMaintenanceTable()
{
    ParseIfExists();
    FResultTableName = ParseTableName();
}

void TQUELDAQueryManager::ParseEmptyTable()
{
    ParseMaintenanceTable();
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseVerifyTable()
{
    ParseMaintenanceTable();
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseUpgradeTable()
{
    ParseMaintenanceTable();
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseDropTable()
{
    ParseMaintenanceTable();
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseRepairTable()
{
    TQUELDAExprParser& p = Parser();
    ParseMaintenanceTable();
    if (p.CheckTokenSymbol("FORCEINDEXREBUILD")) {
        FForceIndexRebuild = true;
        p.NextToken();
    }
    ParseEndOfStatement();
}

// The index after ON is optional and must come before NOBACKUP; without ON, FResultIndexName is
// not touched.
void TQUELDAQueryManager::ParseOptimizeTable()
{
    TQUELDAExprParser& p = Parser();
    ParseMaintenanceTable();
    if (p.CheckTokenSymbol("ON")) {
        p.NextToken();
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("index name", false);
        FResultIndexName = p.TokenAsString();
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOBACKUP")) {
        FNoBackups = true;
        p.NextToken();
    }
    ParseEndOfStatement();
}

// IF EXISTS applies to the table being renamed; the new name is read on its own and takes no such
// clause.
void TQUELDAQueryManager::ParseRenameTable()
{
    TQUELDAExprParser& p = Parser();
    ParseMaintenanceTable();
    p.ErrorIfNotSymbol("TO");
    p.NextToken();
    FNewResultTableName = ParseTableName();
    ParseEndOfStatement();
}

// The index is written after its table, as in DROP INDEX IF EXISTS t.i. The part from the dot on
// is optional, and without it FResultIndexName is not set here.
void TQUELDAQueryManager::ParseDropIndex()
{
    TQUELDAExprParser& p = Parser();
    ParseMaintenanceTable();
    if (p.SkipToken('.')) {
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("index name", false);
        FResultIndexName = p.TokenAsString();
        p.NextToken();
    }
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseExportTable()
{
    TQUELDAExprParser& p = Parser();
    ParseMaintenanceTable();
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        FResultExclusive = true;
        p.NextToken();
    }
    p.ErrorIfNotSymbol("TO");
    p.NextToken();
    // Also reads the end of the statement, so nothing may be parsed after this call.
    ParseTransferOptions();
}

void TQUELDAQueryManager::ParseImportTable()
{
    TQUELDAExprParser& p = Parser();
    ParseMaintenanceTable();
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        FResultExclusive = true;
        p.NextToken();
    }
    p.ErrorIfNotSymbol("FROM");
    p.NextToken();
    ParseTransferOptions();
}

// The file of EXPORT and IMPORT and the options that follow it.
void TQUELDAQueryManager::ParseTransferOptions()
{
    TQUELDAExprParser& p = Parser();
    if (!p.TokenIsSymbol())
        p.ExpectedExpressionError("file name", false);
    FResultFile = NormalizePathDelimiters(p.TokenAsString());
    p.NextToken();
    // These four calls fix the order of the options: DELIMITER, WITH HEADERS, COLUMNS, then the
    // formats. COLUMNS written before DELIMITER would leave DELIMITER unread.
    ParseDelimiterOption();
    ParseHeadersOption();
    ParseColumnsOption();
    ParseFormatOptions();
    ParseEndOfStatement();
}

// Must be called while the option's keyword is still the current token, because it skips that
// token first. The value has to be a string constant.
char TQUELDAQueryManager::ParseCharacterOption()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    ExprTreePtr value = p.ParseExpression8(0);
    Verifier().CheckTypes(*value, DataTypes({dtString}), SubTypes({dstNone}), false);
    Verifier().CheckConstantTokenType(*value);
    const std::string text = value->FIsNull ? std::string() : value->ValueAsString();
    // Only the first character counts: ';|' gives ';'. A null or empty string gives the zero
    // character.
    return text.empty() ? '\0' : text[0];
}

void TQUELDAQueryManager::ParseDelimiterOption()
{
    if (Parser().CheckTokenSymbol("DELIMITER"))
        FDelimiter = ParseCharacterOption();
}

void TQUELDAQueryManager::ParseHeadersOption()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("WITH"))
        return;
    p.NextToken();
    p.ErrorIfNotSymbol("HEADERS");
    p.NextToken();
    FHeaders = true;
}

void TQUELDAQueryManager::ParseColumnsOption()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("COLUMNS"))
        return;
    p.NextToken();
    p.ErrorIfNotSkipToken('(');
    // The list is created only when COLUMNS is written, so an unset pointer means that no columns
    // were named.
    if (!FFields)
        FFields = std::make_unique<rtl::TStringList>();
    do {
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("column name", false);
        FFields->Add(p.TokenAsString());
        p.NextToken();
    } while (p.SkipToken(','));
    p.ErrorIfNotSkipToken(')');
}

// DATE and TIME take string tokens that are stored as written; DECIMAL goes through
// ParseCharacterOption and keeps one character. The three must come in this order.
void TQUELDAQueryManager::ParseFormatOptions()
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("DATE")) {
        p.NextToken();
        if (!p.TokenIsString())
            p.ExpectedExpressionError("date format string", false);
        FDateFormat = p.TokenAsString();
        p.NextToken();
    }
    if (p.CheckTokenSymbol("TIME")) {
        p.NextToken();
        if (!p.TokenIsString())
            p.ExpectedExpressionError("time format string", false);
        FTimeFormat = p.TokenAsString();
        p.NextToken();
    }
    if (p.CheckTokenSymbol("DECIMAL"))
        FDecSeparator = ParseCharacterOption();
}

void TQUELDAQueryManager::ParseStartTransaction()
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("WITH")) {
        p.NextToken();
        // An existing list is emptied before use, so WITH a, b leaves exactly a and b in it,
        // without names from an earlier run.
        if (FTransactionTables)
            FTransactionTables->Clear();
        else
            FTransactionTables = std::make_unique<rtl::TStringList>();
        do {
            FTransactionTables->Add(ParseTableName());
        } while (p.SkipToken(','));
    }
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseRollback()
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("WORK"))
        p.NextToken();
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseCommit()
{
    TQUELDAExprParser& p = Parser();
    // WORK is optional and has no effect. It must come before FLUSH, which sets the same flag as
    // COMMIT FLUSH after INSERT, UPDATE or DELETE.
    if (p.CheckTokenSymbol("WORK"))
        p.NextToken();
    if (p.CheckTokenSymbol("FLUSH")) {
        FCommitFlush = true;
        p.NextToken();
    }
    ParseEndOfStatement();
}
