// Database password prompt.
#include "app/program/KVPasswordGetDB.h"

#include "app/program/KVProg.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Asks for the password of the current database and hands the typed text back unchecked. The
// constructor builds the widgets once; execute() then fills in the names from the global KVProg on
// every call, so one object can be shown repeatedly.
TfrmKVPasswordGetDB::TfrmKVPasswordGetDB(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVPasswordGetDB");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* title = new QLabel("Datenbankkennwort", this);
    title->setObjectName("lbTitel");
    ui::SetBold(title);
    auto* info = new QLabel("Bitte geben Sie zum Öffnen der Datenbank das \"Datenbankkennwort\" ein, "
                            "das zum Schutz der Daten vergeben wurde.", this);
    info->setObjectName("lbInfo");
    info->setWordWrap(true);

    auto* frame = new QGroupBox(" Datenbank öffnen ", this);
    frame->setObjectName("gbDatenbank");
    lbDataBase = new QLabel(frame);
    lbDataBase->setObjectName("lbDataBase");
    edPassword = new QLineEdit(frame);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(lbDataBase);
    inner->addWidget(edPassword);

    auto* next = new QPushButton("Weiter", this);
    next->setObjectName("btWeiter");
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Abbrechen", this);
    cancel->setObjectName("btAbbrechen");
    // Buttons in a QDialog are auto-default and would take over Enter when focused. Switching that
    // off keeps Enter on "Weiter".
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    setMinimumWidth(380);
}

// Returns the typed password. An empty result stands for a cancel as well as for "Weiter" with an
// empty field. Without KVProg both names are simply empty.
QString TfrmKVPasswordGetDB::execute()
{
    FProgramName = KVProg ? KVProg->PName : QString();
    FDataBaseName = KVProg ? KVProg->FDataBase : QString();
    setWindowTitle(FProgramName);
    lbDataBase->setText("Datenbank: " + FDataBaseName);
    // Drops what was typed at an earlier call, since the line edit lives as long as the dialog
    // object.
    edPassword->clear();
    edPassword->setFocus();
    return ui::ExecDialog(*this) == QDialog::Accepted ? edPassword->text() : QString();
}
