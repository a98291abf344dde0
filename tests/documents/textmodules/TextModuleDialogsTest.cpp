// The import and export dialogs and the table-paste window on a real
// address book: the collection each dialog proposes, the file names of the
// export, the placeholder translation of pasted texts, the carried area,
// the column roles that follow moved columns, and pasted cells cut to what
// their columns hold.
#include "documents/textmodules/fDLGTBExport.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "documents/textmodules/fTBImportTabelle.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "program/data/ColumnLimits.h"
#include "tests/documents/textmodules/TextModuleFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using kvx::test::TextModuleTest;
using ui::ScriptedDialogHost;

namespace {

// Drives the import dialog, the export dialog and the table-paste window through scripted answers.
// Each test first sets the current collection, and where needed the lists of collections and
// areas, in the shared KVTextbausteine, because the windows take their proposals from there.
// Answers for nested dialogs are registered before the outer one opens. Results are read from the
// dialog's members after execute, or from table Textbausteine after TakeOver, where Modules()
// gives each row as collection, code, text, area and rating.
struct TextModuleDialogsTest : TextModuleTest {
    // Runs the import dialog for `file` with the current collection and
    // returns the proposed collection text.
    QString ProposedCollection(const QString& file, int current)
    {
        KVTextbausteine->ASammlungID = current;
        QString shown;
        // The proposed text is copied out while the dialog is open; the dialog is then rejected,
        // so execute returns false and no import follows.
        host.Expect("TfrmDLGTBImport", ScriptedDialogHost::Inspect(
                                           [&](QDialog& d) {
                                               shown = dynamic_cast<TfrmDLGTBImport&>(d).eBausteinsammlungID->text();
                                           },
                                           ScriptedDialogHost::Reject()));
        TfrmDLGTBImport dialog(nullptr);
        EXPECT_FALSE(dialog.execute(file));
        return shown;
    }
    // Types `text` into a cell as the user would (by visual position).
    static void Type(TfrmTBImportTabelle& w, int row, int column, const QString& text)
    {
        w.SetCellText(row, column, text);
    }
};

} // namespace

TEST_F(TextModuleDialogsTest, ImportDialogProposesTheCollection)
{
    // A .kvtbs file gets no proposal, whatever the case of its ending. The other files propose the
    // current collection but at least 1, so a.tbs with 0 or -1 shows 1 and a.db with 12 shows 12.
    const struct {
        const char* file;
        int current;
        const char* shown;
    } cases[] = {{"a.kvtbs", 3, ""}, {"A.KVTBS", 1, ""},  {"a.tbs", 1, "1"}, {"a.tbs", 0, "1"},
                 {"a.tbs", -1, "1"}, {"a.xls", 3, "3"}, {"a.db", 12, "12"}};
    for (const auto& c : cases)
        EXPECT_EQ(ProposedCollection(c.file, c.current), c.shown) << c.file << " " << c.current;

    // The areas have to be set before the dialog opens. Its list has one entry in front of them,
    // so two areas give a count of 3 and "Mathe" stands at index 2.
    KVTextbausteine->Bereiche = QStringList{"Deutsch", "Mathe"};
    host.Expect("TfrmDLGTBImport", ScriptedDialogHost::Inspect(
                                       [](QDialog& d) {
                                           auto& dlg = dynamic_cast<TfrmDLGTBImport&>(d);
                                           EXPECT_EQ(dlg.windowTitle(), " Textbausteinsammlung");
                                           EXPECT_EQ(dlg.lbDatei->text(), "aus Datei: x.tbs");
                                           EXPECT_EQ(dlg.lbFachbereich->text(), "Fachbereich");
                                           EXPECT_EQ(dlg.cbFachbereich->count(), 3);
                                           EXPECT_EQ(dlg.cbFachbereich->itemText(2), "Mathe");
                                           dlg.btnOK->click();
                                       },
                                       ScriptedDialogHost::Accept()));
    TfrmDLGTBImport dialog(nullptr);
    EXPECT_TRUE(dialog.execute("/irgendwo/x.tbs"));
}

TEST_F(TextModuleDialogsTest, ExportDialogProposesNamesAndStaysOpenWhenSavingIsCancelled)
{
    // Collection 1 is missing here but is offered all the same: the list expected below holds the
    // entry for all, then 1, 2 and 3.
    KVTextbausteine->Sammlungen = QStringList{"2", "3"};
    KVTextbausteine->Bereiche = QStringList{"Deutsch"};
    KVTextbausteine->ASammlungID = 3;
    QStringList proposed;
    // The inner lambda copies answer, because the argument may be a temporary that is gone when
    // the file dialog opens. The list proposed is captured by reference so that the names from
    // both dialogs are collected in it.
    const auto save = [&](const QString& answer) {
        return [&proposed, answer](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(f.windowTitle(), "Textbausteindatei speichern unter...");
            EXPECT_EQ(f.defaultSuffix(), "tbs");
            EXPECT_EQ(f.nameFilters().size(), 6);
            proposed << QFileInfo(f.selectedFiles().value(0)).fileName();
            // An empty answer plays the user who cancels the file dialog.
            return answer.isEmpty() ? int(QDialog::Rejected) : ui::AnswerFileDialog(f, answer);
        };
    };
    const QString target = Path("aus.xls");
    // This answer clicks Save twice while the export dialog is still open, so two file dialogs
    // open from within it. Their answers are registered further down but still before execute.
    host.Expect("TfrmDLGTBExport", [&](QDialog& d) {
        auto& dlg = dynamic_cast<TfrmDLGTBExport&>(d);
        EXPECT_EQ(dlg.cbSammlung->count(), 4);   // <alle>, 1, 2, 3
        EXPECT_EQ(dlg.cbSammlung->currentText(), "3");
        EXPECT_EQ(dlg.cbFachbereich->currentText(), "Deutsch");
        EXPECT_EQ(dlg.cbWertung->count(), 10);
        dlg.btSave->click();   // cancelled: the dialog stays open
        EXPECT_TRUE(dlg.isVisible());
        // Entry 0 stands for all collections: SammlungID becomes 0 and the second proposed name
        // loses its number, KVX_Textbausteine instead of KVX_Textbausteine-3.
        dlg.cbSammlung->setCurrentIndex(0);
        dlg.cbWertung->setCurrentIndex(4);
        dlg.cbNurMarkierte->setChecked(true);
        // isVisibleTo() asks about the star's state relative to the dialog, so it does not depend
        // on whether the dialog itself is on the screen.
        EXPECT_TRUE(dlg.imgStern->isVisibleTo(&dlg));
        dlg.btSave->click();
        return int(QDialog::Accepted);
    });
    // The first file dialog is cancelled and the second gets the target, in the order of the two
    // clicks above.
    host.Expect(ui::kSaveFileDialogName, save(QString()));
    host.Expect(ui::kSaveFileDialogName, save(target));
    TfrmDLGTBExport dialog(nullptr);
    ASSERT_TRUE(dialog.execute("Deutsch"));
    EXPECT_EQ(proposed, (QStringList{"KVX_Textbausteine-3.kvtbs", "KVX_Textbausteine.kvtbs"}));
    EXPECT_EQ(dialog.ExportFile, target);
    EXPECT_EQ(dialog.SammlungID, 0);
    EXPECT_EQ(dialog.Fachbereich, "Deutsch");
    EXPECT_EQ(dialog.Wertungsstufe, 4);
    EXPECT_TRUE(dialog.NurMarkierte);
    // The folder is kept in a static member, so it outlives this dialog object.
    EXPECT_EQ(TfrmDLGTBExport::NextFolder, folder);
}

TEST_F(TextModuleDialogsTest, PlaceholdersOfPastedTexts)
{
    // Known names are translated, and [Name] and [Nachname] both end as the same placeholder.
    // Names without a translation, such as [Fach], only change their brackets, and text without
    // brackets stays as it is.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"[Name] kommt in [Folgeklasse].", "<Schülername> kommt in <SchülerNeueStufe>."},
                 {"[Vorname] [Nachname]", "<Schülervorname> <Schülername>"},
                 {"ab [Wiederbeginn]", "ab <Konferenzdatum>"},
                 {"[Er/Sie] und [Fach]", "<Er/Sie> und <Fach>"},
                 {"ohne", "ohne"}};
    for (const auto& c : cases)
        EXPECT_EQ(TfrmTBImportTabelle::ConvertTBPlaceholders(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
}

TEST_F(TextModuleDialogsTest, TablePasteCarriesTheAreaAndFollowsMovedColumns)
{
    // This module is there beforehand so that the end of the test can overwrite it through a code
    // in other letter case.
    Add("alt", "alter Text", 1, "", 0);
    KVTextbausteine->ASammlungID = 1;
    {
        TfrmTBImportTabelle w(nullptr);
        ASSERT_EQ(w.RowCount(), 99);
        EXPECT_EQ(w.sg->horizontalHeaderItem(2)->text(), "Text");
        // The area typed into the second column goes into the next row's
        // second column when its first column is filled.
        Type(w, 0, 1, "Deutsch");
        Type(w, 0, 0, "a1");
        Type(w, 1, 0, "a2");
        EXPECT_EQ(w.CellText(1, 1), "Deutsch");
        Type(w, 0, 2, "eins");
        Type(w, 1, 2, "zwei");

        // Answer 1 agrees to a question; answer 2, used further down for taking over, cancels it.
        host.Expect("TaskDialog", Question("Bereich [Deutsch] für alle eintragen", 1));
        Type(w, 1, 1, "Mathe");
        // A text alone makes the row count as filled, so it gets the area too, while the empty row
        // 3 must stay without one. "Mathe" in row 1 is overwritten.
        Type(w, 2, 2, "ohne Kürzel");
        w.AreaOfFirstForAll();
        EXPECT_EQ(w.CellText(1, 1), "Deutsch");
        EXPECT_EQ(w.CellText(2, 1), "Deutsch");
        EXPECT_EQ(w.CellText(3, 1), "");

        // Clipboard rows go in at the current cell, their texts translated.
        w.sg->setCurrentCell(5, 0);
        // Tabs part the cells and line breaks the rows, except inside quotes, where a doubled
        // quote means one. The second record therefore stays one row whose text holds a tab, a
        // break and "x".
        QApplication::clipboard()->setText(
            "p1\tMathe\tHallo [Vorname]\t2\r\np2\t\t\"zwei\tZeilen\r\n\"\"x\"\"\"\t\r\n");
        host.Expect("TaskDialog", Question("Textbausteine aus Zwischenablage einfügen", 1));
        w.PasteFromClipboard();
        EXPECT_EQ(w.CellText(5, 0), "p1");
        EXPECT_EQ(w.CellText(5, 1), "Mathe");
        EXPECT_EQ(w.CellText(5, 2), QString::fromUtf8("Hallo <Schülervorname>"));
        EXPECT_EQ(w.CellText(6, 2), "zwei\tZeilen\r\n\"x\"");
        // Pasting does not carry the area down as typing does: p2 came with an empty area and
        // keeps it, although the row above has "Mathe".
        EXPECT_EQ(w.CellText(6, 1), "");

        host.Expect("TaskDialog", Question("Textbausteine übernehmen", 2));
        w.TakeOver();   // cancelled: nothing stored
        EXPECT_EQ(Count("Textbausteine"), 1);
        // The row with a text but no code is not taken over, and told.
        host.Expect("TaskDialog", Question("Textbausteine übernehmen", 1));
        // The four are a1, a2, p1 and p2; the row typed with a text but no code is the one
        // reported.
        host.Expect("TaskDialog", ExactMessage("Textbausteine übernehmen",
                                               "Aus der Tabelle wurden 4 Textbausteine übernommen.<br><br>"
                                               "Nicht übernommen:<br>– 1 Textbaustein ohne Kürzel"));
        w.TakeOver();
        EXPECT_EQ(host.Pending(), 0u);
        // Rows without a rating are stored with 0, and the older module is still there unchanged.
        EXPECT_EQ(Modules(), (QStringList{"1|a1|eins|Deutsch|0", "1|a2|zwei|Deutsch|0", "1|alt|alter Text||0",
                                          "1|p1|Hallo <Schülervorname>|Mathe|2", "1|p2|zwei\tZeilen\r\n\"x\"||0"}));
    }

    // "Text" moved to the front: the roles follow the headers.
    TfrmTBImportTabelle w(nullptr);
    // Moving the third column to the front gives the visible order text, code, area, rating. Cells
    // are addressed by visible position, so column 0 now takes the text and column 1 the code.
    w.sg->horizontalHeader()->moveSection(2, 0);
    ASSERT_EQ(w.sg->horizontalHeaderItem(w.sg->horizontalHeader()->logicalIndex(0))->text(), "Text");
    Type(w, 0, 0, "Text [Name]");
    Type(w, 0, 1, "b1");
    Type(w, 1, 0, "neuer Text");
    // "ALT" differs from the stored "alt" only in case, so this row must replace that module's
    // text and not add a second module.
    Type(w, 1, 1, "ALT");
    Type(w, 1, 3, "x9");
    Type(w, 0, 3, "7");
    host.Expect("TaskDialog", Question("Textbausteine übernehmen", 1));
    w.TakeOver();
    EXPECT_EQ(Value("SELECT Text FROM Textbausteine WHERE KZ='b1'"), QString::fromUtf8("Text <Schülername>"));
    EXPECT_EQ(Value("SELECT Wertung FROM Textbausteine WHERE KZ='b1'"), "7");
    EXPECT_EQ(Value("SELECT Text FROM Textbausteine WHERE UPPER(KZ)='ALT'"), "neuer Text");
    // Five modules were stored before; only b1 is new, since "ALT" replaced an existing one.
    EXPECT_EQ(Count("Textbausteine"), 6);
}

// Pasted codes and areas longer than their columns are cut to what the
// columns hold, by the roles of the moved columns, and the user reads which
// column lost how many entries; what the grid shows is what is stored.
TEST_F(TextModuleDialogsTest, TablePasteCutsWhatItsColumnsCannotHoldAndSaysSo)
{
    KVTextbausteine->ASammlungID = 1;
    // The limits come from the table's own columns and not from constants here, so the test
    // follows a change of the column lengths.
    const QHash<QString, int> columns = TableTextLengths("Textbausteine");
    const int code = columns.value("KZ");
    const int area = columns.value("FACHBEREICH");
    // value() gives 0 for a name that is not found, so these checks stop the test before it builds
    // its data on a missing limit.
    ASSERT_GT(code, 0);
    ASSERT_GT(area, 0);
    TfrmTBImportTabelle w(nullptr);
    w.sg->horizontalHeader()->moveSection(2, 0);   // Text, Kürzel, Fachbereich, Wertung
    // The text is longer than both limits together. If the limits went by the old column positions
    // instead of the moved roles, it would be cut, and the check of cell (2, 0) would fail.
    const QString longText(code + area + 50, 't');
    // One code is too long by a single character, and two areas by nine and by one. This gives the
    // counts of 1 and 2 in the message; the third row fits everywhere.
    QApplication::clipboard()->setText("eins\t" + QString(code + 1, 'k') + "\t" + QString(area + 9, 'b') + "\r\n" +
                                       "zwei\tk2\t" + QString(area + 1, 'c') + "\r\n" + longText + "\tk3\tDeutsch\r\n");
    // setCurrentCell counts columns by their original index, so the first visible column has to be
    // looked up; after the move that is index 2.
    w.sg->setCurrentCell(0, w.sg->horizontalHeader()->logicalIndex(0));
    host.Expect("TaskDialog", Question("Textbausteine aus Zwischenablage einfügen", 1));
    // The message belongs to the paste itself, after the question is agreed to, so the user can
    // correct the cut cells before anything is stored.
    host.Expect("TaskDialog",
                ExactMessage("Text gekürzt",
                             "Eingefügte Einträge, die länger waren, als ihre Spalte fasst, wurden abgeschnitten:<br>"
                             "– \"Kürzel\" (höchstens " + QString::number(code) + " Zeichen): 1 Eintrag<br>"
                             "– \"Fachbereich\" (höchstens " + QString::number(area) + " Zeichen): 2 Einträge<br><br>"
                             "Bitte prüfen Sie die gekürzten Einträge vor dem Übernehmen."));
    w.PasteFromClipboard();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(w.CellText(0, 1), QString(code, 'k'));
    EXPECT_EQ(w.CellText(0, 2), QString(area, 'b'));
    EXPECT_EQ(w.CellText(1, 2), QString(area, 'c'));
    EXPECT_EQ(w.CellText(2, 0), longText);

    host.Expect("TaskDialog", Question("Textbausteine übernehmen", 1));
    w.TakeOver();
    EXPECT_EQ(host.Pending(), 0u);
    // The stored values equal the cut cells in the grid, the long text is complete, and the
    // missing ratings become 0. All three rows have a code, so no message about omitted rows is
    // expected.
    EXPECT_EQ(Modules(), (QStringList{"1|k2|zwei|" + QString(area, 'c') + "|0", "1|k3|" + longText + "|Deutsch|0",
                                      "1|" + QString(code, 'k') + "|eins|" + QString(area, 'b') + "|0"}));
}
