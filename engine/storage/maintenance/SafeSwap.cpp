// The safe swap of table files under a synced note of the planned renames.
#include "engine/storage/maintenance/SafeSwap.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/Paths.h"
#include "engine/storage/maintenance/NoteSeal.h"
#include "engine/storage/maintenance/NoteTrust.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/EngineFileNames.h"
#include "platform/rtl/Win1252.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

constexpr char SwapNoteMagic[8] = {'K', 'V', 'X', '-', 'S', 'W', 'N', '1'};
constexpr std::int64_t SwapNoteMaxSize = 1 << 20;
const char* const SwapNoteExtension = ".swn";
const char* const SwapStagedSuffix = "-swp";
const char* const SwapAsideSuffix = "-old";

struct TSwapRename {
    std::string From; // names without folder
    std::string To;
};

struct TSwapPlan {
    std::vector<TSwapRename> Renames;
    std::vector<std::string> Deletes;
};

kvx::FileSystem& SwapFiles() { return kvx::ActiveFileSystem(); }

std::string SwapFileNameOnly(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string SwapFolderOf(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool SwapSameFolder(const std::string& a, const std::string& b)
{
    return NormalizePathDelimiters(AddTrailingBackslash(a)) == NormalizePathDelimiters(AddTrailingBackslash(b));
}

std::vector<std::uint8_t> PackSwapNote(const TSwapPlan& plan)
{
    rtl::ByteWriter w;
    w.WriteBytes(SwapNoteMagic, sizeof SwapNoteMagic);
    w.Write<std::uint32_t>(static_cast<std::uint32_t>(plan.Renames.size()));
    w.Write<std::uint32_t>(static_cast<std::uint32_t>(plan.Deletes.size()));
    const auto putName = [&](const std::string& name) {
        w.Write<std::uint16_t>(static_cast<std::uint16_t>(name.size()));
        w.WriteBytes(name.data(), name.size());
    };
    for (const TSwapRename& r : plan.Renames) {
        putName(r.From);
        putName(r.To);
    }
    for (const std::string& d : plan.Deletes)
        putName(d);
    std::vector<std::uint8_t> image(w.Bytes().begin(), w.Bytes().end());
    QUELDASealNote(image);
    return image;
}

// False when the image is not a complete note (an empty, voided or torn one).
bool UnpackSwapNote(const std::vector<std::uint8_t>& image, TSwapPlan& plan)
{
    if (!QUELDANoteSealed(image, SwapNoteMagic, 20))
        return false;
    try {
        rtl::ByteReader r(image.data(), image.size() - 4);
        r.Skip(sizeof SwapNoteMagic);
        const auto renames = r.Read<std::uint32_t>();
        const auto deletes = r.Read<std::uint32_t>();
        const auto getName = [&] {
            const auto n = r.Read<std::uint16_t>();
            std::string name(n, '\0');
            r.ReadBytes(name.data(), n);
            // Only plain names of the note's own folder.
            if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
                throw rtl::EOutOfBounds("name");
            return name;
        };
        for (std::uint32_t i = 0; i < renames; ++i) {
            TSwapRename step;
            step.From = getName();
            step.To = getName();
            plan.Renames.push_back(std::move(step));
        }
        for (std::uint32_t i = 0; i < deletes; ++i)
            plan.Deletes.push_back(getName());
        return r.Remaining() == 0;
    } catch (const rtl::EOutOfBounds&) {
        return false;
    }
}

// A link or foreign file under a name of the swap (11048), and another
// user's file there that the system kept this user from removing or
// renaming (11050, with its owner), is named by its own name, `fileName`
// or `otherName` (a rename's two ends); any other error names the table.
[[noreturn]] void RaiseSwapError(int errorNumber, const std::string& databaseName, const std::string& tableName,
                                 const std::string& fileName = {}, const std::string& otherName = {})
{
    QUELDARaiseIfPlantedInWay(SwapFiles(), databaseName, errorNumber, {fileName, otherName});
    kvx::SetOSLastError(errorNumber);
    const std::uint16_t code = OSErrorToEngineError();
    GetEngineManager().RaiseFileError(code, {.DatabaseName = databaseName,
                                             .TableName = code == QUELDA_FOREIGNFILE && !fileName.empty() ? fileName
                                                                                                          : tableName});
}

// Deletes a file when it exists; false (the last error set) when it stays
// or whether it is there cannot be told. A link (also one that points
// nowhere) or anything but a regular file under the name is someone
// else's and stays (ELOOP).
bool RemoveSwapFile(const std::string& name)
{
    if (OSIsLinkOrSpecialFile(name)) {
        kvx::SetOSLastError(ELOOP);
        return false;
    }
    return SwapFiles().Delete(name) || OSLastError() == ENOENT;
}

// Whether the file is there; raises the system's error when that cannot
// be told (never taken for a missing file).
bool SwapFileThere(const std::string& name, const std::string& databaseName, const std::string& tableName)
{
    const int there = OSFileStatus(name);
    if (there < 0)
        RaiseSwapError(OSLastError(), databaseName, tableName);
    return there > 0;
}

// The new files of a table that takes the place of an existing one are
// given no more readers than its data file has: its bits for the group
// and others where it is the user's own (a table kept at 0600 or shared
// with its group stays so through an optimise or a restore), otherwise
// only what it gives them. A copy made in a scratch folder gets them
// before it leaves that folder. Raises the system's error naming the
// table when they cannot be set.
void KeepTableReaders(const TQUELDASwapTable& table, const std::string& databaseName)
{
    kvx::FileStatus old;
    if (table.Files.empty() || !kvx::RegularFileStatus(SwapFiles(), table.Files.front().FinalName, old))
        return;
    const auto user = static_cast<std::uint32_t>(::geteuid());
    for (const TQUELDASwapFile& f : table.Files) {
        if (f.NewName.empty())
            continue;
        const kvx::OSFileHandle h = SwapFiles().Open(f.NewName, true, false);
        if (h == kvx::InvalidOSFileHandle) {
            if (OSLastError() == ENOENT)
                continue;
            RaiseSwapError(OSLastError(), databaseName, table.TableName, f.NewName);
        }
        kvx::FileStatus made;
        bool set = SwapFiles().Status(h, made);
        if (set && made.Owner == user) {
            const std::uint32_t allowed = kvx::ModeWithinReaders(old, made.Group) & 0077;
            const std::uint32_t mode = old.Owner == user ? (made.Mode & ~0077u) | (old.Mode & allowed)
                                                         : made.Mode & ~(0077u & ~allowed);
            set = mode == made.Mode || SwapFiles().SetMode(h, mode);
        }
        const int code = OSLastError();
        SwapFiles().Close(h);
        if (!set)
            RaiseSwapError(code != 0 ? code : EIO, databaseName, table.TableName, f.NewName);
    }
}

// Another user's file under a name the swap of this table removes (its
// new files' staged names, its old files' names aside), one that user put
// there beside a table he may not read, stops the swap before anything
// moves: 11050 naming that file and its owner (11048 where it is no plain
// file of one name), and the file stays as it is.
void RefuseForeignSwapFiles(const TQUELDASwapTable& table, const std::string& folder,
                            const std::string& databaseName)
{
    kvx::FileStatus data;
    if (table.Files.empty() || !kvx::RegularFileStatus(SwapFiles(), table.Files.front().FinalName, data))
        return;
    for (const TQUELDASwapFile& f : table.Files) {
        // A link (or anything but a plain file) under a name of the table
        // (its journal, say) is never moved aside: it is no file the
        // engine made.
        kvx::FileStatus found;
        if (OSIsLinkOrSpecialFile(f.FinalName) && kvx::EntryStatus(SwapFiles(), f.FinalName, found))
            QUELDARaisePlantedFile(databaseName, f.FinalName, found);
        std::vector<std::string> names{f.KeepName.empty() ? f.FinalName + SwapAsideSuffix : f.KeepName};
        if (!f.NewName.empty() && !SwapSameFolder(SwapFolderOf(f.NewName), folder))
            names.push_back(f.FinalName + SwapStagedSuffix);
        for (const std::string& name : names)
            QUELDARefuseForeignToTable(SwapFiles(), databaseName, name, data);
    }
}

// Empties a note so that nobody acts on it any more, closes and deletes it;
// false when a step failed (the errno of the first in the last error).
bool VoidSwapNote(const std::string& name, kvx::OSFileHandle h, bool durable)
{
    // Emptied first: between closing and deleting it another process may
    // open it, and must then find nothing to do; its recovery then deletes
    // the empty note itself, or holds it while this deletion is tried. The
    // note is void once it is empty on the disk: one found gone, or held
    // by such a recovery, is no failure (before, it was told as 9219 for
    // a sound swap). A note left behind is removed by the next recovery.
    int error = 0;
    const auto step = [&error](bool done) {
        if (!done && error == 0)
            error = OSLastError() != 0 ? OSLastError() : EIO;
    };
    step(SwapFiles().Truncate(h, 0));
    step(!durable || SwapFiles().Flush(h));
    SwapFiles().Close(h);
    step(SwapFiles().Delete(name) || OSLastError() == ENOENT || OSLastError() == EBUSY);
    step(!durable || SwapFiles().SyncFolder(name));
    kvx::SetOSLastError(error);
    return error == 0;
}

// The number of renames of the plan already done: the renames run in order,
// and a rename is done when its source is gone; a later rename may bring an
// earlier source's name back, so the search runs from the end. Names are
// looked at in the folder held open. False (the last error set) when
// whether a source is there cannot be told.
bool SwapRenamesDone(kvx::OSFileHandle folder, const TSwapPlan& plan, std::size_t& done)
{
    done = 0;
    for (std::size_t j = plan.Renames.size(); j > 0; --j) {
        kvx::FileStatus source;
        if (!SwapFiles().StatusAt(folder, plan.Renames[j - 1].From, source))
            return false;
        if (source.Type == kvx::FileStatus::Kind::Missing) {
            done = j;
            break;
        }
    }
    return true;
}

// Runs the renames from `first` on and the deletions; errno of the first
// failed rename, 0 when all went through. `synced` tells whether the
// folder sync after the renames went through: the swap is done either way
// (its note is on the disk), but without the sync it may not survive a
// crash of the system.
int FinishSwapPlan(const std::string& folder, const TSwapPlan& plan, std::size_t first, std::size_t& done,
                   bool& synced, bool durable)
{
    done = first;
    synced = false;
    for (std::size_t i = first; i < plan.Renames.size(); ++i) {
        if (!SwapFiles().Rename(folder + plan.Renames[i].From, folder + plan.Renames[i].To))
            return OSLastError() != 0 ? OSLastError() : EIO;
        done = i + 1;
    }
    synced = !durable || OSSyncFolder(folder);
    const int syncError = synced ? 0 : (OSLastError() != 0 ? OSLastError() : EIO);
    for (const std::string& d : plan.Deletes)
        RemoveSwapFile(folder + d);
    kvx::SetOSLastError(syncError);
    return 0;
}

// The same for a dead owner's plan, through the folder held open.
int FinishFoundSwapPlan(kvx::OSFileHandle folder, const TSwapPlan& plan, std::size_t first)
{
    for (std::size_t i = first; i < plan.Renames.size(); ++i)
        if (!SwapFiles().RenameAt(folder, plan.Renames[i].From, folder, plan.Renames[i].To))
            return OSLastError() != 0 ? OSLastError() : EIO;
    const bool synced = SwapFiles().SyncOpenFolder(folder);
    const int syncError = synced ? 0 : (OSLastError() != 0 ? OSLastError() : EIO);
    for (const std::string& d : plan.Deletes) {
        kvx::FileStatus status;
        if (SwapFiles().StatusAt(folder, d, status) && status.Type != kvx::FileStatus::Kind::Missing)
            SwapFiles().DeleteAt(folder, d);
    }
    kvx::SetOSLastError(syncError);
    return 0;
}

// A name the safe swap gives a file of a table: "<stem><table file
// extension>", as itself or followed by "-old" (moved aside), "-swp"
// (staged from another folder), "-rst" (restored) or "-new" (created).
// The stem goes to `stem`, the name without its suffix to `final` and the
// suffix (empty, or one of those) to `suffix`.
bool SwapTableFileName(const TQUELDAEngineSettings& s, const std::string& name, std::string& stem,
                       std::string& final, std::string& suffix)
{
    suffix.clear();
    final = name;
    for (const char* known : {SwapAsideSuffix, SwapStagedSuffix, "-rst", "-new"}) {
        const std::string k = known;
        if (name.size() > k.size() && rtl::SameText(name.substr(name.size() - k.size()), k)) {
            suffix = k;
            final = name.substr(0, name.size() - k.size());
            break;
        }
    }
    const std::size_t dot = final.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || !IsTableFileExtension(s, final.substr(dot)))
        return false;
    stem = final.substr(0, dot);
    return true;
}

// Whether the plan is one the safe swap could have made: each rename moves
// a table's file aside (to "-old" or another of the table's extensions)
// or puts a new file ("-swp", "-rst", "-new") in its place, the stem
// unchanged, and each deletion removes a file that a rename of the plan
// moved aside to "-old". Why not, empty when it is.
std::string SwapPlanShape(const TQUELDAEngineSettings& s, const TSwapPlan& plan)
{
    std::string stemFrom, finalFrom, suffixFrom, stemTo, finalTo, suffixTo;
    for (const TSwapRename& r : plan.Renames) {
        if (!SwapTableFileName(s, r.From, stemFrom, finalFrom, suffixFrom) ||
            !SwapTableFileName(s, r.To, stemTo, finalTo, suffixTo) || !rtl::SameText(stemFrom, stemTo))
            return "a rename of " + r.From + " to " + r.To + " is none of a table's own files";
        const bool aside = suffixFrom.empty() && (suffixTo == SwapAsideSuffix ? rtl::SameText(finalFrom, finalTo)
                                                                              : suffixTo.empty() &&
                                                                                    !rtl::SameText(finalFrom, finalTo));
        const bool brought = !suffixFrom.empty() && suffixFrom != SwapAsideSuffix && suffixTo.empty() &&
                             rtl::SameText(finalFrom, finalTo);
        if (!aside && !brought)
            return "a rename of " + r.From + " to " + r.To + " is none a swap makes";
    }
    for (const std::string& d : plan.Deletes)
        if (std::none_of(plan.Renames.begin(), plan.Renames.end(), [&](const TSwapRename& r) {
                return rtl::SameText(r.To, d) && rtl::SameText(r.From + SwapAsideSuffix, d);
            }))
            return "it deletes " + d + ", which no rename of it moved aside";
    return {};
}

// "kvx-<16 hex digits>.swn": the only names the swap gives its notes.
bool SwapNoteName(const std::string& name)
{
    const std::string extension = SwapNoteExtension;
    if (name.size() != 4 + 16 + extension.size() || name.compare(0, 4, "kvx-") != 0 ||
        name.compare(20, extension.size(), extension) != 0)
        return false;
    return std::all_of(name.begin() + 4, name.begin() + 20,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// What a found note is.
enum class TSwapNoteState {
    Live,       // its owner holds it: left to its owner
    Unreadable, // it, or whether its files are there, cannot be read: it
                // may be complete, so it stays and the system's error is told
    Void,       // empty, torn or voided: nothing was renamed
    LeftAlone,  // no plan the engine could have made for the files there
    Plan,       // a dead owner's plan, to be finished
};

// Reads and judges the note held open at h. `plan` and `first` (the
// first rename not done yet) are set for a plan.
TSwapNoteState JudgeSwapNote(kvx::OSFileHandle folder, const kvx::FileStatus& folderStatus, kvx::OSFileHandle h,
                             TSwapPlan& plan, std::size_t& first, std::string& why)
{
    const auto unreadable = [] {
        if (OSLastError() == 0)
            kvx::SetOSLastError(EIO);
        return TSwapNoteState::Unreadable;
    };
    std::vector<std::uint8_t> image;
    const std::int64_t size = SwapFiles().Size(h);
    if (size < 0)
        return unreadable();
    if (size > 0 && size <= SwapNoteMaxSize) {
        image.resize(static_cast<std::size_t>(size));
        if (SwapFiles().ReadAt(h, image.data(), size, 0) != size)
            return unreadable();
    }
    if (!UnpackSwapNote(image, plan)) {
        // A sealed note was written whole: one that names a file by a path
        // (or holds what no plan holds) is none the swap made, and stays.
        if (!QUELDANoteSealed(image, SwapNoteMagic, 20))
            return TSwapNoteState::Void;
        why = "it names a file by a path or holds what no plan of the database holds";
        return TSwapNoteState::LeftAlone;
    }
    why = SwapPlanShape(GetEngineManager().Settings(), plan);
    if (!why.empty())
        return TSwapNoteState::LeftAlone;
    // The files it would rename and delete, as they are now: every rename
    // still to do needs its source.
    if (!SwapRenamesDone(folder, plan, first))
        return unreadable();
    std::vector<kvx::FileStatus> actedOn;
    const auto status = [&](const std::string& name) {
        kvx::FileStatus file;
        if (!SwapFiles().StatusAt(folder, name, file))
            file.Type = kvx::FileStatus::Kind::Other;
        actedOn.push_back(file);
        return file;
    };
    for (std::size_t i = first; i < plan.Renames.size(); ++i)
        if (status(plan.Renames[i].From).Type == kvx::FileStatus::Kind::Missing) {
            why = "the file " + plan.Renames[i].From + " it renames is not there";
            return TSwapNoteState::LeftAlone;
        }
    for (const std::string& d : plan.Deletes)
        status(d);
    kvx::FileStatus note;
    if (!SwapFiles().Status(h, note))
        return unreadable();
    why = QUELDANoteDistrust(folderStatus, note, actedOn);
    return why.empty() ? TSwapNoteState::Plan : TSwapNoteState::LeftAlone;
}

// Creates the note (kept open exclusively: its owner lives) and syncs it
// with its folder.
kvx::OSFileHandle WriteSwapNote(const std::string& folder, const TSwapPlan& plan, std::string& noteName,
                                bool durable)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char Hex[] = "0123456789abcdef";
    const std::vector<std::uint8_t> image = PackSwapNote(plan);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint64_t r = generator();
        noteName = folder + "kvx-";
        for (int k = 15; k >= 0; --k)
            noteName += Hex[(r >> (4 * k)) & 15];
        noteName += SwapNoteExtension;
        const int taken = OSFileStatus(noteName);
        if (taken < 0)
            return kvx::InvalidOSFileHandle;
        if (taken > 0)
            continue;
        const kvx::OSFileHandle h = SwapFiles().Create(noteName);
        // A recovery elsewhere may take the new file for a dead process's
        // empty note between its creation and this opening's exclusive
        // share: it holds it then (EBUSY), or has deleted it. Another name.
        if (h == kvx::InvalidOSFileHandle && OSLastError() == EBUSY)
            continue;
        if (h == kvx::InvalidOSFileHandle)
            return h;
        if (SwapFiles().SameFile(h, noteName) == 0) {
            SwapFiles().Close(h);
            continue;
        }
        QUELDAKeepNoteToOwner(h);
        const auto size = static_cast<std::int64_t>(image.size());
        if (SwapFiles().WriteAt(h, image.data(), size, 0) == size &&
            (!durable || (SwapFiles().Flush(h) && SwapFiles().SyncFolder(noteName))))
            return h;
        const int code = OSLastError();
        SwapFiles().Close(h);
        SwapFiles().Delete(noteName);
        kvx::SetOSLastError(code != 0 ? code : EIO);
        return kvx::InvalidOSFileHandle;
    }
    kvx::SetOSLastError(EEXIST);
    return kvx::InvalidOSFileHandle;
}

} // namespace

namespace QUELDASafeSwap {

TQUELDASwapTable TableFiles(const TQUELDADatabaseManager& db, const std::string& tableName,
                            const std::string& finalBase, const std::string& newBase,
                            const std::vector<std::string>& keepExtensions)
{
    const TQUELDAEngineSettings& s = db.EngineManager().Settings();
    const std::string extensions[] = {s.DataExtension, s.IndexExtension, s.BlobExtension};
    TQUELDASwapTable table;
    table.TableName = tableName;
    for (std::size_t i = 0; i < 3; ++i) {
        TQUELDASwapFile f;
        f.NewName = newBase.empty() ? std::string() : newBase + extensions[i];
        f.FinalName = finalBase + extensions[i];
        if (i < keepExtensions.size() && !keepExtensions[i].empty())
            f.KeepName = finalBase + keepExtensions[i];
        table.Files.push_back(std::move(f));
    }
    if (JournalGoesWithTable(finalBase + ".jnl", finalBase + extensions[0]))
        table.Files.push_back({"", finalBase + ".jnl", ""});
    return table;
}

bool JournalGoesWithTable(const std::string& journal, const std::string& dataFile)
{
    kvx::FileStatus file;
    kvx::FileStatus data;
    if (!kvx::RegularFileStatus(SwapFiles(), journal, file) || !kvx::RegularFileStatus(SwapFiles(), dataFile, data))
        return true;
    return file.Owner == static_cast<std::uint32_t>(::geteuid()) || kvx::WritersWithin(file, data);
}

void Swap(const std::string& folder, const std::vector<TQUELDASwapTable>& tables, const std::string& databaseName)
{
    // Moves made before the note (staging from other folders), undone on failure.
    std::vector<TSwapRename> staged;
    const auto undoStaging = [&] {
        for (auto it = staged.rbegin(); it != staged.rend(); ++it)
            SwapFiles().Rename(it->To, it->From);
    };
    TSwapPlan plan;
    std::vector<std::string> stepTables; // the table of each rename, for errors
    try {
        for (const TQUELDASwapTable& t : tables)
            RefuseForeignSwapFiles(t, folder, databaseName);
        for (const TQUELDASwapTable& t : tables) {
            KeepTableReaders(t, databaseName);
            std::vector<std::string> newNames;
            for (const TQUELDASwapFile& f : t.Files) {
                std::string newName = f.NewName;
                if (!newName.empty() && SwapFileThere(newName, databaseName, t.TableName) &&
                    !SwapSameFolder(SwapFolderOf(newName), folder)) {
                    const std::string stagedName = f.FinalName + SwapStagedSuffix;
                    if (!RemoveSwapFile(stagedName) || !SwapFiles().Rename(newName, stagedName))
                        RaiseSwapError(OSLastError(), databaseName, t.TableName, stagedName);
                    staged.push_back({newName, stagedName});
                    newName = stagedName;
                }
                newNames.push_back(newName);
            }
            // The old files aside, the data file first.
            for (const TQUELDASwapFile& f : t.Files) {
                if (!SwapFileThere(f.FinalName, databaseName, t.TableName))
                    continue;
                const std::string aside = f.KeepName.empty() ? f.FinalName + SwapAsideSuffix : f.KeepName;
                if (!RemoveSwapFile(aside))
                    RaiseSwapError(OSLastError(), databaseName, t.TableName, aside);
                plan.Renames.push_back({SwapFileNameOnly(f.FinalName), SwapFileNameOnly(aside)});
                stepTables.push_back(t.TableName);
                if (f.KeepName.empty())
                    plan.Deletes.push_back(SwapFileNameOnly(aside));
            }
            // The new files in place, the data file last.
            for (std::size_t i = t.Files.size(); i > 0; --i) {
                const std::string& newName = newNames[i - 1];
                if (newName.empty() || !SwapFileThere(newName, databaseName, t.TableName))
                    continue;
                plan.Renames.push_back({SwapFileNameOnly(newName), SwapFileNameOnly(t.Files[i - 1].FinalName)});
                stepTables.push_back(t.TableName);
            }
        }
    } catch (...) {
        undoStaging();
        throw;
    }
    if (plan.Renames.empty())
        return;

    // A swap inside a scratch folder (a scratch table repaired in place of
    // itself) needs to survive no crash: the folder goes with the crash.
    // Its note, renames and voiding are not synced, so no sync there can
    // fail unreported.
    const bool durable = !QUELDAIsScratchFolder(folder);
    std::string noteName;
    const kvx::OSFileHandle note = WriteSwapNote(folder, plan, noteName, durable);
    if (note == kvx::InvalidOSFileHandle) {
        const int code = OSLastError();
        undoStaging();
        kvx::SetOSLastError(code);
        GetEngineManager().RaiseFileError(
            QUELDA_WRITEERR,
            {.DatabaseName = databaseName, .TableName = tables.size() == 1 ? tables.front().TableName : std::string()});
    }
    std::size_t done = 0;
    bool synced = false;
    const int failure = FinishSwapPlan(folder, plan, 0, done, synced, durable);
    if (failure == 0) {
        const int syncError = OSLastError();
        const bool voided = VoidSwapNote(noteName, note, durable);
        if (!synced || !voided) {
            // Past the note: the new files are in place, told as such (a
            // note that could not be voided durably is finished again by
            // the next recovery, which finds every rename done).
            kvx::SetOSLastError(synced ? OSLastError() : syncError);
            GetEngineManager().RaiseFileError(QUELDA_NOTDURABLE,
                                          {.DatabaseName = databaseName,
                                           .TableName = tables.size() == 1 ? tables.front().TableName : std::string()});
        }
        return;
    }
    // Undo in reverse order; only a complete undo voids the note.
    bool undone = true;
    for (std::size_t i = done; i > 0; --i)
        undone = undone && SwapFiles().Rename(folder + plan.Renames[i - 1].To, folder + plan.Renames[i - 1].From);
    if (undone) {
        VoidSwapNote(noteName, note, durable);
        undoStaging();
    } else {
        SwapFiles().Close(note);
    }
    RaiseSwapError(failure, databaseName, done < stepTables.size() ? stepTables[done] : std::string(),
                   done < plan.Renames.size() ? folder + plan.Renames[done].To : std::string(),
                   done < plan.Renames.size() ? folder + plan.Renames[done].From : std::string());
}

void RecoverFolder(const std::string& folder, const std::string& databaseName, const TQUELDANoteReport& report)
{
    std::vector<std::string> notes;
    OSGetFileNames(notes, folder + "kvx-*" + SwapNoteExtension, true);
    std::erase_if(notes, [](const std::string& n) { return !SwapNoteName(n); });
    if (notes.empty())
        return;
    // Everything below is looked at and done through one opening of the
    // folder.
    const kvx::FolderHandle dir(SwapFiles(), folder);
    kvx::FileStatus folderStatus;
    if (!dir.IsOpen() || !SwapFiles().Status(dir.Handle(), folderStatus))
        return;
    for (const std::string& n : notes) {
        // An exclusive open fails while the owner still has it open.
        bool writable = true;
        const kvx::OSFileHandle h = QUELDAOpenFoundNote(dir.Handle(), n, writable);
        if (h == kvx::InvalidOSFileHandle)
            continue;
        TSwapPlan plan;
        std::size_t first = 0;
        std::string why;
        switch (JudgeSwapNote(dir.Handle(), folderStatus, h, plan, first, why)) {
        case TSwapNoteState::Live:
            SwapFiles().Close(h);
            continue;
        case TSwapNoteState::Unreadable: {
            const int error = OSLastError();
            SwapFiles().Close(h);
            RaiseSwapError(error, databaseName, std::string());
        }
        case TSwapNoteState::Void:
            // Torn (nothing was renamed yet) or voided. The deletion is
            // refused once a swap that is creating it holds it, and where
            // this user may not delete it (then it stays, void).
            SwapFiles().Close(h);
            SwapFiles().DeleteAt(dir.Handle(), n);
            SwapFiles().SyncOpenFolder(dir.Handle());
            continue;
        case TSwapNoteState::LeftAlone:
            SwapFiles().Close(h);
            if (report)
                report(QUELDANoteLeftAloneText(folder + n, why));
            continue;
        case TSwapNoteState::Plan:
            break;
        }
        const int failure = FinishFoundSwapPlan(dir.Handle(), plan, first);
        if (failure != 0) {
            SwapFiles().Close(h);
            RaiseSwapError(failure, databaseName, std::string());
        }
        // Emptied first when this user may write it, then deleted while
        // still held, so that nobody acts on it again.
        if (writable) {
            VoidSwapNote(folder + n, h, true);
        } else {
            SwapFiles().Close(h);
            SwapFiles().DeleteAt(dir.Handle(), n);
            SwapFiles().SyncOpenFolder(dir.Handle());
        }
    }
}

bool NoteStays(const std::string& folder)
{
    std::vector<std::string> notes;
    OSGetFileNames(notes, folder + "kvx-*" + SwapNoteExtension, true);
    std::erase_if(notes, [](const std::string& n) { return !SwapNoteName(n); });
    if (notes.empty())
        return false;
    const kvx::FolderHandle dir(SwapFiles(), folder);
    kvx::FileStatus folderStatus;
    if (!dir.IsOpen() || !SwapFiles().Status(dir.Handle(), folderStatus))
        return true;
    for (const std::string& n : notes) {
        bool writable = true;
        const kvx::OSFileHandle h = QUELDAOpenFoundNote(dir.Handle(), n, writable);
        if (h == kvx::InvalidOSFileHandle) {
            // A live swap's, or one this user cannot read; one gone since
            // the listing counts for nothing.
            kvx::FileStatus status;
            if (!SwapFiles().StatusAt(dir.Handle(), n, status) || status.Type != kvx::FileStatus::Kind::Missing)
                return true;
            continue;
        }
        TSwapPlan plan;
        std::size_t first = 0;
        std::string why;
        const TSwapNoteState state = JudgeSwapNote(dir.Handle(), folderStatus, h, plan, first, why);
        SwapFiles().Close(h);
        if (state == TSwapNoteState::Live || state == TSwapNoteState::Unreadable || state == TSwapNoteState::Plan)
            return true;
    }
    return false;
}

} // namespace QUELDASafeSwap
