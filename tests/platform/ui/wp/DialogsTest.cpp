// The editor's dialogs driven through the scripted dialog host by their
// widgets' object names, and the picture commands.
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "tests/platform/ui/wp/WpFixtures.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace wp {
namespace {

using DlgHost = ui::ScriptedDialogHost;

// Looks a widget up by its object name and its Qt class, so the right name on a widget of another
// class counts as not found. A miss is recorded as a failure but does not end the test: null comes
// back, and callers that use the result directly depend on the widget being there.
template <class W> W* DlgFind(QDialog& d, const char* name)
{
    W* w = d.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no widget " << name << " in " << d.objectName().toStdString();
    return w;
}

// A missing button is reported by DlgFind and the click is left out. click() runs the connected
// slots before it returns, so the caller can look at the effect in the next statement.
void DlgClick(QDialog& d, const char* name)
{
    if (auto* b = DlgFind<QPushButton>(d, name))
        b->click();
}

// "abc" selected in a one-paragraph document.
void DlgSelected(EditorCore& e)
{
    // Typing leaves the cursor behind the text with nothing selected, and a character format would
    // then wait for the next typed text. With the run selected, the format lands on the run
    // itself, where the checks look for it.
    e.TypeText(QStringLiteral("abc"));
    e.SelectAll();
}

// Each case runs twice on a fresh editor, first with btCancel and then with btOK. The same values
// are entered both times: after cancel the document must equal the copy taken before, after OK the
// case's check reads the result from the document.
TEST(WpDialogs, EachDialogAppliesWhatWasChosen)
{
    // dialog is the name the host is told to expect, show opens the dialog and passes its result
    // on, set fills in the widgets while it is open, and check reads the document after OK.
    struct Case {
        const char* dialog;
        std::function<bool(EditorCore&)> show;
        std::function<void(QDialog&)> set;
        std::function<void(const EditorCore&)> check;
    } cases[] = {
        {"WPFontDialog", [](EditorCore& e) { return ShowFontDialog(e); },
         [](QDialog& d) {
             DlgFind<QCheckBox>(d, "cbBold")->setChecked(true);
             // The size is entered as text in points and kept in hundredths of a point: 14 becomes
             // 1400.
             DlgFind<QComboBox>(d, "cbSize")->setCurrentText("14");
             DlgFind<QComboBox>(d, "cbFont")->setCurrentText("Times New Roman");
         },
         [](const EditorCore& e) {
             const CharAttr& a = e.Doc().sections[0].body[0].par.items[0].attr;
             EXPECT_EQ(a.style, int(csBold));
             EXPECT_EQ(a.size, 1400);
             EXPECT_EQ(a.font, QStringLiteral("Times New Roman"));
         }},
        {"WPParagraphDialog", [](EditorCore& e) { return ShowParagraphDialog(e); },
         [](QDialog& d) {
             DlgFind<QComboBox>(d, "cbAlignment")->setCurrentIndex(1);
             DlgFind<QDoubleSpinBox>(d, "edIndentLeft")->setValue(1.0);
         },
         [](const EditorCore& e) {
             const AttrSet& a = e.Doc().sections[0].body[0].par.attrs;
             // 1 cm is 1440 / 2.54 = 566.9 twips, rounded to 567. The whole set is compared, so
             // widgets that were not touched must not leave attributes behind.
             EXPECT_EQ(a, (AttrSet{{Alignment, 1}, {IndentLeft, 567}}));
         }},
        {"WPNumberingDialog", [](EditorCore& e) { return ShowNumberingDialog(e); },
         [](QDialog& d) { DlgFind<QComboBox>(d, "cbNumberStyle")->setCurrentIndex(2); },
         [](const EditorCore& e) {
             EXPECT_EQ(AttrValue(e.Doc().sections[0].body[0].par.attrs, NumberStyle), 2);
         }},
        {"WPBorderDialog", [](EditorCore& e) { return ShowBorderDialog(e); },
         [](QDialog& d) {
             for (const char* n : {"cbBorderLeft", "cbBorderTop", "cbBorderRight", "cbBorderBottom"})
                 DlgFind<QCheckBox>(d, n)->setChecked(true);
             DlgFind<QDoubleSpinBox>(d, "edBorderWidth")->setValue(1);
         },
         [](const EditorCore& e) {
             const AttrSet& a = e.Doc().sections[0].body[0].par.attrs;
             // The four ticked sides fill the four lowest bits: 1 + 2 + 4 + 8 = 15.
             EXPECT_EQ(AttrValue(a, BorderFlags), 15);
             // The width is entered in points and kept in twips, 20 to the point.
             EXPECT_EQ(AttrValue(a, BorderWidth), 20);
         }},
        {"WPTabsDialog", [](EditorCore& e) { return ShowTabsDialog(e); },
         [](QDialog& d) {
             DlgFind<QDoubleSpinBox>(d, "edTabPos")->setValue(2.5);
             DlgFind<QComboBox>(d, "cbTabKind")->setCurrentIndex(1);
             DlgFind<QComboBox>(d, "cbTabLeader")->setCurrentIndex(1);
             // Clicked last, when position, kind and leader are already chosen. The check compares
             // the whole list, so this one click must give exactly one tab stop.
             DlgClick(d, "btSet");
         },
         [](const EditorCore& e) {
             EXPECT_EQ(e.Doc().sections[0].body[0].par.tabs,
                       (std::vector<TabStop>{{CmToTwips(2.5), TabStop::Right, TabStop::Dots}}));
         }},
        {"WPPageSetupDialog", [](EditorCore& e) { return ShowPageSetupDialog(e); },
         [](QDialog& d) {
             EXPECT_GT(DlgFind<QComboBox>(d, "cbPaper")->count(), 1);
             DlgFind<QCheckBox>(d, "cbLandscape")->setChecked(true);
             DlgFind<QDoubleSpinBox>(d, "edMarginLeft")->setValue(2.0);
             DlgFind<QDoubleSpinBox>(d, "edHeaderMargin")->setValue(1.5);
         },
         [](const EditorCore& e) {
             const Section& s = e.Doc().sections[0];
             // A4 on its side: 297 mm is 16838 twips and 210 mm is 11906, so cbLandscape has
             // swapped width and height.
             EXPECT_EQ(s.pageWidth, 16838);
             EXPECT_EQ(s.pageHeight, 11906);
             EXPECT_EQ(s.marginLeft, 1134);
             // Margins are rounded to the nearest twip: 2.0 cm is 1133.9 and goes up to 1134, 1.5
             // cm is 850.4 and goes down to 850.
             EXPECT_EQ(s.headerMargin, 850);
         }},
        {"WPStylesDialog", [](EditorCore& e) { return ShowStylesDialog(e); },
         [](QDialog& d) {
             DlgFind<QLineEdit>(d, "edStyleName")->setText("Noten");
             DlgClick(d, "btNew");
             // The alignment is picked after btNew, so it has to reach the style through the
             // buttons that follow. btAssign then puts the style's name on the paragraph.
             DlgFind<QComboBox>(d, "cbStyleAlignment")->setCurrentIndex(2);
             DlgClick(d, "btEdit");
             DlgClick(d, "btAssign");
         },
         [](const EditorCore& e) {
             const Style* s = e.Doc().FindStyle("Noten");
             // ASSERT leaves only this lambda, not the test, which is enough to keep the next
             // lines from using a null style.
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(AttrValue(s->attrs, Alignment), 2);
             EXPECT_EQ(e.Doc().sections[0].body[0].par.style, QStringLiteral("Noten"));
         }},
        {"WPHeaderFooterDialog", [](EditorCore& e) { return ShowHeaderFooterDialog(e); },
         [](QDialog& d) {
             DlgFind<QComboBox>(d, "cbKind")->setCurrentIndex(1);
             // The index of an entry in cbRange is taken to be its Range value, so a new order in
             // either one has to be followed by the other.
             DlgFind<QComboBox>(d, "cbRange")->setCurrentIndex(int(Range::First));
             DlgClick(d, "btNew");
             DlgClick(d, "btNew"); // the same range twice stays one
             EXPECT_EQ(DlgFind<QListWidget>(d, "lbHeaders")->count(), 1);
         },
         [](const EditorCore& e) {
             ASSERT_EQ(e.Doc().sections[0].headers.size(), 1u);
             EXPECT_TRUE(e.Doc().sections[0].headers[0].footer);
             EXPECT_EQ(e.Doc().sections[0].headers[0].range, Range::First);
         }},
        {"WPInsertTableDialog", [](EditorCore& e) { e.MoveDocEnd(); return ShowInsertTableDialog(e); },
         [](QDialog& d) {
             DlgFind<QSpinBox>(d, "edRows")->setValue(3);
             DlgFind<QSpinBox>(d, "edColumns")->setValue(4);
         },
         [](const EditorCore& e) {
             // MoveDocEnd before the dialog puts the cursor behind "abc", so the table follows
             // that paragraph as block 1.
             const Table& t = e.Doc().sections[0].body[1].table;
             ASSERT_EQ(t.rows.size(), 3u);
             EXPECT_EQ(t.rows[0].cells.size(), 4u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        for (bool ok : {false, true}) {
            EditorCore e;
            DlgSelected(e);
            // A copy by value, taken after typing and selecting, so it holds the state the dialog
            // starts from.
            const Document before = e.Doc();
            DlgHost host([](const std::string& m) { ADD_FAILURE() << m; });
            // Queued before c.show, which returns only with the dialog's result; the handler has
            // to be in place by then.
            host.Expect(c.dialog, DlgHost::Inspect(c.set, DlgHost::ClickButton(ok ? "btOK" : "btCancel")));
            EXPECT_EQ(c.show(e), ok);
            // An expectation left over would mean that the dialog never came up and its values
            // were never entered.
            EXPECT_EQ(host.Pending(), 0u);
            if (ok)
                c.check(e);
            else
                EXPECT_EQ(e.Doc(), before) << "cancel changes nothing";
        }
    }
}

// The handlers press several buttons while a dialog is open and look at the editor in between, so
// a search must take effect at once and not when the dialog closes.
TEST(WpDialogs, FindAndReplaceStayOpenUntilClosed)
{
    EditorCore e;
    e.TypeText(QStringLiteral("eins zwei eins"));
    e.MoveDocStart();
    DlgHost host([](const std::string& m) { ADD_FAILURE() << m; });
    host.Expect("WPFindDialog", [&](QDialog& d) {
        DlgFind<QLineEdit>(d, "edFind")->setText("zwei");
        DlgClick(d, "btFindNext");
        EXPECT_EQ(e.SelectedText(), QStringLiteral("zwei"));
        DlgFind<QLineEdit>(d, "edFind")->setText("drei");
        DlgClick(d, "btFindNext");
        EXPECT_EQ(DlgFind<QLabel>(d, "lbStatus")->text(), QStringLiteral("Suchtext nicht gefunden."));
        // ClickButton returns a handler; it is called here directly so that the dialog closes and
        // the handler's result goes back to the host.
        return DlgHost::ClickButton("btClose")(d);
    });
    // btClose ends both dialogs, yet their results differ: false after mere searching, true below
    // after a replacement has changed the text.
    EXPECT_FALSE(ShowFindDialog(e));
    host.Expect("WPReplaceDialog", [&](QDialog& d) {
        DlgFind<QLineEdit>(d, "edFind")->setText("eins");
        DlgFind<QLineEdit>(d, "edReplace")->setText("drei");
        DlgClick(d, "btReplaceAll");
        return DlgHost::ClickButton("btClose")(d);
    });
    EXPECT_TRUE(ShowReplaceDialog(e));
    EXPECT_EQ(e.Doc().PlainText(), QStringLiteral("drei zwei drei"));
    EXPECT_EQ(host.Pending(), 0u);
}

TEST(WpDialogs, SymbolDialogTypesTheClickedCharacter)
{
    EditorCore e;
    // Declared after the editor and so destroyed before it, which matters for a dialog that types
    // into that editor.
    std::unique_ptr<QDialog> d(CreateSymbolDialog(e));
    EXPECT_FALSE(d->isModal());
    auto* grid = d->findChild<QTableWidget*>("grSymbols");
    ASSERT_NE(grid, nullptr);
    // The signal is emitted by hand, so the dialog needs neither to be shown nor to get a mouse
    // click. The grid has 16 columns and starts at the space, 0x20, which puts 0x21 in column 1.
    emit grid->cellClicked(0, 1); // "!"
    // Cell 8 * 16 + 4 = 132 counted from 0x20 would be 0xA4; the 32 skipped control codes move it
    // on to 0xC4.
    emit grid->cellClicked(8, 4); // after the control block 0x80-0x9F: 0xC4 "Ä"
    EXPECT_EQ(e.Doc().PlainText(), QStringLiteral("!\u00C4"));
}

TEST(WpObjects, PicturePositionsTurnUnderTextAndSave)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.path()) + "/bild.png";
    {
        // The inner block ends the file's life here, which closes it and writes the buffered bytes
        // out before the editor reads the picture.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::PngBytes(96, 48));
    }
    EditorCore e;
    ASSERT_TRUE(InsertPictureFile(e, file, false));
    // The picture counts as one character, so a single selecting step to the left takes it in.
    e.MoveLeft(true);
    Picture* pic = e.SelectedPicture();
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->ext, QStringLiteral("png"));
    // 96 pixels count as one inch, 15 twips each: 96 * 15 = 1440 and 48 * 15 = 720.
    EXPECT_EQ(pic->width, 1440);
    EXPECT_EQ(pic->height, 720);
    // One tag stands for a pair of position and wrap. Tags 2 and 3 differ only in the wrap, and so
    // do 4 and 5.
    const struct {
        int tag, position, wrap;
    } positions[] = {{1, Picture::AsCharacter, Picture::WrapAuto}, {2, Picture::InParagraph, Picture::WrapAuto},
                     {3, Picture::InParagraph, Picture::WrapBoth}, {4, Picture::OnPage, Picture::WrapNone},
                     {5, Picture::OnPage, Picture::WrapBoth}};
    for (const auto& p : positions) {
        ASSERT_TRUE(e.SetPicturePosition(p.tag)) << p.tag;
        // Fetched again after each change, so the test does not depend on the earlier pointer
        // outliving an edit.
        EXPECT_EQ(e.SelectedPicture()->position, p.position) << p.tag;
        EXPECT_EQ(e.SelectedPicture()->wrap, p.wrap) << p.tag;
    }
    EXPECT_FALSE(e.SetPicturePosition(6));
    ASSERT_TRUE(e.TogglePictureUnderText());
    EXPECT_TRUE(e.SelectedPicture()->underText);
    // A quarter turn per call; the fourth goes from 270 back to 0 instead of on to 360.
    for (int r : {90, 180, 270, 0}) {
        ASSERT_TRUE(e.RotatePicture());
        EXPECT_EQ(e.SelectedPicture()->rotation, r);
    }
    const QString out = QString::fromStdString(dir.path()) + "/kopie.png";
    ASSERT_TRUE(e.SavePictureAs(out));
    QFile copy(out);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The saved copy is the inserted file byte for byte, untouched by the changes of position and
    // rotation.
    EXPECT_EQ(copy.readAll(), test::PngBytes(96, 48));
    // Undo brings back the unchanged picture (snapshots do not share changes).
    for (int i = 0; i < 10; ++i)
        e.Undo();
    // Ten undos match the ten changes: five positions, one switch under the text and four turns.
    // The insertion is the step before them, so the picture is still there and still selected.
    ASSERT_NE(e.SelectedPicture(), nullptr);
    EXPECT_EQ(e.SelectedPicture()->rotation, 0);
    EXPECT_EQ(e.SelectedPicture()->position, int(Picture::AsCharacter));

    // With true as the last argument the picture starts on the page without wrap instead of as a
    // character.
    EditorCore page;
    ASSERT_TRUE(InsertPictureFile(page, file, true));
    page.MoveLeft(true);
    EXPECT_EQ(page.SelectedPicture()->position, int(Picture::OnPage));
    EXPECT_EQ(page.SelectedPicture()->wrap, int(Picture::WrapNone));
    EXPECT_FALSE(InsertPictureFile(page, file + ".fehlt", false));
}

TEST(WpObjects, FieldsLinksBookmarksLineAndCellRotation)
{
    EditorCore e;
    e.TypeText(QStringLiteral("Seite "));
    ASSERT_TRUE(e.InsertTextObject("PAGE", "", ""));
    ASSERT_TRUE(e.InsertEditField("Text_AG", "frei"));
    ASSERT_TRUE(e.InsertHyperlink("https://example.org", "Link"));
    e.TypeText(QStringLiteral("Marke"));
    // Five selecting steps take in the five letters of "Marke"; the bookmark then encloses that
    // selection.
    for (int i = 0; i < 5; ++i)
        e.MoveLeft(true);
    ASSERT_TRUE(e.InsertBookmark("A_DE"));
    const auto& items = e.Doc().sections[0].body[0].par.items;
    // "Seite ", the page number, the edit field, the link and the bookmark. The bookmarked word
    // has moved into the bookmark's content and is no run of its own any more.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].kind, Inline::TextObject);
    EXPECT_EQ(items[2].kind, Inline::EditField);
    EXPECT_EQ(items[2].name, QStringLiteral("Text_AG"));
    EXPECT_EQ(items[3].kind, Inline::Hyperlink);
    EXPECT_EQ(InlineText(items[3].content), QStringLiteral("Link"));
    EXPECT_EQ(items[4].kind, Inline::Bookmark);
    EXPECT_EQ(InlineText(items[4].content), QStringLiteral("Marke"));

    e.MoveDocEnd();
    ASSERT_TRUE(e.InsertTable(1, 2));
    ASSERT_TRUE(e.SetCellAttr(TextRotation, 90));
    EXPECT_EQ(AttrValue(e.Doc().sections[0].body[1].table.rows[0].cells[0].attrs, TextRotation), 90);
    e.MoveDocStart();
    // The same call succeeded inside the table; at the start of the document the cursor is in no
    // cell, so it is refused.
    EXPECT_FALSE(e.SetCellAttr(TextRotation, 90));
    ASSERT_TRUE(e.InsertHorizontalLine());
    // The line gets a paragraph of its own, block 1, and the one in front of it is left empty.
    EXPECT_TRUE(e.Doc().sections[0].body[0].par.items.empty());
    EXPECT_EQ(e.Doc().sections[0].body[1].par.items.at(0).kind, Inline::HorizontalLine);
}

} // namespace
} // namespace wp
