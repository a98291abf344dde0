// Database password prompt.
#include "program/core/KVPasswordGetDB.h"

#include "program/core/KVProg.h"
#include "program/core/PasswordPrompt.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QLabel>
#include <QLineEdit>

// Asks for the password of the address book being opened. The constructor leaves the layout to
// LayOutPasswordPrompt and keeps the two widgets that change. execute reads the names from KVProg
// on each call, so FDataBase must be set before, and then runs the dialog modally.
TfrmKVPasswordGetDB::TfrmKVPasswordGetDB(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVPasswordGetDB");
    const PasswordPromptParts parts = LayOutPasswordPrompt(
        this, "Datenbankkennwort",
        "Bitte geben Sie zum Öffnen der Datenbank das \"Datenbankkennwort\" ein, "
        "das zum Schutz der Daten vergeben wurde.",
        " Datenbank öffnen ", "gbDatenbank", "lbDataBase");
    lbDataBase = parts.Name;
    edPassword = parts.Password;
}

QString TfrmKVPasswordGetDB::execute()
{
    FProgramName = KVProg ? KVProg->PName : QString();
    FDataBaseName = KVProg ? KVProg->FDataBase : QString();
    setWindowTitle(FProgramName);
    lbDataBase->setText("Datenbank: " + FDataBaseName);
    edPassword->clear();
    edPassword->setFocus();
    // An empty result means either cancelled or confirmed without input.
    return ui::ExecDialog(*this) == QDialog::Accepted ? edPassword->text() : QString();
}
