// Folder and file services of the program on top of the desktop: special
// folders, folder trees, a write test, file-name cleaning, file lists,
// starting programs, desktop shortcuts, resources and sounds. Folder texts
// use "/" as the delimiter. UI thread only.
#pragma once

#include "platform/ui/system/TextPack.h"

#include <QString>
#include <QStringList>

// The process-wide sound switch; on from start-up.
extern bool SoundEnabled;
void InitializeKVSystem();

QString GetSpecialFolder(int folder);   // empty when the desktop has none
QString GetAppDataDir();                // no trailing delimiter
QString GetCommonDataDir();             // all users' data + "/Vantu Software"
QString GetMyDocumentsDir();
QString GetTempDir();                   // with a trailing delimiter

// Adds "/" to a non-empty text that does not end in one.
QString PathWithBackslash(const QString& path);
// The parent folder with a trailing delimiter; the root stays unchanged.
QString GetParentFolder(const QString& path);
// first + "/" + second without doubled delimiters; either alone when the
// other is empty.
QString JoinPath(const QString& first, const QString& second);

// Creates the folder and its parents; false for an empty path or when it
// does not exist afterwards.
bool ForceFolder(const QString& path);
// Deletes the folder with its contents: links are removed, never followed,
// and everything below the folder goes through descriptors, so a name
// swapped meanwhile leads nowhere else. False on any error, for an empty
// path and for the root.
bool DeleteFolder(const QString& path);
// Gives the owner write permission on every file of the user's own in the
// tree; true when every file succeeded. A folder that is a link is left
// alone (false), so are links below it.
bool MakeFolderWritable(const QString& folder);
// Adds the files of the folder tree that match `mask` (an optional folder
// part and a wildcard name) at the top of `list`: a folder's own files
// before those of its sub-folders. Folders whose names begin with "." are
// skipped.
void ListFilesRecursive(const QString& folder, const QString& mask, QStringList& list,
                        bool stripExtensions, bool relative);
// True when a file can be written into the folder; for an existing folder
// that cannot be written, shows the access message when asked.
bool CheckWriteAccess(const QString& folder, bool showMessage);
// Makes a text usable as a file name (see the replacement order in the
// definition); with `transliterate` umlauts and ß become ae, oe, ue, ss.
QString CleanFileName(const QString& text, bool transliterate);
// Writes the "DBDATA" resource `name` to `file`, creating its folder;
// rtl::Exception when the resource is missing or the file cannot be written.
void ExtractResourceToFile(const QString& name, const QString& file);
// Starts a program file with its parameters; a message when it is missing
// or cannot be started.
void StartProgram(const QString& programFile, const QString& parameters);
// Puts a desktop entry for `target` on the desktop (in `subFolder` of the
// desktop when that exists), with the picture file `icon` when that exists.
// Reports with the plain message box on failure, and on success unless
// `quiet`. True when the entry was written.
bool CreateShortcut(const QString& target, const QString& workingFolder, const QString& name,
                    bool quiet, const QString& subFolder, const QString& icon = {});
// Plays the WAVE resource `name` while the sound switch is on.
void PlaySoundResource(const QString& name, bool loop);

// Compress-and-encrypt of short texts (8-bit bytes, hexadecimal result).
using ui::CompressEncryptText;
using ui::DecryptDecompressText;
