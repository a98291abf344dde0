// The leftovers of cut operations beside the tables, finished or removed.
#include "engine/storage/maintenance/Leftovers.h"

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/Journal.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/EngineFileNames.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

bool LeftoverEndsWith(const std::string& name, const char* suffix)
{
    const std::string s = suffix;
    return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
}

std::string LeftoverStem(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// "<stem><table file extension>", the stem not empty.
bool LeftoverTableFile(const TQUELDAEngineSettings& settings, const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0 && IsTableFileExtension(settings, std::string_view(name).substr(dot));
}

// "kvx-" and 16 hex digits, then the extension.
bool LeftoverEngineNote(const std::string& name, const char* extension)
{
    if (name.size() != 4 + 16 + 4 || name.compare(0, 4, "kvx-") != 0 || !LeftoverEndsWith(name, extension))
        return false;
    for (std::size_t i = 4; i < 20; ++i)
        if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0)
            return false;
    return true;
}

// The index and BLOB files of the listing whose table has no data file,
// each with the length a creation gives it (header and definitions only).
std::vector<std::pair<std::string, std::int64_t>> LeftoverOrphans(const TQUELDAEngineSettings& settings,
                                                                  const std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, std::int64_t>> orphans;
    for (const std::string& name : names) {
        const std::size_t dot = name.find_last_of('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        const std::string extension = name.substr(dot);
        std::int64_t fresh = -1;
        if (rtl::SameText(extension, settings.IndexExtension))
            fresh = QUELDAIndexFileHeaderSize;
        else if (rtl::SameText(extension, settings.BlobExtension))
            fresh = QUELDABlobHeaderSize;
        if (fresh < 0)
            continue;
        const std::string data = name.substr(0, dot) + settings.DataExtension;
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return rtl::SameText(n, data); }))
            orphans.emplace_back(name, fresh);
    }
    return orphans;
}

// Whether a note of a rename or deletion stays in the folder: the files it
// names are its own until it is finished.
bool LeftoverTableNoteStays(const TQUELDAEngineSettings& settings, const std::vector<std::string>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        if (!LeftoverEndsWith(name, "-ren") && !LeftoverEndsWith(name, "-del"))
            return false;
        const std::string dataFile = name.substr(0, name.size() - 4);
        const std::size_t dot = dataFile.find_last_of('.');
        return dot != std::string::npos && dot > 0 && rtl::SameText(dataFile.substr(dot), settings.DataExtension);
    });
}

// Removes the dead file `name` (an engine name) of the folder open at
// `folder` when it is a regular file of one name and, for length >= 0,
// of that length: a link, a file with other names and anything changed
// since it was found stay.
bool RemoveDeadLeftover(int folder, const std::string& name, std::int64_t length)
{
    const std::string native = kvx::NativePath(name);
    struct stat st {};
    if (::fstatat(folder, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1 || (length >= 0 && st.st_size != length))
        return false;
    return ::unlinkat(folder, native.c_str(), 0) == 0;
}

} // namespace

TQUELDALeftoverKind QUELDALeftoverKind(const TQUELDAEngineSettings& settings, const std::string& name)
{
    const std::string base = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
    if (LeftoverEndsWith(name, "-swp") && LeftoverTableFile(settings, base))
        return TQUELDALeftoverKind::Staged;
    if (LeftoverEndsWith(name, "-rst") && LeftoverTableFile(settings, base))
        return TQUELDALeftoverKind::Restored;
    if (LeftoverEndsWith(name, "-old") && LeftoverTableFile(settings, base))
        return TQUELDALeftoverKind::Aside;
    if (LeftoverEndsWith(name, "-bak"))
        return TQUELDALeftoverKind::Backup;
    if (LeftoverEndsWith(name, "-new") && LeftoverTableFile(settings, base))
        return TQUELDALeftoverKind::Created;
    if (LeftoverEngineNote(name, ".swn"))
        return TQUELDALeftoverKind::SwapNote;
    if (LeftoverEngineNote(name, ".mjn"))
        return TQUELDALeftoverKind::DatabaseJournal;
    return TQUELDALeftoverKind::None;
}

void QUELDAFinishLeftovers(TQUELDADatabaseManager& db)
{
    const std::string folder = db.Directory();
    const TQUELDAEngineSettings& settings = db.EngineManager().Settings();
    std::vector<std::string> names;
    OSGetFileNames(names, folder + "*", true);
    std::vector<std::pair<std::string, TQUELDALeftoverKind>> found;
    for (const std::string& name : names)
        if (const TQUELDALeftoverKind kind = QUELDALeftoverKind(settings, name); kind != TQUELDALeftoverKind::None)
            found.emplace_back(name, kind);
    std::vector<std::pair<std::string, std::int64_t>> orphans;
    if (!LeftoverTableNoteStays(settings, names))
        orphans = LeftoverOrphans(settings, names);
    if (found.empty() && orphans.empty())
        return;
    // A note that stays belongs to a live swap or could not be finished:
    // its files are its own. Empty, voided and foreign notes that stay
    // (someone else's that this user may not delete) hold nothing up.
    if (std::any_of(found.begin(), found.end(), [](const auto& f) { return f.second == TQUELDALeftoverKind::SwapNote; }) &&
        QUELDASafeSwap::NoteStays(folder))
        return;
    TQUELDADatabaseLockManager* locks = db.LockManager();
    if (locks == nullptr || !locks->TryLockDatabaseAlone())
        return;
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    // Every look and every act below goes through one opening of the folder.
    const kvx::FolderHandle dir(files, folder);
    const auto status = [&](const std::string& name) {
        kvx::FileStatus st;
        if (!files.StatusAt(dir.Handle(), name, st))
            st.Type = kvx::FileStatus::Kind::Other;
        return st;
    };
    const auto there = [&](const std::string& name) { return status(name).Type != kvx::FileStatus::Kind::Missing; };
    const std::string dataExtension = settings.DataExtension;
    bool changed = false;
    try {
        if (!dir.IsOpen())
            throw std::runtime_error("no folder");
        // The tables without a data file, looked at before anything moves.
        // A table whose data file cannot be told there or not (an error of
        // the system is no missing file), or that is no regular file, is
        // left alone.
        std::vector<std::string> withoutData;
        std::vector<std::string> unknown;
        for (const auto& [name, kind] : found)
            if (kind == TQUELDALeftoverKind::Aside) {
                const std::string table = LeftoverStem(name.substr(0, name.size() - 4));
                kvx::FileStatus data;
                if (!files.StatusAt(dir.Handle(), table + dataExtension, data))
                    unknown.push_back(table);
                else if (data.Type == kvx::FileStatus::Kind::Missing)
                    withoutData.push_back(table);
                else if (data.Type != kvx::FileStatus::Kind::Regular)
                    unknown.push_back(table);
            }
        // The database journals that a table journal still names: those
        // tables roll back at their next opening, which then removes it.
        std::vector<std::string> namedJournals;
        for (const std::string& name : names)
            if (LeftoverEndsWith(name, ".jnl")) {
                const std::string named = QUELDADatabaseJournal::NamedBy(folder + name);
                namedJournals.push_back(named.substr(named.find_last_of("/\\") + 1));
            }
        const auto remove = [&](const std::string& name) {
            return there(name) && files.DeleteAt(dir.Handle(), name);
        };
        // A working file of a table that another user put there (not his
        // own table's: he may not read it) is his, and stays.
        const auto othersFile = [&](const std::string& name, const std::string& table) {
            const kvx::FileStatus st = status(name);
            const kvx::FileStatus data = status(table + dataExtension);
            return st.Type != kvx::FileStatus::Kind::Missing && st.Owner != static_cast<std::uint32_t>(::geteuid()) &&
                   (data.Type != kvx::FileStatus::Kind::Regular || !kvx::ReadersWithin(st, data));
        };
        for (const auto& [name, kind] : found) {
            const std::string final = name.substr(0, name.size() - 4);
            if (kind == TQUELDALeftoverKind::Staged || kind == TQUELDALeftoverKind::Restored) {
                if (!othersFile(name, LeftoverStem(final)))
                    changed = remove(name) || changed;
            } else if (kind == TQUELDALeftoverKind::Aside) {
                // The table's data file decides: in place, the swap is done
                // and the old file goes; missing, the old files are the
                // table and take their names back. Only what can be the
                // engine's own file takes a table's place: a regular file
                // with one name (never a link, which the rename refuses
                // too) of the user who opens (another user's is left for
                // that user). A table whose data file cannot be told there
                // or not, or is no regular file, is left alone.
                const std::string table = LeftoverStem(final);
                if (std::find(unknown.begin(), unknown.end(), table) != unknown.end())
                    continue;
                if (std::find(withoutData.begin(), withoutData.end(), table) == withoutData.end()) {
                    if (!othersFile(name, table))
                        changed = remove(name) || changed;
                } else if (!there(final)) {
                    const kvx::FileStatus aside = status(name);
                    if (aside.Type == kvx::FileStatus::Kind::Regular && aside.Links == 1 &&
                        aside.Owner == static_cast<std::uint32_t>(::geteuid()))
                        changed = files.RenameAt(dir.Handle(), name, dir.Handle(), final) || changed;
                }
            } else if (kind == TQUELDALeftoverKind::DatabaseJournal) {
                // Empty or torn (cut before its sync: no table journal
                // names it yet), or of a committed or rolled back
                // transaction: nothing needs it. Only the user's own goes:
                // another user's file of the name is his (whoever may
                // remove it in the folder, root too), whatever it holds.
                const kvx::FileStatus journal = status(name);
                if (std::find(namedJournals.begin(), namedJournals.end(), name) == namedJournals.end() &&
                    journal.Type == kvx::FileStatus::Kind::Regular &&
                    journal.Owner == static_cast<std::uint32_t>(::geteuid()))
                    changed = remove(name) || changed;
            } else if (kind == TQUELDALeftoverKind::Backup) {
                // Only a file that starts as an engine backup is one being
                // written; anything else of the name is the user's.
                const kvx::FileStatus backup = status(name);
                if (backup.Type != kvx::FileStatus::Kind::Regular ||
                    !QUELDABackupFileHead(db.EngineManager().FileServices(), folder + name))
                    continue;
                kvx::FileStatus target;
                if (!files.StatusAt(dir.Handle(), final, target))
                    continue;
                if (target.Type == kvx::FileStatus::Kind::Missing && backup.Links == 1 &&
                    QUELDABackupFileWhole(db.EngineManager().FileServices(), folder + name))
                    changed = files.RenameAt(dir.Handle(), name, dir.Handle(), final) || changed;
                else
                    changed = remove(name) || changed;
            }
        }
        // What a creation that died left: its "-new" files, and the index
        // and BLOB files it had put in place before its data file.
        const int folderHandle =
            ::open(kvx::NativePath(RemoveTrailingBackslash(folder)).c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderHandle >= 0) {
            for (const auto& [name, kind] : found)
                if (kind == TQUELDALeftoverKind::Created)
                    changed = RemoveDeadLeftover(folderHandle, name, -1) || changed;
            for (const auto& [name, length] : orphans)
                changed = RemoveDeadLeftover(folderHandle, name, length) || changed;
            ::close(folderHandle);
        }
        if (changed)
            files.SyncOpenFolder(dir.Handle());
    } catch (...) {
        // Left for the next opening.
    }
    try {
        locks->UnlockDatabaseAlone();
    } catch (...) {
    }
}
