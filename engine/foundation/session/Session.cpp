// Session manager: construction and destruction, settings and the events
// that the other layers raise through the session.
#include "engine/foundation/session/Session.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/remote/RemoteClient.h"

TQUELDASessionManager::TQUELDASessionManager(TQUELDAEngineManager& Owner, TQUELDADatabaseFactory DatabaseFactory)
    : FEngineManager(Owner),
      FDatabaseFactory(std::move(DatabaseFactory)),
      FDatabaseManagers(MaxDatabaseManagers, false),
      FPrivateDirectory(QUELDAProcessTempFolder())
{
}

TQUELDASessionManager::~TQUELDASessionManager()
{
    FPrivateDatabase = nullptr; // freed with the others below
    try {
        ResetDatabases(false);
        ResetDatabases(true);
    } catch (...) {
        // A failed rollback of a database that goes away changes nothing on disk.
    }
    // The databases (and their tables, which use the session's passwords
    // and settings) go before everything else of the session.
    FDatabaseManagers.FreeObjects();
    FCallbackSessionObject.reset();
    if (FIsRemote) {
        if (FRemote != nullptr)
            FRemote->Disconnect();
    } else {
        DeleteAllPasswords();
    }
    FRemoteConnection.reset();
    FPasswordStack.clear();
    FPasswordList.clear();
}

TQUELDARemoteClient& TQUELDASessionManager::RemoteConnection()
{
    if (!FRemoteConnection) {
        FRemoteConnection = std::make_unique<TQUELDARemoteClient>(*this);
        FRemoteConnection->SetCompression(FCompression);
    }
    if (FRemote == nullptr)
        FRemote = FRemoteConnection.get();
    return *FRemoteConnection;
}

TQUELDASessionRemote& TQUELDASessionManager::RemoteClient() const
{
    if (FRemote == nullptr)
        FEngineManager.RaiseError(QUELDA_REMOTECONNECT, {.RemoteName = FName});
    return *FRemote;
}

bool TQUELDASessionManager::Connected() const
{
    return FRemote != nullptr && FRemote->Connected();
}

bool TQUELDASessionManager::LoggedIn() const
{
    return FRemote != nullptr && FRemote->LoggedIn();
}

bool TQUELDASessionManager::GetIsServer() const
{
    return FEngineManager.IsServer() && !FInsideEngine;
}

void TQUELDASessionManager::SetInsideEngine(bool Value)
{
    if (Value == FInsideEngine)
        return;
    FInsideEngine = Value;
    if (Value) {
        FSaveOnPassword = FOnPassword;
    } else {
        FOnPassword = FSaveOnPassword;
        FSaveOnPassword = nullptr;
    }
}

// --- Settings ----------------------------------------------------------------

std::string TQUELDASessionManager::PrivateDirectory() const
{
    if (!FPrivateDirectory.empty())
        return FPrivateDirectory;
    // Never the current folder (often the home folder, or /): the lock file
    // and temporary tables would be written there and the leftover clean-up
    // of its opening would run over the user's files. The process's own
    // folder is looked for again (a TMPDIR repaired meanwhile), or the
    // caller is told why there is none.
    const std::string folder = QUELDAProcessTempFolder();
    if (folder.empty())
        FEngineManager.RaiseError(QUELDA_NOPRIVATEDIR, {.Message = RemoveTrailingBackslashes(GetTempDirectory())});
    return folder;
}

void TQUELDASessionManager::SetPrivateDirectory(const std::string& Value)
{
    const std::string folder = Value.empty() ? std::string() : AddTrailingBackslash(Value);
    if (folder == FPrivateDirectory)
        return;
    // The old folder's database goes with its last statement.
    ReleasePrivateDatabase();
    FPrivateDirectory = folder;
}

std::uint16_t TQUELDASessionManager::ProgressPercent() const
{
    return FProgress == 0 ? 100 : static_cast<std::uint16_t>(100 / FProgress);
}

void TQUELDASessionManager::SettingChanged()
{
    if (FIsRemote && LoggedIn())
        SetSessionParams();
}

namespace {

// Stores Value and reports true when it differs from Field.
template <typename T>
bool Assign(T& Field, const T& Value)
{
    if (Field == Value)
        return false;
    Field = Value;
    return true;
}

} // namespace

void TQUELDASessionManager::SetProgress(std::uint16_t Value)
{
    if (Assign(FProgress, Value))
        SettingChanged();
}

void TQUELDASessionManager::SetForceBufferFlush(bool Value)
{
    if (Assign(FForceBufferFlush, Value))
        SettingChanged();
}

void TQUELDASessionManager::SetStrictChangeDetection(bool Value)
{
    if (Assign(FStrictChangeDetection, Value))
        SettingChanged();
}

void TQUELDASessionManager::SetLockRetryCount(std::uint8_t Value)
{
    if (Assign(FLockRetries, Value))
        SettingChanged();
}

void TQUELDASessionManager::SetLockWaitTime(std::uint16_t Value)
{
    if (Assign(FLockWait, Value))
        SettingChanged();
}

void TQUELDASessionManager::SetLockProtocol(TQUELDALockProtocol Value)
{
    if (Assign(FLockProtocol, Value))
        SettingChanged();
}

void TQUELDASessionManager::SetIsRemote(bool Value)
{
    if (Connected() || Value == FIsRemote)
        return;
    ReleasePrivateDatabase();
    FIsRemote = Value;
}

void TQUELDASessionManager::SetIsEncrypted(bool Value)
{
    if (!Connected())
        FIsEncrypted = Value;
}

void TQUELDASessionManager::SetCompression(std::uint8_t Value)
{
    FCompression = Value > 9 ? 9 : Value;
    if (FRemoteConnection)
        FRemoteConnection->SetCompression(FCompression);
}

void TQUELDASessionManager::SetEncryptPassword(const std::string& Value)
{
    if (!Connected())
        FEncryptPassword = Value;
}

void TQUELDASessionManager::SetSessionParams()
{
    RemoteClient().SetSessionParams();
}

void TQUELDASessionManager::RemoveAllRemoteMemoryTables()
{
    constexpr std::int32_t FirstVersionWithMemoryTables = 42000;
    if (RemoteClient().ServerVersion() < FirstVersionWithMemoryTables)
        return;
    FRemote->RemoveAllRemoteMemoryTables(GetComputerNameText().substr(0, 15));
}

// --- Events ------------------------------------------------------------------

void TQUELDASessionManager::DoGetPath(const std::string& DatabaseName, std::string& Path)
{
    if (OnGetPath)
        OnGetPath(DatabaseName, Path);
}

void TQUELDASessionManager::DoGetRights(const std::string& DatabaseName, std::int32_t& Rights)
{
    if (OnGetRights)
        OnGetRights(DatabaseName, Rights);
}

void TQUELDASessionManager::DoCheckRights(TQUELDASessionDatabase* DatabaseManager, std::uint8_t RightToCheck)
{
    if (OnCheckRights)
        OnCheckRights(DatabaseManager, RightToCheck);
}

void TQUELDASessionManager::DoProcedureProgress(const std::string& Status, std::uint8_t PercentDone, bool& Abort)
{
    if (OnProcedureProgress)
        OnProcedureProgress(Status, PercentDone, Abort);
}

void TQUELDASessionManager::DoRemoveStatementManager(TQUELDAHandleObject* HandleObject)
{
    if (OnRemoveStatementManager)
        OnRemoveStatementManager(HandleObject);
}

void TQUELDASessionManager::DoRemoveCursor(TQUELDAHandleObject* HandleObject)
{
    if (OnRemoveCursor)
        OnRemoveCursor(HandleObject);
}
