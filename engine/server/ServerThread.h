// The server half of the request/reply protocol on one TCP connection: a
// pooled connection thread receives a request, opens it (decryption,
// decompression), hands its code to a handler, builds the reply, finishes it
// (compression, padding, encryption) and sends it. Handler failures become
// error replies; a running handler may call back to the client and wait for
// the answer (request 780). TQUELDAServerThread is the main server's thread
// with the session requests, TQUELDAAdminThread the administration
// server's. A request larger than the connection may send (small before the
// login) closes the connection before its body is read.
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/net/ServerSocket.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/TableStructure.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class TQUELDAServerManager;
class TQUELDAServerSession;
class TQUELDAStatementManager;
class TQUELDACursor;
class TQUELDADatabaseManager;
struct TQUELDATableOptions;
class TQUELDABaseSession;
struct TQUELDALogEntry;

// Raised by a handler for an unknown handle or a request that the state of
// the session does not allow: the reply is 11308, and nothing is logged.
struct EQUELDAInvalidRequest {};

namespace kvx::server {

// A name of an error as a client sees it: a path gives only its last part
// (the server names its tables and files, never its folders).
std::string WithoutFolder(const std::string& Name);
// An error's text as a client sees it: each of Folders (the server's own:
// its databases' folders, its temporary folders) is left out in front of
// the name of a file in it, and named by its last part where the text names
// the folder itself.
std::string WithoutFolders(std::string Text, std::vector<std::string> Folders);

} // namespace kvx::server

class TQUELDABaseServerThread : public TQUELDAServerClientThread {
public:
    TQUELDABaseServerThread(TQUELDAServerManager& Manager, TQUELDAServerSocketWrapper& Server);
    ~TQUELDABaseServerThread() override;

    TQUELDAServerManager& ServerManager() const { return FServerManager; }
    std::int32_t SessionHandle() const { return FSessionHandle; }
    void SetSessionHandle(std::int32_t Value) { FSessionHandle = Value; }
    const std::string& ClientAddress() const { return FClientAddress; }
    // The server's address as this connection's client reached it: errors
    // name the server so (their log lines too), as the client's own texts
    // do, not by the server's configured name.
    const std::string& ServerAddress() const { return FServerAddress; }
    const std::string& ClientUniqueID() const { return FClientUniqueID; }
    const std::string& ClientProcess() const { return FClientProcess; }
    std::int32_t ClientThread() const { return FClientThread; }
    bool ClientEncrypted() const { return FClientEncrypted; }
    std::int64_t ClientVersion() const { return FClientVersion; }
    std::uint16_t RequestCode() const { return FRequestCode; }
    // Closes the connection (another thread may call it); errors swallowed.
    void CloseConnection();
    // Ends the receiving side of the connection only (another thread may
    // call it while the connection is served): a request that arrived whole
    // is still read and answered, a reply still goes out, and the next wait
    // for a request meets the end of the connection. The main server's stop.
    void EndReceiving();
    // A connection of the main server's listener (not the administration's).
    bool ServesMain() const;
    // The connection made no login and its only requests after the connect
    // were refused logins: each refusal has its own log line, and neither
    // the connect nor the end of the connection gets one, so that every
    // guess is one line of the log.
    bool QuietEnd() const { return FQuietEnd; }
    // The client that sent the request being served is gone: its end of
    // the connection is closed, or another connection of it took the
    // session over (it gave up waiting and reconnected). A lock or
    // transaction the request took for it must not stay.
    bool ClientGone(const TQUELDABaseSession& Session) const;
    // Undoes what a request took (Undo) when its client is gone, and ends the
    // request with the lost connection's error; nothing otherwise.
    void UndoForGoneClient(const TQUELDABaseSession& Session, const std::function<void()>& Undo);

    // --- Callbacks ----------------------------------------------------------------
    // Sends a callback of Kind with the items Items packs. With Wait the
    // thread then serves requests until the answer (780) arrives and Answer
    // reads it; false when no answer came (time-out, closed connection).
    bool Callback(std::uint16_t Kind, const std::function<void()>& Items, bool Wait,
                  const std::function<void()>& Answer);
    bool PasswordCallback();
    void ProgressCallback(std::uint16_t PercentDone);
    void AbortProgressCallback(std::uint16_t PercentDone, bool& Abort);
    void SteppedProgressCallback(const std::string& Step, std::uint16_t PercentDone);
    void LogCallback(const std::string& Message);
    void DataLostCallback(std::uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking);
    void ProcedureProgressCallback(const std::string& Status, std::uint8_t PercentDone, bool& Abort);
    bool FilterCallback(const void* RecordBuffer, std::int32_t RecordSize, std::int32_t RecordNumber,
                        std::int32_t CursorHandle);

    TQUELDAWireCodec& Codec() { return FCodec; }

protected:
    void ServeConnection() override;
    // Start and end of a connection.
    virtual void Initialize();
    virtual void Reset();
    // The base answers every code with 11308.
    virtual void HandleReceive(std::uint16_t Code, bool InCallback);

    // 0: nothing arrived in time, 1: a request is open, 2: close.
    int Receive();
    bool Send();
    void ProcessReceive();
    // The reply: ResultCode, then items, then EndPack.
    void BeginReply(std::uint16_t ResultCode);
    // The codec set for a reply to this client (version, cipher).
    void PrepareReply();
    void EndReply();
    // An empty reply with this result code.
    void SendResult(std::uint16_t ResultCode);
    void SendInvalidRequest();
    // The error reply of E; while the main server stops, the stop's reply
    // (SendStopping) instead: the request failed because the stop ended it.
    // The reply names no folder of the server (ClientErrorDetails); the
    // log keeps the whole text.
    void SendException(const std::exception& E, const std::string& UserName, const std::string& Info = {});
    // The details of an error as the client gets them: the table or file by
    // its name alone, the message without the server's folders.
    kvx::EngineErrorDetails ClientErrorDetails(kvx::EngineErrorDetails Details) const;
    // The reply of a request the main server's stop ended or refused: error
    // 11276 (the connection ends) with the message ServerStoppingText; the
    // connection closes after it.
    void SendStopping();
    void LogException(const std::exception& E, const std::string& UserName, const std::string& Info);
    // An entry about this connection (session, thread, request, encryption,
    // address, version) with the given text and user.
    void Log(std::uint8_t Category, std::uint8_t EventType, const std::string& Text, const std::string& User = {},
             std::int32_t SessionID = -1);
    void LogInternal(const std::string& Text);
    std::uint32_t WaitMs() const;
    // A request that arrived whole (Whole) but could not be opened on an
    // encrypted connection before its login was enciphered under another
    // key: logged as an invalid login, so that a wrong key on the client
    // reads apart from a network fault.
    // True when such a request is to be answered as a refused login
    // (RefuseUnreadableLogin): the connection goes on as after a wrong
    // password.
    bool NoteUnreadableRequest(bool Whole);
    // The answer to a request the server's key cannot read before the
    // login: a refused login of a name that does not exist (AdmitLogin), in
    // the same plain form as every refusal of a login on an encrypted
    // connection (SendLoginRefusal).
    void RefuseUnreadableLogin();
    // The refusal of a login: on an encrypted connection it goes plain, so
    // that a wrong password and a wrong key get the same bytes
    // (kvx::wire::IsPlainLoginRefusal); the client of this engine reads it.
    void SendLoginRefusal(std::uint16_t Code);
    // The connect's log line waits for what follows: it is written before
    // the next log line that is no refused login, and left out when the
    // connection ends after refused logins only (QuietEnd).
    void LogConnectAccepted(const std::string& Text);
    void FlushConnectLog();
    bool FUnreadableLogin = false;
    bool FQuietEnd = false;
    std::string FPendingConnectLog;

    TQUELDAServerManager& FServerManager;
    TQUELDAWireCodec FCodec;
    std::atomic<std::int32_t> FSessionHandle{0};
    bool FInitializingConnection = false;
    bool FCloseAfterSend = false;
    // A reply was built for the request being served.
    bool FReplyBuilt = false;
    std::int64_t FClientVersion = 0;
    bool FClientEncrypted = false;
    TQUELDACipherContext FClientEncryptionData;
    std::string FClientAddress;
    std::string FServerAddress;
    std::string FClientUniqueID;
    std::string FClientProcess;
    std::int32_t FClientThread = 0;
    std::uint16_t FRequestCode = 0;
    std::int32_t FCallbackDepth = 0;
    // A login succeeded on this connection (or its reconnect took over a
    // logged-in session): requests up to the server's maximum size are
    // read, else at most MaxRequestBeforeLogin bytes.
    bool FLoggedIn = false;
    // Refused logins on this connection.
    std::int32_t FRefusedLogins = 0;

    // The login request's block: read whole (UnpackLoginBlock), then
    // decrypted and split into user and password, each a length byte and
    // its text (ReadLoginNames: false when the block is not well formed).
    std::vector<std::uint8_t> UnpackLoginBlock();
    bool ReadLoginNames(std::vector<std::uint8_t>& Block, std::string& User, std::string& Password);
    // The connect reply's last item: this connection's login salt (new
    // random bytes; kvx::wire::LoginSaltSize). A login block that comes
    // with kvx::wire::LoginSaltedMarker is read under the salted key, one
    // without it under the plain key as before (refused when the server
    // takes salted logins only).
    void PackLoginSalt();
    // A connection from an address other than loopback while the server
    // keeps the protocol's default key and its configuration does not allow
    // that: logged and answered by the caller's refusal.
    bool DefaultKeyRefused() const;
    std::string FLoginSalt;

    // The login of User with Password from this connection (WellFormed:
    // the login block could be read): true when the password is right and
    // the throttle holds no such login here, and the caller goes on with
    // its checks. Otherwise the refusal is logged (InvalidText, or
    // ThrottledText once per period while the login is held), answered
    // (11326 while the name is held, whatever the password; else 11283
    // while a delay of the address or its networks runs, else 11287,
    // whatever the reason) and counted; the connection closes after the
    // reply to the third (LoginThrottle.h).
    bool AdmitLogin(bool WellFormed, const std::string& User, const std::string& Password,
                    const std::string& InvalidText, const std::string& ThrottledText);
    // A login of User accepted: the throttle forgets his refusals here.
    void NoteAcceptedLogin(const std::string& User);
    // Re-connections to a session of another client are throttled by
    // their address: such a refusal counts, and while throttled one is answered
    // with 11283 and the connection closes. A re-connection to a session
    // the server does not know (any more) counts for nothing: a client
    // whose session went with a restart or the sweep is no guesser.
    void NoteRefusedReconnect();
    bool RejectThrottledReconnect(const std::string& Text, std::int32_t LogSession);
    // Logs a refusal that a burst repeats (a throttled attempt, a
    // re-connection to an unknown session) once per period of the
    // address's network (LoginThrottle.h), the next entry with the count
    // of those left out.
    void LogRepeatedRefusal(std::uint8_t EventType, const std::string& Text, const std::string& User,
                            std::int32_t LogSession = -1);
};

// A parameter set as the server reads it: the definitions with their slots
// laid out from offset 0 (a BLOB's slot: not-null flag, length, the 1-based
// number of its bytes in Blobs), the record and the BLOB values.
struct TQUELDAServerParams {
    std::vector<TQUELDAFieldDefinition> Definitions;
    std::vector<std::uint8_t> Record;
    std::vector<std::string> Blobs;
};

class TQUELDAServerThread : public TQUELDABaseServerThread {
public:
    using TQUELDABaseServerThread::TQUELDABaseServerThread;
    ~TQUELDAServerThread() override;

protected:
    void Reset() override;
    void HandleReceive(std::uint16_t Code, bool InCallback) override;

private:
    // Session requests (SessionRequests.cpp).
    void HandleConnect();
    void HandleReconnect();
    void HandleLogin(TQUELDAServerSession& Session);
    void HandleSessionParams(TQUELDAServerSession& Session);
    void HandleDeleteMemoryTables(TQUELDAServerSession& Session);
    void HandlePasswords(std::uint16_t Code, TQUELDAServerSession& Session);
    void HandleModifyUserPassword(TQUELDAServerSession& Session);
    void HandleNames(std::uint16_t Code, TQUELDAServerSession& Session);
    void HandleGetDatabaseUser(TQUELDAServerSession& Session);
    void HandleServerFacts(std::uint16_t Code);
    // Runs Handler with the session, turning failures into error replies.
    void Serve(TQUELDAServerSession& Session, std::uint16_t Code, bool InCallback);
    // The bounds of a request of the session (ServerManager.h, "Bounds of
    // the work of a request"): the time limit applies to the statement
    // requests only.
    TQUELDACancelLimits RequestLimits(TQUELDAServerSession& Session, std::uint16_t Code);
    // Counts a request the scope cancelled, and logs one whose client is
    // gone (nobody reads its error).
    void NoteCancelledRequest(const TQUELDAServerSession& Session, TQUELDACancelReason Reason);
    // After a request whose work held at least LargeRequestMemory charged
    // at once, the memory it freed goes back to the system.
    static constexpr std::int64_t LargeRequestMemory = 64LL * 1024 * 1024;
    void ReturnFreedMemory(std::int64_t PeakCharged);

    // Statement and procedure requests (StatementRequests.cpp); false for
    // a code of another group.
    bool HandleStatementRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    void HandleCreateStatement(TQUELDAServerSession& Session);
    void HandlePrepareStatement(TQUELDAServerSession& Session);
    void HandleExecuteStatement(TQUELDAServerSession& Session);
    void HandleFreeStatement(TQUELDAServerSession& Session);
    void HandleSaveResult(TQUELDAServerSession& Session);
    void HandleProcedure(TQUELDAServerSession& Session);
    // The session's statement of a handle; EQUELDAInvalidRequest when unknown.
    TQUELDAStatementManager& GetStatementManager(TQUELDAServerSession& Session, std::int32_t Handle);
    // Reads a parameter set: at most 1,024 definitions of exactly 768
    // bytes, each value item no longer than its slot, a BLOB's first item
    // exactly 9 bytes and its bytes within the request (15002 otherwise).
    void UnpackParams(TQUELDAServerParams& Params);
    void BindStatementEvents(TQUELDAStatementManager& Statement, bool SendProgress, bool SendDataLost,
                             bool SendLog);
    void UnbindStatementEvents(TQUELDAStatementManager& Statement);
    // The rights of a SELECT's result database: the user's for a live
    // result outside "Memory", else the administrator's.
    void SetStatementResultRights(TQUELDAServerSession& Session, TQUELDAStatementManager& Statement);
    // A prepared SELECT's result: database (live), cursor information (the
    // result cursor registered), table description when due, cursor state,
    // index position, and the field list of a live result of chosen columns.
    void PackStatementResultDescription(TQUELDAServerSession& Session, TQUELDAStatementManager& Statement);
    void PackStatementResultFields(TQUELDACursor& Cursor);

    // Maintenance, stream and import/export requests
    // (MaintenanceRequests.cpp); false for a code of another group.
    bool HandleMaintenanceRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    // Requests that name a table (create, alter, repair, upgrade, delete,
    // rename, optimise), run on a cursor the client made but did not open.
    void HandleNamedTableRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    // Requests on the open cursor; the reply ends with its state block.
    void HandleOpenTableRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    // A file of a request, in the database's folder: a plain name (see
    // CheckPlainName), and never one of the engine's own files there (a
    // table's data, index or BLOB file, a journal, the lock file, the
    // change counters), which a request could overwrite: 11013.
    std::string DatabaseFolderFile(TQUELDADatabaseManager& Database, const std::string& Name, bool Writes);
public:
    // A table or file name from the wire must be a plain name. A folder
    // part (absolute or relative, a drive, "..") would reach beyond the
    // database the request is on; it is read as the name of a database
    // this server does not have: 11294, as SQL answers for a table of an
    // unknown database. Raised before anything is opened or written.
    void CheckPlainName(const std::string& Name) const;
private:
    // Field count (at most 1,024) and definitions; index count (at most 30
    // secondary), the definitions of slots 0 .. count and the full-text
    // slot; the table options with the full-text parameters. 15002 for a
    // count beyond its bound or the request.
    std::uint16_t UnpackFieldDefinitions(std::vector<TQUELDAFieldDefinition>& Fields);
    std::uint8_t UnpackIndexDefinitions(TQUELDAIndexSlotArray& Indexes);
    void UnpackTextIndexParams(TQUELDATableOptions& Options);
    void UnpackTableOptions(TQUELDATableOptions& Options);
    // Callback kind 8: a record of a stream load failed; the client's
    // answer decides what the load does with it (0 without an answer).
    void CacheErrorCallback(std::int32_t RecordNumber, std::uint16_t RecordSize, const std::uint8_t* RecordBuffer,
                            const std::uint8_t* OldRecordBuffer, const std::exception& Error,
                            std::uint8_t OperationType, bool Retrying, std::uint8_t& Response);

    // Database and transaction requests (DatabaseRequests.cpp).
    void HandleDatabaseRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    // Cursor and navigation requests (CursorRequests.cpp).
    void HandleCursorRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    // Record, lock and record-block requests (RecordRequests.cpp).
    void HandleRecordRequest(std::uint16_t Code, TQUELDAServerSession& Session);
    // Find, range, filter and BLOB requests (SearchRequests.cpp).
    void HandleSearchRequest(std::uint16_t Code, TQUELDAServerSession& Session);

public:
    // The session's object of a handle; EQUELDAInvalidRequest when unknown.
    TQUELDADatabaseManager& GetDatabase(TQUELDAServerSession& Session, std::int32_t Handle);
    // A COMMIT or ROLLBACK request of a transaction the database does not
    // have: 11950 "No transaction in progress for <name> database", as SQL
    // answers.
    [[noreturn]] static void RaiseNoTransaction(const TQUELDADatabaseManager& Database);
    // A cursor of the session; unless Open is false it must be open (a
    // request that reads or moves a closed cursor is invalid: 11308).
    TQUELDACursor& GetCursor(TQUELDAServerSession& Session, std::int32_t Handle, bool Open = true);

private:
    // Cursor groups shared by the cursor requests (CursorRequests.cpp).
    // The position sync: bookmark, BOF and EOF, applied to the cursor.
    void ApplyPositionSync(TQUELDACursor& Cursor);
    // The ten items of the cursor state block.
    void PackCursorState(TQUELDACursor& Cursor);
    // The table description of an open cursor's table.
    void PackTableDescription(TQUELDAServerSession& Session, TQUELDACursor& Cursor);
    void PackTextIndexParams(TQUELDACursor& Cursor);
    // The next item into a buffer of exactly Size bytes (a shorter item
    // leaves the rest zero; a longer one is 15002).
    std::vector<std::uint8_t> UnpackBuffer(std::size_t Size);
    // A count or size of the request: 15002 unless 0 <= Value <= Bound and
    // Value * ItemSize bytes are left in the request.
    std::int32_t CheckedCount(std::int64_t Value, std::int64_t Bound, std::int64_t ItemSize);
};

class TQUELDAAdminSession;

// The administration server's connection: encrypted clients only,
// administrators only, the requests that manage users, databases,
// procedures, events, settings, the log, the main server and its sessions.
class TQUELDAAdminThread : public TQUELDABaseServerThread {
public:
    using TQUELDABaseServerThread::TQUELDABaseServerThread;
    ~TQUELDAAdminThread() override;

protected:
    void Reset() override;
    void HandleReceive(std::uint16_t Code, bool InCallback) override;

private:
    // Connect and reconnect: false closes the connection after the reply.
    bool HandleConnect();
    bool HandleReconnect();
    void HandleLogin(TQUELDAAdminSession& Session);
    // The requests of a logged-in administrator (AdminRequests.cpp); false
    // for a code the administration server does not serve.
    bool HandleAdminRequest(std::uint16_t Code, TQUELDAAdminSession& Session);
    void HandleUserRequest(std::uint16_t Code);
    void HandleDatabaseRequest(std::uint16_t Code);
    void HandleProcedureRequest(std::uint16_t Code, TQUELDAAdminSession& Session);
    void HandleEventRequest(std::uint16_t Code);
    void HandleServerRequest(std::uint16_t Code);
    void HandleSessionRequest(std::uint16_t Code);
    // A string list reply: int32 count, the strings.
    void SendNames(const std::vector<std::string>& Names);
    // The next item into a fixed-width field: a longer item is 15002.
    void UnpackFixed(void* Buffer, std::int32_t Size);
};
