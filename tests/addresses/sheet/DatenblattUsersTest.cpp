// Two users on one address book: the data sheet has an address open while
// a second program (a process of its own) changes, deletes or locks it.
// The sheet's save never overwrites the other user's change without a
// word: the user sees which fields were changed and reloads or overwrites;
// a deleted address can be saved anew; a locked record asks to try again.
#include "addresses/sheet/fDatenblatt.h"
#include "tests/addresses/sheet/DatenblattFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Screenshot.h"
#include "engine/components/Table.h"
#include "platform/rtl/Variant.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

using kvx::test::ChildProcess;
using ui::ScriptedDialogHost;

namespace {

struct DatenblattUsersTest : kvx::test::DatenblattTest {
    int muster = 0;

    void SetUp() override
    {
        DatenblattTest::SetUp();
        muster = AddAddress("Muster", "Max", ", Strasse, Ortsteil, Ort", ", 'Alte Straße', 'Altstadt', 'Bonn'");
    }
    QString Stored(const QString& column) const
    {
        return Value("SELECT " + column + " FROM Adressen WHERE AID=" + QString::number(muster));
    }
    // The other program runs `sql` on Finish(); with `lockIt` it holds
    // the address's record lock from the start until it exits.
    std::unique_ptr<ChildProcess> OtherUser(const QString& sql, bool lockIt = false)
    {
        sheet.reset();
        const int aid = muster;
        return OtherProgram(
            [this, sql] {
                if (!sql.isEmpty())
                    Run(sql);
            },
            [this, lockIt, aid] {
                if (!lockIt)
                    return true;
                auto* t = new TQUELDATable;   // kept until the child exits
                t->SetSessionName(module->Session()->SessionName());
                t->SetDatabaseName(module->DataBase()->DatabaseName());
                t->SetTableName("Adressen");
                t->Open();
                if (!t->Locate("AID", rtl::Variant(aid), {}))
                    return false;
                t->Edit();
                return true;
            });
    }
    // The question of a changed or deleted address: its title, words of its
    // text, answered with button `button` (1-based; 0 closes it).
    static ScriptedDialogHost::Answer Conflict(const QString& title, const QStringList& parts, int button)
    {
        return ScriptedDialogHost::Inspect(
            [=](QDialog& d) {
                auto& t = dynamic_cast<ui::TaskDialog&>(d);
                kvx::test::ScreenshotIfAsked(t, title.contains("gelöscht") ? "sheet-deleted" : "sheet-changed");
                EXPECT_EQ(t.Instruction(), title);
                for (const QString& part : parts)
                    EXPECT_TRUE(t.Content().contains(part)) << t.Content().toStdString() << " lacks " << part.toStdString();
            },
            [button](QDialog&) { return button == 0 ? 0 : ui::TaskDialog::FirstCustomButton + button - 1; });
    }
};

} // namespace

TEST_F(DatenblattUsersTest, ChangeOfAnotherProgramIsShownAndTheUserDecides)
{
    enum Answer { Reload = 1, Overwrite = 2, Cancel = 3 };
    const struct {
        Answer answer;
        const char* strasse;    // stored afterwards
        const char* ortsteil;
        const char* shownStrasse;
        const char* shownOrtsteil;
        bool stillChanged;
    } cases[] = {
        {Reload, "Alte Straße", "Ben-Viertel", "Alte Straße", "Ben-Viertel", false},
        {Overwrite, "Neue Straße", "Altstadt", "Neue Straße", "Altstadt", false},
        {Cancel, "Alte Straße", "Ben-Viertel", "Neue Straße", "Altstadt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Run("UPDATE Adressen SET Strasse='Alte Straße', Ortsteil='Altstadt' WHERE AID=" + QString::number(muster));
        // The other program stands by; this one opens the address; then
        // the other one saves its district.
        auto ben = OtherUser("UPDATE Adressen SET Ortsteil='Ben-Viertel' WHERE AID=" + QString::number(muster));
        Show(muster);
        ASSERT_EQ(sheet->dbOrtsteil->text(), "Altstadt");
        ASSERT_TRUE(ben->Finish());
        ASSERT_EQ(Stored("Ortsteil"), "Ben-Viertel");

        sheet->dbStrasse->setText("Neue Straße");
        host.Expect("TaskDialog",
                    Conflict("Von einem anderen Benutzer geändert",
                             {"Die Adresse „Muster“ wurde inzwischen von einem anderen Benutzer geändert.",
                              "Geänderte Felder: „Ortsteil“<br>"},
                             c.answer));
        Key(Qt::Key_F9);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Stored("Strasse"), c.strasse);
        EXPECT_EQ(Stored("Ortsteil"), c.ortsteil);
        EXPECT_EQ(sheet->dbStrasse->text(), c.shownStrasse);
        EXPECT_EQ(sheet->dbOrtsteil->text(), c.shownOrtsteil);
        EXPECT_EQ(sheet->FDataChanged, c.stillChanged);
        EXPECT_EQ(sheet->btSave->isVisible(), c.stillChanged);
    }
    EXPECT_EQ(Count("Adressen"), 1);
}

// A blank mark (an address written by SQL) and a false one are the same
// unticked box: another user's save that only turned the blank into false
// is no change to ask about; a mark that user set is one.
TEST_F(DatenblattUsersTest, ABlankMarkTurnedFalseIsNoChangeOfAnotherUser)
{
    ASSERT_EQ(Stored("M0"), "<null>");
    auto other = OtherUser("UPDATE Adressen SET M0=False WHERE AID=" + QString::number(muster));
    Show(muster);
    ASSERT_FALSE(sheet->dbMark->isChecked());
    ASSERT_TRUE(other->Finish());
    ASSERT_NE(Stored("M0"), "<null>");
    sheet->dbStrasse->setText("Neue Straße");
    Key(Qt::Key_F9);   // no question: the host fails on any
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Stored("Strasse"), "Neue Straße");

    other = OtherUser("UPDATE Adressen SET M0=True WHERE AID=" + QString::number(muster));
    Show(muster);
    ASSERT_TRUE(other->Finish());
    sheet->dbStrasse->setText("Dritte Straße");
    host.Expect("TaskDialog",
                Conflict("Von einem anderen Benutzer geändert", {"Geänderte Felder: „Markierung [M]“<br>"}, 3));
    Key(Qt::Key_F9);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Stored("Strasse"), "Neue Straße");
}

TEST_F(DatenblattUsersTest, OverwriteChecksAgainstWhatIsStoredNowAndASaveWithoutChangeAsksNothing)
{
    // Nobody else wrote: the save asks nothing.
    auto ben = OtherUser("UPDATE Adressen SET Ort='Köln', Name2='Ben' WHERE AID=" + QString::number(muster));
    Show(muster);
    sheet->dbStrasse->setText("Erste Straße");
    Key(Qt::Key_F9);
    EXPECT_EQ(Stored("Strasse"), "Erste Straße");
    // Two fields of two captions changed meanwhile: both are named.
    ASSERT_TRUE(ben->Finish());
    sheet->dbStrasse->setText("Zweite Straße");
    host.Expect("TaskDialog", Conflict("Von einem anderen Benutzer geändert",
                                       {"Geänderte Felder: „Name“, „PLZ, Ort“<br>"}, 2));
    Key(Qt::Key_F9);
    EXPECT_EQ(Stored("Strasse"), "Zweite Straße");
    EXPECT_EQ(Stored("Ort"), "Bonn");
    EXPECT_EQ(Stored("Name2"), "<null>");
    // The sheet now holds what it stored: the next save asks nothing.
    sheet->dbStrasse->setText("Dritte Straße");
    Key(Qt::Key_F9);
    EXPECT_EQ(Stored("Strasse"), "Dritte Straße");
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(DatenblattUsersTest, AddressDeletedMeanwhileIsSavedAnewOnlyOnTheUsersSay)
{
    auto ben = OtherUser("DELETE FROM Adressen WHERE AID=" + QString::number(muster));
    Show(muster);
    ASSERT_TRUE(ben->Finish());
    ASSERT_EQ(Count("Adressen"), 0);
    sheet->dbStrasse->setText("Neue Straße");
    const QString deleted = "Die Adresse „Muster“ wurde inzwischen von einem anderen Benutzer gelöscht.";
    // "Abbrechen": nothing stored, the edits stay.
    host.Expect("TaskDialog", Conflict("Von einem anderen Benutzer gelöscht", {deleted}, 2));
    Key(Qt::Key_F9);
    EXPECT_EQ(Count("Adressen"), 0);
    EXPECT_TRUE(sheet->FDataChanged);
    EXPECT_EQ(sheet->dbStrasse->text(), "Neue Straße");
    // "Als neue Adresse speichern": a new record with the sheet's values.
    host.Expect("TaskDialog", Conflict("Von einem anderen Benutzer gelöscht", {deleted}, 1));
    Key(Qt::Key_F9);
    EXPECT_EQ(host.Pending(), 0u);
    ASSERT_EQ(Count("Adressen"), 1);
    EXPECT_EQ(Value("SELECT Strasse FROM Adressen WHERE ID='Muster'"), "Neue Straße");
    EXPECT_EQ(Value("SELECT Ortsteil FROM Adressen WHERE ID='Muster'"), "Altstadt");
    EXPECT_EQ(sheet->FPID, Value("SELECT AID FROM Adressen").toInt());
    EXPECT_NE(sheet->FPID, muster);
    EXPECT_FALSE(sheet->FDataChanged);
}

TEST_F(DatenblattUsersTest, RecordLockedByAnotherProgramAsksToTryAgain)
{
    const QString locked = "Datenbankfehler:\rDer Datensatz ist zur Zeit gesperrt. Möchten Sie es erneut versuchen.";
    auto ben = OtherUser({}, true);
    Show(muster);
    sheet->dbStrasse->setText("Neue Straße");
    // "Nein": nothing stored, the edits stay.
    host.Expect("MessageDlg", ScriptedDialogHost::Inspect(
                                  [=](QDialog& d) {
                                      kvx::test::ScreenshotIfAsked(d, "sheet-locked");
                                      EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), locked);
                                  },
                                  [](QDialog&) { return int(QMessageBox::No); }));
    Key(Qt::Key_F9);
    EXPECT_EQ(Stored("Strasse"), "Alte Straße");
    EXPECT_TRUE(sheet->FDataChanged);
    // "Ja" after the other program let go: the save goes through.
    host.Expect("MessageDlg", ScriptedDialogHost::Inspect(
                                  [&](QDialog& d) {
                                      EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), locked);
                                      EXPECT_TRUE(ben->Finish());
                                  },
                                  [](QDialog&) { return int(QMessageBox::Yes); }));
    Key(Qt::Key_F9);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Stored("Strasse"), "Neue Straße");
    EXPECT_FALSE(sheet->FDataChanged);
}
