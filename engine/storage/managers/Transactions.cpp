// Database manager: transactions. An unrestricted transaction holds the
// database's transaction lock and covers every table open in it (and every
// table opened while it runs); a restricted one covers a list of tables,
// each under its own transaction lock taken in ascending order of the
// tables' lock-file identifiers. A commit writes under the write locks; one
// that changes several tables is made atomic by a database journal.
#include "engine/storage/managers/DatabaseManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/Journal.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>

void TQUELDADatabaseManager::StartTransaction(bool NoRemoteCall, const std::vector<std::string>& TablesList)
{
    if (FReadOnly || FInTransaction)
        return;
    FLostWrite = false;
    if (IsRemote())
        FLostRepliesAtStart = RemoteConnection().LostReplies();
    // The server's refusal leaves no transaction here either.
    if (IsRemote() && !NoRemoteCall) {
        SettleOwedRollback();
        RemoteStartTransaction(TablesList);
    }
    if (!TablesList.empty())
        StartRestricted(TablesList);
    else
        StartUnrestricted();
    if (SuppressTriggers || !FInTransaction)
        return;
    // A trigger that refuses the start leaves no transaction behind: its
    // locks are released before the error goes on.
    try {
        EngineManager().TransactionTrigger(0, FSessionManager, *this, TablesList);
    } catch (...) {
        try {
            RollbackTransaction(NoRemoteCall);
        } catch (...) {
        }
        throw;
    }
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
    if (IsRemote() && !NoRemoteCall) {
        // A write of the transaction whose answer was lost may have run or
        // not: the transaction is no longer whole and is not committed.
        if (FLostWrite)
            EndTransactionWithLostWrite();
        const std::uint32_t lost = RemoteConnection().LostReplies();
        try {
            RemoteCommitTransaction(ForceFlush, ReleaseLocks);
        } catch (const EQUELDAEngineError& e) {
            // The server rolled the transaction back while the connection
            // was lost: it has ended there, and ends here the same way.
            if (e.ErrorCode() == QUELDA_REMOTETRANSROLLEDBACK) {
                RollbackTransaction(true);
            } else if (e.ErrorCode() == QUELDA_REMOTECOMMLOST && RemoteConnection().LostReplies() != lost) {
                // The server received the commit and its answer was lost:
                // it has ended there, stored or not.
                EndTransactionOfUnknownOutcome(true);
            } else if (kvx::wire::IsNoTransactionRefusal(e.ErrorCode(), e.ErrorMessage())) {
                // The server has no transaction to commit. After an earlier
                // lost answer a write or a commit may have run on its own:
                // what became of the changes is unknown. Otherwise its
                // refusal is what happened, and ends the transaction here.
                if (RepliesLostInTransaction())
                    EndTransactionOfUnknownOutcome(false);
                RollbackTransaction(true);
            }
            throw;
        }
    }
    std::vector<TQUELDATableManager*> tables;
    if (FRestrictedTransaction)
        tables.assign(FTransactionTableManagers.rbegin(), FTransactionTableManagers.rend());
    else
        for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it)
            tables.push_back(it->get());
    const bool local = !IsRemote();
    std::vector<TQUELDATableManager*> changed;
    if (local)
        for (TQUELDATableManager* tm : tables)
            if (tm->HasUnwrittenChanges() && tm->Journal().Enabled())
                changed.push_back(tm);
    try {
        if (!FRestrictedTransaction && local && !FSpillWriteLocked)
            FLockManager->TransWriteLockDatabase();
        FSpillWriteLocked = false;
    } catch (...) {
        EndFailedCommit(tables);
        throw;
    }
    bool durable = true;
    try {
        if (changed.size() > 1) {
            durable = CommitTables(tables, changed, ForceFlush, ReleaseLocks);
        } else {
            // The one changed table commits last: its commit point ends the
            // commit, and nothing after it can fail it.
            std::stable_partition(tables.begin(), tables.end(), [&](TQUELDATableManager* tm) {
                return std::find(changed.begin(), changed.end(), tm) == changed.end();
            });
            for (TQUELDATableManager* tm : tables)
                tm->CommitTransaction(ForceFlush, ReleaseLocks);
        }
    } catch (...) {
        if (!FRestrictedTransaction && local)
            FLockManager->TransWriteUnlockDatabase();
        EndFailedCommit(tables);
        throw;
    }
    // Committed: a lock that cannot be given back now is logged, never
    // reported as a failed commit (a caller would do the work again).
    if (!FRestrictedTransaction && local) {
        const std::string what = "database " + ProperDatabaseName();
        AfterCommitStep([&] { FLockManager->TransWriteUnlockDatabase(); }, what);
        if (ReleaseLocks)
            AfterCommitStep([&] { FLockManager->TransUnlockDatabase(); }, what);
    }
    // The names now: closing the unused tables below may free their managers.
    std::string names;
    if (!durable)
        for (const TQUELDATableManager* tm : changed)
            names += (names.empty() ? "" : ", ") + tm->ProperTableName();
    if (ReleaseLocks) {
        FInTransaction = false;
        FTransactionTableManagers.clear();
        CloseUnusedTables();
        if (!SuppressTriggers)
            EngineManager().TransactionTrigger(1, FSessionManager, *this, {});
    }
    // Told last, once the commit has ended as every commit ends: the
    // change is made and stays, so a caller must not do it again.
    if (!durable)
        EngineManager().RaiseError(QUELDA_NOTDURABLE, {.DatabaseName = ProperDatabaseName(), .TableName = names});
}

bool TQUELDADatabaseManager::CommitTables(const std::vector<TQUELDATableManager*>& Tables,
                                          const std::vector<TQUELDATableManager*>& Changed, bool ForceFlush,
                                          bool ReleaseLocks)
{
    // Every table is write-locked first: no reader sees one table's part
    // before the database journal's removal commits all of them.
    std::vector<TQUELDATableLockManager*> locked;
    const auto unlock = [&] {
        for (auto it = locked.rbegin(); it != locked.rend(); ++it) {
            try {
                (*it)->WriteUnlock(false);
            } catch (...) {
            }
        }
        locked.clear();
    };
    std::string databaseJournal;
    bool durable = true;
    try {
        if (FRestrictedTransaction) {
            for (auto it = Tables.rbegin(); it != Tables.rend(); ++it)
                if (TQUELDATableLockManager* lm = (*it)->TableLockManager();
                    lm != nullptr && !lm->HasState(TQUELDALockState::lsWriteLocked)) {
                    lm->WriteLock(false);
                    locked.push_back(lm);
                }
        }
        std::vector<std::string> journals;
        for (TQUELDATableManager* tm : Changed)
            journals.push_back(tm->Journal().FileName());
        databaseJournal = QUELDADatabaseJournal::Write(FDirectory, journals, ProperDatabaseName());
        for (TQUELDATableManager* tm : Changed)
            tm->WriteCommit(ForceFlush, ReleaseLocks, databaseJournal);
        // The commit point: from here on every table keeps its part.
        if (!QUELDADatabaseJournal::Remove(databaseJournal, ProperDatabaseName())) {
            DoLog("Error after the commit of database " + ProperDatabaseName() + " - the folder was not synced");
            durable = false;
        }
    } catch (...) {
        // Every table's part goes back (FreeBuffers rolls back each group),
        // then the database journal goes: nothing of the commit stays.
        for (TQUELDATableManager* tm : Changed) {
            try {
                tm->AbortCommit();
            } catch (...) {
            }
        }
        if (!databaseJournal.empty() && OSFileExists(databaseJournal)) {
            try {
                QUELDADatabaseJournal::Remove(databaseJournal, ProperDatabaseName());
            } catch (...) {
            }
        }
        unlock();
        throw;
    }
    // FinishCommit gives each write lock back itself and raises nothing.
    locked.clear();
    for (TQUELDATableManager* tm : Tables)
        tm->FinishCommit(ReleaseLocks);
    return durable;
}

void TQUELDADatabaseManager::AfterCommitStep(const std::function<void()>& Step, const std::string& What)
{
    try {
        Step();
    } catch (const rtl::Exception& e) {
        DoLog("Error after the commit of " + What + " - " + e.Message());
    } catch (...) {
        DoLog("Error after the commit of " + What);
    }
}

void TQUELDADatabaseManager::EndFailedCommit(const std::vector<TQUELDATableManager*>& Tables)
{
    // A failed commit rolls the whole transaction back.
    for (TQUELDATableManager* tm : Tables) {
        try {
            tm->AbortCommit();
        } catch (...) {
        }
    }
    if (!FRestrictedTransaction && !IsRemote()) {
        try {
            if (FSpillWriteLocked)
                FLockManager->TransWriteUnlockDatabase();
        } catch (...) {
        }
        FSpillWriteLocked = false;
        try {
            FLockManager->TransUnlockDatabase();
        } catch (...) {
        }
    }
    FInTransaction = false;
    FTransactionTableManagers.clear();
    CloseUnusedTables();
}

void TQUELDADatabaseManager::WriteLockForSpill(TQUELDATableManager& TableManager)
{
    if (IsRemote())
        return;
    TQUELDATableLockManager* lm = TableManager.TableLockManager();
    if (FRestrictedTransaction) {
        if (lm != nullptr)
            lm->WriteLock(false);
        TableManager.SetSpillLocked(true);
    } else if (!FSpillWriteLocked) {
        // The database's write lock covers the table's: the table's own
        // (held by the write in progress) goes first. Nothing is spilled yet,
        // so a reader that slips in between sees the committed state.
        if (lm != nullptr && lm->HasState(TQUELDALockState::lsWriteLocked))
            lm->WriteUnlock(false);
        FLockManager->TransWriteLockDatabase();
        FSpillWriteLocked = true;
    }
}

void TQUELDADatabaseManager::RollbackTransaction(bool NoRemoteCall)
{
    if (FReadOnly || !FInTransaction)
        return;
    if (IsRemote() && !NoRemoteCall) {
        const std::uint32_t lost = RemoteConnection().LostReplies();
        const std::uint32_t repeated = RemoteConnection().RepeatedRequests();
        try {
            RemoteRollbackTransaction();
        } catch (const EQUELDAEngineError& e) {
            if (!kvx::wire::IsNoTransactionRefusal(e.ErrorCode(), e.ErrorMessage()))
                throw;
            // The server has none. After an earlier lost answer a commit or
            // a write may have run outside the transaction: unknown.
            if (lost != FLostRepliesAtStart)
                EndTransactionOfUnknownOutcome(false);
            // This rollback ran before its answer was lost and was sent
            // again: done as asked. (One the server rolled back itself is
            // answered as rolled back.) Otherwise the server's transaction
            // had ended before, and whatever this one was to take back was
            // not taken back by it: the refusal is the answer, and the
            // transaction ends here too.
            if (RemoteConnection().RepeatedRequests() == repeated) {
                RollbackTransaction(true);
                throw;
            }
        }
    }
    if (FRestrictedTransaction) {
        for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it)
            (*it)->RollbackTransaction();
    } else {
        for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it)
            (*it)->RollbackTransaction();
        if (!IsRemote() && FSpillWriteLocked) {
            FSpillWriteLocked = false;
            FLockManager->TransWriteUnlockDatabase();
        }
        if (!IsRemote())
            FLockManager->TransUnlockDatabase();
    }
    FInTransaction = false;
    FTransactionTableManagers.clear();
    CloseUnusedTables();
    if (!SuppressTriggers)
        EngineManager().TransactionTrigger(2, FSessionManager, *this, {});
}

void TQUELDADatabaseManager::CheckTransaction(const std::string& TableName) const
{
    if (!FInTransaction)
        return;
    const std::string name = ProperDatabaseName();
    const std::string work = TableName.empty() ? "the operation" : "the operation on the table " + TableName;
    EngineManager().RaiseError(QUELDA_SQLEXEC,
                               {.DatabaseName = name,
                                .TableName = TableName,
                                .Message = "Transaction already in progress for " + name + " database, " + work +
                                           " cannot run inside it"});
}

void TQUELDADatabaseManager::EndTransactionOfUnknownOutcome(bool RollBackOnServer)
{
    const std::string server = RemoteConnection().GetRemoteLocation();
    // A commit that never ran there would keep its transaction (and its
    // locks) on the server until the session ends: its rollback, after a
    // reconnect where one is possible, leaves none behind. A commit that ran
    // has nothing left to roll back.
    if (RollBackOnServer)
        RollBackOnServerOrOwe();
    RollbackTransaction(true);
    EngineManager().RaiseError(QUELDA_REMOTECOMMLOST,
                               {.RemoteName = server, .Message = kvx::wire::TransactionOutcomeUnknown});
}

void TQUELDADatabaseManager::NoteLostWrite()
{
    if (FInTransaction && IsRemote())
        FLostWrite = true;
}

void TQUELDADatabaseManager::EndTransactionWithLostWrite()
{
    const std::string server = RemoteConnection().GetRemoteLocation();
    RollBackOnServerOrOwe();
    RollbackTransaction(true);
    EngineManager().RaiseError(QUELDA_REMOTELOSTWRITE, {.RemoteName = server, .DatabaseName = ProperDatabaseName()});
}

void TQUELDADatabaseManager::RollBackOnServerOrOwe()
{
    try {
        RemoteRollbackTransaction();
    } catch (const EQUELDAEngineError& e) {
        // Without a connection now it is sent before this client's next
        // start or write; any answer of the server (none left there, say)
        // settles it.
        FRollbackOwed = e.ErrorCode() == QUELDA_REMOTECOMMLOST || e.ErrorCode() == QUELDA_REMOTECONNECT;
    } catch (...) {
        // A reconnect the user declined.
        FRollbackOwed = true;
    }
}

void TQUELDADatabaseManager::SettleOwedRollback()
{
    if (!FRollbackOwed || FInTransaction || !IsRemote())
        return;
    try {
        RemoteRollbackTransaction();
    } catch (const EQUELDAEngineError& e) {
        // Still no connection: the start or write is not sent either. Any
        // answer of the server (none left there, above all) settles it.
        if (e.ErrorCode() == QUELDA_REMOTECOMMLOST || e.ErrorCode() == QUELDA_REMOTECONNECT)
            throw;
    }
    FRollbackOwed = false;
}

bool TQUELDADatabaseManager::RepliesLostInTransaction() const
{
    return FInTransaction && IsRemote() && RemoteConnection().LostReplies() != FLostRepliesAtStart;
}
