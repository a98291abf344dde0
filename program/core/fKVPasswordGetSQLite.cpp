// File password prompt.
#include "program/core/fKVPasswordGetSQLite.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/PasswordPrompt.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

TfrmKVPasswordGetSQLite::TfrmKVPasswordGetSQLite(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVPasswordGetSQLite");
    setWindowTitle("Bitte Kennwort eingeben");
    // The shared layout creates the widgets and wires the buttons; the dialog keeps only the two
    // it fills or reads in execute.
    const PasswordPromptParts parts = LayOutPasswordPrompt(
        this, "Dateikennwort",
        "Bitte geben Sie zum Öffnen der Datei das \"Dateikennwort\" ein, das beim "
        "Speichern der Datei vergeben wurde.",
        " Datei öffnen ", "gbDatei", "lbFileName");
    lbFileName = parts.Name;
    edPassword = parts.Password;
}

QString TfrmKVPasswordGetSQLite::execute(const QString& programName, const QString& fileName)
{
    FProgramName = programName;
    FFileName = fileName;
    setWindowTitle(programName);
    // Only the bare file name is shown; FFileName keeps the text as it was passed.
    lbFileName->setText(QFileInfo(fileName).fileName());
    edPassword->setFocus();
    ui::CentreOver(this, QApplication::activeWindow());
    // The marker separates a cancelled prompt from an empty entry confirmed with "Weiter", so
    // callers must compare with it before using the result as a password.
    return ui::ExecDialog(*this) == QDialog::Accepted ? edPassword->text() : QString("***Cancel***");
}
