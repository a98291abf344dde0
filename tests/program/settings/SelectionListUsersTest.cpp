// Two users on one selection-data list: the list editor is open while a
// second program (a process of its own) changes the same list. The editor's
// save, which replaces the whole list, never overwrites that change without
// a word: the user is told which entries were changed and reloads,
// overwrites or goes on editing.
#include "program/settings/fDLGAuswahldatenDBEdit.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QTableWidget>

using ui::ScriptedDialogHost;

namespace {

struct SelectionListUsersTest : kvx::test::EditBookTest {
    void SetUp() override
    {
        EditBookTest::SetUp();
        Run("INSERT INTO Einstellungen (Kategorie, Name, VS, \"POS\", TYP, Aktiv) VALUES ('BERUF', 'B', 'Bäcker', 1, 0, "
            "True)");
        Run("INSERT INTO Einstellungen (Kategorie, Name, VS, \"POS\", TYP, Aktiv) VALUES ('BERUF', 'M', 'Maurer', 2, 0, "
            "True)");
    }
    // The list as stored: "code|designation" in the list's order.
    QStringList Stored() const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "SELECT Name, VS, \"POS\" FROM Einstellungen WHERE Kategorie='BERUF' ORDER BY \"POS\", Name");
        q.Open();
        QStringList rows;
        for (; !q.Eof(); q.Next())
            rows << QString::fromStdString(q.Fields()[0]->AsString() + "|" + q.Fields()[1]->AsString());
        return rows;
    }
    static QStringList Shown(const TfrmDLGAuswahldatenDBEdit& d)
    {
        QStringList rows;
        for (int r = 0; r < d.sgDaten->rowCount(); ++r)
            rows << d.sgDaten->item(r, 1)->text() + "|" + d.sgDaten->item(r, 2)->text();
        return rows;
    }
    // The editor shows `rows` (changed or not) and is closed.
    static ScriptedDialogHost::Answer EditorShows(const QStringList& rows, bool modified)
    {
        return ScriptedDialogHost::Inspect(
            [=](QDialog& dialog) {
                auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                EXPECT_EQ(Shown(d), rows);
                EXPECT_EQ(d.FModified, modified);
            },
            ScriptedDialogHost::Reject());
    }
    // The question of a list another user changed, answered with button
    // `button` (1 "Neu laden", 2 "Überschreiben", 3 "Abbrechen").
    static ScriptedDialogHost::Answer Changed(int button)
    {
        return ScriptedDialogHost::Inspect(
            [](QDialog& d) {
                auto& t = dynamic_cast<ui::TaskDialog&>(d);
                kvx::test::ScreenshotIfAsked(t, "selection-list-changed");
                EXPECT_EQ(t.Instruction(), "Von einem anderen Benutzer geändert");
                for (const QString part : {"Die Liste „BERUF“ wurde inzwischen von einem anderen Benutzer geändert.",
                                           "Geänderte Einträge: „M“, „K“<br>"})
                    EXPECT_TRUE(t.Content().contains(part)) << t.Content().toStdString();
            },
            [button](QDialog&) { return ui::TaskDialog::FirstCustomButton + button - 1; });
    }
};

} // namespace

TEST_F(SelectionListUsersTest, ListAnotherProgramChangedIsReplacedOnlyOnTheUsersSay)
{
    const QStringList others{"B|Bäcker", "M|Maurerin", "K|Koch"};
    const QStringList mine{"B|Bäcker", "M|Maurer", "T|Tischler"};
    enum Answer { Reload = 1, Overwrite = 2, Cancel = 3 };
    const struct {
        Answer answer;
        QStringList stored;   // afterwards
    } cases[] = {
        {Reload, others},
        {Overwrite, mine},
        {Cancel, others},   // the editor shows the edits again; the second question reloads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Run("DELETE FROM Einstellungen WHERE Kategorie='BERUF' AND Name IN ('K', 'T')");
        Run("UPDATE Einstellungen SET VS='Maurer' WHERE Kategorie='BERUF' AND Name='M'");
        // The other program stands by; this one opens the editor; then the
        // other one renames an entry and adds one.
        auto ben = OtherProgram([this] {
            Run("UPDATE Einstellungen SET VS='Maurerin' WHERE Kategorie='BERUF' AND Name='M'");
            Run("INSERT INTO Einstellungen (Kategorie, Name, VS, \"POS\", TYP, Aktiv) VALUES ('BERUF', 'K', 'Koch', 3, "
                "0, True)");
        });
        host.Expect("TfrmDLGAuswahldatenDBEdit",
                    ScriptedDialogHost::Inspect(
                        [&](QDialog& dialog) {
                            auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                            EXPECT_TRUE(ben->Finish());
                            d.sgDaten->setCurrentCell(1, 1);
                            d.btPlusClick();
                            d.sgDaten->item(2, 1)->setText("T");
                            d.sgDaten->item(2, 2)->setText("Tischler");
                        },
                        ScriptedDialogHost::Reject()));
        host.Expect("TaskDialog", Changed(c.answer));
        if (c.answer == Cancel) {
            host.Expect("TfrmDLGAuswahldatenDBEdit", EditorShows(mine, true));
            host.Expect("TaskDialog", Changed(Reload));
        }
        if (c.answer != Overwrite)
            host.Expect("TfrmDLGAuswahldatenDBEdit", EditorShows(others, false));
        KVOptions->DLGAuswahldatenEdit("BERUF", "Berufe");
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Stored(), c.stored);
    }
}

TEST_F(SelectionListUsersTest, SaveWithoutAnotherChangeAsksNothingAndTheNextSaveChecksWhatItStored)
{
    auto ben = OtherProgram([this] { Run("UPDATE Einstellungen SET VS='Maurerin' WHERE Kategorie='BERUF' AND Name='M'"); });
    host.Expect("TfrmDLGAuswahldatenDBEdit", ScriptedDialogHost::Inspect(
                                                 [&](QDialog& dialog) {
                                                     auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                                                     d.SortBy(2);   // nobody else wrote yet: no question
                                                     EXPECT_EQ(d.Save(), RowWriteResult::Written);
                                                     EXPECT_FALSE(d.FModified);
                                                     EXPECT_TRUE(ben->Finish());
                                                     d.sgDaten->item(0, 2)->setText("Bäckerin");
                                                     d.FModified = true;
                                                 },
                                                 ScriptedDialogHost::Reject()));
    // The change after the first save is seen; "Überschreiben" writes.
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      EXPECT_TRUE(dynamic_cast<ui::TaskDialog&>(d).Content().contains(
                                          "Geänderte Einträge: „M“<br>"));
                                  },
                                  [](QDialog&) { return ui::TaskDialog::FirstCustomButton + 1; }));
    KVOptions->DLGAuswahldatenEdit("BERUF", "Berufe");
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Stored(), (QStringList{"B|Bäckerin", "M|Maurer"}));
}
