// Word-processor layer, HTML reader: the files a page names (its style
// sheets). An opened page may name files beside it; the reader takes them
// only from the page's own folder and the folders below it, only as
// regular files of bounded size, and never through a symbolic link, so a
// page cannot make the program read a device, a pipe, a file elsewhere on
// the computer, or one relative to the program's working folder. A pasted
// page has no folder: none of its references is followed.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wp {

// The most a style sheet that a page names may hold.
inline constexpr qint64 kMaxHtmlSheetBytes = 1 << 20;

// The path below the page's folder that `href` names, resolved against the
// path of the page or sheet that names it (`base`; "" for the page, else a
// path below the page's folder, a <base href> as written, a sheet's path as
// this function gave it): "/" between folders, "." and ".." taken, a query
// or fragment left off, "%xx" decoded, the same for the base itself before
// `href` is taken from it. Nullopt for an address with a scheme or host
// ("http:", "file:", "//host"), an absolute path, one that names a folder,
// and one whose base or whose own path leaves the page's folder at any
// step (also "../" back into it: the folder's name is not looked at).
std::optional<QString> ResolveHtmlReference(const QString& href, const QString& base);

// The folder of an opened page, held open while the page is read.
class HtmlPageFolder {
public:
    // `folder` empty, or one that cannot be opened: nothing is read.
    explicit HtmlPageFolder(const QString& folder);
    ~HtmlPageFolder();
    HtmlPageFolder(const HtmlPageFolder&) = delete;
    HtmlPageFolder& operator=(const HtmlPageFolder&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // The bytes of the regular file at `path` (as ResolveHtmlReference
    // gives it: plain names between "/"), found from the folder without
    // following a link in any of its parts and opened without waiting;
    // nullopt for anything else (a "." or ".." part included), for a file
    // larger than `limit`, and for any error.
    std::optional<QByteArray> Read(const QString& path, qint64 limit = kMaxHtmlSheetBytes) const;

private:
    int fd_ = -1;
};

} // namespace wp
