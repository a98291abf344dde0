// The desktop's file and folder dialogs (open, save, choose a folder), shown
// through the dialog host like every other dialog, so tests answer them with
// a file name. Filters are written as "Description|*.a;*.b|Description|*.c".
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace ui {

struct FileChooserOptions {
    QString title;
    QString folder;          // where the dialog starts
    QString fileName;        // proposed name
    QString filter;          // "Description|*.zip|..."
    QString defaultSuffix;   // added to a typed name without one
    bool overwritePrompt = false;
    int filterIndex = 1;     // the filter selected at start, from 1
};

// Object names of the dialogs, for the scripted host.
inline const char* const kSaveFileDialogName = "SaveDialog";
inline const char* const kOpenFileDialogName = "OpenDialog";
inline const char* const kFolderDialogName = "FolderDialog";

// The chosen file's full path; empty when cancelled. The open dialog only
// accepts an existing file.
QString ChooseSaveFile(QWidget* owner, const FileChooserOptions& options);
// As above; `chosenFilter` receives the filter (from 1) the user left selected.
QString ChooseSaveFile(QWidget* owner, const FileChooserOptions& options, int* chosenFilter);
QString ChooseOpenFile(QWidget* owner, const FileChooserOptions& options);
// The chosen folder; empty when cancelled.
QString ChooseFolder(QWidget* owner, const QString& title, const QString& start);

// The filters as the dialog shows them: "Description (*.a *.b)", each
// pattern once even when the description shows it already.
QStringList FileChooserFilters(const QString& filter);

// For tests: the answer that puts `path` into a file dialog and accepts it.
int AnswerFileDialog(QFileDialog& dialog, const QString& path);
// The same with the filter `filterIndex` (from 1) selected first.
int AnswerFileDialog(QFileDialog& dialog, const QString& path, int filterIndex);

} // namespace ui
