// Backup and restore of a database: the tables' files copied byte for byte
// (optionally compressed) into one backup file, its header read back, and
// the files written back from it. A backup is written under a temporary
// name and renamed into place when complete; a restore writes every table
// into synced temporary files and swaps them all in at the end
// (SafeSwap.h). The backup file format is in docs/maintenance.md.
#include "engine/storage/managers/DatabaseManager.h"

#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/storage/maintenance/Leftovers.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Written behind the signature in each backup. CheckBackupSignature reads it and drops it without
// comparing, so another number here does not make a backup unacceptable; its width of 8 bytes,
// though, is part of the file's layout.
constexpr std::int64_t BackupEngineVersion = 44800;
// The MD5 digest of this text is accepted beside the engine's own signature digest. With another
// text, backups that match only this digest would be refused.
constexpr const char* BackupDefaultSignature = "GQQZFN_GPP";
// Appended to the whole backup name, so the temporary file lies in the folder of the final one and
// a plain rename can put it in place.
const char* const BackupTempSuffix = "-bak";
// Appended to a table file's final path: Orders.dat is first written as Orders.dat-rst. In-memory
// databases do without it and write under the final name.
const char* const RestoreTempSuffix = "-rst";

// Request codes of the three operations.
constexpr std::uint16_t BackupRequestCode = 131;
constexpr std::uint16_t BackupInfoRequestCode = 132;
constexpr std::uint16_t RestoreRequestCode = 133;

// Local date and time for the log lines only. The time stored in a backup is the raw double of
// rtl::Now, so the format settings do not touch the file.
std::string BackupNowText()
{
    const rtl::TFormatSettings& f = rtl::FormatSettings();
    return rtl::FormatDateTime(f.ShortDateFormat + " " + f.LongTimeFormat, rtl::Now());
}

// Backup writes the engine's current digest, so a backup made under a different signature is
// accepted only if that one was the default.
bool BackupSignatureAccepted(const TMD5Digest& digest)
{
    return MD5DigestsEqual(digest, GetEngineManager().SignatureDigest()) ||
           MD5DigestsEqual(digest, MD5String(BackupDefaultSignature));
}

// A stored file name is used only when it is a plain name of a file in the
// database folder.
bool BackupPlainName(const std::string& name)
{
    // Searching for two dots anywhere also refuses harmless-looking names such as "a..b".
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos)
        return false;
    // Separators and the colon could lead out of the database folder. The cast matters where char
    // is signed: a byte such as 0xE9 would be negative there and be refused as a control
    // character.
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

// Cuts after the last slash of either kind: "data/Orders.dat" gives "Orders.dat", and a name
// without a slash comes back unchanged. Backup stores names in this form, which BackupPlainName
// demands when they are read again.
std::string BackupFileNameOnly(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Cuts at the last dot only: "a.b.dat" gives "a.b". Restore compares stems to tell whether an
// index or BLOB file belongs to the data file before it.
std::string BackupStem(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Writes the value's bytes as they lie in memory, with no tag or length. The reader has to ask for
// a type of the same size at the same place, or everything behind it is read shifted.
void WriteBackupValue(TQUELDAEngineFile& file, const void* value, std::int32_t size)
{
    file.Write(value, size);
}

// Counterpart of WriteBackupValue. The buffer starts zeroed, so bytes that Read does not fill are
// zero and not leftovers of the stack; memcpy turns them into a T without alignment trouble.
template <typename T>
T ReadBackupValue(TQUELDAEngineFile& file)
{
    std::uint8_t bytes[sizeof(T)] = {};
    file.Read(bytes, sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Used for a wrong signature and also for stored names or counts that cannot be right. The
// noreturn mark lets callers go on without an else, and holds only because RaiseError throws.
[[noreturn]] void RaiseBadBackup(const std::string& backupName)
{
    GetEngineManager().RaiseError(QUELDA_BADSIGNATURE, {.TableName = backupName});
}

// Reads the signature and skips the version; raises 12036.
void CheckBackupSignature(TQUELDAEngineFile& file, const std::string& backupName)
{
    TMD5Digest digest{};
    file.Read(&digest, sizeof digest);
    if (!BackupSignatureAccepted(digest))
        RaiseBadBackup(backupName);
    // The value is not used, but it has to be consumed: callers go straight on to read the
    // backup's date, which starts behind it.
    ReadBackupValue<std::int64_t>(file);
}

// A stored size: never negative (9217).
std::int64_t ReadBackupSize(TQUELDAEngineFile& file, const std::string& backupName)
{
    // The size steers the skips and copies of all readers, so it is checked here, before one of
    // them can work with it.
    const auto size = ReadBackupValue<std::int64_t>(file);
    if (size < 0)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = backupName});
    return size;
}

// Reads a finished backup file through once: its header, then every
// contained copy at its stored size (compressed chunks unpacked), up to the
// file's exact end. Raises 9217 or 12036 where it is damaged or cut short.
void VerifyBackupFile(TQUELDAFileServices& services, const std::string& fileName, const std::string& backupName)
{
    TQUELDAEngineFile file(services);
    file.SetFileName(fileName);
    file.SetExclusive(true);
    file.SetReadOnly(true);
    file.OpenFile();
    // Closes the file on the way out of a raised error too; otherwise the exclusive open could
    // stand in the way of the caller's clean-up or a later open.
    kvx::TScopeGuard close([&] { file.CloseFile(); });
    CheckBackupSignature(file, backupName);
    ReadBackupValue<double>(file);
    std::string text;
    file.ReadString(text);
    const auto count = ReadBackupValue<std::int32_t>(file);
    // The listed names are only read past. Their number is compared at the end with the tables
    // really found.
    for (std::int32_t i = 0; i < count; ++i)
        file.ReadString(text);
    const std::int64_t size = file.GetSize();
    std::int32_t tables = 0;
    // Each round takes one table: data file name, BLOB field count, size and copy, then name, size
    // and copy of the index file and, if there are BLOB fields, of the BLOB file.
    while (file.GetPos() < size) {
        file.ReadString(text);
        const auto blobFields = ReadBackupValue<std::int32_t>(file);
        // The stored size is that of the table's file, which a compressed copy need not fill. The
        // position can therefore not be moved by adding the size; SkipFrom has to go through the
        // copy.
        file.SkipFrom(file, ReadBackupSize(file, backupName));
        // With blobFields 0 one part follows, the index file; with 3 there are two, index and
        // BLOBs, since all BLOB fields share one file.
        for (int part = 1; part <= (blobFields > 0 ? 2 : 1); ++part) {
            file.ReadString(text);
            file.SkipFrom(file, ReadBackupSize(file, backupName));
        }
        ++tables;
    }
    // Both tests are needed. A file cut exactly between two tables ends at its exact size, but
    // with a header count of 3 and only 2 tables found it is still refused.
    if (file.GetPos() != size || tables != count)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = backupName});
}

} // namespace

// Turns every rtl::Exception into false, so the answer does not tell a file that cannot be opened
// from a damaged one. It reads the whole file and opens it exclusively; QUELDABackupFileHead is
// the cheap question.
bool QUELDABackupFileWhole(TQUELDAFileServices& services, const std::string& fileName)
{
    try {
        VerifyBackupFile(services, fileName, fileName);
        return true;
    } catch (const rtl::Exception&) {
        return false;
    }
}

// Looks at the signature alone and opens the file without asking for exclusive use. True means
// that the file begins like a backup, not that its copies are complete.
bool QUELDABackupFileHead(TQUELDAFileServices& services, const std::string& fileName)
{
    try {
        TQUELDAEngineFile file(services);
        file.SetFileName(fileName);
        file.SetReadOnly(true);
        file.OpenFile();
        kvx::TScopeGuard close([&] { file.CloseFile(); });
        TMD5Digest digest{};
        // A file shorter than a digest is refused by its length, so a partly filled digest does
        // not decide the answer.
        const bool whole = file.Read(&digest, sizeof digest) == static_cast<std::int32_t>(sizeof digest);
        close.Release();
        return whole && BackupSignatureAccepted(digest);
    } catch (const rtl::Exception&) {
        return false;
    }
}

bool TQUELDADatabaseManager::Backup(const std::string& BackupName, const std::string& BackupDescription,
                                    std::uint8_t Compression, const std::vector<std::string>& BackupTables,
                                    bool SendProgress, bool SendLog)
{
    // Stands outside the try below, so its error reaches the caller as an exception, while most
    // later failures come back as false.
    CheckTransaction();
    // Emptied first, so that an error found there after the call belongs to this backup and not to
    // an earlier one.
    FBackupError.reset();
    if (IsRemote()) {
        bool result = false;
        RemoteRequest(
            BackupRequestCode,
            [&] {
                // The values carry no names on the wire: their order and types here are the
                // request's format, and the server has to unpack them in the same way.
                PackString(BackupName);
                PackString(BackupDescription);
                RemoteConnection().Codec().PackValue<std::uint8_t>(Compression);
                RemoteConnection().Codec().PackStringList(BackupTables);
                RemoteConnection().Codec().PackBool(SendProgress);
                RemoteConnection().Codec().PackBool(SendLog);
            },
            [&] { result = RemoteConnection().Codec().UnpackBool(); });
        return result;
    }
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    DoLog("Backup of database " + ProperDatabaseName() + " started at " + BackupNowText());
    const std::string tempName = BackupName + BackupTempSuffix;
    TQUELDAEngineFile backup(EngineManager().FileServices());
    backup.SetFileName(tempName);
    backup.SetExclusive(true);
    bool transLocked = false;
    try {
        FLockManager->TransLockDatabase();
        transLocked = true;
        // Runs when the outer try is left, by success or by an error. By then the inner handlers
        // have removed the temporary file, and the outer handler logs with the lock already
        // released.
        kvx::TScopeGuard unlock([&] {
            if (transLocked)
                FLockManager->TransUnlockDatabase();
            transLocked = false;
        });
        // The inner try cleans up the temporary file and raises again; the outer one decides
        // between false and an exception. The lock is taken before it, so failing to get the lock
        // deletes no file.
        try {
            backup.CreateFile();
            DoLog("Backup file " + BackupName + " created");
            const TMD5Digest& digest = EngineManager().SignatureDigest();
            // The header is signature, version, date, description, table count and names, in this
            // order. VerifyBackupFile, BackupInfo and Restore read it by position, so a change
            // here has to be made in all of them.
            WriteBackupValue(backup, &digest, sizeof digest);
            const std::int64_t version = BackupEngineVersion;
            WriteBackupValue(backup, &version, sizeof version);
            const double now = rtl::Now();
            WriteBackupValue(backup, &now, sizeof now);
            backup.WriteString(BackupDescription);
            const auto count = static_cast<std::int32_t>(BackupTables.size());
            WriteBackupValue(backup, &count, sizeof count);
            for (const std::string& table : BackupTables)
                backup.WriteString(RemoveFileExt(table, s.DataExtension));
            for (const std::string& listed : BackupTables) {
                const std::string name = RemoveFileExt(listed, s.DataExtension);
                DoLog("Starting backup of table " + name);
                TQUELDATableManager* tm = OpenTable(name, name, false, false, false, false, false, true);
                kvx::TScopeGuard close([&] { CloseTable(tm, false, false, false, false); });
                // Held while the files are copied: no write group can fall
                // between the copies of the data and the index file.
                tm->ReadLockTable();
                // Declared after the closing guard and therefore run before it: the read lock is
                // given back while the table is still open.
                kvx::TScopeGuard readUnlock([&] { tm->ReadUnlockTable(); });
                struct TSection {
                    TQUELDAEngineFile* file;
                    const char* kind;
                };
                // The kind is used for the log only and is not stored. Readers know a file by its
                // place, so the order data, index, BLOBs is part of the format.
                const TSection sections[] = {{&tm->DataFile(), " (data) "},
                                             {&tm->IndexFile(), " (index) "},
                                             {&tm->BlobFile(), " (BLOBs) "}};
                // Stored once, behind the data file's name. It tells the readers whether a BLOB
                // section follows the index section.
                const std::int32_t blobFields = tm->BlobFieldCount();
                for (std::size_t i = 0; i < 3; ++i) {
                    if (i == 2 && blobFields == 0)
                        break;
                    TQUELDAEngineFile& file = *sections[i].file;
                    backup.WriteString(BackupFileNameOnly(file.FileName()));
                    if (i == 0)
                        WriteBackupValue(backup, &blobFields, sizeof blobFields);
                    // The size before compression. Restore compares the file it has written with
                    // this number.
                    const std::int64_t size = file.GetSize();
                    WriteBackupValue(backup, &size, sizeof size);
                    DoLog("Backing up table " + name + sections[i].kind + std::to_string(size) + " bytes");
                    const std::string tableFile = file.FileName();
                    file.CopyTo(
                        backup, Compression,
                        [&](const std::string&, std::uint16_t percent) { DoSteppedProgress(tableFile, percent); },
                        ProgressPercent());
                }
                DoLog("Backup of table " + name + " completed");
            }
            // Synced before the rename: otherwise a crash could leave the final name on a file
            // whose contents had not reached the disk, with the older backup gone.
            backup.Sync();
            // Closed here because VerifyBackupFile opens the same file again, exclusively.
            backup.CloseFile();
            // Complete, synced and read back whole: only now does it
            // replace an older backup.
            VerifyBackupFile(EngineManager().FileServices(), tempName, BackupName);
            if (std::rename(kvx::NativePath(tempName).c_str(), kvx::NativePath(BackupName).c_str()) != 0) {
                // Copied at once, since the calls that follow may change errno. It is set again
                // below so that the error raised tells why the rename failed.
                const int error = errno;
                // Another user's file under the backup's name, in a folder
                // where only owners rename, is named with its owner.
                QUELDARaiseIfPlantedInWay(kvx::ActiveFileSystem(), ProperDatabaseName(), error, {BackupName});
                kvx::SetOSLastError(error);
                GetEngineManager().RaiseFileError(OSErrorToEngineError(), {.TableName = BackupName});
            }
            // Syncing the file does not make its new name durable; the rename is an entry in the
            // folder, which needs its own sync.
            if (!OSSyncFolder(BackupName)) {
                // The new backup is in place (the old one is gone): told
                // as such, not as a failed backup.
                DoLog("Backup file " + BackupName + " is complete, but its folder could not be synced");
                GetEngineManager().RaiseFileError(QUELDA_NOTDURABLE, {.TableName = BackupName});
            }
        } catch (const EQUELDAEngineError& e) {
            // Raised after the rename, this error leaves nothing to remove, as the temporary name
            // has become the backup. Any other error closes and deletes the temporary file.
            if (e.ErrorCode() != QUELDA_NOTDURABLE) {
                backup.CloseFile();
                OSDeleteFile(tempName);
            }
            throw;
        } catch (...) {
            backup.CloseFile();
            OSDeleteFile(tempName);
            throw;
        }
    } catch (const rtl::Exception& e) {
        // Past its rename the new backup is in place and the older one is
        // gone: that is no failed backup, and is told with its warning.
        if (const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e);
            engineError != nullptr && engineError->ErrorCode() == QUELDA_NOTDURABLE) {
            // Backup thus has three outcomes: true, false with nothing replaced, and this
            // exception, with the new backup in place.
            DoLog("Backup of database " + ProperDatabaseName() + " completed at " + BackupNowText() +
                  ", but the backup file may not be on the disk");
            throw;
        }
        DoLog("Error during backup of database " + ProperDatabaseName() + " - " + e.Message());
        // Kept for the caller, who can tell the user the file and the cause.
        if (const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e))
            FBackupError = *engineError;
        // FBackupError is filled only for engine errors; after another rtl::Exception it stays
        // empty and the log alone has the message.
        return false;
    }
    DoLog("Backup of database " + ProperDatabaseName() + " completed at " + BackupNowText());
    return true;
}

bool TQUELDADatabaseManager::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                        double& BackupDateTime, std::vector<std::string>& BackupTables)
{
    // Cleared before either path, because names are appended as they are read. After false the
    // other results may hold old or partly read values and are not to be used.
    BackupTables.clear();
    if (IsRemote()) {
        bool result = false;
        RemoteRequest(
            BackupInfoRequestCode, [&] { PackString(BackupName); },
            [&] {
                // All four values are unpacked whatever the result says, so the server has to send
                // them after a false too.
                result = RemoteConnection().Codec().UnpackBool();
                BackupDescription = RemoteConnection().Codec().UnpackString();
                BackupDateTime = RemoteConnection().Codec().UnpackValue<double>();
                RemoteConnection().Codec().UnpackStringList(BackupTables);
            });
        return result;
    }
    TQUELDAEngineFile backup(EngineManager().FileServices());
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    backup.SetReadOnly(true);
    try {
        backup.OpenFile();
        kvx::TScopeGuard close([&] { backup.CloseFile(); });
        // Comes before the first result is set. Only the header is read from here on, so true says
        // nothing about the table copies behind it.
        CheckBackupSignature(backup, BackupName);
        BackupDateTime = ReadBackupValue<double>(backup);
        backup.ReadString(BackupDescription);
        const auto count = ReadBackupValue<std::int32_t>(backup);
        for (std::int32_t i = 0; i < count; ++i) {
            std::string name;
            backup.ReadString(name);
            BackupTables.push_back(name);
        }
    } catch (const rtl::Exception&) {
        return false;
    }
    return true;
}

bool TQUELDADatabaseManager::Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables,
                                     bool SendProgress, bool SendLog)
{
    CheckTransaction();
    if (IsRemote()) {
        bool result = false;
        RemoteRequest(
            RestoreRequestCode,
            [&] {
                PackString(BackupName);
                RemoteConnection().Codec().PackStringList(BackupTables);
                RemoteConnection().Codec().PackBool(SendProgress);
                RemoteConnection().Codec().PackBool(SendLog);
            },
            [&] { result = RemoteConnection().Codec().UnpackBool(); });
        return result;
    }
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    DoLog("Restore of database " + ProperDatabaseName() + " started at " + BackupNowText());
    TQUELDAEngineFile backup(EngineManager().FileServices());
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    backup.SetReadOnly(true);
    // The complete temporary files of the tables read so far.
    std::vector<TQUELDASwapTable> restored;
    // Run by a guard on success and failure alike. In memory the new name is the final name, so
    // there is nothing temporary to delete. Elsewhere, entries without a new name are skipped, and
    // the existence test covers files listed but not yet created.
    const auto removeTemporaries = [&] {
        if (InMemory())
            return;
        for (const TQUELDASwapTable& t : restored)
            for (const TQUELDASwapFile& f : t.Files)
                if (!f.NewName.empty() && OSFileExists(f.NewName))
                    OSDeleteFile(f.NewName);
    };
    try {
        // Locks come in the order transaction lock, then write lock once the backup file is open,
        // so a backup that cannot be opened does not hold writers up.
        FLockManager->TransLockDatabase();
        kvx::TScopeGuard transUnlock([&] { FLockManager->TransUnlockDatabase(); });
        backup.OpenFile();
        kvx::TScopeGuard close([&] { backup.CloseFile(); });
        DoLog("Backup file " + BackupName + " read");
        FLockManager->TransWriteLockDatabase();
        kvx::TScopeGuard writeUnlock([&] { FLockManager->TransWriteUnlockDatabase(); });
        // The last of these guards and so the first to run: the temporary files are removed while
        // the write lock is still held.
        kvx::TScopeGuard cleanUp([&] { removeTemporaries(); });

        // The header is read through only to reach the first table. Which tables are restored is
        // decided by the caller's list and the names in the sections, not by the header's list.
        CheckBackupSignature(backup, BackupName);
        ReadBackupValue<double>(backup);
        std::string text;
        backup.ReadString(text);
        const auto count = ReadBackupValue<std::int32_t>(backup);
        for (std::int32_t i = 0; i < count; ++i)
            backup.ReadString(text);

        const std::int64_t backupSize = backup.GetSize();
        std::vector<std::string> listed;
        // Extension removed and in upper case, so "orders" in the caller's list finds "Orders" in
        // the backup. With an empty list no table is wanted and all copies are skipped.
        for (const std::string& name : BackupTables)
            listed.push_back(rtl::UpperCase(RemoveFileExt(name, s.DataExtension)));
        // Names already taken. If a table's name occurs twice in the backup, the first copy is
        // restored and the later one skipped.
        std::vector<std::string> seen;
        while (backup.GetPos() < backupSize) {
            std::string dataName;
            backup.ReadString(dataName);
            const auto blobFields = ReadBackupValue<std::int32_t>(backup);
            const std::int64_t dataSize = ReadBackupSize(backup, BackupName);
            if (!BackupPlainName(dataName) || blobFields < 0)
                RaiseBadBackup(BackupName);
            const std::string name = RemoveFileExt(dataName, s.DataExtension);
            const std::string key = rtl::UpperCase(name);
            const bool wanted = std::find(listed.begin(), listed.end(), key) != listed.end() &&
                                std::find(seen.begin(), seen.end(), key) == seen.end();
            if (!wanted) {
                // Unwanted tables still have to be read through, since nothing in the file points
                // to where the next one starts.
                backup.SkipFrom(backup, dataSize);
                for (int part = 1; part <= (blobFields > 0 ? 2 : 1); ++part) {
                    backup.ReadString(text);
                    backup.SkipFrom(backup, ReadBackupSize(backup, BackupName));
                }
                continue;
            }
            seen.push_back(key);
            DoLog("Starting restore of table " + name);
            // Listed at once, so that a failure part-way removes its files too.
            restored.push_back({});
            // The reference stays valid because nothing is added to restored until the next round.
            TQUELDASwapTable& table = restored.back();
            table.TableName = name;
            // The restored files of a table that is there get no more
            // readers than its data file has, from their creation on.
            std::optional<kvx::FileStatus> readersOf;
            kvx::FileStatus current;
            if (!InMemory() && kvx::RegularFileStatus(kvx::ActiveFileSystem(), FDirectory + dataName, current))
                readersOf = current;
            // Writes one file of the table under its temporary name, checks its size and syncs it.
            // It takes the copy from the backup's current position, so it has to be called right
            // after that file's size was read.
            const auto restoreFile = [&](const std::string& fileName, std::int64_t size, const char* kind) {
                const std::string finalName = FDirectory + fileName;
                TQUELDASwapFile f;
                f.FinalName = finalName;
                f.NewName = InMemory() ? finalName : finalName + RestoreTempSuffix;
                // Another user's file under the name, beside a table he may
                // not read, is neither replaced, written nor removed: named.
                if (readersOf)
                    QUELDARefuseForeignToTable(kvx::ActiveFileSystem(), ProperDatabaseName(), f.NewName, *readersOf);
                // Listed after the refusal above, so the clean-up does not delete a file refused
                // there, and before CreateFile, so that a half-written file is removed.
                table.Files.push_back(f);
                TQUELDAEngineFile target(EngineManager().FileServices());
                target.SetFileName(f.NewName);
                target.SetInMemory(InMemory());
                target.SetExclusive(true);
                target.SetReadersOf(readersOf);
                target.CreateFile();
                // Closes the target before an error reaches the clean-up guard, which then deletes
                // a file no longer open here.
                kvx::TScopeGuard closeTarget([&] { target.CloseFile(); });
                DoLog("Restoring table " + name + kind + std::to_string(size) + " bytes");
                target.CopyFrom(backup, size,
                                [&](const std::string&, std::uint16_t percent) { DoSteppedProgress(finalName, percent); },
                                ProgressPercent());
                if (target.GetSize() != size)
                    GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = BackupName});
                // Done before the swap, so that no final name is given to contents that may not be
                // on the disk yet.
                if (!InMemory())
                    target.Sync();
            };
            restoreFile(dataName, dataSize, " (data) ");
            for (int part = 1; part <= (blobFields > 0 ? 2 : 1); ++part) {
                std::string fileName;
                backup.ReadString(fileName);
                const std::int64_t size = ReadBackupSize(backup, BackupName);
                // Keeps a section from writing into another table or over the data just restored.
                // Beside Orders.dat, "orders.idx" passes, while "Items.idx" fails by its stem and
                // "ORDERS.DAT" for being the data file itself.
                if (!BackupPlainName(fileName) ||
                    rtl::UpperCase(BackupStem(fileName)) != rtl::UpperCase(BackupStem(dataName)) ||
                    rtl::UpperCase(fileName) == rtl::UpperCase(dataName))
                    RaiseBadBackup(BackupName);
                restoreFile(fileName, size, part == 1 ? " (indexes) " : " (BLOBs) ");
            }
            // An entry without a new file: it brings into the swap a BLOB file the table may have
            // had before, which the restored table has no use for.
            if (blobFields == 0)
                table.Files.push_back({"", FDirectory + name + s.BlobExtension, ""});
            // A journal that goes with the table being replaced describes its old files, so it is
            // entered in the swap in the same way.
            if (QUELDASafeSwap::JournalGoesWithTable(FDirectory + name + ".jnl", FDirectory + dataName))
                table.Files.push_back({"", FDirectory + name + ".jnl", ""});
            DoLog("Restore of table " + name + " completed");
        }
        // All complete: the tables change together, or none does.
        if (!InMemory() && !restored.empty()) {
            // All tables are checked before the first is changed. One that is in use or in a
            // transaction fails the whole restore, and the temporary files of the others go too.
            for (const TQUELDASwapTable& t : restored)
                if (TQUELDATableManager* tm = FindTableManager(t.TableName)) {
                    if (tm->UseCount() > 0 || tm->TableInTransaction())
                        EngineManager().RaiseError(
                            QUELDA_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = tm->ProperTableName()});
                }
            // A table manager can remain with a use count of 0, which the check above lets pass.
            // Such managers are closed before their files are exchanged.
            CloseUnusedTables();
            QUELDASafeSwap::Swap(FDirectory, restored, ProperDatabaseName());
        }
        // Leaves the clean-up guard nothing to do once the files have their final names.
        restored.clear();
    } catch (const rtl::Exception& e) {
        // Past the swap's note every table is restored: no failed restore.
        if (const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e);
            engineError != nullptr && engineError->ErrorCode() == QUELDA_NOTDURABLE) {
            DoLog("Restore of database " + ProperDatabaseName() + " completed at " + BackupNowText() +
                  ", but the restored tables may not be on the disk");
            throw;
        }
        // The guards have already run here: temporary files are gone and locks released. The cause
        // is only logged; unlike Backup, nothing is kept for the caller.
        DoLog("Error during restore of database " + ProperDatabaseName() + " - " + e.Message());
        return false;
    }
    DoLog("Restore of database " + ProperDatabaseName() + " completed at " + BackupNowText());
    return true;
}
