// A SELECT ... INTO result built in a scratch folder and swapped into its
// table's place once complete.
#include "engine/sql/manager/StagedResultTable.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableSwap.h"
#include "engine/storage/managers/TableManager.h"

#include <cerrno>
#include <optional>
#include <utility>

void RaiseAsErrorOfTable(const EQUELDAEngineError& Error, const std::string& DatabaseName,
                         const std::string& TableName)
{
    kvx::SetOSLastError(Error.OSErrorCode());
    GetEngineManager().RaiseFileError(Error.ErrorCode(), {.UserName = Error.ErrorUserName(),
                                                          .DatabaseName = DatabaseName,
                                                          .TableName = TableName,
                                                          .FieldName = Error.ErrorFieldName(),
                                                          .IndexName = Error.ErrorIndexName(),
                                                          .Message = Error.ErrorMessage()});
}

TQUELDAStagedResultTable::TQUELDAStagedResultTable(TQUELDADatabaseManager& Target, std::string TableName,
                                                   TQUELDADatabaseManager::TResultTableShape Shape, bool Encrypted,
                                                   std::string Password)
    : FTarget(Target),
      FTableName(std::move(TableName)),
      FShape(std::move(Shape)),
      FEncrypted(Encrypted),
      FPassword(std::move(Password))
{
}

TQUELDAStagedResultTable::~TQUELDAStagedResultTable() = default;

void TQUELDAStagedResultTable::Stage(TQUELDACursorDatabaseLink& Link, const std::function<void()>& Open)
{
    // Made before the earlier folder goes: the link never points at a
    // database that is gone. Whatever fails here (the folder, its lock
    // file, the table's files) is a failure to make the table.
    std::unique_ptr<TQUELDAScratchDatabase> scratch;
    try {
        scratch = std::make_unique<TQUELDAScratchDatabase>(FTarget, FTableName);
        TQUELDADatabaseManager& db = scratch->Database();
        TQUELDATableManager* table =
            db.CreateTable(FTableName, FShape.LocaleID, FShape.UserMajorVersion, FShape.UserMinorVersion, FEncrypted,
                           FPassword, FShape.Description, FShape.PageSize, FShape.BlobBlockSize, -1, FShape.Fields,
                           FShape.NumberOfIndexes, FShape.Indexes, false, false, true);
        db.CloseTable(table, false, false, false, false);
    } catch (const EQUELDAEngineError& e) {
        RaiseAsErrorOfTable(e, FTarget.ProperDatabaseName(), FTableName);
    }
    Link.Retarget(scratch->Database());
    FScratch = std::move(scratch);
    try {
        Open();
    } catch (const EQUELDAEngineError& e) {
        Rethrow(e);
    }
}

void TQUELDAStagedResultTable::Place(TQUELDACursorDatabaseLink& Link, const std::function<void()>& Reopen)
{
    // Held from the check to the reopening: no other opening gets in
    // between (nor finds the table half swapped).
    std::optional<TQUELDATableSwapHold> hold;
    int swapError = 0;
    try {
        hold.emplace(FTarget, FTableName);
        FTarget.CheckTableReplaceable(FTableName);
        SwapInRewrittenTable(FTarget, FTableName, FScratch->Database(), FTableName, true);
    } catch (const EQUELDAEngineError& e) {
        // Past the swap's note the new table is in place; before it the
        // table is as it was.
        if (e.ErrorCode() != QUELDA_NOTDURABLE)
            RaiseAsErrorOfTable(e, FTarget.ProperDatabaseName(), FTableName);
        swapError = e.OSErrorCode() != 0 ? e.OSErrorCode() : EIO;
    }
    Link.Retarget(FTarget);
    FScratch.reset();
    try {
        Reopen();
    } catch (const EQUELDAEngineError& e) {
        // The table is the new one all the same: told as made, with the
        // system's error, never as a statement that changed nothing.
        if (swapError == 0)
            swapError = e.OSErrorCode() != 0 ? e.OSErrorCode() : EIO;
    }
    if (swapError != 0) {
        kvx::SetOSLastError(swapError);
        GetEngineManager().RaiseFileError(QUELDA_NOTDURABLE,
                                          {.DatabaseName = FTarget.ProperDatabaseName(), .TableName = FTableName});
    }
}

void TQUELDAStagedResultTable::Rethrow(const EQUELDAEngineError& Error) const
{
    // Its errors name the scratch folder as their database, or a file in
    // it (its lock file).
    if (FScratch != nullptr && (Error.ErrorDatabaseName() == FScratch->Database().ProperDatabaseName() ||
                                Error.ErrorTableName().starts_with(FScratch->Database().Directory())))
        RaiseAsErrorOfTable(Error, FTarget.ProperDatabaseName(), FTableName);
    throw;
}
