// Query manager: the result or target table of a statement. Opening its
// database (the session's private folder, a named or in-memory database, a
// folder, or the statement's own database) and a cursor on the table, and
// releasing both again.
#include "engine/sql/manager/QueryManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/Strings.h"
#include "engine/sql/manager/StagedResultTable.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"

namespace {

TQUELDADatabaseManager& AsDatabaseManager(TQUELDASessionDatabase* database)
{
    return static_cast<TQUELDADatabaseManager&>(*database);
}

} // namespace

void TQUELDAQueryManager::OpenResultTable()
{
    CloseResultCursor();
    TQUELDASessionManager& session = *SessionManager();
    TQUELDADatabaseManager& own = *DatabaseManager();
    const std::string& dataExtension = GetEngineManager().Settings().DataExtension;
    const std::string name = NormalizePathDelimiters(FResultTableName);
    const std::size_t slash = name.find_last_of("/:");
    const bool onServer = session.GetIsServer();
    std::string tableName;
    bool checkRights = false;

    if (kvx::TrimSpaces(name).empty()) {
        // Named when its table is made or a kept one is taken
        // (CreateResultTable).
        FResultDatabaseManager = &AsDatabaseManager(session.OpenPrivateDatabase());
    } else if (slash != std::string::npos) {
        const std::string directory = name.substr(0, slash + 1);
        if (onServer) {
            const std::string databaseName = StripBackslashes(directory);
            std::string path;
            session.DoGetPath(databaseName, path);
            FResultDatabaseManager =
                &AsDatabaseManager(session.OpenDatabase(databaseName, path, own.KeepTablesOpen(), false, true));
            checkRights = true;
        } else {
            const std::string folder = RemoveTrailingBackslashes(directory);
            if (IsMemoryDatabaseName(folder)) {
                std::string path;
                session.DoGetPath("Memory", path);
                FResultDatabaseManager =
                    &AsDatabaseManager(session.OpenDatabase("Memory", path, own.KeepTablesOpen(), false, false));
            } else {
                FResultDatabaseManager =
                    &AsDatabaseManager(session.OpenDatabase(folder, folder, own.KeepTablesOpen(), false, false));
            }
        }
        tableName = name.substr(slash + 1);
    } else {
        FResultDatabaseManager = &AsDatabaseManager(
            session.OpenDatabase(own.Name(), own.Directory(), own.KeepTablesOpen(), false, onServer));
        checkRights = onServer;
        tableName = name;
    }
    const std::string baseName = tableName.empty() ? std::string() : ExtractFileBaseName(tableName, dataExtension);
    if (checkRights && FQueryType == qtSelect) {
        // SELECT ... INTO makes its table, or replaces the one of its name.
        CheckEffectRights(*FResultDatabaseManager,
                          TableMakingEffect(FResultDatabaseManager->TableExists(baseName, false, false)));
    } else if (checkRights) {
        CheckStatementRights(*FResultDatabaseManager);
    }
    FResultDatabaseLink = std::make_unique<TQUELDACursorDatabaseLink>(*FResultDatabaseManager);
    FResultCursor = new TQUELDACursor(*FResultDatabaseLink);
    FResultIsOwnCursor = true;
    if (!baseName.empty())
        FResultCursor->SetTableName(baseName);
}

void TQUELDAQueryManager::NameTemporaryResult(const std::string& BaseName)
{
    FResultCursor->SetTableName(BaseName);
    FResultCursor->SetErrorTableName("query (" + BaseName + ")");
}

void TQUELDAQueryManager::CloseResultCursor()
{
    // Sorted rows still to come are appended through the cursor and its
    // writer: they go first.
    if (FSortedRows) {
        if (FResultCursor != nullptr)
            FResultCursor->SetPendingRows(nullptr);
        FSortedRows.reset();
    }
    FResultWriter.reset();
    if (FResultCursor && FResultIsOwnCursor) {
        try {
            FResultCursor->CloseCursor();
        } catch (...) {
            // The cursor goes regardless; its table's errors have no caller here.
        }
        delete FResultCursor;
    }
    FResultCursor = nullptr;
    FResultIsOwnCursor = false;
    FResultDatabaseLink.reset();
    // Its scratch folder goes once nothing points at it.
    FStagedResult.reset();
    if (FResultDatabaseManager) {
        TQUELDADatabaseManager* database = FResultDatabaseManager;
        FResultDatabaseManager = nullptr;
        try {
            database->SessionManager().CloseDatabase(database, false);
        } catch (...) {
            // Forgotten even when closing fails.
        }
    }
}
