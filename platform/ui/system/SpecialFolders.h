// The desktop's special folders, asked by the shell's folder numbers that
// the program uses (5 documents, 16 desktop, 26 application data, 28 local
// application data, 35 common application data, ...).
#pragma once

#include <QString>

namespace ui {

enum SpecialFolder : int {
    FolderDesktop = 0,
    FolderPersonal = 5,            // the user's documents
    FolderMusic = 13,
    FolderVideo = 14,
    FolderDesktopDirectory = 16,
    FolderAppData = 26,            // the user's application data
    FolderLocalAppData = 28,
    FolderInternetCache = 32,
    FolderCommonAppData = 35,      // application data shared by all users
    FolderPictures = 39,
};

// The folder's path without a trailing delimiter; empty when the desktop has
// no such folder or the number is not one of the above.
QString SpecialFolderPath(int folder);

// The system's folder for temporary files, without a trailing delimiter.
QString SystemTempPath();

} // namespace ui
