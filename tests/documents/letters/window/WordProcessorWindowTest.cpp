// The word-processor window on a real address book: "Brief/Text" from the
// main window (cancelled chooser, a template), storing into the document
// collection and the tabs, paging and the address picker leaving a stored
// document, unreadable stored documents, the question to save and what
// each of its answers keeps, missing templates, and the window's keys.
#include "addresses/sheet/fDatenblatt.h"
#include "app/main/fmain.h"
#include "documents/letters/fields/fWPAnkreuzfeld.h"
#include "documents/letters/fields/fWPDatenfeld.h"
#include "documents/letters/fields/fWPFormularfeld.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "documents/store/fAuswahlPID.h"
#include "documents/store/fDokumenteEintrag.h"
#include "documents/textmodules/fTBSelect.h"
#include "documents/textmodules/fTBSelectZeugnis.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "program/core/Kvdate.h"
#include "program/data/KVAdressbuch.h"
#include "tests/documents/letters/LetterWindowFixture.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using kvx::test::LetterWindowTest;
using ui::ScriptedDialogHost;

namespace {

struct WordProcessorWindowTest : LetterWindowTest {
    int anna = -1, bernd = -1, clara = -1;
    void SetUp() override
    {
        LetterWindowTest::SetUp();
        anna = AddAddress("Anna", "Anna Alt");
        bernd = AddAddress("Bernd", "Bernd Berg");
        clara = AddAddress("Clara", "Clara Cramer");
        module->DataSelect();
    }
    static QStringList Tabs(const TfrmWPDBText& w)
    {
        QStringList out;
        for (int i = 0; i < w.tcDokumente->count(); ++i)
            out << w.tcDokumente->tabText(i);
        return out;
    }
    int StoreText(int pid, const QString& title, const QByteArray& daten)
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "INSERT INTO Dokumente (PID, Typ, Bezeichnung, Daten, DatumE) VALUES (:PID, 'PMD', :B, :D, "
                         "CURRENT_DATE)");
        KVQueryParam(q, "PID")->SetAsInteger(pid);
        KVQueryParam(q, "B")->SetAsString(title.toStdString());
        KVQueryParam(q, "D")->SetAsBlob(daten.toStdString());
        q.ExecSQL();
        return Value("SELECT MAX(ID) FROM Dokumente").toInt();
    }
    // The properties dialog of the store, confirmed (with a title when the
    // window proposed none).
    static ScriptedDialogHost::Answer StoreProperties()
    {
        return ScriptedDialogHost::Inspect(
            [](QDialog& d) {
                auto& p = As<TfrmDokumenteEintrag>(d);
                if (p.eBezeichnung->text().isEmpty())
                    p.eBezeichnung->setText("Brief");
            },
            ScriptedDialogHost::ClickButton("btnOK"));
    }
};

TEST_F(WordProcessorWindowTest, LetterFromTheMainWindowIsStoredAndLeftWhenPaging)
{
    TfrmMain main;
    main.UpdateMainView();
    ASSERT_TRUE(main.LocateAID(anna));
    // A cancelled template choice opens no window.
    host.Expect("TfrmWPTextFormularsammlung", ScriptedDialogHost::Reject());
    main.btDrucksachen->click();
    EXPECT_EQ(host.Pending(), 0u);

    int stored = -1;
    host.Expect("TfrmWPTextFormularsammlung", ChooseTemplate("Brief"));
    host.Expect("TfrmWPDBText", [&](QDialog& d) {
        auto& w = As<TfrmWPDBText>(d);
        EXPECT_EQ(w.parentWidget(), &main);
        EXPECT_EQ(w.windowTitle(), KVProg->PName + " - Textverarbeitung [Neuer Text]");
        EXPECT_EQ(w.FPID, anna);
        EXPECT_EQ(w.FDocID, -1);
        EXPECT_EQ(w.lbName->text(), "Anna");
        EXPECT_EQ(w.ASelFileName, Templates() + "Brief.pmv");
        EXPECT_FALSE(w.wpt1->Modified());
        // The letter fields are merged with the address.
        const QString merged = BodyText(*w.wpt1);
        EXPECT_TRUE(merged.contains("Anna Alt")) << merged.toStdString();
        EXPECT_TRUE(merged.contains(DateToText("dd.mm.yyyy", rtl::Today()))) << merged.toStdString();
        EXPECT_TRUE(merged.contains("Sehr geehrte Damen und Herren,")) << merged.toStdString();
        EXPECT_TRUE(merged.contains("*** Adresszeile ***")) << merged.toStdString();
        EXPECT_EQ(Tabs(w), QStringList{"Dokumente"});
        EXPECT_TRUE(w.btNext->isVisibleTo(&w));
        EXPECT_FALSE(w.btPrior->isVisibleTo(&w));
        EXPECT_EQ(w.StatusBar->Text(1), "TX");
        EXPECT_EQ(w.StatusBar->Text(4), "");

        // Stored as a new "PMD" document of the address, titled after the
        // template.
        w.wpt1->Core().MoveDocEnd();
        w.wpt1->Core().TypeText("Viele Grüße");
        host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::Inspect(
                                                [](QDialog& e) {
                                                    auto& p = As<TfrmDokumenteEintrag>(e);
                                                    EXPECT_EQ(p.eBezeichnung->text(), "Brief");
                                                    EXPECT_EQ(p.lbPIDName->text(), "Anna");
                                                },
                                                StoreProperties()));
        EXPECT_TRUE(w.btDocSaveClick());
        stored = w.FDocID;
        EXPECT_GT(stored, 0);
        EXPECT_FALSE(w.wpt1->Modified());
        EXPECT_TRUE(w.windowTitle().endsWith("[Dokumentensammlung: Dokument " + QString::number(stored) + "]"))
            << w.windowTitle().toStdString();
        EXPECT_EQ(Tabs(w), (QStringList{"Dokumente", QString::number(stored)}));
        EXPECT_EQ(w.tcDokumente->currentIndex(), 1);
        EXPECT_EQ(w.StatusBar->Text(4), "DocID: " + QString::number(stored));

        // The next address leaves the stored document: empty editor, no
        // document, the new address's tabs.
        w.btNextClick();
        EXPECT_EQ(w.FPID, bernd);
        EXPECT_EQ(w.FDocID, -1);
        EXPECT_TRUE(w.wpt1->Doc().IsEmpty());
        EXPECT_FALSE(w.wpt1->Modified());
        EXPECT_EQ(w.lbName->text(), "Bernd");
        EXPECT_EQ(Tabs(w), QStringList{"Dokumente"});
        EXPECT_TRUE(w.btPrior->isVisibleTo(&w));
        EXPECT_EQ(w.windowTitle(), KVProg->PName + " - Textverarbeitung [Neuer Text]");

        // Back on Anna, her document opens from its tab.
        w.btPriorClick();
        EXPECT_EQ(Tabs(w), (QStringList{"Dokumente", QString::number(stored)}));
        w.tcDokumente->setCurrentIndex(1);
        EXPECT_EQ(w.FDocID, stored);
        EXPECT_TRUE(BodyText(*w.wpt1).contains("Viele Grüße")) << BodyText(*w.wpt1).toStdString();
        EXPECT_FALSE(w.wpt1->Modified());
        return int(QDialog::Rejected);
    });
    main.btDrucksachen->click();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Value("SELECT PID FROM Dokumente WHERE ID=" + QString::number(stored)), QString::number(anna));
    EXPECT_EQ(Value("SELECT Typ FROM Dokumente WHERE ID=" + QString::number(stored)), "PMD");
    EXPECT_EQ(Value("SELECT Bezeichnung FROM Dokumente WHERE ID=" + QString::number(stored)), "Brief");
    EXPECT_TRUE(Value("SELECT Daten FROM Dokumente WHERE ID=" + QString::number(stored)).startsWith("<!WPTools_Format"));
}

TEST_F(WordProcessorWindowTest, PagingFromANewLetterKeepsItsTextAndTheListEndsHideTheButtons)
{
    RunWindow(anna, -1, Templates() + "Brief.pmv", [&](TfrmWPDBText& w) {
        w.wpt1->Core().MoveDocEnd();
        w.wpt1->Core().TypeText("Gruß");
        // A changed text asks first; "Nicht speichern" goes on with the text.
        host.Expect("TaskDialog", Question("Dokument speichern", 3));
        w.btNextClick();
        EXPECT_EQ(w.FPID, bernd);
        EXPECT_TRUE(BodyText(*w.wpt1).contains("Gruß"));
        // ... merged with the next address.
        EXPECT_TRUE(BodyText(*w.wpt1).contains("Bernd Berg"));
        EXPECT_FALSE(BodyText(*w.wpt1).contains("Anna Alt"));
        w.btNextClick();
        EXPECT_EQ(w.FPID, clara);
        EXPECT_FALSE(w.btNext->isVisibleTo(&w));
        w.btNextClick();   // at the end: stays
        EXPECT_EQ(w.FPID, clara);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, PickingAnotherAddressEndsAShownStoredDocument)
{
    const int did = StoreText(anna, "Alt", NativeText("Brief an Anna"));
    RunWindow(anna, did, QString(), [&](TfrmWPDBText& w) {
        EXPECT_EQ(w.FDocID, did);
        EXPECT_EQ(BodyText(*w.wpt1), "Brief an Anna");
        EXPECT_EQ(Tabs(w), (QStringList{"Dokumente", QString::number(did)}));
        // Picking the same address keeps the document.
        host.Expect("TfrmAuswahlPID", ScriptedDialogHost::Accept());
        w.btAdresseClick();
        EXPECT_EQ(w.FDocID, did);
        host.Expect("TfrmAuswahlPID", [&](QDialog& d) {
            module->ListDataSet()->Next();   // the grid's choice: Bernd
            EXPECT_EQ(As<TfrmAuswahlPID>(d).objectName(), "TfrmAuswahlPID");
            return int(QDialog::Accepted);
        });
        w.btAdresseClick();
        EXPECT_EQ(w.FPID, bernd);
        EXPECT_EQ(w.FDocID, -1);
        EXPECT_TRUE(w.wpt1->Doc().IsEmpty());
        // A new text stored now is Bernd's own, never a replacement of Anna's.
        w.wpt1->Core().TypeText("Brief an Bernd");
        host.Expect("TfrmDokumenteEintrag", StoreProperties());
        EXPECT_TRUE(w.btDocSaveClick());
        EXPECT_NE(w.FDocID, did);
    });
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente"), "2");
    EXPECT_TRUE(Value("SELECT Daten FROM Dokumente WHERE ID=" + QString::number(did)).contains("Brief an Anna"));
}

TEST_F(WordProcessorWindowTest, UnreadableStoredDocumentShowsTheErrorAndIsNeverReplaced)
{
    const int did = StoreText(anna, "Kaputt", "<!WPTools_Format KVX 1>\n<doc><section w=\"99\">");
    host.Expect("TaskDialog", Message("Dokument kann nicht gelesen werden"));
    RunWindow(anna, did, QString(), [&](TfrmWPDBText& w) {
        EXPECT_EQ(w.FDocID, -1);
        EXPECT_TRUE(w.wpt1->Doc().IsEmpty());
        EXPECT_FALSE(w.windowTitle().contains("Dokumentensammlung"));
        // Storing what is typed now makes a new document without asking to
        // replace the unreadable one.
        w.wpt1->Core().TypeText("Neu geschrieben");
        host.Expect("TfrmDokumenteEintrag", StoreProperties());
        EXPECT_TRUE(w.btDocSaveClick());
        EXPECT_NE(w.FDocID, did);
    });
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Value("SELECT Bezeichnung FROM Dokumente WHERE ID=" + QString::number(did)), "Kaputt");
    // A missing document reads as unreadable too.
    host.Expect("TaskDialog", Message("Dokument kann nicht gelesen werden"));
    RunWindow(anna, 9999, QString(), [&](TfrmWPDBText& w) { EXPECT_EQ(w.FDocID, -1); });
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, SaveQuestionAnswersTrueOnlyWhenTheChosenSaveHappened)
{
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        EXPECT_TRUE(w.CheckSaveDocument());   // unchanged: nothing asked
        w.wpt1->Core().TypeText("Wichtiger Text");
        struct Case {
            int button;
            std::function<void()> then;
            bool answer;
        };
        const std::vector<Case> cases = {
            {4, [] {}, false},                                                              // "Abbrechen"
            {1, [&] { host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::Reject()); }, false},
            {2, [&] { host.Expect(ui::kSaveFileDialogName, ScriptedDialogHost::Reject()); }, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.button);
            host.Expect("TaskDialog", Question("Dokument speichern", c.button));
            c.then();
            EXPECT_EQ(w.CheckSaveDocument(), c.answer);
            EXPECT_TRUE(w.wpt1->Modified());
            EXPECT_EQ(BodyText(*w.wpt1), "Wichtiger Text");
        }
        // Closing with "Abbrechen" keeps the window and its text.
        host.Expect("TaskDialog", Question("Dokument speichern", 4));
        EXPECT_FALSE(w.close());
        EXPECT_EQ(BodyText(*w.wpt1), "Wichtiger Text");
        // Saved as a file: true, and the text is no longer changed.
        const QString file = QString::fromStdString(data.file("brief.rtf"));
        host.Expect("TaskDialog", Question("Dokument speichern", 2));
        host.Expect(ui::kSaveFileDialogName, [file](QDialog& d) {
            return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), file);
        });
        EXPECT_TRUE(w.CheckSaveDocument());
        EXPECT_FALSE(w.wpt1->Modified());
        EXPECT_TRUE(QFile(file).exists());
        EXPECT_EQ(w.wpt1->LastFileName(), file);
        // "Nicht speichern" lets go.
        w.wpt1->Core().TypeText("x");
        host.Expect("TaskDialog", Question("Dokument speichern", 3));
        EXPECT_TRUE(w.CheckSaveDocument());
        // A read-only book's collection is not offered: the first button
        // saves the text into its file, the third cancels.
        KVProg->ReadOnly = true;
        w.wpt1->Core().TypeText("y");
        host.Expect("TaskDialog", Question("Dokument speichern", 1));
        EXPECT_TRUE(w.CheckSaveDocument());
        EXPECT_FALSE(w.wpt1->Modified());
        w.wpt1->Core().TypeText("z");
        host.Expect("TaskDialog", Question("Dokument speichern", 3));
        EXPECT_FALSE(w.CheckSaveDocument());
        host.Expect("TaskDialog", Question("Dokument speichern", 2));
        EXPECT_TRUE(w.CheckSaveDocument());
        KVProg->ReadOnly = false;
    });
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("Dokumente"), 0);
}

TEST_F(WordProcessorWindowTest, MissingTemplateIsReportedAndSingleAddressModeHidesPaging)
{
    // A template that vanished after the choice: the chooser returns its
    // name, the window reports it and opens empty.
    host.Expect("TfrmWPTextFormularsammlung", [&](QDialog& d) {
        As<TfrmWPTextFormularsammlung>(d).FileName = Templates() + "weg.pmv";
        return int(QDialog::Accepted);
    });
    host.Expect("TaskDialog", Message("Formular nicht vorhanden", "weg.pmv"));
    host.Expect("TfrmWPDBText", [&](QDialog& d) {
        auto& w = As<TfrmWPDBText>(d);
        EXPECT_TRUE(w.wpt1->Doc().IsEmpty());
        EXPECT_FALSE(w.btPrior->isVisibleTo(&w));
        EXPECT_FALSE(w.btNext->isVisibleTo(&w));
        EXPECT_FALSE(w.btAdresse->isVisibleTo(&w));
        w.btAdresseClick();   // nothing in single-address mode
        return int(QDialog::Rejected);
    });
    ShowWPDBText(nullptr, anna, -1, true, QString());
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, TheDataSheetOpensItsAddressInSingleAddressMode)
{
    InitializeWPDBText();
    ASSERT_TRUE(DatenblattShowWPDBText);
    const int did = StoreText(bernd, "Brief", NativeText("Gespeichert"));
    host.Expect("TfrmWPDBText", [&](QDialog& d) {
        auto& w = As<TfrmWPDBText>(d);
        EXPECT_TRUE(w.FOnlySinglePID);
        EXPECT_EQ(w.FPID, bernd);
        EXPECT_EQ(w.FDocID, did);
        EXPECT_EQ(BodyText(*w.wpt1), "Gespeichert");
        return int(QDialog::Rejected);
    });
    DatenblattShowWPDBText(nullptr, bernd, did, true, QString());
    FinalizeWPDBText();
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, SaveAsFollowsTheRememberedFileAndTheChosenFilter)
{
    QStringList pdfs;
    TfrmWPDBText::OnExportPDF = [&](TfrmWPDBText&, const QString& file) {
        pdfs << file;
        return true;
    };
    const QString rtf = QString::fromStdString(data.file("brief.rtf"));
    const QString pdf = QString::fromStdString(data.file("brief"));
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        // An empty text is not saved.
        host.Expect("TaskDialog", Message("Speichern", "Das Dokument enthält keinen Inhalt"));
        EXPECT_FALSE(w.mnuFileSaveAsClick());
        w.wpt1->Core().TypeText("Text");
        host.Expect(ui::kSaveFileDialogName, [rtf](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_TRUE(f.selectedNameFilter().startsWith("Pelmora-Dokument")) << f.selectedNameFilter().toStdString();
            return ui::AnswerFileDialog(f, rtf);
        });
        EXPECT_TRUE(w.mnuFileSaveAsClick());
        EXPECT_TRUE(wp::DetectFormat(QByteArray::fromStdString(kvx::test::readFile(rtf.toStdString()))) == "RTF");
        // The remembered RTF file preselects its entry; "PDF-Datei" and a
        // name without extension write a PDF.
        host.Expect(ui::kSaveFileDialogName, [pdf](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_TRUE(f.selectedNameFilter().startsWith("Rich-Text-Format")) << f.selectedNameFilter().toStdString();
            return ui::AnswerFileDialog(f, pdf, 10);
        });
        EXPECT_TRUE(w.mnuFileSaveAsClick());
        // "Text speichern" writes to the remembered file without asking.
        w.wpt1->Core().TypeText("Mehr ");
        EXPECT_TRUE(w.mnuFileSaveClick());
        EXPECT_FALSE(w.wpt1->Modified());
    });
    TfrmWPDBText::OnExportPDF = nullptr;
    EXPECT_EQ(pdfs, QStringList{pdf + ".pdf"});
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, FieldToolWindowsToggleAndCloseBeforeCommands)
{
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        w.mnuDatenfeld->trigger();
        ASSERT_TRUE(frmWPDatenfeld);
        EXPECT_TRUE(frmWPDatenfeld->isVisible());
        w.mnuDatenfeld->trigger();   // a second time closes it
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(frmWPDatenfeld);
        // The form-field window turns the field markers on.
        w.mnuFormularfeld->trigger();
        EXPECT_TRUE(WPTOptions.ShowFields);
        EXPECT_TRUE(w.btFieldMarkers->isChecked());
        ASSERT_TRUE(frmWPFormularfeld);
        w.mnuAnkreuzfelder->trigger();
        ASSERT_TRUE(frmWPAnkreuzfeld);
        // Every command that changes the text closes them first.
        w.CloseToolWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(frmWPFormularfeld && frmWPFormularfeld->isVisible());
        EXPECT_FALSE(frmWPAnkreuzfeld && frmWPAnkreuzfeld->isVisible());
    });
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, TextModulePickerIsBoundToTheEditorAndPicksThePageByField)
{
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        w.mnuTBTabelle->trigger();
        auto* picker = qobject_cast<TfrmTBSelectZeugnis*>(w.ToolTextbausteine.data());
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->isVisible());
        EXPECT_EQ(picker->Editor(), w.wpt1);
        EXPECT_EQ(picker->pcMain->currentIndex(), 0);
        // A grade field shows the grade page, in the same window.
        w.wpt1->Core().InsertEditField("Note_Mathe");
        w.wpt1->GotoFirstField();
        EXPECT_EQ(w.wpt1->Core().CurrentEditField(), "Note_Mathe");
        w.btTextbausteine->click();
        EXPECT_EQ(w.ToolTextbausteine.data(), picker);
        EXPECT_EQ(picker->pcMain->currentIndex(), 3);
        EXPECT_EQ(KVTextbausteine->ABereich, "Mathe");
        w.CloseToolWindows();
        EXPECT_FALSE(w.ToolTextbausteine && w.ToolTextbausteine->isVisible());
        w.wpt1->SetModified(false);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(WordProcessorWindowTest, KeysTypeMarksQuotesAndResolveHashWords)
{
    KVOptions->WriteDBString("WF", "Qz", "Musik");
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        auto key = [&](int k, const QString& text = {}) {
            QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, text);
            QCoreApplication::sendEvent(w.wpt1, &e);
        };
        key(Qt::Key_F1);
        key(Qt::Key_F2);
        key(Qt::Key_Space, " ");
        key(Qt::Key_QuoteDbl, "\"");
        key(Qt::Key_A, "a");
        key(Qt::Key_QuoteDbl, "\"");
        key(Qt::Key_Space, " ");
        // An unknown word loses only the "#"; a settings name becomes its text.
        for (const char* c : {"x", "y", "z", "#", " ", "Q", "z", "#"})
            key(*c == ' ' ? Qt::Key_Space : *c == '#' ? Qt::Key_NumberSign : Qt::Key_A, c);
        EXPECT_EQ(BodyText(*w.wpt1), QString("+++ \u201Ea\u201D xyz Musik"));
        w.wpt1->SetModified(false);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

// The window letter's recipient block (the letter record's lines, joined
// with CR LF) lies inside the envelope window marked on the first page: 2 cm
// from the left and 4.5 cm from the top, 8.5 cm wide and 4.5 cm high. Its
// five lines are five lines, in the window's layout as in the PDF's.
TEST_F(WordProcessorWindowTest, WindowLetterAddressBlockLiesInTheEnvelopeWindow)
{
    const int max = AddAddress("Max", "Max Muster", ", Anrede, Name2, Strasse, HausNr, PLZ, Ort",
                               ", 'Herrn', 'Muster GmbH', 'Hauptstr.', '5', '12345', 'Musterstadt'");
    module->DataSelect();
    RunWindow(max, -1, Templates() + "Brief (Fensterbrief B).pmv", [&](TfrmWPDBText& w) {
        const wp::Document& doc = w.wpt1->Doc();
        int block = -1;
        for (int b = 0; b < int(doc.sections[0].body.size()); ++b)
            for (const wp::Inline& it : doc.sections[0].body[std::size_t(b)].par.items)
                if (it.kind == wp::Inline::MergeField && it.name == "EMPFPostanschrift@brief")
                    block = b;
        ASSERT_GE(block, 0);
        const QString lines = wp::InlineText(doc.sections[0].body[std::size_t(block)].par.items);
        EXPECT_EQ(lines, "Herrn\nMax Muster\nMuster GmbH\nHauptstr. 5\n12345  Musterstadt");
        wp::Layout layout(doc);
        layout.SetHooks(w.wpt1->PaintHooksNow());
        layout.Update();
        int page = -1;
        QRectF first, last;
        ASSERT_TRUE(layout.CaretRect(0, block, 0, &page, &first));
        EXPECT_EQ(page, 0);
        ASSERT_TRUE(layout.CaretRect(0, block, int(lines.size()), &page, &last));
        EXPECT_EQ(page, 0);
        const QString adf = doc.Variable("ADF");
        EXPECT_EQ(adf, "2;4,5");
        EXPECT_GE(first.top(), wp::CmToTwips(4.5));
        EXPECT_LE(last.bottom(), wp::CmToTwips(4.5 + 4.5));
        EXPECT_GE(first.left(), wp::CmToTwips(2.0) - 1);
        // Five lines of the same height: the last starts four lines below
        // the first.
        EXPECT_NEAR(last.top() - first.top(), 4 * first.height(), first.height() / 2);
        w.wpt1->SetModified(false);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

// The status bar counts words and lines as the form editor does (four
// blanks after the words, then " Zeilen: "), and counts anew after a text
// module came in through the picker: a module clicked in the list and taken
// with "Übernehmen".
TEST_F(WordProcessorWindowTest, StatusBarCountsAfterTypingAndAfterATextModule)
{
    Run("INSERT INTO Textbausteine (SammlungID, GruppeID, KZ, Text) VALUES (1, 0, 'gruss', 'Mit "
        "freundlichen Grüßen')");
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->Core().TypeText("Eins zwei");
        EXPECT_EQ(w.StatusBar->Text(3), " Wörter: 2     Zeilen: 1");
        w.wpt1->Core().NewParagraph();
        w.mnuTBTabelle->trigger();
        auto* picker = qobject_cast<TfrmTBSelectZeugnis*>(w.ToolTextbausteine.data());
        ASSERT_NE(picker, nullptr);
        QTableWidget* grid = picker->list->sgTB;
        ASSERT_EQ(grid->rowCount(), 1);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(0, 2)).center());
        picker->btUebernehmen->click();
        EXPECT_EQ(BodyText(*w.wpt1), "Eins zwei\r\nMit freundlichen Grüßen");
        EXPECT_EQ(w.StatusBar->Text(3), " Wörter: 5     Zeilen: 2");
        w.CloseToolWindows();
        w.wpt1->SetModified(false);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

// The hints of the status bar name a merge field by its German caption,
// not by its internal name ("AbsenderAdresszeile@brief").
TEST_F(WordProcessorWindowTest, StatusBarNamesMergeFieldsByTheirCaption)
{
    RunWindow(anna, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->Hooks().mouseOverField("AbsenderAdresszeile@brief");
        EXPECT_EQ(w.StatusBar->Text(5), "Maus über Datenfeld  Absender-Adresszeile (Brief)");
        w.wpt1->Hooks().mouseOverField(QString());
        EXPECT_EQ(w.StatusBar->Text(5), "");
        w.wpt1->Hooks().editFieldChanged("Text_X");
        EXPECT_EQ(w.StatusBar->Text(5), "Cursor in Datenfeld  Text_X");
        w.wpt1->SetModified(false);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

// A book whose sender line and place are still empty: the first letter of
// the run that shows them says where they are filled in; later letters do
// not repeat it, and a letter without sender fields or a book with sender
// data never shows it.
TEST_F(WordProcessorWindowTest, EmptySenderDataAreHintedOnce)
{
    const QString line = KVAdressbuch->BriefAdresszeile, place = KVAdressbuch->Ort;
    KVAdressbuch->BriefAdresszeile.clear();
    KVAdressbuch->Ort.clear();
    const struct {
        bool reset;
        QString file;
        bool shown;
    } cases[] = {
        {true, "Neu", false},
        {false, Templates() + "Brief.pmv", true},
        {false, Templates() + "Brief (Fensterbrief B).pmv", false},
    };
    for (const auto& c : cases) {
        if (c.reset)
            TfrmWPDBText::SenderHintShown = false;
        RunWindow(anna, -1, c.file, [&](TfrmWPDBText& w) {
            EXPECT_EQ(w.lbSenderHint->isVisibleTo(&w), c.shown) << c.file.toStdString();
            if (c.shown) {
                EXPECT_TRUE(BodyText(*w.wpt1).contains("*** Adresszeile ***"));
                EXPECT_TRUE(w.lbSenderHint->text().contains("<b>Einstellungen</b>"));
                EXPECT_TRUE(w.lbSenderHint->text().contains("Seite <b>Druck</b>"));
                emit w.lbSenderHint->linkActivated("hide");
                EXPECT_FALSE(w.lbSenderHint->isVisibleTo(&w));
            }
            w.wpt1->SetModified(false);
        });
    }
    TfrmWPDBText::SenderHintShown = false;
    KVAdressbuch->BriefAdresszeile = "Verein · Weg 1 · 12345 Musterstadt";
    KVAdressbuch->Ort = "Musterstadt";
    RunWindow(anna, -1, Templates() + "Brief.pmv", [&](TfrmWPDBText& w) {
        EXPECT_FALSE(w.lbSenderHint->isVisibleTo(&w));
        EXPECT_TRUE(BodyText(*w.wpt1).contains("Verein · Weg 1 · 12345 Musterstadt"));
        EXPECT_TRUE(BodyText(*w.wpt1).contains("Musterstadt, " + DateToText("dd.mm.yyyy", rtl::Today())));
        w.wpt1->SetModified(false);
    });
    KVAdressbuch->BriefAdresszeile = line;
    KVAdressbuch->Ort = place;
    EXPECT_EQ(host.Pending(), 0u);
}

// Storing a shown stored document asks whether to replace it or to store a
// new one.
TEST_F(WordProcessorWindowTest, StoringAShownDocumentAsksReplaceOrNew)
{
    const int stored = StoreText(anna, "Brief", NativeText("Hallo"));
    RunWindow(anna, stored, QString(), [&](TfrmWPDBText& w) {
        host.Expect("TaskDialog", Message("Dokument in Dokumentensammlung speichern",
                                          "Sie können das vorhandene Dokument <b>DocID " + QString::number(stored) +
                                              "</b> ersetzen oder ein neues Dokument anlegen.",
                                          3));
        EXPECT_FALSE(w.btDocSaveClick());
        EXPECT_EQ(w.FDocID, stored);
    });
    EXPECT_EQ(host.Pending(), 0u);
}

// With KVX_SCREENSHOTS=<folder> on a real display (xvfb-run), the window
// and the chooser are shown and the screen is taken with `import`.
TEST_F(WordProcessorWindowTest, ScreenshotsOnADisplay)
{
    const QString folder = qEnvironmentVariable("KVX_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "KVX_SCREENSHOTS not set";
    auto shoot = [&](QWidget& w, const QString& name) {
        KVProg->HideWaitInfo();
        w.show();
        w.raise();
        w.activateWindow();
        // Only on a real display: the server must have shown and painted
        // the window before the screen is taken.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(1500);
        QProcess::execute("import", {"-window", "root", folder + "/" + name + ".png"});
    };
    TfrmWPTextFormularsammlung chooser;
    chooser.Directory = Templates();
    chooser.FillTree();
    chooser.tvFormu->setCurrentItem(chooser.tvFormu->topLevelItem(0));
    chooser.setWindowTitle(" Vorlagensammlung");
    shoot(chooser, "chooser");
    chooser.hide();
    const int max = AddAddress("Max", "Max Muster", ", Anrede, Name2, Strasse, HausNr, PLZ, Ort",
                               ", 'Herrn', 'Muster GmbH', 'Hauptstr.', '5', '12345', 'Musterstadt'");
    module->DataSelect();
    TfrmWPDBText::SenderHintShown = false;
    TfrmWPDBText window;
    window.FTable = module->ListDataSet();
    window.FPID = max;
    window.LoadTemplate(Templates() + "Brief (Fensterbrief B).pmv");
    window.DataReadFromDB(max);
    window.SetZoom(0);
    shoot(window, "window");
    // A table row taller than a page, where it goes on over the next page.
    wp::Document tall;
    wp::Row row;
    for (int c = 0; c < 2; ++c) {
        wp::Cell cell;
        cell.attrs[wp::BorderFlags] = 15;
        cell.attrs[wp::COLWIDTH] = c == 0 ? 2500 : 6000;
        if (c == 0) {
            cell.attrs[wp::BGColor] = 0xDDE8FF;
            cell.blocks.push_back(wp::Block::Of(wp::Paragraph{{}, {}, {}, {wp::Inline::Run(QStringLiteral("kurz"))}}));
        }
        for (int i = 1; c == 1 && i <= 90; ++i)
            cell.blocks.push_back(wp::Block::Of(wp::Paragraph{
                {}, {}, {}, {wp::Inline::Run(QStringLiteral("Absatz %1: Herr Max Muster, Musterstraße 1, 12345 Stadt").arg(i))}}));
        row.cells.push_back(cell);
    }
    wp::Table table;
    table.rows.push_back(row);
    tall.sections.front().body.insert(tall.sections.front().body.begin(), wp::Block::Of(table));
    window.wpt1->SetDocument(tall);
    const auto scrollToFoot = [&](int page) {
        QScrollBar* bar = window.wpt1->verticalScrollBar();
        bar->setValue(bar->value() + window.wpt1->PageRect(page).bottom() - window.wpt1->viewport()->height() / 2);
    };
    scrollToFoot(0);
    shoot(window, "tallrow");
    // An address block, a paragraph of blanks and one of a tab saved as
    // HTML and read back, with the marks of line breaks, blanks and tabs.
    wp::Document block;
    block.sections.front().body.clear();
    for (const QString& text : {QStringLiteral("Herr Max Muster\nMusterstraße 1\n12345 Stadt"), QStringLiteral("   "),
                                QStringLiteral("\t"), QStringLiteral("\n"), QStringLiteral("  zwei  Leerzeichen  "),
                                QStringLiteral("Ende")}) {
        wp::Paragraph p;
        p.items.push_back(wp::Inline::Run(text));
        block.sections.front().body.push_back(wp::Block::Of(p));
    }
    window.wpt1->LoadFromText(wp::SaveHtml(block), "HTML");
    window.wpt1->verticalScrollBar()->setValue(0);
    wp::ViewOptions marks;
    marks.showParagraphMarks = marks.showTabs = marks.showSpaces = true;
    window.wpt1->SetView(marks);
    shoot(window, "htmlroundtrip");
    window.wpt1->SetView(wp::ViewOptions{});
    window.wpt1->SetModified(false);
    window.hide();
    TfrmWPTextBriefkopf head;
    head.btTextLoeschenClick();
    shoot(head, "letterhead");
    head.hide();
}

TEST(AreaFromFieldName, KnownNamesAndTheSubjectOfOthers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Text_Bemerkungen", "BM"}, {"Text_Schreiben", "DE:SR"}, {"Text_RaumForm", "MA:RF"},
        {"Text_BOM", "BOM"},         {"Text_Englisch", "Engli"}, {"Note_Mathe_1", "Mathe"},
        {"Text_Deutsch", "Deuts"},
        {"Text_", ""},               {"Bemerkung", ""},          {"", ""},
    };
    for (const auto& [name, area] : cases)
        EXPECT_EQ(AreaFromFieldName(name), area) << name;
}

} // namespace
