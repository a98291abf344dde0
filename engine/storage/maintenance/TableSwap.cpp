// The swap of a rewritten table's files into the place of the old ones.
#include "engine/storage/maintenance/TableSwap.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/maintenance/SafeSwap.h"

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

void SwapInRewrittenTable(TQUELDADatabaseManager& db, const std::string& tableName,
                          TQUELDADatabaseManager& rewrittenDb, const std::string& rewrittenName, bool suppressBackups)
{
    CheckNotInUse(db, tableName);
    CheckNotInUse(rewrittenDb, rewrittenName);
    const TQUELDAEngineSettings& s = db.EngineManager().Settings();
    const std::string finalBase = db.Directory() + db.BaseTableName(tableName, false);
    const std::string newBase = rewrittenDb.Directory() + rewrittenDb.BaseTableName(rewrittenName, false);
    std::vector<std::string> keep;
    if (!suppressBackups)
        keep = {s.DataBackupExtension, s.IndexBackupExtension, s.BlobBackupExtension};
    QUELDASafeSwap::Swap(db.Directory(), {QUELDASafeSwap::TableFiles(db, tableName, finalBase, newBase, keep)},
                         db.ProperDatabaseName());
}
