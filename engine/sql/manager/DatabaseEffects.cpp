// The rights each effect on a database needs.
#include "engine/sql/manager/DatabaseEffects.h"

#include "engine/foundation/session/Session.h"

// Turns an effect on a database into the rights it needs and has the session check them one by
// one, in the order of the list.
std::vector<std::uint8_t> RightsOfEffect(TDatabaseEffect Effect)
{
    switch (Effect) {
    case TDatabaseEffect::ReadRows: return {drRead};
    case TDatabaseEffect::InsertRows: return {drInsert};
    case TDatabaseEffect::ChangeRows: return {drUpdate};
    case TDatabaseEffect::DeleteRows: return {drDelete};
    case TDatabaseEffect::NewTable: return {drCreate};
    // Asked for in this order, so a user who lacks all three is told of the delete right first.
    case TDatabaseEffect::ReplaceTable: return {drDelete, drCreate, drDrop};
    case TDatabaseEffect::EmptyTable: return {drDelete};
    case TDatabaseEffect::DropTable: return {drDrop};
    case TDatabaseEffect::AlterTable: return {drAlter};
    case TDatabaseEffect::RenameTable: return {drRename};
    case TDatabaseEffect::AddIndex: return {drCreate};
    case TDatabaseEffect::DropIndex: return {drDrop};
    case TDatabaseEffect::MaintainTable: return {drMaintain};
    case TDatabaseEffect::WriteFile: return {drRead, drCreate};
    case TDatabaseEffect::Backup: return {drBackup};
    case TDatabaseEffect::Restore: return {drRestore};
    }
    // Each enumerator returns above; a new one needs its own case, or it ends at this empty list.
    return {};
}

void CheckEffectRights(TQUELDASessionManager& Session, TQUELDASessionDatabase& Database, TDatabaseEffect Effect)
{
    for (const std::uint8_t right : RightsOfEffect(Effect))
        Session.DoCheckRights(&Database, right);
}
