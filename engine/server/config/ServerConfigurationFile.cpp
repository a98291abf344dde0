// The configuration file: an 8-byte version, then the body compressed with
// zlib (level 9) and enciphered (Blowfish CBC over whole blocks) under the
// MD5 of the configuration password. Writes go to a file made under a fresh
// name in the file's folder, synced and renamed over the old one, all
// relative to one opening of the folder; a copy of the old one, made the
// same way, replaces the backup first.
#include "engine/server/config/ServerConfiguration.h"

#include "engine/foundation/crypto/Compression.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/Paths.h"
#include "engine/server/ServerLog.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Exceptions.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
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

// The folder of the configuration file (with its delimiter; empty for the
// working folder) and the file's name in it.
void SplitConfigName(const std::string& FileName, std::string& Folder, std::string& Name)
{
    const std::size_t cut = FileName.find_last_of("/\\");
    Folder = cut == std::string::npos ? std::string() : FileName.substr(0, cut + 1);
    Name = cut == std::string::npos ? FileName : FileName.substr(cut + 1);
}

// The fresh names a write makes beside `Name`: ".<Name>." and six letters
// or digits. A file of such a name that the server's user left and nobody
// has open is the leftover of a write that was cut.
constexpr std::size_t ConfigFreshLetters = 6;

std::string ConfigFreshName(const std::string& Name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string fresh = "." + Name + ".";
    for (std::size_t i = 0; i < ConfigFreshLetters; ++i)
        fresh += letters[pick(generator)];
    return fresh;
}

bool IsConfigFreshName(const std::string& Entry, const std::string& Name)
{
    const std::string stem = "." + Name + ".";
    if (Entry.size() != stem.size() + ConfigFreshLetters || Entry.compare(0, stem.size(), stem) != 0)
        return false;
    for (std::size_t i = stem.size(); i < Entry.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(Entry[i])))
            return false;
    return true;
}

// Removes what cut writes left of `Name` in the folder: regular files of
// the fresh names of the server's user that nobody has open (DeleteAt
// refuses one that is open anywhere). What anyone else put there stays.
void RemoveConfigLeftovers(kvx::FileSystem& Files, const kvx::FolderHandle& Folder, const std::string& Name)
{
    std::vector<std::string> entries;
    if (!Files.ListOpenFolder(Folder.Handle(), entries))
        return;
    for (const std::string& entry : entries) {
        kvx::FileStatus status;
        if (IsConfigFreshName(entry, Name) && Files.StatusAt(Folder.Handle(), entry, status) &&
            status.Type == kvx::FileStatus::Kind::Regular && status.Owner == ::geteuid() && status.Links == 1)
            Files.DeleteAt(Folder.Handle(), entry);
    }
}

// Writes `Bytes` to a file under a fresh name in the folder (made with
// O_EXCL|O_NOFOLLOW and the bits `Mode` from its creation on), syncs it and
// renames it over `Name` while the fresh name is still that file's. On
// failure the fresh file goes again (only while its name is its own) and
// the text names `Shown` with the cause.
void ReplaceConfigFile(kvx::FileSystem& Files, const kvx::FolderHandle& Folder, const std::string& Name,
                       const std::string& Bytes, std::uint32_t Mode, const std::string& Shown)
{
    std::string fresh;
    kvx::OSFileHandle handle = kvx::InvalidOSFileHandle;
    for (int attempt = 0; attempt < 16 && handle == kvx::InvalidOSFileHandle; ++attempt) {
        fresh = ConfigFreshName(Name);
        handle = Files.CreateNewAt(Folder.Handle(), fresh, Mode);
        if (handle == kvx::InvalidOSFileHandle && OSLastError() != EEXIST)
            break;
    }
    if (handle == kvx::InvalidOSFileHandle)
        throw rtl::Exception(ConfigErrorText(Shown, OSLastError()));
    const auto size = static_cast<std::int64_t>(Bytes.size());
    const bool done = Files.WriteAt(handle, Bytes.data(), size, 0) == size && Files.Flush(handle) &&
                      Files.ReplaceAt(Folder.Handle(), handle, fresh, Name);
    const int error = done ? 0 : OSLastError();
    if (!done) {
        kvx::FileStatus own, named;
        if (Files.Status(handle, own) && Files.StatusAt(Folder.Handle(), fresh, named) && own.Same(named)) {
            Files.Close(handle);
            handle = kvx::InvalidOSFileHandle;
            Files.DeleteAt(Folder.Handle(), fresh);
        }
    }
    if (handle != kvx::InvalidOSFileHandle)
        Files.Close(handle);
    if (!done)
        throw rtl::Exception(ConfigErrorText(Shown, error));
}

// Reads the whole file open as `Handle` into `Bytes`; false when it fails.
bool ReadWholeConfigFile(kvx::FileSystem& Files, kvx::OSFileHandle Handle, std::string& Bytes)
{
    const std::int64_t size = Files.Size(Handle);
    if (size < 0)
        return false;
    Bytes.resize(static_cast<std::size_t>(size));
    return Files.ReadAt(Handle, Bytes.data(), size, 0) == size;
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

bool TQUELDAServerConfigurationStore::ReadOne(const std::string& Name, std::string& Error, kvx::FileStatus* Read)
{
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    const kvx::OSFileHandle handle = fs.Open(Name, true, false);
    if (handle == kvx::InvalidOSFileHandle) {
        Error = ConfigErrorText(Name, OSLastError());
        return false;
    }
    if (Read != nullptr && !fs.Status(handle, *Read))
        *Read = kvx::FileStatus{};
    std::string bytes;
    const bool ok = ReadWholeConfigFile(fs, handle, bytes);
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
        kvx::FileStatus read;
        if (!ReadOne(FFileName, error, &read)) {
            // The bad file is kept aside, so that the next write does not
            // make it the backup: the file that was read, through one
            // opening of its folder.
            kvx::FileSystem& fs = kvx::ActiveFileSystem();
            std::string folderName, name, badName;
            SplitConfigName(FFileName, folderName, name);
            SplitConfigName(BadFileName(), folderName, badName);
            const kvx::FolderHandle folder(fs, folderName);
            const kvx::OSFileHandle bad =
                folder.IsOpen() ? fs.OpenAt(folder.Handle(), name, true, false) : kvx::InvalidOSFileHandle;
            kvx::FileStatus found;
            if (bad != kvx::InvalidOSFileHandle) {
                if (fs.Status(bad, found) && found.Same(read) && fs.ReplaceAt(folder.Handle(), bad, name, badName))
                    fs.SyncOpenFolder(folder.Handle());
                fs.Close(bad);
            }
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
    // The folder may be writable by others: every look and every act below
    // goes through one opening of it, nothing is made under a fixed name
    // and no name is written through.
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    std::string folderName, name, backupName;
    SplitConfigName(FFileName, folderName, name);
    SplitConfigName(BackupFileName(), folderName, backupName);
    const kvx::FolderHandle folder(fs, folderName);
    std::string error;
    try {
        if (!folder.IsOpen())
            throw rtl::Exception(ConfigErrorText(FFileName, OSLastError()));
        const std::string bytes = SaveToBytes();
        RemoveConfigLeftovers(fs, folder, name);
        RemoveConfigLeftovers(fs, folder, backupName);
        // The file holds the users' passwords: it is the server user's
        // alone from its creation on (0600), or keeps the bits of the old
        // file where that was the server user's own.
        kvx::FileStatus old;
        if (!fs.StatusAt(folder.Handle(), name, old))
            throw rtl::Exception(ConfigErrorText(FFileName, OSLastError()));
        const std::uint32_t mode =
            old.Type == kvx::FileStatus::Kind::Regular && old.Owner == ::geteuid() ? (old.Mode & 0777) : 0600;
        if (old.Type == kvx::FileStatus::Kind::Regular) {
            // The old file becomes the backup: a copy of what is under the
            // name (opened without following a link) replaces the backup,
            // so that a file of the configuration's name exists at every
            // moment.
            const kvx::OSFileHandle current = fs.OpenAt(folder.Handle(), name, true, false);
            if (current == kvx::InvalidOSFileHandle)
                throw rtl::Exception(ConfigErrorText(FFileName, OSLastError()));
            std::string previous;
            const bool read = ReadWholeConfigFile(fs, current, previous);
            const int readError = read ? 0 : OSLastError();
            fs.Close(current);
            if (!read)
                throw rtl::Exception(ConfigErrorText(FFileName, readError));
            ReplaceConfigFile(fs, folder, backupName, previous, mode, BackupFileName());
        }
        ReplaceConfigFile(fs, folder, name, bytes, mode, FFileName);
        if (!fs.SyncOpenFolder(folder.Handle()))
            throw rtl::Exception(ConfigErrorText(FFileName, OSLastError()));
        FIsDirty = false;
        return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    LogConfiguration(lcError, "Server could not save configuration file to disk - " + error);
}
