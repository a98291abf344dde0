// The settings dialog on an open address book: the page chosen by its
// text, what is stored and how, the composed letterhead lines, the info
// page, the print button's early save and the deletion of all data.
#include "program/settings/fEinstellungen.h"
#include "program/settings/fKVAuswahldatenDBPrint.h"
#include "tests/app/EditBookFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

struct EinstellungenTest : EditBookTest {
    void TearDown() override
    {
        // The handler is static and the print test stores a lambda in it that refers to a local
        // list, so it has to be cleared before that list's test is forgotten; otherwise a later
        // print click would call into a dead object instead of showing the print dialog.
        TfrmEinstellungen::OnAuswahldatenPrint = nullptr;
        EditBookTest::TearDown();
    }
};

// The cast to a reference throws std::bad_cast when another dialog is on top, so a test never
// reads fields of the wrong class.
TfrmEinstellungen& EinstellungenOf(QDialog& d)
{
    return dynamic_cast<TfrmEinstellungen&>(d);
}

} // namespace

TEST_F(EinstellungenTest, PageTextChoosesThePage)
{
    // The text is matched with its case: "INFO" opens the Info page, while "info" is unknown and
    // falls back to "Allgemein", just as the empty text does.
    const struct {
        const char* text;
        const char* page;
    } cases[] = {{"INFO", "Info"}, {"DRUCK", "Druck"}, {"", "Allgemein"}, {"info", "Allgemein"}};
    for (const auto& c : cases) {
        // The answer must be queued before the call that shows the dialog, because that call
        // returns only once the dialog is closed. Rejecting it is what makes DLGEinstellungen
        // return false.
        host.Expect("TfrmEinstellungen", ScriptedDialogHost::Inspect(
                                             [&](QDialog& d) {
                                                 QTabWidget* t = EinstellungenOf(d).pgcEinstellungen;
                                                 EXPECT_EQ(t->tabText(t->currentIndex()), c.page) << c.text;
                                                 EXPECT_EQ(d.windowTitle(), " Programmeinstellungen");
                                             },
                                             ScriptedDialogHost::Reject()));
        EXPECT_FALSE(DLGEinstellungen(nullptr, c.text));
    }
}

TEST_F(EinstellungenTest, SavedValuesAreTrimmedAndTheCountryUpperCased)
{
    host.Expect("TfrmEinstellungen", [](QDialog& d) {
        auto& e = EinstellungenOf(d);
        // Blanks go on both sides and the case is raised: " de " is stored as "DE".
        e.edLand->setText(" de ");
        e.edName1->setText("  TV Muster ");
        // The text is typed into the combo box's edit line, so it need not be one of its entries;
        // it is trimmed like the plain fields.
        e.edBenutzerArt->setEditText(" Verein");
        e.edBriefkopfZ2->setText("  Zeile 2");   // letterhead lines stay as typed
        // The remark keeps its leading blank and its line break; it is read back below with
        // ReadDBTXT, not with ReadDBString.
        e.eBemerkung->setPlainText(" Notiz\nZeile 2");
        e.cbGeburtstagshinweis->setChecked(false);
        return ScriptedDialogHost::ClickButton("btOK")(d);
    });
    EXPECT_TRUE(DLGEinstellungen(nullptr, ""));
    EXPECT_EQ(Value("SELECT VS FROM Einstellungen WHERE Kategorie='ADRESSBUCH' AND Name='Staat'"), "DE");
    // The row above shows the value in the table; from here on the loaded book object is checked,
    // which OK has to bring up to date as well.
    EXPECT_EQ(KVAdressbuch->Staat, "DE");
    EXPECT_EQ(KVAdressbuch->Name1, "TV Muster");
    EXPECT_EQ(KVAdressbuch->Art, "Verein");
    EXPECT_EQ(KVAdressbuch->BriefkopfZeile2, "  Zeile 2");
    EXPECT_FALSE(KVAdressbuch->Geburtstagshinweis);
    EXPECT_EQ(KVOptions->ReadDBTXT("ADRESSBUCH", "Bemerkung", "d"), " Notiz\nZeile 2");

    // Cancelling stores nothing; the dialog shows what was stored.
    host.Expect("TfrmEinstellungen", [](QDialog& d) {
        auto& e = EinstellungenOf(d);
        EXPECT_EQ(e.edLand->text(), "DE");
        EXPECT_EQ(e.eBemerkung->toPlainText(), " Notiz\nZeile 2");
        EXPECT_FALSE(e.cbGeburtstagshinweis->isChecked());
        // This edit must be lost: the dialog ends as rejected, and the stored country is still
        // "DE" afterwards.
        e.edLand->setText("at");
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(DLGEinstellungen(nullptr, "INFO"));
    EXPECT_EQ(Value("SELECT VS FROM Einstellungen WHERE Kategorie='ADRESSBUCH' AND Name='Staat'"), "DE");
}

// The book's data are stored as texts of the settings table (250
// characters): no field takes more, so nothing typed is cut by the write;
// country and postcode take 8.
TEST_F(EinstellungenTest, FieldsTakeWhatTheirStoredTextHolds)
{
    host.Expect("TfrmEinstellungen", [](QDialog& d) {
        auto& e = EinstellungenOf(d);
        // A combo box's limit sits on its inner line edit, so that is what is measured for the two
        // combo boxes.
        const struct {
            QLineEdit* edit;
            int length;
        } fields[] = {{e.edName1, 250}, {e.edBriefkopfZ1, 250}, {e.edBenutzerArt->lineEdit(), 250},
                      {e.cbBriefUnterschrift->lineEdit(), 250}, {e.edLand, 8}, {e.edPLZ, 8}};
        for (const auto& f : fields)
            EXPECT_EQ(f.edit->maxLength(), f.length) << f.edit->objectName().toStdString();
        // Key presses take the way of real typing. Of the 260 characters the last ten find the
        // field full and are refused, which leaves 250.
        for (int i = 0; i < 260; ++i) {
            // "ü" is one QChar but two bytes in UTF-8, so the 250 stored below show that the limit
            // counts characters and not bytes.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(u'ü')));
            QApplication::sendEvent(e.edName1, &press);
        }
        return ScriptedDialogHost::ClickButton("btOK")(d);
    });
    EXPECT_TRUE(DLGEinstellungen(nullptr, ""));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Value("SELECT VS FROM Einstellungen WHERE Kategorie='ADRESSBUCH' AND Name='Name1'"),
              QString(250, QChar(u'ü')));
}

TEST_F(EinstellungenTest, PageChangeComposesEmptyLetterheadLines)
{
    // A filled street and a filled postcode each bring their own " • " in front, even when nothing
    // precedes them, hence " • 53111". The town follows after a blank, which is left out when the
    // town stands alone: "Bonn".
    const struct {
        const char* name, *street, *plz, *town, *line;
    } cases[] = {
        {"TV Muster", "Weg 1", "53111", "Bonn", "TV Muster • Weg 1 • 53111 Bonn"},
        {"", "Weg 1", "53111", "Bonn", " • Weg 1 • 53111 Bonn"},
        {"TV Muster", "", "", "Bonn", "TV Muster Bonn"},
        {"", "", "", "Bonn", "Bonn"},
        {"", "", "53111", "", " • 53111"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh dialog: a letterhead line is composed only while it is empty, so
        // a reused one would keep the first case's text.
        TfrmEinstellungen e;
        e.edName1->setText(c.name);
        e.edstrasse->setText(c.street);
        e.edPLZ->setText(c.plz);
        e.edOrt->setText(c.town);
        // The switch of the page composes the lines, so the four address fields have to be filled
        // before it.
        e.pgcEinstellungen->setCurrentWidget(e.tsDruck);
        EXPECT_EQ(e.edAdresszeile->text(), c.line);
        // The first letterhead line takes the name alone and stays empty without one.
        EXPECT_EQ(e.edBriefkopfZ1->text(), c.name);
    }
    // Lines already filled stay.
    TfrmEinstellungen e;
    e.edName1->setText("Neu");
    e.edBriefkopfZ1->setText("Kopf");
    e.edAdresszeile->setText("Zeile");
    // With both lines empty this switch would have something to compose from the name "Neu"; the
    // typed texts must win.
    e.pgcEinstellungen->setCurrentWidget(e.tsInfo);
    EXPECT_EQ(e.edBriefkopfZ1->text(), "Kopf");
    EXPECT_EQ(e.edAdresszeile->text(), "Zeile");
}

TEST_F(EinstellungenTest, InfoPageCountsAndDeleteAll)
{
    AddAddress("A", "1");
    AddAddress("B", "2");
    Run("INSERT INTO Dokumente (PID, Bezeichnung) VALUES (1, 'Brief')");
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Chor')");
    Run("INSERT INTO PKontakte (PID, Kontaktdaten) VALUES (1, '0301')");
    KVOptions->WriteDBString("ADRESSBUCH", "Name1", "Kept");
    // The name was written past the book object, which therefore has to be loaded again before the
    // dialog opens.
    KVAdressbuch->LoadData();
    host.Expect("TfrmEinstellungen", [this](QDialog& d) {
        auto& e = EinstellungenOf(d);
        EXPECT_EQ(e.sgInfo->item(0, 0)->text(), "Adressen");
        EXPECT_EQ(e.sgInfo->item(0, 1)->text(), "2");
        EXPECT_EQ(e.sgInfo->item(1, 1)->text(), "1");
        EXPECT_EQ(e.sgInfo->item(2, 0)->text(), "Gruppen");
        EXPECT_EQ(e.sgInfo->item(2, 1)->text(), "1");
        EXPECT_EQ(e.lbDBName->text(), "Test");
        EXPECT_EQ(e.lbDBServer->text(), KVProg->DataDir());
        EXPECT_EQ(e.lbTemplateDir->text(), KVProg->TemplateDir());
        // The question comes up inside click(), so its answer is queued while the settings dialog
        // is already open. Button 2 declines, and the count stays at 2.
        host.Expect("TaskDialog", Question("Alle Daten löschen", 2));
        e.btDeleteAll->click();
        EXPECT_EQ(e.sgInfo->item(0, 1)->text(), "2");
        host.Expect("TaskDialog", Question("Alle Daten löschen", 1));
        e.btDeleteAll->click();
        // The table is refreshed in the open dialog, without a second opening. Rejecting the
        // dialog afterwards does not bring the data back.
        EXPECT_EQ(e.sgInfo->item(0, 1)->text(), "0");
        EXPECT_EQ(e.sgInfo->item(2, 1)->text(), "0");
        EXPECT_EQ(e.edName1->text(), "Kept");
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(DLGEinstellungen(nullptr, "INFO"));
    EXPECT_EQ(Count("Einstellungen") > 0, true);   // the settings stay
}

TEST_F(EinstellungenTest, PrintButtonSavesBeforeCancel)
{
    QStringList printed;
    // The handler stands in for the print dialog and only notes the category it is given.
    TfrmEinstellungen::OnAuswahldatenPrint = [&](const QString& category) { printed << category; };
    host.Expect("TfrmEinstellungen", [](QDialog& d) {
        auto& e = EinstellungenOf(d);
        e.edOrt->setText("Bonn ");
        e.btPrint->click();
        // Typed after the early save, so the rejection drops it; "Bonn " was stored at the click,
        // trimmed to "Bonn".
        e.edOrt->setText("Köln");
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(DLGEinstellungen(nullptr, ""));
    // Exactly one call, with an empty category.
    EXPECT_EQ(printed, QStringList{QString()});
    EXPECT_EQ(KVOptions->ReadDBString("ADRESSBUCH", "Ort", "d"), "Bonn");
}

TEST_F(EinstellungenTest, PrintButtonShowsTheSelectionListPrint)
{
    // Without a seam the button prints every list and setting but "DATEI".
    KVOptions->WriteDBString("DATEI", "PWAdmin", "geheim");
    host.Expect("TfrmEinstellungen", [&](QDialog& d) {
        auto& e = EinstellungenOf(d);
        // Queued before the click, since click() returns only when the print dialog has been
        // closed.
        host.Expect("TfrmKVAuswahldatenDBPrint", [](QDialog& p) {
            auto& print = dynamic_cast<TfrmKVAuswahldatenDBPrint&>(p);
            for (const QString& text : print.Pages().PageTexts(0))
                EXPECT_FALSE(text.contains("PWAdmin"));
            EXPECT_TRUE(print.Pages().PageTexts(0).contains("ADRESSBUCH"));
            return int(QDialog::Rejected);
        });
        // The book's name typed in is saved before the print (the values
        // left as they were are not written).
        e.edName1->setText("Verein");
        e.btPrint->click();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(DLGEinstellungen(nullptr, ""));
    // Also fails if the print dialog never came up, as its answer would then be left over.
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(EinstellungenTest, SavingKeepsTheBooksDataAnotherProgramChangedMeanwhile)
{
    KVOptions->WriteDBString("ADRESSBUCH", "Name1", "TV Muster");
    KVOptions->WriteDBTXT("ADRESSBUCH", "Bemerkung", "alt");
    KVAdressbuch->LoadData();
    // While the dialog is open the other program renames the book and
    // changes its remark; this one changes the place only.
    auto other = OtherProgram([] {
        KVOptions->WriteDBString("ADRESSBUCH", "Name1", "TV Ben");
        KVOptions->WriteDBTXT("ADRESSBUCH", "Bemerkung", "von Ben");
    });
    host.Expect("TfrmEinstellungen", [&](QDialog& d) {
        auto& e = EinstellungenOf(d);
        // The dialog has loaded "TV Muster" and "alt" by now, so its fields are out of date once
        // the other program has written.
        EXPECT_TRUE(other->Finish());
        e.edOrt->setText("Bonn");
        e.btOK->click();
        return e.result();
    });
    EXPECT_TRUE(DLGEinstellungen(nullptr, ""));
    EXPECT_EQ(KVOptions->ReadDBString("ADRESSBUCH", "Ort", "d"), "Bonn");
    // Only the place differed from what the dialog had loaded, so only it is written; storing all
    // fields would have put "TV Muster" and "alt" back.
    EXPECT_EQ(KVOptions->ReadDBString("ADRESSBUCH", "Name1", "d"), "TV Ben");
    EXPECT_EQ(KVOptions->ReadDBTXT("ADRESSBUCH", "Bemerkung", "d"), "von Ben");
}
