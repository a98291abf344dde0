// Exchange files are written under a temporary name beside their target and
// renamed over it only when complete: a failed or killed export leaves the
// old file (or none) in place, never a half-written one. The fault hook lets
// tests fail each step as the operating system would.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace ui {

enum class ReplaceStep { Create, Write, Sync, Rename };

// A new, unique, empty temporary file beside `target`, readable by its owner
// only while it is written; its name, and its open descriptor in
// `*descriptor`. Empty (and `error` set) when it cannot be created.
QString CreateTemporaryBeside(const QString& target, int* descriptor, QString* error);
// Completes the temporary file open as `descriptor` (which this closes): gives
// it the permission bits of ReplacementMode(target), syncs it through the
// descriptor, and renames it over `target` once its name still names that
// file (never whatever another process put under the name), then syncs the
// folder. On failure the temporary file is removed (when it is still ours)
// and `error` holds the reason; the target is as it was.
bool CommitReplacement(int descriptor, const QString& temporary, const QString& target, QString* error);
// Closes `descriptor` and removes `temporary` when that name still names it.
void DiscardTemporary(int descriptor, const QString& temporary);

class ReplacingFile {
public:
    explicit ReplacingFile(QString target);
    ~ReplacingFile();   // discards an uncommitted temporary file
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file; false and LastError when it cannot.
    bool Open();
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
    const QString& TemporaryName() const { return temporary_; }
    QString LastError;

    // Tests only: returning false fails that step (a full disk, a refused rename).
    static std::function<bool(ReplaceStep, const QString& target)> FaultHook;

private:
    bool Fail(const QString& what);
    QString target_;
    QString temporary_;
    int fd_ = -1;
    qint64 size_ = 0;
};

// True when the hook lets `step` for `target` go on.
bool ReplaceStepAllowed(ReplaceStep step, const QString& target);

} // namespace ui
