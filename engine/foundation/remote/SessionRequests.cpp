// Remote client: the session's own requests: passwords (80, 90, 100),
// databases (60, 70), the session settings (40) and the removal of this
// computer's in-memory tables (41).
#include "engine/foundation/remote/RemoteClient.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/session/Session.h"

using namespace kvx::wire;

// Sends the session's own requests, each as one exchange on the connection. Most hand Exchange a
// request code and a callback that packs the items, and opening a database adds a second callback
// that reads the reply. Closing a database runs the same kind of steps by hand, because progress
// and log messages may arrive ahead of its reply. Two requests look at the remote engine's version
// first to decide what to send.
void TQUELDARemoteClient::AddPassword(const std::string& Value)
{
    Exchange(REQUEST_ADDPASSWORD, [&] { PackString(Value); });
}

void TQUELDARemoteClient::DeletePassword(const std::string& Value)
{
    Exchange(REQUEST_DELPASSWORD, [&] { PackString(Value); });
}

void TQUELDARemoteClient::DeleteAllPasswords()
{
    Exchange(REQUEST_DELALLPASSWORDS, nullptr);
}

void TQUELDARemoteClient::OpenDatabase(const std::string& DatabaseName, bool KeepSharedTablesOpen,
                                       std::int32_t& RemoteID, bool& ReadOnly)
{
    Exchange(
        REQUEST_OPENDATADIR,
        [&] {
            PackString(DatabaseName);
            if (FRemoteEngineVersion >= VersionKeepTablesOpen)
                FCodec.PackBool(KeepSharedTablesOpen);
        },
        [&] {
            RemoteID = FCodec.UnpackValue<std::int32_t>();
            ReadOnly = FCodec.UnpackBool();
        });
}

void TQUELDARemoteClient::CloseDatabase(std::int32_t RemoteID)
{
    // Both ways out go through EndRemoteRequest, so a failed close does not leave the request
    // open.
    StartRemoteRequest();
    try {
        CheckForConnection(true);
        SetRequestCode(REQUEST_CLOSEDATADIR);
        BeginPack();
        FCodec.PackValue<std::int32_t>(RemoteID);
        EndPack();
        // Progress and log lines of the closing database (kinds 4 and 5)
        // have no one left to report to; they are read and dropped.
        SendReceiveWith([this] {
            for (;;) {
                std::uint16_t kind = 0;
                Receive(kind);
                if (GetResultCode() != QUELDA_REMOTECALLBACK ||
                    (kind != QUELDA_CALLBACK_STEPPEDPROGRESS && kind != QUELDA_CALLBACK_LOG))
                    return;
            }
        });
        CheckForException();
    } catch (...) {
        EndRemoteRequest();
        throw;
    }
    EndRemoteRequest();
}

void TQUELDARemoteClient::SetSessionParams()
{
    // The items carry no names, so their order and widths are the format: the codec's UnpackValue
    // refuses an item of another width.
    Exchange(REQUEST_SESSIONPARAMS, [&] {
        FCodec.PackBool(FSession.ForceBufferFlush());
        FCodec.PackBool(FSession.StrictChangeDetection());
        FCodec.PackValue<std::uint8_t>(FSession.LockRetryCount());
        FCodec.PackValue<std::uint16_t>(FSession.LockWaitTime());
        FCodec.PackValue<std::uint8_t>(FSession.LockProtocol());
        FCodec.PackValue<std::uint16_t>(FSession.Progress());
    });
}

void TQUELDARemoteClient::RemoveAllRemoteMemoryTables(const std::string& ComputerName)
{
    if (FRemoteEngineVersion < VersionMemoryTables)
        return;
    // At most 15 characters of the name travel; a 20-character name loses its last 5.
    Exchange(REQUEST_DELALLMEMTABLES, [&] { PackString(ComputerName.substr(0, 15)); });
}
