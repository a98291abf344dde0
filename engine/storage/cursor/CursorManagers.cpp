// The cursor's view of the table and database managers.
#include "engine/storage/cursor/CursorManagers.h"

#include "engine/storage/cursor/CursorRemoteRequests.h"

#include <cassert>

// Opens and closes tables for cursors, keeping one link per table manager so that opens yielding
// the same manager share it. An open gets the manager from the database and looks up or makes its
// link; a close unwraps the link, closes the manager and drops the link at the last use. The
// request object for a remote database is made here and stays null for a local one.
TQUELDACursorDatabaseLink::TQUELDACursorDatabaseLink(TQUELDADatabaseManager& database) : FDatabase(&database)
{
    if (database.IsRemote())
        FRemote = std::make_unique<TQUELDACursorRemoteRequests>(database, *this);
}

TQUELDACursorDatabaseLink::~TQUELDACursorDatabaseLink() = default;

void TQUELDACursorDatabaseLink::Retarget(TQUELDADatabaseManager& database)
{
    // A link left in FLinks would wrap the old database's manager, yet CloseTable would hand that
    // manager to the new database.
    assert(FLinks.empty() && !FRemote && !database.IsRemote());
    FDatabase = &database;
}

bool TQUELDATableManagerLink::LockRecord(std::int32_t recordToLock)
{
    // The table manager gives back the read lock of its change check.
    return FTable.LockRecord(recordToLock);
}

TQUELDACursorTable& TQUELDACursorDatabaseLink::OpenTable(const std::string& tableName,
                                                         const std::string& errorTableName, bool exclusive,
                                                         bool temporary, bool resultSet, bool sourceTable,
                                                         bool systemOpen, bool doHeaderChecks)
{
    TQUELDATableManager* table = FDatabase->OpenTable(tableName, errorTableName, exclusive, temporary, resultSet,
                                                     sourceTable, systemOpen, doHeaderChecks);
    auto& link = FLinks[table];
    if (!link)
        link = std::make_unique<TQUELDATableManagerLink>(*table);
    return *link;
}

void TQUELDACursorDatabaseLink::CloseTable(TQUELDACursorTable& table, bool freeIfTemporary, bool resultSet,
                                           bool sourceTable, bool systemOpen)
{
    TQUELDATableManager& manager = static_cast<TQUELDATableManagerLink&>(table).Table();
    // Asked before the close, which may destroy the manager: at a count of 2 the link stays, at 1
    // it is erased and the caller's table reference dies with it.
    const bool lastUse = manager.UseCount() <= 1;
    FDatabase->CloseTable(&manager, freeIfTemporary, resultSet, sourceTable, systemOpen);
    // The table manager may be gone now; its link goes with its last use.
    if (lastUse)
        FLinks.erase(&manager);
}
