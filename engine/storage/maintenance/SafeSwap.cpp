// The safe swap of table files under a synced note of the planned renames.
#include "engine/storage/maintenance/SafeSwap.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/Paths.h"
#include "engine/storage/maintenance/NoteSeal.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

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

[[noreturn]] void RaiseSwapError(int errorNumber, const std::string& databaseName, const std::string& tableName)
{
    kvx::SetOSLastError(errorNumber);
    GetEngineManager().RaiseFileError(OSErrorToEngineError(), {.DatabaseName = databaseName, .TableName = tableName});
}

// Deletes a file when it exists; false (the last error set) when it stays
// or whether it is there cannot be told.
bool RemoveSwapFile(const std::string& name)
{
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
// earlier source's name back, so the search runs from the end. False (the
// last error set) when whether a source is there cannot be told.
bool SwapRenamesDone(const std::string& folder, const TSwapPlan& plan, std::size_t& done)
{
    done = 0;
    for (std::size_t j = plan.Renames.size(); j > 0; --j) {
        const int there = OSFileStatus(folder + plan.Renames[j - 1].From);
        if (there < 0)
            return false;
        if (there == 0) {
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
    table.Files.push_back({"", finalBase + ".jnl", ""});
    return table;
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
        for (const TQUELDASwapTable& t : tables) {
            std::vector<std::string> newNames;
            for (const TQUELDASwapFile& f : t.Files) {
                std::string newName = f.NewName;
                if (!newName.empty() && SwapFileThere(newName, databaseName, t.TableName) &&
                    !SwapSameFolder(SwapFolderOf(newName), folder)) {
                    const std::string stagedName = f.FinalName + SwapStagedSuffix;
                    if (!RemoveSwapFile(stagedName) || !SwapFiles().Rename(newName, stagedName))
                        RaiseSwapError(OSLastError(), databaseName, t.TableName);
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
                    RaiseSwapError(OSLastError(), databaseName, t.TableName);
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
    RaiseSwapError(failure, databaseName, done < stepTables.size() ? stepTables[done] : std::string());
}

void RecoverFolder(const std::string& folder, const std::string& databaseName)
{
    std::vector<std::string> notes;
    OSGetFileNames(notes, folder + "kvx-*" + SwapNoteExtension, true);
    for (const std::string& n : notes) {
        const std::string noteName = folder + n;
        // An exclusive open fails while the owner still has it open.
        const kvx::OSFileHandle h = SwapFiles().Open(noteName, false, true);
        if (h == kvx::InvalidOSFileHandle)
            continue;
        // A note that cannot be read may be complete: it stays, and only
        // one read whole and found torn or void is deleted.
        std::vector<std::uint8_t> image;
        std::int64_t size = SwapFiles().Size(h);
        if (size > 0 && size <= SwapNoteMaxSize) {
            image.resize(static_cast<std::size_t>(size));
            if (SwapFiles().ReadAt(h, image.data(), size, 0) != size)
                size = -1;
        }
        if (size < 0) {
            const int error = OSLastError() != 0 ? OSLastError() : EIO;
            SwapFiles().Close(h);
            RaiseSwapError(error, databaseName, std::string());
        }
        TSwapPlan plan;
        if (!UnpackSwapNote(image, plan)) {
            // Torn (nothing was renamed yet) or voided. The deletion is
            // refused once a swap that is creating it holds it.
            SwapFiles().Close(h);
            SwapFiles().Delete(noteName);
            OSSyncFolder(noteName);
            continue;
        }
        std::size_t done = 0;
        bool synced = false;
        std::size_t first = 0;
        const int failure = SwapRenamesDone(folder, plan, first)
                                ? FinishSwapPlan(folder, plan, first, done, synced, true)
                                : (OSLastError() != 0 ? OSLastError() : EIO);
        if (failure != 0) {
            SwapFiles().Close(h);
            RaiseSwapError(failure, databaseName, std::string());
        }
        VoidSwapNote(noteName, h, true);
    }
}

} // namespace QUELDASafeSwap
