// The process's private folder for a session's result and temporary tables
// and the lock file of that folder: "kvx-<process ID>" in the user's own
// scratch folder, made on first use and removed when the process ends
// normally. A process that crashed leaves its folder behind; the next
// process of the user that makes its own removes the folders of processes
// that no longer exist.
//
// The user's scratch folder is never a folder that all users share: it is
// "kvx" inside XDG_RUNTIME_DIR when that folder is the user's own, else
// "kvx-user-<user ID>" in the system's temporary folder (TMPDIR, or /tmp). Every
// folder taken is checked to be a folder (no symbolic link) owned by the
// user, without any rights for group or others; a name that another user
// holds is passed over for a fresh folder of a name nobody can foresee, so
// nothing another user left there changes what this user can do.
#pragma once

#include <string>

// The user's scratch folder (engine text, with its trailing delimiter), mode
// 0700; empty when none can be made (no temporary folder this user may write).
std::string QUELDAUserTempFolder();
// The process's folder (with its trailing delimiter), mode 0700, below
// QUELDAUserTempFolder(); empty when it cannot be made.
std::string QUELDAProcessTempFolder();
// Removes the "kvx-<process ID>" folders in `parent` whose process no
// longer exists; returns how many went.
int QUELDARemoveDeadProcessFolders(const std::string& parent);
// Whether a process of that ID is running (or cannot be asked about).
bool QUELDAProcessExists(int processID);
// Whether `folder` (an engine name, with or without its delimiter) lies in
// the user's scratch folder as this process found it (makes nothing).
bool QUELDAInUserTempFolder(const std::string& folder);
// Whether the native folder is this user's alone: a folder (not a symbolic
// link to one) owned by the effective user, with no rights for group or
// others.
bool QUELDAFolderPrivateToUser(const std::string& nativeFolder);
