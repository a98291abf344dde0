// The 416-byte log record.
#include "engine/server/ServerLog.h"

#include "engine/foundation/remote/WireFormat.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>

namespace {

void PutLogShortString(TQUELDALogRecord& Record, std::size_t Offset, std::size_t MaxLength, const std::string& Text)
{
    const std::size_t length = std::min(MaxLength, Text.size());
    Record[Offset] = static_cast<std::uint8_t>(length);
    std::memcpy(Record.data() + Offset + 1, Text.data(), length);
}

} // namespace

TQUELDALogRecord kvx::server::BuildLogRecord(const TQUELDALogEntry& Entry, double DateTime,
                                             const std::string& RequestName)
{
    TQUELDALogRecord record{};
    const std::size_t size = record.size();
    rtl::PutLE<double>(record.data(), size, LogDateTime, DateTime);
    record[LogCategory] = Entry.Category;
    record[LogEventType] = Entry.EventType;
    PutLogShortString(record, LogText, 255, Entry.Text);
    rtl::PutLE<std::int64_t>(record.data(), size, LogServerVersion, kvx::wire::EngineVersion);
    rtl::PutLE<std::int64_t>(record.data(), size, LogClientVersion, Entry.ClientVersion);
    PutLogShortString(record, LogClientAddress, 60, Entry.Address);
    record[LogClientEncrypted] = Entry.Encrypted ? 1 : 0;
    PutLogShortString(record, LogClientUser, 30, Entry.User);
    rtl::PutLE<std::uint16_t>(record.data(), size, LogClientRequest, Entry.RequestCode);
    PutLogShortString(record, LogClientRequestName, 30, RequestName);
    rtl::PutLE<std::uint32_t>(record.data(), size, LogClientThread, Entry.ThreadID);
    rtl::PutLE<std::int32_t>(record.data(), size, LogClientSession, Entry.SessionID);
    return record;
}

std::string kvx::server::LogRecordText(const TQUELDALogRecord& Record, std::size_t Offset)
{
    const std::size_t length = std::min<std::size_t>(Record[Offset], Record.size() - Offset - 1);
    return std::string(reinterpret_cast<const char*>(Record.data() + Offset + 1), length);
}
