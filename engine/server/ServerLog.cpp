// The 416-byte log record, and the escaping of its texts for a log of lines.
#include "engine/server/ServerLog.h"

#include "engine/foundation/remote/WireFormat.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>

namespace {

// The text as it was made, cut to MaxLength bytes: a record is a value,
// not a line (those who render it as lines escape it, LogEscaped).
void PutLogShortString(TQUELDALogRecord& Record, std::size_t Offset, std::size_t MaxLength, const std::string& Text)
{
    const std::size_t length = std::min(MaxLength, Text.size());
    Record[Offset] = static_cast<std::uint8_t>(length);
    std::memcpy(Record.data() + Offset + 1, Text.data(), length);
}

} // namespace

std::string kvx::server::LogEscaped(const std::string& Text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(Text.size());
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\': shown += "\\\\"; continue;
        case '\n': shown += "\\n"; continue;
        case '\r': shown += "\\r"; continue;
        case '\t': shown += "\\t"; continue;
        default: break;
        }
        // Control characters, and the bytes that are no character of the
        // code page (0x81, 0x8D, 0x8F, 0x90, 0x9D).
        const bool text = byte >= 0x20 && byte != 0x7F && byte != 0x81 && byte != 0x8D && byte != 0x8F &&
                          byte != 0x90 && byte != 0x9D;
        if (text) {
            shown += c;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        }
    }
    return shown;
}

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
