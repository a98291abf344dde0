// ZIP archives of the program over libzip: the built-in form collection, the
// address-book backups and the user's form collection.
// Reading lists entries, reads the archive comment as 8-bit text, checks
// entry names and unpacks. Unpacking never writes outside the target folder
// and never leaves a half-written file under a final name nor writes
// through a link; the staged unpacking unpacks every entry beside its name
// first and renames the files in only when all of them are complete.
// Writing collects files of a folder by masks and writes the archive to a
// hidden temporary file beside the target (".<target name>.XXXXXX.part",
// made with O_EXCL|O_NOFOLLOW in the target's folder opened once, locked
// while it is written), which replaces the target, renamed relative to that
// folder, only when the archive is complete (and, when asked, has been read
// back with every CRC).
// Such a file that a killed writer left is removed by RemoveDeadTemporaries.
// UI thread only; the progress handlers run inside the calls.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct zip;

namespace ui {

// What unpacking does with a file that exists already.
enum class ZipExisting { Keep, Replace };

// One progress report: the entry being worked on, its own progress and the
// progress of the whole run, in percent (0..100).
struct ZipProgress {
    QString entry;
    int filePercent = 0;
    int totalPercent = 0;
};
// Called while an archive is written or unpacked; false cancels the run.
using ZipProgressHandler = std::function<bool(const ZipProgress&)>;

// Whether a folder right below the target of a staged unpacking may be a
// link: never, or where it is one of the user's own (a book folder the user
// placed elsewhere and linked into the data folder).
enum class ZipTopFolderLinks { Refuse, FollowOwn };

// Why an archive's entries are unfit for unpacking (ZipReader::CheckEntries).
enum class ZipEntryCheck {
    Usable,
    Empty,        // no entries at all
    UnsafeName,   // absolute path, drive letter, ".." or an empty name
    Link,         // a symbolic link entry
    OutsideTop,   // an entry that does not lie below the required folder
};

class ZipReader {
public:
    // Opens `fileName`; IsOpen() tells whether it is a readable ZIP archive.
    explicit ZipReader(const QString& fileName);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsOpen() const { return archive_ != nullptr; }
    // Why the file was not opened where it was refused (German, naming it
    // and its owner: a pipe or device, or past the bound for archives);
    // empty otherwise.
    const QString& Refusal() const { return refusal_; }
    // Entry names as stored, with "\" read as "/" ("folder/" for a folder
    // entry).
    QStringList Entries() const;
    // The archive comment, its bytes read as Windows-1252 text.
    QString Comment() const;
    // The first path segment of the first entry (empty without entries).
    QString FirstFolder() const;
    // Whether every entry may be unpacked: safe names, no links, and, when
    // `top` is not empty, every entry below the folder `top` (compared
    // exactly).
    ZipEntryCheck CheckEntries(const QString& top = QString()) const;
    // Unpacks every entry below `folder` (created with its parents), keeping
    // the entries' sub-folders. Entries whose names would leave the folder
    // (absolute, drive letters, ".."), links, and entries whose folder is a
    // link or a file there are skipped; with ZipExisting::Keep so is an
    // entry whose name is taken (by anything, a link too). Each file is
    // written beside its name and renamed in relative to its folder, opened
    // once without following a link. Returns the number of files written;
    // rtl::Exception when an entry cannot be read or a file cannot be
    // written.
    int ExtractAll(const QString& folder, ZipExisting existing);
    // Unpacks every entry into the folders below `folder` and, when all are
    // complete, renames the files in over those of the same names
    // (replacing files of the same names, read-only ones too, and links as
    // links; other files of the folders stay). Every folder below `folder`
    // is opened once without following a link and made where missing;
    // each file is unpacked beside its final name in that folder and
    // renamed in relative to it, so a folder swapped for a link meanwhile
    // takes nothing. A link where a folder is expected is refused (German
    // message naming it), except where `links` lets a folder right below
    // `folder` be a link of the user's own (a book folder placed
    // elsewhere). Requires CheckEntries() == Usable, else throws. Returns
    // the number of files moved, or -1 when `progress` cancelled (then the
    // folders are as they were). rtl::Exception on a read or write error,
    // before anything under its name was replaced where the error allows
    // it; what was unpacked and not renamed in is removed in every case.
    int ExtractStaged(const QString& folder, const ZipProgressHandler& progress,
                      ZipTopFolderLinks links = ZipTopFolderLinks::Refuse);

    // Reads every entry back and compares its CRC and size with the
    // directory's; false at the first entry that differs or cannot be read.
    bool TestEntries() const;

private:
    bool EntryIsLink(long long index) const;

    ::zip* archive_ = nullptr;
    QString refusal_;
};

// True for an entry name that stays inside the target folder.
bool SafeZipEntryName(const QString& name);

// How a write run ended (ZipWriter::Write).
enum class ZipWriteResult {
    Written,      // the target holds the new archive
    Cancelled,    // the progress handler cancelled; the target is as it was
    Empty,        // no file matched; nothing was written
    TestFailed,   // read back with an error; the target is as it was
};

// A step of writing an archive's file (ZipWriter::FaultHook).
enum class ZipWriteStep { Create, Write, Sync, Rename };

// Writes one archive: deflate at the normal level, ZIP64 records only where
// sizes need them, entry names relative to the base folder with "/".
class ZipWriter {
public:
    // `target` is the archive file; `baseFolder` the folder the entry names
    // are relative to.
    ZipWriter(const QString& target, const QString& baseFolder);

    // The archive comment, stored as Windows-1252 bytes (characters outside
    // the code page become "?").
    void SetComment(const QString& comment) { comment_ = comment; }
    // Whether the archive is readable and writable by its owner alone (mode
    // 0600, also when it replaces a file), as a book's backup is; else it
    // gets the mode of the file it replaces, or what the umask allows of
    // 0666. Owner alone unless set otherwise.
    void SetOwnerOnly(bool ownerOnly) { ownerOnly_ = ownerOnly; }
    // Adds a folder entry ("name/") for the folder `relativeFolder` of the
    // base folder.
    void AddFolderEntry(const QString& relativeFolder);
    // Adds the files below `relativeFolder` of the base folder (its
    // sub-folders too) whose names match the wildcard `mask` without regard
    // to case, a folder's own files before those of its sub-folders; hidden
    // and read-only files included, links never followed. A sub-folder gets
    // its folder entry before its first file. A file already added is not
    // added again. Returns the number of files added.
    int AddFiles(const QString& relativeFolder, const QString& mask);
    // Files added so far.
    int FileCount() const { return fileCount_; }
    // Entry names in archive order.
    QStringList EntryNames() const;

    // Writes the archive to a temporary file beside the target; with `test`
    // reads it back (TestEntries); then syncs it and renames it over the
    // target. `testing` runs when the read-back starts. rtl::Exception when
    // a file cannot be read or the archive cannot be made, written or put
    // in place, its message German, naming the file and folder and saying
    // what the system reported (a full disk, missing rights); the target is
    // then as it was and the temporary file is gone.
    ZipWriteResult Write(bool test, const ZipProgressHandler& progress = {},
                         const std::function<void()>& testing = {});

    // Removes what a writer of this user's that died left in `folder`: each
    // regular file of this user's named ".<name>.zip.XXXXXX.part" that no
    // process holds locked any more, with this user's files
    // "<that name>.XXXXXX" beside it (earlier versions let libzip write
    // there). The folder is opened once; each file is removed relative to
    // it and only while its name still names the file checked. Other files,
    // other users' and those of a writer still at work stay. Returns the
    // number of files removed.
    static int RemoveDeadTemporaries(const QString& folder);

    // For tests: runs on the complete temporary archive before it is read
    // back and renamed.
    static inline std::function<void(const QString& temporaryFile)> BeforeTestHook;
    // For tests: an error number other than 0 fails that step of the
    // archive's file as the system would (ENOSPC, EACCES).
    static inline std::function<int(ZipWriteStep)> FaultHook;

private:
    struct Item {
        QString name;     // entry name; ends in "/" for a folder
        QString source;   // full path of the file; empty for a folder
        qint64 size = 0;
    };
    void AddFolderEntryOnce(const QString& name);

    QString target_;
    QString base_;
    QString comment_;
    bool ownerOnly_ = true;
    std::vector<Item> items_;
    QSet<QString> names_;
    int fileCount_ = 0;
};

} // namespace ui
