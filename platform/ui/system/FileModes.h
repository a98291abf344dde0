// Who may read the files the program writes. A file the user saves where
// they chose (an export, a form collection) gets what the user's umask
// allows, and a file of the user's own that it replaces keeps its permission
// bits (one another user left under the name gives it nothing); what the
// program keeps for the user alone (its default book folder, settings with
// login data, backups) is readable and writable by the owner only. Nothing
// here follows a symbolic link or touches another user's file.
#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace ui {

// The process's file-mode creation mask, read without changing it (changing
// it for a moment would give files other threads create that moment the
// wrong mode); 077 when the system does not tell it.
mode_t CurrentUmask();

// Takes the rights of group and others from the folder `path` when it is a
// folder of this user and not a link (a link or another user's folder stays
// as it is). False when the folder is missing or its mode cannot be set.
bool KeepFolderPrivate(const QString& path);

// The file `path` readable and writable by this user alone: created empty
// with mode 0600 when missing, else the rights of group and others taken
// from it when it is a regular file of this user and not a link. False when
// it cannot be made so (a link, another user's file, a failed call).
bool KeepFilePrivate(const QString& path);

} // namespace ui
