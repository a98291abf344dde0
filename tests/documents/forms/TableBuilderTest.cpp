// The two table helpers of forms, driven through their widgets over a real
// editor: the grade table (layouts, widths, fields, bookmarks, styles) and
// the checkbox table (first-use settings, preview, the "AKTB_" names, the
// settings written back to a real address book), and the checkbox rules
// they share with the form editor.
#include "documents/forms/FormTools.h"
#include "documents/forms/fKVWPTNotentabelleInsert.h"
#include "documents/forms/fKVWPTTabelleAnkreuzfelder.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

using kvx::test::EditBookTest;
using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Collects the tables that stand directly in a section, in document order; tables nested in cells
// are not visited. The pointers lead into `doc` and hold only until it is changed or replaced, so
// tests call this again after each rebuild.
std::vector<const wp::Table*> Tables(const wp::Document& doc)
{
    std::vector<const wp::Table*> out;
    for (const wp::Section& s : doc.sections)
        for (const wp::Block& b : s.body)
            if (b.kind == wp::Block::Tab)
                out.push_back(&b.table);
    return out;
}

// The paragraph of a cell's first block. The at() calls throw on a wrong row or cell, which ends
// the test with an error instead of reading past the end.
const wp::Paragraph& CellPar(const wp::Table& t, int row, int cell)
{
    return t.rows.at(row).cells.at(cell).blocks.at(0).par;
}

// The inline of a kind in a cell's paragraph, or nullptr.
const wp::Inline* Find(const wp::Table& t, int row, int cell, wp::Inline::Kind kind)
{
    // The first match wins; later inlines of the same kind in the cell are not seen.
    for (const wp::Inline& it : CellPar(t, row, cell).items)
        if (it.kind == kind)
            return &it;
    return nullptr;
}

// Gives -1 for an attribute that isn't set, so a test can tell "absent" from a stored 0.
int Attr(const wp::AttrSet& set, int code)
{
    return wp::AttrValue(set, code, -1);
}

// Fixture for the grade table: Build runs the helper dialog once and lets it insert into `editor`,
// which the test then inspects. The editor lives as long as the test, so a test that builds
// several times has to empty it in between.
struct GradeTableTest : ProgramTest {
    wp::RichEdit editor;
    // Runs the helper, lets `setup` change its controls, then "Einfügen".
    bool Build(const std::function<void(TfrmKVWPTNotentabelleInsert&)>& setup)
    {
        TfrmKVWPTNotentabelleInsert dialog;
        host.Expect("TfrmKVWPTNotentabelleInsert", [&](QDialog& d) {
            auto& g = As<TfrmKVWPTNotentabelleInsert>(d);
            setup(g);
            g.btEinfuegen->click();
            // The clicked button has already set the dialog's result; handing it back lets execute
            // see the same outcome as a click by the user.
            return g.result();
        });
        return dialog.execute(editor);
    }
};

// Checks the table's geometry for each layout. The widths are twips: 17 cm are 9638, made up of
// two pairs of 4.5 + 3.5 cm and a gap of 1 cm, and one pair alone is 8 cm or 4535.
TEST_F(GradeTableTest, LayoutsGiveTheirColumnsWidthsAndPairs)
{
    struct Case {
        int pairs;
        bool middleLine;
        int subjects;
        // Two pairs take subject, grade, gap, subject, grade, which is 5; the middle line splits
        // the gap and makes 6; a single pair has 2.
        int columns;
        // A spacer row stands between two subject rows, so n subjects give 2n − 1 rows: 10 give
        // 19, and 1 gives 1.
        int rows;
        int boxWidth;
        int rightSubjectCell; // -1: one pair
    };
    const Case cases[] = {
        {2, false, 10, 5, 19, 9638, 3}, // the defaults: 17 cm
        {2, true, 10, 6, 19, 9638, 4},  // the middle line halves the gap
        {1, false, 10, 2, 19, 4535, -1},
        {1, true, 10, 2, 19, 4535, -1}, // a line ticked before counts only for two pairs
        {2, false, 1, 5, 1, 9638, 3},   // one subject: no spacer row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pairs << " pairs, line " << c.middleLine << ", " << c.subjects);
        // Empties the editor, as a second table from the case before would break the count below.
        editor.SetDocument(wp::Document());
        ASSERT_TRUE(Build([&](TfrmKVWPTNotentabelleInsert& g) {
            // Ticked before the number of pairs is set, so the fourth case reaches the one-pair
            // layout with the line already chosen.
            g.cbMittellinie->setChecked(c.middleLine);
            g.seSpalten->setValue(c.pairs);
            g.seAnzahl->setValue(c.subjects);
        }));
        const auto tables = Tables(editor.Doc());
        ASSERT_EQ(tables.size(), 1u);
        const wp::Table& t = *tables[0];
        EXPECT_EQ(t.name, "NTB");
        EXPECT_EQ(Attr(t.attrs, wp::BoxWidth), c.boxWidth);
        ASSERT_EQ(int(t.rows.size()), c.rows);
        ASSERT_EQ(int(t.rows[0].cells.size()), c.columns);
        // Row 1: Deutsch with its bookmark and grade field.
        EXPECT_EQ(wp::InlineText(CellPar(t, 0, 0).items), "Deutsch ");
        // The subject code drives both names: "DE" gives the bookmark "A_DE" and the field
        // "Note_DE@zeugnis".
        const wp::Inline* mark = Find(t, 0, 0, wp::Inline::Bookmark);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->name, "A_DE");
        EXPECT_EQ(mark->attr.style, wp::csSuperscript);
        const wp::Inline* field = Find(t, 0, 1, wp::Inline::MergeField);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->name, "Note_DE@zeugnis");
        EXPECT_EQ(CellPar(t, 0, 0).style, "Fächer");
        EXPECT_EQ(CellPar(t, 0, 1).style, "Noten");
        EXPECT_EQ(Attr(t.rows[0].cells[0].attrs, wp::COLWIDTH), wp::CmToTwips(4.5));
        EXPECT_EQ(Attr(t.rows[0].cells[1].attrs, wp::COLWIDTH), wp::CmToTwips(3.5));
        // Equal minimum and maximum heights fix the row at 0.6 cm; the spacer rows are held at 0.2
        // cm in the same way.
        EXPECT_EQ(Attr(t.rows[0].attrs, wp::BoxMinHeight), wp::CmToTwips(0.6));
        EXPECT_EQ(Attr(t.rows[0].attrs, wp::BoxMaxHeight), wp::CmToTwips(0.6));
        if (c.rows > 1) {
            EXPECT_EQ(Attr(t.rows[1].attrs, wp::BoxMaxHeight), wp::CmToTwips(0.2));
            EXPECT_TRUE(CellPar(t, 1, 0).items.empty());
        }
        if (c.rightSubjectCell >= 0) {
            // The right pair starts behind the gap, in cell 3, or in cell 4 when the middle line
            // has split the gap; its grade is in the next cell.
            const int r = c.rightSubjectCell;
            EXPECT_EQ(wp::InlineText(CellPar(t, 0, r).items), "Chemie ");
            EXPECT_EQ(Find(t, 0, r, wp::Inline::Bookmark)->name, "A_CH");
            EXPECT_EQ(Find(t, 0, r + 1, wp::Inline::MergeField)->name, "Note_CH@zeugnis");
        }
        if (c.columns == 6) {
            // Half of the 1 cm gap is 0.5 cm, 283 twips, so the middle line doesn't change the
            // table's total width.
            EXPECT_EQ(Attr(t.rows[0].cells[2].attrs, wp::COLWIDTH), 283);
            EXPECT_EQ(Attr(t.rows[0].cells[3].attrs, wp::COLWIDTH), 283);
            EXPECT_EQ(Attr(t.rows[0].cells[2].attrs, wp::BorderFlags), 4);
        }
    }
}

// Changes fonts, borders, tabs and one subject in a single run, then checks where each choice ends
// up: fonts and borders in the two named styles, tabs and texts in the cells.
TEST_F(GradeTableTest, FontsBordersAndTabsGoToStylesAndCells)
{
    ASSERT_TRUE(Build([](TfrmKVWPTNotentabelleInsert& g) {
        g.FFontNoten = QFont("Arial", 14);
        g.FFontNoten.setBold(true);
        g.FFontFach.setItalic(true);
        g.cbRahmen->setChecked(true);
        g.cbRahmenUnten->setChecked(true);
        g.cbTab->setChecked(true);
        // Subject and code are both cleared. With the subject gone the cell has no text, and with
        // the code gone there is nothing to name a field after.
        g.sgDaten->item(1, 1)->setText(""); // Religion gone: an empty subject cell
        g.sgDaten->item(1, 2)->setText("");
    }));
    const wp::Style* noten = editor.Doc().FindStyle("Noten");
    const wp::Style* faecher = editor.Doc().FindStyle("Fächer");
    ASSERT_TRUE(noten && faecher);
    // Style sizes are hundredths of a point: the 14 point font gives 1400, and the 900 below is 9
    // points.
    EXPECT_EQ(noten->chr.size, 1400);
    EXPECT_EQ(noten->chr.style, wp::csBold);
    EXPECT_EQ(Attr(noten->attrs, wp::BorderFlags), 8); // the bottom line wins
    EXPECT_EQ(Attr(noten->attrs, wp::ShadingValue), 20);
    EXPECT_EQ(faecher->chr.style, wp::csItalic);
    EXPECT_EQ(faecher->chr.size, 900);
    const wp::Table& t = *Tables(editor.Doc()).at(0);
    EXPECT_EQ(wp::InlineText(CellPar(t, 0, 0).items), "Deutsch\t ");
    ASSERT_EQ(CellPar(t, 0, 1).tabs.size(), 1u);
    // The stop lies at 4.5 cm, the width of the subject column.
    EXPECT_EQ(CellPar(t, 0, 1).tabs[0].pos, wp::CmToTwips(4.5));
    EXPECT_EQ(CellPar(t, 0, 1).tabs[0].leader, wp::TabStop::Dots);
    // Row 2 of the grid has no subject and no code: empty cell, no field.
    EXPECT_TRUE(CellPar(t, 2, 0).items.empty());
    // Grid row 1 is table row 2, because a spacer row follows each subject row except the last;
    // grid row n is table row 2n.
    EXPECT_FALSE(Find(t, 2, 1, wp::Inline::MergeField));
    // The spaces of the grade cell stay although no field is inserted with them.
    EXPECT_EQ(wp::InlineText(CellPar(t, 2, 1).items), "  ");
}

TEST_F(GradeTableTest, CancelBuildsNothing)
{
    TfrmKVWPTNotentabelleInsert dialog;
    host.Expect("TfrmKVWPTNotentabelleInsert", ScriptedDialogHost::ClickButton("btAbbrechen"));
    EXPECT_FALSE(dialog.execute(editor));
    EXPECT_TRUE(Tables(editor.Doc()).empty());
}

// Saves the subject grid, changes it and loads it again. Only the file matters here, so the dialog
// is closed with Rejected and inserts nothing.
TEST_F(GradeTableTest, GridEntriesGoToAFileAndBack)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.path()) + "/faecher.txt";
    TfrmKVWPTNotentabelleInsert dialog;
    host.Expect("TfrmKVWPTNotentabelleInsert", [&](QDialog& d) {
        auto& g = As<TfrmKVWPTNotentabelleInsert>(d);
        // Queued from inside the running dialog, directly before the menu entry that opens the
        // file dialog.
        host.Expect("SaveDialog", [&](QDialog& f) { return ui::AnswerFileDialog(As<QFileDialog>(f), file); });
        // Menu entries are addressed by position, 2 to save and 3 to load, so an entry added in
        // front of them shifts these numbers.
        g.pmZusatz->actions()[2]->trigger();
        // One filled and one empty cell are overwritten, so that loading has to bring back
        // "Deutsch" and also clear "Sport" again.
        g.sgDaten->item(0, 1)->setText("Kunst");
        g.sgDaten->item(2, 4)->setText("Sport");
        host.Expect("OpenDialog", [&](QDialog& f) { return ui::AnswerFileDialog(As<QFileDialog>(f), file); });
        g.pmZusatz->actions()[3]->trigger();
        EXPECT_EQ(g.sgDaten->item(0, 1)->text(), "Deutsch");
        EXPECT_EQ(g.sgDaten->item(2, 4)->text(), "");
        EXPECT_EQ(g.sgDaten->item(1, 5)->text(), "PH");
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(dialog.execute(editor));
}

// Fixture for the checkbox table over an open address book, which keeps the dialog's settings
// between runs. `target` outlives each dialog, so tables inserted during a run can be counted
// afterwards.
struct CheckboxTableTest : EditBookTest {
    wp::RichEdit target;
    using Step = std::function<void(TfrmKVWPTTabelleAnkreuzfelder&)>;
    // Runs the dialog, lets `step` work in it and closes it with its own button, the path on which
    // the settings are written. execute is true even when nothing was inserted.
    void RunDialog(const Step& step)
    {
        TfrmKVWPTTabelleAnkreuzfelder dialog;
        host.Expect("TfrmKVWPTTabelleAnkreuzfelder", [&](QDialog& d) {
            auto& a = As<TfrmKVWPTTabelleAnkreuzfelder>(d);
            step(a);
            a.btSchliessen->click();
            return a.result();
        });
        EXPECT_TRUE(dialog.execute(target));
    }
    // Goes to page 2, where the insert button is shown, enters the name and inserts. The dialog
    // stays open afterwards, so a step can call this several times.
    static void Insert(TfrmKVWPTTabelleAnkreuzfelder& a, const QString& name)
    {
        a.pgc->setCurrentIndex(2);
        a.eTabellenname->setText(name);
        a.btEinfuegen->click();
    }
};

TEST_F(CheckboxTableTest, FirstUseBuildsEightRowsOfFourBoxesAndNamesEveryTable)
{
    RunDialog([&](TfrmKVWPTTabelleAnkreuzfelder& a) {
        // Changing to this page builds the preview from the current settings.
        a.pgc->setCurrentIndex(2);
        EXPECT_TRUE(a.btEinfuegen->isVisibleTo(&a));
        kvx::test::ScreenshotIfAsked(a, "checkbox-table");
        const auto tables = Tables(a.wptPreview->Doc());
        ASSERT_EQ(tables.size(), 1u);
        const wp::Table& t = *tables[0];
        ASSERT_EQ(t.rows.size(), 9u); // the title row and 8 data rows
        ASSERT_EQ(t.rows[1].cells.size(), 5u);
        EXPECT_EQ(Attr(t.attrs, wp::BoxWidth), wp::CmToTwips(17));
        // The first column gets what the boxes leave: 9638 twips for 17 cm less 4 × 567 is 7370.
        EXPECT_EQ(Attr(t.rows[1].cells[0].attrs, wp::COLWIDTH), 7370);
        EXPECT_EQ(Attr(t.rows[1].attrs, wp::BoxMinHeight), wp::CmToTwips(0.8));
        EXPECT_EQ(Attr(t.rows[1].attrs, wp::BoxMaxHeight), wp::CmToTwips(0.8));
        // Starts at row 1 and cell 1, because the title row and the column of statements hold no
        // boxes.
        for (std::size_t r = 1; r < t.rows.size(); ++r)
            for (int c = 1; c <= 4; ++c) {
                EXPECT_EQ(Attr(t.rows[r].cells[c].attrs, wp::COLWIDTH), 567);
                EXPECT_EQ(Attr(t.rows[r].cells[c].attrs, wp::BorderFlags), 15);
                const auto& items = CellPar(t, int(r), c).items;
                ASSERT_EQ(items.size(), 1u);
                EXPECT_EQ(items[0].kind, wp::Inline::TextObject);
                EXPECT_EQ(items[0].name, "ANKREUZFELD");
                // The text before "#" is shown when checked, the text behind it when not, here an
                // "X" or a space.
                EXPECT_EQ(items[0].source, "X# ");
                EXPECT_EQ(items[0].params, "false");
            }
        // Every insert names the table, with "AKTB_" put in front once.
        for (const QString name : {"Lesen", "AKTB_Lesen", "aktb_Lesen"})
            Insert(a, name);
        // The prefix is compared with its case: "AKTB_Lesen" stays as it is, while "aktb_Lesen"
        // counts as having none and gets one in front.
        EXPECT_EQ(AKFTabellenname, "AKTB_aktb_Lesen");
        // A missing name inserts nothing.
        host.Expect("TaskDialog", Message("Tabellenname fehlt"));
        Insert(a, "");
        a.eUeberschrift->setText("Lesen");
        // Set after the last insert, so the 3 may appear only in the stored settings; the tables
        // already inserted keep their 9 rows.
        a.seAnzahlZeilen->setValue(3);
    });
    const auto tables = Tables(target.Doc());
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0]->name, "AKTB_Lesen");
    // The first two inserts end up with the same name; a repeated name is neither refused nor
    // changed.
    EXPECT_EQ(tables[1]->name, "AKTB_Lesen");
    EXPECT_EQ(tables[2]->name, "AKTB_aktb_Lesen");
    EXPECT_EQ(tables[0]->rows.size(), 9u);
    // The settings were written back when the dialog closed.
    EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-ANZZL", -1), 3);
    EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-ANZSP", -1), 4);
    EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-FM", -1), 3);
}

// Closes the dialog once untouched and expects the defaults in the address book, then changes the
// stored values and expects the next dialog to use them.
TEST_F(CheckboxTableTest, SettingsAreKeptWhenNothingWasInserted)
{
    RunDialog([](TfrmKVWPTTabelleAnkreuzfelder&) {});
    // The fallback of -1 shows that the 8 was really stored, as a missing entry would read as -1.
    EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-ANZZL", -1), 8);
    EXPECT_EQ(KVOptions->ReadDBFloat("HM-TabelleAKF", "AKF-WTB", -1), 17.0);
    EXPECT_TRUE(KVOptions->ReadDBBool("HM-TabelleAKF", "AKF-RAKS", false));
    EXPECT_TRUE(Tables(target.Doc()).empty());
    // The next run reads them: a changed symbol and row count come back.
    KVOptions->WriteDBInteger("HM-TabelleAKF", "AKF-FM", 1);
    KVOptions->WriteDBInteger("HM-TabelleAKF", "AKF-ANZZL", 2);
    // The titles are a list with one entry per line. The leading line break makes the first entry
    // empty, so "Aussagen" is the second entry and fills cell 0, "ja" cell 1 and "nein" cell 2.
    KVOptions->WriteDBString("HM-TabelleAKF", "AKF-SP", "\r\nAussagen\r\nja\r\nnein");
    RunDialog([](TfrmKVWPTTabelleAnkreuzfelder& a) {
        EXPECT_EQ(a.cbSymbol->currentText(), "Ankreuzfeld (Quadrat)");
        const wp::Table& t = *Tables(a.wptPreview->Doc()).at(0);
        // Two stored data rows and the title row.
        EXPECT_EQ(t.rows.size(), 3u);
        EXPECT_EQ(wp::InlineText(CellPar(t, 0, 0).items), "Aussagen");
        EXPECT_EQ(wp::InlineText(CellPar(t, 0, 1).items), "ja");
        // The stored symbol 1 must also reach the inserted boxes, whose source changes from "X# "
        // to the name of the square symbol.
        EXPECT_EQ(CellPar(t, 1, 2).items.at(0).source, "_KVXAKF");
    });
}

TEST_F(CheckboxTableTest, RowHeightsClipboardAndTitleRow)
{
    RunDialog([](TfrmKVWPTTabelleAnkreuzfelder& a) {
        // Heights: at least 0.8 cm without the fixed height; none at 0.
        a.cbFXRH->setChecked(false);
        // The preview is rebuilt on entering this page, so every change of a setting is followed
        // by a visit here. The table is fetched anew each time, since the old reference belongs to
        // the replaced preview.
        a.pgc->setCurrentIndex(2);
        const wp::Table& t = *Tables(a.wptPreview->Doc()).at(0);
        EXPECT_EQ(Attr(t.rows[1].attrs, wp::BoxMinHeight), wp::CmToTwips(0.8));
        // -1 means no maximum is set: the row starts at 0.8 cm and may grow with its text.
        EXPECT_EQ(Attr(t.rows[1].attrs, wp::BoxMaxHeight), -1);
        a.pgc->setCurrentIndex(0);
        a.seZeilenhoehe->setValue(0);
        a.pgc->setCurrentIndex(2);
        const wp::Table& t0 = *Tables(a.wptPreview->Doc()).at(0);
        EXPECT_TRUE(t0.rows[1].attrs.empty());
        // Three lines from the clipboard: two data rows, the first line the title.
        a.pgc->setCurrentIndex(1);
        QApplication::clipboard()->setText("Aussage\r\nliest flüssig\r\nschreibt sauber");
        // The grid menu's entry at position 3 takes over the clipboard, one line for each row.
        a.pmGrid->actions()[3]->trigger();
        // The first of the three lines is the title and isn't counted, which leaves 2 data rows.
        EXPECT_EQ(a.seAnzahlZeilen->value(), 2);
        a.pgc->setCurrentIndex(2);
        const wp::Table& t2 = *Tables(a.wptPreview->Doc()).at(0);
        ASSERT_EQ(t2.rows.size(), 3u);
        EXPECT_EQ(wp::InlineText(CellPar(t2, 0, 0).items), "Aussage");
        EXPECT_EQ(wp::InlineText(CellPar(t2, 2, 0).items), "schreibt sauber");
    });
}

// Needs no program or address book, as the rules work on a single inline. Each case checks the
// state read from the stored word and the text shown for it.
TEST(CheckboxRules, StateAndDisplay)
{
    struct Case {
        const char* name;
        const char* source;
        const char* params;
        // The word that counts as checked depends on the kind of box: "yes" checks a text pair and
        // a FORMCHECKBOX but not the square ANKREUZFELD, and "True" doesn't check a FORMCHECKBOX.
        bool checked;
        // For a text pair the half that applies, so "Gut#Schlecht" with "yes" gives "Gut"; for the
        // symbol boxes a single character code.
        QString shown;
    };
    const Case cases[] = {
        {"ANKREUZFELD", "X# ", "false", false, " "},
        {"ANKREUZFELD", "X# ", "true", true, "X"},
        {"ANKREUZFELD", "Gut#Schlecht", "yes", true, "Gut"},
        {"ANKREUZFELD", "_KVXAKF", "yes", false, QString(QChar(0xA8))}, // square: only "true"
        {"ANKREUZFELD", "_KVXAKFR", "true", true, QString(QChar(0xA4))},
        {"FORMCHECKBOX", "_Check", "True", false, QString(QChar(0xA8))},
        {"FORMCHECKBOX", "_Check", "yes", true, QString(QChar(0xFE))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.source << " " << c.params);
        // Object takes the params before the source, the other way round from the order in Case.
        wp::Inline it = wp::Inline::Object(c.name, c.params, c.source);
        EXPECT_EQ(formtools::IsChecked(it), c.checked);
        QString text;
        wp::CharAttr attr;
        // The result tells whether the inline is a checkbox at all; text is compared only when it
        // is.
        ASSERT_TRUE(formtools::CheckboxText(it, text, attr));
        EXPECT_EQ(text, c.shown);
    }
    // A FORMCHECKBOX keeps its word style when toggled.
    wp::Inline box = wp::Inline::Object("FORMCHECKBOX", "off", "_Check");
    formtools::SetChecked(box, true);
    EXPECT_EQ(box.params, "on");
    wp::Inline cross = wp::Inline::Object("ANKREUZFELD", "yes", "X# ");
    // An ANKREUZFELD is written back as "true" or "false" whatever word it held before, so "yes"
    // becomes "false" and not "no".
    formtools::SetChecked(cross, false);
    EXPECT_EQ(cross.params, "false");
}

} // namespace
