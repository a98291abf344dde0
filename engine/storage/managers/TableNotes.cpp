// Rename and delete notes of whole tables: written before the first name
// changes, finished or dropped by the next opening after a cut.
#include "engine/storage/managers/TableNotes.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/Paths.h"
#include "engine/storage/maintenance/NoteSeal.h"
#include "engine/storage/maintenance/NoteTrust.h"
#include "engine/storage/managers/EngineFileNames.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace {

constexpr char TableNoteMagic[8] = {'K', 'V', 'X', '-', 'T', 'R', 'N', '1'};
constexpr std::int64_t TableNoteMaxSize = 1 << 16;
const std::string TableNoteRenameSuffix = "-ren";
const std::string TableNoteDeleteSuffix = "-del";

// What a note stands for, and so what its commit point is.
enum class TTableNoteKind : std::uint8_t {
    MoveSource = 0, // in the folder a table leaves: committed once the target's note is complete
    MoveTarget = 1, // in the folder a table enters: committed
    RenameInPlace = 2, // a rename inside one folder: committed
    Delete = 3, // committed once the data file is gone
};

struct TTableNote {
    TTableNoteKind Kind = TTableNoteKind::RenameInPlace;
    std::string OtherFolder; // the folder at the other end of a move
    std::vector<TQUELDANoteRename> Renames;
    std::vector<std::string> Deletes;
};

kvx::FileSystem& TableNoteFiles() { return kvx::ActiveFileSystem(); }

int TableNoteError() { return OSLastError() != 0 ? OSLastError() : EIO; }

bool TableNotePlainName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name.find_first_of("/\\") == std::string::npos && name != "." &&
           name != "..";
}

std::vector<std::uint8_t> PackTableNote(const TTableNote& note)
{
    rtl::ByteWriter w;
    w.WriteBytes(TableNoteMagic, sizeof TableNoteMagic);
    w.Write<std::uint8_t>(static_cast<std::uint8_t>(note.Kind));
    const auto putName = [&](const std::string& name) {
        w.Write<std::uint16_t>(static_cast<std::uint16_t>(name.size()));
        w.WriteBytes(name.data(), name.size());
    };
    putName(note.OtherFolder);
    w.Write<std::uint32_t>(static_cast<std::uint32_t>(note.Renames.size()));
    for (const TQUELDANoteRename& r : note.Renames) {
        putName(r.From);
        putName(r.To);
    }
    w.Write<std::uint32_t>(static_cast<std::uint32_t>(note.Deletes.size()));
    for (const std::string& d : note.Deletes)
        putName(d);
    std::vector<std::uint8_t> image(w.Bytes().begin(), w.Bytes().end());
    QUELDASealNote(image);
    return image;
}

// False when the image is no complete note (empty, voided, torn or foreign).
bool UnpackTableNote(const std::vector<std::uint8_t>& image, TTableNote& note)
{
    if (!QUELDANoteSealed(image, TableNoteMagic, 23))
        return false;
    try {
        rtl::ByteReader r(image.data(), image.size() - 4);
        r.Skip(sizeof TableNoteMagic);
        const auto kind = r.Read<std::uint8_t>();
        if (kind > static_cast<std::uint8_t>(TTableNoteKind::Delete))
            return false;
        note.Kind = static_cast<TTableNoteKind>(kind);
        const auto getText = [&] {
            const auto n = r.Read<std::uint16_t>();
            std::string text(n, '\0');
            r.ReadBytes(text.data(), n);
            return text;
        };
        const auto getName = [&] {
            std::string name = getText();
            if (!TableNotePlainName(name))
                throw rtl::EOutOfBounds("name");
            return name;
        };
        note.OtherFolder = getText();
        const auto renames = r.Read<std::uint32_t>();
        for (std::uint32_t i = 0; i < renames; ++i) {
            TQUELDANoteRename step;
            step.From = getName();
            step.To = getName();
            note.Renames.push_back(std::move(step));
        }
        const auto deletes = r.Read<std::uint32_t>();
        for (std::uint32_t i = 0; i < deletes; ++i)
            note.Deletes.push_back(getName());
        const bool moves = note.Kind == TTableNoteKind::MoveSource || note.Kind == TTableNoteKind::MoveTarget;
        if (moves != !note.OtherFolder.empty() || (note.Kind != TTableNoteKind::Delete && note.Renames.empty()))
            return false;
        return r.Remaining() == 0;
    } catch (const rtl::EOutOfBounds&) {
        return false;
    }
}

// Creates the note, kept open exclusively, and syncs it with its folder;
// invalid handle (last error set) when that fails (nothing is left then).
kvx::OSFileHandle WriteTableNote(const std::string& name, const TTableNote& note, bool durable)
{
    const kvx::OSFileHandle h = TableNoteFiles().CreateNew(name);
    if (h == kvx::InvalidOSFileHandle)
        return h;
    QUELDAKeepNoteToOwner(h);
    const std::vector<std::uint8_t> image = PackTableNote(note);
    const auto size = static_cast<std::int64_t>(image.size());
    if (TableNoteFiles().WriteAt(h, image.data(), size, 0) == size &&
        (!durable || (TableNoteFiles().Flush(h) && TableNoteFiles().SyncFolder(name))))
        return h;
    const int code = TableNoteError();
    TableNoteFiles().Close(h);
    TableNoteFiles().Delete(name);
    kvx::SetOSLastError(code);
    return kvx::InvalidOSFileHandle;
}

// Empties the note (then nobody acts on it any more), closes and deletes
// it; false when a step failed (the error in the last error).
bool VoidTableNote(const std::string& name, kvx::OSFileHandle h, bool durable)
{
    int error = 0;
    const auto step = [&error](bool done) {
        if (!done && error == 0)
            error = TableNoteError();
    };
    step(TableNoteFiles().Truncate(h, 0));
    step(!durable || TableNoteFiles().Flush(h));
    TableNoteFiles().Close(h);
    step(TableNoteFiles().Delete(name) || OSLastError() == ENOENT);
    step(!durable || TableNoteFiles().SyncFolder(name));
    kvx::SetOSLastError(error);
    return error == 0;
}

// What a file of a note's name held open is.
enum class TTableNoteRead {
    Note,       // a complete note
    Begun,      // empty, or as much of the magic as it holds: one the engine began
    Sealed,     // complete and sealed, but no note the engine writes (a name
                // with a folder part, "..", or counts that do not fit)
    Foreign,    // anything else: no note of the engine's
    Unreadable, // its size or bytes could not be read: nothing is known
};

// Reads a note held open. A file the system cannot read is never taken
// for a torn note: that one is voided, and this one may be complete.
TTableNoteRead ReadTableNote(kvx::OSFileHandle h, TTableNote& note)
{
    const std::int64_t size = TableNoteFiles().Size(h);
    if (size < 0)
        return TTableNoteRead::Unreadable;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(std::min(size, TableNoteMaxSize)));
    const auto count = static_cast<std::int64_t>(image.size());
    if (count > 0 && TableNoteFiles().ReadAt(h, image.data(), count, 0) != count)
        return TTableNoteRead::Unreadable;
    if (size <= TableNoteMaxSize && UnpackTableNote(image, note))
        return TTableNoteRead::Note;
    // A sealed note was written whole: whatever it names is left alone,
    // and so is the note (a torn one never carries its seal).
    if (size <= TableNoteMaxSize && QUELDANoteSealed(image, TableNoteMagic, 23))
        return TTableNoteRead::Sealed;
    const std::size_t head = std::min(image.size(), sizeof TableNoteMagic);
    return head == 0 || std::memcmp(image.data(), TableNoteMagic, head) == 0 ? TTableNoteRead::Begun
                                                                              : TTableNoteRead::Foreign;
}

// Deletes a file of a finished deletion; true when it is gone (or was).
bool RemoveTableNoteFile(const std::string& name)
{
    return TableNoteFiles().Delete(name) || OSLastError() == ENOENT;
}

bool TableNoteEndsWith(const std::string& name, const std::string& suffix)
{
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The note of a move in the target folder, named by its data file.
std::string TargetNoteName(const std::string& targetFolder, const std::vector<TQUELDANoteRename>& renames)
{
    return targetFolder + renames.back().To + TableNoteRenameSuffix;
}

std::string SourceNoteName(const std::string& sourceFolder, const std::vector<TQUELDANoteRename>& renames)
{
    return sourceFolder + renames.back().From + TableNoteRenameSuffix;
}

// The extension of a plain file name, with its dot ("" without one).
std::string TableNoteExtension(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Whether every name of the note is a file of the table the note is named
// after, as the engine names them in such a note: a rename moves the data,
// index and BLOB files and the journal to the same extension of the new
// name (the data, index and BLOB files also to their backup extensions),
// the data file last; a deletion names the index and BLOB files and the
// journal beside the deleted data file. A note only ever moves or deletes
// the engine's own files of one table, so one found in a shared folder
// can touch nothing else.
bool TableNoteNamesOwnFiles(const TTableNote& note, const std::string& noteName)
{
    const TQUELDAEngineSettings& s = GetEngineManager().Settings();
    const std::string journal = ".jnl";
    const auto stemOf = [](const std::string& name) {
        return name.substr(0, name.size() - TableNoteExtension(name).size());
    };
    const auto hasExtension = [](const std::string& name, const std::string& extension) {
        return rtl::SameText(TableNoteExtension(name), extension);
    };
    const auto ofStem = [&](const std::string& name, const std::string& stem) {
        return !stem.empty() && rtl::SameText(stemOf(name), stem);
    };
    const std::string suffix =
        note.Kind == TTableNoteKind::Delete ? TableNoteDeleteSuffix : TableNoteRenameSuffix;
    const std::string named = noteName.substr(0, noteName.size() - suffix.size());
    if (note.Kind == TTableNoteKind::Delete)
        return hasExtension(named, s.DataExtension) &&
               std::all_of(note.Deletes.begin(), note.Deletes.end(), [&](const std::string& d) {
                   return ofStem(d, stemOf(named)) &&
                          (hasExtension(d, s.IndexExtension) || hasExtension(d, s.BlobExtension) ||
                           hasExtension(d, journal));
               });
    const TQUELDANoteRename& data = note.Renames.back();
    if (!rtl::SameText(note.Kind == TTableNoteKind::MoveSource ? data.From : data.To, named) ||
        !hasExtension(data.From, s.DataExtension))
        return false;
    const std::pair<std::string, std::string> extensions[] = {{s.DataExtension, s.DataBackupExtension},
                                                              {s.IndexExtension, s.IndexBackupExtension},
                                                              {s.BlobExtension, s.BlobBackupExtension},
                                                              {journal, journal}};
    for (std::size_t i = 0; i < note.Renames.size(); ++i) {
        const TQUELDANoteRename& r = note.Renames[i];
        if (!ofStem(r.From, stemOf(data.From)) || !ofStem(r.To, stemOf(data.To)))
            return false;
        // The data file last, and only there.
        if (hasExtension(r.From, s.DataExtension) != (i + 1 == note.Renames.size()))
            return false;
        if (std::none_of(std::begin(extensions), std::end(extensions), [&](const auto& e) {
                return hasExtension(r.From, e.first) && (hasExtension(r.To, e.first) || hasExtension(r.To, e.second));
            }))
            return false;
    }
    return true;
}

// A note found in a folder held open, with the folder's and its own status.
struct TFoundTableNote {
    kvx::OSFileHandle Folder = kvx::InvalidOSFileHandle;
    kvx::FileStatus FolderStatus;
    std::string Name; // plain
    std::string Shown; // with its folder, for the report
    kvx::OSFileHandle Handle = kvx::InvalidOSFileHandle;
    bool Writable = false;
    kvx::FileStatus Status;
};

// Empties the note when this user may write it, closes and deletes it:
// nobody acts on it any more. False when a step failed.
bool VoidFoundTableNote(TFoundTableNote& found)
{
    bool done = true;
    if (found.Writable)
        done = TableNoteFiles().Truncate(found.Handle, 0) && TableNoteFiles().Flush(found.Handle);
    TableNoteFiles().Close(found.Handle);
    found.Handle = kvx::InvalidOSFileHandle;
    done = (TableNoteFiles().DeleteAt(found.Folder, found.Name) || OSLastError() == ENOENT) && done;
    return TableNoteFiles().SyncOpenFolder(found.Folder) && done;
}

void CloseFoundTableNote(TFoundTableNote& found)
{
    if (found.Handle != kvx::InvalidOSFileHandle)
        TableNoteFiles().Close(found.Handle);
    found.Handle = kvx::InvalidOSFileHandle;
}

// The status of a file of the folder held open; a failure of the system
// counts as a file that is not the engine's.
kvx::FileStatus TableNoteFileStatus(kvx::OSFileHandle folder, const std::string& name)
{
    kvx::FileStatus status;
    if (!TableNoteFiles().StatusAt(folder, name, status))
        status.Type = kvx::FileStatus::Kind::Other;
    return status;
}

bool TableNoteFileThere(kvx::OSFileHandle folder, const std::string& name)
{
    return TableNoteFileStatus(folder, name).Type != kvx::FileStatus::Kind::Missing;
}

// The first rename not done yet: a rename is done when its source is gone;
// a cut takes the later renames first, so the search runs from the end.
std::size_t TableNoteRenamesDone(kvx::OSFileHandle sourceFolder, const std::vector<TQUELDANoteRename>& renames)
{
    for (std::size_t j = renames.size(); j > 0; --j)
        if (!TableNoteFileThere(sourceFolder, renames[j - 1].From))
            return j;
    return 0;
}

// The sources of the renames still to do, as they are now; empty `why`
// when each is there.
std::vector<kvx::FileStatus> TableNoteSources(kvx::OSFileHandle sourceFolder,
                                              const std::vector<TQUELDANoteRename>& renames, std::string& why)
{
    std::vector<kvx::FileStatus> sources;
    for (std::size_t i = TableNoteRenamesDone(sourceFolder, renames); i < renames.size(); ++i) {
        sources.push_back(TableNoteFileStatus(sourceFolder, renames[i].From));
        if (sources.back().Type == kvx::FileStatus::Kind::Missing && why.empty())
            why = "the file " + renames[i].From + " it renames is not there";
    }
    return sources;
}

// Whether the two notes are the two ends of one move: the same renames,
// each naming the other's folder.
bool TableNotesOfOneMove(const TTableNote& a, const kvx::FileStatus& aFolder, const TTableNote& b,
                         const kvx::FileStatus& bFolder)
{
    const auto names = [](const std::string& folder, const kvx::FileStatus& expected) {
        kvx::FileStatus status;
        const kvx::FolderHandle dir(TableNoteFiles(), folder);
        return dir.IsOpen() && TableNoteFiles().Status(dir.Handle(), status) && status.Same(expected);
    };
    if (a.Renames.size() != b.Renames.size())
        return false;
    for (std::size_t i = 0; i < a.Renames.size(); ++i)
        if (!rtl::SameText(a.Renames[i].From, b.Renames[i].From) || !rtl::SameText(a.Renames[i].To, b.Renames[i].To))
            return false;
    return names(a.OtherFolder, bFolder) && names(b.OtherFolder, aFolder);
}

// The renames from the first not done yet, from the source folder into the
// target folder, then both folders synced; false when one failed (the
// notes stay for the next opening).
bool FinishFoundTableRenames(kvx::OSFileHandle sourceFolder, kvx::OSFileHandle targetFolder,
                             const std::vector<TQUELDANoteRename>& renames)
{
    for (std::size_t i = TableNoteRenamesDone(sourceFolder, renames); i < renames.size(); ++i)
        if (!TableNoteFiles().RenameAt(sourceFolder, renames[i].From, targetFolder, renames[i].To))
            return false;
    return TableNoteFiles().SyncOpenFolder(targetFolder) &&
           (sourceFolder == targetFolder || TableNoteFiles().SyncOpenFolder(sourceFolder));
}

// Leaves a note alone and names it.
void LeaveTableNote(TFoundTableNote& found, const std::string& why, const TQUELDANoteReport& report)
{
    CloseFoundTableNote(found);
    if (report)
        report(QUELDANoteLeftAloneText(found.Shown, why));
}

// Opens the note `name` of a folder held open; false when it is held by
// its owner or cannot be read.
bool OpenFoundTableNote(kvx::OSFileHandle folder, const kvx::FileStatus& folderStatus, const std::string& shownFolder,
                        const std::string& name, TFoundTableNote& found)
{
    found.Folder = folder;
    found.FolderStatus = folderStatus;
    found.Name = name;
    found.Shown = shownFolder + name;
    found.Handle = QUELDAOpenFoundNote(folder, name, found.Writable);
    if (found.Handle == kvx::InvalidOSFileHandle)
        return false;
    if (!TableNoteFiles().Status(found.Handle, found.Status)) {
        CloseFoundTableNote(found);
        return false;
    }
    return true;
}

// The other end of a move named by a note: its folder held open, and its
// note when there. The other end is acted on only through its own note,
// which only who may write that folder can have written.
struct TOtherTableNoteEnd {
    std::unique_ptr<kvx::FolderHandle> Dir;
    kvx::FileStatus Status;
    TFoundTableNote Note;
    bool There = false;     // a file of the note's name is there
    bool Complete = false;  // it is a complete note
    TTableNoteRead Read = TTableNoteRead::Foreign;
    TTableNote Content;
};

// Looks at the other end of a move; false when its folder cannot be opened.
bool OpenOtherTableNoteEnd(const std::string& folder, const std::string& noteName, TOtherTableNoteEnd& other)
{
    other.Dir = std::make_unique<kvx::FolderHandle>(TableNoteFiles(), folder);
    if (!other.Dir->IsOpen() || !TableNoteFiles().Status(other.Dir->Handle(), other.Status))
        return false;
    other.There = TableNoteFileThere(other.Dir->Handle(), noteName);
    if (other.There && OpenFoundTableNote(other.Dir->Handle(), other.Status, AddTrailingBackslash(folder), noteName,
                                          other.Note)) {
        other.Read = ReadTableNote(other.Note.Handle, other.Content);
        other.Complete = other.Read == TTableNoteRead::Note;
    }
    return true;
}

// Looks at the other end of the move of the note `found`; false when the
// note is done with for now: left alone (the folder it names cannot be
// opened or is its own), or its note there held by its owner.
bool ReachOtherTableNoteEnd(TFoundTableNote& found, const std::string& folder, const std::string& noteName,
                            TOtherTableNoteEnd& other, const TQUELDANoteReport& report)
{
    if (!OpenOtherTableNoteEnd(folder, noteName, other) || other.Status.Same(found.FolderStatus)) {
        LeaveTableNote(found, "the folder it names cannot be opened or is its own", report);
        return false;
    }
    if (other.There && other.Note.Handle == kvx::InvalidOSFileHandle) {
        CloseFoundTableNote(found); // its owner lives
        return false;
    }
    return true;
}

void RecoverTableNote(kvx::OSFileHandle folder, const kvx::FileStatus& folderStatus, const std::string& shownFolder,
                      const std::string& noteName, const TQUELDANoteReport& report)
{
    // An exclusive opening fails while the owner still holds it.
    TFoundTableNote found;
    if (!OpenFoundTableNote(folder, folderStatus, shownFolder, noteName, found))
        return;
    TTableNote note;
    const TTableNoteRead read = ReadTableNote(found.Handle, note);
    if (read == TTableNoteRead::Sealed)
        return LeaveTableNote(found, "it names a file by a path or holds what no note of the database holds", report);
    if (read != TTableNoteRead::Note) {
        // Torn (cut before its sync: nothing was renamed or deleted) or
        // void: empty, or begun with the magic. A file of the name that
        // is no note of the engine's stays as it is, and so does one that
        // cannot be read now (it may be complete).
        if (read == TTableNoteRead::Begun)
            VoidFoundTableNote(found);
        else
            CloseFoundTableNote(found);
        return;
    }
    const bool deleteNote = TableNoteEndsWith(noteName, TableNoteDeleteSuffix);
    if (deleteNote != (note.Kind == TTableNoteKind::Delete) || !TableNoteNamesOwnFiles(note, noteName))
        return LeaveTableNote(found, "it names other files than those of its own table", report);
    std::string why;
    switch (note.Kind) {
    case TTableNoteKind::Delete: {
        // The data file decides: there, the deletion never reached its
        // commit point (or the name is a new table's): nothing is deleted;
        // gone, the rest goes. A data file whose presence cannot be told
        // leaves everything, the note too.
        const std::string dataFile = noteName.substr(0, noteName.size() - TableNoteDeleteSuffix.size());
        kvx::FileStatus data;
        if (!TableNoteFiles().StatusAt(folder, dataFile, data)) {
            CloseFoundTableNote(found);
            return;
        }
        const bool dataThere = data.Type != kvx::FileStatus::Kind::Missing;
        std::vector<kvx::FileStatus> actedOn;
        if (!dataThere)
            for (const std::string& d : note.Deletes)
                actedOn.push_back(TableNoteFileStatus(folder, d));
        why = QUELDANoteDistrust(folderStatus, found.Status, actedOn);
        if (!why.empty())
            return LeaveTableNote(found, why, report);
        bool removed = true;
        if (!dataThere)
            for (const std::string& d : note.Deletes)
                removed = (!TableNoteFileThere(folder, d) || TableNoteFiles().DeleteAt(folder, d)) && removed;
        if (removed && (dataThere || TableNoteFiles().SyncOpenFolder(folder)))
            VoidFoundTableNote(found);
        else
            CloseFoundTableNote(found);
        return;
    }
    case TTableNoteKind::RenameInPlace: {
        const std::vector<kvx::FileStatus> sources = TableNoteSources(folder, note.Renames, why);
        if (why.empty())
            why = QUELDANoteDistrust(folderStatus, found.Status, sources);
        if (!why.empty())
            return LeaveTableNote(found, why, report);
        if (FinishFoundTableRenames(folder, folder, note.Renames))
            VoidFoundTableNote(found);
        else
            CloseFoundTableNote(found);
        return;
    }
    case TTableNoteKind::MoveTarget: {
        // The renames come from the folder the table left, and only when
        // that folder holds the matching note of the same move; without
        // one the move is complete (its note there is voided first).
        TOtherTableNoteEnd source;
        if (!ReachOtherTableNoteEnd(found, note.OtherFolder, note.Renames.back().From + TableNoteRenameSuffix, source,
                                    report))
            return;
        // The note there gone, or voided with its deletion cut: the move
        // is complete, and the table's files are here.
        // A note there that cannot be read now may be complete: both stay.
        if (source.There && source.Read == TTableNoteRead::Unreadable) {
            CloseFoundTableNote(source.Note);
            CloseFoundTableNote(found);
            return;
        }
        const bool sourceVoid = !source.There || source.Read == TTableNoteRead::Begun;
        if (sourceVoid) {
            std::vector<kvx::FileStatus> moved;
            for (const TQUELDANoteRename& r : note.Renames)
                moved.push_back(TableNoteFileStatus(folder, r.To));
            why = moved.back().Type == kvx::FileStatus::Kind::Missing
                      ? "the folder it names holds no note of the same move, and the table is not here"
                      : QUELDANoteDistrust(folderStatus, found.Status, moved);
            if (!why.empty()) {
                CloseFoundTableNote(source.Note);
                return LeaveTableNote(found, why, report);
            }
            if (source.Note.Handle == kvx::InvalidOSFileHandle || VoidFoundTableNote(source.Note))
                VoidFoundTableNote(found);
            CloseFoundTableNote(found);
            return;
        }
        if (!source.Complete || source.Content.Kind != TTableNoteKind::MoveSource ||
            !TableNotesOfOneMove(note, folderStatus, source.Content, source.Status)) {
            CloseFoundTableNote(source.Note);
            return LeaveTableNote(found, "the folder it names holds no note of the same move", report);
        }
        const std::vector<kvx::FileStatus> sources = TableNoteSources(source.Dir->Handle(), note.Renames, why);
        if (why.empty())
            why = QUELDANoteDistrust(folderStatus, found.Status, sources);
        if (why.empty())
            why = QUELDANoteDistrust(source.Status, source.Note.Status, sources);
        if (!why.empty()) {
            CloseFoundTableNote(source.Note);
            return LeaveTableNote(found, why, report);
        }
        if (FinishFoundTableRenames(source.Dir->Handle(), folder, note.Renames) &&
            VoidFoundTableNote(source.Note))
            VoidFoundTableNote(found);
        CloseFoundTableNote(source.Note);
        CloseFoundTableNote(found);
        return;
    }
    case TTableNoteKind::MoveSource: {
        // Committed only when the target's note of the same move is
        // complete: it is written after this one was synced, and voided
        // after this one. Without it nothing was renamed.
        TOtherTableNoteEnd target;
        if (!ReachOtherTableNoteEnd(found, note.OtherFolder, note.Renames.back().To + TableNoteRenameSuffix, target,
                                    report))
            return;
        // A note there that cannot be read now may be complete: both stay.
        if (target.There && target.Read == TTableNoteRead::Unreadable) {
            CloseFoundTableNote(target.Note);
            CloseFoundTableNote(found);
            return;
        }
        const bool committed = target.Complete && target.Content.Kind == TTableNoteKind::MoveTarget &&
                               TableNotesOfOneMove(note, folderStatus, target.Content, target.Status);
        const std::vector<kvx::FileStatus> sources =
            committed ? TableNoteSources(folder, note.Renames, why) : std::vector<kvx::FileStatus>{};
        if (why.empty())
            why = QUELDANoteDistrust(folderStatus, found.Status, sources);
        if (why.empty() && committed)
            why = QUELDANoteDistrust(target.Status, target.Note.Status, sources);
        if (!why.empty()) {
            CloseFoundTableNote(target.Note);
            return LeaveTableNote(found, why, report);
        }
        if (!committed) {
            CloseFoundTableNote(target.Note);
            VoidFoundTableNote(found);
            return;
        }
        if (FinishFoundTableRenames(folder, target.Dir->Handle(), note.Renames) && VoidFoundTableNote(found))
            VoidFoundTableNote(target.Note);
        CloseFoundTableNote(target.Note);
        CloseFoundTableNote(found);
        return;
    }
    }
    CloseFoundTableNote(found);
}

[[noreturn]] void RaiseTableNoteError(std::uint16_t code, int errorNumber, const std::string& databaseName,
                                      const std::string& tableName)
{
    kvx::SetOSLastError(errorNumber);
    GetEngineManager().RaiseFileError(code, {.DatabaseName = databaseName, .TableName = tableName});
}

// A note that cannot be made: a link or a file under its name (a note
// left alone, or no note at all: the table's write lock keeps the engine's
// own out) is named as no file of the database (11048); any other failure
// raises 9218 naming the table.
[[noreturn]] void RaiseTableNoteWriteError(int errorNumber, const std::string& noteName,
                                           const std::string& databaseName, const std::string& tableName)
{
    if (errorNumber == ELOOP || errorNumber == EEXIST) {
        kvx::SetOSLastError(errorNumber);
        GetEngineManager().RaiseError(QUELDA_FOREIGNFILE, {.DatabaseName = databaseName, .TableName = noteName});
    }
    RaiseTableNoteError(QUELDA_WRITEERR, errorNumber, databaseName, tableName);
}

} // namespace

namespace QUELDATableNotes {

bool MoveFiles(const std::string& sourceFolder, const std::string& targetFolder,
               const std::vector<TQUELDANoteRename>& renames, bool durable,
               const std::function<void(const std::string&, const std::string&)>& rename,
               const std::string& databaseName, const std::string& tableName)
{
    if (renames.empty())
        return true;
    const bool inPlace = NormalizePathDelimiters(AddTrailingBackslash(sourceFolder)) ==
                         NormalizePathDelimiters(AddTrailingBackslash(targetFolder));
    TTableNote note;
    note.Renames = renames;
    const std::string sourceNote = SourceNoteName(sourceFolder, renames);
    kvx::OSFileHandle sourceHandle = kvx::InvalidOSFileHandle;
    if (!inPlace) {
        note.Kind = TTableNoteKind::MoveSource;
        note.OtherFolder = targetFolder;
        sourceHandle = WriteTableNote(sourceNote, note, durable);
        if (sourceHandle == kvx::InvalidOSFileHandle)
            RaiseTableNoteWriteError(TableNoteError(), sourceNote, databaseName, tableName);
    }
    note.Kind = inPlace ? TTableNoteKind::RenameInPlace : TTableNoteKind::MoveTarget;
    note.OtherFolder = inPlace ? std::string() : sourceFolder;
    const std::string targetNote = TargetNoteName(targetFolder, renames);
    const kvx::OSFileHandle targetHandle = WriteTableNote(targetNote, note, durable);
    if (targetHandle == kvx::InvalidOSFileHandle) {
        const int code = TableNoteError();
        if (sourceHandle != kvx::InvalidOSFileHandle)
            VoidTableNote(sourceNote, sourceHandle, durable);
        RaiseTableNoteWriteError(code, targetNote, databaseName, tableName);
    }
    // The commit point is passed: from here a cut is finished forward.
    std::size_t done = 0;
    try {
        for (; done < renames.size(); ++done)
            rename(sourceFolder + renames[done].From, targetFolder + renames[done].To);
    } catch (...) {
        // Undone in reverse order; only a complete undo voids the notes,
        // the target's first (without it the move is not committed).
        bool undone = true;
        for (std::size_t i = done; i > 0 && undone; --i) {
            try {
                rename(targetFolder + renames[i - 1].To, sourceFolder + renames[i - 1].From);
            } catch (...) {
                undone = false;
            }
        }
        if (undone && VoidTableNote(targetNote, targetHandle, durable)) {
            if (sourceHandle != kvx::InvalidOSFileHandle)
                VoidTableNote(sourceNote, sourceHandle, durable);
        } else {
            if (!undone)
                TableNoteFiles().Close(targetHandle);
            if (sourceHandle != kvx::InvalidOSFileHandle)
                TableNoteFiles().Close(sourceHandle);
        }
        throw;
    }
    int syncError = 0;
    const auto sync = [&](bool succeeded) {
        if (!succeeded && syncError == 0)
            syncError = TableNoteError();
    };
    if (durable) {
        sync(TableNoteFiles().SyncFolder(targetNote));
        if (!inPlace)
            sync(TableNoteFiles().SyncFolder(sourceNote));
    }
    if (sourceHandle != kvx::InvalidOSFileHandle)
        sync(VoidTableNote(sourceNote, sourceHandle, durable));
    sync(VoidTableNote(targetNote, targetHandle, durable));
    kvx::SetOSLastError(syncError);
    return syncError == 0;
}

bool DeleteFiles(const std::string& folder, const std::string& dataFile, const std::vector<std::string>& others,
                 bool durable, const std::function<void()>& deleteData, const std::string& databaseName,
                 const std::string& tableName)
{
    TTableNote note;
    note.Kind = TTableNoteKind::Delete;
    note.Deletes = others;
    const std::string noteName = folder + dataFile + TableNoteDeleteSuffix;
    const kvx::OSFileHandle h = WriteTableNote(noteName, note, durable);
    if (h == kvx::InvalidOSFileHandle)
        RaiseTableNoteWriteError(TableNoteError(), noteName, databaseName, tableName);
    try {
        deleteData();
    } catch (...) {
        // The table is still there; the note is void either way.
        VoidTableNote(noteName, h, durable);
        throw;
    }
    // Past the commit point: the table is gone. What cannot go now is
    // removed by the next opening, through the note.
    bool removed = true;
    for (const std::string& d : others)
        removed = RemoveTableNoteFile(folder + d) && removed;
    bool synced = !durable || TableNoteFiles().SyncFolder(noteName);
    const int syncError = synced ? 0 : TableNoteError();
    if (removed && synced)
        synced = VoidTableNote(noteName, h, durable);
    else
        TableNoteFiles().Close(h);
    if (!synced && syncError != 0)
        kvx::SetOSLastError(syncError);
    return synced;
}

void RecoverFolder(const std::string& folder, const TQUELDANoteReport& report)
{
    std::vector<std::string> names;
    OSGetFileNames(names, folder + "*-*", true);
    std::erase_if(names, [](const std::string& n) {
        return !TableNoteEndsWith(n, TableNoteRenameSuffix) && !TableNoteEndsWith(n, TableNoteDeleteSuffix);
    });
    if (names.empty())
        return;
    // Everything below is looked at and done through one opening of the
    // folder (and of the other folder of a move).
    const kvx::FolderHandle dir(TableNoteFiles(), folder);
    kvx::FileStatus status;
    if (!dir.IsOpen() || !TableNoteFiles().Status(dir.Handle(), status))
        return;
    for (const std::string& n : names)
        RecoverTableNote(dir.Handle(), status, folder, n, report);
}

} // namespace QUELDATableNotes
