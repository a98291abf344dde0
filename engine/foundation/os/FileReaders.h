// Who may read a file, as its permission bits tell it: a file the engine
// fills with what a table's file holds (the rollback journal's old blocks,
// a backup, a copy that takes the table's place) must let nobody read it who
// may not read the table's file. In a folder others may write, such a file
// may also be one that someone else put there under the engine's name; it
// receives nothing unless its readers are the table's readers or fewer.
// Access control lists are not looked at: the engine sets none.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <cstdint>
#include <string>

namespace kvx {

// The group a file made now in the folder `folder` belongs to: the
// folder's own where it carries the set-group-ID bit, else the process's
// effective group.
std::uint32_t NewFileGroup(const FileStatus& folder);

// Whether the user `user` is a member of the group `group` (its primary
// group or one of its others); false for a user the system does not know.
bool UserInGroup(std::uint32_t user, std::uint32_t group);

// The permission bits (at most 0666) of a file of this user in the group
// `group` that holds what the file `data` holds: others get data's rights
// for others, the group data's rights for others and, where it is data's
// group, data's rights for its group; the owner reads and writes.
std::uint32_t ModeWithinReaders(const FileStatus& data, std::uint32_t group);

// Whether everyone who may read `file` may read `data`: others read it only
// where they may read data; its group only where others may read data, or
// where it is data's group and that may read data; and its owner may read
// data (this user, root, data's owner, or a user whom others' rights or
// data's group's rights let read it).
bool ReadersWithin(const FileStatus& file, const FileStatus& data);

// Whether the user `user` may write the file `data` as its bits tell it:
// root, data's owner (who may give himself the right), a member of data's
// group where that group may write it, anyone where others may.
bool UserMayWrite(std::uint32_t user, const FileStatus& data);

// Whether everyone who may write `file` may write `data`: a file found
// under a name of a table (its journal) that changes data when it is
// acted on is taken only from someone who could have changed data
// himself. Others write it only where they may write data; its group only
// where others may write data, or where it is data's group and that may
// write data; and its owner is this user or may write data (UserMayWrite).
bool WritersWithin(const FileStatus& file, const FileStatus& data);

// The login name of the user `user`, or the number where the system knows
// no name for it (an engine text naming a file's owner).
std::string UserNameOf(std::uint32_t user);

// The status of the regular file `name` (an engine name, not followed where
// it is a link) through `files`; false when there is none of the name, it
// is no regular file, or the system cannot tell.
bool RegularFileStatus(FileSystem& files, const std::string& name, FileStatus& status);

// The status of whatever is under `name` (an engine name, not followed
// where it is a link) through `files`; false when nothing is there or the
// system cannot tell.
bool EntryStatus(FileSystem& files, const std::string& name, FileStatus& status);

// Whether the file under `name` is another user's that must not stand for
// a file of the table whose data file has the status `data`: a file not of
// this user whose readers are not within data's (its owner not one who
// may read data, or its bits more open). The engine's files of a table a
// group shares pass: their owner reads the table. False when nothing is
// under the name, the file is this user's, or the system cannot tell (the
// call that then acts on the name fails by itself). The engine replaces
// such a file nowhere and writes nothing into it: what would have gone
// there is refused, naming it and its owner: the status of what is under
// the name goes into `found`.
bool ForeignToTable(FileSystem& files, const std::string& name, const FileStatus& data, FileStatus& found);

// Whether `found`, a file under one of the engine's names that the engine
// does not use, is another user's regular file of one name: such a file is
// named with its owner (11050); a link, anything but a regular file, a
// file of several names or one of this user's is named as no file of the
// database (11048).
bool OtherUsersPlainFile(const FileStatus& found);

// Creates `name` (as Create; with onlyNew as CreateNew) through `files` to
// hold what the file `data` holds: with the bits ModeWithinReaders gives for
// the group the folder gives it (others' rights for the group where the
// folder cannot be looked at), and, where the file is in another group than
// foreseen, with the bits of its own group before the handle is given out.
// The handle, or InvalidOSFileHandle with the last error set (a file made
// here that cannot get its bits goes again).
OSFileHandle CreateForCopyOf(FileSystem& files, const std::string& name, bool onlyNew, const FileStatus& data);

} // namespace kvx
