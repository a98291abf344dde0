// Server sessions: registration, attach and detach, the private folder and
// the session manager's events.
#include "engine/server/ServerSession.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerThread.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/rtl/OwnedFolders.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

// --- Base session -----------------------------------------------------------------------------

TQUELDABaseSession::TQUELDABaseSession(TQUELDAServerManager& Owner, bool AcquireLock)
    : FServerManager(Owner), FUserUniqueID(CreateUniqueID())
{
    // Both times start out equal, so a session that never gets a thread still has a last-connected
    // time. Connect and Disconnect later move only FLastConnected.
    FCreated = FServerManager.Now();
    FLastConnected = FCreated;
    FServerManager.RegisterSession(this, AcquireLock);
}

TQUELDABaseSession::~TQUELDABaseSession()
{
    FServerManager.UnregisterSession(this, FReleaseLockOnFree);
}

// Lock, TryLock and Unlock keep no state here: the server manager does the locking and is told
// which session is meant. This is a different lock from FThreadLock, which covers the attached
// thread and the user and address fields.
void TQUELDABaseSession::Lock(std::uint32_t WaitTimeout)
{
    FServerManager.LockSession(this, WaitTimeout);
}

bool TQUELDABaseSession::TryLock(std::uint32_t WaitTimeout)
{
    return FServerManager.TryLockSession(this, WaitTimeout);
}

void TQUELDABaseSession::Unlock()
{
    FServerManager.UnlockSession(this);
}

bool TQUELDABaseSession::Connected() const
{
    std::lock_guard lock(FThreadLock);
    return FThread != nullptr;
}

// The null test matters when Thread is null too: a detached session is attached to nothing, so the
// answer is false and not a match of two null pointers.
bool TQUELDABaseSession::AttachedTo(const TQUELDABaseServerThread* Thread) const
{
    std::lock_guard lock(FThreadLock);
    return FThread != nullptr && FThread == Thread;
}

TQUELDABaseServerThread* TQUELDABaseSession::Thread() const
{
    std::lock_guard lock(FThreadLock);
    return FThread;
}

std::string TQUELDABaseSession::UserName() const
{
    std::lock_guard lock(FThreadLock);
    return FUserName;
}

void TQUELDABaseSession::SetUserName(const std::string& Value)
{
    std::lock_guard lock(FThreadLock);
    FUserName = Value;
}

std::string TQUELDABaseSession::UserProcess() const
{
    std::lock_guard lock(FThreadLock);
    return FUserProcess;
}

std::int32_t TQUELDABaseSession::UserThread() const
{
    std::lock_guard lock(FThreadLock);
    return FUserThread;
}

std::string TQUELDABaseSession::UserAddress() const
{
    std::lock_guard lock(FThreadLock);
    return FUserAddress;
}

std::string TQUELDABaseSession::LastAddress() const
{
    std::lock_guard lock(FThreadLock);
    return FLastAddress;
}

// Until a thread has reported an address, the manager's name stands in, so error messages that
// carry RemoteName still have something to show.
std::string TQUELDABaseSession::ServerAddress() const
{
    std::lock_guard lock(FThreadLock);
    return FServerAddress.empty() ? FServerManager.Name() : FServerAddress;
}

// Attaches the session to the thread that serves its client. The thread learns the session's
// handle, and the session copies what it needs to know about the client, so the getters can answer
// later without asking the thread.
void TQUELDABaseSession::Connect(TQUELDABaseServerThread& Thread)
{
    Thread.SetSessionHandle(FHandle);
    std::lock_guard lock(FThreadLock);
    FThread = &Thread;
    FUserAddress = Thread.ClientAddress();
    // FUserAddress is cleared on Disconnect but FLastAddress is kept, so a detached session can
    // still tell where its client came from.
    FLastAddress = FUserAddress;
    FServerAddress = Thread.ServerAddress();
    FUserProcess = Thread.ClientProcess();
    FUserThread = Thread.ClientThread();
    FIsEncrypted = Thread.ClientEncrypted();
    FLastConnected = FServerManager.Now();
}

// Detaches the thread but keeps the session itself. A session without a user name is shown as a
// logout, even if no thread is attached; one with a user name is shown as a disconnect, and only
// if it was connected.
void TQUELDABaseSession::Disconnect()
{
    // Connected and UserName take FThreadLock themselves, so they are called, and the display
    // methods run, before this method takes the lock below.
    const bool connected = Connected();
    if (UserName().empty())
        DisplayLogout();
    else if (connected)
        DisplayDisconnect();
    if (!connected)
        return;
    std::lock_guard lock(FThreadLock);
    // An exception from closing the connection must not skip the lines below, or the session would
    // go on pointing at a thread it has given up.
    try {
        FThread->CloseConnection();
    } catch (...) {
        // Detached either way.
    }
    FLastConnected = FServerManager.Now();
    // Handle 0 undoes the SetSessionHandle of Connect. It has to be set while FThread still points
    // to the thread.
    FThread->SetSessionHandle(0);
    FUserAddress.clear();
    FIsEncrypted = false;
    FThread = nullptr;
}

// Interrupts the client by closing its connection. The session stays attached: FThread is cleared
// only by Disconnect. The lock keeps Disconnect from clearing the pointer between the test and the
// call.
void TQUELDABaseSession::CancelProgress()
{
    std::lock_guard lock(FThreadLock);
    if (FThread != nullptr)
        FThread->CloseConnection();
}

// --- Server session ---------------------------------------------------------------------------

TQUELDAServerSession::TQUELDAServerSession(TQUELDAServerManager& Owner, bool AcquireLock)
    : TQUELDABaseSession(Owner, AcquireLock),
      FStatementManagers(MaxStatementManagers, false),
      FCursors(MaxCursors, false)
{
    // The engine session started here belongs to this object until the destructor hands it back
    // through CloseSession.
    FSessionManager = Owner.Engine().StartSession();
    // Each session has a folder of its own for temporary tables, so that
    // sessions never race for names or open each other's result tables.
    // Without one the session is refused (CheckPrivateFolder): the shared
    // folder itself would have the session's temporary tables and its
    // clean-up of leftovers among the files of everyone else.
    // The folder holds its owner's mark while the session lives, so that
    // a later start of the server tells it from one that a killed server
    // left (kvx::server::RemoveDeadSessionFolders).
    const std::string pattern = AddTrailingBackslash(kvx::server::UsedPath(Owner.Config().TemporaryDirectory())) +
                                kvx::server::SessionFolderPrefix + "XXXXXX";
    if (rtl::MakeOwnFolder(pattern, FPrivateOwnFolder)) {
        FPrivateFolder = FPrivateOwnFolder.Path;
        FSessionManager->SetPrivateDirectory(FPrivateFolder);
    } else {
        // The constructor does not raise the failure but keeps it for CheckPrivateFolder. An errno
        // of 0 would read as no error at all, so EIO takes its place. FPrivateFolder stays empty,
        // and that is the sign of failure.
        FPrivateFolderError = errno != 0 ? errno : EIO;
    }
}

// Accepts exactly the names that the constructor's pattern can yield: the prefix and six letters
// or digits in place of XXXXXX. The prefix followed by "a1B2c3" matches; with "a1B2c" (too short)
// or "a1B2c_" (other character) it does not. The clean-up of dead folders relies on this to pass
// over other entries, so prefix, pattern and test must change together.
bool kvx::server::IsSessionFolderName(const std::string& Name)
{
    const std::string prefix = SessionFolderPrefix;
    return Name.size() == prefix.size() + 6 && Name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(Name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), Name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

int kvx::server::RemoveDeadSessionFolders(const std::string& TemporaryFolder)
{
    // Trailing slashes are cut, but a lone "/" is kept: "/data/tmp//" becomes "/data/tmp", while
    // "/" stays as it is and does not become an empty path.
    std::string folder = UsedPath(TemporaryFolder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return rtl::RemoveDeadOwnFolders(folder, IsSessionFolderName);
}

// Raises the failure the constructor stored and does nothing if the folder was made. It has to be
// called after construction, since the constructor itself lets a session without a folder come
// into being.
void TQUELDAServerSession::CheckPrivateFolder() const
{
    if (!FPrivateFolder.empty())
        return;
    TQUELDAEngineManager& engine = FServerManager.Engine();
    // The stored errno is put back as the last OS error because OSError takes no argument; other
    // calls may have changed the value since the constructor ran.
    kvx::SetOSLastError(FPrivateFolderError);
    const std::uint16_t code = engine.OSError();
    engine.RaiseError(code, {.Message = "Cannot make the session's temporary folder in " +
                                        kvx::server::UsedPath(FServerManager.Config().TemporaryDirectory())});
}

TQUELDAServerSession::~TQUELDAServerSession()
{
    // What goes here is this session's, whichever thread frees it (a
    // request of another session may end it): no request is credited;
    // what the session held goes back at the end, all of it.
    TQUELDANoCancelScope unaccounted;
    // The engine tells the session when it frees a statement or cursor;
    // those handlers go first, the tables are emptied here.
    FSessionManager->OnRemoveStatementManager = nullptr;
    FSessionManager->OnRemoveCursor = nullptr;
    // The cursors are gathered first and removed afterwards, so the table does not change while
    // NextObject is walking it. The statements below are handled the same way.
    std::vector<TQUELDAServerCursor*> cursors;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FCursors.NextObject(handle, object))
        cursors.push_back(static_cast<TQUELDAServerCursor*>(object));
    for (TQUELDAServerCursor* cursor : cursors) {
        FCursors.RemoveObject(cursor, false);
        // The engine cursor is deleted along with its server cursor unless it is a result set;
        // those are not deleted here. FreeCursor follows the same rule.
        if (cursor->Cursor() != nullptr && !cursor->Cursor()->ResultSet())
            delete cursor->Cursor();
        delete cursor;
    }
    // The links go only after the cursors, because an engine cursor reaches its database through a
    // link, as FreeCursorsOf shows.
    FCursorLinks.clear();
    std::vector<TQUELDAHandleObject*> statements;
    handle = 0;
    while (FStatementManagers.NextObject(handle, object))
        statements.push_back(object);
    for (TQUELDAHandleObject* statement : statements) {
        FStatementManagers.RemoveObject(statement, false);
        delete statement;
    }
    FServerManager.Engine().CloseSession(FSessionManager);
    FSessionManager = nullptr;
    // The session's in-memory tables go with it.
    if (!FMemoryPath.empty()) {
        TQUELDAFileRegistry& files = FServerManager.Engine().FileServices().Files;
        std::vector<std::string> names;
        files.GetFileNames(true, FMemoryPath + "/*", true, true, names);
        for (const std::string& name : names)
            files.DeleteFile(name, true);
    }
    // The folder this session made goes with it, and no other: emptied
    // through its descriptor, its name removed while it names it.
    rtl::RemoveOwnFolder(FPrivateOwnFolder);
    FHeldMemory.GiveBackAll();
}

// Builds the path on the first call and keeps it from then on. A later Connect from another client
// process therefore does not move the session's in-memory tables, and the destructor finds them
// under the same path.
const std::string& TQUELDAServerSession::MemoryPath()
{
    if (FMemoryPath.empty()) {
        std::string own;
        // Only letters and digits of the unique id go into the path. An id like "{1F-2A}" would
        // give "1F2A", so with the user process "app" the path would be "app/1F2A".
        for (const char c : FUserUniqueID)
            if (std::isalnum(static_cast<unsigned char>(c)))
                own += c;
        FMemoryPath = UserProcess() + "/" + own;
    }
    return FMemoryPath;
}

std::string TQUELDAServerSession::DatabasePath(const std::string& DatabaseName)
{
    // The in-memory database is answered before the configuration is asked, so it needs no entry
    // there, and each session gets its own path for it.
    if (IsMemoryDatabaseName(DatabaseName))
        return MemoryPath();
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    std::string path;
    if (config.CheckForDatabase(UserName(), DatabaseName, path))
        return path;
    // An administrator may open every configured database: he is refused
    // only one that is not configured.
    if (!config.CheckForAdministrator(UserName()) && config.GetDatabaseRights(UserName(), DatabaseName) != 0)
        GetEngineManager().RaiseError(QUELDA_REMOTENOTAUTH, {.RemoteName = ServerAddress(),
                                                             .UserName = UserName(),
                                                             .DatabaseName = DatabaseName});
    GetEngineManager().RaiseError(QUELDA_REMOTENODB, {.RemoteName = ServerAddress(), .DatabaseName = DatabaseName});
}

TQUELDASessionDatabase* TQUELDAServerSession::FindDatabase(std::int32_t Handle) const
{
    for (TQUELDASessionDatabase* database : FSessionManager->DatabaseManagers())
        if (database->Handle() == Handle)
            return database;
    return nullptr;
}

TQUELDAHandleObject* TQUELDAServerSession::FindStatementManager(std::int32_t Handle) const
{
    return FStatementManagers.FindObject(Handle);
}

TQUELDAServerCursor* TQUELDAServerSession::FindCursor(std::int32_t Handle) const
{
    return static_cast<TQUELDAServerCursor*>(FCursors.FindObject(Handle));
}

void TQUELDAServerSession::AddStatementManager(TQUELDAHandleObject* StatementManager)
{
    FStatementManagers.AddObject(StatementManager, false);
}

void TQUELDAServerSession::AddCursor(TQUELDAServerCursor* Cursor)
{
    FCursors.AddObject(Cursor, false);
}

std::int32_t TQUELDAServerSession::StatementManagerCount() const
{
    std::int32_t count = 0;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FStatementManagers.NextObject(handle, object))
        ++count;
    return count;
}

std::int32_t TQUELDAServerSession::CursorCount() const
{
    std::int32_t count = 0;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FCursors.NextObject(handle, object))
        ++count;
    return count;
}

// Takes the cursor out of the table before anything is freed, so its handle can no longer be
// found. The unique_ptr then frees the server cursor on return, after the engine cursor it refers
// to. Null is allowed and does nothing.
void TQUELDAServerSession::FreeCursor(TQUELDAServerCursor* Cursor)
{
    if (Cursor == nullptr)
        return;
    FCursors.RemoveObject(Cursor, false);
    std::unique_ptr<TQUELDAServerCursor> owned(Cursor);
    if (Cursor->Cursor() != nullptr && !Cursor->Cursor()->ResultSet())
        delete Cursor->Cursor();
}

// Frees the session's cursors on one database and then the link they shared. The order matters:
// the link must outlive the cursors that use it.
void TQUELDAServerSession::FreeCursorsOf(const TQUELDASessionDatabase& Database)
{
    std::vector<TQUELDAServerCursor*> cursors;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FCursors.NextObject(handle, object)) {
        auto* cursor = static_cast<TQUELDAServerCursor*>(object);
        // A cursor belongs to a database only through its link. Server cursors without an engine
        // cursor, or whose database manager is not such a link, give null here and are left alone.
        auto* link = cursor->Cursor() != nullptr
                         ? dynamic_cast<TQUELDACursorDatabaseLink*>(&cursor->Cursor()->DatabaseManager())
                         : nullptr;
        if (link != nullptr && &link->Database() == &Database)
            cursors.push_back(cursor);
    }
    for (TQUELDAServerCursor* cursor : cursors)
        FreeCursor(cursor);
    FCursorLinks.erase(&Database);
}

// Asks the client, through the attached thread, about one record. With no thread attached there is
// nobody to ask, and the answer is false.
bool TQUELDAServerSession::FilterRecord(const void* RecordBuffer, std::int32_t RecordSize, std::int32_t RecordNumber,
                                        std::int32_t CursorHandle)
{
    // The pointer is read once into a local, so the test and the call use the same value even if
    // FThread changes in between.
    TQUELDABaseServerThread* thread = Thread();
    return thread != nullptr && thread->FilterCallback(RecordBuffer, RecordSize, RecordNumber, CursorHandle);
}

// Makes the link on first use and returns the same one to every later caller for that database.
// FCursorLinks owns it, so the reference is good only until FreeCursorsOf, ForgetDatabase or the
// destructor drops the entry.
TQUELDACursorDatabaseLink& TQUELDAServerSession::CursorLink(TQUELDADatabaseManager& Database)
{
    std::unique_ptr<TQUELDACursorDatabaseLink>& link = FCursorLinks[&Database];
    if (!link)
        link = std::make_unique<TQUELDACursorDatabaseLink>(Database);
    return *link;
}

void TQUELDAServerSession::SetDatabaseRights(const TQUELDASessionDatabase* Database, std::int32_t Rights)
{
    if (Database != nullptr)
        FDatabaseRights[Database] = {Database->Name(), Rights};
}

// Rights stored by SetDatabaseRights come first, then full rights for the in-memory database, and
// last what the configuration says at this moment. Stored rights therefore do not follow later
// changes to the configuration, while the others do.
std::int32_t TQUELDAServerSession::DatabaseRights(const TQUELDASessionDatabase* Database) const
{
    if (Database == nullptr)
        return 0;
    const auto it = FDatabaseRights.find(Database);
    // The entry is keyed by address, so the name is compared as well: if the object at that
    // address now has another name, the stored rights are ignored. Upper and lower case count as
    // equal.
    if (it != FDatabaseRights.end() && rtl::CompareText(it->second.first, Database->Name()) == 0)
        return it->second.second;
    if (IsMemoryDatabaseName(Database->Name()))
        return kvx::server::AdminRights;
    return FServerManager.Config().GetDatabaseRights(UserName(), Database->Name());
}

void TQUELDAServerSession::NoteClientOpen(const TQUELDASessionDatabase* Database)
{
    ++FClientOpens[Database];
}

// Returns true only for the close that ends the client's last open. After two opens, the first
// close leaves 1 and gives false, the second reaches 0, drops the entry and gives true. A close
// without an open gives false and never makes the count negative.
bool TQUELDAServerSession::NoteClientClose(const TQUELDASessionDatabase* Database)
{
    const auto it = FClientOpens.find(Database);
    if (it == FClientOpens.end())
        return false;
    if (--it->second > 0)
        return false;
    FClientOpens.erase(it);
    return true;
}

std::int32_t TQUELDAServerSession::ClientOpens(const TQUELDASessionDatabase* Database) const
{
    const auto it = FClientOpens.find(Database);
    return it == FClientOpens.end() ? 0 : it->second;
}

// Counts a database as opened by the client when no client open is noted yet, raising the engine's
// use count along with it. A second call finds the count above 0 and changes nothing, so the two
// counts do not drift apart.
void TQUELDAServerSession::AdoptDatabase(TQUELDASessionDatabase& Database)
{
    if (ClientOpens(&Database) > 0)
        return;
    Database.IncUseCount();
    NoteClientOpen(&Database);
}

// All four tables are keyed by the object's address. Entries left behind could be taken for those
// of a new database placed at the same address, with its rights, open count or rolled-back mark.
void TQUELDAServerSession::ForgetDatabase(const TQUELDASessionDatabase* Database)
{
    FDatabaseRights.erase(Database);
    FClientOpens.erase(Database);
    FCursorLinks.erase(Database);
    FRolledBack.erase(Database);
}

void TQUELDAServerSession::CheckRight(TQUELDASessionDatabase* Database, std::uint8_t Right)
{
    if (Right > drRestore || Database == nullptr)
        return;
    // A right is a bit number, not a mask: right 3 is tested with 1 << 3 = 8, so rights of 11
    // (binary 1011) include it and rights of 7 (binary 0111) do not.
    if ((DatabaseRights(Database) & (1 << Right)) == 0)
        GetEngineManager().RaiseError(QUELDA_REMOTENOTAUTH, {.RemoteName = ServerAddress(),
                                                             .UserName = UserName(),
                                                             .DatabaseName = Database->Name()});
    // A write of a transaction the server rolled back would be stored on
    // its own, without the rest of the transaction.
    if (Right == drInsert || Right == drUpdate || Right == drDelete)
        CheckNotRolledBack(Database);
}

// An effect may need several rights, and all must be held; the first one missing raises the error.
// MayDo makes the same test of rights but answers false instead of raising, and does not look at
// the rolled-back mark.
void TQUELDAServerSession::CheckEffect(TQUELDASessionDatabase* Database, TDatabaseEffect Effect)
{
    for (const std::uint8_t right : RightsOfEffect(Effect))
        CheckRight(Database, right);
}

bool TQUELDAServerSession::MayDo(const TQUELDASessionDatabase* Database, TDatabaseEffect Effect) const
{
    const std::int32_t rights = DatabaseRights(Database);
    for (const std::uint8_t right : RightsOfEffect(Effect))
        if ((rights & (1 << right)) == 0)
            return false;
    return true;
}

bool TQUELDAServerSession::MayWriteRows(const TQUELDASessionDatabase* Database) const
{
    return MayDo(Database, TDatabaseEffect::InsertRows) || MayDo(Database, TDatabaseEffect::ChangeRows) ||
           MayDo(Database, TDatabaseEffect::DeleteRows);
}

// The right to insert, change or delete rows is enough, whichever it is. If none of the three
// effects is allowed, CheckRight is asked for drInsert so that the refusal carries the usual error
// with server, user and database.
void TQUELDAServerSession::CheckTransactionRight(TQUELDASessionDatabase* Database)
{
    if (Database != nullptr && !MayWriteRows(Database))
        CheckRight(Database, drInsert);
}

// Being allowed to add or drop an index is enough for an exclusive open; otherwise the session
// must pass the same test as for a transaction.
void TQUELDAServerSession::CheckExclusiveOpenRight(TQUELDASessionDatabase* Database)
{
    if (Database != nullptr && !MayDo(Database, TDatabaseEffect::AddIndex) &&
        !MayDo(Database, TDatabaseEffect::DropIndex))
        CheckTransactionRight(Database);
}

// Frees what a session without its client would keep from others: open transactions, locks and
// exclusively opened tables. Returns true if a transaction was rolled back or a cursor closed;
// releasing locks alone does not count.
bool TQUELDAServerSession::RollBackDetached()
{
    bool any = false;
    for (TQUELDASessionDatabase* entry : FSessionManager->DatabaseManagers()) {
        auto* database = dynamic_cast<TQUELDADatabaseManager*>(entry);
        if (database == nullptr)
            continue;
        if (database->InTransaction()) {
            database->RollbackTransaction(false);
            // The mark makes later writes and the end of the transaction fail in
            // CheckNotRolledBack, so a client that returns learns that its transaction is gone.
            FRolledBack.insert(database);
            any = true;
        }
        // Runs for databases without a transaction too, since locks can be held outside one.
        database->ReleaseLocks();
    }
    // A table the client holds open exclusively keeps every other session
    // out as a lock does: the client's cursors on it are closed (a request
    // on one later is refused as on any closed cursor). Tables of the
    // session's own (temporary ones, results, the in-memory database) stay.
    std::set<const TQUELDACursorTable*> exclusive;
    std::vector<TQUELDACursor*> open;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FCursors.NextObject(handle, object)) {
        TQUELDACursor* cursor = static_cast<TQUELDAServerCursor*>(object)->Cursor();
        if (cursor == nullptr || !cursor->IsOpen() || cursor->Temporary() || cursor->ResultSet())
            continue;
        auto* link = dynamic_cast<TQUELDACursorDatabaseLink*>(&cursor->DatabaseManager());
        if (link == nullptr || IsMemoryDatabaseName(link->Database().Name()))
            continue;
        open.push_back(cursor);
        if (cursor->Exclusive())
            exclusive.insert(cursor->TableManager());
    }
    // A second pass is needed because an exclusive cursor may come after others on the same table.
    // With cursor 1 shared on A, cursor 2 exclusive on A and cursor 3 shared on B, the first pass
    // finds A, and this one closes 1 and 2 and leaves 3 open.
    for (TQUELDACursor* cursor : open) {
        if (exclusive.count(cursor->TableManager()) == 0)
            continue;
        cursor->CloseCursor();
        any = true;
    }
    return any;
}

bool TQUELDAServerSession::RolledBack(const TQUELDASessionDatabase* Database) const
{
    return FRolledBack.count(Database) != 0;
}

void TQUELDAServerSession::CheckNotRolledBack(TQUELDASessionDatabase* Database, bool End)
{
    if (Database == nullptr || !RolledBack(Database))
        return;
    // End stands for the request that finishes the transaction. The mark is dropped before the
    // error is raised, because RaiseError does not return. The client is refused this once and can
    // then start afresh; with End false the mark stays and each further write is refused.
    if (End)
        ForgetRolledBack(Database);
    GetEngineManager().RaiseError(QUELDA_REMOTETRANSROLLEDBACK, {.RemoteName = ServerAddress(),
                                                                     .UserName = UserName(),
                                                                     .DatabaseName = Database->Name()});
}

void TQUELDAServerSession::ForgetRolledBack(const TQUELDASessionDatabase* Database)
{
    FRolledBack.erase(Database);
}

void TQUELDAServerSession::Connect(TQUELDABaseServerThread& Thread)
{
    // The base goes first: UserAddress and SetEventHandlers read the address and thread that it
    // stores.
    TQUELDABaseSession::Connect(Thread);
    // What the components show a procedure or trigger handler as the user
    // and client address of this session.
    FSessionManager->SetServerUserAddress(UserAddress());
    SetEventHandlers();
}

void TQUELDAServerSession::Disconnect()
{
    TQUELDABaseSession::Disconnect();
}

void TQUELDAServerSession::SetEventHandlers()
{
    TQUELDABaseServerThread* thread = Thread();
    TQUELDASessionManager& session = *FSessionManager;
    session.OnGetPath = [this](const std::string& DatabaseName, std::string& Path) {
        Path = DatabasePath(DatabaseName);
    };
    // Asked by name, so rights stored for a database object by SetDatabaseRights play no part
    // here; DatabaseRights is where those count.
    session.OnGetRights = [this](const std::string& DatabaseName, std::int32_t& Rights) {
        Rights = IsMemoryDatabaseName(DatabaseName) ? kvx::server::AdminRights
                                                    : FServerManager.Config().GetDatabaseRights(UserName(), DatabaseName);
    };
    session.OnCheckRights = [this](TQUELDASessionDatabase* Database, std::uint8_t Right) { CheckRight(Database, Right); };
    session.OnRemoveStatementManager = [this](TQUELDAHandleObject* Object) {
        // The handle alone is not enough: it must lead back to this very object, or an entry of
        // another object with the same handle would be removed. The cursor handler below tests the
        // same way.
        if (Object != nullptr && FStatementManagers.FindObject(Object->Handle()) == Object)
            FStatementManagers.RemoveObject(Object, false);
    };
    session.OnRemoveCursor = [this](TQUELDAHandleObject* Object) {
        if (Object != nullptr && FCursors.FindObject(Object->Handle()) == Object)
            FCursors.RemoveObject(Object, false);
    };
    // The handlers above need only the session and are set even without a thread. Those below pass
    // the engine's questions and progress on to the client, which takes a thread.
    if (thread == nullptr)
        return;
    session.SetOnPassword([thread] { return thread->PasswordCallback(); });
    session.OnProcedureProgress = [thread](const std::string& Status, std::uint8_t PercentDone, bool& Abort) {
        thread->ProcedureProgressCallback(Status, PercentDone, Abort);
    };
    TQUELDADatabaseEventHandlers handlers;
    handlers.Filter = [thread](TQUELDABaseObject*, std::int32_t RecordSize, const void* RecordBuffer,
                               std::int32_t RecordNum) {
        // This handler is not given a cursor, so it passes handle 0; FilterRecord is the way that
        // names one.
        return thread->FilterCallback(RecordBuffer, RecordSize, RecordNum, 0);
    };
    handlers.AbortProgress = [thread](std::uint16_t PercentDone, bool& Abort) {
        thread->AbortProgressCallback(PercentDone, Abort);
    };
    handlers.DataLost = [thread](std::uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
        thread->DataLostCallback(Cause, Context, Continue, StopAsking);
    };
    handlers.Progress = [thread](std::uint16_t PercentDone) { thread->ProgressCallback(PercentDone); };
    handlers.Log = [thread](const std::string& Message) { thread->LogCallback(Message); };
    handlers.SteppedProgress = [thread](const std::string& Step, std::uint16_t PercentDone) {
        thread->SteppedProgressCallback(Step, PercentDone);
    };
    session.SetDatabaseEventHandlers(handlers);
}

// The manager returns the data it keeps for this connection's display. The other display methods
// pass it back, so this one has to run before them.
void TQUELDAServerSession::DisplayConnect()
{
    FUserData = FServerManager.DisplayConnect(FIsEncrypted, UserAddress());
}

void TQUELDAServerSession::DisplayReconnect()
{
    FServerManager.DisplayReconnect(FIsEncrypted, UserAddress(), FUserData);
}

void TQUELDAServerSession::DisplayLogin()
{
    FServerManager.DisplayLogin(UserName(), FUserData);
}

void TQUELDAServerSession::DisplayLogout()
{
    FServerManager.DisplayLogout(FUserData);
}

void TQUELDAServerSession::DisplayDisconnect()
{
    // Takes the last address rather than the current one, which is empty once the session is
    // detached.
    FServerManager.DisplayDisconnect(FUserData, LastAddress());
}
