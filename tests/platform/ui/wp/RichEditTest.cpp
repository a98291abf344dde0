// The editor widget on the offscreen platform: keys in form mode, the hooks,
// the F7 spell check through the dialog host, zoom and scroll bars, status
// values and the clipboard.
#include "platform/ui/ScriptedDialogHost.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/editor/Spelling.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace wp {
namespace {

Document OneLine(const QString& text)
{
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Run(text));
    d.sections.front().body.push_back(Block::Of(p));
    return d;
}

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
    const QByteArray before = ed.SaveToText();
    QTest::keyClicks(&ed, "abc");
    EXPECT_EQ(ed.SaveToText(), before);
    QTest::keyClick(&ed, Qt::Key_Tab);
    QTest::keyClicks(&ed, "x");
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("Name: x Ende"));
    EXPECT_EQ(fields, QStringList{"Text_Bemerkungen"});
    EXPECT_TRUE(ed.Modified());
    ed.SetFormMode(false);
    QTest::keyClick(&ed, Qt::Key_Home);
    QTest::keyClicks(&ed, "A");
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("AName: x Ende"));
}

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
    keys.clear();
    QTest::keyClick(&ed, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(&ed, Qt::Key_Tab);
    EXPECT_EQ(keys, QStringList({QStringLiteral("^%1:").arg(int(Qt::Key_I)),
                                 QStringLiteral("%1:\t").arg(int(Qt::Key_Tab))}));

    bool fired = false;
    ed.Hooks().timer = [&] { fired = true; };
    ed.StartTimer(1);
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
    QTest::keyClick(&ed, Qt::Key_End);
    QTest::keyClick(&ed, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("abcabc"));
    for (const auto& it : ed.Doc().sections[0].body[0].par.items)
        EXPECT_EQ(it.attr.style & csBold, int(csBold)) << "pasted natively with its format";
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed.SaveToText(), start);
    QTest::keyClick(&ed, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(ed.Doc().PlainText(), QStringLiteral("abc"));
}

TEST(RichEdit, SpellCheckMarksOffersAndAdds)
{
    kvx::test::TempDir dir;
    const SpellPaths paths = StandardSpellPaths(true, QString::fromStdString(dir.path()) + "/prog");
    SpellChecker sc(paths);
    RichEdit ed;
    ed.SetDocument(OneLine(QStringLiteral("Das Dokumnet ist gut")));
    ed.SetSpellChecker(&sc);
    EXPECT_EQ(ed.MisspelledWords(), QStringList{"Dokumnet"});

    QStringList offered;
    ui::ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
    host.Expect("SpellCheckDialog", ui::ScriptedDialogHost::Inspect(
                                        [&](QDialog& dlg) {
                                            auto* lb = dlg.findChild<QListWidget*>("lbSuggestions");
                                            for (int i = 0; lb && i < lb->count(); ++i)
                                                offered << lb->item(i)->text();
                                        },
                                        ui::ScriptedDialogHost::ClickButton("btAdd")));
    QTest::keyClick(&ed, Qt::Key_F7);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(offered.contains("Dokument"));
    EXPECT_TRUE(ReadWordList(paths.userList).contains("Dokumnet"));

    SpellChecker fresh(paths);
    RichEdit other;
    other.SetDocument(OneLine(QStringLiteral("Das Dokumnet ist gut")));
    other.SetSpellChecker(&fresh);
    EXPECT_TRUE(other.MisspelledWords().isEmpty());
}

TEST(RichEdit, SpellCheckReplaceAndClose)
{
    kvx::test::TempDir dir;
    SpellChecker sc(StandardSpellPaths(true, QString::fromStdString(dir.path()) + "/prog"));
    RichEdit ed;
    ed.SetDocument(OneLine(QStringLiteral("Ein Hauss und ein Hauss und Strase")));
    ed.SetSpellChecker(&sc);
    ui::ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
    host.Expect("SpellCheckDialog", [](QDialog& dlg) {
        dlg.findChild<QListWidget*>("lbSuggestions")->clear();
        dlg.findChild<QLineEdit*>("edWord")->setText("Haus");
        return ui::ScriptedDialogHost::ClickButton("btReplaceAll")(dlg);
    });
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
    for (const auto& c : cases) {
        ed.SetZoomMode(c.mode);
        EXPECT_EQ(ed.horizontalScrollBarPolicy(), c.h);
        EXPECT_EQ(ed.verticalScrollBarPolicy(), c.v);
    }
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
    ed.SetDocument(OneLine(QStringLiteral("eins zwei drei")));
    EXPECT_EQ(ed.WordCount(), 3);
    EXPECT_EQ(ed.LineCount(), 1);
    EXPECT_EQ(ed.PageCount(), 1);
    EXPECT_EQ(ed.CurrentPage(), 1);
    QTest::keyClick(&ed, Qt::Key_End);
    QTest::keyClick(&ed, Qt::Key_Return);
    QTest::keyClicks(&ed, "vier");
    EXPECT_EQ(ed.WordCount(), 4);
    EXPECT_EQ(ed.LineCount(), 2);
}

} // namespace
} // namespace wp
