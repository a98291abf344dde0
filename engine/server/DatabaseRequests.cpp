// Database and transaction requests of the main server: open and close a
// database of the server for the client, list and test its tables, run its
// transactions, and back up and restore its tables. The session's own
// session manager opens the databases; the rights the configuration gives
// the user are kept with each opened database for every later check.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/Paths.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <algorithm>

TQUELDADatabaseManager& TQUELDAServerThread::GetDatabase(TQUELDAServerSession& Session, std::int32_t Handle)
{
    auto* database = dynamic_cast<TQUELDADatabaseManager*>(Session.FindDatabase(Handle));
    if (database == nullptr)
        throw EQUELDAInvalidRequest{};
    return *database;
}

void TQUELDAServerThread::RaiseNoTransaction(const TQUELDADatabaseManager& Database)
{
    // The error and text of SQL's COMMIT and ROLLBACK outside a transaction.
    const std::string name = Database.ProperDatabaseName();
    GetEngineManager().RaiseError(QUELDA_SQLEXEC, {.DatabaseName = name,
                                                   .Message = "No transaction in progress for " + name + " database"});
}

void TQUELDAServerThread::HandleDatabaseRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    TQUELDASessionManager& sessionManager = Session.SessionManager();
    if (Code == REQUEST_OPENDATADIR) {
        const std::string name = FCodec.UnpackString();
        const bool keepTablesOpen = FClientVersion >= kvx::wire::VersionKeepTablesOpen && FCodec.UnpackBool();
        const std::string path = Session.DatabasePath(name);
        const std::int32_t rights = IsMemoryDatabaseName(name)
                                        ? kvx::server::AdminRights
                                        : FServerManager.Config().GetDatabaseRights(Session.UserName(), name);
        TQUELDASessionDatabase* opened = sessionManager.OpenDatabase(name, path, keepTablesOpen, false, true);
        try {
            Session.SetDatabaseRights(opened, rights);
            Session.NoteClientOpen(opened);
            auto* database = dynamic_cast<TQUELDADatabaseManager*>(opened);
            // Read-only for the client: the folder's state, and a user who
            // may not write rows there (drInsert, drUpdate, drDelete), so
            // that the client offers him what a read-only folder offers.
            BeginReply(0);
            FCodec.PackValue<std::int32_t>(opened->Handle());
            FCodec.PackBool(database != nullptr && (database->ReadOnly() || !Session.MayWriteRows(opened)));
            EndReply();
        } catch (...) {
            if (Session.NoteClientClose(opened))
                Session.ForgetDatabase(opened);
            sessionManager.CloseDatabase(opened, false);
            throw;
        }
        return;
    }

    TQUELDADatabaseManager& database = GetDatabase(Session, FCodec.UnpackValue<std::int32_t>());
    switch (Code) {
    case REQUEST_GETTABLENAMES: {
        std::vector<std::string> names;
        database.ListTableNames(names);
        BeginReply(0);
        FCodec.PackStringList(names);
        EndReply();
        return;
    }
    case REQUEST_CLOSEDATADIR: {
        // Only what the client opened is closed: a database its statements
        // opened for themselves stays theirs. The client's last close frees
        // the statements and cursors it made on the database first, so that
        // none is left pointing at it (a local program's queries and tables
        // go with their database too); freeing a statement may close
        // databases of its own, so the database is looked up again.
        const std::int32_t handle = database.Handle();
        if (Session.ClientOpens(&database) == 0) {
            SendResult(0);
            return;
        }
        if (Session.NoteClientClose(&database)) {
            Session.FreeStatementsOf(database);
            Session.FreeCursorsOf(database);
        }
        if (TQUELDASessionDatabase* still = Session.FindDatabase(handle)) {
            const TQUELDASessionDatabase* closing = still;
            sessionManager.CloseDatabase(still, false);
            if (Session.FindDatabase(handle) != closing && Session.ClientOpens(closing) == 0)
                Session.ForgetDatabase(closing);
        }
        SendResult(0);
        return;
    }
    case REQUEST_STARTTRANS: {
        std::vector<std::string> tables;
        if (FClientVersion >= kvx::wire::VersionTransactionTables)
            FCodec.UnpackStringList(tables);
        Session.CheckTransactionRight(&database);
        Session.ForgetRolledBack(&database);
        database.StartTransaction(false, tables);
        // The start may have waited for the transaction lock as long as the
        // lock wait allows: a client that gave up meanwhile gets no
        // transaction it does not know of.
        UndoForGoneClient(Session, [&] { database.RollbackTransaction(false); });
        SendResult(0);
        return;
    }
    case REQUEST_COMMITTRANS: {
        FCodec.UnpackBool();  // release locks: the transaction always ends
        const bool forceFlush = FCodec.UnpackBool();
        // A transaction the server rolled back while the client was away is
        // not committed as if nothing had happened: the client is told.
        // The answer ends what the client believed open.
        if (!database.InTransaction()) {
            Session.CheckNotRolledBack(&database, true);
            RaiseNoTransaction(database);
        }
        database.CommitTransaction(forceFlush, true, false);
        SendResult(0);
        return;
    }
    case REQUEST_ROLLBACKTRANS:
        // A ROLLBACK of a transaction the server does not have is no
        // success: the client's writes since went in on their own (its
        // state and the server's parted, a COMMIT's answer was lost), and
        // it must not tell its user they were undone. One the server rolled
        // back while the client was away is rolled back indeed.
        if (!database.InTransaction()) {
            const bool rolledBack = Session.RolledBack(&database);
            Session.ForgetRolledBack(&database);
            if (!rolledBack)
                RaiseNoTransaction(database);
        }
        database.RollbackTransaction(false);
        SendResult(0);
        return;
    case REQUEST_TABLEEXISTS: {
        const std::string table = FCodec.UnpackString();
        CheckPlainName(table);
        const bool exists = database.TableExists(table, false, false);
        BeginReply(0);
        FCodec.PackBool(exists);
        EndReply();
        return;
    }
    default:
        break;
    }

    // Backup, backup information and restore: the file lies in the
    // database's folder; progress and log go to the client while it runs.
    const std::string fileName = FCodec.UnpackString();
    std::string description;
    std::uint8_t compression = 0;
    std::vector<std::string> tables;
    bool sendProgress = false;
    bool sendLog = false;
    if (Code == REQUEST_BACKUP) {
        description = FCodec.UnpackString();
        compression = FCodec.UnpackValue<std::uint8_t>();
    }
    if (Code != REQUEST_BACKUPINFO) {
        FCodec.UnpackStringList(tables);
        sendProgress = FCodec.UnpackBool();
        sendLog = FCodec.UnpackBool();
    }
    Session.CheckEffect(&database, Code == REQUEST_BACKUP ? TDatabaseEffect::Backup : TDatabaseEffect::Restore);
    const std::string file = DatabaseFolderFile(database, fileName, Code == REQUEST_BACKUP);
    if (Code == REQUEST_BACKUPINFO) {
        double when = 0;
        const bool result = database.BackupInfo(file, description, when, tables);
        BeginReply(0);
        FCodec.PackBool(result);
        FCodec.PackString(description);
        FCodec.PackValue<double>(when);
        FCodec.PackStringList(tables);
        EndReply();
        return;
    }
    kvx::TScopeGuard unbind([&] {
        database.OnSteppedProgress = nullptr;
        database.OnLog = nullptr;
    });
    if (sendProgress)
        database.OnSteppedProgress = [this](const std::string& Step, std::uint16_t PercentDone) {
            SteppedProgressCallback(Step, PercentDone);
        };
    if (sendLog)
        database.OnLog = [this](const std::string& Message) { LogCallback(Message); };
    const bool result = Code == REQUEST_BACKUP
                            ? database.Backup(file, description, compression, tables, sendProgress, sendLog)
                            : database.Restore(file, tables, sendProgress, sendLog);
    // A failed backup keeps its cause (the file, a full disk, missing
    // rights); it goes back as the error reply, as every other error of the
    // database manager does, not as a bare false.
    if (Code == REQUEST_BACKUP && !result && database.BackupError() != nullptr)
        throw EQUELDAEngineError(*database.BackupError());
    BeginReply(0);
    FCodec.PackBool(result);
    EndReply();
}
