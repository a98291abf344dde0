// The checks of a note found in a database folder before it is acted on.
#include "engine/storage/maintenance/NoteTrust.h"

#include "engine/foundation/os/OS.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Judges from file statuses alone whether a note found in a folder may be acted on, and opens such
// a note. The checks go from the note itself to the files it names, and the first that fails gives
// the reason; an empty string means that none failed. Nothing here ties the opening to the checks,
// so a caller has to ask for both.
std::string QUELDANoteDistrust(const kvx::FileStatus& folder, const kvx::FileStatus& note,
                               const std::vector<kvx::FileStatus>& actedOn)
{
    using Kind = kvx::FileStatus::Kind;
    if (note.Type != Kind::Regular)
        return "it is no regular file";
    if (note.Links != 1)
        return "it has more than one name";
    if ((note.Mode & S_IWOTH) != 0)
        return "anyone may write it";
    if ((note.Mode & S_IWGRP) != 0 && (folder.Mode & S_ISVTX) != 0)
        return "its group may write it in a folder where only the owners may rename or delete files";
    // A note of the process's effective user may name files of other users; a note of another user
    // may name files of its own owner alone.
    const bool own = note.Owner == static_cast<std::uint32_t>(::geteuid());
    for (const kvx::FileStatus& file : actedOn) {
        if (file.Type == Kind::Missing)
            continue;
        if (file.Type != Kind::Regular)
            return "a file it names is a link or no regular file";
        if (file.Links != 1)
            return "a file it names has more than one name";
        if (!own && file.Owner != note.Owner)
            return "it names files of another user than the one who wrote it";
    }
    return {};
}

std::string QUELDANoteLeftAloneText(const std::string& noteName, const std::string& why)
{
    return "The note " + noteName + " is no note the database made for the files there and is left alone (" + why +
           ")";
}

kvx::OSFileHandle QUELDAOpenFoundNote(kvx::OSFileHandle folder, const std::string& name, bool& writable)
{
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    writable = true;
    kvx::OSFileHandle h = files.OpenAt(folder, name, false, true);
    // The read-only attempt follows a refused permission alone. After another error the invalid
    // handle is returned and writable stays true.
    if (h == kvx::InvalidOSFileHandle && OSLastError() == EACCES) {
        writable = false;
        h = files.OpenAt(folder, name, true, true);
    }
    return h;
}

void QUELDAKeepNoteToOwner(kvx::OSFileHandle h)
{
    // A file system that cannot tell leaves the note as the umask made it;
    // its recovery then takes it as its checks find it.
    kvx::ActiveFileSystem().KeepWriteToOwner(h);
}
