// The form editor over real files and a real address book: the save
// question (a cancelled or failed save keeps window and text), the file
// formats by extension and the save dialog's entry, captions, the form
// field names, the keys (Tab, Ctrl+I, "#" with text-module codes), the
// bookmark commands, and the page decoration ZGA and printable-area frame.
#include "documents/forms/fKVWPFormularEdit.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest/QTest>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Fixture that opens the real editor window on a form file below the address book's data folder. A
// test writes its file, queues the answers to the dialogs it will provoke in `host`, and does its
// work in the step it passes to Edit, which runs while the window is shown. Files are checked
// after Edit returns, window and text inside the step.
struct FormEditorTest : EditBookTest {
    QString folder;
    void SetUp() override
    {
        EditBookTest::SetUp();
        folder = QString::fromStdString(data.path()) + "/Vorlagen";
        // The folder must exist before Write saves a form into it.
        QDir().mkpath(folder);
        // Default margins stand in for those of an installed printer, so results don't depend on
        // the machine. The ZGA test sets its own margins for each case.
        PrinterMarginsOverride = [] { return TPrinterMargins{}; };
    }
    void TearDown() override
    {
        // Has to be cleared, because a test may have left a lambda here that refers to its own
        // local variables, as the ZGA test does; a later call would read variables that are gone.
        PrinterMarginsOverride = nullptr;
        EditBookTest::TearDown();
    }
    // Saves a plain text under `name` in the test folder and returns the full path. The extension
    // in `name` matters, since the file format follows it.
    QString Write(const QString& name, const QString& text)
    {
        wp::Document doc;
        doc.SetPlainText(text);
        const QString path = folder + "/" + name;
        wp::SaveFile(doc, path);
        return path;
    }
    static QByteArray Bytes(const QString& path)
    {
        // A file that can't be opened gives an empty array, so the startsWith checks built on this
        // fail instead of passing by accident.
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Runs the editor on `file`; `step` works in it while it is shown.
    void Edit(const QString& file, const std::function<void(TfrmKVWPFormularEdit&)>& step)
    {
        // The answer is queued before execute, because execute runs the window and returns only
        // after it has closed. Closing with Rejected is why execute is expected to be false,
        // whatever the step did inside.
        TfrmKVWPFormularEdit editor;
        host.Expect("TfrmKVWPFormularEdit", [&](QDialog& d) {
            step(As<TfrmKVWPFormularEdit>(d));
            return int(QDialog::Rejected);
        });
        EXPECT_FALSE(editor.execute(file, folder));
    }
    static QString Text(TfrmKVWPFormularEdit& e) { return e.WPRichText1->Doc().PlainText(); }
    // Answers the save question with a button number: 1 saves as a new form, 2 replaces the
    // existing one, 4 cancels.
    static ScriptedDialogHost::Answer Choice(int button)
    {
        return Question("Änderungen an der Formulardatei speichern", button);
    }
};

// One window goes through four closing attempts in a row. Each refused attempt must leave the text
// complete, since the next one and the final file check build on it.
TEST_F(FormEditorTest, CancelledOrFailedSaveKeepsWindowAndText)
{
    const QString file = Write("Brief.pmd", "Sehr geehrte");
    Edit(file, [&](TfrmKVWPFormularEdit& e) {
        EXPECT_EQ(e.windowTitle(), "Formular bearbeiten  [Brief.pmd]");
        EXPECT_EQ(e.sbPanel1->text(), " Seite 1 von 1");
        EXPECT_EQ(e.sbPanel2->text(), " Wörter: 2     Zeilen: 1");
        // keyClicks types at the cursor, so it has to stand at the end for the text to become
        // "Sehr geehrte Damen".
        e.WPRichText1->Core().MoveDocEnd();
        QTest::keyClicks(e.WPRichText1, " Damen");
        // The flag must be set here, so that finding it still set after the cancelled save below
        // shows that it was kept.
        ASSERT_TRUE(e.WPRichText1->Modified());
        // "Als neues Formular speichern", then the save dialog cancelled: stop.
        host.Expect("TaskDialog", Choice(1));
        // One call of FormCloseQuery opens both dialogs, the question and then the save dialog, so
        // both answers are queued before it, in that order.
        host.Expect("SaveDialog", ScriptedDialogHost::Reject());
        EXPECT_FALSE(e.FormCloseQuery());
        EXPECT_EQ(Text(e), "Sehr geehrte Damen");
        EXPECT_TRUE(e.WPRichText1->Modified());
        // "Abbrechen": stop.
        host.Expect("TaskDialog", Choice(4));
        EXPECT_FALSE(e.FormCloseQuery());
        // "Vorhandenes Formular ersetzen" on a file that cannot be written:
        // the error is shown and the window stays.
        const QString blocked = folder + "/Gesperrt.pmd";
        // A folder with the file's name makes the write fail without touching access rights, which
        // would not stop a privileged user.
        QDir().mkpath(blocked); // a folder where the file would be
        e.WPRichText1->SetLastFileName(blocked);
        host.Expect("TaskDialog", Choice(2));
        // The second TaskDialog of the same call: first the question is answered, then the failed
        // write reports itself.
        host.Expect("TaskDialog", Message("Formular speichern", "nicht gespeichert"));
        EXPECT_FALSE(e.FormCloseQuery());
        EXPECT_EQ(Text(e), "Sehr geehrte Damen");
        // Replacing the real file goes on and empties the editor.
        e.WPRichText1->SetLastFileName(file);
        host.Expect("TaskDialog", Choice(2));
        EXPECT_TRUE(e.FormCloseQuery());
        // Only a save that succeeded may empty the editor; after the three refusals above the text
        // had to stay.
        EXPECT_TRUE(e.WPRichText1->Doc().IsEmpty());
    });
    // Read back from disk once the window is gone: the replaced file holds the typed text, not the
    // "Sehr geehrte" it was created with.
    EXPECT_EQ(wp::LoadFile(file).PlainText(), "Sehr geehrte Damen");
}

// Each case saves twice, over its own file and then under a new name without extension. This ties
// three things together: the extension of the open file, the bytes written, and the entry the save
// dialog preselects.
TEST_F(FormEditorTest, SaveFormatsFollowTheExtensionAndTheDialogItsEntry)
{
    struct Case {
        QString name;
        QByteArray starts;
        // Counted from 1, while nameFilters() counts from 0: "Liste.qvk" has entry 8, which is
        // nameFilters()[7], the last of the eight.
        int entry;
        // The extension the dialog's entry adds, which need not be the file's own: "Seite.htm"
        // selects entry 5 and its copy becomes "Kopie.html", and "Notiz.TXT" gives a lower-case
        // "Kopie.txt".
        QString suffix;
    };
    const Case cases[] = {
        {"Liste.qvk", "<!WPTools_Format", 8, "qvk"}, {"Brief.pmd", "<!WPTools_Format", 1, "pmd"},
        {"Vorlage.pmv", "<!WPTools_Format", 2, "pmv"}, {"Notiz.TXT", "Zeile", 4, "txt"},
        {"Seite.htm", "<", 5, "html"},                {"Text.rtf", "{\\rtf1", 3, "rtf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString file = Write(c.name, "alt");
        Edit(file, [&](TfrmKVWPFormularEdit& e) {
            e.WPRichText1->SetDocument(wp::LoadDocument("Zeile", "ANSI"));
            // Names the target again after the document was exchanged, so that the plain save
            // below has a file to write to. No SaveDialog is queued for it.
            e.WPRichText1->SetLastFileName(file);
            ASSERT_TRUE(e.mnuSaveClick());
            // The file was created with "alt", so for "Notiz.TXT" the start "Zeile" also proves
            // that the new text was written. The first 40 bytes are printed on failure.
            EXPECT_TRUE(Bytes(file).startsWith(c.starts)) << Bytes(file).left(40).toStdString();
            // Save as starts in the file's folder with its name and entry; a
            // name without extension takes the entry's.
            host.Expect("SaveDialog", [&](QDialog& d) {
                auto& f = As<QFileDialog>(d);
                EXPECT_EQ(f.windowTitle(), "Formulardatei speichern unter");
                EXPECT_EQ(f.nameFilters().size(), 8);
                EXPECT_EQ(f.selectedNameFilter(), f.nameFilters()[c.entry - 1]);
                EXPECT_EQ(QDir(f.directory()).absolutePath(), folder);
                // No entry number is passed here, so the preselected entry supplies the extension.
                return ui::AnswerFileDialog(f, folder + "/Kopie");
            });
            ASSERT_TRUE(e.mnuSaveAsClick());
            // remove succeeds only if the file exists, so this checks the added extension and
            // clears the copy in one step.
            EXPECT_TRUE(QFile::remove(folder + "/Kopie." + c.suffix));
        });
    }
    // Without a file: entry 1, "pmd"; a name without extension gets the
    // chosen entry's; the caption follows.
    Edit("Neues Formular QVZ", [&](TfrmKVWPFormularEdit& e) {
        // The name passed to Edit belongs to no file, so the caption is that of a new form.
        EXPECT_EQ(e.windowTitle(), "Formular bearbeiten [Neu]");
        QTest::keyClicks(e.WPRichText1, "Zeugnis");
        host.Expect("SaveDialog", [&](QDialog& d) {
            auto& f = As<QFileDialog>(d);
            EXPECT_EQ(f.selectedNameFilter(), f.nameFilters()[0]);
            // The 6 picks the dialog's sixth entry in place of the preselected first, and
            // "Zeugnis" becomes "Zeugnis.qvz".
            return ui::AnswerFileDialog(f, folder + "/Zeugnis", 6);
        });
        ASSERT_TRUE(e.mnuSaveAsClick());
        EXPECT_EQ(e.windowTitle(), "Formular bearbeiten  [Zeugnis.qvz]");
        // The preview button appears with the .qvz file and goes again with mnuNewClick. isHidden
        // reads the button's own state, independent of whether its parents are shown.
        EXPECT_FALSE(e.btVorschau->isHidden());
        // With nothing left to save, mnuNewClick below needs no save question, and none is queued.
        EXPECT_FALSE(e.WPRichText1->Modified());
        e.mnuNewClick();
        EXPECT_EQ(e.windowTitle(), "Formular bearbeiten [Neu]");
        EXPECT_TRUE(e.btVorschau->isHidden());
    });
    EXPECT_TRUE(Bytes(folder + "/Zeugnis.qvz").startsWith("<!WPTools_Format"));
    // A missing file leaves the editor empty.
    Edit(folder + "/fehlt.pmv", [](TfrmKVWPFormularEdit& e) {
        EXPECT_EQ(e.windowTitle(), "Formular bearbeiten [Neu]");
        EXPECT_TRUE(e.WPRichText1->Doc().IsEmpty());
    });
}

TEST_F(FormEditorTest, FormFieldNamesKeysAndBookmarks)
{
    wp::Document doc;
    wp::Paragraph p;
    // Only the first two names may reach slFormularfelder: "text_Lesen" fails on its lower-case
    // "t", and "Bemerkung" has neither the "Text_" nor the "Note_" prefix.
    for (const char* name : {"Text_Bemerkungen", "Note_DE", "text_Lesen", "Bemerkung"})
        p.items.push_back(wp::Inline::Field(wp::Inline::EditField, name));
    doc.sections.front().body = {wp::Block::Of(p)};
    const QString file = folder + "/Zeugnis.qvz";
    wp::SaveFile(doc, file);
    ASSERT_TRUE(KVTextbausteine->Setup());
    // The code is added before the editor opens, so the "#" key finds it below.
    KVTextbausteine->AddTBString("zzgruss", "Mit freundlichen Grüßen", 0, QString());
    Edit(file, [&](TfrmKVWPFormularEdit& e) {
        EXPECT_EQ(e.slFormularfelder, (QStringList{"Text_Bemerkungen", "Note_DE"}));
        kvx::test::ScreenshotIfAsked(e, "form-editor");
        wp::RichEdit* ed = e.WPRichText1;
        ed->SetDocument(wp::Document());
        // Tab neither types a tab nor makes the text italic; Ctrl+I does.
        QTest::keyClicks(ed, "ab");
        QTest::keyClick(ed, Qt::Key_Tab);
        QTest::keyClicks(ed, "c");
        EXPECT_EQ(Text(e), "abc");
        // Masked with csItalic, so other style bits can't affect the check.
        EXPECT_EQ(ed->Core().CurrentAttr().style & wp::csItalic, 0);
        QTest::keyClick(ed, Qt::Key_I, Qt::ControlModifier);
        QTest::keyClicks(ed, "d");
        EXPECT_EQ(ed->Core().CurrentAttr().style & wp::csItalic, wp::csItalic);
        QTest::keyClick(ed, Qt::Key_I, Qt::ControlModifier);
        // "#": a code becomes its module; an unknown word stays, the "#" goes.
        ed->SetDocument(wp::Document());
        QTest::keyClicks(ed, "Gruss xyz#");
        EXPECT_EQ(Text(e), "Gruss xyz");
        // Only the word directly before "#" is looked up and replaced: "zzgruss" turns into its
        // text while "Gruss xyz" in front of it stays.
        QTest::keyClicks(ed, " zzgruss#");
        EXPECT_EQ(Text(e), "Gruss xyz Mit freundlichen Grüßen");
        // Bookmarks: an empty name is "Feld", an empty subject code nothing.
        ed->SetDocument(wp::Document());
        host.Expect("InputQuery", ScriptedDialogHost::Accept());
        e.mnuTextmarkeClick();
        host.Expect("InputQuery", ScriptedDialogHost::Accept());
        // The accepted but empty subject code must leave no bookmark; the list compared at the end
        // would otherwise have a third entry.
        e.mnuFachAnmerkungClick();
        host.Expect("InputQuery", [](QDialog& d) {
            // The code "DE" becomes the bookmark "A_DE", the same form of name the grade table
            // gives its subjects.
            As<QInputDialog>(d).setTextValue("DE");
            return int(QDialog::Accepted);
        });
        e.mnuFachAnmerkungClick();
        QStringList marks;
        for (const wp::Inline& it : ed->Doc().sections.front().body.front().par.items)
            if (it.kind == wp::Inline::Bookmark)
                marks << it.name;
        // Sorted so that the comparison doesn't depend on where in the paragraph each bookmark was
        // inserted.
        marks.sort();
        EXPECT_EQ(marks, (QStringList{"A_DE", "Feld"}));
    });
}

// Calls the editor's press hook directly with an inline and a mouse button, so no click position
// has to be worked out. The hook's return value tells whether it took the press.
TEST_F(FormEditorTest, PressedCheckboxesToggleAndMarkTheTextModified)
{
    Edit("Neues Formular QVZ", [](TfrmKVWPFormularEdit& e) {
        wp::Document doc;
        wp::Paragraph p;
        p.items.push_back(wp::Inline::Object("ANKREUZFELD", "false", "X# "));
        p.items.push_back(wp::Inline::Object("FORMCHECKBOX", "off", "_Check"));
        p.items.push_back(wp::Inline::Object("DATUM", "", ""));
        doc.sections.front().body = {wp::Block::Of(p)};
        e.WPRichText1->SetDocument(doc);
        // Looks the inline up again on every call instead of keeping a reference, as a toggle or
        // an undo may replace the document's content.
        auto item = [&](int i) -> const wp::Inline& {
            return e.WPRichText1->Doc().sections.front().body.front().par.items.at(i);
        };
        auto& press = e.WPRichText1->Hooks().objectPressed;
        EXPECT_TRUE(press(item(0), Qt::LeftButton));
        EXPECT_EQ(item(0).params, "true");
        EXPECT_TRUE(e.WPRichText1->Modified());
        EXPECT_TRUE(press(item(1), Qt::LeftButton));
        // The two kinds of box store different words: this one goes from "off" to "on", the
        // ANKREUZFELD above from "false" to "true".
        EXPECT_EQ(item(1).params, "on");
        // The right button and other objects leave them as they are.
        EXPECT_FALSE(press(item(0), Qt::RightButton));
        EXPECT_EQ(item(0).params, "true");
        EXPECT_FALSE(press(item(2), Qt::LeftButton));
        // Undo takes a toggle back.
        e.WPRichText1->Core().Undo();
        // A single Undo reaches this box, the last one toggled, so the two refused presses after
        // it left no undo step of their own.
        EXPECT_EQ(item(1).params, "off");
    });
}

TEST_F(FormEditorTest, NewSectionSplitsAtTheCursorWithoutAFormFeed)
{
    const QString file = Write("Abschnitt.pmd", "Eins Zwei");
    Edit(file, [](TfrmKVWPFormularEdit& e) {
        e.WPRichText1->Core().MoveDocStart();
        // Five steps pass "Eins" and the space, so the cursor stands directly before "Zwei" and
        // the split falls between the two words.
        for (int i = 0; i < 5; ++i)
            e.WPRichText1->Core().MoveRight(false);
        // Kept small so that the second page lies outside the view; otherwise the scroll check
        // below could not tell whether the view moved.
        e.WPRichText1->resize(600, 400);
        e.mnuNeuerAbschnittClick();
        const wp::Document& doc = e.WPRichText1->Doc();
        // Stops the step if the split failed, since sections[1] is read next.
        ASSERT_EQ(doc.sections.size(), 2u);
        EXPECT_EQ(doc.sections[1].start, wp::SectionStart::NewPage);
        // The split is the only page break: two pages, no form feed typed.
        EXPECT_FALSE(doc.PlainText().contains(QChar(0x0C)));
        EXPECT_EQ(e.WPRichText1->PageCount(), 2);
        // The view follows the cursor onto the new page.
        EXPECT_GT(e.WPRichText1->verticalScrollBar()->value(), 0);
        kvx::test::ScreenshotIfAsked(e, "form-editor-new-section");
        // The cursor must have moved into the new section: typed there, "Neu " lands before "Zwei"
        // and not behind "Eins".
        e.WPRichText1->Core().TypeText("Neu ");
        EXPECT_TRUE(e.WPRichText1->Doc().PlainText().contains("Neu Zwei"));
        EXPECT_EQ(e.WPRichText1->Doc().sections.size(), 2u);
        // An empty form keeps its one section.
        e.WPRichText1->SetDocument(wp::Document{});
        e.mnuNeuerAbschnittClick();
        EXPECT_EQ(e.WPRichText1->Doc().sections.size(), 1u);
    });
}

// Paints a page into an image and searches two corners for colour: blue at the bottom right for
// ZGA, yellow at the top left for the frame. The second and third cases have the same margins and
// differ in mode and ZGA spelling; on the printer neither mark may appear.
TEST_F(FormEditorTest, ZgaAndThePrintableAreaShowOnScreenOnly)
{
    struct Case {
        QString zga;
        double footerCm;
        double printerBottomCm;
        wp::PaintMode mode;
        // Blue is expected only for the upper-case "AB" on screen; the lower-case "ab" draws
        // nothing.
        bool ab;
        // The frame is expected where the footer margin equals the printer's bottom margin, 0.5
        // and 0.5, but not where it is larger, 1.0 against 0.5.
        bool frame;
    };
    const Case cases[] = {
        {"AB", 1.0, 0.5, wp::PaintMode::Screen, true, false},
        {"ab", 0.5, 0.5, wp::PaintMode::Screen, false, true},
        {"AB", 0.5, 0.5, wp::PaintMode::Printer, false, false},
        {"", 0.5, 0.0, wp::PaintMode::Screen, false, false}, // 0.1 below the footer margin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zga.toStdString() << " " << c.footerCm << " " << c.printerBottomCm);
        PrinterMarginsOverride = [&] {
            TPrinterMargins m;
            m.left = m.right = m.top = 0.4;
            m.bottom = c.printerBottomCm;
            m.name = "Testdrucker";
            return m;
        };
        Edit("Neues Formular QVZ", [&](TfrmKVWPFormularEdit& e) {
            wp::Document doc;
            doc.SetVariable("ZGA", c.zga);
            doc.sections.front().footerMargin = wp::CmToTwips(c.footerCm);
            e.WPRichText1->SetDocument(doc);
            // An A4 page at 72 dpi: 595 × 842 pixels.
            QImage page(595, 842, QImage::Format_RGB32);
            // A white page makes every coloured pixel found later one that PaintPage drew.
            page.fill(Qt::white);
            QPainter p(&page);
            e.PaintPage(p, page.rect(), 72, 72, c.mode, 1);
            // Ended before the pixels are read, so that all drawing has reached the image.
            p.end();
            // Tells whether a pixel in the area meets the condition. QRect's right and bottom are
            // inclusive: QRect(565, 822, 30, 18) covers x 565 to 594 and y 822 to 839, which stays
            // inside the 595 × 842 image.
            auto any = [&](const QRect& area, auto pred) {
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        if (pred(QColor(page.pixel(x, y))))
                            return true;
                return false;
            };
            // Ranges instead of exact colours also accept softened edges of the letters. White has
            // a high blue value too and is kept out by the limits on red and green.
            const bool blue = any(QRect(565, 822, 30, 18), [](const QColor& k) {
                return k.blue() > 150 && k.red() < 100 && k.green() < 100;
            });
            // White passes the limits on red and green here, so the low blue value is what tells
            // the frame from the empty page.
            const bool yellow = any(QRect(0, 0, 20, 5), [](const QColor& k) {
                return k.red() > 200 && k.green() > 200 && k.blue() < 80;
            });
            EXPECT_EQ(blue, c.ab);
            EXPECT_EQ(yellow, c.frame);
        });
    }
}

} // namespace
