// Open and save dialogs for files, shown through the dialog host like every
// other dialog, so tests answer them by name ("OpenDialog", "SaveDialog")
// through the dialog's selectFile and accept.
#pragma once

#include <QString>

class QWidget;

namespace ui {

// Asks for a file to write. `filter` in the form "PDF-Datei|*.PDF" (pairs of
// description and mask separated by "|"). Returns the chosen path, empty when
// cancelled.
QString AskSaveFileName(QWidget* owner, const QString& title, const QString& folder, const QString& fileName,
                        const QString& filter);
// Asks for an existing file to read; as above.
QString AskOpenFileName(QWidget* owner, const QString& title, const QString& folder, const QString& filter);

} // namespace ui
