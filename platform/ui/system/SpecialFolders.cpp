// Special folders through QStandardPaths.
#include "platform/ui/system/SpecialFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace ui {
namespace {

// cleanPath drops a trailing slash and doubled separators, which lets CommonDataPath compare
// folders as plain text.
QString Writable(QStandardPaths::StandardLocation location)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(location));
}

// The system-wide data folder: the first data folder that is not the user's.
QString CommonDataPath()
{
    const QString user = Writable(QStandardPaths::GenericDataLocation);
    // With the folders ~/.local/share, /usr/local/share and /usr/share the first equals the user's
    // own and is skipped, so /usr/local/share is returned. If the list holds nothing but the
    // user's folder, the result is empty.
    for (const QString& path : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString clean = QDir::cleanPath(path);
        if (clean != user)
            return clean;
    }
    return {};
}

} // namespace

QString SpecialFolderPath(int folder)
{
    switch (folder) {
    case FolderDesktop:
    case FolderDesktopDirectory: return Writable(QStandardPaths::DesktopLocation);
    case FolderPersonal: return Writable(QStandardPaths::DocumentsLocation);
    case FolderMusic: return Writable(QStandardPaths::MusicLocation);
    case FolderVideo: return Writable(QStandardPaths::MoviesLocation);
    // Both numbers give the same folder. The generic location carries no organisation or
    // application name, so callers append their own subfolder.
    case FolderAppData:
    case FolderLocalAppData: return Writable(QStandardPaths::GenericDataLocation);
    case FolderInternetCache: return Writable(QStandardPaths::GenericCacheLocation);
    case FolderCommonAppData: return CommonDataPath();
    case FolderPictures: return Writable(QStandardPaths::PicturesLocation);
    default: return {};
    }
}

QString SystemTempPath()
{
    return QDir::cleanPath(QDir::tempPath());
}

} // namespace ui
