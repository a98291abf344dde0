// File and folder dialogs over QFileDialog (Qt's own widgets, so they look
// the same everywhere and can be driven by tests).
#include "platform/ui/dialogs/FileChooser.h"

#include "platform/ui/dialogs/DialogHost.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QSplitter>
#include <QStyle>
#include <QStringList>
#include <QTreeView>

namespace ui {

namespace {

// Qt's own size for its file dialog leaves the detail view's columns too
// narrow for German sizes and dates: room for them and their headings, and
// a name column that takes the rest of the view's width.
void GiveFileDialogRoom(QFileDialog& dialog)
{
    dialog.resize(860, 540);
    if (auto* splitter = dialog.findChild<QSplitter*>("splitter"))
        splitter->setSizes({200, 660});   // the places beside the folder's files
    auto* view = dialog.findChild<QTreeView*>("treeView");
    if (!view)
        return;
    QHeaderView* header = view->header();
    const QFontMetrics fm(view->font());
    const int pad = 4 * fm.averageCharWidth();
    header->setMinimumSectionSize(fm.horizontalAdvance("Größe") + pad);
    header->resizeSection(1, fm.horizontalAdvance("999,9 MB") + pad);
    header->resizeSection(2, fm.horizontalAdvance("pdf-Datei") + 3 * pad);
    header->resizeSection(3, fm.horizontalAdvance("30.12.26 23:59") + 2 * pad);
    // Each heading whole ("Änderungsdatum" is wider than its dates), with
    // the header's margins and room for the sort arrow any of them may show.
    if (QAbstractItemModel* model = view->model()) {
        const QFontMetrics headerFont(header->font());
        QStyle* style = header->style();
        const int frame = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                          style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + pad;
        for (int c = 1; c < model->columnCount(); ++c) {
            const int heading = headerFont.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString()) + frame;
            if (header->sectionSize(c) < heading)
                header->resizeSection(c, heading);
        }
    }
    // The name column takes what the others leave of the view, so that the
    // last one shows without scrolling, at any width of the dialog.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

// Where a file dialog starts: the given folder, or the nearest folder above
// it that exists. Qt reads the last name of a path that does not exist as
// a file name and proposes it (the name of a missing documents folder, in
// English, in the name field of an open dialog).
QString FileChooserStartFolder(const QString& folder)
{
    if (folder.isEmpty() || QFileInfo::exists(folder))
        return folder;
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).path();
        if (up == path)
            return {};
        path = up;
    }
    return path;
}

} // namespace

// "Desc|*.a;*.b|Desc2|*.c" as Qt's "Desc (*.a *.b)" filters. A description
// that shows its pattern already ("PDF-Datei (*.pdf)") keeps its words and
// gets the pattern once, in the form Qt reads.
QStringList FileChooserFilters(const QString& filter)
{
    QStringList out;
    const QStringList parts = filter.split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const qsizetype open = description.lastIndexOf('(');
        if (description.endsWith(')') && open >= 0) {
            const QString shown = description.mid(open);
            if (shown.contains('*') || shown.contains('?'))
                description = description.left(open).trimmed();
        }
        const QString patterns = QString(parts[i + 1]).replace(';', ' ').simplified();
        out << (description.isEmpty() ? "(" + patterns + ")" : description + " (" + patterns + ")");
    }
    return out;
}

namespace {

QString RunFileChooser(QWidget* owner, const FileChooserOptions& options, bool save, int* chosenFilter = nullptr)
{
    QFileDialog dialog(owner, options.title, FileChooserStartFolder(options.folder));
    dialog.setObjectName(save ? kSaveFileDialogName : kOpenFileDialogName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Patterns match names in any case, so a camera's FOTO.JPG or another
    // system's ADRESSEN.DBF shows under "*.jpg" and "*.dbf".
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    GiveFileDialogRoom(dialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!options.overwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = FileChooserFilters(options.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (options.filterIndex >= 1 && options.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[options.filterIndex - 1]);
    }
    if (!options.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(options.defaultSuffix);
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    if (ExecDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    if (chosenFilter)
        *chosenFilter = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return dialog.selectedFiles().front();
}

} // namespace

QString ChooseSaveFile(QWidget* owner, const FileChooserOptions& options)
{
    return RunFileChooser(owner, options, true);
}

QString ChooseSaveFile(QWidget* owner, const FileChooserOptions& options, int* chosenFilter)
{
    return RunFileChooser(owner, options, true, chosenFilter);
}

QString ChooseOpenFile(QWidget* owner, const FileChooserOptions& options)
{
    return RunFileChooser(owner, options, false);
}

QString ChooseFolder(QWidget* owner, const QString& title, const QString& start)
{
    QFileDialog dialog(owner, title, start);
    dialog.setObjectName(kFolderDialogName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    GiveFileDialogRoom(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (ExecDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

int AnswerFileDialog(QFileDialog& dialog, const QString& path)
{
    if (dialog.fileMode() == QFileDialog::Directory) {
        dialog.setDirectory(path);
        return QDialog::Accepted;
    }
    dialog.setDirectory(QFileInfo(path).absolutePath());
    dialog.selectFile(QFileInfo(path).fileName());
    return QDialog::Accepted;
}

int AnswerFileDialog(QFileDialog& dialog, const QString& path, int filterIndex)
{
    const QStringList filters = dialog.nameFilters();
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    return AnswerFileDialog(dialog, path);
}

} // namespace ui
