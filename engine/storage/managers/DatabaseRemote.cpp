// Database manager of a remote session: the forwards to the session's
// connection, the send-and-receive loop with the stepped-progress and log
// callbacks, and the requests for table names, table existence and
// transactions.
#include "engine/storage/managers/DatabaseManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/remote/RemoteClient.h"

// Runs database operations at the other end of a session's connection, which is fetched from the
// session manager for each call. The Remote operations at the bottom supply a request code and
// closures that pack arguments or unpack results, and RemoteRequest fits them into one fixed
// exchange. SendReceive sits in its middle and lets ReceiveReply work through callback messages
// until the final reply is in. Values are read off the connection in sequence, so the pack and
// unpack calls must keep their order.
TQUELDARemoteClient& TQUELDADatabaseManager::RemoteConnection() const
{
    return FSessionManager.RemoteConnection();
}

void TQUELDADatabaseManager::StartRemoteRequest()
{
    RemoteConnection().StartRemoteRequest();
}

void TQUELDADatabaseManager::EndRemoteRequest()
{
    RemoteConnection().EndRemoteRequest();
}

void TQUELDADatabaseManager::CheckForConnection()
{
    RemoteConnection().CheckForConnection(true);
}

void TQUELDADatabaseManager::SetRequestCode(std::uint16_t Code)
{
    RemoteConnection().SetRequestCode(Code);
}

void TQUELDADatabaseManager::BeginPack()
{
    RemoteConnection().BeginPack();
}

void TQUELDADatabaseManager::Pack(const void* Buffer, std::int32_t Size)
{
    RemoteConnection().Pack(Buffer, Size);
}

void TQUELDADatabaseManager::PackString(const std::string& Value)
{
    RemoteConnection().PackString(Value);
}

void TQUELDADatabaseManager::EndPack()
{
    RemoteConnection().EndPack();
}

void TQUELDADatabaseManager::Send()
{
    RemoteConnection().Send();
}

std::int32_t TQUELDADatabaseManager::Unpack(void* Buffer, std::int32_t Size)
{
    return RemoteConnection().Unpack(Buffer, Size);
}

std::string TQUELDADatabaseManager::UnpackString()
{
    return RemoteConnection().UnpackString();
}

void TQUELDADatabaseManager::CheckForException()
{
    RemoteConnection().CheckForException();
}

std::int64_t TQUELDADatabaseManager::RemoteEngineVersion() const
{
    return RemoteConnection().RemoteEngineVersion();
}

std::int32_t TQUELDADatabaseManager::RemoteEngineBuildNumber() const
{
    return RemoteConnection().RemoteEngineBuildNumber();
}

void TQUELDADatabaseManager::ReceiveReply()
{
    TQUELDARemoteClient& client = RemoteConnection();
    // Each pass takes one message; the first whose result code is not a callback is the reply,
    // left unpacked for RemoteRequest's Reply.
    for (;;) {
        std::uint16_t kind = 0;
        client.Receive(kind);
        if (client.GetResultCode() != QUELDA_REMOTECALLBACK)
            return;
        if (kind == QUELDA_CALLBACK_STEPPEDPROGRESS) {
            // Both values go into locals because C++ leaves the evaluation order of call arguments
            // open, and the string must be unpacked before the percentage.
            const std::string step = client.UnpackString();
            const auto percent = client.Codec().UnpackValue<std::uint16_t>();
            DoSteppedProgress(step, percent);
        } else if (kind == QUELDA_CALLBACK_LOG) {
            DoLog(client.UnpackString());
        } else {
            return;
        }
    }
}

void TQUELDADatabaseManager::SendReceive()
{
    RemoteConnection().SendReceiveWith([this] { ReceiveReply(); });
}

void TQUELDADatabaseManager::RemoteRequest(std::uint16_t Code, const std::function<void()>& Items,
                                           const std::function<void()>& Reply)
{
    // Stands outside the try: when starting fails, EndRemoteRequest is not called for it.
    StartRemoteRequest();
    try {
        CheckForConnection();
        SetRequestCode(Code);
        BeginPack();
        // The remote ID goes ahead of Items, so it is in the pack even when Items is null.
        RemoteConnection().Codec().PackValue<std::int32_t>(FRemoteID);
        if (Items)
            Items();
        EndPack();
        SendReceive();
        // Has to precede Reply: an error raised here skips the unpacking and leaves through the
        // catch, which ends the request before passing it on.
        CheckForException();
        if (Reply)
            Reply();
    } catch (...) {
        EndRemoteRequest();
        throw;
    }
    EndRemoteRequest();
}

void TQUELDADatabaseManager::RemoteListTableNames(std::vector<std::string>& TableNameList)
{
    RemoteRequest(REQUEST_GETTABLENAMES, nullptr,
                  [&] { RemoteConnection().Codec().UnpackStringList(TableNameList); });
}

bool TQUELDADatabaseManager::RemoteTableExists(const std::string& SearchTableName)
{
    bool exists = false;
    RemoteRequest(
        REQUEST_TABLEEXISTS, [&] { PackString(SearchTableName); },
        [&] { exists = RemoteConnection().Codec().UnpackBool(); });
    return exists;
}

void TQUELDADatabaseManager::RemoteStartTransaction(const std::vector<std::string>& TablesList)
{
    RemoteRequest(REQUEST_STARTTRANS, [&] {
        // An engine below this version gets the remote ID alone, without the table names.
        if (RemoteEngineVersion() >= kvx::wire::VersionTransactionTables)
            RemoteConnection().Codec().PackStringList(TablesList);
    });
}

void TQUELDADatabaseManager::RemoteCommitTransaction(bool ForceFlush, bool ReleaseLocks)
{
    RemoteRequest(REQUEST_COMMITTRANS, [&] {
        // ReleaseLocks is packed first, the reverse of the parameter order; as both are bools, a
        // swap would compile unnoticed.
        RemoteConnection().Codec().PackBool(ReleaseLocks);
        RemoteConnection().Codec().PackBool(ForceFlush);
    });
}

void TQUELDADatabaseManager::RemoteRollbackTransaction()
{
    RemoteRequest(REQUEST_ROLLBACKTRANS, nullptr);
}
