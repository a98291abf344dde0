// What a session needs of the layers above it: the database managers it
// opens (the storage core implements TQUELDASessionDatabase and hands the
// session a factory for them), the events that table operations report
// through, and the remote client that carries a remote session's requests.
#pragma once

#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TQUELDASessionManager;

// Events of long table operations (cursors and statements install them).
using TQUELDAProgressEvent = std::function<void(std::uint16_t PercentDone)>;
using TQUELDASteppedProgressEvent = std::function<void(const std::string& Step, std::uint16_t PercentDone)>;
using TQUELDALogEvent = std::function<void(const std::string& LogMessage)>;
using TQUELDADataLostEvent = std::function<void(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                                bool& StopAsking)>;
using TQUELDAAbortProgressEvent = std::function<void(std::uint16_t PercentDone, bool& Abort)>;
// A callback filter: true when the record passes.
using TQUELDAFilterEvent = std::function<bool(TQUELDABaseObject* Cursor, std::int32_t RecordSize,
                                              const void* RecordBuffer, std::int32_t RecordNum)>;

// The handlers that the server routes a client's table events to.
struct TQUELDADatabaseEventHandlers {
    TQUELDAFilterEvent Filter;
    TQUELDAAbortProgressEvent AbortProgress;
    TQUELDADataLostEvent DataLost;
    TQUELDAProgressEvent Progress;
    TQUELDALogEvent Log;
    TQUELDASteppedProgressEvent SteppedProgress;
};

// One open database of a session, as the session manager sees it. The
// session registers it in its handle table and frees it when its use count
// falls to 0.
class TQUELDASessionDatabase : public TQUELDAHandleObject {
public:
    // Database name as given to OpenDatabase (at most 60 characters).
    virtual std::string Name() const = 0;
    // The normalised folder (trailing "/"), empty for a remote database and
    // for the in-memory database without a folder.
    virtual std::string Directory() const = 0;
    virtual std::uint16_t UseCount() const = 0;
    virtual void IncUseCount() = 0;
    virtual void DecUseCount() = 0;
    // True while Reset runs.
    virtual bool Resetting() const = 0;
    virtual void SetKeepTablesOpen(bool Value) = 0;
    // The server's handle of the database and its read-only state (remote).
    virtual void SetRemoteInfo(std::int32_t RemoteID, bool ReadOnly) = 0;
    virtual std::int32_t RemoteID() const = 0;
    // Rolls back an open transaction and resets statements; with
    // ResetCursors also cursors and table managers.
    virtual void Reset(bool ResetCursors) = 0;
    // Routes the table events of every cursor and statement of the database.
    virtual void SetEventHandlers(const TQUELDADatabaseEventHandlers& Handlers) = 0;
};

// Makes the database manager for a session, a name and a normalised folder.
using TQUELDADatabaseFactory = std::function<std::unique_ptr<TQUELDASessionDatabase>(
    TQUELDASessionManager& Session, const std::string& Name, const std::string& Directory)>;

// The remote client of a session: one call per request that the session
// manager sends. Each raises the engine error of a lost connection or the
// error the server answered with.
class TQUELDASessionRemote {
public:
    virtual ~TQUELDASessionRemote() = default;
    virtual bool Connected() const = 0;
    virtual bool LoggedIn() const = 0;
    // Server version as a fixed-point value with four decimals (4.20 = 42000).
    virtual std::int32_t ServerVersion() const = 0;
    virtual void AddPassword(const std::string& Value) = 0;
    virtual void DeletePassword(const std::string& Value) = 0;
    virtual void DeleteAllPasswords() = 0;
    // Opens the database on the server; answers its handle and read-only state.
    virtual void OpenDatabase(const std::string& DatabaseName, bool KeepSharedTablesOpen, std::int32_t& RemoteID,
                              bool& ReadOnly) = 0;
    virtual void CloseDatabase(std::int32_t RemoteID) = 0;
    // Sends the session's settings.
    virtual void SetSessionParams() = 0;
    virtual void RemoveAllRemoteMemoryTables(const std::string& ComputerName) = 0;
    // Ends the connection; never raises.
    virtual void Disconnect() = 0;
};
