// ZIP archives of the program (the built-in form collection, later the
// backups) over libzip: list the entries and unpack them into a folder.
// Unpacking never writes outside the target folder and never leaves a
// half-written file under a final name.
#pragma once

#include <QString>
#include <QStringList>

struct zip;

namespace ui {

// What unpacking does with a file that exists already.
enum class ZipExisting { Keep, Replace };

class ZipReader {
public:
    // Opens `fileName`; IsOpen() tells whether it is a readable ZIP archive.
    explicit ZipReader(const QString& fileName);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsOpen() const { return archive_ != nullptr; }
    // Entry names as stored ("folder/" for a folder entry).
    QStringList Entries() const;
    // Unpacks every entry below `folder` (created with its parents), keeping
    // the entries' sub-folders. Entries whose names would leave the folder
    // (absolute, drive letters, "..") are skipped. Returns the number of
    // files written; rtl::Exception when an entry cannot be read or a file
    // cannot be written.
    int ExtractAll(const QString& folder, ZipExisting existing);

private:
    ::zip* archive_ = nullptr;
};

// True for an entry name that stays inside the target folder.
bool SafeZipEntryName(const QString& name);

} // namespace ui
