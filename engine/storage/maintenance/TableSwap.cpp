// The swap of a rewritten table's files into the place of the old ones.
#include "engine/storage/maintenance/TableSwap.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TMove {
    std::string from;
    std::string to;
};

// Moves done so far, undone in reverse order on failure.
class TMoveJournal {
public:
    explicit TMoveJournal(TQUELDADatabaseManager& db, std::string tableName)
        : FDb(db), FTableName(std::move(tableName))
    {
    }
    void Move(const std::string& from, const std::string& to)
    {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec == std::errc::cross_device_link) {
            // Another file system: copy, sync, then drop the source.
            ec.clear();
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (!ec)
                SyncFile(to);
            if (!ec)
                fs::remove(from, ec);
        }
        if (ec) {
            errno = ec.value();
            const std::uint16_t code = FDb.EngineManager().OSError();
            FDb.EngineManager().RaiseError(code, {.DatabaseName = FDb.ProperDatabaseName(), .TableName = FTableName});
        }
        FDone.push_back({from, to});
    }
    void Undo() noexcept
    {
        for (auto it = FDone.rbegin(); it != FDone.rend(); ++it) {
            std::error_code ec;
            fs::rename(it->to, it->from, ec);
            if (ec) {
                fs::copy_file(it->to, it->from, fs::copy_options::overwrite_existing, ec);
                fs::remove(it->to, ec);
            }
        }
        FDone.clear();
    }
    static void SyncFile(const std::string& name)
    {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

private:
    TQUELDADatabaseManager& FDb;
    std::string FTableName;
    std::vector<TMove> FDone;
};

void CheckNotInUse(TQUELDADatabaseManager& db, const std::string& name)
{
    if (TQUELDATableManager* tm = db.FindTableManager(name)) {
        if (tm->UseCount() > 0)
            db.EngineManager().RaiseError(
                QUELDA_OSEACCES, {.DatabaseName = db.ProperDatabaseName(), .TableName = tm->ProperTableName()});
        db.CloseUnusedTables();
    }
}

bool Exists(const std::string& name)
{
    std::error_code ec;
    return fs::exists(name, ec);
}

} // namespace

void SwapInRewrittenTable(TQUELDADatabaseManager& db, const std::string& tableName,
                          TQUELDADatabaseManager& rewrittenDb, const std::string& rewrittenName, bool suppressBackups)
{
    CheckNotInUse(db, tableName);
    CheckNotInUse(rewrittenDb, rewrittenName);
    const TQUELDAEngineSettings& s = db.EngineManager().Settings();
    const std::string finalBase = db.Directory() + db.BaseTableName(tableName, false);
    const std::string newBase = rewrittenDb.Directory() + rewrittenDb.BaseTableName(rewrittenName, false);
    // One free temporary name, told apart for the new and the old files.
    const std::string tempBase = db.Directory() + db.BaseTableName(db.GetTempTableName(), false);
    const std::string stagedBase = tempBase + "N";
    const std::string oldBase = suppressBackups ? tempBase + "O" : finalBase;
    struct TKind {
        std::string extension;
        std::string backupExtension;
    };
    const TKind kinds[] = {{s.DataExtension, s.DataBackupExtension},
                           {s.IndexExtension, s.IndexBackupExtension},
                           {s.BlobExtension, s.BlobBackupExtension}};
    const auto oldName = [&](const TKind& k) {
        return oldBase + (suppressBackups ? k.extension : k.backupExtension);
    };

    TMoveJournal journal(db, tableName);
    try {
        // 1. The new files into the table's folder under temporary names.
        for (const TKind& k : kinds)
            if (Exists(newBase + k.extension))
                journal.Move(newBase + k.extension, stagedBase + k.extension);
        // 2. The old files aside (older backups are replaced only now).
        for (const TKind& k : kinds) {
            if (!Exists(finalBase + k.extension))
                continue;
            if (!suppressBackups && Exists(oldName(k))) {
                std::error_code ec;
                fs::remove(oldName(k), ec);
            }
            journal.Move(finalBase + k.extension, oldName(k));
        }
        // 3. The new files under the final names.
        for (const TKind& k : kinds)
            if (Exists(stagedBase + k.extension))
                journal.Move(stagedBase + k.extension, finalBase + k.extension);
        for (const TKind& k : kinds)
            if (Exists(finalBase + k.extension))
                TMoveJournal::SyncFile(finalBase + k.extension);
        TMoveJournal::SyncFile(db.Directory());
    } catch (...) {
        journal.Undo();
        throw;
    }
    // 4. Only now may the old files go.
    if (suppressBackups) {
        for (const TKind& k : kinds) {
            std::error_code ec;
            fs::remove(oldName(k), ec);
        }
    }
}
