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
#include "engine/storage/managers/EngineFileNames.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// The renames from the first not yet done on, each from the source folder
// into the target; the errno of a failed one, 0 when all went through. A
// rename is done when its source is gone; a cut takes the later renames
// first, so the search runs from the end.
int FinishTableNoteRenames(const std::string& sourceFolder, const std::string& targetFolder,
                           const std::vector<TQUELDANoteRename>& renames)
{
    std::size_t first = 0;
    for (std::size_t j = renames.size(); j > 0; --j) {
        const int there = OSFileStatus(sourceFolder + renames[j - 1].From);
        if (there < 0)
            return TableNoteError();
        if (there == 0) {
            first = j;
            break;
        }
    }
    for (std::size_t i = first; i < renames.size(); ++i)
        if (!TableNoteFiles().Rename(sourceFolder + renames[i].From, targetFolder + renames[i].To))
            return TableNoteError();
    return 0;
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

// A rename or move whose target note is complete: the rest of its renames,
// the folder syncs, then the source's note and the target's.
void FinishTableMove(const std::string& sourceFolder, const std::string& targetFolder, const TTableNote& note,
                     const std::string& targetNote, kvx::OSFileHandle targetHandle, const std::string& sourceNote,
                     kvx::OSFileHandle sourceHandle)
{
    if (FinishTableNoteRenames(sourceFolder, targetFolder, note.Renames) != 0 ||
        !TableNoteFiles().SyncFolder(targetNote) ||
        (sourceHandle != kvx::InvalidOSFileHandle && !TableNoteFiles().SyncFolder(sourceNote))) {
        // Stays for the next opening.
        if (sourceHandle != kvx::InvalidOSFileHandle)
            TableNoteFiles().Close(sourceHandle);
        TableNoteFiles().Close(targetHandle);
        return;
    }
    if (sourceHandle != kvx::InvalidOSFileHandle && !VoidTableNote(sourceNote, sourceHandle, true)) {
        TableNoteFiles().Close(targetHandle);
        return;
    }
    VoidTableNote(targetNote, targetHandle, true);
}

// The extension of a plain file name, with its dot ("" without one).
std::string TableNoteExtension(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Whether every name of the note is a file of the table the note is named
// after: a note only ever moves or deletes the engine's own files of one
// table, so one found in a shared folder can touch nothing else.
bool TableNoteNamesOwnFiles(const TTableNote& note, const std::string& noteName)
{
    const TQUELDAEngineSettings& s = GetEngineManager().Settings();
    const auto ownFile = [&](const std::string& name, const std::string& dataFile) {
        const std::string extension = TableNoteExtension(name);
        const std::string stem = dataFile.substr(0, dataFile.size() - TableNoteExtension(dataFile).size());
        if (name.size() != stem.size() + extension.size() || !rtl::SameText(name.substr(0, stem.size()), stem))
            return false;
        return rtl::SameText(name, dataFile) || IsTableFileExtension(s, extension);
    };
    const std::string suffix =
        note.Kind == TTableNoteKind::Delete ? TableNoteDeleteSuffix : TableNoteRenameSuffix;
    const std::string named = noteName.substr(0, noteName.size() - suffix.size());
    if (note.Kind == TTableNoteKind::Delete)
        return rtl::SameText(TableNoteExtension(named), s.DataExtension) &&
               std::all_of(note.Deletes.begin(), note.Deletes.end(),
                           [&](const std::string& d) { return ownFile(d, named) && !rtl::SameText(d, named); });
    const TQUELDANoteRename& data = note.Renames.back();
    if (!rtl::SameText(note.Kind == TTableNoteKind::MoveSource ? data.From : data.To, named) ||
        !rtl::SameText(TableNoteExtension(data.From), s.DataExtension))
        return false;
    return std::all_of(note.Renames.begin(), note.Renames.end(), [&](const TQUELDANoteRename& r) {
        return ownFile(r.From, data.From) && ownFile(r.To, data.To);
    });
}

void RecoverTableNote(const std::string& folder, const std::string& noteName)
{
    const std::string name = folder + noteName;
    // An exclusive opening fails while the owner still holds it.
    const kvx::OSFileHandle h = TableNoteFiles().Open(name, false, true);
    if (h == kvx::InvalidOSFileHandle)
        return;
    TTableNote note;
    const TTableNoteRead read = ReadTableNote(h, note);
    if (read != TTableNoteRead::Note) {
        // Torn (cut before its sync: nothing was renamed or deleted) or
        // void: empty, or begun with the magic. A file of the name that
        // is no note of the engine's stays as it is, and so does one that
        // cannot be read now.
        if (read == TTableNoteRead::Begun)
            VoidTableNote(name, h, true);
        else
            TableNoteFiles().Close(h);
        return;
    }
    const bool deleteNote = TableNoteEndsWith(noteName, TableNoteDeleteSuffix);
    if (deleteNote != (note.Kind == TTableNoteKind::Delete) || !TableNoteNamesOwnFiles(note, noteName)) {
        TableNoteFiles().Close(h);
        return;
    }
    switch (note.Kind) {
    case TTableNoteKind::Delete: {
        // The data file decides: there, the deletion never reached its
        // commit point (or the name is a new table's); gone, the rest goes.
        // A data file whose presence cannot be told leaves everything.
        const std::string dataFile = name.substr(0, name.size() - TableNoteDeleteSuffix.size());
        const int dataThere = OSFileStatus(dataFile);
        bool removed = dataThere >= 0;
        if (dataThere == 0)
            for (const std::string& d : note.Deletes)
                removed = RemoveTableNoteFile(folder + d) && removed;
        if (removed && (dataThere > 0 || TableNoteFiles().SyncFolder(name)))
            VoidTableNote(name, h, true);
        else
            TableNoteFiles().Close(h);
        return;
    }
    case TTableNoteKind::RenameInPlace:
        FinishTableMove(folder, folder, note, name, h, std::string(), kvx::InvalidOSFileHandle);
        return;
    case TTableNoteKind::MoveTarget: {
        const std::string source = AddTrailingBackslash(note.OtherFolder);
        const std::string sourceNote = SourceNoteName(source, note.Renames);
        kvx::OSFileHandle sourceHandle = TableNoteFiles().Open(sourceNote, false, true);
        if (sourceHandle == kvx::InvalidOSFileHandle && OSFileStatus(sourceNote) != 0) {
            TableNoteFiles().Close(h);
            return;
        }
        FinishTableMove(source, folder, note, name, h, sourceNote, sourceHandle);
        return;
    }
    case TTableNoteKind::MoveSource: {
        // Committed only when the target's note is complete: it is written
        // after this one was synced, and voided after this one.
        const std::string target = AddTrailingBackslash(note.OtherFolder);
        const std::string targetNote = TargetNoteName(target, note.Renames);
        const kvx::OSFileHandle targetHandle = TableNoteFiles().Open(targetNote, false, true);
        if (targetHandle == kvx::InvalidOSFileHandle) {
            if (OSFileStatus(targetNote) != 0)
                TableNoteFiles().Close(h); // its owner lives, or nothing is known
            else
                VoidTableNote(name, h, true);
            return;
        }
        TTableNote committed;
        const TTableNoteRead targetRead = ReadTableNote(targetHandle, committed);
        if (targetRead == TTableNoteRead::Unreadable) {
            TableNoteFiles().Close(targetHandle);
            TableNoteFiles().Close(h);
            return;
        }
        if (targetRead != TTableNoteRead::Note || committed.Kind != TTableNoteKind::MoveTarget) {
            TableNoteFiles().Close(targetHandle);
            VoidTableNote(name, h, true);
            return;
        }
        FinishTableMove(folder, target, note, targetNote, targetHandle, name, h);
        return;
    }
    }
    TableNoteFiles().Close(h);
}

[[noreturn]] void RaiseTableNoteError(std::uint16_t code, int errorNumber, const std::string& databaseName,
                                      const std::string& tableName)
{
    kvx::SetOSLastError(errorNumber);
    GetEngineManager().RaiseFileError(code, {.DatabaseName = databaseName, .TableName = tableName});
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
            RaiseTableNoteError(QUELDA_WRITEERR, TableNoteError(), databaseName, tableName);
    }
    note.Kind = inPlace ? TTableNoteKind::RenameInPlace : TTableNoteKind::MoveTarget;
    note.OtherFolder = inPlace ? std::string() : sourceFolder;
    const std::string targetNote = TargetNoteName(targetFolder, renames);
    const kvx::OSFileHandle targetHandle = WriteTableNote(targetNote, note, durable);
    if (targetHandle == kvx::InvalidOSFileHandle) {
        const int code = TableNoteError();
        if (sourceHandle != kvx::InvalidOSFileHandle)
            VoidTableNote(sourceNote, sourceHandle, durable);
        RaiseTableNoteError(QUELDA_WRITEERR, code, databaseName, tableName);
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
        RaiseTableNoteError(QUELDA_WRITEERR, TableNoteError(), databaseName, tableName);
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

void RecoverFolder(const std::string& folder)
{
    std::vector<std::string> names;
    OSGetFileNames(names, folder + "*-*", true);
    for (const std::string& n : names)
        if (TableNoteEndsWith(n, TableNoteRenameSuffix) || TableNoteEndsWith(n, TableNoteDeleteSuffix))
            RecoverTableNote(folder, n);
}

} // namespace QUELDATableNotes
