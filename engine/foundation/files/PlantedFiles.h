// The error that names a file found under one of the engine's names that
// the engine does not use (a link, another program's file, a file another
// user left in a folder several people may write): the file by its own
// name, and where it is another user's plain file, its owner, so that the
// user knows whom to ask and the folder's owner what to remove.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <initializer_list>
#include <string>

// Raises 11050 naming `name` and its owner where `found` (its status) is
// another user's regular file of one name, else 11048 naming `name`.
[[noreturn]] void QUELDARaisePlantedFile(const std::string& databaseName, const std::string& name,
                                         const kvx::FileStatus& found);

// Raises as QUELDARaisePlantedFile where the file under `name` is another
// user's that must not stand for a file of the table whose data file has
// the status `data` (kvx::ForeignToTable); nothing where it may.
void QUELDARefuseForeignToTable(kvx::FileSystem& files, const std::string& databaseName, const std::string& name,
                                const kvx::FileStatus& data);

// Where a call on the engine's files `names` failed with the system's
// `errorNumber` because of what lies under one of them: a refusal
// (EACCES, EPERM: in a folder where only owners rename, another user's
// file may neither be removed nor renamed nor replaced) where one of them
// is another user's file or a link, or ELOOP where one is a link or no
// plain file. Raises as QUELDARaisePlantedFile naming the first such file
// (and its owner): the book itself is writable, and the refusal is no
// matter of rights on the table. Nothing otherwise (an error of the
// system, the user's own file): the caller reports as before.
void QUELDARaiseIfPlantedInWay(kvx::FileSystem& files, const std::string& databaseName, int errorNumber,
                               std::initializer_list<std::string> names);
