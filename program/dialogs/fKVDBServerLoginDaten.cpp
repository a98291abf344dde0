// Network login dialog.
#include "program/dialogs/fKVDBServerLoginDaten.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVProg.h"
#include "program/data/KVDB.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Edits the access data of a network database in a modal form and carries it between the shared
// LoginDB values and the input fields. Execute fills the fields, runs the dialog and writes back
// only after it was accepted, so cancelling leaves the login values as they were. The choice of
// database system gates the rest: only the first entry of the list keeps the fields and the save
// button usable.
TfrmKVDBServerLoginDaten::TfrmKVDBServerLoginDaten(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVDBServerLoginDaten");
    setWindowTitle(" Netzwerkdatenbank");
    auto* header = new QLabel("Zugangsdaten zur Netzwerkdatenbank", this);
    header->setObjectName("lbHeader");
    ui::SetBold(header);
    cbDatenbank = new QComboBox(this);
    cbDatenbank->setObjectName("cbDatenbank");
    cbDatenbank->addItems({"KVX Datenbankserver QZD", "Firebird", "MySQL", "PostgreSQL"});
    cbDatenbank->setCurrentIndex(0);

    pnDaten = new QWidget(this);
    pnDaten->setObjectName("pnDaten");
    lbDatenbanksystem = new QLabel(cbDatenbank->currentText(), pnDaten);
    lbDatenbanksystem->setObjectName("lbDatenbanksystem");
    ui::SetBold(lbDatenbanksystem);
    // Each edit gets pnDaten as its parent, so that disabling this one panel in cbDatenbankChange
    // locks them all.
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(pnDaten);
        e->setObjectName(name);
        return e;
    };
    eDBServerAdress = edit("eDBServerAdress");
    eDBServerAdress->setToolTip("IP-Adresse Datenbankserver");
    eDBServerPort = edit("eDBServerPort");
    eDBDatabaseName = edit("eDBDatabaseName");
    eDBUserName = edit("eDBUserName");
    eDBPassword = edit("eDBPassword");
    eDBPassword->setEchoMode(QLineEdit::Password);
    eDBServerKey = edit("eDBServerKey");
    eDBServerKey->setEchoMode(QLineEdit::Password);
    eDBServerKey->setToolTip("Schlüssel des Datenbankservers (vom Administrator); leer lassen, wenn der Server "
                             "auf diesem Rechner läuft");
    auto* form = new QFormLayout(pnDaten);
    form->addRow(lbDatenbanksystem);
    form->addRow("Datenbankserver", eDBServerAdress);
    form->addRow("Port", eDBServerPort);
    form->addRow("Datenbankname", eDBDatabaseName);
    form->addRow("Benutzername", eDBUserName);
    form->addRow("Passwort", eDBPassword);
    form->addRow("Serverschlüssel", eDBServerKey);

    btSpeichern = new QPushButton("Speichern", this);
    btSpeichern->setObjectName("btSpeichern");
    btSpeichern->setDefault(true);
    connect(btSpeichern, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Abbrechen", this);
    cancel->setObjectName("btAbbrechen");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btSpeichern);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(cbDatenbank);
    layout->addWidget(pnDaten);
    layout->addLayout(buttons);
    setFixedWidth(380);
    // Connected last, so the setCurrentIndex above does not run the slot on half-built widgets. No
    // first call is needed: the widgets start enabled and the label already took the text of entry
    // 0.
    connect(cbDatenbank, &QComboBox::currentIndexChanged, this, &TfrmKVDBServerLoginDaten::cbDatenbankChange);
}

void TfrmKVDBServerLoginDaten::cbDatenbankChange()
{
    // Decided by position, not by text: whoever reorders the addItems list has to adapt this
    // index.
    const bool ours = cbDatenbank->currentIndex() == 0;
    pnDaten->setEnabled(ours);
    btSpeichern->setEnabled(ours);
    lbDatenbanksystem->setText(cbDatenbank->currentText());
}

int TfrmKVDBServerLoginDaten::PortFromText(const QString& text)
{
    // toInt reports failure for empty or non-numeric text, so " 3306 " gives 3306, while "",
    // "abc", "0" and "70000" all give 12005.
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 12005;
}

bool TfrmKVDBServerLoginDaten::Execute()
{
    // KVProg may be null here; the title is then a single blank.
    setWindowTitle(" " + (KVProg ? KVProg->PName : QString()));
    eDBServerAdress->setText(LoginDBServer);
    eDBServerPort->setText(QString::number(LoginDBServerPort));
    eDBDatabaseName->setText(LoginDBName);
    eDBUserName->setText(LoginDBUser);
    eDBPassword->setText(LoginDBPassword);
    eDBServerKey->setText(LoginDBServerKey);
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;
    // Set on each save, even when no field was changed.
    LoginDBSessionTyp = "R";
    // Server, database name, user and password are stored exactly as typed; only the port and the
    // key are trimmed.
    LoginDBServer = eDBServerAdress->text();
    LoginDBServerPort = PortFromText(eDBServerPort->text());
    LoginDBName = eDBDatabaseName->text();
    LoginDBUser = eDBUserName->text();
    LoginDBPassword = eDBPassword->text();
    // The server reads its key without blanks at either end.
    LoginDBServerKey = eDBServerKey->text().trimmed();
    return true;
}
