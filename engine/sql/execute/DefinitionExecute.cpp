// Execution of the table definition and maintenance statements (CREATE
// TABLE ... DROP INDEX): each sets the result cursor's open mode, applies IF
// EXISTS or IF NOT EXISTS, routes the table operation's progress and
// data-lost events to the statement manager and calls one table operation
// of the storage layer. A cursor opened here is closed again on every path;
// storage errors pass through unchanged. Every statement here but CREATE
// TABLE, EXPORT and IMPORT is refused while the database has a transaction
// in progress, before its table is opened (the storage layer's transaction
// check).
#include "engine/sql/manager/QueryManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "engine/storage/maintenance/Upgrade.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/EngineFileNames.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/Win1252.h"

namespace {

std::string CharSetMembers(const TQUELDACharSet& set)
{
    std::string members;
    for (std::size_t c = 0; c < set.size(); ++c)
        if (set.test(c))
            members += static_cast<char>(c);
    return members;
}

// The table options the statement gives (or, for ALTER TABLE, keeps): the
// text-index parameters only when the statement set one of them.
TQUELDATableOptions StatementTableOptions(const TQUELDAQueryManager& query)
{
    TQUELDATableOptions options;
    options.LocaleID = query.FLocaleID;
    options.UserMajorVersion = query.FUserMajorVersion;
    options.UserMinorVersion = query.FUserMinorVersion;
    options.Encrypted = query.FEncrypted;
    options.Password = query.FEncryptionPassword;
    options.Description = query.FDescription;
    options.IndexPageSize = query.FIndexPageSize;
    options.BlobBlockSize = query.FBlobBlockSize;
    options.LastAutoIncID = query.FLastAutoInc;
    if (query.FStopWordsSet || query.FSpaceCharsSet || query.FIncludeCharsSet) {
        std::vector<std::string> stopWords;
        for (int i = 0; i < query.FStopWords.Count(); ++i)
            stopWords.push_back(query.FStopWords[i]);
        options.TextIndexStopWords = std::move(stopWords);
    }
    if (query.FSpaceCharsSet)
        options.TextIndexSpaceChars = CharSetMembers(query.FSpaceChars);
    if (query.FIncludeCharsSet)
        options.TextIndexIncludeChars = CharSetMembers(query.FIncludeChars);
    return options;
}

// The base name of a table name that may carry a folder or database part.
std::string DefinitionBaseTableName(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\:");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

TQUELDATableManager& ExecutedTableOf(TQUELDACursor& cursor)
{
    return static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
}

bool DefinitionIndexExists(TQUELDATableManager& table, const std::string& name)
{
    const std::string wanted = kvx::TrimBlanks(name);
    for (std::uint8_t pos = 1; pos <= table.IndexCount(); ++pos)
        if (rtl::SameText(kvx::TrimBlanks(table.IndexFile().GetIndexDefinition(pos).IndexName), wanted))
            return true;
    return false;
}

// A file of EXPORT or IMPORT on a server session must lie in the database's
// own folder: a plain file name without folder, drive or parent reference.
bool PlainTransferFileName(const std::string& file)
{
    if (file.empty() || file.find_first_of("/\\:") != std::string::npos)
        return false;
    return file != "." && file != "..";
}

// The file of EXPORT or IMPORT: a name without a folder lies in the
// database's folder.
std::string TransferFilePath(TQUELDADatabaseManager& database, const std::string& file)
{
    if (!file.empty() && (file[0] == '/' || file.find(':') != std::string::npos))
        return file;
    return AddTrailingBackslash(database.Directory()) + file;
}

} // namespace

void TQUELDAQueryManager::ExecuteDefinitionStatement()
{
    FRowsAffected = 0;
    TQUELDADatabaseManager& database = *FResultDatabaseManager;
    TQUELDACursor& cursor = *FResultCursor;
    const std::string tableName = cursor.TableName();
    const auto missing = [&] {
        return FOnlyIfExists && !database.TableExists(tableName, false, false);
    };
    const auto progress = [this](std::uint16_t percent) { DoProgress(percent); };
    const auto dataLost = [this](std::uint8_t cause, const std::string& context, bool& continueIt,
                                 bool& stopAsking) { DoDataLost(cause, context, continueIt, stopAsking); };
    const auto openCursor = [&cursor](bool exclusive) {
        cursor.SetExclusive(exclusive);
        cursor.SetTemporary(false);
        cursor.SetResultSet(false);
        cursor.OpenCursor();
    };

    switch (FQueryType) {
    case qtCreateTable: {
        cursor.SetSystemOpen(false);
        if (FOnlyIfNotExists && database.TableExists(tableName, false, false))
            return;
        TQUELDATableOptions options = StatementTableOptions(*this);
        std::vector<TQUELDAFieldDefinition> fields(FFieldDefinitions.begin() + 1,
                                                   FFieldDefinitions.begin() + 1 + FFieldCount);
        TQUELDAIndexSlotArray indexes = IndexDefinitions();
        TQUELDATableManager& created = CreateTableFiles(database, tableName, cursor.ErrorTableName(), options, false,
                                                        fields, FIndexCount, indexes);
        database.CloseTable(&created, false, false, false, false);
        return;
    }
    case qtCreateIndex: {
        // Refused before the table is opened: an exclusive opening would
        // hold it in the transaction.
        database.CheckTransaction(tableName);
        cursor.SetSystemOpen(false);
        openCursor(false);
        kvx::TScopeGuard close([&cursor] { cursor.CloseCursor(); });
        const TQUELDAIndexDefinition& definition = IndexDefinitions()[FIndexCount];
        if (FOnlyIfNotExists && DefinitionIndexExists(ExecutedTableOf(cursor), definition.IndexName)) {
            close.Release();
            return;
        }
        cursor.CloseCursor();
        openCursor(true);
        TQUELDAIndexMaintenance maintenance(cursor, ExecutedTableOf(cursor));
        maintenance.OnProgress = progress;
        maintenance.ProgressStep = ProgressPercent();
        // A colliding key is offered to the statement's data-lost handler;
        // without one it is a key violation (no record is dropped unasked).
        // A build the handler stopped made no index: that is reported too.
        bool stopped = false;
        if (FStatementManager->OnDataLost)
            maintenance.OnDataLost = [&](std::uint8_t cause, const std::string& context, bool& continueIt,
                                         bool& stopAsking) {
                dataLost(cause, context, continueIt, stopAsking);
                stopped = stopped || !continueIt;
            };
        maintenance.AddSecondaryIndex(definition, false);
        if (stopped)
            GetEngineManager().RaiseError(QUELDA_KEYVIOL, cursor.ErrorContext({.IndexName = definition.IndexName}));
        close.Release();
        return;
    }
    case qtAlterTable: {
        if (!FStructureAltered || missing())
            return;
        std::vector<TQUELDAFieldDefinition> fields(FFieldDefinitions.begin() + 1,
                                                   FFieldDefinitions.begin() + 1 + FFieldCount);
        // What cannot be carried over is offered to the statement's
        // data-lost handler; without one the storage layer's rule holds.
        TQUELDADataLostEvent lost;
        if (FStatementManager->OnDataLost)
            lost = dataLost;
        AlterTable(*FResultDatabaseLink, tableName, StatementTableOptions(*this), FNoBackups, std::move(fields),
                   FIndexCount, IndexDefinitions(), ProgressPercent(), progress, lost);
        return;
    }
    case qtEmptyTable: {
        if (missing())
            return;
        database.CheckTransaction(tableName);
        openCursor(true);
        kvx::TScopeGuard close([&cursor] { cursor.CloseCursor(); });
        FRowsAffected = cursor.RecordCount();
        EmptyTable(cursor);
        close.Release();
        return;
    }
    case qtOptimizeTable:
        if (missing())
            return;
        FRowsAffected = OptimizeTable(*FResultDatabaseLink, tableName, FResultIndexName, FNoBackups,
                                      ProgressPercent(), progress);
        return;
    case qtExportTable:
    case qtImportTable: {
        // On a server the file stays inside the database's own folder.
        if (SessionManager()->GetIsServer() && !PlainTransferFileName(FResultFile))
            ExecuteError("The file " + FResultFile + " must be in the database's own folder");
        // An export never writes over one of the engine's own files.
        const std::string transferPath = NormalizePathDelimiters(FResultFile);
        if (FQueryType == qtExportTable &&
            IsEngineFileName(GetEngineManager().Settings(), transferPath.substr(transferPath.find_last_of('/') + 1)))
            ExecuteError("The file " + FResultFile + " is one of the database's own files");
        if (missing())
            return;
        cursor.SetSystemOpen(false);
        openCursor(FResultExclusive);
        kvx::TScopeGuard close([&cursor] { cursor.CloseCursor(); });
        const std::string file = TransferFilePath(database, FResultFile);
        std::vector<const TQUELDAFieldDefinition*> fields;
        const bool headerNames = FQueryType == qtImportTable && FHeaders;
        if (!headerNames) {
            if (FFields) {
                for (int i = 0; i < FFields->Count(); ++i)
                    fields.push_back(cursor.GetFieldDefinitionByName((*FFields)[i]));
            } else {
                for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
                    fields.push_back(cursor.GetFieldDefinitionByPos(i));
            }
        }
        if (FQueryType == qtExportTable) {
            cursor.SetToBegin();
            FRowsAffected = ExportTable(cursor, file, FDelimiter, fields, FDateFormat, FTimeFormat, FDecSeparator,
                                        FHeaders, ProgressPercent(), progress);
        } else {
            FRowsAffected = ImportTable(cursor, file, FDelimiter, fields, FDateFormat, FTimeFormat, FDecSeparator,
                                        FHeaders, ProgressPercent(), progress);
        }
        close.Release();
        return;
    }
    case qtVerifyTable:
    case qtRepairTable: {
        if (missing())
            return;
        TQUELDARepairOptions options;
        options.VerifyOnly = FQueryType == qtVerifyTable;
        options.ForceIndexRebuild = FQueryType == qtRepairTable && FForceIndexRebuild;
        options.ProgressStep = ProgressPercent();
        options.OnLog = [this](const std::string& line) { DoLog(line); };
        options.OnSteppedProgress = [this](const std::string& step, std::uint16_t percent) {
            DoSteppedProgress(step, percent);
        };
        RepairTable(*FResultDatabaseLink, tableName, options);
        return;
    }
    case qtUpgradeTable: {
        if (missing())
            return;
        TQUELDAUpgradeOptions options;
        options.ProgressStep = ProgressPercent();
        options.OnLog = [this](const std::string& line) { DoLog(line); };
        options.OnSteppedProgress = [this](const std::string& step, std::uint16_t percent) {
            DoSteppedProgress(step, percent);
        };
        UpgradeTable(*FResultDatabaseLink, tableName, options);
        return;
    }
    case qtDropTable:
        if (missing())
            return;
        DeleteClosedTable(database, tableName);
        return;
    case qtRenameTable:
        if (missing())
            return;
        // A new name with a folder part is refused by the rename, not cut
        // down to a table of this database.
        RenameClosedTable(database, tableName, FNewResultTableName);
        return;
    case qtDropIndex: {
        if (missing())
            return;
        database.CheckTransaction(tableName);
        openCursor(true);
        kvx::TScopeGuard close([&cursor] { cursor.CloseCursor(); });
        TQUELDATableManager& table = ExecutedTableOf(cursor);
        TQUELDAIndexMaintenance maintenance(cursor, table);
        if (rtl::SameText(FResultIndexName, "PRIMARY")) {
            if (!FOnlyIfExists || !table.AutoPrimaryIndex())
                maintenance.DeleteIndex("");
        } else if (!FOnlyIfExists || DefinitionIndexExists(table, FResultIndexName)) {
            maintenance.DeleteIndex(FResultIndexName);
        }
        close.Release();
        return;
    }
    default:
        return;
    }
}

void TQUELDAQueryManager::ExecuteTransactionStatement()
{
    FRowsAffected = 0;
    TQUELDADatabaseManager& database = *DatabaseManager();
    const std::string name = database.ProperDatabaseName();
    switch (FQueryType) {
    case qtStartTransaction: {
        if (database.InTransaction())
            ExecuteError("Transaction already in progress for " + name + " database");
        std::vector<std::string> tables;
        if (FTransactionTables)
            for (int i = 0; i < FTransactionTables->Count(); ++i)
                tables.push_back(DefinitionBaseTableName((*FTransactionTables)[i]));
        database.StartTransaction(false, tables);
        return;
    }
    case qtRollback:
        if (!database.InTransaction())
            ExecuteError("No transaction in progress for " + name + " database");
        database.RollbackTransaction(false);
        return;
    case qtCommit:
        if (!database.InTransaction())
            ExecuteError("No transaction in progress for " + name + " database");
        database.CommitTransaction(FCommitFlush, true, false);
        return;
    default:
        return;
    }
}
