// The text dialog of the report preview.
#include "program/reports/fFREditTextfeld.h"

#include "platform/ui/dialogs/DialogHost.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

// Edits one text in a modal dialog. The widgets are children of the dialog, which deletes them.
// The caller fills lbTextfeld and eMemo before execute and reads eMemo after it returned true.
TfrmFREditTextfeld::TfrmFREditTextfeld(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmFREditTextfeld");
    setWindowTitle(" Text ändern");
    lbTextfeld = new QLabel(this);
    lbTextfeld->setObjectName("lbTextfeld");
    eMemo = new QPlainTextEdit(this);
    eMemo->setObjectName("eMemo");
    // The role of each button decides whether the box emits accepted or rejected.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btOK");
    QPushButton* cancel = buttons->addButton("Abbrechen", QDialogButtonBox::RejectRole);
    cancel->setObjectName("btCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTextfeld);
    layout->addWidget(eMemo, 1);
    layout->addWidget(buttons);
    resize(420, 240);
}

bool TfrmFREditTextfeld::execute()
{
    eMemo->setFocus();
    // Done here and not in the constructor, where the memo is still empty and the caret would not
    // end up behind the caller's text.
    eMemo->moveCursor(QTextCursor::End);
    return ui::ExecDialog(*this) == QDialog::Accepted;
}
