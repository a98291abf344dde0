// The server's log record: every log entry of the server is built as a fixed
// 416-byte little-endian record and handed to the host (the engine
// manager's server log event). The server keeps no log of its own.
#pragma once

#include "engine/foundation/manager/ServerLinks.h"

#include <cstdint>
#include <string>

enum TLogCategory : std::uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

enum TLogEventType : std::uint8_t {
    leNone = 0,
    leServerStart,
    leServerStop,
    leConnect,
    leReconnect,
    leDisconnect,
    leLogin,
    leLogout,
    leDeadSession,
    leNoSession,
    leAddressBlock,
    leMaxConnect,
    leInvalidLogin,
    leLoginDenied,
    leConfiguration,
    leScheduledEvent,
    leEncryptionMismatch,
    leVersionMismatch
};

// What one entry says; fields that involve no connection stay 0 / empty.
struct TQUELDALogEntry {
    TLogCategory Category = lcInformation;
    TLogEventType EventType = leNone;
    std::int32_t SessionID = 0;
    std::uint32_t ThreadID = 0;
    std::uint16_t RequestCode = 0;
    std::string User;
    bool Encrypted = false;
    std::string Address;
    std::int64_t ClientVersion = 0;
    std::string Text;
};

namespace kvx::server {

// Offsets of the record's fields.
inline constexpr std::size_t LogDateTime = 0;
inline constexpr std::size_t LogCategory = 8;
inline constexpr std::size_t LogEventType = 9;
inline constexpr std::size_t LogText = 10;            // length byte + 255
inline constexpr std::size_t LogServerVersion = 266;
inline constexpr std::size_t LogClientVersion = 274;
inline constexpr std::size_t LogClientAddress = 282;  // length byte + 60
inline constexpr std::size_t LogClientEncrypted = 343;
inline constexpr std::size_t LogClientUser = 344;     // length byte + 30
inline constexpr std::size_t LogClientRequest = 375;
inline constexpr std::size_t LogClientRequestName = 377;  // length byte + 30
inline constexpr std::size_t LogClientThread = 408;
inline constexpr std::size_t LogClientSession = 412;

// Text as a log of lines shows it: what a client sent may not start a line
// of its own or pass for another field. A backslash, a line break, a
// carriage return and a tab become "\\", "\n", "\r" and "\t"; every other
// control character and each byte that is no character of the code page
// becomes "\xNN"; the rest stays.
std::string LogEscaped(const std::string& Text);
// The zero-filled record of Entry at DateTime; RequestName is the request
// code's name. The texts stay as they were made (a statement's line breaks
// too): the record is handed to the host's log event and answered to the
// log requests byte for byte, and whoever writes it as a line escapes it
// (LogEscaped). Texts longer than their field are cut.
TQUELDALogRecord BuildLogRecord(const TQUELDALogEntry& Entry, double DateTime, const std::string& RequestName);
// The short string at Offset of a record.
std::string LogRecordText(const TQUELDALogRecord& Record, std::size_t Offset);

} // namespace kvx::server
