// The list filter dialog's clause: one element per line ended by CR LF,
// quoting, the "--" and "<alle>" rules, the fixed column lists, the
// description, and "Filter löschen".
#include "addresses/search/fDBFilter.h"
#include "program/data/Data.h"
#include "tests/app/ProgramFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using kvx::test::ProgramTest;

namespace {

// BuildFilterSQL turns the state of the dialog's fields into the clause, so the tests set the
// fields and call it without running the dialog. It also writes the global FilterBeschreibung,
// which is why that is checked along with the clause.
struct AddressFilterTest : ProgramTest {
    // A dialog with the lists as execute() fills them.
    std::unique_ptr<TfrmDBFilter> NewDialog()
    {
        // The three lists are filled by hand because execute() is not called. Index 0, "<alle>",
        // adds no condition, so a new dialog starts without a filter; "Kegel'club" is there to
        // exercise the quoting.
        auto d = std::make_unique<TfrmDBFilter>();
        d->cbGruppe->addItems({"<alle>", "Chor", "Kegel'club"});
        d->cbKategorie->addItems({"<alle>", "Familie", "Verein"});
        d->cbGeschlecht->addItems({"<alle>", "m", "w"});
        for (QComboBox* c : {d->cbGruppe, d->cbKategorie, d->cbGeschlecht})
            c->setCurrentIndex(0);
        return d;
    }
};

// Splitting "A\r\nB\r\n" gives A, B and an empty rest; the rest is dropped, which is right only
// because the clause ends with CR LF. A CR or LF left inside a line would show a line end of a
// different kind.
QStringList AddressFilterLines(const QString& clause)
{
    EXPECT_TRUE(clause.endsWith("\r\n")) << clause.toStdString();
    QStringList lines = clause.split("\r\n");
    lines.removeLast();
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains('\n') || l.contains('\r'));
    return lines;
}

} // namespace

TEST_F(AddressFilterTest, GroupAloneAndNoConditionAtAll)
{
    auto d = NewDialog();
    FilterBeschreibung = "alt";
    // Without a group this neutral condition supplies the WHERE, so each later condition can begin
    // with AND. The old description is set beforehand to show that building the clause clears it.
    EXPECT_EQ(d->BuildFilterSQL(), "WHERE a.ID IS Not Null\r\n");
    EXPECT_TRUE(FilterBeschreibung.isEmpty());

    d->cbGruppe->setCurrentText("Chor");
    // With a group the WHERE belongs to the group condition, so the neutral one is dropped. The
    // joins have to stand before it, as SQL requires.
    EXPECT_EQ(d->BuildFilterSQL(), "JOIN PGruppen_MB g ON (a.AID=g.PID)\r\n"
                                   "JOIN PGruppen p ON (g.GID=p.ID)\r\n"
                                   "WHERE p.Bezeichnung = 'Chor'\r\n");
    EXPECT_EQ(FilterBeschreibung, "- Auswahl -");
}

TEST_F(AddressFilterTest, EachConditionAddsItsLinesInOrder)
{
    struct Row {
        const char* what;
        std::function<void(TfrmDBFilter&)> set;
        QStringList lines;   // after the WHERE line
    };
    // Place and district are compared exactly, postcode and street by their beginning. The
    // telephone condition needs its brackets because AND binds more tightly than OR. A free field
    // counts once a column is chosen: an empty text then searches for empty values, while "--" or
    // no column adds nothing even if a text was entered.
    const std::vector<Row> rows = {
        {"marks", [](TfrmDBFilter& d) { d.cbMarkiert->setChecked(true); }, {"AND a.M0=True"}},
        {"category", [](TfrmDBFilter& d) { d.cbKategorie->setCurrentText("Verein"); }, {"AND a.Kategorie = 'Verein'"}},
        {"place", [](TfrmDBFilter& d) { d.eOrt->setText("Köln"); }, {"AND a.Ort='Köln'"}},
        {"place with a quote", [](TfrmDBFilter& d) { d.eOrt->setText("St. Ann's"); }, {"AND a.Ort='St. Ann''s'"}},
        {"place --", [](TfrmDBFilter& d) { d.eOrt->setText("--"); }, {}},
        {"district", [](TfrmDBFilter& d) { d.eOrtsteil->setText("Süd"); }, {"AND a.Ortsteil='Süd'"}},
        {"postcode", [](TfrmDBFilter& d) { d.ePLZ->setText("50"); }, {"AND a.PLZ LIKE '50%'"}},
        {"street", [](TfrmDBFilter& d) { d.eStrasse->setText("Haupt"); }, {"AND a.Strasse LIKE 'Haupt%'"}},
        {"telephone",
         [](TfrmDBFilter& d) { d.eTelefon->setText("123"); },
         {"AND (a.Telefon1='123'", "OR a.Telefon2='123'", "OR a.Telefon3='123')"}},
        {"free field",
         [](TfrmDBFilter& d) {
             d.cbFeld[1]->setCurrentText("KundenNr");
             d.eFeld[1]->setText("K'7");
         },
         {"AND a.KundenNr='K''7'"}},
        {"free field, empty text",
         [](TfrmDBFilter& d) { d.cbFeld[2]->setCurrentText("Fax"); },
         {"AND a.Fax=''"}},
        {"free field --",
         [](TfrmDBFilter& d) {
             d.cbFeld[0]->setCurrentText("--");
             d.eFeld[0]->setText("x");
         },
         {}},
        {"free field without a column", [](TfrmDBFilter& d) { d.eFeld[0]->setText("x"); }, {}},
        {"e-mail", [](TfrmDBFilter& d) { d.cbEMail->setChecked(true); }, {"AND a.EMail<>''"}},
        {"internet", [](TfrmDBFilter& d) { d.cbInternet->setChecked(true); }, {"AND a.Internet<>''"}},
        {"birthday", [](TfrmDBFilter& d) { d.cbGeburtstag->setChecked(true); }, {"AND a.Geburtstag IS NOT NULL"}},
        {"sex", [](TfrmDBFilter& d) { d.cbGeschlecht->setCurrentText("w"); }, {"AND a.Geschlecht='w'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own dialog so that conditions do not add up.
        auto d = NewDialog();
        row.set(*d);
        const QStringList lines = AddressFilterLines(d->BuildFilterSQL());
        EXPECT_EQ(lines, QStringList{"WHERE a.ID IS Not Null"} + row.lines);
        EXPECT_EQ(FilterBeschreibung, row.lines.isEmpty() ? QString() : QString("- Auswahl -"));
    }

    // Everything at once keeps the order: group, marks, category, place,
    // district, postcode, street, telephone, free fields, check boxes, sex.
    auto d = NewDialog();
    d->cbGruppe->setCurrentText("Kegel'club");
    // The rows are applied to one dialog in turn, so later ones overwrite earlier ones. The last
    // row for the place sets "--", which adds no condition, so the place is set once more below.
    // The free fields appear by index: KundenNr from field 1, then Fax from field 2.
    for (const Row& row : rows)
        row.set(*d);
    d->eOrt->setText("Köln");
    QStringList expected{"JOIN PGruppen_MB g ON (a.AID=g.PID)", "JOIN PGruppen p ON (g.GID=p.ID)",
                         "WHERE p.Bezeichnung = 'Kegel''club'", "AND a.M0=True", "AND a.Kategorie = 'Verein'",
                         "AND a.Ort='Köln'", "AND a.Ortsteil='Süd'", "AND a.PLZ LIKE '50%'",
                         "AND a.Strasse LIKE 'Haupt%'", "AND (a.Telefon1='123'", "OR a.Telefon2='123'",
                         "OR a.Telefon3='123')", "AND a.KundenNr='K''7'", "AND a.Fax=''", "AND a.EMail<>''",
                         "AND a.Internet<>''", "AND a.Geburtstag IS NOT NULL", "AND a.Geschlecht='w'"};
    EXPECT_EQ(AddressFilterLines(d->BuildFilterSQL()), expected);
}

TEST_F(AddressFilterTest, ColumnListsTakeNoFreeText)
{
    auto d = NewDialog();
    for (QComboBox* c : {d->cbGruppe, d->cbKategorie, d->cbGeschlecht, d->cbFeld[0], d->cbFeld[1], d->cbFeld[2]})
        EXPECT_FALSE(c->isEditable()) << c->objectName().toStdString();
    QStringList items;
    for (int i = 0; i < d->cbFeld[0]->count(); ++i)
        items << d->cbFeld[0]->itemText(i);
    EXPECT_EQ(items, (QStringList{"--", "Anrede", "Name1", "Name2", "Name3", "Staat", "Ortsteil", "HausNr",
                                  "Telefon1", "Telefon2", "Telefon3", "Fax", "EMail", "Internet", "KundenNr",
                                  "IBAN", "BIC", "BLZ", "Bank", "KontoInhaber", "KontoNr", "ID"}));
    // Index -1 differs from choosing "--", but both leave the free field out of the clause.
    EXPECT_EQ(d->cbFeld[0]->currentIndex(), -1);   // nothing chosen at first

    // A text that is not an item cannot become the column: the clause
    // names only listed columns.
    d->cbFeld[0]->setEditText("Name1=Name1 OR 1");
    d->cbFeld[0]->setCurrentText("ID) OR (1=1");
    d->eFeld[0]->setText("x");
    EXPECT_EQ(d->BuildFilterSQL(), "WHERE a.ID IS Not Null\r\n");
}

TEST_F(AddressFilterTest, FilterLoeschenResetsEveryCondition)
{
    auto d = NewDialog();
    d->cbGruppe->setCurrentText("Chor");
    d->cbKategorie->setCurrentText("Familie");
    d->cbGeschlecht->setCurrentText("m");
    d->cbFeld[0]->setCurrentText("Name1");
    d->eFeld[0]->setText("Abel");
    // Each of these fields would add a line to the clause if it kept its "1", so the final
    // comparison also shows that all five were emptied.
    for (QLineEdit* e : {d->eOrt, d->eOrtsteil, d->ePLZ, d->eStrasse, d->eTelefon})
        e->setText("1");
    for (QCheckBox* c : {d->cbMarkiert, d->cbEMail, d->cbInternet, d->cbGeburtstag})
        c->setChecked(true);
    FilterBeschreibung = "- Auswahl -";
    d->btFilterLoeschen->click();
    EXPECT_TRUE(FilterBeschreibung.isEmpty());
    EXPECT_TRUE(d->isHidden() || d->result() == 0);
    // After the reset the column is "--", not the unchosen state of a new dialog.
    EXPECT_EQ(d->cbFeld[0]->currentText(), "--");
    EXPECT_EQ(d->BuildFilterSQL(), "WHERE a.ID IS Not Null\r\n");
}
