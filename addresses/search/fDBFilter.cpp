// List filter dialog and its clause.
#include "addresses/search/fDBFilter.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Turns the conditions of the list filter dialog into one clause for the address list's statement.
// execute() fills the three value lists from the open book, runs the dialog and on OK stores the
// result of BuildFilterSQL() in SQLStr. The clause opens with a WHERE line, preceded by joins when
// a group is chosen, so that the further conditions can simply be appended with AND. Typed and
// chosen values pass through FilterQuoted(), column names come from FreeColumns().
// FilterBeschreibung lives outside the dialog and is changed both by building the clause and by
// the button that clears the filter.
QString FilterQuoted(const QString& text)
{
    QString doubled = text;
    // Doubling comes before the outer quotes are added, or those would be doubled too: O'Neil
    // becomes 'O''Neil'.
    doubled.replace("'", "''");
    return "'" + doubled + "'";
}

namespace {

// A list's choice, empty for the "<alle>" item (and for no choice).
QString FilterChoice(const QComboBox* list)
{
    const QString text = list->currentIndex() >= 0 ? list->currentText() : QString();
    return text == "<alle>" ? QString() : text;
}

// A field's text, empty when it is exactly "--".
QString FilterField(const QLineEdit* field)
{
    // The text is not trimmed: a trailing blank becomes part of the comparison, and "---" is an
    // ordinary search text.
    const QString text = field->text();
    return text == "--" ? QString() : text;
}

QComboBox* FilterList(QWidget* owner, const char* name)
{
    auto* list = new QComboBox(owner);
    list->setObjectName(name);
    list->setEditable(false);   // a drop-down list without free text
    return list;
}

QLineEdit* FilterEdit(QWidget* owner, const char* name)
{
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    return edit;
}

QCheckBox* FilterCheck(QWidget* owner, const char* caption, const char* name)
{
    auto* box = new QCheckBox(caption, owner);
    box->setObjectName(name);
    return box;
}

} // namespace

const QStringList& TfrmDBFilter::FreeColumns()
{
    // These names go into the clause unquoted, so each entry except "--" must be a column of
    // Adressen.
    static const QStringList columns{"--",       "Anrede",   "Name1", "Name2",    "Name3",   "Staat",
                                     "Ortsteil", "HausNr",   "Telefon1", "Telefon2", "Telefon3", "Fax",
                                     "EMail",    "Internet", "KundenNr", "IBAN",  "BIC",      "BLZ",
                                     "Bank",     "KontoInhaber", "KontoNr", "ID"};
    return columns;
}

TfrmDBFilter::TfrmDBFilter(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDBFilter");
    setWindowTitle(" Adressbuch");
    resize(452, 572);

    auto* heading = new QLabel("Datenfilter", this);
    heading->setObjectName("lbTitel");
    ui::SetBold(heading);
    auto* info = new QLabel("Nur Adressen auflisten, die folgende Bedingungen erfüllen:", this);
    info->setObjectName("lbInfo");

    cbGruppe = FilterList(this, "cbGruppe");
    cbMarkiert = FilterCheck(this, " Markierte Adressen [M]", "cbMarkiert");
    cbKategorie = FilterList(this, "cbKategorie");
    ePLZ = FilterEdit(this, "ePLZ");
    ePLZ->setMaximumWidth(80);
    eOrt = FilterEdit(this, "eOrt");
    eOrtsteil = FilterEdit(this, "eOrtsteil");
    eStrasse = FilterEdit(this, "eStrasse");
    eTelefon = FilterEdit(this, "eTelefon");
    cbGeschlecht = FilterList(this, "cbGeschlecht");

    auto* form = new QFormLayout;
    form->addRow("Gruppe", cbGruppe);
    form->addRow(QString(), cbMarkiert);
    form->addRow("Kategorie", cbKategorie);
    auto* place = new QHBoxLayout;
    place->addWidget(ePLZ);
    place->addWidget(eOrt, 1);
    form->addRow("PLZ / Ort", place);
    form->addRow("Ortsteil", eOrtsteil);
    form->addRow("Straße", eStrasse);
    form->addRow("Telefon", eTelefon);

    auto* free = new QGridLayout;
    for (int i = 0; i < 3; ++i) {
        // The object names count from 1, the arrays from 0: cbFeld[0] is named "cbFeld1". The
        // temporary string lives until the call returns, and setObjectName() keeps a copy of its
        // own.
        cbFeld[i] = FilterList(this, ("cbFeld" + std::to_string(i + 1)).c_str());
        cbFeld[i]->addItems(FreeColumns());
        cbFeld[i]->setCurrentIndex(-1);   // no column chosen at first
        eFeld[i] = FilterEdit(this, ("eFeld" + std::to_string(i + 1)).c_str());
        free->addWidget(cbFeld[i], i, 0);
        free->addWidget(eFeld[i], i, 1);
    }
    cbEMail = FilterCheck(this, " E-Mail-Adresse", "cbEMail");
    cbInternet = FilterCheck(this, " Internetadresse", "cbInternet");
    cbGeburtstag = FilterCheck(this, " Angabe Geburtstag", "cbGeburtstag");
    auto* sex = new QFormLayout;
    sex->addRow("Geschlecht", cbGeschlecht);

    btFilterLoeschen = new QPushButton("Filter löschen", this);
    btFilterLoeschen->setObjectName("btFilterLoeschen");
    btFilterLoeschen->setAutoDefault(false);
    connect(btFilterLoeschen, &QPushButton::clicked, this, &TfrmDBFilter::btFilterLoeschenClick);
    btOK = new QPushButton("&OK", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setAutoDefault(false);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btFilterLoeschen);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btAbbrechen);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(info);
    layout->addLayout(form);
    layout->addLayout(free);
    layout->addWidget(cbEMail);
    layout->addWidget(cbInternet);
    layout->addWidget(cbGeburtstag);
    layout->addLayout(sex);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

bool TfrmDBFilter::execute()
{
    QStringList values;
    // Read on every run, so the lists show the values of the book now open. "<alle>" is expected
    // at index 0, which is selected below and which FilterChoice() turns into no condition.
    LoadDistinctValues("Adressen", "Kategorie", values, "<alle>", false);
    cbKategorie->clear();
    cbKategorie->addItems(values);
    LoadDistinctValues("Adressen", "Geschlecht", values, "<alle>", false);
    cbGeschlecht->clear();
    cbGeschlecht->addItems(values);
    LoadDistinctValues("PGruppen", "Bezeichnung", values, "<alle>", false);
    cbGruppe->clear();
    cbGruppe->addItems(values);
    cbKategorie->setCurrentIndex(0);
    cbGeschlecht->setCurrentIndex(0);
    cbGruppe->setCurrentIndex(0);
    if (ui::ExecDialog(*this) == QDialog::Accepted) {
        SQLStr = BuildFilterSQL();
        return true;
    }
    SQLStr.clear();
    return false;
}

QString TfrmDBFilter::BuildFilterSQL()
{
    FilterBeschreibung.clear();
    QStringList lines;
    const QString group = FilterChoice(cbGruppe);
    // The joins have to stand before WHERE. PGruppen_MB links an address (PID) to a group (GID),
    // and PGruppen supplies the name that is compared.
    if (!group.isEmpty()) {
        lines << "JOIN PGruppen_MB g ON (a.AID=g.PID)"
              << "JOIN PGruppen p ON (g.GID=p.ID)"
              << "WHERE p.Bezeichnung = " + FilterQuoted(group);
    } else {
        // Without a group this line supplies the WHERE that the AND lines below need in front of
        // them.
        lines << "WHERE a.ID IS Not Null";
    }
    if (cbMarkiert->isChecked())
        lines << "AND a.M0=True";
    const QString category = FilterChoice(cbKategorie);
    if (!category.isEmpty())
        lines << "AND a.Kategorie = " + FilterQuoted(category);
    if (const QString t = FilterField(eOrt); !t.isEmpty())
        lines << "AND a.Ort=" + FilterQuoted(t);
    if (const QString t = FilterField(eOrtsteil); !t.isEmpty())
        lines << "AND a.Ortsteil=" + FilterQuoted(t);
    // Postcode and street match by their beginning, so "80" gives LIKE '80%' and finds 80331;
    // place and district must match as a whole.
    if (const QString t = FilterField(ePLZ); !t.isEmpty())
        lines << "AND a.PLZ LIKE " + FilterQuoted(t + "%");
    if (const QString t = FilterField(eStrasse); !t.isEmpty())
        lines << "AND a.Strasse LIKE " + FilterQuoted(t + "%");
    if (const QString t = FilterField(eTelefon); !t.isEmpty()) {
        // The brackets are needed because AND binds more tightly than OR: without them a match in
        // Telefon2 would list an address that fails the other conditions.
        lines << "AND (a.Telefon1=" + FilterQuoted(t) << "OR a.Telefon2=" + FilterQuoted(t)
              << "OR a.Telefon3=" + FilterQuoted(t) + ")";
    }
    for (int i = 0; i < 3; ++i) {
        // Only a column of the fixed list reaches the clause: the lists take
        // no free text, and anything else (no choice included) adds nothing.
        const QString column = cbFeld[i]->currentIndex() >= 0 ? cbFeld[i]->currentText() : QString();
        // "Bank" with the text Nordbank gives AND a.Bank='Nordbank'. The value bypasses
        // FilterField(), so a chosen column with an empty text is compared with '' and "--" is
        // taken literally.
        if (column != "--" && FreeColumns().contains(column))
            lines << "AND a." + column + "=" + FilterQuoted(eFeld[i]->text());
    }
    if (cbEMail->isChecked())
        lines << "AND a.EMail<>''";
    if (cbInternet->isChecked())
        lines << "AND a.Internet<>''";
    if (cbGeburtstag->isChecked())
        lines << "AND a.Geburtstag IS NOT NULL";
    const QString sex = FilterChoice(cbGeschlecht);
    if (!sex.isEmpty())
        lines << "AND a.Geschlecht=" + FilterQuoted(sex);
    // A single line is the bare WHERE, which means no filter. A group alone already gives three
    // lines and counts as one.
    if (lines.size() > 1)
        FilterBeschreibung = "- Auswahl -";
    QString clause;
    // The last line ends with CR LF as well, so text that follows the clause in the statement
    // starts on a line of its own.
    for (const QString& line : lines)
        clause += line + "\r\n";
    return clause;
}

void TfrmDBFilter::btFilterLoeschenClick()
{
    for (QLineEdit* edit : {eOrt, eOrtsteil, ePLZ, eStrasse, eTelefon, eFeld[0], eFeld[1], eFeld[2]})
        edit->clear();
    // Index 0 is "<alle>" in the value lists and "--" in the column lists, so each stands for no
    // condition; a list without entries gets -1.
    for (QComboBox* list : {cbGruppe, cbKategorie, cbGeschlecht, cbFeld[0], cbFeld[1], cbFeld[2]})
        list->setCurrentIndex(list->count() > 0 ? 0 : -1);
    for (QCheckBox* box : {cbMarkiert, cbEMail, cbInternet, cbGeburtstag})
        box->setChecked(false);
    // The dialog stays open. The cleared filter reaches SQLStr only with OK, as the single line
    // without conditions.
    FilterBeschreibung.clear();
}
