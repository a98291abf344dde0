// Open and save dialogs through the dialog host.
#include "platform/ui/dialogs/FileDialogs.h"

#include "platform/ui/dialogs/DialogHost.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace ui {

namespace {

// "PDF-Datei|*.PDF|Alle|*.*" → the name filters Qt shows.
QStringList NameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    // Parts are taken in pairs, so a last description without patterns is dropped and an empty
    // filter gives an empty list. "Bilder|*.jpg;*.png" becomes "Bilder (*.jpg *.png)", as Qt
    // separates patterns by blanks.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out;
}

QString Ask(QWidget* owner, const char* name, QFileDialog::AcceptMode mode, const QString& title,
            const QString& folder, const QString& fileName, const QString& filter)
{
    QFileDialog d(owner, title, folder);
    d.setObjectName(name);
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(mode);
    // Saving must accept a name that does not exist yet; opening insists on an existing file.
    d.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty())
        d.setNameFilters(filters);
    if (!fileName.isEmpty())
        d.selectFile(fileName);
    // Cancelling gives an empty string, the same result as an accepted dialog without a selection.
    if (ExecDialog(d) != QDialog::Accepted)
        return {};
    const QStringList chosen = d.selectedFiles();
    // Qt returns paths with forward slashes; on Windows they become backslashes here, so callers
    // comparing paths must expect the native form.
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

} // namespace

QString AskSaveFileName(QWidget* owner, const QString& title, const QString& folder, const QString& fileName,
                        const QString& filter)
{
    return Ask(owner, "SaveDialog", QFileDialog::AcceptSave, title, folder, fileName, filter);
}

QString AskOpenFileName(QWidget* owner, const QString& title, const QString& folder, const QString& filter)
{
    // The empty file name makes Ask skip selectFile, so no name is proposed.
    return Ask(owner, "OpenDialog", QFileDialog::AcceptOpen, title, folder, QString(), filter);
}

} // namespace ui
