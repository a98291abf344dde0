// The word-processor window's insert, edit, format and table commands on
// real widgets: what each insert item puts at the cursor, a new section
// keeping its page, a file appended as a new last section wherever the
// cursor is, pictures and the image menu, the edit items following the
// selection and the clipboard, the popups, the table menu, the builders,
// and saving the selection as a text module.
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/textmodules/fTBEditEx.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/documents/letters/LetterWindowFixture.h"
#include "tests/support/FileDialogChecks.h"
#include "tests/support/GermanQtTexts.h"
#include "tests/support/SharedBookFolder.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>


using kvx::test::LetterWindowTest;
using ui::ScriptedDialogHost;

namespace {

struct WordProcessorCommandsTest : LetterWindowTest {
    std::unique_ptr<TfrmWPDBText> w;
    void SetUp() override
    {
        LetterWindowTest::SetUp();
        InstallWPTSeams();
        w = std::make_unique<TfrmWPDBText>();
    }
    void TearDown() override
    {
        w->wpt1->SetModified(false);
        w.reset();
        EXPECT_EQ(host.Pending(), 0u);
        LetterWindowTest::TearDown();
    }
    wp::EditorCore& Core() { return w->wpt1->Core(); }
    QAction* Action(const char* name)
    {
        auto* a = w->findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // The editor holds `paragraphs` (one section) with the cursor at
    // `offset` of the first one; unmodified.
    void Start(const QStringList& paragraphs, int offset)
    {
        wp::Document doc;
        doc.sections.front().body.clear();
        for (const QString& p : paragraphs)
            doc.sections.front().body.push_back(wp::Block::Of(wp::Paragraph{{}, {}, {}, {wp::Inline::Run(p)}}));
        w->wpt1->SetDocument(std::move(doc));
        wp::TextPos at;
        at.offset = offset;
        Core().SetCursor(at);
    }
    // The bodies: sections split by " || ", blocks by "|"; a form feed is
    // "<FF>", a line "<HR>", a picture "<IMG>", a text object "{NAME}", a
    // table "<TABLE rows×cells of the first row>".
    static QString Shape(const wp::Document& doc)
    {
        QStringList sections;
        for (const wp::Section& s : doc.sections) {
            QStringList blocks;
            for (const wp::Block& b : s.body) {
                if (b.kind == wp::Block::Tab) {
                    blocks << QString("<TABLE %1x%2>").arg(b.table.rows.size()).arg(b.table.rows.at(0).cells.size());
                    continue;
                }
                QString t;
                for (const wp::Inline& it : b.par.items) {
                    switch (it.kind) {
                    case wp::Inline::Text: t += QString(it.text).replace(QChar(0x0C), "<FF>"); break;
                    case wp::Inline::TextObject: t += "{" + it.name + "}"; break;
                    case wp::Inline::HorizontalLine: t += "<HR>"; break;
                    case wp::Inline::Image: t += "<IMG>"; break;
                    default: t += "<" + it.name + ">";
                    }
                }
                blocks << t;
            }
            sections << blocks.join('|');
        }
        return sections.join(" || ");
    }
    QString Shape() const { return Shape(w->wpt1->Doc()); }
    // A plain message box with exactly this text.
    static ScriptedDialogHost::Answer Plain(const QString& text)
    {
        return ScriptedDialogHost::Inspect(
            [text](QDialog& d) { EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), text); },
            ScriptedDialogHost::Accept());
    }
    QString WritePicture(const char* name)
    {
        const QString file = QString::fromStdString(data.file(name));
        QImage img(8, 4, QImage::Format_RGB32);
        img.fill(Qt::red);
        EXPECT_TRUE(img.save(file, "PNG"));
        return file;
    }
};

TEST_F(WordProcessorCommandsTest, InsertItemsChangeTheTextAtTheCursor)
{
    const struct {
        const char* action;
        QString shape;
    } cases[] = {
        {"mnuSeitenwechsel", "Eins <FF>Zwei|Drei"},
        {"mnuNeuerAbschnitt", "Eins  || Zwei|Drei"},
        {"mnuTextblockAuswahlfeld", "Eins {TEXTBLOCKAUSWAHLFELD}Zwei|Drei"},
        // The line replaces the paragraph's text and is followed by an empty
        // paragraph that takes the cursor.
        {"mnuLinie", "|<HR>||Drei"},
        {"pmNameP3", "Eins P3 Zwei|Drei"},
        {"pmNameP12", "Eins P12 Zwei|Drei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        Start({"Eins Zwei", "Drei"}, 5);
        Action(c.action)->trigger();
        EXPECT_EQ(Shape(), c.shape);
        EXPECT_TRUE(w->wpt1->Modified());
        // One step back restores the text.
        EXPECT_TRUE(Core().Undo());
        EXPECT_EQ(Shape(), "Eins Zwei|Drei");
    }
    // The selection field has no source and no parameters; typing goes on
    // after it.
    Start({"Eins Zwei"}, 5);
    w->mnuTextblockAuswahlfeldClick();
    const wp::Inline& field = w->wpt1->Doc().sections[0].body[0].par.items.at(1);
    EXPECT_TRUE(field.source.isEmpty() && field.params.isEmpty());
    Core().TypeText("x");
    EXPECT_EQ(Shape(), "Eins {TEXTBLOCKAUSWAHLFELD}xZwei");
    // "&Linie" is Ctrl+L of the window.
    w->show();
    QApplication::setActiveWindow(w.get());
    Start({"Eins"}, 2);
    QTest::keyClick(w->wpt1, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(Shape(), "|<HR>|");
    // The name label's popup: twelve items "P1" to "P12", without accelerators.
    QStringList captions;
    for (QAction* a : w->pmName->actions())
        captions << a->text();
    EXPECT_EQ(captions.size(), 12);
    EXPECT_EQ(captions.front(), "P1");
    EXPECT_EQ(captions.back(), "P12");
}

TEST_F(WordProcessorCommandsTest, NewSectionKeepsThePageOfTheSectionItLeaves)
{
    Start({"Eins Zwei"}, 5);
    w->wpt1->Core().Modify([](wp::Document& d) {
        wp::Section& s = d.sections[0];
        s.pageWidth = 16838;
        s.pageHeight = 11906;
        s.marginLeft = 2000;
        s.footerMargin = 300;
        wp::HeaderFooter head;
        head.range = wp::Range::First;
        head.blocks.push_back(wp::Block::Of(wp::Paragraph{{}, {}, {}, {wp::Inline::Run("Kopf")}}));
        wp::HeaderFooter foot;
        foot.footer = true;
        foot.blocks.push_back(wp::Block::Of(wp::Paragraph{{}, {}, {}, {wp::Inline::Run("Fuß")}}));
        s.headers = {head, foot};
    });
    w->wpt1->resize(600, 400);
    w->mnuNeuerAbschnittClick();
    const wp::Document& doc = w->wpt1->Doc();
    ASSERT_EQ(doc.sections.size(), 2u);
    const wp::Section& next = doc.sections[1];
    EXPECT_EQ(next.start, wp::SectionStart::NewPage);
    EXPECT_EQ(std::tie(next.pageWidth, next.pageHeight, next.marginLeft, next.footerMargin),
              std::make_tuple(16838, 11906, 2000, 300));
    // The footer goes on; the first-page letterhead stays with the first page.
    ASSERT_EQ(next.headers.size(), 1u);
    EXPECT_TRUE(next.headers[0].footer);
    EXPECT_EQ(w->wpt1->PageCount(), 2);
    // The view follows the cursor onto the new page.
    EXPECT_GT(w->wpt1->verticalScrollBar()->value(), 0);
    // The cursor starts the new section: typing goes there.
    Core().TypeText("Neu ");
    EXPECT_EQ(Shape(), "Eins  || Neu Zwei");

    // An empty text keeps its one section; in a table nothing happens.
    Start({""}, 0);
    w->mnuNeuerAbschnittClick();
    EXPECT_EQ(w->wpt1->Doc().sections.size(), 1u);
    Start({"Eins"}, 0);
    ASSERT_TRUE(Core().InsertTable(2, 2));
    const wp::Document before = w->wpt1->Doc();
    w->mnuNeuerAbschnittClick();
    EXPECT_TRUE(w->wpt1->Doc() == before);
}

TEST_F(WordProcessorCommandsTest, InsertedFileFollowsAsNewLastSectionWhereverTheCursorIs)
{
    const QString file = QString::fromStdString(data.file("anhang.pmd"));
    WriteFile(file, NativeText("Anhang"));
    auto insert = [&](const QString& path, const ScriptedDialogHost::Answer& then = {}) {
        host.Expect(ui::kOpenFileDialogName, [path](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(f.windowTitle(), "Dokument einfügen");
            EXPECT_EQ(f.nameFilters(),
                      (QStringList{"Pelmora-Dokument (*.pmd)", "Pelmora-Dokumentvorlage (*.pmv)",
                                   "Rich-Text-Format (*.rtf)", "Nur Text (*.txt)", "Webseite (*.htm *.html)",
                                   "Quarvel-Formular (*.qvz *.qvl *.qvk)", "Alle Dateien (*.*)"}));
            return ui::AnswerFileDialog(f, path);
        });
        if (then)
            host.Expect("PlainMessage", then);
        return w->mnuInsertFileClick();
    };
    // The cursor in the middle of the first of two paragraphs.
    Start({"Eins Zwei", "Drei"}, 3);
    w->wpt1->SetLastFileName("/tmp/brief.pmd");
    ASSERT_TRUE(insert(file));
    EXPECT_EQ(Shape(), "Eins Zwei|Drei || Anhang");
    EXPECT_TRUE(w->wpt1->Modified());
    EXPECT_EQ(w->wpt1->LastFileName(), "/tmp/brief.pmd");
    EXPECT_EQ(Core().Cursor().offset, 3);
    EXPECT_EQ(w->wpt1->PageCount(), 2);
    // Into an empty text the file comes without an empty page before it.
    Start({""}, 0);
    ASSERT_TRUE(insert(file));
    EXPECT_EQ(Shape(), "Anhang");
    // A damaged file is reported and changes nothing; cancelling neither.
    const QString damaged = QString::fromStdString(data.file("kaputt.pmd"));
    WriteFile(damaged, QByteArray(wp::kNativeMarker) + " <section w=\"-\"");
    Start({"Eins"}, 0);
    EXPECT_FALSE(insert(damaged, [](QDialog& d) {
        const QString text = dynamic_cast<QMessageBox&>(d).text();
        EXPECT_TRUE(text.startsWith("Dokumenttext an Stelle ")) << text.toStdString();
        EXPECT_TRUE(text.contains(" beschädigt: ")) << text.toStdString();
        kvx::test::ScreenshotIfAsked(d, "insert-damaged-document");
        return int(QMessageBox::Ok);
    }));
    host.Expect(ui::kOpenFileDialogName, ScriptedDialogHost::Reject());
    EXPECT_FALSE(w->mnuInsertFileClick());
    EXPECT_EQ(Shape(), "Eins");
    EXPECT_FALSE(w->wpt1->Modified());
}

// A web page inserted into the letter: the text behind a script with a "<"
// in it comes along; a page whose text cannot be read is reported by name
// and changes nothing.
TEST_F(WordProcessorCommandsTest, InsertedWebPageKeepsTheTextBehindItsScripts)
{
    auto insert = [&](const QString& path, const ScriptedDialogHost::Answer& then = {}) {
        host.Expect(ui::kOpenFileDialogName,
                    [path](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), path); });
        if (then)
            host.Expect("PlainMessage", then);
        return w->mnuInsertFileClick();
    };
    const QString page = QString::fromStdString(data.file("seite.html"));
    WriteFile(page, "<html><body><p>Vorher</p><script>if (a < b) x=1;</script><p>Hallo Welt</p></body></html>");
    Start({""}, 0);
    ASSERT_TRUE(insert(page));
    EXPECT_EQ(Shape(), "Vorher|Hallo Welt");

    const QString script = QString::fromStdString(data.file("skript.html"));
    // Text that the reader leaves out (of a drawing), beside a title and a
    // script, which are no text.
    WriteFile(script, "<html><head><title>Nur Skript</title><script>if (a < b) x=1;</script></head>"
                      "<body><svg><text>Bild</text></svg></body></html>");
    Start({"Eins"}, 0);
    EXPECT_FALSE(insert(script, Plain("Die Datei " + script + " enthält keinen lesbaren Text.")));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Shape(), "Eins");
    EXPECT_FALSE(w->wpt1->Modified());
}

// The open dialog of the word processor proposes no file name (the name of
// a documents folder the desktop never made was proposed, in English) and
// shows the headings of its detail view whole.
TEST_F(WordProcessorCommandsTest, OpenDialogProposesNoNameAndShowsItsHeadingsWhole)
{
    Start({"Eins"}, 0);
    const kvx::test::ScopedGermanQtTexts german;   // as the program shows Qt's texts
    ASSERT_TRUE(german.Installed());
    host.Expect(ui::kOpenFileDialogName, [](QDialog& d) {
        auto& f = dynamic_cast<QFileDialog&>(d);
        EXPECT_EQ(f.windowTitle(), "Öffnen");
        auto* name = f.findChild<QLineEdit*>("fileNameEdit");
        EXPECT_TRUE(name != nullptr && name->text().isEmpty()) << (name ? name->text().toStdString() : "");
        EXPECT_TRUE(QFileInfo(f.directory().absolutePath()).isDir());
        kvx::test::ExpectFileDialogHeadingsWhole(f);
        kvx::test::ScreenshotIfAsked(d, "wp-open-dialog");
        return int(QDialog::Rejected);
    });
    w->mnuFileOpenClick();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Shape(), "Eins");
}

TEST_F(WordProcessorCommandsTest, PicturesGoToTheCursorOrOnThePageAndTheImageMenuActsOnTheSelectedOne)
{
    const QString png = WritePicture("bild.png");
    const struct {
        const char* action;
        const char* title;
        int position, wrap;
    } cases[] = {
        {"mnuBildCursor", "Bild einfügen", wp::Picture::AsCharacter, wp::Picture::WrapAuto},
        {"mnuBildSeite", "Grafikdatei auswählen", wp::Picture::OnPage, wp::Picture::WrapNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        Start({"ab"}, 1);
        host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(f.windowTitle(), c.title);
            EXPECT_EQ(f.nameFilters(), QStringList{"Bilder (*.bmp *.jpg *.png *.wmf)"});
            return ui::AnswerFileDialog(f, png);
        });
        Action(c.action)->trigger();
        ASSERT_EQ(Shape(), "a<IMG>b");
        const wp::Picture& pic = *w->wpt1->Doc().sections[0].body[0].par.items.at(1).picture;
        EXPECT_EQ(std::tie(pic.position, pic.wrap), std::tie(c.position, c.wrap));
        EXPECT_EQ(pic.ext, "png");
    }
    // A file that is no picture is reported.
    const QString bad = QString::fromStdString(data.file("kein.png"));
    WriteFile(bad, "kein Bild");
    Start({"ab"}, 1);
    host.Expect(ui::kOpenFileDialogName,
                [&](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), bad); });
    host.Expect("PlainMessage", Plain("Das Bild konnte nicht eingefügt werden:\nkein.png"));
    w->mnuBildCursorClick();
    EXPECT_EQ(Shape(), "ab");

    // Position and wrap: only with a selected picture.
    host.Expect("PlainMessage", Plain("Bitte zunächst Bild durch Anklicken auswählen"));
    w->mnuBildPositionClick();
    EXPECT_FALSE(w->pmBild->isVisible());
    ASSERT_TRUE(wp::InsertPictureFile(Core(), png, false));
    wp::TextPos before = Core().Cursor();
    before.offset = 1;
    Core().SetCursor(before);
    w->mnuBildPositionClick();
    EXPECT_TRUE(w->pmBild->isVisible());
    w->pmBild->hide();
    const struct {
        int tag, position, wrap, rotation;
        bool under;
    } tags[] = {
        {4, wp::Picture::OnPage, wp::Picture::WrapNone, 0, false},
        {3, wp::Picture::InParagraph, wp::Picture::WrapBoth, 0, false},
        {6, wp::Picture::InParagraph, wp::Picture::WrapBoth, 0, true},
        {7, wp::Picture::InParagraph, wp::Picture::WrapBoth, 90, true},
        {1, wp::Picture::AsCharacter, wp::Picture::WrapAuto, 90, true},
    };
    for (const auto& t : tags) {
        for (QAction* a : w->pmBild->actions())
            if (a->data().toInt() == t.tag)
                a->trigger();
        const wp::Picture& pic = *Core().SelectedPicture();
        EXPECT_EQ(std::tie(pic.position, pic.wrap, pic.rotation, pic.underText),
                  std::tie(t.position, t.wrap, t.rotation, t.under))
            << "tag " << t.tag;
    }
}

TEST_F(WordProcessorCommandsTest, EditItemsFollowTheSelectionAndTheClipboard)
{
    QApplication::clipboard()->clear();
    Start({"Eins Zwei"}, 0);
    w->UpdateEditActions();
    EXPECT_FALSE(w->mnuCut->isEnabled());
    EXPECT_FALSE(w->mnuCopy->isEnabled());
    EXPECT_FALSE(w->mnuPaste->isEnabled());
    w->mnuSelectAll->trigger();
    emit w->mnuEdit->aboutToShow();
    EXPECT_TRUE(w->mnuCut->isEnabled());
    EXPECT_TRUE(w->mnuCopy->isEnabled());
    w->mnuCopy->trigger();
    emit w->mnuEdit->aboutToShow();
    EXPECT_TRUE(w->mnuPaste->isEnabled());
    // Moving the cursor ends the selection: the menu shows it when opened.
    Core().MoveDocEnd();
    emit w->mnuEdit->aboutToShow();
    EXPECT_FALSE(w->mnuCopy->isEnabled());
    w->mnuPaste->trigger();
    EXPECT_EQ(Shape(), "Eins ZweiEins Zwei");
    w->mnuUndo->trigger();
    EXPECT_EQ(Shape(), "Eins Zwei");

    // A key reaches the editor while its item waits to be enabled.
    w->show();
    QApplication::setActiveWindow(w.get());
    QApplication::clipboard()->clear();
    Start({"Drei"}, 0);
    w->UpdateEditActions();
    Core().SelectAll();
    ASSERT_FALSE(w->mnuCopy->isEnabled());
    QTest::keyClick(w->wpt1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Drei");
    Start({"Eins Zwei"}, 9);

    // The popup shares the items; the table properties only in a table.
    w->ShowTextPopup(QPoint(10, 10));
    ASSERT_TRUE(w->pmText->isVisible());
    EXPECT_FALSE(w->pmTabelleneigenschaften->isVisible());
    for (QAction* a : {w->mnuUndo, w->mnuCut, w->mnuCopy, w->mnuPaste, w->mnuSymbol, w->mnuSelectAll})
        EXPECT_TRUE(w->pmText->actions().contains(a)) << a->objectName().toStdString();
    w->pmText->hide();
    ASSERT_TRUE(Core().InsertTable(2, 2));
    w->ShowTextPopup(QPoint(10, 10));
    EXPECT_TRUE(w->pmTabelleneigenschaften->isVisible());
    w->pmText->hide();
    // No popup over an open image menu.
    w->pmBild->popup(QPoint(10, 10));
    w->ShowTextPopup(QPoint(10, 10));
    EXPECT_FALSE(w->pmText->isVisible());
    w->pmBild->hide();

    // Find and replace run their dialogs on the editor.
    Start({"alt und alt"}, 0);
    host.Expect("WPReplaceDialog", [](QDialog& d) {
        d.findChild<QLineEdit*>("edFind")->setText("alt");
        d.findChild<QLineEdit*>("edReplace")->setText("neu");
        d.findChild<QPushButton*>("btReplaceAll")->click();
        return int(QDialog::Rejected);
    });
    w->mnuReplace->trigger();
    EXPECT_EQ(Shape(), "neu und neu");
    Start({"neu und neu"}, 0);
    host.Expect("WPFindDialog", [](QDialog& d) {
        d.findChild<QLineEdit*>("edFind")->setText("und");
        d.findChild<QPushButton*>("btFindNext")->click();
        return int(QDialog::Rejected);
    });
    w->mnuFind->trigger();
    EXPECT_EQ(Core().SelectedText(), "und");
}

TEST_F(WordProcessorCommandsTest, FormatItemsOpenTheirDialogs)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mnuFont", "WPFontDialog"},           {"mnuParagraph", "WPParagraphDialog"},
        {"mnuNumbering", "WPNumberingDialog"}, {"mnuBorders", "WPBorderDialog"},
        {"mnuTabs", "WPTabsDialog"},           {"mnuPageSetup", "WPPageSetupDialog"},
        {"mnuStyles", "WPStylesDialog"},       {"mnuAbsatzkontrolle", "TfrmKVWPTAbsatzkontrolle"},
    };
    Start({"Eins"}, 0);
    for (const auto& [action, dialog] : cases) {
        host.Expect(dialog, ScriptedDialogHost::Reject());
        Action(action)->trigger();
        EXPECT_EQ(host.Pending(), 0u) << action;
    }
    EXPECT_EQ(Shape(), "Eins");
}

TEST_F(WordProcessorCommandsTest, TableItemsChangeTheTableAtTheCursor)
{
    // A 3 × 3 table, the cursor in the middle row's first cell; the result
    // as rows × cells of the first row, then the middle row's cells and the
    // vertical merge mark of its first cell.
    const struct {
        const char* action;
        QString table;
    } cases[] = {
        {"mnuDeleteRows", "2x3 3/0"},
        {"mnuDeleteColumns", "3x2 2/0"},
        {"mnuSplitCells", "3x3 4/0"},
        {"mnuCombineHorizontal", "3x3 2/0"},
        {"mnuCombineVertical", "3x3 3/1"},
        {"mnuCombineCells", "3x3 2/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        Start({""}, 0);
        host.Expect("WPInsertTableDialog", [](QDialog& d) {
            d.findChild<QSpinBox*>("edRows")->setValue(3);
            d.findChild<QSpinBox*>("edColumns")->setValue(3);
            return int(QDialog::Accepted);
        });
        w->mnuTableInsert->trigger();
        ASSERT_TRUE(Core().InTable());
        ASSERT_TRUE(Core().MoveCell(1, 0));
        Action(c.action)->trigger();
        const wp::Block* table = nullptr;
        for (const wp::Block& b : w->wpt1->Doc().sections[0].body)
            if (b.kind == wp::Block::Tab)
                table = &b;
        ASSERT_NE(table, nullptr);
        const wp::Table& t = table->table;
        const wp::Row& middle = t.rows.at(1);
        EXPECT_EQ(QString("%1x%2 %3/%4")
                      .arg(t.rows.size())
                      .arg(t.rows[0].cells.size())
                      .arg(middle.cells.size())
                      .arg(wp::AttrValue(middle.cells.at(0).attrs, wp::RowMerged)),
                  c.table);
    }
    // Outside a table the items change nothing.
    Start({"Eins"}, 0);
    Action("mnuDeleteRows")->trigger();
    EXPECT_FALSE(w->wpt1->Modified());
    // The grid lines follow the menu.
    w->mnuGridlines->trigger();
    EXPECT_TRUE(WPTOptions.ShowGridlines);
    EXPECT_TRUE(w->wpt1->View().showGridlines);
}

TEST_F(WordProcessorCommandsTest, BuildersAndTheSymbolDialogWorkOnThisEditor)
{
    Start({""}, 0);
    host.Expect("TfrmKVWPTNotentabelleInsert", ScriptedDialogHost::ClickButton("btEinfuegen"));
    w->mnuNotentabelle->trigger();
    ASSERT_TRUE(Shape().contains("<TABLE")) << Shape().toStdString();
    bool grades = false;
    for (const wp::Block& b : w->wpt1->Doc().sections[0].body)
        grades = grades || (b.kind == wp::Block::Tab && b.table.name == "NTB");
    EXPECT_TRUE(grades);

    Start({""}, 0);
    host.Expect("TfrmKVWPTTabelleAnkreuzfelder", [](QDialog& d) {
        d.findChild<QLineEdit*>("eTabellenname")->setText("Lesen");
        d.findChild<QPushButton*>("btEinfuegen")->click();
        return int(QDialog::Accepted);
    });
    w->mnuTabelleAnkreuzfelder->trigger();
    bool checkboxes = false;
    for (const wp::Block& b : w->wpt1->Doc().sections[0].body)
        checkboxes = checkboxes || (b.kind == wp::Block::Tab && b.table.name == "AKTB_Lesen");
    EXPECT_TRUE(checkboxes) << Shape().toStdString();

    // One non-modal symbol dialog; a click types its character.
    Start({""}, 0);
    w->mnuSymbol->trigger();
    QPointer<QDialog> symbols = w->SymbolDialog;
    ASSERT_TRUE(symbols);
    EXPECT_TRUE(symbols->isVisible());
    EXPECT_FALSE(symbols->isModal());
    auto* grid = symbols->findChild<QTableWidget*>("grSymbols");
    ASSERT_NE(grid, nullptr);
    emit grid->cellClicked(2, 1);   // "A"
    EXPECT_EQ(Shape(), "A");
    w->mnuSymbol->trigger();
    EXPECT_EQ(w->SymbolDialog.data(), symbols.data());
    symbols->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(symbols);
}

TEST_F(WordProcessorCommandsTest, SelectionBecomesATextModuleAfterThePassword)
{
    Start({"  Eins Zwei  "}, 0);
    // Without a selection only the hint.
    host.Expect("PlainMessage", Plain("Bitte zunächst den gewünschten Text mit der Maus markieren"));
    w->findChild<QAction*>("pmTBNurText")->trigger();

    Core().SelectAll();
    host.Expect("TfrmTBEditEx", [](QDialog& d) {
        auto& e = dynamic_cast<TfrmTBEditEx&>(d);
        EXPECT_EQ(e.eCode->text(), "");
        EXPECT_EQ(e.mText->toPlainText(), "Eins Zwei");
        return int(QDialog::Rejected);
    });
    w->findChild<QAction*>("pmTBNurText")->trigger();
    EXPECT_EQ(w->FTB, "Eins Zwei");

    host.Expect("TfrmTBEditEx", ScriptedDialogHost::Reject());
    w->findChild<QAction*>("pmTBFormatiert")->trigger();
    EXPECT_TRUE(w->FTB.startsWith(wp::kNativeMarker)) << w->FTB.toStdString();
    EXPECT_TRUE(w->FTB.contains("Eins Zwei"));

    // A wrong administrator password ends it before anything is taken.
    KVProg->PWAdmin = "geheim";
    w->FTB.clear();
    host.Expect("TfrmKVGetKennwort", ScriptedDialogHost::Reject());
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btOK"));
    w->findChild<QAction*>("pmTBNurText")->trigger();
    EXPECT_TRUE(w->FTB.isEmpty());
}

// With KVX_SCREENSHOTS=<folder> on a real display (xvfb-run), the window
// with its edit, insert and format menus, the popups and the symbol dialog.
TEST_F(WordProcessorCommandsTest, ScreenshotsOnADisplay)
{
    const QString folder = qEnvironmentVariable("KVX_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "KVX_SCREENSHOTS not set";
    auto settle = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    auto shoot = [&](const QString& name) {
        settle();
        QProcess::execute("import", {"-window", "root", folder + "/" + name + ".png"});
    };
    w->FTable = module->ListDataSet();
    w->LoadTemplate(Templates() + "Brief (Fensterbrief B).pmv");
    w->lbName->setText("Anna Alt");
    w->show();
    w->UpdateWindowState();
    auto below = [&](QMenu* menu) {
        return w->MainMenu->mapToGlobal(w->MainMenu->actionGeometry(menu->menuAction()).bottomLeft());
    };
    for (QMenu* menu : {w->mnuEdit, w->mnuInsert, w->mnuFormat}) {
        menu->popup(below(menu));
        shoot(menu->objectName());
        menu->hide();
    }
    w->mnuInsert->popup(below(w->mnuInsert));
    settle();
    w->mnuBild->popup(w->mnuInsert->geometry().topRight() +
                      QPoint(0, w->mnuInsert->actionGeometry(w->mnuBild->menuAction()).top()));
    shoot("mnuBild");
    w->mnuBild->hide();
    w->mnuInsert->hide();
    w->ShowTextPopup(w->wpt1->mapToGlobal(QPoint(200, 200)));
    settle();
    w->pmTBSpeichern->popup(w->pmText->geometry().topRight() +
                            QPoint(0, w->pmText->actionGeometry(w->pmTBSpeichern->menuAction()).top()));
    shoot("pmText");
    w->pmTBSpeichern->hide();
    w->pmText->hide();
    w->pmName->popup(w->lbName->mapToGlobal(QPoint(0, w->lbName->height())));
    shoot("pmName");
    w->pmName->hide();
    w->mnuSymbolClick();
    shoot("symbols");
    w->SymbolDialog->close();
    w->hide();
}

} // namespace

// A text another member left in a shared folder as a sparse file of a
// gigabyte: the word processor's open refuses it by name and owner instead
// of reading it whole (which took minutes and gigabytes, then failed).
TEST_F(WordProcessorCommandsTest, OpeningATextOfAnotherMemberPastTheBoundIsRefusedByName)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    kvx::test::TSharedBookFolder shared(03775);
    ASSERT_TRUE(shared.Ok());
    const std::string planted = shared.SharedFile("Zeugnis.pmv");
    ASSERT_TRUE(kvx::test::PlantSparseFileAsOtherUser(planted, off_t(1) << 30));
    Start({"Eins"}, 0);
    host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
        return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), QString::fromStdString(planted));
    });
    host.Expect("PlainMessage", Plain(QString::fromUtf8("Die Datei „%1“ (Besitzer: nobody) wird nicht gelesen. Sie "
                                                        "ist größer als 64 MB, die Grenze für Texte und Vorlagen.")
                                          .arg(QString::fromStdString(planted))));
    w->mnuFileOpenClick();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_FALSE(w->wpt1->Modified());
}
