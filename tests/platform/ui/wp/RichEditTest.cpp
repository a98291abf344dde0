// The editor widget on the offscreen platform: keys in form mode, the hooks,
// the F7 spell check through the dialog host, zoom and scroll bars, status
// values and the clipboard.
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/editor/SpellDialogs.h"
#include "platform/ui/wp/editor/Spelling.h"
#include "platform/ui/wp/editor/Toolbar.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <tuple>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace wp {
namespace {

// Drives a RichEdit with synthetic keys, mouse events, drops and clipboard data, then reads the
// result back from its document, hooks and painted pictures. Many tests hand over a small document
// with SetDocument, act on the widget, and compare PlainText or the attributes of single runs.
// Mouse tests build a Layout of their own over the same document and turn its page coordinates
// into viewport pixels. Dialog tests queue their answers in a ScriptedDialogHost before the call
// that opens the dialog, and check afterwards that none is left.
Document EditOneLine(const QString& text)
{
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Run(text));
    // Relies on a new Document having one section already; front() on an empty list would be
    // undefined.
    d.sections.front().body.push_back(Block::Of(p));
    return d;
}

// The cursor starts in the fixed text, where form mode drops typed keys. Tab carries it into the
// field, and from there typing works.
TEST(RichEdit, FormModeKeysTypeOnlyIntoTheField)
{
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Run(QStringLiteral("Name: ")));
    p.items.push_back(Inline::Field(Inline::EditField, QStringLiteral("Text_Bemerkungen")));
    p.items.push_back(Inline::Run(QStringLiteral(" Ende")));
    d.sections.front().body.push_back(Block::Of(p));
    RichEdit ed;
    ed.SetDocument(d);
    ed.SetFormMode(true);
    QStringList fields;
    ed.Hooks().editFieldChanged = [&](const QString& name) { fields << name; };
    // The whole saved form is compared, not just the plain text, so a change of structure or
    // format by the refused keys would show as well.
    const QByteArray before = ed.SaveToText();
    QTest::keyClicks(&ed, "abc");
    EXPECT_EQ(ed.SaveToText(), before);
    // Tab moves the cursor here and is not typed: the text expected below has an x but no tab
    // character.
    QTest::keyClick(&ed, Qt::Key_Tab);
    QTest::keyClicks(&ed, "x");
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("Name: x Ende"));
    // One entry for one typed character: neither the refused "abc" nor the move into the field may
    // call the hook.
    EXPECT_EQ(fields, QStringList{"Text_Bemerkungen"});
    EXPECT_TRUE(ed.Modified());
    // With form mode off the fixed text takes keys again, so Home and "A" write in front of "Name:
    // ".
    ed.SetFormMode(false);
    QTest::keyClick(&ed, Qt::Key_Home);
    QTest::keyClicks(&ed, "A");
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("AName: x Ende"));
}

// The keyTyped hook runs before the text goes in: returning false drops the key, and changing its
// text argument changes what is inserted. Of the keys ab#" cd and a blank, the # is dropped and
// the quote becomes U+201E. The words reported are "ab" and "cd", without the quotation mark.
TEST(RichEdit, HooksSeeKeysWordsAndTheTimer)
{
    RichEdit ed;
    QStringList keys, words;
    ed.Hooks().keyTyped = [&](int key, Qt::KeyboardModifiers mods, QString& text) {
        keys << QStringLiteral("%1%2:%3").arg(mods & Qt::ControlModifier ? "^" : "").arg(key).arg(text);
        if (text == QStringLiteral("#"))
            return false;
        if (text == QStringLiteral("\""))
            text = QString(QChar(0x201E));
        return true;
    };
    ed.Hooks().wordComplete = [&](const QString& w) { words << w; };
    QTest::keyClicks(&ed, "ab#\" cd ");
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("ab\u201E cd "));
    EXPECT_EQ(words, QStringList({"ab", "cd"}));
    // Cleared so that the comparison below holds only the next two keys.
    keys.clear();
    QTest::keyClick(&ed, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(&ed, Qt::Key_Tab);
    EXPECT_EQ(keys, QStringList({QStringLiteral("^%1:").arg(int(Qt::Key_I)),
                                 QStringLiteral("%1:\t").arg(int(Qt::Key_Tab))}));

    bool fired = false;
    ed.Hooks().timer = [&] { fired = true; };
    ed.StartTimer(1);
    // Each pass waits for some event, which need not be the timer's, so the loop goes on until the
    // hook itself has set the flag.
    while (!fired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(fired);
}

TEST(RichEdit, UndoRedoAndClipboardThroughKeys)
{
    RichEdit ed;
    const QByteArray start = ed.SaveToText();
    QTest::keyClicks(&ed, "abc");
    QTest::keyClick(&ed, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&ed, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(&ed, Qt::Key_C, Qt::ControlModifier);
    // End drops the selection made by Ctrl+A. Without it the paste would replace the selected
    // "abc" and the text would not double.
    QTest::keyClick(&ed, Qt::Key_End);
    QTest::keyClick(&ed, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("abcabc"));
    // Goes through every run, since the check should hold whether the pasted text stands as a run
    // of its own or is joined to the first.
    for (const auto& it : ed.Doc().sections[0].body[0].par.items)
        EXPECT_EQ(it.attr.style & csBold, int(csBold)) << "pasted natively with its format";
    // Three steps take everything back: the paste, the bold, and the typing of "abc", which counts
    // as one step. Selecting, copying and moving add none, so a single redo afterwards brings back
    // just the typed text.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed.SaveToText(), start);
    QTest::keyClick(&ed, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("abc"));
}

TEST(RichEdit, SpellCheckMarksOffersAndAdds)
{
    // The spelling paths are built under a directory of this test's own, so the word added here
    // doesn't reach other tests.
    kvx::test::TempDir dir;
    const SpellPaths paths = StandardSpellPaths(true, QString::fromStdString(dir.path()) + "/prog");
    SpellChecker sc(paths);
    RichEdit ed;
    ed.SetDocument(EditOneLine(QStringLiteral("Das Dokumnet ist gut")));
    ed.SetSpellChecker(&sc);
    EXPECT_EQ(ed.MisspelledWords(), QStringList{"Dokumnet"});

    QStringList offered;
    // What the host reports, it reports through this callback, which turns it into a test failure.
    ui::ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
    // The suggestions are copied out while the dialog is open, and then the button is clicked;
    // after F7 returns the list widget can't be relied on.
    host.Expect("SpellCheckDialog", ui::ScriptedDialogHost::Inspect(
                                        [&](QDialog& dlg) {
                                            auto* lb = dlg.findChild<QListWidget*>("lbSuggestions");
                                            // A missing list leaves the suggestions empty, so the
                                            // check for "Dokument" fails instead of the loop
                                            // following a null pointer.
                                            for (int i = 0; lb && i < lb->count(); ++i)
                                                offered << lb->item(i)->text();
                                        },
                                        ui::ScriptedDialogHost::ClickButton("btAdd")));
    QTest::keyClick(&ed, Qt::Key_F7);
    // Nothing pending means the dialog really opened and used its script.
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(offered.contains("Dokument"));
    EXPECT_TRUE(ReadWordList(paths.userList).contains("Dokumnet"));

    // A second checker on the same paths knows the added word only if it was written to the user
    // list; the first checker could have it just in memory.
    SpellChecker fresh(paths);
    RichEdit other;
    other.SetDocument(EditOneLine(QStringLiteral("Das Dokumnet ist gut")));
    other.SetSpellChecker(&fresh);
    EXPECT_TRUE(other.MisspelledWords().isEmpty());
}

TEST(RichEdit, SpellCheckReplaceAndClose)
{
    kvx::test::TempDir dir;
    SpellChecker sc(StandardSpellPaths(true, QString::fromStdString(dir.path()) + "/prog"));
    RichEdit ed;
    ed.SetDocument(EditOneLine(QStringLiteral("Ein Hauss und ein Hauss und Strase")));
    ed.SetSpellChecker(&sc);
    ui::ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
    // With the suggestions cleared, the text put into edWord is the replacement left to use.
    // ClickButton returns a script, which is called at once with this dialog, and its result goes
    // back to the host.
    host.Expect("SpellCheckDialog", [](QDialog& dlg) {
        dlg.findChild<QListWidget*>("lbSuggestions")->clear();
        dlg.findChild<QLineEdit*>("edWord")->setText("Haus");
        return ui::ScriptedDialogHost::ClickButton("btReplaceAll")(dlg);
    });
    // One Replace All settles both "Hauss", so the second dialog is the one for "Strase". Closing
    // it leaves that word as it was.
    host.Expect("SpellCheckDialog", ui::ScriptedDialogHost::ClickButton("btClose"));
    ed.CheckSpelling();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("Ein Haus und ein Haus und Strase"));
}

TEST(RichEdit, ZoomModesSetTheScrollBars)
{
    const struct {
        ZoomMode mode;
        Qt::ScrollBarPolicy h, v;
    } cases[] = {
        {ZoomMode::Fixed, Qt::ScrollBarAsNeeded, Qt::ScrollBarAsNeeded},
        {ZoomMode::PageWidth, Qt::ScrollBarAlwaysOff, Qt::ScrollBarAsNeeded},
        {ZoomMode::WholePage, Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff},
    };
    RichEdit ed;
    ed.resize(600, 400);
    // PageWidth fits the page across and needs no horizontal bar; WholePage fits it both ways and
    // needs neither. The order of the cases matters to the next loop, which starts in WholePage
    // mode.
    for (const auto& c : cases) {
        ed.SetZoomMode(c.mode);
        EXPECT_EQ(ed.horizontalScrollBarPolicy(), c.h);
        EXPECT_EQ(ed.verticalScrollBarPolicy(), c.v);
    }
    // Setting a percentage must also leave the fitting mode: the first pass comes from WholePage
    // and has to end in Fixed.
    for (int z : {75, 100, 200}) {
        ed.SetZoom(z);
        EXPECT_EQ(ed.Zoom(), z);
        EXPECT_EQ(ed.ZoomModeNow(), ZoomMode::Fixed);
    }
    ed.grab(); // paints the pages
}

TEST(RichEdit, StatusValuesFollowTheText)
{
    RichEdit ed;
    ed.SetDocument(EditOneLine(QStringLiteral("eins zwei drei")));
    EXPECT_EQ(ed.WordCount(), 3);
    EXPECT_EQ(ed.LineCount(), 1);
    EXPECT_EQ(ed.PageCount(), 1);
    EXPECT_EQ(ed.CurrentPage(), 1);
    QTest::keyClick(&ed, Qt::Key_End);
    // The paragraph break also parts the words: without it "vier" would run on from "drei", and
    // the count would stay at 3.
    QTest::keyClick(&ed, Qt::Key_Return);
    QTest::keyClicks(&ed, "vier");
    EXPECT_EQ(ed.WordCount(), 4);
    EXPECT_EQ(ed.LineCount(), 2);
}

// The first run has 33 characters, the hidden word 10 and " Ende" 5, so places 33 to 43 share one
// spot and 48 is the end. Hit testing gives the first of the shared places: 38 and 43 both come
// back as 33, while 45 comes back as 45.
TEST(RichEdit, CaretAndHitTestAgreeEvenWithHyphenationAndHiddenText)
{
    Document d = EditOneLine(QStringLiteral("Die Silbentrennung trennt Wörter "));
    CharAttr hidden;
    hidden.style = csHidden;
    d.sections[0].body[0].par.items.push_back(Inline::Run(QStringLiteral("unsichtbar"), hidden));
    d.sections[0].body[0].par.items.push_back(Inline::Run(QStringLiteral(" Ende")));
    d.sections[0].body[0].par.attrs[Hyphenation] = 1;
    Layout l(d);
    // The layout is brought up to date before it is asked for places; the other tests with a
    // Layout keep the same order.
    l.Update();
    int lastX = -1;
    for (int off : {0, 4, 10, 18, 33, 38, 43, 45, 48}) {
        int page = -1;
        QRectF r;
        ASSERT_TRUE(l.CaretRect(0, 0, off, &page, &r)) << off;
        EXPECT_EQ(page, 0);
        int s = -1, b = -1, o = -1;
        ASSERT_TRUE(l.HitTest(0, r.center(), &s, &b, &o));
        EXPECT_EQ(b, 0);
        if (off <= 33 || off > 43)
            EXPECT_EQ(o, off) << "a place maps back to itself";
        else
            EXPECT_EQ(o, 33) << "hidden text has no width: its places are one";
        // Places further on may not lie further left. This holds only while the paragraph fits on
        // one line, as a wrap would take x back to the margin.
        EXPECT_GE(r.x(), lastX);
        lastX = static_cast<int>(r.x());
    }
}

TEST(RichEdit, CaretAndHitTestReachTableCells)
{
    EditorCore core;
    core.TypeText(QStringLiteral("Vor"));
    core.InsertTable(2, 3);
    // Row and cell count from 0, so (1, 2) is the last cell of the table of two rows and three
    // columns.
    core.MoveCell(1, 2);
    core.TypeText(QStringLiteral("Zelle unten rechts"));
    core.NewParagraph();
    core.TypeText(QStringLiteral("zweiter Absatz"));
    Layout l(core.Doc());
    l.Update();
    const struct {
        int row, cell, cellBlock, offset;
    } places[] = {{0, 0, 0, 0}, {1, 2, 0, 0}, {1, 2, 0, 6}, {1, 2, 1, 7}, {0, 1, 0, 0}};
    // The table is block 1, after the paragraph "Vor". The places cover empty cells, whose one
    // offset is 0, and both paragraphs of the last cell: offset 7 in its second paragraph is just
    // behind "zweiter".
    for (const auto& p : places) {
        int page = -1;
        QRectF r;
        ASSERT_TRUE(l.CaretRectInCell(0, 1, p.row, p.cell, p.cellBlock, p.offset, &page, &r)) << p.cell;
        int s = -1, b = -1, row = -1, cell = -1, cb = -1, off = -1;
        // The point is moved one unit to the right of the caret's middle and must still give the
        // same place.
        ASSERT_TRUE(l.HitTestCell(page, r.center() + QPointF(1, 0), &s, &b, &row, &cell, &cb, &off));
        EXPECT_EQ(std::make_tuple(b, row, cell, cb, off), std::make_tuple(1, p.row, p.cell, p.cellBlock, p.offset));
    }
    int page = -1;
    QRectF before;
    ASSERT_TRUE(l.CaretRect(0, 0, 1, &page, &before));
    // Row and cell start at 5, not -1, so that the -1 expected below must have been written by
    // HitTestCell.
    int s = -1, b = -1, row = 5, cell = 5, cb = -1, off = -1;
    ASSERT_TRUE(l.HitTestCell(0, before.center(), &s, &b, &row, &cell, &cb, &off));
    EXPECT_EQ(std::make_tuple(b, row, cell, off), std::make_tuple(0, -1, -1, 1)) << "outside the table";
}

TEST(RichEdit, MousePlacesTheCursorAndReportsFieldsAndLinks)
{
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Run(QStringLiteral("An ")));
    p.items.push_back(Inline::Field(Inline::MergeField, QStringLiteral("Name1@adresse"),
                                    {Inline::Run(QStringLiteral("Erika Mustermann"))}));
    p.items.push_back(Inline::Run(QStringLiteral(" siehe ")));
    p.items.push_back(Inline::Field(Inline::Hyperlink, QStringLiteral("https://example.org"),
                                    {Inline::Run(QStringLiteral("Verweis"))}));
    d.sections.front().body.push_back(Block::Of(p));
    RichEdit ed;
    ed.resize(900, 700);
    ed.SetDocument(d);
    // pointOf leaves the zoom out of its scale, so its points fit the widget only at 100 percent.
    ed.SetZoom(100);
    QStringList over, pressed;
    int clicks = 0;
    ed.Hooks().mouseOverField = [&](const QString& n) { over << n; };
    ed.Hooks().click = [&] { ++clicks; };
    // True keeps the press from the editor, false lets it through: a right press ends here, a left
    // press also sets the cursor.
    ed.Hooks().objectPressed = [&](const Inline& item, Qt::MouseButton button) {
        pressed << QStringLiteral("%1:%2").arg(item.name).arg(int(button));
        return button == Qt::RightButton;
    };
    Layout l(d);
    l.Update();
    // Turns a text offset into a viewport pixel. Layout units are 1440 to the inch, so at 96 dpi
    // 15 units make one pixel, and the 30 added units move the point 2 pixels into the character
    // behind the caret. The page is centred but keeps at least 16 pixels at the left, and 16
    // above. These numbers must follow the widget's own page placement.
    auto pointOf = [&](int offset) {
        int page = 0;
        QRectF r;
        EXPECT_TRUE(l.CaretRect(0, 0, offset, &page, &r));
        const double s = ed.logicalDpiX() / 1440.0;
        const QSize ps = l.PageSize(0);
        const int x0 = std::max(16, (ed.viewport()->width() - int(ps.width() * s)) / 2);
        return QPoint(int(x0 + (r.x() + 30) * s), int(16 + r.center().y() * s));
    };
    // Offsets run through the content of fields: "An " is 0 to 3, "Erika Mustermann" 3 to 19, "
    // siehe " 19 to 26 and "Verweis" 26 to 33. So 5 lies in the merge field and 28 in the link.
    QMouseEvent move(QEvent::MouseMove, QPointF(pointOf(5)), ed.viewport()->mapToGlobal(QPointF(pointOf(5))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(ed.viewport(), &move);
    EXPECT_EQ(over, QStringList{"Name1@adresse"});
    EXPECT_TRUE(ed.HotHyperlink().isEmpty());
    QMouseEvent overLink(QEvent::MouseMove, QPointF(pointOf(28)), ed.viewport()->mapToGlobal(QPointF(pointOf(28))),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(ed.viewport(), &overLink);
    EXPECT_EQ(ed.HotHyperlink(), QStringLiteral("https://example.org")) << "red while hot";
    // Leaving the merge field is reported as an empty name; the link itself is not reported as a
    // field.
    EXPECT_EQ(over, (QStringList{"Name1@adresse", ""}));
    over.clear();
    QTest::mouseClick(ed.viewport(), Qt::LeftButton, {}, pointOf(1));
    EXPECT_EQ(ed.Core().Cursor().offset, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(over.isEmpty());
    QTest::mouseClick(ed.viewport(), Qt::RightButton, {}, pointOf(28));
    QTest::mouseClick(ed.viewport(), Qt::LeftButton, {}, pointOf(28));
    // Both buttons reach the hook, in the order pressed, with the link's address as the item's
    // name.
    EXPECT_EQ(pressed, QStringList({QStringLiteral("https://example.org:%1").arg(int(Qt::RightButton)),
                                    QStringLiteral("https://example.org:%1").arg(int(Qt::LeftButton))}));
    EXPECT_EQ(ed.Core().Cursor().offset, 28) << "the left press went on to the editor";
}

TEST(RichEdit, MarksOfTheViewOptionsArePainted)
{
    RichEdit ed;
    ed.resize(500, 400);
    // The text has a tab, a blank, a no-break space and a paragraph end, so each option below has
    // something to mark.
    ed.SetDocument(EditOneLine(QStringLiteral("a\tb c\u00A0d")));
    const QImage plain = ed.grab().toImage();
    // The plus turns each lambda into a plain function pointer; without it the three would have
    // different types and the braced list would not compile.
    for (auto set : {+[](ViewOptions& v) { v.showParagraphMarks = true; }, +[](ViewOptions& v) { v.showTabs = true; },
                     +[](ViewOptions& v) { v.showSpaces = true; }}) {
        // Fresh options in each pass switch on one mark at a time, so a changed picture is due to
        // that mark alone.
        ViewOptions v;
        set(v);
        ed.SetView(v);
        EXPECT_NE(ed.grab().toImage(), plain);
    }
    ed.SetView(ViewOptions{});
    ed.Core().MoveDocStart();
    ed.Core().MoveRight(true);
    ASSERT_TRUE(ed.Core().InsertBookmark("A_DE"));
    // A new reference picture, taken with the options off and the bookmark in place, since
    // inserting it may itself change what is painted. The table below gets its own for the same
    // reason.
    const QImage marked = ed.grab().toImage();
    ViewOptions codes;
    codes.showBookmarks = true;
    ed.SetView(codes);
    EXPECT_NE(ed.grab().toImage(), marked) << "bookmark codes";
    ed.SetView(ViewOptions{});
    ed.Core().MoveDocEnd();
    ed.Core().InsertTable(2, 2);
    const QImage table = ed.grab().toImage();
    ViewOptions grid;
    grid.showGridlines = true;
    ed.SetView(grid);
    EXPECT_NE(ed.grab().toImage(), table) << "grid lines of a table without borders";
}

TEST(RichEdit, DraggingACellEdgeResizesTheColumnOrWithF6TheCell)
{
    for (bool single : {false, true}) {
        RichEdit ed;
        ed.resize(900, 700);
        QTest::keyClicks(&ed, "x");
        ed.Core().InsertTable(2, 2);
        if (single)
            QTest::keyClick(&ed, Qt::Key_F6);
        EXPECT_EQ(ed.SingleCellResizing(), single);
        Layout l(ed.Doc());
        l.Update();
        QPointF edge(-1, -1);
        // Looks for the right edge of the first cell by probing the page in layout units, and
        // stops at the first hit. The press point is then taken 20 units lower, further into the
        // row.
        for (int y = 0; y < 4000 && edge.x() < 0; y += 20)
            for (int x = 0; x < 11906 && edge.x() < 0; x += 10) {
                int s = 0, b = 0, r = 0, c = 0;
                if (l.CellEdgeAt(0, QPointF(x, y), 5, &s, &b, &r, &c) && r == 0 && c == 0)
                    edge = QPointF(x, y + 20);
            }
        // Without a hit the edge stays at -1, and the drag would start at a meaningless point.
        ASSERT_GE(edge.x(), 0);
        const double scale = ed.logicalDpiX() / 1440.0;
        // Same placement as the widget's: with a viewport 900 pixels wide at 96 dpi the page takes
        // 793, and x0 is 53.
        const int x0 = std::max(16, (ed.viewport()->width() - int(11906 * scale)) / 2);
        const QPoint press(int(x0 + edge.x() * scale + 0.5), int(16 + edge.y() * scale));
        QTest::mousePress(ed.viewport(), Qt::LeftButton, {}, press);
        QTest::mouseRelease(ed.viewport(), Qt::LeftButton, {}, press + QPoint(30, 0));
        // Block 0 is the paragraph with the typed "x", so the table is block 1.
        const Table& t = ed.Doc().sections[0].body[1].table;
        const int w0 = AttrValue(t.rows[0].cells[0].attrs, COLWIDTH);
        const int w1 = AttrValue(t.rows[1].cells[0].attrs, COLWIDTH);
        // The 30 dragged pixels are turned back into layout units: at 96 dpi that is 450, so a
        // column of 4513 grows to 4963. The cell below follows, unless F6 has limited the drag to
        // one cell.
        EXPECT_EQ(w0, 4513 + int(30 / scale)) << single;
        EXPECT_EQ(w1, single ? 4513 : w0) << single;
    }
}

TEST(RichEdit, PastesRtfHtmlAndPlainTextFromOtherPrograms)
{
    const struct {
        const char* mime;
        QByteArray data;
        const char* text;
        int style;
    } cases[] = {
        {"text/rtf", "{\\rtf1 {\\b fett}}", "fett", csBold},
        {"application/rtf", "{\\rtf1 {\\i schr\\'e4g}}", "schräg", csItalic},
        {"text/html", "<html><body><p><u>unten</u></p></body></html>", "unten", csUnderline},
        {"text/plain", "zwei\nZeilen", "zwei\r\nZeilen", 0},
    };
    for (const auto& c : cases) {
        RichEdit ed;
        // Made with new because the clipboard takes ownership of the data in setMimeData.
        auto* mime = new QMimeData;
        mime->setData(c.mime, c.data);
        QApplication::clipboard()->setMimeData(mime);
        QTest::keyClick(&ed, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(ed.Doc().PlainText(), QString::fromUtf8(c.text)) << c.mime;
        // The mask tests just the wanted style bit. For plain text the style is 0, so this line
        // checks no more than that a first run exists.
        EXPECT_EQ(ed.Doc().sections[0].body[0].par.items.at(0).attr.style & c.style, c.style) << c.mime;
    }
}

// HTML the reader refuses (here a table of millions of cells) is pasted as
// the plain text that comes with it.
TEST(RichEdit, RefusedHtmlIsPastedAsItsPlainText)
{
    RichEdit ed;
    auto* mime = new QMimeData;
    mime->setHtml("<table><tr><td colspan=\"2818030\">Ort</td></tr></table>");
    mime->setText("Ort");
    QApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(&ed, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ed.Doc().PlainText(), "Ort");
    // A single paragraph and no table: nothing of the refused HTML may stay behind in front of the
    // plain text.
    EXPECT_EQ(ed.Doc().sections[0].body.size(), 1u);
    EXPECT_EQ(ed.Doc().sections[0].body[0].kind, Block::Par);
}

// Inside an italic run plain text takes the attributes at the cursor, one
// line or several (each line a paragraph, whatever ends it); RTF brings its
// own.
TEST(RichEdit, PastedPlainTextTakesTheAttributesAtTheCursor)
{
    // Sizes are in hundredths of a point, so 1400 is 14 points.
    const CharAttr italic{QStringLiteral("Times New Roman"), 1400, csItalic, 0x0000FF, -1};
    const struct {
        const char* mime;
        QByteArray data;
        const char* text;
        bool takesCursorAttr;
        int style;
    } cases[] = {
        {"text/plain", "neu", "abneucd", true, csItalic},
        {"text/plain", "eins\r\nzwei\rdrei", "abeins\r\nzwei\r\ndreicd", true, csItalic},
        {"text/rtf", "{\\rtf1 {\\b fett}}", "abfettcd", false, csBold},
    };
    for (const auto& c : cases) {
        Document d;
        Paragraph p;
        p.items.push_back(Inline::Run(QStringLiteral("abcd"), italic));
        d.sections.front().body.push_back(Block::Of(p));
        RichEdit ed;
        ed.SetDocument(d);
        // Only the offset is changed in the position read from the editor, so section and block
        // stay valid; 2 is the place between "ab" and "cd".
        TextPos at = ed.Core().Cursor();
        at.offset = 2;
        ed.Core().SetCursor(at);
        auto* mime = new QMimeData;
        mime->setData(c.mime, c.data);
        QApplication::clipboard()->setMimeData(mime);
        ed.Paste();
        EXPECT_EQ(ed.Doc().PlainText(), QString::fromUtf8(c.text)) << c.mime;
        int pasted = 0;
        for (const Block& b : ed.Doc().sections[0].body)
            for (const Inline& it : b.par.items) {
                ASSERT_EQ(it.kind, Inline::Text);
                if (c.takesCursorAttr) {
                    EXPECT_EQ(it.attr, italic) << it.text.toStdString();
                    ++pasted;
                } else if (it.text == QStringLiteral("fett")) {
                    // Masking italic together with bold demands that italic is off: the RTF run
                    // must not pick up the style around it. The old runs "ab" and "cd" are passed
                    // over.
                    EXPECT_EQ(it.attr.style & (csItalic | csBold), c.style) << c.mime;
                    ++pasted;
                }
            }
        // Keeps the loop from passing without having checked a run, as it would if no run read
        // "fett".
        EXPECT_GT(pasted, 0) << c.mime;
    }
}

TEST(RichEdit, DroppedPictureFileLandsMovableOnThePage)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.path()) + "/Foto.PNG";
    QImage img(30, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(file, "PNG"));
    RichEdit ed;
    ed.resize(800, 600);
    QMimeData mime;
    // The drag events only point to this data, so it must outlive both of them.
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDropEvent drop(QPointF(200, 150), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(200, 150), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The enter event goes first, as in a real drag, where a widget that does not accept it gets
    // no drop.
    QApplication::sendEvent(ed.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QApplication::sendEvent(ed.viewport(), &drop);
    const auto& items = ed.Doc().sections[0].body[0].par.items;
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].kind, Inline::Image);
    // The file is named Foto.PNG, yet the extension is kept in lower case.
    EXPECT_EQ(items[0].picture->ext, QStringLiteral("png"));
    EXPECT_EQ(items[0].picture->position, int(Picture::OnPage));
    EXPECT_GT(items[0].picture->x, 0);
    EXPECT_TRUE(ed.Modified());
}

// Typing sets the flag, and saving clears it and remembers the name. Loading remembers the name
// too and leaves the flag clear. A file ending in .rtf is written as RTF, which the check of its
// first bytes confirms.
TEST(RichEdit, FilesAreRememberedAndTheModifiedFlagFollows)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.path()) + "/brief.rtf";
    RichEdit ed;
    EXPECT_FALSE(ed.Modified());
    QTest::keyClicks(&ed, "Hallo");
    EXPECT_TRUE(ed.Modified());
    ed.SaveToFile(file);
    EXPECT_FALSE(ed.Modified());
    EXPECT_EQ(ed.LastFileName(), file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("{\\rtf1"));
    RichEdit other;
    other.LoadFromFile(file);
    EXPECT_EQ(other.Doc().PlainText(), QStringLiteral("Hallo"));
    EXPECT_EQ(other.LastFileName(), file);
    EXPECT_FALSE(other.Modified());
}

TEST(RichEdit, SpellSetupDialogSavesItsOptions)
{
    kvx::test::TempDir dir;
    const QString prog = QString::fromStdString(dir.path());
    auto settings = OpenSpellSettings(true, prog, "Vantu", "KVX");
    SpellOptions o;
    ui::ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
    // The two scripts are used in order: the first call of ShowSpellSetup is answered with OK and
    // returns true, the second with Cancel and returns false.
    host.Expect("SpellSetupDialog", ui::ScriptedDialogHost::Inspect(
                                        [](QDialog& d) {
                                            d.findChild<QCheckBox*>("cbIgnoreUpper")->setChecked(true);
                                            d.findChild<QCheckBox*>("cbCheckWhileTyping")->setChecked(false);
                                        },
                                        ui::ScriptedDialogHost::ClickButton("btOK")));
    host.Expect("SpellSetupDialog", ui::ScriptedDialogHost::ClickButton("btCancel"));
    EXPECT_TRUE(ShowSpellSetup(o, settings.get()));
    EXPECT_TRUE(o.ignoreAllUpper);
    EXPECT_FALSE(o.checkWhileTyping);
    EXPECT_FALSE(ShowSpellSetup(o, settings.get()));
    // Opened anew, so that the options are read back through a second settings object and not from
    // the variable the dialog filled.
    auto again = OpenSpellSettings(true, prog, "Vantu", "KVX");
    EXPECT_TRUE(LoadSpellOptions(*again).ignoreAllUpper);
    EXPECT_FALSE(LoadSpellOptions(*again).checkWhileTyping);
}

// The vertical ruler stands beside the page the cursor is on: on the
// second page its white text area starts at that page's top margin, and
// the gap between the pages is no part of it.
TEST(RichEdit, TheVerticalRulerFollowsTheCursorsPage)
{
    // The frame is declared before its children, so they are destroyed first; the other way round
    // it would try to delete objects that live on the stack.
    QWidget frame;
    RichEdit ed(&frame);
    Ruler v(ed, Qt::Vertical, &frame);
    // Ruler and editor both start at y 0 of the frame, so a height in the editor is the same
    // height in the ruler.
    v.setGeometry(0, 0, 22, 500);
    ed.setGeometry(22, 0, 600, 500);
    frame.resize(622, 500);
    ed.SetDocument(EditOneLine(QStringLiteral("eins")));
    ed.Core().MoveDocEnd();
    // The form feed U+000C breaks the page, which puts "zwei" and the cursor on page 2.
    ASSERT_TRUE(ed.Core().TypeText(QString(QChar(0x0C)) + QStringLiteral("zwei")));
    ed.Reformat();
    ed.KeepCursorInSight();
    ASSERT_EQ(ed.PageCount(), 2);
    ASSERT_EQ(ed.CurrentPage(), 2);
    // The second page's top 40 pixels below the view's top.
    frame.show();
    // PageRect is measured from the top of the view and counts pages from 0. With page 2 at y 300
    // the bar moves on by 260, which leaves the page at 40.
    ed.verticalScrollBar()->setValue(ed.verticalScrollBar()->value() + ed.PageRect(1).y() - 40);
    const QRect page = ed.PageRect(1);
    ASSERT_EQ(page.y(), 40);
    const Section& s = ed.Doc().sections[0];
    const double scale = ed.logicalDpiX() / 1440.0 * ed.Zoom() / 100.0;
    // Three pixels inside the text area: with a top margin of 1440 units, 96 dpi and 100 percent
    // this would be 40 + 96 + 3 = 139.
    const int textTop = page.y() + static_cast<int>(s.marginTop * scale) + 3;
    ASSERT_LT(textTop, 500) << "the second page's text area is in view";
    const QImage ruler = v.grab().toImage();
    EXPECT_EQ(ruler.pixelColor(4, textTop), QColor(Qt::white));
    EXPECT_NE(ruler.pixelColor(4, page.y() - 3), QColor(Qt::white)) << "the gap above the page";
}

TEST(RichEdit, ToolbarButtonsAndListsActOnTheEditor)
{
    RichEdit ed;
    FormatToolbar bar(ed);
    Ruler h(ed, Qt::Horizontal), v(ed, Qt::Vertical);
    EXPECT_EQ(h.objectName(), QStringLiteral("WPRulerH"));
    EXPECT_EQ(v.objectName(), QStringLiteral("WPRulerV"));
    QTest::keyClicks(&ed, "abc");
    ed.Core().SelectAll();
    const struct {
        const char* action;
        int bit;
    } styles[] = {{"acBold", csBold}, {"acItalic", csItalic}, {"acUnderline", csUnderline},
                  {"acStrikeOut", csStrikeOut}, {"acSuperscript", csSuperscript}};
    // The selection stays while the styles add up. Each pass looks at its own bit only, so those
    // set earlier don't disturb it, and the button must show the new state too.
    for (const auto& s : styles) {
        QAction* a = bar.findChild<QAction*>(s.action);
        ASSERT_NE(a, nullptr) << s.action;
        a->trigger();
        EXPECT_EQ(ed.Doc().sections[0].body[0].par.items[0].attr.style & s.bit, s.bit) << s.action;
        EXPECT_TRUE(a->isChecked()) << s.action;
    }
    auto* size = bar.findChild<QComboBox*>("cbFontSize");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->itemText(0), QStringLiteral("6"));
    EXPECT_EQ(size->itemText(size->count() - 1), QStringLiteral("96"));
    size->setCurrentText("14");
    EXPECT_EQ(ed.Doc().sections[0].body[0].par.items[0].attr.size, 1400);
    bar.findChild<QAction*>("acAlignRight")->trigger();
    EXPECT_EQ(AttrValue(ed.Doc().sections[0].body[0].par.attrs, Alignment), 2);
    // Numbering switches on and off: the style goes to 2, back to 0, and undo brings back 2.
    bar.findChild<QAction*>("acNumbering")->trigger();
    EXPECT_EQ(AttrValue(ed.Doc().sections[0].body[0].par.attrs, NumberStyle), 2);
    bar.findChild<QAction*>("acNumbering")->trigger();
    EXPECT_EQ(AttrValue(ed.Doc().sections[0].body[0].par.attrs, NumberStyle), 0);
    bar.findChild<QAction*>("acUndo")->trigger();
    EXPECT_EQ(AttrValue(ed.Doc().sections[0].body[0].par.attrs, NumberStyle), 2);
    auto* zoom = bar.findChild<QComboBox*>("cbZoom");
    // The positions in the zoom list are fixed by this test: entry 4 is the whole page and entry 2
    // is 200 percent, so entries put in before them would break it.
    zoom->setCurrentIndex(4);
    EXPECT_EQ(ed.ZoomModeNow(), ZoomMode::WholePage);
    zoom->setCurrentIndex(2);
    EXPECT_EQ(ed.Zoom(), 200);
    bar.SetTableButtonsVisible(false);
    EXPECT_FALSE(bar.findChild<QAction*>("acInsertTable")->isVisible());
    h.resize(400, 22);
    v.resize(22, 400);
    // Grabbing makes both rulers paint once without being shown.
    h.grab();
    v.grab();
}

} // namespace
} // namespace wp
