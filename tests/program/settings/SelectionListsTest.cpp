// Selection-data lists on an open address book: the pick dialog, the list
// editor and its save, the string lists, the imports and the printout's
// values.
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "program/settings/fDLGAuswahldatenDBEdit.h"
#include "program/settings/fDLGAuswahldatenDBSelect.h"
#include "program/settings/fKVAuswahldatenDBPrint.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include <cerrno>
#include <memory>
#include <utility>

using kvx::test::AddressBookTest;
using ui::ScriptedDialogHost;

namespace {

struct SelectionListsTest : AddressBookTest {
    void SetUp() override
    {
        AddressBookTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test here runs
        // without its open book.
        ASSERT_TRUE(OpenBook("Listen"));
    }
    void AddEntry(const QString& kategorie, const QString& code, const QString& designation, int pos)
    {
        // The texts are placed between single quotes as they are, so they must not contain one.
        // The three texts are filled in by one arg() call, which keeps a "%" sign in one of them
        // from being taken for a later placeholder; the position follows on its own.
        Run(QString("INSERT INTO Einstellungen (Kategorie, Name, VS, \"POS\", TYP, Aktiv) VALUES ('%1', '%2', '%3', "
                    "%4, 0, True)")
                .arg(kategorie, code, designation)
                .arg(pos));
    }
    // Runs the pick dialog; `drive` works the shown dialog, `button` ends it.
    QString Pick(const QString& kategorie, const QString& preset, bool several,
                 std::function<void(TfrmDLGAuswahldatenDBSelect&)> drive, const QString& button)
    {
        // The answer holds `drive` by reference. That works because the dialog is shown and closed
        // within the call below, while the parameter still lives. `drive` runs first, then the
        // button is pressed.
        host.Expect("TfrmDLGAuswahldatenDBSelect",
                    ScriptedDialogHost::Inspect(
                        [&](QDialog& d) { drive(dynamic_cast<TfrmDLGAuswahldatenDBSelect&>(d)); },
                        ScriptedDialogHost::ClickButton(button)));
        return KVOptions->DLGAuswahldatenToString(kategorie, preset, several);
    }
};

} // namespace

TEST_F(SelectionListsTest, PickDialogResults)
{
    // The positions set the order D, A, CH, which differs from the alphabetical one; the results
    // below rely on it.
    AddEntry("STAAT", "D", "Deutschland", 1);
    AddEntry("STAAT", "A", "Österreich", 2);
    AddEntry("STAAT", "CH", "Schweiz", 3);

    // An empty list: no "alle", no "kein"; OK gives "{EMPTY}", cancel the preset.
    auto empty = [](TfrmDLGAuswahldatenDBSelect& d) {
        EXPECT_EQ(d.FAnzahl, 0);
        EXPECT_FALSE(d.btAlle->isVisible());
        EXPECT_FALSE(d.btKein->isVisible());
    };
    // "{EMPTY}" tells a list without entries from a list in which nothing is ticked, which gives
    // an empty string (see the last case).
    EXPECT_EQ(Pick("LEER", "X,Y", true, empty, "btOK"), "{EMPTY}");
    EXPECT_EQ(Pick("LEER", "X,Y", true, empty, "btAbbrechen"), "X,Y");

    // Single choice with two preset codes: both start ticked, OK gives the
    // first ticked in list order.
    EXPECT_EQ(Pick("STAAT", "CH,A", false,
                   [](TfrmDLGAuswahldatenDBSelect& d) {
                       EXPECT_EQ(d.windowTitle(), "Auswahl STAAT  (Bitte ankreuzen)");
                       ASSERT_EQ(d.sg->rowCount(), 3);
                       EXPECT_EQ(d.sg->item(0, 1)->text(), "D");
                       EXPECT_EQ(d.sg->item(1, 2)->text(), "Österreich");
                       EXPECT_FALSE(d.Ticked(0));
                       // The preset "CH,A" ticks rows 1 and 2. Although CH is named first, OK
                       // returns "A", because A stands at position 2 and CH at 3.
                       EXPECT_TRUE(d.Ticked(1));
                       EXPECT_TRUE(d.Ticked(2));
                       EXPECT_TRUE(d.btAlle->isVisible());
                       // With a single choice the button stays in view but is disabled, since
                       // ticking every row would make no sense there.
                       EXPECT_FALSE(d.btAlle->isEnabled());
                   },
                   "btOK"),
              "A");
    // Cancel hands back the preset untouched, in its own order and with both codes, even for a
    // single choice.
    EXPECT_EQ(Pick("STAAT", "CH,A", false, [](TfrmDLGAuswahldatenDBSelect&) {}, "btAbbrechen"), "CH,A");

    // Single choice: a click on a tick leaves only that row ticked.
    EXPECT_EQ(Pick("STAAT", "A", false, [](TfrmDLGAuswahldatenDBSelect& d) { d.TickClick(0); }, "btOK"), "D");
    // Several: "alle", a preset code no longer in the list is dropped.
    EXPECT_EQ(Pick("STAAT", "XX", true, [](TfrmDLGAuswahldatenDBSelect& d) { d.btAlle->click(); }, "btOK"),
              "D,A,CH");
    // "XX" matches no row and so ticks nothing; only "CH" comes back.
    EXPECT_EQ(Pick("STAAT", "XX,CH", true, [](TfrmDLGAuswahldatenDBSelect&) {}, "btOK"), "CH");
    EXPECT_EQ(Pick("STAAT", "D,CH", true, [](TfrmDLGAuswahldatenDBSelect& d) { d.btKein->click(); }, "btOK"), "");
}

TEST_F(SelectionListsTest, EditorSavesTheRowsWithCodesInOneTransaction)
{
    AddEntry("BERUF", "B", "Bäcker", 1);
    AddEntry("BERUF", "M", "Maurer", 2);
    // The save replaces a whole category; this row of another one proves that the replacement
    // stays within "BERUF".
    AddEntry("ANDERE", "Z", "bleibt", 1);

    host.Expect("TfrmDLGAuswahldatenDBEdit",
                ScriptedDialogHost::Inspect(
                    [](QDialog& dialog) {
                        auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                        // A failed ASSERT leaves only this lambda, not the test; the dialog is
                        // still closed by the answer that follows.
                        ASSERT_EQ(d.sgDaten->rowCount(), 2);
                        EXPECT_FALSE(d.FModified);
                        d.sgDaten->setCurrentCell(0, 1);
                        // The new row goes below the current one: it becomes row 1 and "Maurer"
                        // moves down to row 2.
                        d.btPlusClick();   // an empty row under "B"
                        d.sgDaten->item(1, 1)->setText("T");
                        d.sgDaten->item(1, 2)->setText("Tischler");
                        EXPECT_TRUE(d.FModified);
                        // Sorting by the designation turns B, T, M into B, M, T. The positions 1
                        // to 3 checked below come from this shown order, not from the order of
                        // entry.
                        d.SortBy(2);
                    },
                    ScriptedDialogHost::Reject()));   // the close box saves too
    KVOptions->DLGAuswahldatenEdit("BERUF", "Berufe");
    // Each row is read as code, designation, position, type and active flag, the last one shown as
    // "Wahr". Entries that were typed in get type 0 and are active, like those inserted directly.
    EXPECT_EQ(Rows("SELECT Name, VS, \"POS\", TYP, Aktiv FROM Einstellungen WHERE Kategorie = 'BERUF' ORDER BY \"POS\""),
              (QStringList{"B|Bäcker|1|0|Wahr", "M|Maurer|2|0|Wahr", "T|Tischler|3|0|Wahr"}));
    EXPECT_EQ(Column("SELECT VS FROM Einstellungen WHERE Kategorie = 'ANDERE'"), QStringList{"bleibt"});

    // The last row deleted leaves an empty row, which is not saved.
    host.Expect("TfrmDLGAuswahldatenDBEdit", ScriptedDialogHost::Inspect(
                                                 [](QDialog& dialog) {
                                                     auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                                                     // The table keeps at least one row: clearing leaves
                                                     // an empty one, and deleting that one leaves an
                                                     // empty one again. As it has no code, the save skips
                                                     // it and the category ends up with no entries.
                                                     d.ClearList();
                                                     EXPECT_EQ(d.sgDaten->rowCount(), 1);
                                                     d.btMinusClick();
                                                     EXPECT_EQ(d.sgDaten->rowCount(), 1);
                                                 },
                                                 ScriptedDialogHost::ClickButton("btSchliessen")));
    KVOptions->DLGAuswahldatenEdit("BERUF", QString());
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Einstellungen WHERE Kategorie = 'BERUF'"), 0);
}

// A save of the list that fails (a write refused by the file system)
// stores nothing of it: the user is told so in German, with the cause, and
// goes back to the entries, which the editor shows again and the next
// close saves, or drops the changes, and the stored list stays as it was.
// Before, the error left the editor and took the typed entries with it;
// an insert's error was dropped and the list saved without that entry.
TEST_F(SelectionListsTest, AFailedSaveKeepsTheEntriesOrDropsThemOnTheUsersSay)
{
    const struct {
        const char* what;
        int button;   // 1 "Zurück zur Liste", 2 "Änderungen verwerfen"
        QStringList stored;
    } cases[] = {
        {"back to the entries", 1, {"B|Bäcker|1", "T|Tischler|2"}},
        {"changes dropped", 2, {"B|Bäcker|1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves two entries behind, so each round starts by putting back the
        // single one.
        Run("DELETE FROM Einstellungen WHERE Kategorie = 'BERUF'");
        AddEntry("BERUF", "B", "Bäcker", 1);
        // Declared outside the block that installs it, so that it outlives the scope and can be
        // armed from within the dialog.
        kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
        host.Expect("TfrmDLGAuswahldatenDBEdit", ScriptedDialogHost::Inspect(
                                                     [&](QDialog& dialog) {
                                                         auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                                                         d.sgDaten->setCurrentCell(0, 1);
                                                         d.btPlusClick();
                                                         d.sgDaten->item(1, 1)->setText("T");
                                                         d.sgDaten->item(1, 2)->setText("Tischler");
                                                         // Armed as the last step in the dialog, so the first
                                                         // write to fail is the save's own. The fault strikes
                                                         // once: the save after "Zurück zur Liste" goes
                                                         // through.
                                                         faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write,
                                                                         1, EIO);
                                                     },
                                                     ScriptedDialogHost::Reject()));
        // Answers are queued in the order the dialogs appear: the editor, the question, and for
        // button 1 the editor again.
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) {
                                          auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                          EXPECT_EQ(task.Instruction(), "Liste nicht gespeichert");
                                          EXPECT_EQ(task.ButtonCaptions(),
                                                    (QStringList{"Zurück zur Liste", "Änderungen verwerfen"}));
                                          const QString text = task.Content();
                                          EXPECT_TRUE(text.startsWith("Die Liste „BERUF“ wurde nicht gespeichert; die "
                                                                      "gespeicherte Liste ist unverändert.<br><br>"))
                                              << text.toStdString();
                                          // The cause is to be told in the user's words, so no
                                          // text of the database engine may show through.
                                          for (const char* engineText : {"QUELDA", "Error", "error"})
                                              EXPECT_FALSE(text.contains(engineText)) << text.toStdString();
                                          // Custom buttons are numbered on from FirstCustomButton,
                                          // so button 1 gives that value itself and button 2 the
                                          // next one.
                                          kvx::test::ScreenshotIfAsked(d, "selection-list-not-saved");
                                      },
                                      [&c](QDialog&) { return ui::TaskDialog::FirstCustomButton + c.button - 1; }));
        if (c.button == 1)
            host.Expect("TfrmDLGAuswahldatenDBEdit", ScriptedDialogHost::Inspect(
                                                         [](QDialog& dialog) {
                                                             auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                                                             // The mark has to survive the failed save, because
                                                             // the next close must still see something to store.
                                                             EXPECT_TRUE(d.FModified);
                                                             ASSERT_EQ(d.sgDaten->rowCount(), 2);
                                                             EXPECT_EQ(d.sgDaten->item(1, 1)->text(), "T");
                                                         },
                                                         ScriptedDialogHost::Reject()));
        {
            // The faulty file system is in force only for the editor call. It is taken out again
            // before the stored rows are read, so the check itself cannot fail on it.
            kvx::ScopedFileSystem scope(faults);
            KVOptions->DLGAuswahldatenEdit("BERUF", "Berufe");
        }
        EXPECT_EQ(host.Pending(), 0u);
        // In the second case "B" must still be there: the save replaces the whole list, so a
        // failure halfway must not leave the old entries removed.
        EXPECT_EQ(Rows("SELECT Name, VS, \"POS\" FROM Einstellungen WHERE Kategorie = 'BERUF' ORDER BY \"POS\""),
                  c.stored);
    }
}

// The editor's cells take what their columns hold: the code 150
// characters, the designation 250.
TEST_F(SelectionListsTest, EditorCellsTakeTheirColumnsLength)
{
    host.Expect("TfrmDLGAuswahldatenDBEdit",
                ScriptedDialogHost::Inspect(
                    [](QDialog& dialog) {
                        auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                        QStyleOptionViewItem option;
                        for (const auto& [column, length] : {std::pair(1, 150), std::pair(2, 250)}) {
                            // The delegate is asked directly for the cell's editor, as the table
                            // would do when editing starts. The caller owns it; deleting it also
                            // takes it out of the viewport's children, so it is not deleted twice.
                            std::unique_ptr<QWidget> editor(d.sgDaten->itemDelegate()->createEditor(
                                d.sgDaten->viewport(), option, d.sgDaten->model()->index(0, column)));
                            auto* line = qobject_cast<QLineEdit*>(editor.get());
                            // Stops here if the delegate made some other widget, since the next
                            // line would use a null pointer.
                            ASSERT_NE(line, nullptr);
                            EXPECT_EQ(line->maxLength(), length) << column;
                        }
                    },
                    ScriptedDialogHost::ClickButton("btSchliessen")));
    KVOptions->DLGAuswahldatenEdit("BERUF", "Berufe");
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(SelectionListsTest, StringListsAndImports)
{
    // Inserted in reverse on purpose of the check: the lists come out by position, "1" before "2".
    AddEntry("NKZ", "2", "gut", 2);
    AddEntry("NKZ", "1", "sehr gut", 1);
    QStringList list;
    struct Row {
        const char* leer;
        QStringList expected;
    };
    // The third value is put in front of the codes, with two exceptions: "<Kein Leerstring>" adds
    // nothing, and a value that is already a code, like "1", is not added twice. The marker is
    // matched with its case, so "<kein Leerstring>" is taken as an ordinary text.
    for (const Row& row : {Row{"", {"", "1", "2"}}, Row{"<Kein Leerstring>", {"1", "2"}},
                           Row{"<kein Leerstring>", {"<kein Leerstring>", "1", "2"}}, Row{"1", {"1", "2"}}}) {
        // The same list is passed in every round and does not grow, so each call replaces its
        // former contents.
        KVOptions->AuswahldatenSetStringsKZ(list, "NKZ", row.leer);
        EXPECT_EQ(list, row.expected) << row.leer;
    }
    KVOptions->AuswahldatenSetStringsName(list, "NKZ", "x");
    // The "x" passed as third argument appears neither here nor in the "code=designation" form
    // below.
    EXPECT_EQ(list, (QStringList{"sehr gut", "gut"}));
    KVOptions->AuswahldatenSetStringsKZName(list, "NKZ", "x");
    EXPECT_EQ(list, (QStringList{"1=sehr gut", "2=gut"}));

    // Codes are cut to 2 characters: "LANG" becomes "LA" and "ohne" becomes "oh". A designation
    // equal to its code ("K=K") is stored empty, as is that of a text without "=". "=leer" has no
    // code and is skipped, but still uses up position 3, so "X" gets 4. The entries "1" and "2"
    // from before are gone: the import replaces the list.
    KVOptions->AuswahldatenImportFromStringList({"LANG=Langer Code", "K=K", "ohne", "=leer", "X=Xylophon"}, "NKZ", 2);
    EXPECT_EQ(Rows("SELECT Name, VS, \"POS\", Statistik FROM Einstellungen WHERE Kategorie = 'NKZ' ORDER BY \"POS\""),
              (QStringList{"LA|Langer Code|0|0", "K||1|0", "oh||2|0", "X|Xylophon|4|0"}));
}

TEST_F(SelectionListsTest, PrintoutValuesFollowTheTypeAndLeaveOutDatei)
{
    KVOptions->WriteDBString("ADRESSBUCH", "Name1", "Verein");
    KVOptions->WriteDBBool("PROGRAMM", "Geburtstagshinweis", true);
    KVOptions->WriteDBBool("HM-TabelleAKF", "AKF-RTitel", false);
    KVOptions->WriteDBInteger("HM-TabelleAKF", "AKF-FS", 16);
    KVOptions->WriteDBTXT("ADRESSBUCH", "Bemerkung", "lang");
    KVOptions->WriteDBString("DATEI", "PWAdmin", "geheim");
    AddEntry("STAAT", "D", "Deutschland", 1);

    QStringList rows;
    QString status;
    // Used for both printouts below. It adds to `rows`, which therefore has to be cleared in
    // between.
    auto inspect = [&](QDialog& d) {
        auto& form = As<TfrmKVAuswahldatenDBPrint>(d);
        status = form.StatusText();
        EXPECT_EQ(form.GetValue("Titel"), "Einstellungen " + KVProg->PName);
        // An unknown name gives an empty text and no error, both for a plain value and for a field
        // of the table.
        EXPECT_EQ(form.GetValue("Unbekannt"), "");
        EXPECT_EQ(form.GetValue("Einstellungen.Fehlt"), "");
        // GetValue reads the record the table stands on, so moving the table is what changes the
        // values.
        for (form.FTable->First(); !form.FTable->Eof(); form.FTable->Next())
            rows << form.GetValue("Einstellungen.Kategorie") + "/" + form.GetValue("Einstellungen.Name") + "=" +
                        form.GetValue("Einstellungen.Bezeichnung");
    };
    host.Expect("TfrmKVAuswahldatenDBPrint", ScriptedDialogHost::Inspect(inspect, ScriptedDialogHost::Reject()));
    // The return value is true although the print dialog was rejected.
    EXPECT_TRUE(KVOptions->AuswahldatenPrint(QString()));
    // Seven values were written; the one of "DATEI" is left out, which makes six.
    EXPECT_EQ(status, "6 Einträge");
    // Sorted by category and then by name, so "AKF-FS" comes before "AKF-RTitel" though it was
    // written later. A true switch prints as "X" and a false one as nothing, a number as its
    // digits, and a long text only as "X", not with its content "lang".
    EXPECT_EQ(rows, (QStringList{"ADRESSBUCH/Bemerkung=X", "ADRESSBUCH/Name1=Verein", "HM-TabelleAKF/AKF-FS=16",
                                 "HM-TabelleAKF/AKF-RTitel=", "PROGRAMM/Geburtstagshinweis=X", "STAAT/D=Deutschland"}));

    rows.clear();
    host.Expect("TfrmKVAuswahldatenDBPrint", ScriptedDialogHost::Inspect(inspect, ScriptedDialogHost::Reject()));
    EXPECT_TRUE(KVOptions->AuswahldatenPrint("STAAT"));
    EXPECT_EQ(rows, QStringList{"STAAT/D=Deutschland"});
    rows.clear();
    // No answer is queued here, so no dialog is expected for a category without entries; the call
    // still returns true.
    EXPECT_TRUE(KVOptions->AuswahldatenPrint("LEER"));   // nothing to show
    EXPECT_TRUE(rows.isEmpty());
}
