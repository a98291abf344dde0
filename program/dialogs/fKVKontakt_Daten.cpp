// Contact entry dialog.
#include "program/dialogs/fKVKontakt_Daten.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVProg.h"
#include "program/data/ColumnLimits.h"
#include "program/data/KVKontakte.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

// Creates, changes or deletes one contact entry of an address through the shared KVKontakt record.
// Execute loads the entry, copies it into the fields, runs the dialog and saves after acceptance.
// Deleting happens while the dialog is still open: btDeleteClick removes the entry, notes it in
// FDeleted and closes with reject, so Execute saves nothing afterwards and returns -1.
TfrmKVKontakt_Daten::TfrmKVKontakt_Daten(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVKontakt_Daten");
    setWindowTitle(" Kontakt");
    lbHeader = new QLabel(this);
    lbHeader->setObjectName("lbHeader");
    ui::SetBold(lbHeader);
    cbKontaktart = new QComboBox(this);
    cbKontaktart->setObjectName("cbKontaktart");
    // Allows kinds beyond the four listed. Execute depends on it as well, because lineEdit() is
    // null for a combo box that is not editable.
    cbKontaktart->setEditable(true);
    cbKontaktart->addItems({"Telefon", "Fax", "E-Mail", "Internet"});
    edKontaktdaten = new QLineEdit(this);
    edKontaktdaten->setObjectName("edKontaktdaten");
    auto* form = new QFormLayout;
    form->addRow("Kontaktart", cbKontaktart);
    form->addRow("Eintrag", edKontaktdaten);

    btDelete = new QPushButton("Löschen", this);
    btDelete->setObjectName("btDelete");
    btDelete->setToolTip("Kontakt löschen");
    btDelete->setAutoDefault(false);
    btSpeichern = new QPushButton("Speichern", this);
    btSpeichern->setObjectName("btSpeichern");
    btSpeichern->setDefault(true);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setAutoDefault(false);
    connect(btSpeichern, &QPushButton::clicked, this, &QDialog::accept);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(btDelete, &QPushButton::clicked, this, &TfrmKVKontakt_Daten::btDeleteClick);
    connect(edKontaktdaten, &QLineEdit::textChanged, this,
            [this](const QString& text) { btSpeichern->setEnabled(!text.isEmpty()); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btDelete);
    buttons->addStretch(1);
    buttons->addWidget(btSpeichern);
    buttons->addWidget(btAbbrechen);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbHeader);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setFixedWidth(360);
}

std::int32_t TfrmKVKontakt_Daten::Execute(std::int32_t id, std::int32_t pid)
{
    // Cleared on each call, or a deletion from an earlier call would keep this one from saving.
    FDeleted = false;
    // Each field takes what its column of PKontakte holds.
    const QHash<QString, int> lengths = TableTextLengths("PKontakte");
    LimitEditToColumn(cbKontaktart->lineEdit(), lengths.value("KONTAKTART"), "Kontaktart");
    LimitEditToColumn(edKontaktdaten, lengths.value("KONTAKTDATEN"), "Eintrag");
    const bool found = LoadContact(id);
    // The ID that btDeleteClick deletes. It is -1 for a new entry, for which the delete button is
    // hidden.
    FID = found ? KVKontakt->ID : -1;
    if (found) {
        lbHeader->setText("Kontakt ändern");
        // On an editable combo box this sets the text even if it is not in the list, so a kind of
        // the user's own survives.
        cbKontaktart->setCurrentText(KVKontakt->Kontaktart);
        edKontaktdaten->setText(KVKontakt->Kontaktdaten);
    } else {
        lbHeader->setText("Neuen Kontakt einfügen");
        cbKontaktart->setCurrentIndex(0);
        edKontaktdaten->clear();
    }
    btDelete->setVisible(found);
    // textChanged is emitted only when the text really changes; clearing an empty field does not
    // raise it, so the button state is set here once.
    btSpeichern->setEnabled(!edKontaktdaten->text().isEmpty());
    if (ui::ExecDialog(*this) != QDialog::Accepted || FDeleted)
        return -1;
    const QString text = edKontaktdaten->text();
    if (text.isEmpty())
        return -1;
    SaveContact(pid, cbKontaktart->currentText(), text);
    // A new entry has no ID before saving, so the ID is looked up afterwards by address and text.
    return FindContact(pid, text);
}

void TfrmKVKontakt_Daten::btDeleteClick()
{
    QMessageBox box(QMessageBox::Question, KVProg ? KVProg->PName : QString(), "Möchten Sie den Kontakt löschen?",
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("MessageBox");
    // Any answer but Yes returns to the open dialog with the entry untouched.
    if (ui::ExecDialog(box) != QMessageBox::Yes)
        return;
    // Takes effect at once; "Abbrechen" cannot bring the entry back.
    DeleteContact(FID);
    FDeleted = true;
    reject();
}
