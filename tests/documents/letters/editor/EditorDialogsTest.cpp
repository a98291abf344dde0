// The editor dialogs driven through their widgets: view options with
// "Standardwerte", the selection text, the document variable, line and page
// break control, the form background (HG and RM4) and the table properties,
// and rotated cell text.
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/editor/fKVWPTAbsatzkontrolle.h"
#include "documents/letters/editor/fKVWPTDLGRTFVariableSet.h"
#include "documents/letters/editor/fKVWPTHyperlink.h"
#include "documents/letters/editor/fKVWPTOptions.h"
#include "documents/letters/editor/fKVWPTTabelleneigenschaften.h"
#include "documents/letters/editor/fKVWPTWatermark.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/documents/letters/LetterFixture.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using kvx::test::LetterTest;
using ui::ScriptedDialogHost;

namespace {

// Fixture for the dialog tests. A test queues an answer with host.Expect and then calls the
// function that opens the dialog, so the answer has to be registered before the call. The callback
// runs while the dialog is open, checks and fills its widgets and returns the result code the
// dialog ends with.
struct EditorDialogsTest : LetterTest {
    kvx::test::TempDir tmp;
    // WPTOptions is global and the options dialog writes to it on OK. The copy is made when the
    // fixture object is built, before the test body runs, so TearDown can put the old values back
    // for the next test.
    TWPTOptions saved = WPTOptions;
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal assertion, so the options are restored for
        // a test that stops early as well.
        WPTOptions = saved;
        LetterTest::TearDown();
    }
    // Turns a typed fill function into a dialog answer. D has to be named at the call, because a
    // lambda gives the std::function parameter nothing to deduce it from. The cast to a reference
    // throws std::bad_cast if another dialog class opens. With ok false the widgets are still
    // filled before the dialog ends as Rejected, so a test can show that cancelled input is
    // dropped.
    template <class D>
    static ScriptedDialogHost::Answer Drive(std::function<void(D&)> fill, bool ok = true)
    {
        return [fill, ok](QDialog& d) {
            auto& dlg = dynamic_cast<D&>(d);
            fill(dlg);
            return int(ok ? QDialog::Accepted : QDialog::Rejected);
        };
    }
};

TEST_F(EditorDialogsTest, OptionsStandardValuesNeedOK)
{
    WPTOptions = TWPTOptions();
    wp::RichEdit editor;
    // "Standardwerte", confirmed, then "Abbrechen": nothing changes.
    host.Expect("TfrmKVWPTOptions", [&](QDialog& d) {
        auto& o = dynamic_cast<TfrmKVWPTOptions&>(d);
        EXPECT_FALSE(o.cbShowCR->isChecked());
        EXPECT_TRUE(o.cbShowSPC->isChecked());
        // The question opens from inside the options dialog, so its answer is queued here, just
        // before the click that triggers it. btCustom100 is the confirming button; the boxes take
        // the standard values at once.
        host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
        o.btnStandard->click();
        EXPECT_TRUE(o.cbShowCR->isChecked());
        EXPECT_TRUE(o.cbShowGridlines->isChecked());
        // The dialog is cancelled although the boxes already show the standard values. The button
        // changes only the widgets, so WPTOptions still has ShowCR and ShowGridlines off after the
        // call.
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(DLGWPTOptions(nullptr, editor));
    EXPECT_FALSE(WPTOptions.ShowCR);
    EXPECT_FALSE(WPTOptions.ShowGridlines);
    EXPECT_FALSE(editor.Modified());

    // The question answered "Abbrechen" keeps the boxes; OK takes them.
    host.Expect("TfrmKVWPTOptions", [&](QDialog& d) {
        auto& o = dynamic_cast<TfrmKVWPTOptions&>(d);
        // This box serves as a marker. It stays ticked when the question is answered with
        // btCustom101, and the confirmed question afterwards clears it, which is why ShowFields is
        // false after OK.
        o.cbShowFields->setChecked(true);
        host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom101"));
        o.btnStandard->click();
        EXPECT_TRUE(o.cbShowFields->isChecked());
        host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
        o.btnStandard->click();
        // Changed after the standard values were applied, so the accepted result is a mixture:
        // standard values with ShowToolbar switched off on top.
        o.cbShowToolbar->setChecked(false);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(DLGWPTOptions(nullptr, editor));
    EXPECT_TRUE(WPTOptions.ShowCR);
    EXPECT_TRUE(WPTOptions.ShowSPC);
    EXPECT_TRUE(WPTOptions.ShowGridlines);
    EXPECT_FALSE(WPTOptions.ShowFields);
    EXPECT_TRUE(WPTOptions.KorrektAnfuehrungszeichen);
    EXPECT_FALSE(WPTOptions.ShowToolbar);
    EXPECT_TRUE(WPTOptions.ShowRuler);   // not in the dialog
    EXPECT_TRUE(editor.Modified());
}

TEST_F(EditorDialogsTest, SelectionTextNeedsTextAndChoices)
{
    wp::RichEdit editor;
    // Only the row with a text, choices and OK inserts something. An empty text or an empty choice
    // list makes the function return false even though the dialog was accepted, and the last row
    // is complete but cancelled.
    const struct {
        const char *text, *link;
        bool ok, inserted;
    } cases[] = {
        {"Guten Tag", "Hallo,\"Guten Morgen\"", true, true},
        {"", "a,b", true, false},
        {"Text", "", true, false},
        {"Text", "a,b", false, false},
    };
    for (const auto& c : cases) {
        // Each row starts with a new document, whose single paragraph is empty. The item count
        // afterwards is therefore exactly what this row inserted.
        editor.SetDocument(wp::Document());
        host.Expect("TfrmKVWPTHyperlink", Drive<TfrmKVWPTHyperlink>(
                                              [&](TfrmKVWPTHyperlink& h) {
                                                  EXPECT_EQ(h.windowTitle(), "Auswahltext einfügen");
                                                  EXPECT_EQ(h.lbText->text(), "Standardtext");
                                                  EXPECT_EQ(h.lbLink->text(),
                                                            "Auswahlmöglichkeiten (durch Komma getrennt)");
                                                  h.eText->setText(c.text);
                                                  h.eLink->setText(c.link);
                                              },
                                              c.ok));
        EXPECT_EQ(DLGAuswahltext(editor), c.inserted) << c.text << c.link;
        const auto& items = editor.Doc().sections[0].body[0].par.items;
        // The assertion is fatal so that items[0] below is not read from an empty list.
        ASSERT_EQ(items.size(), c.inserted ? 1u : 0u);
        if (c.inserted) {
            // A selection text is stored as a hyperlink: the choice list goes unchanged into name,
            // quotes included, and the standard text becomes the content. ChooseSelectionText
            // later swaps the content and leaves name alone.
            EXPECT_EQ(items[0].kind, wp::Inline::Hyperlink);
            EXPECT_EQ(items[0].name, c.link);
            EXPECT_EQ(wp::InlineText(items[0].content), c.text);
        }
    }
}

TEST_F(EditorDialogsTest, VariableDialogSetsTheVariable)
{
    wp::RichEdit editor;
    host.Expect("TfrmKVWPRTFVariableSet", Drive<TfrmKVWPRTFVariableSet>([](TfrmKVWPRTFVariableSet& v) {
                    v.eName->setText("Vorschrift");
                    v.eWert->setText("Bitte unterschreiben");
                }));
    EXPECT_TRUE(DLGRTFVariable(editor));
    EXPECT_EQ(GetRTFVariable(editor, "Vorschrift"), "Bitte unterschreiben");
    EXPECT_TRUE(editor.Modified());
    // The second run types another value and cancels. The variable must keep the value from the
    // first run.
    host.Expect("TfrmKVWPRTFVariableSet", Drive<TfrmKVWPRTFVariableSet>(
                                              [](TfrmKVWPRTFVariableSet& v) { v.eWert->setText("anders"); }, false));
    EXPECT_FALSE(DLGRTFVariable(editor));
    EXPECT_EQ(GetRTFVariable(editor, "Vorschrift"), "Bitte unterschreiben");
}

TEST_F(EditorDialogsTest, BreakControlGoesToSelectionOrCursorParagraph)
{
    wp::RichEdit editor;
    wp::Document doc;
    // A default document already has a block. Without the clear the three texts would not sit at
    // the indexes 0, 1 and 2 that the checks use.
    doc.sections[0].body.clear();
    for (const char* t : {"eins", "zwei", "drei"}) {
        wp::Paragraph p;
        p.items.push_back(wp::Inline::Run(t));
        doc.sections[0].body.push_back(wp::Block::Of(p));
    }
    editor.SetDocument(doc);
    // Reads the document anew on each call, so it shows the state after the dialog that ran last.
    // A paragraph the dialog did not touch is expected to read as 0.
    const auto attr = [&](int block, int code) {
        return wp::AttrValue(editor.Doc().sections[0].body[block].par.attrs, code);
    };
    // Cursor in the second paragraph, nothing selected.
    wp::TextPos pos;
    // The cursor is set once and not extended, so there is no selection and the dialog works on
    // the paragraph with index 1 alone.
    pos.block = 1;
    editor.Core().SetCursor(pos);
    host.Expect("TfrmKVWPTAbsatzkontrolle", Drive<TfrmKVWPTAbsatzkontrolle>([](TfrmKVWPTAbsatzkontrolle& a) {
                    EXPECT_TRUE(a.cbAbsatzkontrolle->isChecked());
                    EXPECT_FALSE(a.cbKeepWithNext->isChecked());
                    a.cbAbsatzkontrolle->setChecked(false);
                    a.cbKeepWithNext->setChecked(true);
                }));
    EXPECT_TRUE(DLGAbsatzkontrolle(editor));
    // The two boxes act at different levels. Widow and orphan control is one flag for the whole
    // document, while keep-with-next is an attribute of the paragraph, so only block 1 receives
    // it.
    EXPECT_FALSE(editor.Doc().avoidWidowsOrphans);
    EXPECT_EQ(attr(0, wp::KeepWithNext), 0);
    EXPECT_EQ(attr(1, wp::KeepWithNext), 1);
    EXPECT_EQ(attr(2, wp::KeepWithNext), 0);

    // The first two paragraphs selected.
    wp::TextPos from, to;
    // The selection runs from the default position in block 0 to offset 2 inside "zwei". The
    // second paragraph is selected only in part, yet its attributes change like those of the
    // first.
    to.block = 1;
    to.offset = 2;
    editor.Core().SetCursor(from);
    editor.Core().SetCursor(to, true);
    host.Expect("TfrmKVWPTAbsatzkontrolle", Drive<TfrmKVWPTAbsatzkontrolle>([](TfrmKVWPTAbsatzkontrolle& a) {
                    a.cbKeepWithNext->setChecked(false);
                    a.cbKeepTogether->setChecked(true);
                }));
    EXPECT_TRUE(DLGAbsatzkontrolle(editor));
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(attr(b, wp::KeepTogether), 1) << b;
        // Unticking removes the attribute instead of storing 0, which a comparison of values alone
        // could not show. Block 1 had it from the first dialog, block 0 did not.
        EXPECT_FALSE(editor.Doc().sections[0].body[b].par.attrs.count(wp::KeepWithNext)) << b;
    }
    EXPECT_EQ(attr(2, wp::KeepTogether), 0);

    host.Expect("TfrmKVWPTAbsatzkontrolle", ScriptedDialogHost::Reject());
    EXPECT_FALSE(DLGAbsatzkontrolle(editor));
}

TEST_F(EditorDialogsTest, FormBackgroundWritesAndRemovesHGAndRM4)
{
    const QString folder = QString::fromStdString(tmp.path()) + "/Bilder";
    QDir().mkpath(folder);
    // Opening for writing creates empty files, and the dialog lists them by name. The four
    // pictures and "<kein>" make the five entries expected below; liesmich.txt is left out.
    for (const char* name : {"b.png", "a.bmp", "logo.jpg", "x.wmf", "liesmich.txt"})
        QFile(folder + "/" + name).open(QIODevice::WriteOnly);
    // In the first row LOGO.JPG matches logo.jpg and is written back in the spelling of the
    // folder. Choosing "<kein>" empties HG. In the third row "12a" and the empty width are not
    // numbers and become 0, giving "b.png;0;5;0;7". In the last row the stored picture is not in
    // the folder, so "<kein>" is shown and OK empties HG although nothing was chosen.
    const struct {
        const char *hgBefore, *rm4Before;
        const char* choose;                // entry to choose, nullptr keeps the shown one
        const char *x, *y, *b, *h;
        // The sides in the order left, top, right, bottom. Four values above zero are joined to
        // "100;150;100;150"; a single zero, as in {100, 100, 100, 0}, is enough to leave RM4
        // empty.
        int frame[4];
        const char *hgAfter, *rm4After;
        const char* shown;                 // entry shown at the start
    } cases[] = {
        {"LOGO.JPG;10;20;30;40", "", nullptr, "10", "20", "30", "40", {100, 150, 100, 150},
         "logo.jpg;10;20;30;40", "100;150;100;150", "logo.jpg"},
        {"logo.jpg;1;2;3;4", "1;1;1;1", "<kein>", "1", "2", "3", "4", {100, 100, 100, 0}, "", "", "logo.jpg"},
        {"", "", "b.png", "12a", "5", "", "7", {0, 0, 0, 0}, "b.png;0;5;0;7", "", "<kein>"},
        {"anderswo.png;1;2;3;4", "", nullptr, "1", "2", "3", "4", {0, 0, 0, 0}, "", "", "<kein>"},
    };
    for (const auto& c : cases) {
        wp::RichEdit editor;
        // Written through the core document, which does not mark the editor as modified.
        // SetRTFVariable would, and the check of Modified after the dialog would then prove
        // nothing.
        editor.Core().Doc().SetVariable("HG", c.hgBefore);
        editor.Core().Doc().SetVariable("RM4", c.rm4Before);
        host.Expect("TfrmKVWPTWatermark", Drive<TfrmKVWPTWatermark>([&](TfrmKVWPTWatermark& w) {
                        QStringList entries;
                        for (int i = 0; i < w.cbBild->count(); ++i)
                            entries << w.cbBild->itemText(i);
                        EXPECT_EQ(entries.first(), "<kein>");
                        EXPECT_EQ(entries.size(), 5);
                        EXPECT_FALSE(entries.contains("liesmich.txt"));
                        EXPECT_EQ(w.cbBild->currentText(), c.shown) << c.hgBefore;
                        if (c.choose)
                            w.cbBild->setCurrentText(c.choose);
                        w.eX->setText(c.x);
                        w.eY->setText(c.y);
                        w.eB->setText(c.b);
                        w.eH->setText(c.h);
                        QSpinBox* spins[] = {w.seLinks, w.seOben, w.seRechts, w.seUnten};
                        for (int i = 0; i < 4; ++i)
                            spins[i]->setValue(c.frame[i]);
                    }));
        EXPECT_TRUE(DLGWatermark(editor, folder));
        EXPECT_EQ(GetRTFVariable(editor, "HG"), c.hgAfter) << c.hgBefore;
        EXPECT_EQ(GetRTFVariable(editor, "RM4"), c.rm4After) << c.hgBefore;
        EXPECT_TRUE(editor.Modified());
    }
    // Cancel changes nothing; a missing folder lists "<kein>" alone.
    wp::RichEdit editor;
    editor.Core().Doc().SetVariable("HG", "b.png;1;2;3;4");
    host.Expect("TfrmKVWPTWatermark", Drive<TfrmKVWPTWatermark>(
                                          [](TfrmKVWPTWatermark& w) {
                                              // The picture cannot be listed, but the numbers
                                              // stored in HG still fill the fields, so eX shows 1.
                                              EXPECT_EQ(w.cbBild->count(), 1);
                                              EXPECT_EQ(w.eX->text(), "1");
                                              w.cbBild->setCurrentIndex(0);
                                          },
                                          false));
    // An OK would have emptied HG here, as the row with anderswo.png shows. Cancel keeps the
    // variable even though its picture is not in the list.
    EXPECT_FALSE(DLGWatermark(editor, folder + "/fehlt"));
    EXPECT_EQ(GetRTFVariable(editor, "HG"), "b.png;1;2;3;4");
    EXPECT_FALSE(editor.Modified());
}

TEST_F(EditorDialogsTest, TablePropertiesShowAndWriteOnlyChangedValues)
{
    wp::RichEdit editor;
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btOK"));
    EXPECT_FALSE(DLGTabelleneigenschaften(nullptr, editor));   // "Keine Tabelle ausgewählt"

    // The table of two rows and three columns lands behind the first paragraph, so it is body[1]
    // in all accesses below.
    ASSERT_TRUE(editor.Core().InsertTable(2, 3));
    editor.Core().Modify([](wp::Document& d) {
        wp::Table& t = d.sections[0].body[1].table;
        t.name = "AKTB_1";
        t.attrs[wp::BoxWidth] = wp::CmToTwips(15);
        // The alignment value and the index in the combo box differ: 16 is shown as index 2, and
        // choosing index 1 writes 8.
        t.attrs[wp::BoxAlign] = 16;
        // Minimum and maximum height of 1 cm together are shown as 1.0 with the height kind at
        // index 1. Choosing index 0 later removes the maximum and keeps the minimum.
        t.rows[0].attrs[wp::BoxMinHeight] = wp::CmToTwips(1);
        t.rows[0].attrs[wp::BoxMaxHeight] = wp::CmToTwips(1);
        t.rows[0].cells[0].attrs[wp::VertAlignment] = 2;
    });
    // A reference into the live document, so the checks after the dialog see the new values
    // without looking the table up again. It relies on the table staying in place while the dialog
    // writes.
    const wp::Table& t = editor.Doc().sections[0].body[1].table;
    // The width of the cell with index 1 before the dialog. The test leaves the width field alone,
    // so exactly this number of twips has to remain; writing back the displayed value could round
    // it.
    const int colWidth0 = wp::AttrValue(t.rows[0].cells[1].attrs, wp::COLWIDTH);
    // Row 0 cells 0 to 1 selected.
    wp::TextPos a = editor.Core().Cursor(), b = a;
    a.row = b.row = 0;
    a.cell = 0;
    b.cell = 1;
    editor.Core().SetCursor(a);
    // The extending call leaves the cursor in cell 1. Cell 0 has the vertical alignment 2 and cell
    // 1 has none set, which is why the dialog shows index 0.
    editor.Core().SetCursor(b, true);
    host.Expect("TfrmKVWPTTabelleneigenschaften",
                Drive<TfrmKVWPTTabelleneigenschaften>([](TfrmKVWPTTabelleneigenschaften& d) {
                    EXPECT_EQ(d.eTabellenname->text(), "AKTB_1");
                    EXPECT_DOUBLE_EQ(d.seTabellenbreite->value(), 15.0);
                    EXPECT_EQ(d.cbPosition->currentIndex(), 2);
                    EXPECT_DOUBLE_EQ(d.seZeilenhoehe->value(), 1.0);
                    EXPECT_EQ(d.cbZeilenhoeheArt->currentIndex(), 1);
                    EXPECT_EQ(d.cbVertikal->currentIndex(), 0);   // the cursor's cell
                    d.eTabellenname->setText("Neu");
                    d.cbPosition->setCurrentIndex(1);
                    d.cbVertikal->setCurrentIndex(1);
                    d.cbZeilenhoeheArt->setCurrentIndex(0);
                    // A width of 0 takes BoxWidth out of the table attributes instead of storing a
                    // zero.
                    d.seTabellenbreite->setValue(0);
                }));
    EXPECT_TRUE(DLGTabelleneigenschaften(nullptr, editor));
    EXPECT_EQ(t.name, "Neu");
    EXPECT_EQ(wp::AttrValue(t.attrs, wp::BoxAlign), 8);
    EXPECT_FALSE(t.attrs.count(wp::BoxWidth));
    // The new alignment reaches both selected cells, including cell 0, whose old value differed
    // from the one shown. Cell 2 and the second row are outside the selection and stay at 0.
    EXPECT_EQ(wp::AttrValue(t.rows[0].cells[0].attrs, wp::VertAlignment), 1);
    EXPECT_EQ(wp::AttrValue(t.rows[0].cells[1].attrs, wp::VertAlignment), 1);
    EXPECT_EQ(wp::AttrValue(t.rows[0].cells[2].attrs, wp::VertAlignment), 0);
    EXPECT_EQ(wp::AttrValue(t.rows[1].cells[0].attrs, wp::VertAlignment), 0);
    EXPECT_EQ(wp::AttrValue(t.rows[0].attrs, wp::BoxMinHeight), wp::CmToTwips(1));
    EXPECT_FALSE(t.rows[0].attrs.count(wp::BoxMaxHeight));
    EXPECT_EQ(wp::AttrValue(t.rows[0].cells[1].attrs, wp::COLWIDTH), colWidth0);   // unchanged value kept
    EXPECT_TRUE(editor.Modified());
}

TEST_F(EditorDialogsTest, RotatedCellTextNeedsACell)
{
    wp::RichEdit editor;
    // The cursor is still in plain text, so the function answers with a message and returns false.
    // The same call succeeds once the table exists.
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btOK"));
    EXPECT_FALSE(InsertRotatedCellText(editor, "x", 90));
    ASSERT_TRUE(editor.Core().InsertTable(1, 2));
    EXPECT_TRUE(InsertRotatedCellText(editor, "Deutsch", 90));
    const wp::Cell& cell = editor.Doc().sections[0].body[1].table.rows[0].cells[0];
    EXPECT_EQ(wp::AttrValue(cell.attrs, wp::TextRotation), 90);
    EXPECT_EQ(wp::InlineText(cell.blocks[0].par.items), "Deutsch");
    // The angle is checked too: 45 is refused although the cursor is in a cell, while 90 and 270
    // are accepted.
    EXPECT_FALSE(InsertRotatedCellText(editor, "y", 45));
    // An empty text makes the function ask for one. The entered "Mathe" is then used as if it had
    // been passed in.
    host.Expect("InputQuery", [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Gedrehten Text eingeben");
        dynamic_cast<QInputDialog&>(d).setTextValue("Mathe");
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(InsertRotatedCellText(editor, "", 270));
    EXPECT_EQ(wp::AttrValue(editor.Doc().sections[0].body[1].table.rows[0].cells[0].attrs, wp::TextRotation), 270);
    // The new text replaces the old one: the paragraph holds "Mathe" alone, not "Deutsch" followed
    // by it.
    EXPECT_EQ(wp::InlineText(editor.Doc().sections[0].body[1].table.rows[0].cells[0].blocks[0].par.items), "Mathe");
}

} // namespace
