// Search and replace in addresses.
#include "program/dialogs/fDLGSuchenErsetzenDB.h"

#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Sound.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/ColumnLimits.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Replaces one value of a chosen address field by another in all matching rows of the table
// Adressen. Execute loads the column lengths and presets the field; from then on a change of field
// or values goes through UpdateEnabling, and a change of field also through LimitToField.
// btAusfuehrenClick asks for confirmation, builds one UPDATE from the inputs and runs it on the
// data module's shared query. Values enter the statement as text literals with doubled quotes, so
// O'Neil becomes 'O''Neil'.
QString Quoted(const QString& value)
{
    return "'" + QString(value).replace("'", "''") + "'";
}

} // namespace

TfrmDLGSuchenErsetzenDB::TfrmDLGSuchenErsetzenDB(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDLGSuchenErsetzenDB");
    setWindowTitle(" Suchen und Ersetzen");
    auto* heading = new QLabel("Daten ändern", this);
    heading->setObjectName("lbTop_left");
    ui::SetBold(heading);
    cbFeldname = new QComboBox(this);
    cbFeldname->setObjectName("cbFeldname");
    cbFeldname->setToolTip("Feldname aus Liste auswählen");
    // Index 0 is the placeholder, so an index of 1 or more means a real field. The other entries
    // serve as column names in the UPDATE and, in upper case, as keys of FLengths, so they must
    // match the columns of Adressen.
    cbFeldname->addItems({"<Auswahl>", "Kategorie", "Name1", "Name2", "Name3", "Strasse", "HausNr", "Staat", "PLZ",
                          "Ort", "Ortsteil", "Telefon1", "Telefon2", "Telefon3", "Fax", "EMail", "Internet",
                          "Geschlecht", "Anrede", "Briefanrede", "Bank", "IBAN", "BIC"});
    cbFeldname->setMaxVisibleItems(25);
    eDatenAlt = new QLineEdit(this);
    eDatenAlt->setObjectName("eDatenAlt");
    eDatenNeu = new QLineEdit(this);
    eDatenNeu->setObjectName("eDatenNeu");
    lbHinweis = new QLabel(this);
    lbHinweis->setObjectName("lbHinweis");
    btAusfuehren = new QPushButton(" Ausführen", this);
    btAusfuehren->setObjectName("btAusfuehren");
    btAusfuehren->setEnabled(false);
    btSchliessen = new QPushButton(" Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    btSchliessen->setToolTip("Fenster schließen");
    auto* form = new QFormLayout;
    form->addRow("Feld:", cbFeldname);
    form->addRow("Suchen nach:", eDatenAlt);
    form->addRow("Ersetzen durch:", eDatenNeu);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbHinweis, 1);
    buttons->addWidget(btAusfuehren);
    buttons->addWidget(btSchliessen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(460, 200);
    connect(cbFeldname, &QComboBox::currentIndexChanged, this, &TfrmDLGSuchenErsetzenDB::UpdateEnabling);
    connect(cbFeldname, &QComboBox::currentIndexChanged, this, &TfrmDLGSuchenErsetzenDB::LimitToField);
    // activated comes from a choice by the user, not from setCurrentIndex, so presetting the field
    // in Execute does not move the focus.
    connect(cbFeldname, &QComboBox::activated, this, [this](int) { eDatenAlt->setFocus(); });
    connect(eDatenAlt, &QLineEdit::textChanged, this, &TfrmDLGSuchenErsetzenDB::UpdateEnabling);
    connect(eDatenNeu, &QLineEdit::textChanged, this, &TfrmDLGSuchenErsetzenDB::UpdateEnabling);
    connect(btAusfuehren, &QPushButton::clicked, this, &TfrmDLGSuchenErsetzenDB::btAusfuehrenClick);
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmDLGSuchenErsetzenDB::Execute(const QString& aFeld)
{
    setWindowTitle(QApplication::applicationDisplayName());
    lbHinweis->clear();
    // Loaded before the field is set, because the index change already runs LimitToField, which
    // reads these lengths.
    FLengths = TableTextLengths("Adressen");
    // A name that is not in the list gives index -1, which the tests for 1 or more treat like the
    // placeholder.
    cbFeldname->setCurrentIndex(aFeld.isEmpty() ? 0 : cbFeldname->findText(aFeld));
    // Needed although the index change calls it too: when the index stays the same there is no
    // signal, and the newly loaded lengths would not be applied.
    LimitToField();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

void TfrmDLGSuchenErsetzenDB::UpdateEnabling()
{
    // Equal values would change nothing. An empty search value is allowed if the new one is not
    // empty; it then looks for fields that hold an empty text.
    btAusfuehren->setEnabled(cbFeldname->currentIndex() >= 1 && eDatenAlt->text() != eDatenNeu->text());
    // The number of changed records belongs to the previous run, so it goes as soon as an input
    // changes.
    lbHinweis->clear();
}

// Both values take no more characters than the chosen column holds: a
// longer new value would be stored cut, a longer search value finds nothing.
void TfrmDLGSuchenErsetzenDB::LimitToField()
{
    const QString field = cbFeldname->currentIndex() >= 1 ? cbFeldname->currentText() : QString();
    // A column that is not in FLengths also gives 0, the same limit as no field at all.
    const int limit = field.isEmpty() ? 0 : FLengths.value(field.toUpper());
    LimitEditToColumn(eDatenAlt, limit, field);
    LimitEditToColumn(eDatenNeu, limit, field);
}

void TfrmDLGSuchenErsetzenDB::btAusfuehrenClick()
{
    if (KVProg->ReadOnly) {
        ui::ShowPlainMessage("Die Datenbank ist schreibgeschützt. Veränderungen sind zur Zeit nicht möglich.", this);
        return;
    }
    setWindowTitle(QApplication::applicationDisplayName());
    const QString field = cbFeldname->currentText();
    const QString before = eDatenAlt->text(), after = eDatenNeu->text();
    // The answer 1 stands for the first button, "Ausführen"; any other result leaves the data
    // untouched.
    if (AskTwoButtons(this, "Daten ändern",
                      "Bei allen Adressen wird im Feld <b>" + field + "</b>" + " der Wert <b>" + before +
                          "</b> durch den Wert <b>" + after + "</b> ersetzt.<br><br>" +
                          "<b>Dieser Vorgang kann nicht rückgängig gemacht werden. Erstellen Sie vorher eine "
                          "aktuelle Datensicherung. (Datei>Datensicherung>Sichern)</b>",
                      "Ausführen", "Abbrechen") != 1)
        return;
    // Replacing "Koeln" by "Köln" in Ort gives SET Ort='Köln' WHERE Ort='Koeln'. The whole field
    // is compared, so "Koeln-Deutz" does not match.
    QString assignment = "SET " + field + "=" + Quoted(after);
    // A lone "*" as search value leaves out the WHERE, so the field is overwritten in all
    // addresses, whatever it held.
    if (before != "*")
        assignment += " WHERE " + field + "=" + Quoted(before);
    btAusfuehren->setEnabled(false);
    btSchliessen->setEnabled(false);
    // This query object belongs to the data module, so it is closed before use and again
    // afterwards, on failure too.
    TQUELDAQuery& q = *dmData->Qy;
    std::int32_t rows = 0;
    try {
        q.Close();
        KVQuerySetSQL(q, "UPDATE Adressen\n" + assignment);
        q.ExecSQL();
        rows = KVQueryRowsAffected(q);
        ui::Beep();
        q.Close();
    } catch (...) {
        q.Close();
        // Both buttons must work again before the exception leaves, or the form would stay locked
        // after a failed statement.
        btAusfuehren->setEnabled(true);
        btSchliessen->setEnabled(true);
        throw;
    }
    btAusfuehren->setEnabled(true);
    btSchliessen->setEnabled(true);
    ui::PlayWaveResource("signal", false);
    lbHinweis->setText(QString::number(rows) + " Datensätze geändert");
    // Stays disabled after a successful run so that the same replacement is not started twice; the
    // next change of an input lets UpdateEnabling decide again.
    btAusfuehren->setEnabled(false);
}
