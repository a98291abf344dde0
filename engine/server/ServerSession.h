// Server sessions: the server's memory of one remote client. A session
// outlives its connection: when the connection drops, a logged-in session
// stays in the server manager's table with its databases, cursors,
// statements and transaction until a reconnect of the same client takes it
// over, the client logs out, or the dead-session sweep removes it. A server
// session owns its own engine session manager and a private temporary
// folder, and binds the session manager's events to the connection that
// serves it at the moment.
//
// A session is used by one connection thread at a time: its entry lock in
// the session table (TQUELDAServerManager::LockSession) is held from the
// dispatch of a request until its reply is built. FThread and the client's
// identity are also read by other threads (counts, CancelProgress), under
// FThreadLock.
#pragma once

#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/objects/HandleObjects.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/DatabaseEffects.h"
#include "platform/rtl/OwnedFolders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class TQUELDAServerManager;
class TQUELDABaseServerThread;
class TQUELDACursor;
class TQUELDACursorDatabaseLink;
class TQUELDADatabaseManager;

namespace kvx::server {

// A session's private folder in the server's temporary folder:
// "kvx-session-" and six characters that nobody can foresee.
inline constexpr const char* SessionFolderPrefix = "kvx-session-";
bool IsSessionFolderName(const std::string& Name);
// Removes the sessions' folders in `TemporaryFolder` that a server of this
// user left when it ended without its stop (killed): folders of the
// effective user alone whose owner's mark nobody holds, with what they
// hold, and empty ones; never one a live session (of any server) holds, nor
// anything else that lies there. Returns how many went.
int RemoveDeadSessionFolders(const std::string& TemporaryFolder);

} // namespace kvx::server

// Engine error: "Cannot lock the session (ID: %u)".
inline constexpr std::uint16_t QUELDA_SESSIONLOCK = 10243;

class TQUELDABaseSession : public TQUELDAHandleObject {
public:
    // Registers the session (the lowest free ID), locked when AcquireLock.
    TQUELDABaseSession(TQUELDAServerManager& Owner, bool AcquireLock);
    // Unregisters it, releasing its lock when FReleaseLockOnFree.
    ~TQUELDABaseSession() override;

    TQUELDAServerManager& ServerManager() const { return FServerManager; }
    // Locks the session's entry within WaitTimeout ms; 10243 otherwise.
    void Lock(std::uint32_t WaitTimeout);
    bool TryLock(std::uint32_t WaitTimeout);
    void Unlock();

    bool Connected() const;
    // True when Thread is the connection attached now.
    bool AttachedTo(const TQUELDABaseServerThread* Thread) const;
    // Attaches the connection thread: its session handle, address, client
    // identity and encryption become the session's.
    virtual void Connect(TQUELDABaseServerThread& Thread);
    // Detaches the connection (closing it); a session without user only
    // logs out its host data.
    virtual void Disconnect();
    virtual void DisplayConnect() {}
    virtual void DisplayReconnect() {}
    virtual void DisplayLogin() {}
    virtual void DisplayLogout() {}
    virtual void DisplayDisconnect() {}
    virtual bool IncludeInScans() const { return false; }
    // Closes the attached connection, so that the request it runs ends.
    void CancelProgress();

    double Created() const { return FCreated; }
    double LastConnected() const { return FLastConnected; }
    // Read by other threads (counts, session info, identity checks), so
    // these go through the state lock.
    std::string UserName() const;
    void SetUserName(const std::string& Value);
    std::string UserAddress() const;
    std::string LastAddress() const;
    // The server as the client reached it on its last connection (the
    // address it connected to): errors of the session name the server so,
    // as the client's own texts do. The server's name before any.
    std::string ServerAddress() const;
    const std::string& UserUniqueID() const { return FUserUniqueID; }
    std::string UserProcess() const;
    std::int32_t UserThread() const;
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }
    // For tests of the sweep: the moment of the last attach or detach.
    void SetLastConnected(double Value) { FLastConnected = Value; }

protected:
    TQUELDABaseServerThread* Thread() const;

    TQUELDAServerManager& FServerManager;
    double FCreated = 0;
    double FLastConnected = 0;
    std::string FUserName;
    std::string FUserUniqueID;
    std::string FUserProcess;
    std::int32_t FUserThread = 0;
    bool FIsEncrypted = false;
    bool FReleaseLockOnFree = false;

private:
    mutable std::mutex FThreadLock;
    TQUELDABaseServerThread* FThread = nullptr;
    std::string FUserAddress;
    std::string FLastAddress;
    std::string FServerAddress;
};

// The administration server's session; nothing of its own.
class TQUELDAAdminSession : public TQUELDABaseSession {
public:
    using TQUELDABaseSession::TQUELDABaseSession;
};

// A cursor the client holds, under its handle.
class TQUELDAServerCursor : public TQUELDAHandleObject {
public:
    explicit TQUELDAServerCursor(TQUELDACursor* Cursor) : FCursor(Cursor) {}
    TQUELDACursor* Cursor() const { return FCursor; }

private:
    TQUELDACursor* FCursor;
};

class TQUELDAServerSession : public TQUELDABaseSession {
public:
    static constexpr std::int32_t MaxStatementManagers = 2048;
    static constexpr std::int32_t MaxCursors = 4096;

    // Starts the session's engine session manager with a private temporary
    // folder of its own below the configured one, made under a name nobody
    // can foresee. When that folder cannot be made the session has none
    // (never the configured folder itself, which others share):
    // CheckPrivateFolder raises the reason.
    TQUELDAServerSession(TQUELDAServerManager& Owner, bool AcquireLock);
    // Frees the cursors (not result sets), the statements, the session
    // manager (rolling back open transactions) and the private folder this
    // session made, that folder alone; what it held of its user's memory
    // goes back.
    ~TQUELDAServerSession() override;

    // What the session's requests made and left (prepared statements,
    // results, cursors, kept tables): reserved in its user's memory budget
    // while the session keeps it, also while it waits for a reconnect.
    TQUELDAHeldMemory& HeldMemory() { return FHeldMemory; }
    const TQUELDAHeldMemory& HeldMemory() const { return FHeldMemory; }

    // Raises the operating system's error (with the configured temporary
    // folder as its message) when the session has no private folder.
    void CheckPrivateFolder() const;

    TQUELDASessionManager& SessionManager() const { return *FSessionManager; }
    // The private folder (without a trailing delimiter); empty when none
    // could be made.
    const std::string& PrivateFolder() const { return FPrivateFolder; }
    // The path of this session's in-memory database "Memory": below the
    // client's process text (so that a client's computer can clear its
    // leftovers), one of the session's own, so that no other session sees
    // its tables. Fixed at first use; a reconnect finds the same tables.
    const std::string& MemoryPath();
    // The folder of the database of that name the user may open: "Memory"
    // (any case) is MemoryPath, a configured database one on which the
    // user holds drRead. A user who holds rights on the database but not
    // drRead is told he may not use it (11288 naming him and the
    // database); a database that is not configured or on which the user
    // holds no right at all does not exist for him (11294).
    std::string DatabasePath(const std::string& DatabaseName);

    TQUELDASessionDatabase* FindDatabase(std::int32_t Handle) const;
    TQUELDAHandleObject* FindStatementManager(std::int32_t Handle) const;
    TQUELDAServerCursor* FindCursor(std::int32_t Handle) const;
    // Registers the object and gives it its handle; the session owns it.
    void AddStatementManager(TQUELDAHandleObject* StatementManager);
    void AddCursor(TQUELDAServerCursor* Cursor);
    std::int32_t StatementManagerCount() const;
    // The table entry of a cursor (a statement's result), nullptr when none.
    TQUELDAServerCursor* FindCursorEntry(const TQUELDACursor* Cursor) const;
    // Takes a cursor's entry out of the table and frees the entry (not the
    // cursor).
    void RemoveCursorEntry(const TQUELDACursor* Cursor);
    std::int32_t CursorCount() const;
    // Takes the cursor out of the table and frees it with its engine cursor
    // (a result set's engine cursor belongs to its statement).
    void FreeCursor(TQUELDAServerCursor* Cursor);
    // Frees every cursor the client holds on the database, and the
    // database's cursor link.
    void FreeCursorsOf(const TQUELDASessionDatabase& Database);
    // Frees every statement the client made on the database (with their
    // result cursors' entries), so that none outlives it.
    void FreeStatementsOf(const TQUELDASessionDatabase& Database);
    // A callback filter's record test: asks the client through the connection
    // attached now (kind 1); false while detached or without an answer.
    bool FilterRecord(const void* RecordBuffer, std::int32_t RecordSize, std::int32_t RecordNumber,
                      std::int32_t CursorHandle);
    // The link the client's cursors on the database are made on.
    TQUELDACursorDatabaseLink& CursorLink(TQUELDADatabaseManager& Database);

    // The rights the server gave a database the client opened. A database
    // without rights given (one a statement opened) has the user's rights
    // on it from the configuration; so has one whose entry was left by an
    // earlier object of another name.
    void SetDatabaseRights(const TQUELDASessionDatabase* Database, std::int32_t Rights);
    std::int32_t DatabaseRights(const TQUELDASessionDatabase* Database) const;
    // The client's own opens of a database (requests 60 and 70), apart from
    // the opens of the session's statements.
    void NoteClientOpen(const TQUELDASessionDatabase* Database);
    // One client open less; true when it was the client's last.
    bool NoteClientClose(const TQUELDASessionDatabase* Database);
    std::int32_t ClientOpens(const TQUELDASessionDatabase* Database) const;
    // A database the client makes a cursor or statement on becomes one of
    // its own opens when it was not (one a statement opened and reported):
    // it then lives until the client closes it, whatever the statement does.
    void AdoptDatabase(TQUELDASessionDatabase& Database);
    // Forgets what is kept about a database that was freed.
    void ForgetDatabase(const TQUELDASessionDatabase* Database);
    // Raises 11288 when the right (0..10) is missing; other numbers pass.
    void CheckRight(TQUELDASessionDatabase* Database, std::uint8_t Right);
    // Raises 11288 unless the user holds every right the effect needs
    // (RightsOfEffect): the one check of every request that changes a
    // database, as of the SQL statements with the same effect.
    void CheckEffect(TQUELDASessionDatabase* Database, TDatabaseEffect Effect);
    // The user holds every right the effect needs.
    bool MayDo(const TQUELDASessionDatabase* Database, TDatabaseEffect Effect) const;
    // The user may write rows in the database: drInsert, drUpdate or
    // drDelete.
    bool MayWriteRows(const TQUELDASessionDatabase* Database) const;
    // A transaction keeps every writer of the database (or of its tables)
    // out until it ends: only a user who may write rows there starts one;
    // 11288 for the others. So do table and record locks
    // (CheckLockRight): a reader's lock would hold the writers out.
    void CheckTransactionRight(TQUELDASessionDatabase* Database);
    void CheckLockRight(TQUELDASessionDatabase* Database) { CheckTransactionRight(Database); }
    // An exclusive open keeps every other session out of the table as a
    // table lock does: only a user who may write its rows or add or delete
    // its indexes (the work that needs it open alone) takes one; 11288 for
    // the others.
    void CheckExclusiveOpenRight(TQUELDASessionDatabase* Database);

    // Rolls back the transactions of its databases, releases every lock
    // its cursors hold and closes the cursors on tables it holds open
    // exclusively (the client is gone); true when there was a transaction
    // or an exclusive open. Each database whose transaction went is noted:
    // its client still believes the transaction open.
    bool RollBackDetached();
    // The server rolled back the client's transaction on the database
    // while the client was away, and the client has not ended it yet: its
    // COMMIT and its writes are refused with 11278 (CheckNotRolledBack);
    // its ROLLBACK or a new start ends the note (ForgetRolledBack).
    // With End the note goes with the refusal (the client's commit: its
    // transaction has ended with the answer).
    bool RolledBack(const TQUELDASessionDatabase* Database) const;
    void CheckNotRolledBack(TQUELDASessionDatabase* Database, bool End = false);
    void ForgetRolledBack(const TQUELDASessionDatabase* Database);

    void Connect(TQUELDABaseServerThread& Thread) override;
    void Disconnect() override;
    void DisplayConnect() override;
    void DisplayReconnect() override;
    void DisplayLogin() override;
    void DisplayLogout() override;
    void DisplayDisconnect() override;
    bool IncludeInScans() const override { return true; }

private:
    // Points the session manager's events at this session and at the
    // connection thread attached now.
    void SetEventHandlers();

    TQUELDASessionManager* FSessionManager = nullptr;  // started and closed through the engine manager
    TQUELDAHandleObjects FStatementManagers;
    TQUELDAHandleObjects FCursors;
    std::map<const TQUELDASessionDatabase*, std::pair<std::string, std::int32_t>> FDatabaseRights;
    std::map<const TQUELDASessionDatabase*, std::int32_t> FClientOpens;
    std::set<const TQUELDASessionDatabase*> FRolledBack;
    std::map<const TQUELDASessionDatabase*, std::unique_ptr<TQUELDACursorDatabaseLink>> FCursorLinks;
    std::string FPrivateFolder;
    rtl::TOwnFolder FPrivateOwnFolder;
    int FPrivateFolderError = 0;  // errno of the failed making
    std::string FMemoryPath;
    TQUELDABaseObject* FUserData = nullptr;
    TQUELDAHeldMemory FHeldMemory;
};
