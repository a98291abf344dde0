// The text-module windows on a real address book: the table window's rows,
// status, read-only rules and commands; the code dialog's typing; the
// module editor's code field and the question before a new module replaces
// a stored one; the modal picker's ticks, double-click and rating keys; the
// editor-side picker inserting into a real editor; the list print as a PDF
// read back; the help document.
#include "app/main/fmain.h"
#include "documents/textmodules/TBListe.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "documents/textmodules/fKVRTFMessageWPT.h"
#include "documents/textmodules/fTBEditEx.h"
#include "documents/textmodules/fTBImportTabelle.h"
#include "documents/textmodules/fTBNummer.h"
#include "documents/textmodules/fTBPreviewFR.h"
#include "documents/textmodules/fTBSelect.h"
#include "documents/textmodules/fTBSelectZeugnis.h"
#include "documents/textmodules/fTBTabelle.h"
#include "platform/ui/report/Preview.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/data/ColumnLimits.h"
#include "tests/documents/textmodules/TextModuleFixture.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <iterator>
#include <map>
#include <memory>
#include <string>

using kvx::test::TextModuleTest;
using ui::ScriptedDialogHost;

namespace {

// Drives the text-module windows the way a user would and checks both the widgets and the stored
// rows. Modal windows are reached through host.Expect: a test queues a handler for a dialog class,
// then calls the command that opens it, and the handler works in the window and returns its
// result. Dialogs opened from inside a window are queued in its handler before the click that
// needs them. The selection of collection, area and rating lives in the global KVTextbausteine,
// which the windows read and change, so SetUp puts it back to collection 1 without filters.
struct TextModuleWindowsTest : TextModuleTest {
    void SetUp() override
    {
        TextModuleTest::SetUp();
        TBPickerResetRect();
        KVTextbausteine->ASammlungID = 1;
        KVTextbausteine->ABereich.clear();
        KVTextbausteine->AWertung = 0;
    }
    // A reference cast throws std::bad_cast when another dialog than the expected one opens, so
    // the test fails instead of working on a wrong object.
    template <class T> static T& As(QDialog& d) { return dynamic_cast<T&>(d); }
    static QStringList Column(const QTableWidget* g, int column)
    {
        QStringList out;
        // A cell without an item gives an empty string, so the list has one entry per row and its
        // positions match the row numbers.
        for (int r = 0; r < g->rowCount(); ++r)
            out << (g->item(r, column) ? g->item(r, column)->text() : QString());
        return out;
    }
    static int RowOf(const QTableWidget* g, int column, const QString& text)
    {
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->item(r, column) && g->item(r, column)->text() == text)
                return r;
        // A caller that passes -1 on to item() gets a null pointer, so look up texts that are
        // certain to be in the column.
        return -1;
    }
    // Runs the table window; `inside` works in it while it is shown.
    void InTable(const std::function<void(TfrmTBTabelle&)>& inside)
    {
        // The references captured here stay valid because ShowTBTable runs the window before
        // InTable returns. Reject then closes it, so checks after InTable see what the window left
        // behind.
        host.Expect("TfrmTBTabelle", ScriptedDialogHost::Inspect([&](QDialog& d) { inside(As<TfrmTBTabelle>(d)); },
                                                                 ScriptedDialogHost::Reject()));
        KVTextbausteine->ShowTBTable(nullptr);
    }
    // Types into a widget as the user would.
    static void Type(QWidget* w, const QString& text)
    {
        for (QChar c : text) {
            // keyClick takes a plain char, which covers ASCII. For ü or ß the events are built by
            // hand with an unknown key and the character as text, which is what the edit inserts.
            if (c.unicode() < 128) {
                QTest::keyClick(w, char(c.unicode()));
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
    }
    static QString PdfText(const QString& file, QString* title = nullptr)
    {
        QPdfDocument pdf;
        if (pdf.load(file) != QPdfDocument::Error::None)
            return "<unreadable>";
        QString all;
        for (int i = 0; i < pdf.pageCount(); ++i)
            all += pdf.getAllText(i).text() + "\n";
        if (title)
            *title = pdf.metaData(QPdfDocument::MetaDataField::Title).toString();
        return all;
    }
};

} // namespace

TEST_F(TextModuleWindowsTest, TableWindowShowsRowsStatusAndMarks)
{
    // The arguments are code, text, collection, area, rating and mark. Three modules are in
    // collection 1, and the one in collection 2 must not show until the box selects it.
    Add("gruss", "Mit freundlichen Grüßen", 1, "DE", 4);
    Add("rtf", "{\\rtf1 fett}", 1);
    Add("stern", "markiert", 1, "", 0, true);
    Add("anders", "Sammlung zwei", 2);
    KVProg->PName = "KVX Adressbuch";
    InTable([&](TfrmTBTabelle& w) {
        EXPECT_EQ(w.windowTitle(), "Textbausteinsammlung bearbeiten");
        EXPECT_EQ(w.lbStatus->text(), "3  Textbausteine     [Bausteinsammlung Nr. 1]   KVX Adressbuch");
        EXPECT_EQ(Column(w.sgTB, 0), (QStringList{"rtf", "stern", "gruss"}));   // ordered by area, code
        const int gruss = RowOf(w.sgTB, 0, "gruss");
        // Area and rating share a column, joined by a dot; with an empty area it reads ".3", and
        // rating 0 adds nothing.
        EXPECT_EQ(w.sgTB->item(gruss, 2)->text(), "DE.4");
        EXPECT_EQ(w.sgTB->item(RowOf(w.sgTB, 0, "rtf"), 1)->text(), "[Textblock]  rtf");
        // 99 in the user role is how a row carries its mark.
        EXPECT_EQ(w.sgTB->item(RowOf(w.sgTB, 0, "stern"), 2)->data(Qt::UserRole).toInt(), 99);
        EXPECT_EQ(w.cbSammlung->count(), 2);

        // The mark button toggles the stored mark and the row's mark.
        w.sgTB->setCurrentCell(gruss, 0);
        w.btMarkieren->click();
        EXPECT_EQ(w.sgTB->item(gruss, 2)->data(Qt::UserRole).toInt(), 99);
        EXPECT_EQ(Value("SELECT M FROM Textbausteine WHERE KZ='gruss'"), "Wahr");
        w.btMarkieren->click();
        // Unmarking removes the value, so an unmarked row has an invalid variant rather than
        // another number.
        EXPECT_FALSE(w.sgTB->item(gruss, 2)->data(Qt::UserRole).isValid());

        // A digit in the grid filters by rating; "0" shows all again.
        QTest::keyClick(w.sgTB, Qt::Key_4);
        // The rating box is ordered so that its index equals the rating; 4 leaves the one module
        // rated 4.
        EXPECT_EQ(w.cbWertung->currentIndex(), 4);
        EXPECT_EQ(Column(w.sgTB, 0), QStringList{"gruss"});
        QTest::keyClick(w.sgTB, Qt::Key_0);
        EXPECT_EQ(w.sgTB->rowCount(), 3);

        // Collection 2 through the box.
        w.cbSammlung->setCurrentIndex(1);
        // setCurrentIndex emits no activated signal, which Qt keeps for the user's own choice, so
        // the test emits it.
        emit w.cbSammlung->activated(1);
        EXPECT_EQ(Column(w.sgTB, 0), QStringList{"anders"});
        EXPECT_EQ(w.lbStatus->text(), "1  Textbaustein     [Bausteinsammlung Nr. 2]   KVX Adressbuch");
    });
    EXPECT_EQ(KVTextbausteine->ASammlungID, 2);   // the selection outlives the window
}

TEST_F(TextModuleWindowsTest, EmptyCollectionAndReadOnlyBookDisableChanges)
{
    InTable([&](TfrmTBTabelle& w) {
        EXPECT_FALSE(w.sgTB->isVisibleTo(&w));
        EXPECT_TRUE(w.btNeu->isEnabled());
        for (QWidget* b : {static_cast<QWidget*>(w.btBearbeiten), static_cast<QWidget*>(w.btLoeschen),
                           static_cast<QWidget*>(w.btKopieren), static_cast<QWidget*>(w.btDrucken),
                           static_cast<QWidget*>(w.btMarkieren)})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    });

    Add("a", "Text A");
    KVProg->ReadOnly = true;
    InTable([&](TfrmTBTabelle& w) {
        EXPECT_EQ(w.windowTitle(), "Textbausteine  (schreibgeschützt)");
        // Printing changes nothing, so it stays available in a read-only book.
        EXPECT_TRUE(w.btDrucken->isEnabled());
        for (QWidget* b : {w.btNeu, w.btBearbeiten, w.btLoeschen, w.btKopieren, w.btMarkieren})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        // A menu is disabled through its menuAction, which is why the three menus are in the list
        // as actions.
        for (QAction* a : {w.acTBInsert, w.acTBEdit, w.acTBCopy, w.acTBDelete, w.acImportDatei, w.acBereichRename,
                           w.acVerschieben, w.mnuLoeschen->menuAction(), w.mnuImport->menuAction(),
                           w.mnuBearbeiten->menuAction()})
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        // Neither keys nor a double-click start a change.
        w.sgTB->setCurrentCell(0, 0);
        // In a writable book Delete asks and a letter opens the editor. No dialog is queued here,
        // so neither may appear.
        QTest::keyClick(w.sgTB, Qt::Key_Delete);
        QTest::keyClick(w.sgTB, Qt::Key_X);
        emit w.sgTB->cellDoubleClicked(0, 0);
        w.btMarkieren->click();
    });
    EXPECT_EQ(Modules(), QStringList{"1|a|Text A||0"});
    EXPECT_EQ(Value("SELECT M FROM Textbausteine"), "Falsch");
}

TEST_F(TextModuleWindowsTest, TableWindowCommandsChangeTheCollection)
{
    Add("a", "Text A", 1, "Alt");
    // Marked from the start; the two commands for marked modules below act on this one.
    Add("b", "Text B", 1, "Alt", 0, true);
    Add("c", "Text C", 1, "Rest");
    InTable([&](TfrmTBTabelle& w) {
        // Delete: the question names the code; cancelling keeps the module.
        w.sgTB->setCurrentCell(RowOf(w.sgTB, 0, "c"), 0);
        // Answer 2 cancels the question and answer 1 confirms it, here and in the tests below.
        host.Expect("TaskDialog", Question("Textbaustein löschen", 2));
        w.acTBDelete->trigger();
        EXPECT_EQ(w.sgTB->rowCount(), 3);
        host.Expect("TaskDialog", Question("Textbaustein löschen", 1));
        QTest::keyClick(w.sgTB, Qt::Key_Delete);
        EXPECT_EQ(Column(w.sgTB, 0), (QStringList{"a", "b"}));

        // Move the marked module into a new area.
        host.Expect("TaskDialog", Question("Textbausteine in anderen Fachbereich verschieben", 1));
        host.Expect("InputQuery", [](QDialog& d) {
            As<QInputDialog>(d).setTextValue("Neu");
            return int(QDialog::Accepted);
        });
        w.acVerschieben->trigger();
        EXPECT_EQ(Column(w.sgTB, 2), (QStringList{"Alt", "Neu"}));

        // Rename an area: the dialog offers the areas and needs a different new name.
        w.cbBereich->setCurrentIndex(w.cbBereich->findText("Alt"));
        // The button stays off while the new name is empty or equal to the old one. Spaces around
        // the name are cut off, so "  Deutsch " becomes "Deutsch".
        host.Expect("TfrmBereichRename", [](QDialog& d) {
            auto& r = As<TfrmBereichRename>(d);
            EXPECT_EQ(r.lbTitel->text(), "Fachbereich umbenennen");
            EXPECT_EQ(r.cbAlt->currentText(), "Alt");
            EXPECT_FALSE(r.btAusfuehren->isEnabled());
            r.eNeu->setText("Alt");
            EXPECT_FALSE(r.btAusfuehren->isEnabled());
            r.eNeu->setText("  Deutsch ");
            EXPECT_TRUE(r.btAusfuehren->isEnabled());
            r.btAusfuehren->click();
            return r.result();
        });
        w.acBereichRename->trigger();
        EXPECT_EQ(w.cbBereich->currentText(), "Deutsch");
        EXPECT_EQ(Column(w.sgTB, 0), QStringList{"a"});

        // Delete the marked modules.
        host.Expect("TaskDialog", Question("Mrkierte Textbausteine löschen", 1));
        // b is deleted although the area filter hides it, so the command goes by the mark in the
        // collection and not by the rows shown.
        w.acLoeschenMarkiert->trigger();
    });
    EXPECT_EQ(Modules(), QStringList{"1|a|Text A|Deutsch|0"});
}

// Every edit whose text becomes a module's code or area takes no more than
// its column holds; the module text's cell stays unbounded.
TEST_F(TextModuleWindowsTest, EditsTakeWhatTheirColumnsHold)
{
    // The mark is needed by the move command further down, which works on marked modules.
    Add("a", "Text A", 1, "Alt", 0, true);
    // Lengths are looked up by column name rather than written down here, so the limits have one
    // source.
    const QHash<QString, int> columns = TableTextLengths("Textbausteine");
    // Field -> the maximum length its edit takes.
    std::map<std::string, int> found;
    {
        TfrmTBEditEx editor(nullptr);
        found["Editor: Kürzel"] = editor.eCode->maxLength();
        found["Editor: Fachbereich"] = editor.cbBereich->lineEdit()->maxLength();
        TfrmDLGTBImport import(nullptr);
        found["Import: Fachbereich"] = import.cbFachbereich->lineEdit()->maxLength();
        TfrmTBImportTabelle table(nullptr);
        for (const char* field : {"Kürzel", "Fachbereich", "Text"}) {
            int c = 0;
            // Finds the column by its heading, so that reordering the columns does not break the
            // test; the assertion catches a heading that is missing.
            while (c < table.sg->columnCount() && table.sg->horizontalHeaderItem(c)->text() != QString(field))
                ++c;
            ASSERT_LT(c, table.sg->columnCount()) << field;
            // Asks the delegate for the edit it would open in that cell. The viewport is the
            // parent, but the unique_ptr deletes the edit at the end of the pass, before the table
            // goes.
            const std::unique_ptr<QWidget> cell(table.sg->itemDelegate()->createEditor(
                table.sg->viewport(), QStyleOptionViewItem(), table.sg->model()->index(0, c)));
            ASSERT_NE(qobject_cast<QLineEdit*>(cell.get()), nullptr) << field;
            found["Tabelle: " + std::string(field)] = qobject_cast<QLineEdit*>(cell.get())->maxLength();
        }
    }
    InTable([&](TfrmTBTabelle& w) {
        host.Expect("TfrmBereichRename", [&](QDialog& d) {
            // Read inside the handler, because the dialog exists just while the command runs;
            // Rejected leaves the area as it is.
            found["Umbenennen: Neue Bezeichnung"] = As<TfrmBereichRename>(d).eNeu->maxLength();
            return int(QDialog::Rejected);
        });
        w.acBereichRename->trigger();
        host.Expect("TaskDialog", Question("Textbausteine in anderen Fachbereich verschieben", 1));
        host.Expect("InputQuery", [&](QDialog& d) {
            const QList<QLineEdit*> edits = d.findChildren<QLineEdit*>();
            EXPECT_EQ(edits.size(), 1);
            // -1 cannot match a column length, so a missing edit fails in the comparison and does
            // not crash here.
            found["Verschieben: Neuer Fachbereich"] = edits.isEmpty() ? -1 : edits.front()->maxLength();
            return int(QDialog::Rejected);
        });
        w.acVerschieben->trigger();
    });
    EXPECT_EQ(host.Pending(), 0u);
    const struct {
        const char* field;
        const char* column;   // empty: no bound
    } fields[] = {
        {"Editor: Kürzel", "KZ"},
        {"Editor: Fachbereich", "FACHBEREICH"},
        {"Import: Fachbereich", "FACHBEREICH"},
        {"Tabelle: Kürzel", "KZ"},
        {"Tabelle: Fachbereich", "FACHBEREICH"},
        {"Tabelle: Text", ""},
        {"Umbenennen: Neue Bezeichnung", "FACHBEREICH"},
        {"Verschieben: Neuer Fachbereich", "FACHBEREICH"},
    };
    // Catches a field that was collected but has no line in the list, or the reverse; found[...]
    // below would quietly create a missing one with 0.
    ASSERT_EQ(found.size(), std::size(fields));
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        // 32767 is the default limit of QLineEdit, meaning that no bound was set.
        const int length = *f.column ? columns.value(f.column) : 32767;
        EXPECT_GT(length, 0);
        EXPECT_EQ(found[f.field], length);
    }

    // A code typed longer than its column: the editor takes what fits, and
    // that is stored whole.
    const int room = columns.value("KZ");
    host.Expect("TfrmTBEditEx", [room](QDialog& d) {
        auto& e = As<TfrmTBEditEx>(d);
        // Five characters too many: the edit drops them while they are typed, so the saved code
        // has exactly the column's length.
        Type(e.eCode, QString(room + 5, 'k'));
        EXPECT_EQ(e.eCode->text().size(), room);
        e.mText->setPlainText("lang");
        kvx::test::ScreenshotIfAsked(e, "textmodule-editor-long-code");
        e.btSpeichern->click();
        return e.result();
    });
    // The editor takes its fields from ABaustein, so it is emptied before a new module; the key -1
    // stands for one not stored yet.
    KVTextbausteine->ABaustein.Clear();
    EXPECT_TRUE(KVTextbausteine->DLGTBEdit(-1, false, nullptr));
    EXPECT_EQ(Modules(), (QStringList{"1|a|Text A|Alt|0", "1|" + QString(room, 'k') + "|lang||0"}));
}

TEST_F(TextModuleWindowsTest, TableWindowNewEditAndCopyGoThroughTheEditor)
{
    Add("a", "Text A", 1, "DE", 2);
    InTable([&](TfrmTBTabelle& w) {
        // New: the selected module presets area and rating; code and text empty.
        host.Expect("TfrmTBEditEx", [](QDialog& d) {
            auto& e = As<TfrmTBEditEx>(d);
            EXPECT_EQ(e.windowTitle(), "Neuen Textbaustein anlegen   [Bausteinsammlung Nr. 1]");
            EXPECT_EQ(e.eCode->text(), "");
            EXPECT_EQ(e.cbBereich->currentText(), "DE");
            EXPECT_EQ(e.cbWertung->currentIndex(), 2);
            e.eCode->setText("n");
            e.mText->setPlainText("Neuer Text");
            e.btSpeichern->click();
            return e.result();
        });
        w.btNeu->click();
        EXPECT_EQ(w.sgTB->item(w.sgTB->currentRow(), 0)->text(), "n");

        // A letter typed in the grid edits the selected module.
        w.sgTB->setCurrentCell(RowOf(w.sgTB, 0, "a"), 0);
        const int id = w.SelectedKey();
        host.Expect("TfrmTBEditEx", [id](QDialog& d) {
            auto& e = As<TfrmTBEditEx>(d);
            EXPECT_EQ(e.windowTitle(), "Textbaustein " + QString::number(id) + " ändern   [Bausteinsammlung Nr. 1]");
            EXPECT_EQ(e.eCode->text(), "a");
            e.mText->setPlainText("Text A neu");
            e.btSpeichern->click();
            return e.result();
        });
        QTest::keyClick(w.sgTB, Qt::Key_E);

        // Copy: the code is cleared; saving into collection 3 adds it to the box.
        host.Expect("TfrmTBEditEx", [](QDialog& d) {
            auto& e = As<TfrmTBEditEx>(d);
            EXPECT_EQ(e.eCode->text(), "");
            EXPECT_EQ(e.mText->toPlainText(), "Text A neu");
            // The copy keeps text, area and rating of a, but needs a code of its own before it can
            // be saved.
            e.eCode->setText("kopie");
            e.eSammlung->setText("3");
            e.btSpeichern->click();
            return e.result();
        });
        w.btKopieren->click();
        // Collections 1 and 3; the window's box learns of the new one without being reopened.
        EXPECT_EQ(w.cbSammlung->count(), 2);
    });
    EXPECT_EQ(Modules(), (QStringList{"1|a|Text A neu|DE|2", "1|n|Neuer Text|DE|2", "3|kopie|Text A neu|DE|2"}));
}

TEST_F(TextModuleWindowsTest, CodeDialogTurnsSeparatorsIntoPlus)
{
    Add("a", "Erster");
    Add("b", "Zweiter");
    Add("c", "Dritter");
    host.Expect("TfrmTBNummer", [](QDialog& d) {
        auto& n = As<TfrmTBNummer>(d);
        EXPECT_EQ(n.lbSammlung->text(), "Bausteinsammlung Nr. 1");
        EXPECT_EQ(n.lbHinweis->text(), "(mehrere Textbausteine durch \"+\"  verbinden)");
        EXPECT_FALSE(n.btOK->isEnabled());
        // The space and the comma turn into plus signs while typing, so the field already holds
        // the form in which codes are joined.
        Type(n.edNummer, "a b,c");
        EXPECT_EQ(n.edNummer->text(), "a+b+c");
        EXPECT_TRUE(n.btOK->isEnabled());
        QTest::keyClick(n.edNummer, Qt::Key_Return);
        return n.result();
    });
    const TTBCodeText got = KVTextbausteine->GetTB(nullptr);
    EXPECT_EQ(got.Code, "a+b+c");
    // The texts of the codes are joined with one space, in the order typed.
    EXPECT_EQ(got.Text, "Erster Zweiter Dritter");

    // The tab case matters because Tab would otherwise move the focus out of the field; here it
    // separates codes like the others.
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {{"a-b.c/d", "a+b+c+d"}, {"x!y*z", "x+y+z"}, {"a\tb", "a+b"}, {"ab", "ab"}};
    for (const auto& c : cases) {
        host.Expect("TfrmTBNummer", [&](QDialog& d) {
            auto& n = As<TfrmTBNummer>(d);
            EXPECT_TRUE(n.lbHinweis->text().isEmpty());   // GetTBString clears the hint
            Type(n.edNummer, QString::fromUtf8(c.typed));
            EXPECT_EQ(n.edNummer->text(), c.shown) << c.typed;
            n.btCancel->click();
            return n.result();
        });
        EXPECT_EQ(KVTextbausteine->GetTBString(true, nullptr), "");
    }
}

TEST_F(TextModuleWindowsTest, EditorCodeFieldAndSaveButton)
{
    host.Expect("TfrmTBEditEx", [](QDialog& d) {
        auto& e = As<TfrmTBEditEx>(d);
        EXPECT_FALSE(e.btSpeichern->isEnabled());
        // Hyphen, space and percent sign are dropped, while umlauts, ß, underscore and digits
        // stay. The code dialog reads hyphen and space as separators, so a code containing them
        // could not be typed there.
        Type(e.eCode, QString::fromUtf8("a-b c%ä_ß9"));
        EXPECT_EQ(e.eCode->text(), QString::fromUtf8("abcä_ß9"));
        EXPECT_FALSE(e.btSpeichern->isEnabled());
        e.mText->setPlainText("x");
        EXPECT_TRUE(e.btSpeichern->isEnabled());
        e.eCode->clear();
        EXPECT_FALSE(e.btSpeichern->isEnabled());
        // The text size is remembered for the next editor.
        e.seFontSize->setValue(14);
        // The size is kept even though the dialog is left without saving.
        return int(QDialog::Rejected);
    });
    KVTextbausteine->ABaustein.Clear();
    EXPECT_FALSE(KVTextbausteine->DLGTBEdit(-1, false, nullptr));
    EXPECT_EQ(TfrmTBEditEx::RememberedFontSize(), 14);

    // Text-only editing locks the code and hides area and rating.
    host.Expect("TfrmTBEditEx", [](QDialog& d) {
        auto& e = As<TfrmTBEditEx>(d);
        EXPECT_EQ(e.seFontSize->value(), 14);
        EXPECT_TRUE(e.eCode->isReadOnly());
        EXPECT_FALSE(e.cbBereich->isVisibleTo(&e));
        EXPECT_FALSE(e.cbWertung->isVisibleTo(&e));
        EXPECT_EQ(e.eCode->text(), "");   // -99: a copy, the code cleared
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(KVTextbausteine->DLGTBNewFromText("neu", "Text", nullptr, true, 0, QString()));
    // The size outlives the editor, so it is reset to keep later tests independent of this one.
    TfrmTBEditEx::SetRememberedFontSize(0);
}

TEST_F(TextModuleWindowsTest, NewModuleWithATakenCodeAsksBeforeReplacing)
{
    Add("MfG", "Mit freundlichen Grüßen");
    // Runs one attempt to store "mfg" beside "MfG" and returns whether the editor saved. The
    // question is queued inside the editor's handler, directly before the click that raises it.
    auto newModule = [&](int answer) {
        host.Expect("TfrmTBEditEx", [this, answer](QDialog& d) {
            auto& e = As<TfrmTBEditEx>(d);
            e.eCode->setText("mfg");
            e.mText->setPlainText("Viele Grüße");
            host.Expect("TaskDialog", Question("Textbaustein bereits vorhanden", answer));
            e.btSpeichern->click();
            // After a cancelled question the handler has to close the editor itself, since the
            // save left it open.
            if (answer == 2) {
                EXPECT_TRUE(e.isVisible());   // the editor stays open for another code
                return int(QDialog::Rejected);
            }
            return e.result();
        });
        KVTextbausteine->ABaustein.Clear();
        return KVTextbausteine->DLGTBEdit(-1, false, nullptr);
    };
    EXPECT_FALSE(newModule(2));
    EXPECT_EQ(Modules(), QStringList{"1|MfG|Mit freundlichen Grüßen||0"});
    EXPECT_TRUE(newModule(1));
    // Still one row: the old module is replaced, and the code now has the new spelling.
    EXPECT_EQ(Modules(), QStringList{"1|mfg|Viele Grüße||0"});

    // A module of another collection is no conflict.
    host.Expect("TfrmTBEditEx", [](QDialog& d) {
        auto& e = As<TfrmTBEditEx>(d);
        e.eCode->setText("MFG");
        e.eSammlung->setText("2");
        e.mText->setPlainText("Sammlung 2");
        e.btSpeichern->click();
        return e.result();
    });
    KVTextbausteine->ABaustein.Clear();
    EXPECT_TRUE(KVTextbausteine->DLGTBEdit(-1, false, nullptr));
    // "mfg" in collection 1 and "MFG" in collection 2; codes are compared without case but within
    // a collection.
    EXPECT_EQ(Modules().size(), 2);
}

TEST_F(TextModuleWindowsTest, ModalPickerReturnsTickedOrDoubleClickedCodes)
{
    Add("A", "Text A", 1, "", 1);
    Add("B", "Text B", 1, "", 3);
    Add("C", "Text C", 1, "", 3);
    host.Expect("TfrmTBSelect", [](QDialog& d) {
        auto& p = As<TfrmTBSelect>(d);
        EXPECT_EQ(p.windowTitle(), "Textbausteine auswählen  [Bausteinsammlung Nr. 1]");
        // Column 0 holds the tick box, which is why the code is in column 1 here and in column 0
        // of the table window.
        EXPECT_EQ(Column(p.list->sgTB, 1), (QStringList{"A", "B", "C"}));
        p.list->sgTB->item(0, 0)->setCheckState(Qt::Checked);
        p.list->sgTB->item(2, 0)->setCheckState(Qt::Checked);
        p.btUebernehmen->click();
        return p.result();
    });
    const TTBCodeText ticked = KVTextbausteine->GetTBFromTable(true, nullptr);
    // Ticked rows are joined in row order, codes by a plus and texts by a space; B between them is
    // skipped.
    EXPECT_EQ(ticked.Code, "A+C");
    EXPECT_EQ(ticked.Text, "Text A Text C");

    host.Expect("TfrmTBSelect", [](QDialog& d) {
        auto& p = As<TfrmTBSelect>(d);
        emit p.list->sgTB->cellDoubleClicked(1, 2);
        return p.result();
    });
    EXPECT_EQ(KVTextbausteine->GetTBCodeFromTable(nullptr), "B");

    host.Expect("TfrmTBSelect", [this](QDialog& d) {
        auto& p = As<TfrmTBSelect>(d);
        QTest::keyClick(p.list->sgTB, Qt::Key_3);
        EXPECT_EQ(p.list->cbWertung->currentIndex(), 3);
        EXPECT_EQ(Column(p.list->sgTB, 1), (QStringList{"B", "C"}));
        EXPECT_EQ(Column(p.list->sgTB, 3), (QStringList{".3", ".3"}));
        // Nothing ticked and no row clicked: says what to do, stays open.
        p.list->sgTB->clearSelection();
        host.Expect("TaskDialog", Message("Kein Textbaustein ausgewählt", "in der Spalte <b>M</b> an"));
        p.btUebernehmen->click();
        EXPECT_TRUE(p.isVisible());
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(KVTextbausteine->GetTBTextFromTable(true, nullptr), "");
    // The filter set in the picker is stored although the picker was cancelled.
    EXPECT_EQ(KVTextbausteine->AWertung, 3);

    // A row clicked, nothing ticked: "Übernehmen" takes that row.
    host.Expect("TfrmTBSelect", [](QDialog& d) {
        auto& p = As<TfrmTBSelect>(d);
        QTableWidget* g = p.list->sgTB;
        // The picker opens with rating 3 still set and lists B and C, so row 1 is C. A simulated
        // mouse click is used because it is the click on a row that counts here.
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualItemRect(g->item(1, 2)).center());
        p.btUebernehmen->click();
        return p.result();
    });
    EXPECT_EQ(KVTextbausteine->GetTBCodeFromTable(nullptr), "C");
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(TextModuleWindowsTest, EditorSidePickerInsertsIntoTheEditor)
{
    // The # in a module's text becomes a line break on insertion, as the line end in the checks
    // below shows.
    Add("gruss", "Mit freundlichen Grüßen#Ihr Team");
    const QString native = QString::fromLatin1(wp::SaveDocument(wp::LoadDocument("fett formatiert", "ANSI"), "WPTOOLS"));
    Add("fmt", native);
    wp::RichEdit editor;
    // Not modal: the picker is shown with show() and stays beside the editor, so the test calls it
    // directly and queues no dialog for it. The editor is declared first and so outlives the
    // picker that was given its address.
    TfrmTBSelectZeugnis picker;
    picker.SetEditor(nullptr, &editor);
    bool closed = false;
    picker.OnClosed = [&] { closed = true; };
    picker.show();
    EXPECT_EQ(Column(picker.list->sgTB, 2), (QStringList{"[Textblock]  fmt", "Mit freundlichen Grüßen#Ihr Team"}));

    // The pin keeps the picker open; a double-click inserts the module.
    picker.btCloseAfterInsert->setChecked(true);
    // Row 0 is fmt and row 1 is gruss, as the column check above has established.
    emit picker.list->sgTB->cellDoubleClicked(1, 1);
    EXPECT_EQ(editor.Core().Doc().PlainText().trimmed(), "Mit freundlichen Grüßen\r\nIhr Team");
    EXPECT_TRUE(editor.Modified());
    EXPECT_FALSE(closed);
    EXPECT_EQ(KVTextbausteine->ListeLetzteBausteine.value(0), "Mit freundlichen Grüßen#Ihr Team");

    // A formatted module arrives as formatted text, not as its label.
    editor.SetDocument({});
    emit picker.list->sgTB->cellDoubleClicked(0, 1);
    EXPECT_EQ(editor.Core().Doc().PlainText().trimmed(), "fett formatiert");

    // Characters and names.
    editor.SetDocument({});
    // Button 7 inserts the character ½ directly, without a stored module.
    picker.btZeichen[7]->click();
    EXPECT_EQ(editor.Core().Doc().PlainText().trimmed(), QString::fromUtf8("½"));
    const QStringList names = TfrmTBSelectZeugnis::NameEntries();
    ASSERT_EQ(names.size(), 14);
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[1], "s");
    EXPECT_EQ(names[5], "Er");
    EXPECT_EQ(names[7], "Der Schüler");

    // A row clicked and "Übernehmen" inserts that row; with no row clicked
    // and nothing ticked the picker says what to do and inserts nothing.
    editor.SetDocument({});
    QTableWidget* g = picker.list->sgTB;
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualItemRect(g->item(1, 2)).center());
    picker.btUebernehmen->click();
    EXPECT_EQ(editor.Core().Doc().PlainText().trimmed(), "Mit freundlichen Grüßen\r\nIhr Team");
    editor.SetDocument({});
    g->clearSelection();
    host.Expect("TaskDialog", Message("Kein Textbaustein ausgewählt", "in der Spalte <b>M</b> an"));
    picker.btUebernehmen->click();
    EXPECT_TRUE(editor.Doc().IsEmpty());
    EXPECT_EQ(host.Pending(), 0u);

    // "Zuletzt verwendet" and closing without the pin.
    picker.pcMain->setCurrentIndex(1);
    ASSERT_GE(picker.sgLetzte->rowCount(), 1);
    // Page 1 of the tabs has its own grid, and the same button now inserts the current row of that
    // grid.
    picker.sgLetzte->setCurrentCell(0, 0);
    // With the pin released, a successful insertion closes the picker, which OnClosed reports.
    picker.btCloseAfterInsert->setChecked(false);
    editor.SetDocument({});
    picker.btUebernehmen->click();
    EXPECT_FALSE(editor.Core().Doc().PlainText().trimmed().isEmpty());
    EXPECT_TRUE(closed);
}

TEST_F(TextModuleWindowsTest, ListPrintWritesThePdf)
{
    Add("gruss", "Mit freundlichen Grüßen", 1, "Briefe", 0);
    Add("lob", "Sehr gute Mitarbeit", 1, "Zeugnis", 4);
    Add("rtf", "{\\rtf1 fett}", 1, "Briefe", 0);
    // In another collection; it must be missing from the printed list and the PDF.
    Add("weg", "andere Sammlung", 2);
    KVProg->PName = "KVX Adressbuch";
    KVTextbausteine->SetFachbereiche();
    const QString pdf = Path("liste.pdf");
    QStringList opened;
    // Replaces starting a program: it records the arguments and reports success, so no PDF viewer
    // opens during the test.
    ui::InstallProcessLauncher([&](const QString&, const QStringList& args) {
        opened << args;
        return true;
    });
    host.Expect("TfrmTBPreviewFR", [&](QDialog& d) {
        auto& f = As<TfrmTBPreviewFR>(d);
        EXPECT_EQ(f.windowTitle(), " Textbausteinliste Druckvorschau");
        EXPECT_EQ(f.StatusBar1->Text(1), "3 Textbausteine");
        EXPECT_EQ(f.frxPreview1->PageCount(), 1);
        const QStringList texts = f.Pages().PageTexts(0);
        // The printed label has one space before the code, the one in the table window two.
        EXPECT_TRUE(texts.contains("[Textblock] rtf"));
        // Two spaces with nothing behind them: the header has no area to name while the whole
        // collection is listed.
        EXPECT_TRUE(texts.contains("Textbausteine  "));
        EXPECT_TRUE(texts.contains("4"));
        EXPECT_TRUE(texts.contains("Bausteinsammlung Nr. 1"));
        // One area only: the header names it.
        f.cbBereich->setCurrentIndex(f.cbBereich->findText("Zeugnis"));
        emit f.cbBereich->activated(f.cbBereich->currentIndex());
        EXPECT_EQ(f.StatusBar1->Text(1), "1 Textbausteine");
        EXPECT_TRUE(f.Pages().PageTexts(0).contains("Textbausteine  Zeugnis"));
        // Back to all areas before the export, since the PDF is checked for modules of both.
        f.cbBereich->setCurrentIndex(0);
        emit f.cbBereich->activated(0);
        host.Expect("dlgPDFExport", [&](QDialog& fd) {
            auto& dialog = dynamic_cast<QFileDialog&>(fd);
            EXPECT_TRUE(dialog.selectedFiles().value(0).endsWith("Textbausteine.pdf"));
            dialog.selectFile(pdf);
            return int(QDialog::Accepted);
        });
        f.btPDF->click();
        return f.result();
    });
    KVTextbausteine->PrintTBListe(nullptr);
    // Taken out again, because the function captured the local list by reference.
    ui::InstallProcessLauncher(nullptr);
    QString title;
    const QString text = PdfText(pdf, &title);
    EXPECT_EQ(title, "Textbausteinsammlung");
    for (const char* part : {"gruss", "Mit freundlichen", "lob", "Sehr gute Mitarbeit", "[Textblock] rtf", "Zeugnis",
                             "Seite 1", "Bausteinsammlung Nr. 1", "KVX Adressbuch"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("andere Sammlung"));
    EXPECT_FALSE(opened.isEmpty());

    // An empty selection: nothing to print or save.
    KVTextbausteine->ASammlungID = 7;
    host.Expect("TfrmTBPreviewFR", [](QDialog& d) {
        auto& f = As<TfrmTBPreviewFR>(d);
        EXPECT_EQ(f.frxPreview1->PageCount(), 0);
        EXPECT_EQ(f.StatusBar1->Text(1), "0 Textbausteine");
        // No file dialog is queued, so the button must do nothing when there is no page to save.
        f.btPDF->click();
        return int(QDialog::Rejected);
    });
    KVTextbausteine->PrintTBListe(nullptr);
}

TEST_F(TextModuleWindowsTest, HelpDocumentHasItsSections)
{
    KVProg->PName = "KVX Adressbuch";
    host.Expect("TfrmKVRTFMessageWPT", [](QDialog& d) {
        auto& h = As<TfrmKVRTFMessageWPT>(d);
        // The title is made of the program's name and the second argument of ShowRTFMessage, whose
        // leading space accounts for the second one after the hyphen.
        EXPECT_EQ(h.windowTitle(), "KVX Adressbuch -  Hilfe");
        const QString text = h.WPRichText1->Doc().PlainText();
        for (const char* section : {"Textbausteine", "Textbausteinsammlung bearbeiten", "Einzelne Textbausteine markieren",
                                    "Textbausteine beim Schreiben einfügen", "Textbausteine austauschen"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(section))) << section;
        return int(QDialog::Rejected);
    });
    ShowRTFMessage("RFT_InfoTextbausteine", " Hilfe");
}

TEST_F(TextModuleWindowsTest, CtrlOnTheDeleteButtonDeletesWithoutAsking)
{
    Add("a", "Text A");
    Add("b", "Text B");
    InTable([&](TfrmTBTabelle& w) {
        w.sgTB->setCurrentCell(0, 0);
        // Ctrl is held during the click itself, so the button has to notice the modifier at that
        // moment. No question is queued.
        QTest::mouseClick(w.btLoeschen, Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(Column(w.sgTB, 0), QStringList{"b"});
        // Without Ctrl the same button asks, and answer 2 keeps the module.
        host.Expect("TaskDialog", Question("Textbaustein löschen", 2));
        QTest::mouseClick(w.btLoeschen, Qt::LeftButton);
        EXPECT_EQ(Column(w.sgTB, 0), QStringList{"b"});
    });
    EXPECT_EQ(Modules(), QStringList{"1|b|Text B||0"});
}

TEST_F(TextModuleWindowsTest, ProgramModuleOpensTheEditorOnItsStoredText)
{
    // Stored in capitals with rating 3, while the program asks for it in small letters and names
    // no rating.
    const int id = Add("BRIEFKOPF", "Alter Kopf", 1, "", 3);
    host.Expect("TfrmTBEditEx", [id](QDialog& d) {
        auto& e = As<TfrmTBEditEx>(d);
        EXPECT_TRUE(e.windowTitle().startsWith("Textbaustein " + QString::number(id) + " ändern"));
        EXPECT_EQ(e.eCode->text(), "briefkopf");
        EXPECT_EQ(e.mText->toPlainText(), "Alter Kopf");
        // The stored rating 3 is not taken over: the editor starts at 0, and that is what is
        // saved.
        EXPECT_EQ(e.cbWertung->currentIndex(), 0);
        e.mText->setPlainText("Neuer Kopf");
        e.btSpeichern->click();   // a stored key: no question
        return e.result();
    });
    EXPECT_TRUE(KVTextbausteine->DLGTBEditProgrammBaustein("briefkopf", nullptr));
    // Found without regard to case and overwritten under its key, so there is one row, now with
    // the code as the program spells it.
    EXPECT_EQ(Modules(), QStringList{"1|briefkopf|Neuer Kopf||0"});
    EXPECT_EQ(KVTextbausteine->ABereich, "PROGRAMM");   // the selection the program's modules use
}

TEST_F(TextModuleWindowsTest, MainWindowCommandOpensTheTable)
{
    Add("a", "Text A");
    // The main window is not shown; clicking its button is enough to open the table window on
    // collection 1.
    TfrmMain main;
    host.Expect("TfrmTBTabelle", ScriptedDialogHost::Inspect(
                                     [](QDialog& d) { EXPECT_EQ(As<TfrmTBTabelle>(d).sgTB->rowCount(), 1); },
                                     ScriptedDialogHost::Reject()));
    main.btTextbausteine->click();
}

TEST_F(TextModuleWindowsTest, EditorKeepsWhatAnotherProgramChangedMeanwhile)
{
    const int id = Add("gruss", "Hallo", 1, "DE", 2);
    // The other program moves the module to another area and marks it
    // while this one has it open in the editor.
    auto other = OtherProgram([id] {
        // Runs as a program of its own on the same address book. It marks the module first and
        // loads it afterwards, so that its own save starts from the row as marked.
        TKVTextbausteine& tb = *KVTextbausteine;
        tb.BausteinMarkID(id, true);
        tb.ABausteinLoadID(id);
        tb.ABaustein.Bereich = "EN";
        // _exit leaves at once and skips the clean-up that a normal exit would run; the code 3
        // tells a failed save from success.
        if (!tb.ABausteinSaveID(id))
            ::_exit(3);
    });
    KVTextbausteine->ABausteinLoadID(id);
    host.Expect("TfrmTBEditEx", [&](QDialog& d) {
        auto& e = As<TfrmTBEditEx>(d);
        // Waiting here puts the other program's change between opening the editor and saving,
        // which is the moment the conflict needs.
        EXPECT_TRUE(other->Finish());
        e.mText->setPlainText("Guten Tag");
        // "Neu laden": the module as stored now, without this edit.
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [](QDialog& q) {
                                          auto& t = dynamic_cast<ui::TaskDialog&>(q);
                                          EXPECT_EQ(t.Instruction(), "Von einem anderen Benutzer geändert");
                                          EXPECT_TRUE(t.Content().contains("Der Textbaustein „gruss“ wurde inzwischen"));
                                          // Just the two fields the other program changed are
                                          // named; the text, changed here alone, is not among
                                          // them.
                                          EXPECT_TRUE(
                                              t.Content().contains("Geänderte Felder: „Fachbereich“, „Markierung“<br>"))
                                              << t.Content().toStdString();
                                      },
                                      [](QDialog&) { return ui::TaskDialog::FirstCustomButton; }));
        e.btSpeichern->click();
        // Reloading drops the typed text and leaves the editor open with the stored row.
        EXPECT_NE(e.result(), int(QDialog::Accepted));
        EXPECT_EQ(e.mText->toPlainText(), "Hallo");
        EXPECT_EQ(e.cbBereich->currentText(), "EN");
        // Edited again, the module saves without a question.
        e.mText->setPlainText("Guten Tag");
        // The reload made the stored row the new base of comparison, so this save finds no
        // conflict.
        e.btSpeichern->click();
        return e.result();
    });
    EXPECT_TRUE(KVTextbausteine->DLGTBEdit(id, false, nullptr));
    EXPECT_EQ(host.Pending(), 0u);
    // Text from this program, area and mark from the other one, rating 2 untouched by both.
    EXPECT_EQ(Modules(), QStringList{"1|gruss|Guten Tag|EN|2"});
    EXPECT_EQ(Value("SELECT M FROM Textbausteine"), "Wahr");
}
