// Runtime stand-ins: folders a process makes for its own work in a place
// that others may write (a book's folder, the temporary folder), the mark
// that tells a live owner from a dead one, and their removal.
//
// What lies in such a place is input: a name checked now may name another
// folder a moment later (a rename, a swap). So every folder is opened once
// without following a link, checked through its descriptor, and emptied
// through it; its name is removed, relative to its parent's descriptor,
// only while it still names that folder. A name swapped between the check
// and the removal changes nothing: the folder swapped in is not the one
// that was checked, and an empty one at most could lose its name.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rtl {

// The owner's mark inside such a folder: a file its owner holds locked
// (an open-file-description lock over the whole file) for as long as it
// uses the folder. A mark nobody holds tells that the owner is gone.
inline constexpr const char* FolderOwnerMark = ".kvx-owner";

// Opens the folder `name` of the folder open at `parent` (AT_FDCWD: `name`
// is a path) for reading, close-on-exec, without following a symbolic link
// as its last part; -1 (errno set) when that is no folder.
int OpenFolderNoFollow(int parent, const std::string& name);

// The names in the folder open at `folder`, "." and ".." aside, read
// through a descriptor of its own; false (errno set) when it cannot be read.
bool ListFolderAt(int folder, std::vector<std::string>& names);

// Removes one entry of the folder open at `folder`: a file or a link, or
// with `subFolder` an empty folder; true when it is gone (also when it was
// gone already), else false with errno set. The default is unlinkat; the
// engine passes its file seam, which tests cut.
using RemoveEntryAtCall = std::function<bool(int folder, const std::string& name, bool subFolder)>;

// Removes what lies in the folder open at `folder` through its descriptor,
// never following a link: files and links lose their names in it; a
// folder in it is emptied through a descriptor of its own and removed only
// when the folder that holds it lets nobody but its owner write, it has
// that owner and lies on the same device (anything else may have been put
// there by someone else and stays, with what is in it). The entry named
// `keep` of the top folder stays. True when nothing else is left.
bool RemoveFolderContents(int folder, const std::string& keep = {}, const RemoveEntryAtCall& remove = {});

// Removes the entry `name` of the folder open at `parent` when it still
// names the folder open at `folder` (same device and inode), which must be
// empty; false (errno set; ESTALE when the name names something else) when
// it stays.
bool RemoveFolderEntry(int parent, const std::string& name, int folder, const RemoveEntryAtCall& remove = {});

// Makes the owner's mark in the folder open at `folder` (a new file, mode
// 0600) and locks it; the descriptor that holds it (close it to let go),
// or -1 (errno set; EAGAIN when a clean-up took it in between).
int HoldFolderMark(int folder);
// Opens and locks the mark of the folder open at `folder` when it is one
// (a regular file with one name, of the folder's owner) and nobody holds
// it: its owner is gone. The descriptor that now holds it (the folder is
// this process's to remove), or -1.
int TakeDeadFolderMark(int folder);
// Whether the folder open at `folder` is this user's alone: a folder of
// the effective user without rights for group or others.
bool FolderPrivateToUser(int folder);
// Whether the folder open at `folder` holds nothing.
bool FolderEmpty(int folder);

// A folder of this process's own, made in a place others may write.
struct TOwnFolder {
    std::string Path;  // as made (native), empty when none
    int Folder = -1;   // the folder, opened once
    int Mark = -1;     // the held owner's mark in it
};

// Makes a fresh folder from `pattern` (a native path ending in "XXXXXX",
// as mkdtemp takes it) with mode 0700 and holds its owner's mark; false
// (errno set) when none could be made.
bool MakeOwnFolder(const std::string& pattern, TOwnFolder& made);
// Removes the folder that MakeOwnFolder made: its contents through its
// descriptor, then its mark, and its name while that still names it; lets
// go of both descriptors. True when the folder is gone.
bool RemoveOwnFolder(TOwnFolder& folder);
// Whether `folder` still names the folder it was made as (the same device
// and inode under its path, no link).
bool OwnFolderInPlace(const TOwnFolder& folder);

// Removes the folders in `parent` (a native path) whose names `ownName`
// accepts and that are plainly this user's own and dead: folders (no
// links) of the effective user without rights for group or others, whose
// owner's mark nobody holds, or that hold nothing at all (their owner was
// cut between making the folder and its mark, or between removing the
// mark and the folder). Returns how many went.
int RemoveDeadOwnFolders(const std::string& parent, const std::function<bool(const std::string&)>& ownName);

} // namespace rtl
