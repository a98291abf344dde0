// The word processor's outputs on a real address book with a filtered
// address list: the print options and what each choice prints, the serial
// letter and all stored texts of an address as printer jobs (the current
// printer sent to a PDF file) and as PDF files read back, saving as PDF,
// the mails handed to a stand-in xdg-email, and PDF files that a failure
// or a killed process leaves as they were.
#include "program/data/Data.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/letters/window/fWPDBTextPrint.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Output.h"
#include "tests/documents/letters/LetterWindowFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/MailStub.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"
#include "platform/rtl/Clock.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <unistd.h>


using kvx::test::LetterWindowTest;
using ui::ScriptedDialogHost;

// A namespace of its own: the unity build puts this file beside others
// whose helpers have the same names.
namespace printing_test {

// A one-page letter whose only field is the address's first name line.
wp::Document SerialLetter()
{
    wp::Document doc;
    doc.sections.front().body.push_back(wp::Block::Of(wp::Paragraph{
        {}, {}, {}, {wp::Inline::Run("Brief an "), wp::Inline::Field(wp::Inline::MergeField, "Name1@adresse", {})}}));
    return doc;
}

// A text of `lines` numbered lines (several pages from about 50).
wp::Document Lines(int lines)
{
    QStringList text;
    for (int i = 1; i <= lines; ++i)
        text << "Zeile " + QString::number(i);
    wp::Document doc;
    doc.SetPlainText(text.join('\n'));
    return doc;
}

QString PageText(QPdfDocument& pdf, int page)
{
    return pdf.getAllText(page).text();
}

QByteArray Bytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// PDF/A-1b says so in its document metadata.
bool IsPdfA1b(const QString& file)
{
    const QByteArray all = Bytes(file);
    return (all.contains("<pdfaid:part>1</pdfaid:part>") || all.contains("pdfaid:part=\"1\"")) &&
           (all.contains("<pdfaid:conformance>B</pdfaid:conformance>") || all.contains("pdfaid:conformance=\"B\""));
}

struct PrintingTest : LetterWindowTest {
    int aaron = -1, adam = -1, berta = -1, carl = -1;
    QStringList opened;   // what the desktop was asked to open
    void SetUp() override
    {
        LetterWindowTest::SetUp();
        // Aaron sorts first but the list's filter leaves him out.
        aaron = AddAddress("A0", "Aaron Raus", ", EMail", ", 'aaron@example.org'");
        adam = AddAddress("A1", "Adam Erster", ", EMail", ", 'adam@example.org'");
        berta = AddAddress("A2", "Berta Zweite", ", EMail", ", 'berta@example.org'");
        carl = AddAddress("A3", "Carl Dritter", ", EMail", ", 'carl@example.org'");
        FilterSQL = "WHERE a.ID <> 'A0'";
        module->DataSelect();
        ui::InstallProcessLauncher([this](const QString& program, const QStringList& args) {
            opened << program + " " + args.join(' ');
            return true;
        });
    }
    void TearDown() override
    {
        ui::InstallProcessLauncher(nullptr);
        wp::SetPrinterToPdfFile(QString());
        FilterSQL.clear();
        WPDBTextPrintPdfDir.clear();
        LetterWindowTest::TearDown();
    }
    QString Dir() const { return QString::fromStdString(data.path()); }
    int ListAID() const { return module->ListDataSet()->FieldByName("AID")->AsInteger(); }
    // Runs the print options from the window's print button: `choose`
    // works in them and answers how they close.
    void PrintOptions(TfrmWPDBText& w, const std::function<int(TfrmWPDBTextPrint&)>& choose)
    {
        host.Expect("TfrmWPDBTextPrint", [&](QDialog& d) { return choose(As<TfrmWPDBTextPrint>(d)); });
        w.btPrint->click();
    }
    // The PDF button of the options with `file` chosen; checks the name the
    // dialog proposed.
    // `then` queues the prompts that follow the file dialog.
    void WritePdfFromOptions(TfrmWPDBTextPrint& p, const QString& file, const QString& proposed,
                             const std::function<void()>& then = {})
    {
        host.Expect(ui::kSaveFileDialogName, [file, proposed](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(d.windowTitle(), "Dokument speichern unter...");
            EXPECT_EQ(QFileInfo(f.selectedFiles().value(0)).fileName(), proposed);
            return ui::AnswerFileDialog(f, file);
        });
        if (then)
            then();
        p.btPDF->click();
        EXPECT_EQ(p.result(), int(QDialog::Rejected));
        EXPECT_FALSE(p.pgBar->isVisible());
        EXPECT_TRUE(p.btPrint->isEnabled());
    }
    static ScriptedDialogHost::Answer Yes()
    {
        return [](QDialog&) { return int(QMessageBox::Yes); };
    }
    // A stored text of the address.
    int Store(int pid, const QString& typ, const QString& text, int day)
    {
        wp::Document doc;
        doc.SetPlainText(text);
        const QString native = QString::fromLatin1(wp::SaveDocument(doc, "WPTOOLS"));
        const int id = KVDokumente->SavePMD(-1, pid, rtl::EncodeDate(2024, 5, day), native, text, "Post", {}, 0);
        Run("UPDATE Dokumente SET Typ='" + typ + "' WHERE ID=" + QString::number(id));
        return id;
    }
};

TEST_F(PrintingTest, OptionsFollowTheListTheAddressAndTheMode)
{
    for (int i = 1; i <= 22; ++i)
        AddAddress(QString("B%1").arg(i, 2, 10, QChar('0')), "Mehr");
    module->DataSelect();
    ASSERT_EQ(module->ListRecordCount(), 25);
    struct Case {
        int pid;
        bool single;
        bool serial, all;
    } cases[] = {{adam, true, false, true}, {-1, false, true, false}, {adam, false, true, true}};
    for (const Case& c : cases) {
        RunWindow(c.pid, -1, "Neu", [&](TfrmWPDBText& w) {
            w.wpt1->Core().TypeText("Text");
            PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
                EXPECT_EQ(p.windowTitle(), KVProg->PName + " - Textverarbeitung");
                EXPECT_EQ(p.rbSeriendruck->text(), " Seriendruck - Dokument für alle 25 Adressen");
                EXPECT_EQ(p.rbSeriendruck->isEnabled(), c.serial) << c.pid << c.single;
                EXPECT_EQ(p.lbSeriendruckHinweis->isEnabled(), c.serial);
                EXPECT_EQ(p.lbSeriendruckHinweis->text(), "Adressenauswahl im Hauptfenster");
                EXPECT_EQ(p.rbAkteKomplett->isEnabled(), c.all);
                if (c.pid >= 0) {
                    EXPECT_EQ(p.rbAkteKomplett->text(), " Alle Dokumente A1");
                }
                EXPECT_TRUE(p.rbAktuell->isChecked());
                EXPECT_EQ(p.rbAktuell->text(), " Aktuelles Dokument");
                // One job is offered only for several texts.
                EXPECT_FALSE(p.cbPrintjob->isVisible());
                p.rbSeriendruck->click();
                EXPECT_EQ(p.cbPrintjob->isVisible(), c.serial);
                p.rbAktuell->click();
                EXPECT_FALSE(p.cbPrintjob->isVisible());
                EXPECT_FALSE(p.pgBar->isVisible());
                // The PDF button proposes a name for each choice: the text
                // after its template (none here) and the address, the serial
                // letter, all texts of the address.
                if (c.pid >= 0) {
                    EXPECT_EQ(p.PdfFileProposal(), "Brief A1.pdf");
                }
                p.rbSeriendruck->setChecked(true);
                EXPECT_EQ(p.PdfFileProposal(), "Serienbrief.pdf");
                w.ASelFileName = Templates() + "Brief (Fensterbrief B).pmv";
                EXPECT_EQ(p.PdfFileProposal(), "Serienbrief Brief (Fensterbrief B).pdf");
                p.rbAktuell->setChecked(true);
                if (c.pid >= 0) {
                    EXPECT_EQ(p.PdfFileProposal(), "Brief (Fensterbrief B) A1.pdf");
                    p.rbAkteKomplett->setChecked(true);
                    EXPECT_EQ(p.PdfFileProposal(), "Dokumente A1.pdf");
                    p.rbAktuell->setChecked(true);
                }
                kvx::test::ScreenshotIfAsked(p, "print-options");
                p.btCancel->click();
                return p.result();
            });
        }, c.single);
    }
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(PrintingTest, WithoutListRowsOrTextPrintingGoesStraightOn)
{
    const QString printed = Dir() + "/drucker.pdf";
    wp::SetPrinterToPdfFile(printed);
    // A closed list and a list its filter empties both print the text at
    // once through the print dialog.
    for (const bool closed : {true, false}) {
        FilterSQL = closed ? "WHERE a.ID <> 'A0'" : "WHERE a.ID = 'nie'";
        module->DataSelect();
        if (closed)
            module->ListDataSet()->Close();
        RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
            host.Expect("TaskDialog", Message("Drucken", "Das Dokument enthält keinen Inhalt"));
            w.mnuPrintClick();
            w.wpt1->Core().TypeText("Text");
            host.Expect("dlgPrint", ScriptedDialogHost::Reject());
            w.mnuPrint->trigger();
        });
        EXPECT_EQ(host.Pending(), 0u) << closed;
    }
    EXPECT_FALSE(QFile::exists(printed));
}

TEST_F(PrintingTest, SerialPdfOfAFilteredListPutsEachAddressOnItsPage)
{
    const QString pdf = Dir() + "/serie.pdf";
    const QString userFile = Dir() + "/brief.pmd";
    const int stored = Store(adam, "PMD", "Gespeichert", 3);
    RunWindow(adam, stored, QString(), [&](TfrmWPDBText& w) {
        ASSERT_EQ(w.FDocID, stored);
        w.wpt1->SetDocument(SerialLetter());
        w.wpt1->SetLastFileName(userFile);
        w.wpt1->SetModified(true);
        PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
            p.rbSeriendruck->click();
            EXPECT_TRUE(p.cbPrintjob->isVisible());
            // Cancelling the file dialog keeps the options open.
            host.Expect(ui::kSaveFileDialogName, ScriptedDialogHost::Reject());
            p.btPDF->click();
            EXPECT_TRUE(p.isVisible());
            // The file is proposed after the letter's file.
            WritePdfFromOptions(p, pdf, "Serienbrief brief.pdf");
            return int(QDialog::Rejected);
        });
        // The window shows the third address, merged, and the list stands
        // on it; the text's file and modified flag are as before, and it
        // belongs to no stored document any more.
        EXPECT_EQ(w.FPID, carl);
        EXPECT_EQ(w.lbName->text(), "A3");
        EXPECT_EQ(BodyText(*w.wpt1), "Brief an Carl Dritter");
        EXPECT_EQ(ListAID(), carl);
        EXPECT_EQ(w.FDocID, -1);
        EXPECT_TRUE(w.wpt1->Modified());
        EXPECT_EQ(w.wpt1->LastFileName(), userFile);
        EXPECT_EQ(w.tcDokumente->currentIndex(), 0);
        // Paging goes on from the address shown: "<" to the second, no ">".
        EXPECT_TRUE(w.btPrior->isVisibleTo(&w));
        EXPECT_FALSE(w.btNext->isVisibleTo(&w));
        w.wpt1->SetModified(false);
        w.btPrior->click();
        EXPECT_EQ(w.FPID, berta);
        EXPECT_EQ(ListAID(), berta);
        EXPECT_EQ(BodyText(*w.wpt1), "Brief an Berta Zweite");
        EXPECT_TRUE(w.btPrior->isVisibleTo(&w));
        EXPECT_TRUE(w.btNext->isVisibleTo(&w));
        w.btNext->click();
        EXPECT_EQ(w.FPID, carl);
        EXPECT_FALSE(w.btNext->isVisibleTo(&w));
    });
    EXPECT_EQ(host.Pending(), 0u);
    QPdfDocument doc;
    ASSERT_EQ(doc.load(pdf), QPdfDocument::Error::None);
    ASSERT_EQ(doc.pageCount(), 3);
    const QStringList names = {"Adam Erster", "Berta Zweite", "Carl Dritter"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(PageText(doc, i).contains("Brief an " + names[i])) << PageText(doc, i).toStdString();
    EXPECT_FALSE(QString::fromUtf8(Bytes(pdf)).contains("Aaron"));
    EXPECT_TRUE(IsPdfA1b(pdf));
    // Named after the letter: the stored document it was opened as.
    EXPECT_EQ(doc.metaData(QPdfDocument::MetaDataField::Title).toString(), "Gespeichert");
    EXPECT_EQ(opened, QStringList{"xdg-open " + pdf});
    EXPECT_FALSE(QFile::exists(userFile));
    EXPECT_EQ(KVDokumente->GetBezeichnungFromDID(stored), "Gespeichert");
}

TEST_F(PrintingTest, SerialPrintOnTheCurrentPrinterAsOneJobOrOneJobALetter)
{
    const QString printed = Dir() + "/drucker.pdf";
    wp::SetPrinterToPdfFile(printed);
    // With one job all letters reach the printer together; without, each
    // letter is a job of its own (the seam keeps the last one).
    for (const bool oneJob : {true, false}) {
        QFile::remove(printed);
        RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
            w.wpt1->SetDocument(SerialLetter());
            w.wpt1->SetModified(false);
            // The current text alone goes through the print dialog.
            PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
                host.Expect("dlgPrint", ScriptedDialogHost::Reject());
                p.btPrint->click();
                return p.result();
            });
            EXPECT_EQ(w.FPID, adam);
            PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
                p.rbSeriendruck->click();
                p.cbPrintjob->setChecked(oneJob);
                p.btPrint->click();
                return p.result();
            });
            EXPECT_EQ(w.FPID, carl);
            EXPECT_EQ(w.FDocID, -1);
            EXPECT_FALSE(w.wpt1->Modified());
            EXPECT_TRUE(w.btPrior->isVisibleTo(&w));
            EXPECT_FALSE(w.btNext->isVisibleTo(&w));
            w.btPrior->click();
            EXPECT_EQ(w.FPID, berta);
            EXPECT_EQ(ListAID(), berta);
            EXPECT_EQ(BodyText(*w.wpt1), "Brief an Berta Zweite");
            w.wpt1->SetModified(false);
        });
        QPdfDocument doc;
        ASSERT_EQ(doc.load(printed), QPdfDocument::Error::None) << oneJob;
        ASSERT_EQ(doc.pageCount(), oneJob ? 3 : 1);
        EXPECT_TRUE(PageText(doc, 0).contains(oneJob ? "Adam Erster" : "Carl Dritter"));
        if (oneJob) {
            EXPECT_TRUE(PageText(doc, 2).contains("Carl Dritter"));
        }
    }
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(PrintingTest, APrinterThatCannotBeOpenedIsReported)
{
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this machine has printers";
    RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->SetDocument(SerialLetter());
        w.wpt1->SetModified(true);
        PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
            p.rbSeriendruck->click();
            p.btPrint->click();
            host.Expect("TaskDialog", Message("Drucken", "Der Drucker konnte nicht geöffnet werden."));
            return p.result();
        });
        EXPECT_EQ(w.FDocID, -1);
        EXPECT_TRUE(w.wpt1->Modified());
    });
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(PrintingTest, AllTextsOfTheLoadedAddressPrintAndGoIntoOnePdf)
{
    Run("UPDATE Adressen SET ID='A1/b:c' WHERE AID=" + QString::number(adam));
    module->DataSelect();
    Store(adam, "PMD", "Alter Brief", 2);
    Store(adam, "PMD", "Neuer Brief", 9);
    Store(adam, "PMV", "Vorlage", 5);
    Store(adam, "NOTIZ", "Notiz", 7);
    Store(berta, "PMD", "Bertas Brief", 8);
    // The list's current row is Berta; the window is Adam's alone.
    module->ListDataSet()->Next();
    ASSERT_EQ(ListAID(), berta);
    const QString printed = Dir() + "/drucker.pdf";
    const QString pdf = Dir() + "/alle.pdf";
    wp::SetPrinterToPdfFile(printed);
    RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->Core().TypeText("Entwurf");
        // Printed: the word-processor texts, newest first, in one job; the
        // window's text and its modified flag stay.
        PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
            p.rbAkteKomplett->click();
            p.cbPrintjob->setChecked(true);
            p.btPrint->click();
            return p.result();
        });
        EXPECT_EQ(BodyText(*w.wpt1), "Entwurf");
        EXPECT_TRUE(w.wpt1->Modified());
        // As PDF: texts, templates and notes of Adam, newest first, proposed
        // under Adam's designation made fit for a file name.
        PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
            EXPECT_EQ(p.rbAkteKomplett->text(), " Alle Dokumente A1/b:c");
            p.rbAkteKomplett->click();
            WritePdfFromOptions(p, pdf, "Dokumente A1-bc.pdf");
            return int(QDialog::Rejected);
        });
        EXPECT_EQ(BodyText(*w.wpt1), "Entwurf");
    }, true);
    EXPECT_EQ(host.Pending(), 0u);
    QPdfDocument paper;
    ASSERT_EQ(paper.load(printed), QPdfDocument::Error::None);
    ASSERT_EQ(paper.pageCount(), 2);
    EXPECT_TRUE(PageText(paper, 0).contains("Neuer Brief"));
    EXPECT_TRUE(PageText(paper, 1).contains("Alter Brief"));
    QPdfDocument all;
    ASSERT_EQ(all.load(pdf), QPdfDocument::Error::None);
    const QStringList order = {"Neuer Brief", "Notiz", "Vorlage", "Alter Brief"};
    ASSERT_EQ(all.pageCount(), order.size());
    for (int i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(PageText(all, i).contains(order[i])) << i << PageText(all, i).toStdString();
        EXPECT_NEAR(all.pagePointSize(i).width(), 595.3, 0.5);
    }
    EXPECT_FALSE(IsPdfA1b(pdf));
    EXPECT_EQ(all.metaData(QPdfDocument::MetaDataField::Title).toString(), "Dokumente A1/b:c");
}

TEST_F(PrintingTest, AnAddressWithoutTextsSaysSo)
{
    RunWindow(carl, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->Core().TypeText("Entwurf");
        for (const bool asPdf : {false, true}) {
            PrintOptions(w, [&](TfrmWPDBTextPrint& p) {
                p.rbAkteKomplett->click();
                if (!asPdf) {
                    host.Expect("TaskDialog", Message("Drucken", "Es sind keine Dokumente in der Dokumentensammlung "
                                                                 "enthalten"));
                    p.btPrint->click();
                    return p.result();
                }
                WritePdfFromOptions(p, Dir() + "/leer.pdf", "Dokumente A3.pdf", [&] {
                    host.Expect("TaskDialog", Message("Dokumentensammlung", "Es sind keine Dokumente"));
                });
                return int(QDialog::Rejected);
            });
        }
        EXPECT_EQ(BodyText(*w.wpt1), "Entwurf");
    });
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_FALSE(QFile::exists(Dir() + "/leer.pdf"));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PrintingTest, SaveAsPdfWritesACopyAndKeepsTheTextToSave)
{
    const QString pdf = Dir() + "/brief.pdf";
    InitializeWPDBText();
    RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
        host.Expect("TaskDialog", Message("Als PDF speichern", "Das Dokument enthält keinen Inhalt"));
        w.mnuFileSaveAsPDF->trigger();
        w.wpt1->Core().TypeText("Mein Text");
        w.wpt1->SetLastFileName(Dir() + "/brief.rtf");
        host.Expect(ui::kSaveFileDialogName, [pdf](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(d.windowTitle(), "Speichern unter");
            EXPECT_EQ(QFileInfo(f.selectedFiles().value(0)).fileName(), "brief.pdf");
            return ui::AnswerFileDialog(f, pdf);
        });
        w.mnuFileSaveAsPDF->trigger();
        EXPECT_TRUE(w.wpt1->Modified());
        EXPECT_EQ(w.wpt1->LastFileName(), Dir() + "/brief.rtf");
        // A folder that is not there: the message, and no success.
        const QString missing = Dir() + "/fehlt/x.pdf";
        host.Expect("TaskDialog", Message("PDF", "konnte nicht geschrieben werden"));
        EXPECT_FALSE(w.ExportCurrentTextToPDF(missing));
        EXPECT_FALSE(QFile::exists(missing));
        // "Speichern unter..." with a ".pdf" name writes the same PDF.
        host.Expect(ui::kSaveFileDialogName, [this](QDialog& d) {
            return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), Dir() + "/kopie.pdf");
        });
        EXPECT_TRUE(w.mnuFileSaveAsClick());
    });
    FinalizeWPDBText();
    EXPECT_EQ(host.Pending(), 0u);
    for (const QString& file : {pdf, Dir() + "/kopie.pdf"}) {
        QPdfDocument doc;
        ASSERT_EQ(doc.load(file), QPdfDocument::Error::None);
        EXPECT_EQ(doc.pageCount(), 1);
        EXPECT_TRUE(PageText(doc, 0).contains("Mein Text"));
        EXPECT_TRUE(IsPdfA1b(file));
    }
    EXPECT_EQ(opened, (QStringList{"xdg-open " + pdf, "xdg-open " + Dir() + "/kopie.pdf"}));
}

// "Als PDF speichern" for a text that has no file of its own proposes the
// letter's name (never the folder's); without a PDF viewer the user is told
// that the file was saved and where.
TEST_F(PrintingTest, SaveAsPdfProposesTheLettersNameAndSaysWhenNoViewerShowsIt)
{
    const int stored = Store(adam, "PMD", "Gespeichert", 3);
    Run("UPDATE Dokumente SET Bezeichnung='Einladung: Sommerfest' WHERE ID=" + QString::number(stored));
    const QString pdf = Dir() + "/einladung.pdf";
    ui::InstallProcessLauncher([](const QString&, const QStringList&) { return false; });
    InitializeWPDBText();
    RunWindow(adam, stored, QString(), [&](TfrmWPDBText& w) {
        w.wpt1->SetLastFileName(QString());
        host.Expect(ui::kSaveFileDialogName, [pdf](QDialog& d) {
            auto& f = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(QFileInfo(f.selectedFiles().value(0)).fileName(), "Einladung Sommerfest.pdf");
            return ui::AnswerFileDialog(f, pdf);
        });
        host.Expect("TaskDialog", Message("PDF-Datei gespeichert", "einladung.pdf"));
        w.mnuFileSaveAsPDF->trigger();
    });
    FinalizeWPDBText();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(QFileInfo(pdf).size() > 0);
}

// A letter's PDF is named after the letter: the stored document's
// designation, else the text's file, else the template it was made from.
TEST_F(PrintingTest, LetterPdfsCarryTheLettersTitle)
{
    const int stored = Store(adam, "PMD", "Gespeichert", 3);
    Run("UPDATE Dokumente SET Bezeichnung='Einladung Sommerfest' WHERE ID=" + QString::number(stored));
    const QString pmv = Dir() + "/Brief (Fensterbrief B).pmv";
    QStringList titles;
    auto title = [&](TfrmWPDBText& w) {
        const QString file = Dir() + "/t" + QString::number(titles.size()) + ".pdf";
        EXPECT_TRUE(w.ExportCurrentTextToPDF(file));
        QPdfDocument doc;
        titles << (doc.load(file) == QPdfDocument::Error::None
                       ? doc.metaData(QPdfDocument::MetaDataField::Title).toString()
                       : QString("<unreadable>"));
    };
    RunWindow(adam, stored, QString(), [&](TfrmWPDBText& w) {
        title(w);
        // Made from a template, not saved yet.
        w.FDocID = -1;
        w.ASelFileName = pmv;
        title(w);
        // Saved under a name of the user's.
        w.wpt1->SetLastFileName(Dir() + "/Antwort an Adam.v2.pmd");
        title(w);
        // Neither.
        w.ASelFileName.clear();
        w.wpt1->SetLastFileName(QString());
        title(w);
    });
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(titles, (QStringList{"Einladung Sommerfest", "Brief (Fensterbrief B)", "Antwort an Adam.v2",
                                   "KVX Text Dokument"}));
}

TEST_F(PrintingTest, MailsGoToTheLoadedAddressWithCopiesInTheTemporaryFolder)
{
    kvx::test::MailStub mail(Dir());
    const QString userFile = Dir() + "/brief.pmd";
    kvx::test::writeFile(userFile.toStdString(), "NUR DER NUTZER");
    const QString tmp = KVProg->TMPDir;
    ASSERT_FALSE(tmp.isEmpty());
    module->ListDataSet()->Next();   // the list's row is Berta
    QString before;
    RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->Core().TypeText("Hallo Adam");
        w.wpt1->SetLastFileName(userFile);
        // "No" prepares nothing.
        host.Expect("MessageBox", ScriptedDialogHost::Reject());
        w.mnuEmail->trigger();
        EXPECT_EQ(mail.Arguments(), "");

        host.Expect("MessageBox", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) {
                                          EXPECT_EQ(d.windowTitle(), "KVX Text");
                                          EXPECT_TRUE(dynamic_cast<QMessageBox&>(d).text().startsWith(
                                              "Möchten Sie den Text als E-Mail verschicken ?"));
                                      },
                                      Yes()));
        w.mnuEmail->trigger();
        EXPECT_EQ(mail.Arguments(), "--utf8\n--subject\nPost\n--body\nHallo Adam\nadam@example.org\n");

        before = mail.Arguments();
        host.Expect("MessageBox", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) { EXPECT_EQ(d.windowTitle(), "KVX Pelmora"); }, Yes()));
        w.mnuTextEMailAttachment->trigger();
        host.Expect("MessageBox", Yes());
        w.mnuPDFEMailAttachment->trigger();
        // The user's text is untouched: file, modified flag, remembered name.
        EXPECT_TRUE(w.wpt1->Modified());
        EXPECT_EQ(w.wpt1->LastFileName(), userFile);

        // A new text without a file goes as "KVX Text.pdf".
        w.wpt1->SetLastFileName(QString());
        host.Expect("MessageBox", Yes());
        w.mnuPDFEMailAttachment->trigger();
    }, true);
    EXPECT_EQ(host.Pending(), 0u);
    const QString sent = mail.Arguments().mid(before.size());
    const QStringList calls = sent.split("--utf8\n", Qt::SkipEmptyParts);
    ASSERT_EQ(calls.size(), 3) << sent.toStdString();
    EXPECT_TRUE(calls[0].startsWith("--subject\nPost aus dem Schulbüro\n--body\nHier kommt ein KVX Text-Dokument.\n"
                                    "In der Anlage zu dieser E-Mail finden Sie die Datei \"brief.pmd\"\n"))
        << calls[0].toStdString();
    EXPECT_TRUE(calls[0].endsWith("--attach\n" + tmp + "/brief.pmd\nadam@example.org\n")) << calls[0].toStdString();
    EXPECT_TRUE(calls[1].contains("Hier kommt ein PDF-Dokument.\nIn der Anlage zu dieser E-Mail finden Sie die Datei "
                                  "\"brief.pdf\"\n\nAbsender:\n\n\n\n[" +
                                  KVProg->PName + " "));
    EXPECT_TRUE(calls[1].endsWith("--attach\n" + tmp + "/brief.pdf\nadam@example.org\n")) << calls[1].toStdString();
    EXPECT_TRUE(calls[2].endsWith("--attach\n" + tmp + "/KVX Text.pdf\nadam@example.org\n"));
    EXPECT_EQ(kvx::test::readFile(userFile.toStdString()), "NUR DER NUTZER");
    EXPECT_FALSE(QFile::exists(Dir() + "/brief.pdf"));
    EXPECT_EQ(wp::LoadFile(tmp + "/brief.pmd").PlainText().trimmed(), "Hallo Adam");
    QPdfDocument doc;
    ASSERT_EQ(doc.load(tmp + "/brief.pdf"), QPdfDocument::Error::None);
    EXPECT_TRUE(PageText(doc, 0).contains("Hallo Adam"));
    EXPECT_TRUE(IsPdfA1b(tmp + "/brief.pdf"));
    EXPECT_EQ(doc.metaData(QPdfDocument::MetaDataField::Title).toString(), "");   // an attachment has none
    EXPECT_TRUE(opened.isEmpty());
}

// A temporary-file cleaner removed the program's temporary folder and
// another user put a link of its name to a folder of theirs: the attachment
// goes into a fresh folder of the user's own, never through the link.
TEST_F(PrintingTest, AnAttachmentNeverGoesIntoATemporaryFolderThatIsNoLongerTheUsersOwn)
{
    kvx::test::MailStub mail(Dir());
    kvx::test::TempDir theirs;
    const QString old = KVProg->TMPDir;
    ASSERT_FALSE(old.isEmpty());
    // Gone (a cleaner of temporary files took it with its owner's mark),
    // and a link in its place.
    ASSERT_TRUE(kvx::test::RemoveTree(QFile::encodeName(old).toStdString()));
    ASSERT_EQ(::symlink(theirs.path().c_str(), QFile::encodeName(old).constData()), 0);
    RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
        w.wpt1->Core().TypeText("Hallo Adam");
        w.wpt1->SetLastFileName(Dir() + "/brief.pmd");
        host.Expect("MessageBox", Yes());
        w.mnuTextEMailAttachment->trigger();
        host.Expect("MessageBox", Yes());
        w.mnuPDFEMailAttachment->trigger();
    }, true);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_NE(KVProg->TMPDir, old);
    EXPECT_TRUE(QDir(QString::fromStdString(theirs.path()))
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    const QString sent = mail.Arguments();
    EXPECT_TRUE(sent.contains("--attach\n" + KVProg->TMPDir + "/brief.pmd\n")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("--attach\n" + KVProg->TMPDir + "/brief.pdf\n")) << sent.toStdString();
    EXPECT_FALSE(sent.contains(old + "/")) << sent.toStdString();
    ASSERT_EQ(::unlink(QFile::encodeName(old).constData()), 0);
}

TEST_F(PrintingTest, ARefusedMailReportsTheMailProgramsCode)
{
    // 3: xdg-email found no mail program; 4: the mail program failed.
    const struct {
        int code;
        const char* title;
        const char* text;
    } cases[] = {
        {3, "E-Mail kann nicht übergeben werden", "<b>adam@example.org</b>"},
        {4, "", "Fehler beim Sendern der E-Mail (4."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        kvx::test::MailStub mail(Dir() + "/" + QString::number(c.code), c.code);
        RunWindow(adam, -1, "Neu", [&](TfrmWPDBText& w) {
            w.wpt1->Core().TypeText("Hallo");
            w.wpt1->Core().NewParagraph();
            w.wpt1->Core().TypeText("Adam");
            host.Expect("MessageBox", Yes());
            host.Expect("TaskDialog", Message(QString::fromUtf8(c.title), QString::fromUtf8(c.text)));
            w.mnuEmail->trigger();
        });
        EXPECT_EQ(host.Pending(), 0u);
        // The body's lines end with one break each (xdg-email makes it CR LF).
        EXPECT_TRUE(mail.Arguments().endsWith("--body\nHallo\nAdam\nadam@example.org\n"))
            << mail.Arguments().toStdString();
    }
}

TEST_F(PrintingTest, PrinterQueriesWithoutAPrinterAnswerNothing)
{
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this machine has printers";
    EXPECT_EQ(GetPrinterName(), "");
    const TPrinterMargins m = GetPrinterMargins();
    EXPECT_EQ(m.left + m.right + m.top + m.bottom, 0.0);
}

// ---------------------------------------------------------------- PDF files in place

struct PdfInPlaceTest : PrintingTest {
    QString target;
    void SetUp() override
    {
        PrintingTest::SetUp();
        target = Dir() + "/out/brief.pdf";
        QDir().mkpath(Dir() + "/out");
        kvx::test::writeFile(target.toStdString(), "EARLIER");
    }
    QStringList Folder() const { return QDir(Dir() + "/out").entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(PdfInPlaceTest, AFailureWhileWritingLeavesTheEarlierFile)
{
    const wp::Document doc = Lines(150);
    wp::PaintHooks hooks;
    hooks.pageBackground = [](QPainter&, const QRect&, int, int, wp::PaintMode, int page) {
        if (page == 2)
            throw std::runtime_error("disk full");
    };
    {
        wp::PdfWriter w(target, {});
        EXPECT_THROW(w.AddDocument(doc, hooks), std::runtime_error);
    }
    EXPECT_EQ(kvx::test::readFile(target.toStdString()), "EARLIER");
    EXPECT_EQ(Folder(), QStringList{"brief.pdf"});
    // Finished, the new file replaces it whole.
    LetterPdf pdf(target, LetterPdf::Kind::Letter);
    pdf.Add(doc, QString());
    pdf.Finish(false);
    QPdfDocument read;
    ASSERT_EQ(read.load(target), QPdfDocument::Error::None);
    EXPECT_GE(read.pageCount(), 3);
    EXPECT_EQ(Folder(), QStringList{"brief.pdf"});
}

TEST_F(PdfInPlaceTest, AKilledWriterLeavesTheEarlierFile)
{
    const wp::Document doc = Lines(150);
    // The fonts are loaded before the fork, so the child only paints.
    wp::WritePdf(doc, Dir() + "/warm.pdf", {});
    const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
        wp::PaintHooks hooks;
        hooks.pageBackground = [&](QPainter&, const QRect&, int, int, wp::PaintMode, int page) {
            if (page == 2)
                reached();
        };
        wp::PdfWriter w(target, {});
        w.AddDocument(doc, hooks);
        w.Finish();
    });
    EXPECT_TRUE(killed) << "the child did not reach page 2";
    EXPECT_EQ(kvx::test::readFile(target.toStdString()), "EARLIER");
}

} // namespace printing_test
