// The help form.
#include "program/dialogs/fHilfeFernwartung.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/dialogs/kvWeb.h"
#include "program/settings/KVEinstellungen.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Builds and runs the modal help form, which shows the program's name and version and keeps four
// contact fields in the settings of the open address book. The constructor creates the widgets
// without data; execute fills them, runs the dialog and writes the fields back under the same key
// names once it is accepted. Whether a book is open is decided once at the start of execute, and
// that answer governs reading, editing, printing and writing alike. The two button handlers pass
// their work on to KVOptions and KVProg.
const QString HelpCategory = "HILFE";

QLineEdit* AddHelpEdit(QWidget* owner, QFormLayout* form, const QString& name, const QString& caption)
{
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    form->addRow(caption, edit);
    return edit;
}

QPushButton* AddHelpButton(QWidget* owner, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, owner);
    button->setObjectName(name);
    // In a QDialog push buttons are auto-default, so Enter in a field could press one of these.
    // Switched off, Enter stays with btClose, the declared default button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmHilfeFernwartung::TfrmHilfeFernwartung(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmHilfeFernwartung");
    setWindowTitle(" Hilfe");
    lbProgramm = new QLabel(this);
    lbProgramm->setObjectName("lbProgramm");
    ui::SetBold(lbProgramm, 16);
    lbVersion = new QLabel(this);
    lbVersion->setObjectName("lbVersion");

    auto* contact = new QGroupBox("Ihr Betreuer", this);
    auto* form = new QFormLayout(contact);
    edBetreuer = AddHelpEdit(contact, form, "edBetreuer", "Name");
    edTelefon = AddHelpEdit(contact, form, "edTelefon", "Telefon");
    edEMail = AddHelpEdit(contact, form, "edEMail", "E-Mail");
    edServiceNr = AddHelpEdit(contact, form, "edServiceNr", "Service-Nr.");
    btPrint = AddHelpButton(this, "btPrint", " Drucken");
    btPrint->setToolTip("Übersicht mit Auswahldaten und Programmeinstellungen drucken");
    form->addRow(QString(), btPrint);

    auto* remote = new QGroupBox("Fernwartung", this);
    auto* remoteLayout = new QVBoxLayout(remote);
    auto* remoteText = new QLabel(
        "Für eine Fernwartung laden Sie das Fernwartungsprogramm von unserer Internetseite "
        "herunter und starten es, wenn Ihr Betreuer Sie darum bittet.",
        remote);
    remoteText->setWordWrap(true);
    btHerunterladen = AddHelpButton(remote, "btHerunterladen", " Herunterladen");
    btStarten = AddHelpButton(remote, "btStarten", " Starten");
    btStarten->setEnabled(false);
    auto* remoteButtons = new QHBoxLayout;
    remoteButtons->addWidget(btHerunterladen);
    remoteButtons->addWidget(btStarten);
    remoteButtons->addStretch(1);
    remoteLayout->addWidget(remoteText);
    remoteLayout->addLayout(remoteButtons);

    btClose = new QPushButton(" Schließen", this);
    btClose->setObjectName("btClose");
    btClose->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbProgramm);
    layout->addWidget(lbVersion);
    layout->addSpacing(6);
    layout->addWidget(contact);
    layout->addWidget(remote);
    layout->addLayout(bottom);
    setMinimumWidth(440);
    connect(btPrint, &QPushButton::clicked, this, &TfrmHilfeFernwartung::btPrintClick);
    connect(btHerunterladen, &QPushButton::clicked, this, &TfrmHilfeFernwartung::btHerunterladenClick);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
}

QString TfrmHilfeFernwartung::execute()
{
    // Both parts are needed: KVOptions is dereferenced below only where open is true, so a null
    // pointer is never used.
    const bool open = KVProg->DBOpen && KVOptions;
    lbProgramm->setText(KVProg->PName);
    lbVersion->setText("Version  " + KVProg->PVersion);
    btPrint->setVisible(open);
    // Pairs each field with its key in the settings. The keys are not the captions: the label
    // reads "Service-Nr.", the key is "Service-Nr" without the dot. Changing a key would leave the
    // values already stored under the old one unread.
    const std::pair<QLineEdit*, QString> fields[] = {
        {edBetreuer, "Betreuer"}, {edTelefon, "Telefon"}, {edEMail, "E-Mail"}, {edServiceNr, "Service-Nr"}};
    for (const auto& [edit, name] : fields) {
        edit->setText(open ? KVOptions->ReadDBString(HelpCategory, name, QString()) : QString());
        edit->setEnabled(open);
    }
    // Escape or the window's close button rejects the dialog, and the stored values stay as they
    // were. After acceptance all four fields are written, emptied ones included, so clearing a
    // field clears its setting.
    if (ui::ExecDialog(*this) == QDialog::Accepted && open)
        for (const auto& [edit, name] : fields)
            KVOptions->WriteDBString(HelpCategory, name, edit->text());
    return {};
}

void TfrmHilfeFernwartung::btPrintClick()
{
    // KVOptions needs no test here because execute hides the button without an open book. The
    // exception is caught in the handler, as it must not travel through Qt's event loop.
    try {
        KVOptions->AuswahldatenPrint(QString());
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

void TfrmHilfeFernwartung::btHerunterladenClick()
{
    KVProg->StartURL(KVWebSite + "fernwartung");
}
