// The birthday reminder with a fixed clock (shown at opening only when
// somebody has a birthday, "Morgen" and "Gestern", ages of the shown day)
// and search and replace over the addresses (question, one UPDATE, note,
// enabling).
#include "platform/rtl/Clock.h"
#include "program/dialogs/fDLGSuchenErsetzenDB.h"
#include "program/dialogs/fGeburtstagsHinweis.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Fixture for reminders on a chosen day: a test adds addresses with AddBorn, sets the clock, and
// then opens the reminder, whose list Lines reads back as text.
struct BirthdayTest : EditBookTest {
    void TearDown() override
    {
        // The clock is global to the process, so it is reset here; a test that runs later would
        // otherwise still live on the chosen day.
        rtl::ResetClock();
        EditBookTest::TearDown();
    }
    // An address with a birthday.
    void AddBorn(const QString& id, int y, int m, int d) const
    {
        TQUELDAQuery q;
        Bind(q);
        // The parameter :ID stands in two places, so setting it once below fills both the ID and
        // Name1.
        KVQuerySetSQL(q, "INSERT INTO Adressen (ID, Name1, Geburtstag) VALUES (:ID, :ID, :G)");
        KVQueryParam(q, "ID")->SetAsString(id.toStdString());
        // Bound as a date value, so the test depends on no textual date format.
        KVQueryParam(q, "G")->SetAsDate(rtl::EncodeDate(y, m, d));
        q.ExecSQL();
    }
    static QStringList Lines(const TfrmGeburtstagsHinweis& f)
    {
        QStringList out;
        for (int i = 0; i < f.lbNamen->count(); ++i)
            out << f.lbNamen->item(i)->text();
        return out;
    }
};

TEST_F(BirthdayTest, TodayTomorrowAndYesterday)
{
    AddBorn("Silvester", 1980, 12, 31);
    AddBorn("Neujahr", 1990, 1, 1);
    AddBorn("Alt", 1950, 12, 31);
    AddBorn("Schalttag", 2000, 2, 29);
    rtl::SetClock(rtl::EncodeDate(2025, 12, 31));
    // The handler is queued before the reminder runs; execute() further down opens the dialog, and
    // the handler then works it in place of a user.
    host.Expect("TfrmGeburtstagsHinweis", [](QDialog& d) {
        auto& f = dynamic_cast<TfrmGeburtstagsHinweis&>(d);
        EXPECT_EQ(f.lbDatum->text(), "Mittwoch 31.12.2025");
        // Ages are the shown year minus the birth year: 2025 - 1950 = 75 and 2025 - 1980 = 45.
        // "Alt" comes first although it was added after "Silvester", so the list does not follow
        // the order of insertion.
        EXPECT_EQ(Lines(f), (QStringList{" -  Alt, geb. So. 31.12.1950  (75 Jahre)",
                                         " -  Silvester, geb. Mi. 31.12.1980  (45 Jahre)"}));
        f.btMorgen->click();
        EXPECT_EQ(f.lbDatum->text(), "Donnerstag 1.1.2026");
        // One day on, the year changes as well. The age follows the shown day and not the clock,
        // which still says 2025: 2026 - 1990 = 36.
        EXPECT_EQ(Lines(f), QStringList{" -  Neujahr, geb. Mo. 01.01.1990  (36 Jahre)"});
        f.btGestern->click();
        // Two steps back from 1 January pass 31 December and end on the 30th, which nobody was
        // born on.
        f.btGestern->click();
        EXPECT_EQ(f.lbDatum->text(), "Dienstag 30.12.2025");
        EXPECT_TRUE(Lines(f).isEmpty());
        f.btOK->click();
        return int(QDialog::Accepted);
    });
    TfrmGeburtstagsHinweis reminder;
    EXPECT_TRUE(reminder.execute());

    // A day without birthdays shows nothing; 29 February only on that day.
    rtl::SetClock(rtl::EncodeDate(2027, 2, 28));
    TfrmGeburtstagsHinweis quiet;
    // No dialog is expected here, yet execute() still reports success; having nobody to show is
    // not a failure.
    EXPECT_TRUE(quiet.execute());
    // FillList returns the number of entries for the given day. 2028 is a leap year, so the
    // address born on 29 February 2000 is found on that date.
    EXPECT_EQ(quiet.FillList(rtl::EncodeDate(2028, 2, 29)), 1);
}

// Names with capital umlauts show whole: each line of the list is as high
// as the font's glyphs need, dots over "Ö" included (a look under Xvfb:
// KVX_SCREENSHOT_DIR).
TEST_F(BirthdayTest, LinesHoldCapitalUmlauts)
{
    AddBorn("Öztürk", 1980, 12, 31);
    AddBorn("Ärmel", 1990, 12, 31);
    AddBorn("Übach-Palenberg", 1970, 12, 31);
    rtl::SetClock(rtl::EncodeDate(2025, 12, 31));
    host.Expect("TfrmGeburtstagsHinweis", [](QDialog& d) {
        auto& f = dynamic_cast<TfrmGeburtstagsHinweis&>(d);
        EXPECT_EQ(f.lbNamen->count(), 3);
        const QFontMetrics fm(f.lbNamen->font());
        // Measured on the umlaut capitals themselves, since their dots reach above plain capitals.
        const int glyphs = fm.boundingRect("ÖÄÜ").height();
        for (int i = 0; i < f.lbNamen->count(); ++i)
            EXPECT_GE(f.lbNamen->visualItemRect(f.lbNamen->item(i)).height(), std::max(glyphs, fm.lineSpacing()) + 2)
                << f.lbNamen->item(i)->text().toStdString();
        // Taken while the dialog is still shown; after the handler returns it closes.
        kvx::test::ScreenshotIfAsked(f, "birthday-umlauts");
        return int(QDialog::Accepted);
    });
    TfrmGeburtstagsHinweis reminder;
    EXPECT_TRUE(reminder.execute());
}

TEST_F(BirthdayTest, OpeningTheBookShowsTheReminderWhenSwitchedOn)
{
    AddBorn("Silvester", 1980, 12, 31);
    rtl::SetClock(rtl::EncodeDate(2025, 12, 31));
    host.Expect("TfrmGeburtstagsHinweis", ScriptedDialogHost::ClickButton("btOK"));
    // One answer is queued for two calls. The first call uses it up, so the second, made with the
    // reminder switched off, has none left for a dialog.
    module->GeburtstagsHinweis();
    KVAdressbuch->Geburtstagshinweis = false;
    module->GeburtstagsHinweis(); // switched off: nothing shown
}

using SuchenErsetzenTest = EditBookTest;

TEST_F(SuchenErsetzenTest, ReplacesOneValueInEveryAddress)
{
    // The last two arguments are pieces of SQL, a further column and its value, each with its
    // leading comma.
    AddAddress("A", "a", ", Ort", ", 'Berlin'");
    AddAddress("B", "b", ", Ort", ", 'Bonn'");
    AddAddress("C", "c", ", Ort", ", 'Berlin'");
    host.Expect("TfrmDLGSuchenErsetzenDB", [&](QDialog& d) {
        auto& f = dynamic_cast<TfrmDLGSuchenErsetzenDB&>(d);
        EXPECT_FALSE(f.btAusfuehren->isEnabled());
        f.cbFeldname->setCurrentText("Ort");
        f.eDatenAlt->setText("Berlin");
        f.eDatenNeu->setText("Berlin");
        EXPECT_FALSE(f.btAusfuehren->isEnabled()); // equal values
        f.eDatenNeu->setText("Köln");
        EXPECT_TRUE(f.btAusfuehren->isEnabled());
        // Queued from inside the outer handler, because the click below opens this question while
        // the outer dialog is still running.
        host.Expect("TaskDialog", [](QDialog& q) {
            auto& t = dynamic_cast<ui::TaskDialog&>(q);
            EXPECT_EQ(t.Instruction(), "Daten ändern");
            EXPECT_TRUE(t.Content().startsWith("Bei allen Adressen wird im Feld <b>Ort</b> der Wert <b>Berlin</b> "
                                               "durch den Wert <b>Köln</b> ersetzt.<br><br>"));
            return ui::TaskDialog::FirstCustomButton;
        });
        f.btAusfuehren->click();
        // Two of the three addresses hold "Berlin"; "Bonn" is neither counted nor changed.
        EXPECT_EQ(f.lbHinweis->text(), "2 Datensätze geändert");
        EXPECT_FALSE(f.btAusfuehren->isEnabled());
        // A quote in the new value is stored as typed; "*" means every address.
        f.eDatenAlt->setText("*");
        f.eDatenNeu->setText("O'Hara");
        // Editing a value clears the note of the previous run, so an old count cannot be taken for
        // the new one.
        EXPECT_EQ(f.lbHinweis->text(), "");
        host.Expect("TaskDialog", Question("Daten ändern", 1));
        f.btAusfuehren->click();
        // "*" matches whatever the field holds, so the two "Köln" and the one "Bonn" make three.
        EXPECT_EQ(f.lbHinweis->text(), "3 Datensätze geändert");
        f.btSchliessen->click();
        return int(QDialog::Rejected);
    });
    TfrmDLGSuchenErsetzenDB dialog;
    EXPECT_FALSE(dialog.Execute(QString()));
    // In SQL a quote inside a literal is written twice, so 'O''Hara' looks for O'Hara. Three hits
    // show that the quote reached the table once and in each address.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Adressen WHERE Ort='O''Hara'"), "3");
}

TEST_F(SuchenErsetzenTest, ValuesTakeNoMoreThanTheChosenColumnHolds)
{
    AddAddress("A", "a", ", Staat", ", 'DEU'");
    host.Expect("TfrmDLGSuchenErsetzenDB", [&](QDialog& d) {
        auto& f = dynamic_cast<TfrmDLGSuchenErsetzenDB&>(d);
        f.cbFeldname->setCurrentText("Staat"); // VARCHAR(3)
        f.eDatenAlt->setText("DEU");
        f.eDatenNeu->setText("Deutschland");
        // The limit follows the chosen field and applies to text that is already there:
        // "Deutschland" is cut to three characters, "Deu". Choosing "Ort" afterwards raises the
        // limit again.
        EXPECT_EQ(f.eDatenNeu->maxLength(), 3);
        EXPECT_EQ(f.eDatenNeu->text(), "Deu");
        f.cbFeldname->setCurrentText("Ort");
        EXPECT_GT(f.eDatenNeu->maxLength(), 3);
        f.btSchliessen->click();
        return int(QDialog::Rejected);
    });
    TfrmDLGSuchenErsetzenDB dialog;
    dialog.Execute(QString());
}

TEST_F(SuchenErsetzenTest, ReadOnlyBookChangesNothing)
{
    AddAddress("A", "a", ", Ort", ", 'Berlin'");
    // Set before the dialog opens. The click then brings a plain message where the other test gets
    // the question, and the value in the table stays.
    KVProg->ReadOnly = true;
    host.Expect("TfrmDLGSuchenErsetzenDB", [&](QDialog& d) {
        auto& f = dynamic_cast<TfrmDLGSuchenErsetzenDB&>(d);
        f.cbFeldname->setCurrentText("Ort");
        f.eDatenAlt->setText("Berlin");
        f.eDatenNeu->setText("Köln");
        host.Expect("PlainMessage", ScriptedDialogHost::Accept());
        f.btAusfuehren->click();
        return int(QDialog::Rejected);
    });
    TfrmDLGSuchenErsetzenDB dialog;
    dialog.Execute(QString());
    EXPECT_EQ(Value("SELECT Ort FROM Adressen"), "Berlin");
    KVProg->ReadOnly = false;
}

} // namespace
