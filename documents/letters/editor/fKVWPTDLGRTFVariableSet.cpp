// The document-variable dialog.
#include "documents/letters/editor/fKVWPTDLGRTFVariableSet.h"

#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

// Asks for a name and a value and leaves both in the public edits, where the caller reads them
// after execute returns true.
TfrmKVWPRTFVariableSet::TfrmKVWPRTFVariableSet(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TfrmKVWPRTFVariableSet"));
    setWindowTitle(QStringLiteral(" Dokumentvariable einfügen"));
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    eName = new QLineEdit(this);
    eName->setObjectName(QStringLiteral("eName"));
    eWert = new QLineEdit(this);
    eWert->setObjectName(QStringLiteral("eWert"));
    form->addRow(QStringLiteral("Name"), eName);
    form->addRow(QStringLiteral("Wert"), eWert);
    layout->addLayout(form);
    const TWPTDialogButtons buttons = AddDialogButtons(this, layout);
    btnOK = buttons.btnOK;
    btnCancel = buttons.btnCancel;
}

// The result depends on the button alone. The texts are not checked here, so eName can be empty
// although true is returned.
bool TfrmKVWPRTFVariableSet::execute()
{
    // Focus is set before each run because a reused dialog would otherwise keep it where it was
    // last.
    eName->setFocus();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}
