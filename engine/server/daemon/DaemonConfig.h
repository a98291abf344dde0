// The host program of the database server (kvx-dbserver): its "key = value"
// settings file, and the log the server's log events go to (a text file and
// the most recent records in memory, numbered 1 = oldest, for the
// administration's log requests).
#pragma once

#include "engine/foundation/manager/ServerLinks.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace kvx::server {

// The server's limits against misbehaving clients (see the server manager).
struct DaemonLimits {
    std::int32_t LoginTimeout = 10;            // seconds for each request before the login
    std::int32_t MaxPendingConnections = 128;  // connections not logged in at once
    std::int32_t MaxRequestMB = 64;            // largest request after the login
    std::int32_t RequestMemoryMB = 256;        // memory of all requests at once
    std::int32_t LockWait = 30;                // seconds a request waits for a table lock
    std::int32_t DetachedRollback = 60;        // seconds until a dead client's transaction is rolled back
    // A statement's bounds (0: none); beyond them it is cancelled.
    std::int32_t StatementTimeLimit = 300;     // seconds a statement may run
    std::int32_t StatementMemoryMB = 512;      // memory one request's work may hold
    std::int32_t UserMemoryMB = 1024;          // memory of one user's running requests and kept sessions together
};

struct DaemonSettings {
    TQUELDAServerArguments Arguments;
    DaemonLimits Limits;
    std::string LogFile;  // empty: no text log
};

// Reads the settings file. Lines are "key = value"; blank lines and lines
// starting with "#" or ";" are skipped. Keys: name, description,
// main_address, main_port, main_thread_cache, admin_address, admin_port,
// admin_thread_cache, encrypted_only, encryption_password, config_file,
// config_password, log_file, login_timeout, max_pending_connections,
// max_request_mb, request_memory_mb, lock_wait, detached_rollback,
// statement_time_limit, statement_memory_mb, user_memory_mb (the limits
// above, with their defaults). Ports default to 12005 and 12006 (0 picks an
// ephemeral port). Raises std::runtime_error naming the file and line for
// an unknown key, a line without "=", a bad number or flag, and a file that
// cannot be read.
DaemonSettings ReadDaemonSettings(const std::string& FileName);

// The log of the host: every record appended to the text file (when one is
// named) and kept in memory, at most Capacity of the latest.
class DaemonLog {
public:
    explicit DaemonLog(const std::string& FileName, std::size_t Capacity = 1000);
    ~DaemonLog();
    DaemonLog(const DaemonLog&) = delete;
    DaemonLog& operator=(const DaemonLog&) = delete;

    void Add(const TQUELDALogRecord& Record);
    std::int32_t Count();
    // Record Number (1 = oldest kept); all zero when out of range.
    void Get(std::int32_t Number, TQUELDALogRecord& Record);
    // The text line of a record, in UTF-8: its texts escaped (LogEscaped),
    // so that one record is one line, the user in quotes. The records
    // themselves (Get) keep their texts as they were made.
    static std::string FormatLine(const TQUELDALogRecord& Record);

private:
    std::mutex FLock;
    std::FILE* FFile = nullptr;
    std::size_t FCapacity;
    std::deque<TQUELDALogRecord> FRecords;
};

} // namespace kvx::server
