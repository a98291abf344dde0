// Exchange files are written under a temporary name beside their target and
// renamed over it only when complete: a failed or killed export leaves the
// old file (or none) in place, never a half-written one. The target's folder
// may be one that others write (an exchange folder of a group): it is
// opened once, and the temporary file is made (O_EXCL|O_NOFOLLOW), renamed
// and removed relative to that opening, so a name swapped between two steps
// leads nowhere else. The fault hook lets tests fail each step as the
// operating system would.
#pragma once

#include "platform/ui/system/FolderFiles.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace ui {

enum class ReplaceStep { Create, Write, Sync, Rename };

// A temporary file beside a target, in the target's folder opened once.
struct TemporaryBeside {
    FolderHandle folder;
    QByteArray target;     // the target's name in the folder
    QByteArray name;       // the temporary file's name in the folder
    QString path;          // its path, for messages and for what opens it by name
    int descriptor = -1;   // open until committed or discarded
    bool IsOpen() const { return descriptor >= 0; }
};

// A new, unique, empty temporary file ".<target name>.XXXXXX" beside
// `target`, readable by its owner only while it is written, in `*made`; in
// the folder `folder` already opened (where the target's is), else in the
// target's folder opened now. False (and `error` set) when it cannot be
// created.
bool CreateTemporaryBeside(const QString& target, TemporaryBeside* made, QString* error,
                           const FolderHandle* folder = nullptr);
// Completes the temporary file (and closes it): gives it the permission bits
// of ReplacementModeAt for the target, syncs it through its descriptor, and
// renames it over the target once its name still names that file (never
// whatever another process put under the name), then syncs the folder. On
// failure the temporary file is removed (when it is still ours) and `error`
// holds the reason; the target is as it was.
bool CommitReplacement(TemporaryBeside* made, const QString& target, QString* error);
// Closes the temporary file and removes it when its name still names it.
void DiscardTemporary(TemporaryBeside* made);

class ReplacingFile {
public:
    explicit ReplacingFile(QString target);
    ~ReplacingFile();   // discards an uncommitted temporary file
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file; false and LastError when it cannot.
    bool Open();
    // The same in the folder that `other` opened: a file that belongs
    // beside it (a table's memo file) goes into the same folder.
    bool OpenBeside(const ReplacingFile& other);
    // Appends bytes; false and LastError on a failed write.
    bool Write(const QByteArray& bytes);
    bool Write(const char* data, qint64 size);
    // Overwrites bytes at `offset` of what was written (headers that hold counts).
    bool WriteAt(qint64 offset, const QByteArray& bytes);
    qint64 Size() const { return size_; }
    // Makes the written bytes the target's contents.
    bool Commit();
    void Discard();

    const QString& Target() const { return target_; }
    const QString& TemporaryName() const { return temporary_.path; }
    QString LastError;

    // Tests only: returning false fails that step (a full disk, a refused rename).
    static std::function<bool(ReplaceStep, const QString& target)> FaultHook;

private:
    bool Fail(const QString& what);
    QString target_;
    TemporaryBeside temporary_;
    qint64 size_ = 0;
};

// True when the hook lets `step` for `target` go on.
bool ReplaceStepAllowed(ReplaceStep step, const QString& target);

} // namespace ui
