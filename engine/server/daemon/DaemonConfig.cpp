// kvx-dbserver's settings file and log.
#include "engine/server/daemon/DaemonConfig.h"

#include "engine/server/ServerLog.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a daemon's settings from key = value text and keeps its log. ReadDaemonSettings starts
// from defaults, overwrites them line by line and throws on the first line it cannot accept, so a
// caller gets complete settings or none. DaemonLog holds the newest records in memory, up to
// FCapacity, and also appends each one as a formatted line when a log file was named. Count and
// Get serve the records in memory, and the lock FLock is shared by them and Add.
std::string DaemonTrim(const std::string& Text)
{
    // The carriage return counts as blank, so a file with CRLF line ends reads the same;
    // std::getline has already taken the newline.
    const std::size_t first = Text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const std::size_t last = Text.find_last_not_of(" \t\r");
    return Text.substr(first, last - first + 1);
}

// Changes only ASCII letters, whatever the locale, so the bytes of a UTF-8 character pass through
// intact.
std::string DaemonLower(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

// A text of the settings file (UTF-8) in the engine's code page, as the
// clients' components hand over the same text typed in the program; bytes
// that are not UTF-8 of the code page's characters stay as they are.
std::string DaemonEngineText(const std::string& Text)
{
    // The round trip is the test: if converting back does not give the same bytes, something was
    // lost on the way and the text is returned unconverted.
    const std::string engine = rtl::Utf8ToWin1252(Text);
    return rtl::Win1252ToUtf8(engine) == Text ? engine : Text;
}

} // namespace

kvx::server::DaemonSettings kvx::server::ReadDaemonSettings(const std::string& FileName)
{
    std::ifstream in(FileName);
    if (!in)
        throw std::runtime_error("cannot read the settings file '" + FileName + "'");
    DaemonSettings settings;
    TQUELDAServerArguments& a = settings.Arguments;
    // These values stand for keys the file leaves out. A key given twice keeps its last value.
    a.ServerName = "kvx-dbserver";
    a.ServerMainPort = 12005;
    a.ServerAdminPort = 12006;
    a.ServerMainThreadCacheSize = 10;
    a.ServerAdminThreadCacheSize = 1;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = DaemonTrim(line);
        // A comment mark counts only at the start of a line; after a value it is part of that
        // value.
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        const std::string where = FileName + ":" + std::to_string(number) + ": ";
        // Only the first equals sign separates, so "name = a=b" gives the value "a=b".
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error(where + "expected \"key = value\"");
        const std::string key = DaemonLower(DaemonTrim(text.substr(0, equals)));
        const std::string value = DaemonTrim(text.substr(equals + 1));
        // The whole value must be one decimal number: "12x", an empty value and one too large for
        // 32 bits are refused, as is a negative one. It captures by reference, so it reads the key
        // and value of the current line.
        const auto number_of = [&](std::int32_t Max) {
            std::int32_t result = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
            if (error != std::errc() || end != value.data() + value.size() || result < 0 || result > Max)
                throw std::runtime_error(where + "'" + key + "' needs a number from 0 to " + std::to_string(Max));
            return result;
        };
        const auto flag = [&] {
            const std::string v = DaemonLower(value);
            if (v == "yes" || v == "true" || v == "1" || v == "on")
                return true;
            if (v == "no" || v == "false" || v == "0" || v == "off")
                return false;
            throw std::runtime_error(where + "'" + key + "' needs yes or no");
        };
        // Keys match in any case, while values keep theirs. Limits wrapped in std::max accept 0
        // but store 1, so "lock_wait = 0" gives 1; the statement limits and user_memory_mb keep 0
        // as it is.
        if (key == "name")
            a.ServerName = value;
        else if (key == "description")
            a.ServerDescription = value;
        else if (key == "main_address")
            a.ServerMainAddress = value;
        else if (key == "main_port")
            a.ServerMainPort = number_of(65535);
        else if (key == "main_thread_cache")
            a.ServerMainThreadCacheSize = number_of(1024);
        else if (key == "admin_address")
            a.ServerAdminAddress = value;
        else if (key == "admin_port")
            a.ServerAdminPort = number_of(65535);
        else if (key == "admin_thread_cache")
            a.ServerAdminThreadCacheSize = number_of(1024);
        else if (key == "encrypted_only")
            a.ServerEncryptedOnly = flag();
        else if (key == "encryption_password")
            a.ServerEncryptionPassword = DaemonEngineText(value);
        else if (key == "default_key_remote")
            a.ServerDefaultKeyRemote = flag();
        else if (key == "plain_logins")
            a.ServerPlainLogins = flag();
        else if (key == "config_file")
            a.ServerConfigFileName = value;
        else if (key == "config_password")
            a.ServerConfigPassword = value;
        else if (key == "log_file")
            settings.LogFile = value;
        else if (key == "login_timeout")
            settings.Limits.LoginTimeout = std::max(number_of(3600), 1);
        else if (key == "max_pending_connections")
            settings.Limits.MaxPendingConnections = std::max(number_of(65535), 1);
        else if (key == "max_request_mb")
            settings.Limits.MaxRequestMB = std::max(number_of(256), 1);
        else if (key == "request_memory_mb")
            settings.Limits.RequestMemoryMB = std::max(number_of(65535), 1);
        else if (key == "lock_wait")
            settings.Limits.LockWait = std::max(number_of(90), 1);
        else if (key == "detached_rollback")
            settings.Limits.DetachedRollback = std::max(number_of(86400), 1);
        else if (key == "statement_time_limit")
            settings.Limits.StatementTimeLimit = number_of(86400);
        else if (key == "statement_memory_mb")
            settings.Limits.StatementMemoryMB = number_of(1048576);
        else if (key == "user_memory_mb")
            settings.Limits.UserMemoryMB = number_of(1048576);
        else
            throw std::runtime_error(where + "unknown key '" + key + "'");
    }
    // Checked after the last line because the keys come in any order and defaults count too:
    // "main_port = 12006" alone collides with the default admin port. Two ports of 0 pass.
    if (a.ServerMainPort != 0 && a.ServerMainPort == a.ServerAdminPort)
        throw std::runtime_error(FileName + ": main_port and admin_port must differ");
    return settings;
}

kvx::server::DaemonLog::DaemonLog(const std::string& FileName, std::size_t Capacity) : FCapacity(Capacity)
{
    if (!FileName.empty()) {
        // The log names users and addresses: a new one is readable by the
        // server's group, not by everyone (as far as the umask lets), and
        // an existing one keeps its mode. It may lie in a folder that others
        // may write: a link or a second name that someone put under its name
        // would send the lines into another file (and a dangling link would
        // make one), so the log is only ever a plain file of one name,
        // opened without following a link.
        const int fd =
            ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
        // With O_NOFOLLOW, opening a link fails with ELOOP, which gets its own message; other
        // failures fall through to the general one at the end.
        if (fd < 0 && errno == ELOOP)
            throw std::runtime_error("the log file '" + FileName +
                                     "' is a symbolic link; the server writes its log through no link");
        struct stat st {};
        // The open descriptor is examined, not the name, so the file checked is the very one
        // written to. When fstat fails, the zeroed st counts as no plain file.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
            ::close(fd);
            throw std::runtime_error("the log file '" + FileName + "' is " +
                                     (S_ISREG(st.st_mode) ? "a file of more than one name" : "no plain file") +
                                     "; the server writes its log only into a plain file of one name");
        }
        // O_NONBLOCK was needed only to keep the open from waiting on a pipe; setting the flags to
        // O_APPEND alone clears it again. Once fdopen succeeds, the stream owns the descriptor; if
        // it fails, the descriptor must be closed here, since a throwing constructor runs no
        // destructor.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, O_APPEND);
            FFile = ::fdopen(fd, "a");
            if (FFile == nullptr)
                ::close(fd);
        }
        if (FFile == nullptr)
            throw std::runtime_error("cannot open the log file '" + FileName + "'");
    }
}

kvx::server::DaemonLog::~DaemonLog()
{
    if (FFile != nullptr)
        std::fclose(FFile);
}

// Builds time, category, event type and text, then the optional fields, as in: error 7 text
// session=12 user="bob" address=host. Milliseconds are dropped.
std::string kvx::server::DaemonLog::FormatLine(const TQUELDALogRecord& Record)
{
    static const char* const categories[] = {"info", "warning", "error"};
    const double when = rtl::GetLE<double>(Record.data(), Record.size(), LogDateTime);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    rtl::DecodeDate(when, year, month, day);
    rtl::DecodeTime(when, hour, minute, second, ms);
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    const std::uint8_t category = Record[LogCategory];
    // The category comes from the record, so it is checked before it indexes the table; 3 or more
    // prints "?".
    std::string line = std::string(stamp) + " " + (category < 3 ? categories[category] : "?") + " " +
                       std::to_string(Record[LogEventType]) + " " + LogEscaped(LogRecordText(Record, LogText));
    const std::int32_t session = rtl::GetLE<std::int32_t>(Record.data(), Record.size(), LogClientSession);
    // The record holds its texts as they were made; here they become one
    // line whatever a client sent (LogEscaped), and the user, whom a client
    // names, goes in quotes, so that no name passes for another field of
    // the line.
    const std::string user = LogEscaped(LogRecordText(Record, LogClientUser));
    const std::string address = LogEscaped(LogRecordText(Record, LogClientAddress));
    if (session != 0)
        line += " session=" + std::to_string(session);
    if (!user.empty()) {
        std::string quoted;
        // A quote inside the name would end the field early, so a"b is written as a\x22b.
        for (const char c : user)
            quoted += c == '"' ? std::string("\\x22") : std::string(1, c);
        line += " user=\"" + quoted + "\"";
    }
    if (!address.empty())
        line += " address=" + address;
    // The file is text in UTF-8, as the settings file is.
    return rtl::Win1252ToUtf8(line);
}

void kvx::server::DaemonLog::Add(const TQUELDALogRecord& Record)
{
    // Held through the file write as well, so lines never mix and the file has the same order as
    // the memory.
    std::lock_guard lock(FLock);
    FRecords.push_back(Record);
    // Trimming follows the push, so a capacity of 0 keeps nothing in memory while the file still
    // gets its line.
    while (FRecords.size() > FCapacity)
        FRecords.pop_front();
    if (FFile != nullptr) {
        const std::string line = FormatLine(Record) + "\n";
        std::fwrite(line.data(), 1, line.size(), FFile);
        // Flushed per record, so a line already added survives a crash of the process.
        std::fflush(FFile);
    }
}

std::int32_t kvx::server::DaemonLog::Count()
{
    std::lock_guard lock(FLock);
    return static_cast<std::int32_t>(FRecords.size());
}

// Number counts from 1 at the oldest record still kept. With a capacity of 3 and four records
// added, 1 is the second one added. An Add between Count and Get can therefore shift what a number
// means.
void kvx::server::DaemonLog::Get(std::int32_t Number, TQUELDALogRecord& Record)
{
    std::lock_guard lock(FLock);
    // A number out of range leaves the record all zeros instead of failing.
    Record.fill(0);
    if (Number >= 1 && static_cast<std::size_t>(Number) <= FRecords.size())
        Record = FRecords[static_cast<std::size_t>(Number - 1)];
}
