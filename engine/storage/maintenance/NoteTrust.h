// Whether a note found in a database folder (a swap plan, a rename or
// delete note of a whole table) may be carried out. A database folder may
// be shared, so what lies in it is input: a note is acted on only where
// whoever could have written it may do what it says, and what it acts on
// is looked at and acted on through the folder's one opening
// (kvx::FolderHandle). docs/engine-files-and-locks.md lists the rules.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <functional>
#include <string>
#include <vector>

// Names a note that is left alone, with the reason (an engine text).
using TQUELDANoteReport = std::function<void(const std::string&)>;

// Why the note `note` of the folder `folder` may not act on the files
// `actedOn` (their status as the folder's opening tells it; missing ones
// count for nothing), empty when it may:
// - the note is a regular file with one name that others may not write,
//   nor its group in a folder where members may not change each other's
//   files (the sticky bit);
// - it is the opener's own (its user ID the process's), or every file it
//   acts on is its owner's: a note never acts on another user's files on
//   the say of a user who could not have acted on them;
// - every file it acts on is a regular file with one name.
std::string QUELDANoteDistrust(const kvx::FileStatus& folder, const kvx::FileStatus& note,
                               const std::vector<kvx::FileStatus>& actedOn);

// The engine text that names a note left alone and why.
std::string QUELDANoteLeftAloneText(const std::string& noteName, const std::string& why);

// Opens the note `name` of the open folder exclusively (refused while its
// owner holds it): for reading and writing, or for reading only
// (`writable` false) when that is all its bits let this user do.
kvx::OSFileHandle QUELDAOpenFoundNote(kvx::OSFileHandle folder, const std::string& name, bool& writable);

// Makes the note held open at `h` writable by its owner alone (a note the
// engine writes is changed by nobody else).
void QUELDAKeepNoteToOwner(kvx::OSFileHandle h);
