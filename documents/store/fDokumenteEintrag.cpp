// Properties dialog of a stored document.
#include "documents/store/fDokumenteEintrag.h"

#include "program/core/Kvdate.h"
#include "program/core/KVMessages.h"
#include "program/data/ColumnLimits.h"
#include "documents/store/KVDokument.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "platform/rtl/Clock.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The insert policy concerns entries the user adds by typing; the values from the store are sorted
// by FillKeepingText before they are added.
QComboBox* SortedEditableCombo(QWidget* parent, const char* name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::InsertAlphabetically);
    box->setMaxVisibleItems(20);
    return box;
}

// The store's distinct values of a column, keeping the text shown.
void FillKeepingText(QComboBox* box, const QString& column)
{
    // Read before clear(), which also empties the edit field of an editable box.
    const QString text = box->currentText();
    QStringList values;
    // Without the document store the list stays empty, and the box still takes typed text.
    if (KVDokumente)
        KVDokumente->DatenfeldToStrings(column, values, "<kein Leerstring>");
    // Ignoring case keeps "privat" between "Brief" and "Rechnung"; a plain sort would put it after
    // all capitalised words.
    values.sort(Qt::CaseInsensitive);
    box->clear();
    box->addItems(values);
    // Adding to an empty box selects its first entry, which would pass for the user's choice.
    // Dropping the selection clears the edit field as well, so the kept text has to be set after
    // it.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

} // namespace

TfrmDokumenteEintrag::TfrmDokumenteEintrag(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDokumenteEintrag");
    lbPIDName = new QLabel(this);
    lbPIDName->setObjectName("lbPIDName");
    ui::SetBold(lbPIDName);
    lbTitel = new QLabel(this);
    lbTitel->setObjectName("lbTitel");
    lbDocType = new QLabel(this);
    lbDocType->setObjectName("lbDocType");
    eDatum = new QDateEdit(this);
    eDatum->setObjectName("eDatum");
    eDatum->setDisplayFormat("dd.MM.yyyy");
    eDatum->setCalendarPopup(true);
    eDatum->setToolTip("Erstellungsdatum des Dokuments");
    eBezeichnung = new QLineEdit(this);
    eBezeichnung->setObjectName("eBezeichnung");
    eBemerkung = new QPlainTextEdit(this);
    eBemerkung->setObjectName("eBemerkung");
    eKategorie = SortedEditableCombo(this, "eKategorie");
    eBearbeiter = SortedEditableCombo(this, "eBearbeiter");
    eTermin = new QLineEdit(this);
    eTermin->setObjectName("eTermin");
    eTermin->setPlaceholderText("TT.MM.JJJJ");
    btDatum = new QPushButton("...", this);
    btDatum->setObjectName("btDatum");
    // Push buttons in a dialog are auto-default, so Enter could trigger this one while it has the
    // focus. It is switched off here and on the help and cancel buttons, which leaves Enter to
    // btnOK.
    btDatum->setAutoDefault(false);
    lbDatumB = new QLabel(this);
    lbDatumB->setObjectName("lbDatumB");
    lbDatumB->setToolTip("letzte Änderung");
    cbStatus = new QComboBox(this);
    cbStatus->setObjectName("cbStatus");
    cbStatus->addItems({"0", "1", "2", "3", "4"});
    // The box is in no layout; unless hidden it would lie over the dialog's top left corner.
    cbStatus->hide();
    btHelp = new QPushButton("?", this);
    btHelp->setObjectName("btHelp");
    btHelp->setAutoDefault(false);
    btnOK = new QPushButton("Speichern", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    // Disabled until UpdateOK finds a title.
    btnOK->setEnabled(false);
    btnOK->setToolTip("Das Dokument wird in der Dokumentensammlung gespeichert");
    btnCancel = new QPushButton("Abbrechen", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    // Title, category and editor take what their columns of the
    // collection hold, so what the user sees is what is stored.
    const QHash<QString, int> lengths = TableTextLengths("Dokumente");
    LimitEditToColumn(eBezeichnung, lengths.value("BEZEICHNUNG"), "Bezeichnung");
    LimitEditToColumn(eKategorie->lineEdit(), lengths.value("KATEGORIE"), "Kategorie");
    // This box is measured by the column ERSTELLER, the same one execute fills its list from.
    LimitEditToColumn(eBearbeiter->lineEdit(), lengths.value("ERSTELLER"), "Bearbeitet von");

    auto* termin = new QHBoxLayout;
    termin->addWidget(eTermin, 1);
    termin->addWidget(btDatum);
    auto* kategorie = new QHBoxLayout;
    kategorie->addWidget(eKategorie, 1);
    kategorie->addWidget(btHelp);
    auto* form = new QFormLayout;
    form->addRow("Typ", lbDocType);
    form->addRow("Datum", eDatum);
    form->addRow("Bezeichnung", eBezeichnung);
    form->addRow("Bemerkung", eBemerkung);
    form->addRow("Kategorie", kategorie);
    form->addRow("Bearbeitet von", eBearbeiter);
    form->addRow("Termin", termin);
    form->addRow("letzte Änderung", lbDatumB);
    auto* footer = new QLabel(
        "Das Dokument wird unter der angegebenen Bezeichnung in der Dokumentensammlung  gespeichert.", this);
    footer->setObjectName("lbFooter");
    footer->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbPIDName);
    layout->addWidget(lbTitel);
    layout->addLayout(form);
    layout->addWidget(footer);
    layout->addLayout(buttons);
    resize(520, 480);

    connect(eBezeichnung, &QLineEdit::textChanged, this, &TfrmDokumenteEintrag::UpdateOK);
    connect(eTermin, &QLineEdit::textChanged, this, &TfrmDokumenteEintrag::UpdateOK);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btHelp, &QPushButton::clicked, this, &TfrmDokumenteEintrag::btHelpClick);
    // The picker starts at the date already typed, or at today when the field yields no date (a
    // value below 1). The field is rewritten only for a result above -1.
    connect(btDatum, &QPushButton::clicked, this, [this] {
        rtl::TDateTime start = TextToDate(eTermin->text());
        if (start < 1)
            start = rtl::Today();
        const rtl::TDateTime chosen = PickDate(this, start);
        // DateToText takes "mm" for the month, unlike the Qt format of eDatum, where the month is
        // "MM".
        if (chosen > -1)
            eTermin->setText(DateToText("dd.mm.yyyy", chosen));
    });
}

// Values below 1 mean no date and become today, among them 0, the default of the dates in
// TKVDokument.
void TfrmDokumenteEintrag::SetDatum(rtl::TDateTime date)
{
    if (date < 1)
        date = rtl::Today();
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date, y, m, d);
    eDatum->setDate(QDate(y, m, d));
}

// Gives back the day alone: a time of day in the value passed to SetDatum is lost, as the field
// holds only a QDate.
rtl::TDateTime TfrmDokumenteEintrag::Datum() const
{
    const QDate d = eDatum->date();
    return rtl::EncodeDate(d.year(), d.month(), d.day());
}

// Callers set the fields first and read them after true. Both lists are read from the store again
// on each call, so categories and editors saved meanwhile appear, and text set beforehand survives
// the refill.
bool TfrmDokumenteEintrag::execute()
{
    setWindowTitle(" Dokumentensammlung ");
    FillKeepingText(eKategorie, "Kategorie");
    FillKeepingText(eBearbeiter, "Ersteller");
    if (eDatum->date() == eDatum->minimumDate())
        SetDatum(rtl::Today());
    // Sets the button for the title as it stands now, even if the text has not changed since the
    // constructor disabled the button.
    UpdateOK();
    eBezeichnung->setFocus();
    if (ui::ExecDialog(*this) == QDialog::Accepted)
        return true;
    // After a cancel the title is empty, while the other fields keep what was typed. Clearing a
    // filled title also disables btnOK through textChanged.
    eBezeichnung->clear();
    return false;
}

void TfrmDokumenteEintrag::UpdateOK()
{
    // An empty title blocks saving, since the document is stored under it.
    btnOK->setEnabled(!eBezeichnung->text().isEmpty());
}

void TfrmDokumenteEintrag::btHelpClick()
{
    ShowMessageBox(this, "Dokumente einer Kategorie zuordnen",
                   "Wenn Sie die eingetragenen Dokumente einer <b>Kategorie</b> zuordnen, können Sie später in der "
                   "Dokumentenverwaltung alle gleichartigen Dokumente einer Kategorie sehr einfach herausfiltern."
                   "<br><br>Wählen Sie eine vorhandene Kategorie aus der Liste aus oder tragen Sie einfach den Namen "
                   "einer neuen Kategorie von Hand in das Feld ein.",
                   "I");
}
