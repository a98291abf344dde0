// Database manager: transactions. An unrestricted transaction holds the
// database's transaction lock and covers every table open in it (and every
// table opened while it runs); a restricted one covers a list of tables,
// each under its own transaction lock taken in ascending order of the
// tables' lock-file identifiers. A commit writes under the write locks.
#include "engine/storage/managers/DatabaseManager.h"

#include "engine/foundation/locale/Locale.h"

#include <algorithm>

void TQUELDADatabaseManager::StartTransaction(bool NoRemoteCall, const std::vector<std::string>& TablesList)
{
    if (FReadOnly || FInTransaction)
        return;
    // The server's refusal leaves no transaction here either.
    if (IsRemote() && !NoRemoteCall)
        RemoteStartTransaction(TablesList);
    if (!TablesList.empty())
        StartRestricted(TablesList);
    else
        StartUnrestricted();
}

void TQUELDADatabaseManager::StartRestricted(const std::vector<std::string>& TablesList)
{
    FRestrictedTransaction = true;
    try {
        for (const std::string& name : TablesList)
            if (!TableExists(name, true, false))
                OpenTable(name, name, false, false, false, false, true, true);
        FTransactionTableManagers.clear();
        for (const auto& tm : FTableManagers)
            for (const std::string& name : TablesList)
                if (CompareTextAnsi(KeyOf(*tm), BaseTableName(name, false)) == 0) {
                    FTransactionTableManagers.push_back(tm.get());
                    break;
                }
        std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                         [](const TQUELDATableManager* a, const TQUELDATableManager* b) {
                             const TQUELDATableLockManager* la = a->TableLockManager();
                             const TQUELDATableLockManager* lb = b->TableLockManager();
                             if (la == nullptr || lb == nullptr)
                                 return la == nullptr && lb != nullptr;
                             return la->TableID() < lb->TableID();
                         });
        for (TQUELDATableManager* tm : FTransactionTableManagers)
            tm->StartTransaction();
        FInTransaction = true;
    } catch (...) {
        for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it) {
            try {
                (*it)->RollbackTransaction();
            } catch (...) {
            }
        }
        FInTransaction = false;
        FRestrictedTransaction = false;
        CloseUnusedTables();
        throw;
    }
}

void TQUELDADatabaseManager::StartUnrestricted()
{
    FRestrictedTransaction = false;
    const bool local = !IsRemote();
    if (local)
        FLockManager->TransLockDatabase();
    try {
        for (auto& tm : FTableManagers)
            tm->StartTransaction();
        FInTransaction = true;
    } catch (...) {
        for (auto& tm : FTableManagers) {
            try {
                tm->RollbackTransaction();
            } catch (...) {
            }
        }
        if (local)
            FLockManager->TransUnlockDatabase();
        FInTransaction = false;
        throw;
    }
}

void TQUELDADatabaseManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall)
{
    if (FReadOnly || !FInTransaction)
        return;
    if (IsRemote() && !NoRemoteCall)
        RemoteCommitTransaction(ForceFlush, ReleaseLocks);
    if (FRestrictedTransaction) {
        for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it)
            (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
    } else {
        const bool local = !IsRemote();
        if (local)
            FLockManager->TransWriteLockDatabase();
        try {
            for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it)
                (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
        } catch (...) {
            if (local)
                FLockManager->TransWriteUnlockDatabase();
            throw;
        }
        if (local) {
            FLockManager->TransWriteUnlockDatabase();
            if (ReleaseLocks)
                FLockManager->TransUnlockDatabase();
        }
    }
    if (!ReleaseLocks)
        return;
    FInTransaction = false;
    FTransactionTableManagers.clear();
    CloseUnusedTables();
}

void TQUELDADatabaseManager::RollbackTransaction(bool NoRemoteCall)
{
    if (FReadOnly || !FInTransaction)
        return;
    if (IsRemote() && !NoRemoteCall)
        RemoteRollbackTransaction();
    if (FRestrictedTransaction) {
        for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it)
            (*it)->RollbackTransaction();
    } else {
        for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it)
            (*it)->RollbackTransaction();
        if (!IsRemote())
            FLockManager->TransUnlockDatabase();
    }
    FInTransaction = false;
    FTransactionTableManagers.clear();
    CloseUnusedTables();
}

void TQUELDADatabaseManager::CheckTransaction()
{
    if (FInTransaction)
        CommitTransaction(true, true, false);
}
