// New-password dialog.
#include "program/core/fKVPasswordSet.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVProg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmKVPasswordSet::TfrmKVPasswordSet(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVPasswordSet");
    lbTitel = new QLabel(this);
    lbTitel->setObjectName("lbTitel");
    lbTitel->setWordWrap(true);
    ui::SetBold(lbTitel);
    ePW1 = new QLineEdit(this);
    ePW1->setObjectName("ePW1");
    ePW1->setEchoMode(QLineEdit::Password);
    ePW1->setToolTip("hier das neue Kennwort eingeben");
    ePW2 = new QLineEdit(this);
    ePW2->setObjectName("ePW2");
    ePW2->setEchoMode(QLineEdit::Password);
    ePW2->setToolTip("Bitte zur Sicherheit das neue Kennwort noch einmal wiederholen!");
    auto* form = new QFormLayout;
    form->addRow("Neues Kennwort", ePW1);
    form->addRow("Wiederholung", ePW2);

    btOK = new QPushButton("&OK", this);
    btOK->setObjectName("btOK");
    // Otherwise OK would become the default button as soon as it got the focus, and Enter would
    // confirm.
    btOK->setAutoDefault(false);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    // Enter cancels: the password is set only by a deliberate click on OK.
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setDefault(true);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btAbbrechen);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitel);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(340);
    connect(ePW1, &QLineEdit::textChanged, this, &TfrmKVPasswordSet::PWChange);
    connect(ePW2, &QLineEdit::textChanged, this, &TfrmKVPasswordSet::PWChange);
}

// Runs on each change in either field: "abc" and "ab" disable OK, "abc" twice enables it. Two
// empty fields agree as well, so an accepted password can be empty.
void TfrmKVPasswordSet::PWChange()
{
    btOK->setEnabled(ePW1->text() == ePW2->text());
}

bool TfrmKVPasswordSet::execute(const QString& ATitel)
{
    setWindowTitle(KVProg ? KVProg->PName : QString());
    lbTitel->setText(ATitel);
    ePW1->clear();
    ePW2->clear();
    // Clearing a field that is already empty emits no textChanged, so the state of OK is set here
    // explicitly.
    PWChange();
    ePW1->setFocus();
    // Both flags are reset on each run, so after an OK they do not still report an earlier
    // cancelled one.
    passwordDropped_ = passwordsDiffered_ = false;
    if (ui::ExecDialog(*this) != QDialog::Accepted) {
        // One filled field is enough to count as dropped. "abc" and an empty repetition set both
        // flags; "abc" twice sets only passwordDropped_, since the entries agreed but were not
        // confirmed.
        passwordDropped_ = !ePW1->text().isEmpty() || !ePW2->text().isEmpty();
        passwordsDiffered_ = ePW1->text() != ePW2->text();
        return false;
    }
    // Taken over only after OK, so a cancelled run keeps the previous FPassword. Either field
    // would do, because OK is enabled only while they are equal.
    FPassword = ePW1->text();
    return true;
}
