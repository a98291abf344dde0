// The configuration file: an 8-byte version, then the body compressed with
// zlib (level 9) and enciphered (Blowfish CBC over whole blocks) under the
// MD5 of the configuration password. Writes go to a temporary file that is
// synced and renamed over the old one; the old one stays as the backup.
#include "engine/server/config/ServerConfiguration.h"

#include "engine/foundation/crypto/Compression.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/Paths.h"
#include "engine/server/ServerLog.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kvx::server::FileVersion;

constexpr std::int64_t ConfigLayoutTwo = 40000;
constexpr std::int64_t ConfigLayoutThree = 40400;  // above: procedures present
constexpr std::int64_t ConfigUserMaxConnections = 40900;
constexpr std::int64_t ConfigDatabaseDescription = 42200;
constexpr std::int64_t ConfigProcedureDescription = 42300;

// Appends body items.
class ConfigWriter {
public:
    template <typename T>
    void Put(T Value)
    {
        std::uint8_t bytes[sizeof(T)];
        rtl::PutLE<T>(bytes, sizeof(T), 0, Value);
        FBytes.append(reinterpret_cast<const char*>(bytes), sizeof(T));
    }
    void PutString(const std::string& Value)
    {
        Put<std::int32_t>(static_cast<std::int32_t>(Value.size()));
        FBytes += Value;
    }
    void PutFlag(bool Value) { Put<std::uint8_t>(Value ? 1 : 0); }
    const std::string& Bytes() const { return FBytes; }

private:
    std::string FBytes;
};

// Reads body items; an item cut short reads as the bytes that remain.
class ConfigReader {
public:
    explicit ConfigReader(const std::string& Bytes) : FBytes(Bytes) {}
    std::size_t Read(void* Buffer, std::size_t Count)
    {
        const std::size_t n = std::min(Count, FBytes.size() - FPos);
        std::memcpy(Buffer, FBytes.data() + FPos, n);
        FPos += n;
        return n;
    }
    template <typename T>
    T Get()
    {
        std::uint8_t bytes[sizeof(T)] = {};
        Read(bytes, sizeof(T));
        return rtl::GetLE<T>(bytes, sizeof(T), 0);
    }
    std::string GetString()
    {
        const std::int32_t length = Get<std::int32_t>();
        const std::size_t n = length <= 0 ? 0 : std::min<std::size_t>(length, FBytes.size() - FPos);
        std::string value(FBytes.data() + FPos, n);
        FPos += n;
        return value;
    }
    // A count that the rest of the body cannot hold is cut to what it can
    // (every element takes at least MinBytes).
    std::int32_t GetCount(std::size_t MinBytes)
    {
        const std::int32_t count = Get<std::int32_t>();
        if (count <= 0)
            return 0;
        return static_cast<std::int32_t>(std::min<std::size_t>(count, (FBytes.size() - FPos) / MinBytes));
    }
    bool GetFlag() { return Get<std::uint8_t>() != 0; }

private:
    const std::string& FBytes;
    std::size_t FPos = 0;
};

void PutConfigRights(ConfigWriter& W, const TQUELDAConfigRights& Entries)
{
    W.Put<std::int32_t>(static_cast<std::int32_t>(Entries.size()));
    for (const auto& [name, rights] : Entries) {
        W.PutString(name);
        W.Put<std::int32_t>(rights);
    }
}

void GetConfigRights(ConfigReader& R, TQUELDAConfigRights& Entries)
{
    const std::int32_t count = R.GetCount(8);
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name = R.GetString();
        const std::int32_t rights = R.Get<std::int32_t>();
        Entries.emplace(std::move(name), rights);
    }
}

std::string ConfigErrorText(const std::string& Name, int Error)
{
    return "'" + Name + "': " + std::strerror(Error);
}

} // namespace

std::string TQUELDAServerConfigurationStore::BackupFileName() const
{
    return ReplaceFileExt(FFileName, ".scf", ".scb");
}

std::string TQUELDAServerConfigurationStore::BadFileName() const
{
    return ReplaceFileExt(FFileName, ".scf", ".bad");
}

std::string TQUELDAServerConfigurationStore::SaveToBytes()
{
    kvx::SectionLock lock(FSection);
    ConfigWriter w;
    w.Put<std::int32_t>(static_cast<std::int32_t>(FAuthorizedAddresses.size()));
    for (const std::string& address : FAuthorizedAddresses)
        w.PutString(address);
    w.Put<std::int32_t>(static_cast<std::int32_t>(FBlockedAddresses.size()));
    for (const std::string& address : FBlockedAddresses)
        w.PutString(address);
    w.PutFlag(FDenyLogins);
    w.Put<std::uint16_t>(FMaxConnections);
    w.Put<std::uint16_t>(FTimeout);
    w.Put<std::uint16_t>(FDeadSessionInterval);
    w.Put<std::uint16_t>(FDeadSessionExpires);
    w.Put<std::uint16_t>(FMaxDeadSessions);
    w.PutString(kvx::server::StoredPath(FTemporaryDirectory));
    w.Put<std::int32_t>(static_cast<std::int32_t>(FUsers.size()));
    for (const auto& [name, user] : FUsers) {
        w.PutString(name);
        w.PutString(user.FullName);
        w.PutString(user.Password);
        w.PutString(user.Description);
        w.PutFlag(user.Administrator);
        w.Put<std::uint16_t>(user.MaxConnections);
    }
    w.Put<std::int32_t>(static_cast<std::int32_t>(FDatabases.size()));
    for (const auto& [name, database] : FDatabases) {
        w.PutString(name);
        w.PutString(database.Description);
        w.PutString(database.Path);
        PutConfigRights(w, database.AuthorizedUsers);
    }
    w.Put<std::int32_t>(static_cast<std::int32_t>(FProcedures.size()));
    for (const auto& [name, procedure] : FProcedures) {
        w.PutString(name);
        w.PutString(procedure.Description);
        PutConfigRights(w, procedure.AuthorizedUsers);
    }
    w.Put<std::int32_t>(static_cast<std::int32_t>(FEvents.size()));
    for (const auto& [name, item] : FEvents) {
        const TQUELDAServerEvent& e = item.Schedule;
        w.PutString(name);
        w.PutString(e.Description);
        w.Put<std::uint8_t>(e.RunType);
        w.Put<double>(e.StartDate);
        w.Put<double>(e.EndDate);
        w.Put<double>(e.StartTime);
        w.Put<double>(e.EndTime);
        w.Put<std::uint16_t>(e.Interval);
        w.PutFlag(e.Days[0]);
        w.PutFlag(e.Days[1]);
        for (bool day : e.Days)
            w.PutFlag(day);
        w.Put<std::uint8_t>(e.DayOfMonth);
        w.Put<std::uint8_t>(e.DayOfWeek);
        for (bool month : e.Months)
            w.PutFlag(month);
        w.Put<double>(e.LastRun);
    }
    TQUELDAEngineManager& engine = GetEngineManager();
    std::string body = QUELDACompress(engine.FileServices().Compression, w.Bytes().data(),
                                      static_cast<std::uint32_t>(w.Bytes().size()), 9);
    QUELDAEncrypt(engine.CipherHooks(), FData, body.data(), static_cast<std::uint32_t>(body.size()));
    std::string file(8, '\0');
    rtl::PutLE<std::int64_t>(file.data(), 8, 0, FileVersion);
    return file + body;
}

void TQUELDAServerConfigurationStore::LoadFromBytes(const std::string& Bytes)
{
    kvx::SectionLock lock(FSection);
    if (Bytes.size() < 8)
        throw rtl::Exception("The configuration file is too short");
    const std::int64_t version = rtl::GetLE<std::int64_t>(Bytes.data(), 8, 0);
    if (version < ConfigLayoutTwo)
        throw rtl::Exception("The configuration file's layout is not supported");
    TQUELDAEngineManager& engine = GetEngineManager();
    std::string cipher = Bytes.substr(8);
    QUELDADecrypt(engine.CipherHooks(), FData, cipher.data(), static_cast<std::uint32_t>(cipher.size()));
    const std::string body =
        QUELDADecompress(engine.FileServices().Compression, cipher.data(), static_cast<std::uint32_t>(cipher.size()));
    ConfigReader r(body);
    for (auto* list : {&FAuthorizedAddresses, &FBlockedAddresses}) {
        const std::int32_t count = r.GetCount(4);
        for (std::int32_t i = 0; i < count; ++i)
            list->push_back(r.GetString());
    }
    FDenyLogins = r.GetFlag();
    FMaxConnections = r.Get<std::uint16_t>();
    FTimeout = r.Get<std::uint16_t>();
    FDeadSessionInterval = r.Get<std::uint16_t>();
    FDeadSessionExpires = r.Get<std::uint16_t>();
    FMaxDeadSessions = r.Get<std::uint16_t>();
    FTemporaryDirectory = kvx::server::UsedPath(r.GetString());
    std::int32_t count = r.GetCount(21);
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name = r.GetString();
        TQUELDAConfigUser user;
        user.FullName = r.GetString();
        user.Password = r.GetString();
        user.Description = r.GetString();
        user.Administrator = r.GetFlag();
        user.MaxConnections = version >= ConfigUserMaxConnections ? r.Get<std::uint16_t>() : 100;
        FUsers.emplace(std::move(name), user);
    }
    count = r.GetCount(16);
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name = r.GetString();
        TQUELDAConfigDatabase database;
        if (version >= ConfigDatabaseDescription)
            database.Description = r.GetString();
        database.Path = r.GetString();
        GetConfigRights(r, database.AuthorizedUsers);
        FDatabases.emplace(std::move(name), std::move(database));
    }
    if (version > ConfigLayoutThree) {
        count = r.GetCount(12);
        for (std::int32_t i = 0; i < count; ++i) {
            std::string name = r.GetString();
            TQUELDAConfigProcedure procedure;
            if (version >= ConfigProcedureDescription)
                procedure.Description = r.GetString();
            GetConfigRights(r, procedure.AuthorizedUsers);
            FProcedures.emplace(std::move(name), std::move(procedure));
        }
    }
    count = r.GetCount(74);
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name = r.GetString();
        TQUELDAConfigEvent item;
        TQUELDAServerEvent& e = item.Schedule;
        e.Description = r.GetString();
        e.RunType = r.Get<std::uint8_t>();
        e.StartDate = r.Get<double>();
        e.EndDate = r.Get<double>();
        e.StartTime = r.Get<double>();
        e.EndTime = r.Get<double>();
        e.Interval = static_cast<std::uint16_t>(r.Get<std::uint32_t>() & 0xFFFF);
        for (bool& day : e.Days)
            day = r.GetFlag();
        e.DayOfMonth = r.Get<std::uint8_t>();
        e.DayOfWeek = r.Get<std::uint8_t>();
        for (bool& month : e.Months)
            month = r.GetFlag();
        e.LastRun = r.Get<double>();
        FEvents.emplace(std::move(name), std::move(item));
    }
    ApplyMinima();
}

bool TQUELDAServerConfigurationStore::ReadOne(const std::string& Name, std::string& Error)
{
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    const kvx::OSFileHandle handle = fs.Open(Name, true, false);
    if (handle == kvx::InvalidOSFileHandle) {
        Error = ConfigErrorText(Name, OSLastError());
        return false;
    }
    std::string bytes;
    const std::int64_t size = fs.Size(handle);
    bool ok = size >= 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size));
        ok = fs.ReadAt(handle, bytes.data(), size, 0) == size;
    }
    if (!ok)
        Error = ConfigErrorText(Name, OSLastError());
    fs.Close(handle);
    if (!ok)
        return false;
    // A file that fails leaves nothing of itself behind.
    auto authorized = FAuthorizedAddresses;
    auto blocked = FBlockedAddresses;
    auto users = FUsers;
    auto databases = FDatabases;
    auto procedures = FProcedures;
    auto events = FEvents;
    try {
        LoadFromBytes(bytes);
        return true;
    } catch (const std::exception& e) {
        Error = "'" + Name + "': " + e.what();
    }
    FAuthorizedAddresses = std::move(authorized);
    FBlockedAddresses = std::move(blocked);
    FUsers = std::move(users);
    FDatabases = std::move(databases);
    FProcedures = std::move(procedures);
    FEvents = std::move(events);
    return false;
}

void TQUELDAServerConfigurationStore::ReadFromFile()
{
    kvx::SectionLock lock(FSection);
    const std::string backup = BackupFileName();
    std::string error;
    if (OSFileExists(FFileName)) {
        if (!ReadOne(FFileName, error)) {
            // The bad file is kept aside, so that the next write does not
            // make it the backup.
            const std::string bad = BadFileName();
            ::rename(FFileName.c_str(), bad.c_str());
            std::string backupError;
            if (OSFileExists(backup) && ReadOne(backup, backupError)) {
                LogConfiguration(lcError, "Configuration file corrupted or invalid, server starting using the backup "
                                          "configuration file [" + error + "]");
                FIsDirty = true;  // the next write makes a sound file again
                return;
            }
            LogConfiguration(lcError, "Configuration file corrupted or invalid, server starting using default settings");
            SetDefault();
        }
    } else if (OSFileExists(backup)) {
        // A write that stopped between its renames leaves only the backup.
        if (ReadOne(backup, error)) {
            FIsDirty = true;
            return;
        }
        LogConfiguration(lcError, "Configuration file corrupted or invalid, server starting using default settings");
        SetDefault();
    } else {
        SetDefault();
    }
    FIsDirty = false;
}

void TQUELDAServerConfigurationStore::WriteToFile()
{
    kvx::SectionLock lock(FSection);
    if (!FIsDirty || FFileName.empty())
        return;
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    const std::string temporary = FFileName + ".tmp";
    std::string error;
    try {
        const std::string bytes = SaveToBytes();
        fs.Delete(temporary);
        // The file holds the users' passwords: it is made new with mode
        // 0600 (never through a link), so no other user can open it while
        // it is written, before the file layer opens it.
        const int made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR);
        if (made < 0)
            throw rtl::Exception(ConfigErrorText(temporary, errno));
        ::close(made);
        const kvx::OSFileHandle handle = fs.Create(temporary);
        if (handle == kvx::InvalidOSFileHandle)
            throw rtl::Exception(ConfigErrorText(temporary, OSLastError()));
        const bool written = fs.WriteAt(handle, bytes.data(), static_cast<std::int64_t>(bytes.size()), 0) ==
                                 static_cast<std::int64_t>(bytes.size()) &&
                             fs.Flush(handle);
        const int writeError = written ? 0 : OSLastError();
        fs.Close(handle);
        if (!written)
            throw rtl::Exception(ConfigErrorText(temporary, writeError));
        if (OSFileExists(FFileName)) {
            // The old file becomes the backup through a second name, so
            // that a file of the configuration's name exists at every moment.
            const std::string backup = BackupFileName();
            const std::string link = backup + ".tmp";
            ::unlink(link.c_str());
            if (::link(FFileName.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), backup.c_str()) != 0)
                throw rtl::Exception(ConfigErrorText(backup, errno));
        }
        if (::rename(temporary.c_str(), FFileName.c_str()) != 0)
            throw rtl::Exception(ConfigErrorText(FFileName, errno));
        if (!fs.SyncFolder(FFileName))
            throw rtl::Exception(ConfigErrorText(FFileName, OSLastError()));
        FIsDirty = false;
        return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    fs.Delete(temporary);
    LogConfiguration(lcError, "Server could not save configuration file to disk - " + error);
}
