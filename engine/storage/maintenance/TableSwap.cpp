// The swap of a rewritten table's files into the place of the old ones.
#include "engine/storage/maintenance/TableSwap.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "engine/storage/maintenance/TableOperations.h"

#include <vector>

namespace {

void CheckNotInUse(TQUELDADatabaseManager& db, const std::string& name)
{
    if (TQUELDATableManager* tm = db.FindTableManager(name)) {
        if (tm->UseCount() > 0)
            db.EngineManager().RaiseError(
                QUELDA_OSEACCES, {.DatabaseName = db.ProperDatabaseName(), .TableName = tm->ProperTableName()});
        db.CloseUnusedTables();
    }
}

} // namespace

TQUELDATableSwapHold::TQUELDATableSwapHold(TQUELDADatabaseManager& db, const std::string& tableName)
{
    TQUELDADatabaseLockManager* lockManager = db.LockManager();
    if (lockManager == nullptr || db.InMemory())
        return;
    TQUELDATableLockManager* locks = lockManager->AddTable(db.BaseTableName(tableName, false));
    // Already held by this session: it is not this hold's to give back.
    if (!locks->HasState(TQUELDALockState::lsWriteLocked)) {
        locks->WriteLock(false);
        FLocks = locks;
    }
}

TQUELDATableSwapHold::~TQUELDATableSwapHold()
{
    if (FLocks == nullptr)
        return;
    try {
        FLocks->WriteUnlock(false);
    } catch (...) {
        // The lock goes with the lock file's handle when the session ends.
    }
}

void SwapInRewrittenTable(TQUELDADatabaseManager& db, const std::string& tableName,
                          TQUELDADatabaseManager& rewrittenDb, const std::string& rewrittenName, bool suppressBackups)
{
    CheckNotInUse(db, tableName);
    CheckNotInUse(rewrittenDb, rewrittenName);
    // The in-memory database rewrites into a table of its own: the old one
    // goes and the new one takes its name, all in memory.
    if (db.InMemory() && &rewrittenDb == &db) {
        DeleteClosedTable(db, tableName);
        RenameClosedTable(db, rewrittenName, tableName);
        return;
    }
    const TQUELDAEngineSettings& s = db.EngineManager().Settings();
    const std::string finalBase = db.Directory() + db.BaseTableName(tableName, false);
    const std::string newBase = rewrittenDb.Directory() + rewrittenDb.BaseTableName(rewrittenName, false);
    std::vector<std::string> keep;
    if (!suppressBackups)
        keep = {s.DataBackupExtension, s.IndexBackupExtension, s.BlobBackupExtension};
    QUELDASafeSwap::Swap(db.Directory(), {QUELDASafeSwap::TableFiles(db, tableName, finalBase, newBase, keep)},
                         db.ProperDatabaseName());
}
