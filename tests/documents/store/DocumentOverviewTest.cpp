// The document overview on a real address book at a fixed date: the period,
// type, address and due-date filters with their titles and orders, the
// commands on a row, the list report's empty answer, and all listed texts
// printed and written into one PDF file that is read back.
#include "documents/store/fDokumentenverwaltung.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Output.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfDocument>
#include <QPushButton>
#include <QTableWidget>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Runs the document overview window over five stored documents, with the clock fixed in May 2024
// so that periods such as week and month give known dates. SetUp stores the documents and keeps
// their ids. A test hands its work to Show, which queues it as the answer to the window and then
// opens it. Inside, the test sets filters, reloads and compares the listed ids as text, through
// Ids and Texts. Clock, printer, process launcher and the seam for opening letters are global, so
// TearDown resets them. The last test needs no window and calls two static drawing helpers
// directly.
rtl::TDateTime Day(int y, int m, int d)
{
    return ui::FromQDate(QDate(y, m, d));
}

// A native text of one paragraph.
QString Letter(const QString& text)
{
    wp::Document doc;
    doc.SetPlainText(text);
    // Latin-1 maps each byte to one character, so the string carries the saved bytes unchanged.
    return QString::fromLatin1(wp::SaveDocument(doc, "WPTOOLS"));
}

struct DocumentOverviewTest : EditBookTest {
    int muster = 0, verein = 0;
    // Ids of the stored rows. Four are dated in May 2024 and alt in November 2023, so a filter on
    // the current month has something to leave out.
    int brief = 0, notiz = 0, rechnung = 0, alt = 0, leer = 0;
    void SetUp() override
    {
        EditBookTest::SetUp();
        // The clock is set before any window is opened, because the period names are turned into
        // dates relative to it.
        rtl::SetClock(Day(2024, 5, 15) + 0.5); // Wednesday, 15.05.2024, noon
        muster = AddAddress("Muster", "Max Muster");
        verein = AddAddress("Verein", "Turnverein");
        brief = KVDokumente->SavePMD(-1, muster, Day(2024, 5, 3), Letter("Brief an Max"), "Brief", "Post", {}, 0);
        // The note is one of two rows with a due date (20 May); the other is rechnung (1 May). The
        // filter for due dates must therefore return just these two.
        notiz = KVDokumente->SaveNotiz(-1, verein, "Anruf", "Rückruf am Montag", "Telefon", Day(2024, 5, 10),
                                       Day(2024, 5, 20), 0);
        // The fraction 0.4 puts the invoice at 09:36 on the fixed day. It must still count as
        // "Heute", and its date column must show the day alone.
        rechnung = Other(verein, "PDF", "Rechnung", Day(2024, 5, 15) + 0.4, Day(2024, 5, 1));
        // 2 November 2023 lies outside the year 2024 but inside the school year from 01.08.2023 to
        // 31.07.2024, which tells these two periods apart.
        alt = KVDokumente->SavePMD(-1, verein, Day(2023, 11, 2), Letter("Einladung Herbst"), "Einladung", "Post", {},
                                   0);
        // A letter without text is listed like the others, but must add no page when the texts are
        // printed or exported.
        leer = KVDokumente->SavePMD(-1, muster, Day(2024, 5, 12), QString(), "Leer", "Post", {}, 0);
        DokumentenverwaltungShowWPDBText = nullptr;
    }
    void TearDown() override
    {
        // The tests install lambdas that refer to their own local lists. Left in place, they would
        // be called later with references to variables that are gone.
        DokumentenverwaltungShowWPDBText = nullptr;
        ui::InstallProcessLauncher(nullptr);
        wp::SetPrinterToPdfFile(QString());
        rtl::SetClock(0);
        EditBookTest::TearDown();
    }
    int Other(int pid, const QString& typ, const QString& title, rtl::TDateTime datumE, rtl::TDateTime datumV)
    {
        // This is the store's own shared record, and ADokument_Save takes no argument but saves
        // what stands in it. Without Clear, fields of the document handled before would be stored
        // along with this one.
        TKVDokument& d = KVDokumente->ADokument;
        d.Clear();
        d.PID = pid;
        d.Typ = typ;
        d.Bezeichnung = title;
        d.Text = "%PDF-1.4 stand-in";
        d.DatumE = datumE;
        d.DatumV = datumV;
        return KVDokumente->ADokument_Save();
    }
    // Runs the window; `step` works in it while it is shown.
    void Show(const std::function<void(TfrmDokumentenverwaltung&)>& step)
    {
        TfrmDokumentenverwaltung w;
        // The answer is queued before execute(), because execute() does not return until the
        // window is closed. Returning Rejected ends the window once the step is done.
        host.Expect("TfrmDokumentenverwaltung", [&](QDialog& d) {
            step(As<TfrmDokumentenverwaltung>(d));
            return int(QDialog::Rejected);
        });
        w.execute();
    }
    static QStringList Ids(const TfrmDokumentenverwaltung& w)
    {
        // A row without an item in column 0 gives an empty string. An empty overview still has one
        // blank row, so its result is {""} and not an empty list.
        QStringList ids;
        for (int r = 0; r < w.sgDokumente->rowCount(); ++r)
            ids << (w.sgDokumente->item(r, 0) ? w.sgDokumente->item(r, 0)->text() : QString());
        return ids;
    }
    static QStringList Texts(std::initializer_list<int> ids)
    {
        QStringList out;
        for (int id : ids)
            out << QString::number(id);
        return out;
    }
};

TEST_F(DocumentOverviewTest, FiltersChooseRowsTitleAndOrder)
{
    Show([&](TfrmDokumentenverwaltung& w) {
        // The current month, newest first.
        EXPECT_EQ(w.windowTitle(), " Dokumentensammlung - Test");
        EXPECT_EQ(w.eZeitraum->currentText(), "Monat");
        EXPECT_EQ(w.lbProgName->text(), "Dokumente     01.05.2024 - 31.05.2024");
        // By date the order is 15, 12, 10 and 3 May; the letter of November 2023 falls out of the
        // month.
        EXPECT_EQ(Ids(w), Texts({rechnung, leer, notiz, brief}));
        EXPECT_EQ(w.lbAnzahl->text(), "4");
        EXPECT_EQ(w.sgDokumente->item(0, 4)->text(), "Verein");
        EXPECT_EQ(w.sgDokumente->item(0, 2)->text(), "15.05.2024");
        EXPECT_EQ(w.FListenTitel, "Kategorie: alle");
        kvx::test::ScreenshotIfAsked(w, "document-overview");

        struct Case {
            QString period, typ, pid;
            bool termin;
            QString title;
            QStringList ids;
        };
        // The fixed day is a Wednesday, so its week runs from Monday 13 to Sunday 19 May. The
        // empty letter of Sunday 12 May misses it by one day, which leaves the invoice alone.
        const Case cases[] = {
            {"Heute", "<alle>", "", false, "Dokumente        Mittwoch  15.05.2024", Texts({rechnung})},
            {"<alle>", "<alle>", "", false, "Dokumente  ", Texts({rechnung, leer, notiz, brief, alt})},
            {"Woche", "<alle>", "", false, "Dokumente     13.05.2024 - 19.05.2024", Texts({rechnung})},
            {"Schuljahr", "<alle>", "", false, "Dokumente     01.08.2023 - 31.07.2024",
             Texts({rechnung, leer, notiz, brief, alt})},
            {"1. Quartal", "<alle>", "", false, "Dokumente     01.01.2024 - 31.03.2024", {""}},
            {"<alle>", "PMD", "", false, "Dokumente  ", Texts({leer, brief, alt})},
            // An address number filters; text that is no number does not.
            {"<alle>", "<alle>", QString::number(verein), false, "Dokumente  ", Texts({rechnung, notiz, alt})},
            {"<alle>", "<alle>", "abc", false, "Dokumente  ", Texts({rechnung, leer, notiz, brief, alt})},
            // With a due date only, earliest due date first.
            {"<alle>", "<alle>", "", true, "Dokumente  ", Texts({rechnung, notiz})},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE((c.period + " " + c.typ + " " + c.pid).toStdString());
            // One window serves all cases and keeps its filters, so each round sets all four
            // before reloading; otherwise a case would inherit the choice of the one before.
            w.eZeitraum->setCurrentText(c.period);
            w.eDocTyp->setCurrentText(c.typ);
            w.ePID->setText(c.pid);
            w.cbTermin->setChecked(c.termin);
            w.LoadDocumentOverview();
            EXPECT_EQ(w.lbProgName->text(), c.title);
            EXPECT_EQ(Ids(w), c.ids);
            // The blank row of an empty overview is no document: the id list then has size 1, yet
            // the counter must show 0 and the three buttons must be hidden.
            const bool any = c.ids != QStringList{""};
            EXPECT_EQ(w.lbAnzahl->text(), QString::number(any ? c.ids.size() : 0));
            // isVisibleTo asks whether the button would show if the window did, so the check
            // depends on the button's own state and not on the window's.
            EXPECT_EQ(w.btDrucken->isVisibleTo(&w), any);
            EXPECT_EQ(w.btAnzeigen->isVisibleTo(&w), any);
            EXPECT_EQ(w.btDelete->isVisibleTo(&w), any);
        }
        EXPECT_EQ(DokumentenverwaltungPID, -1);
        // Notes show their text under the title.
        w.btAlle->click();
        w.eDocTyp->setCurrentText("NOTIZ");
        w.LoadDocumentOverview();
        ASSERT_EQ(Ids(w), Texts({notiz}));
        EXPECT_EQ(w.sgDokumente->item(0, 3)->text(), "<b>Anruf</b><br>Rückruf am Montag");
        EXPECT_EQ(w.sgDokumente->item(0, 9)->text(), "20.05.2024");
        // A category in the list title, without angle brackets; the address too.
        w.btAlle->click();
        // The category alone would match brief, leer and alt; the address then drops alt, which
        // belongs to the other one.
        w.eKategorie->setCurrentText("Post");
        w.ePID->setText(QString::number(muster));
        w.LoadDocumentOverview();
        EXPECT_EQ(Ids(w), Texts({leer, brief}));
        EXPECT_EQ(w.FListenTitel, "Kategorie: Post    Adresse: " + QString::number(muster));
        EXPECT_EQ(DokumentenverwaltungKategorie, "Post");
    });
}

TEST_F(DocumentOverviewTest, CommandsOpenDeleteAndReportNoData)
{
    QList<std::pair<int, int>> opened;
    DokumentenverwaltungShowWPDBText = [&](QWidget*, std::int32_t pid, std::int32_t id) { opened.append({pid, id}); };
    Show([&](TfrmDokumentenverwaltung& w) {
        // Row 4 (brief) opens in the word processor through the seam.
        w.sgDokumente->setCurrentCell(3, 3);
        w.btAnzeigen->click();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0], std::make_pair(muster, brief));
        // Deleting asks; "Abbrechen" keeps the row, "Dokument löschen" removes it.
        host.Expect("TaskDialog", Question("Eintrag aus Dokumentensammlung löschen?", 2));
        // The click blocks until the question is answered, so the answer has to be queued before
        // it.
        w.btDelete->click();
        EXPECT_EQ(w.lbAnzahl->text(), "4");
        host.Expect("TaskDialog", Question("Eintrag aus Dokumentensammlung löschen?", 1));
        w.btDelete->click();
        EXPECT_EQ(Ids(w), Texts({rechnung, leer, notiz}));
        // The list report over an empty selection says so.
        w.eZeitraum->setCurrentText("1. Quartal");
        w.LoadDocumentOverview();
        host.Expect("TaskDialog", Message("Keine Daten", "Keine zur Auswahl passenden Daten vorhanden."));
        w.mnuListeDruckenClick();
        // "Alle" puts every filter back.
        w.btAlle->click();
        EXPECT_EQ(w.eZeitraum->currentText(), "<alle>");
        EXPECT_EQ(Ids(w), Texts({rechnung, leer, notiz, alt}));
    });
    // Asks the table itself, since a row could vanish from the list and still be stored.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente WHERE ID=" + QString::number(brief)), "0");
}

TEST_F(DocumentOverviewTest, AllTextsGoIntoOnePdfAndOnePrintJob)
{
    const QString pdf = QString::fromStdString(data.path()) + "/alle.pdf";
    QStringList started;
    // Catches the start of the PDF viewer, so that no real program opens, and reports success to
    // the caller.
    ui::InstallProcessLauncher([&](const QString& program, const QStringList& args) {
        started << program + " " + args.join(' ');
        return true;
    });
    Show([&](TfrmDokumentenverwaltung& w) {
        // The month filter would leave out the letter of 2023, which is expected as the third
        // page.
        w.eZeitraum->setCurrentText("<alle>");
        w.LoadDocumentOverview();
        // Cancelling the question writes nothing.
        host.Expect("TaskDialog", Question("Alle Dokumente als PDF speichern?", 2));
        w.mnuAllePDFClick();
        EXPECT_FALSE(QFile::exists(pdf));
        host.Expect("TaskDialog", Question("Alle Dokumente als PDF speichern?", 1));
        // Two dialogs follow each other here, the question and then the file chooser. In the
        // cancelled run above no chooser was queued, because none may appear.
        host.Expect("SaveDialog", [&](QDialog& d) {
            auto& f = As<QFileDialog>(d);
            EXPECT_EQ(f.windowTitle(), "Dokument speichern unter...");
            return ui::AnswerFileDialog(f, pdf);
        });
        w.mnuAllePDFClick();
        EXPECT_TRUE(w.btDrucken->isEnabled());
        // Printing all goes to the current printer, here a PDF file.
        const QString printed = QString::fromStdString(data.path()) + "/druck.pdf";
        wp::SetPrinterToPdfFile(printed);
        host.Expect("TaskDialog", Question("Alle Dokumente drucken?", 1));
        w.mnuAlleDruckenClick();
        QPdfDocument doc;
        ASSERT_EQ(doc.load(printed), QPdfDocument::Error::None);
        // Five rows are listed; the invoice is a PDF row and one letter is empty, which leaves
        // three pages of one text each.
        EXPECT_EQ(doc.pageCount(), 3);
    });
    // Letters and the note, newest first; no PDF row, no empty letter.
    QPdfDocument doc;
    ASSERT_EQ(doc.load(pdf), QPdfDocument::Error::None);
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_TRUE(doc.getAllText(0).text().contains("Rückruf am Montag"));
    EXPECT_TRUE(doc.getAllText(1).text().contains("Brief an Max"));
    EXPECT_TRUE(doc.getAllText(2).text().contains("Einladung Herbst"));
    // One start in total: neither the cancelled export nor the print job opens a viewer.
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started[0].contains("alle.pdf"));
}

TEST_F(DocumentOverviewTest, PrintedTextsShowCheckboxesAndTheBackgroundPicture)
{
    wp::Inline box = wp::Inline::Object("ANKREUZFELD", "true", "X# ", "stored");
    QString text = "stored";
    wp::CharAttr attr;
    // The object's value "true" turns into an X, which replaces the text passed in by reference.
    EXPECT_TRUE(TfrmDokumentenverwaltung::OverviewTextObjText(box, text, attr));
    EXPECT_EQ(text, "X");
    wp::Inline other = wp::Inline::Object("DATUM", "", "", "01.01.2000");
    EXPECT_FALSE(TfrmDokumentenverwaltung::OverviewTextObjText(other, text, attr));

    // A red picture of the book's folder, named in any letter case; a
    // missing one or a path draws nothing.
    QImage red(20, 20, QImage::Format_RGB32);
    // JPEG does not keep colours exactly, so the check below asks for much red and little green
    // instead of pure red.
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(module->DBDir() + "/Logo.jpg"));
    struct Case {
        QString hg;
        bool painted;
    };
    // Each entry holds a file name and four numbers. With 100 as 1 cm, an offset of 100 gives 28.3
    // pixels at 72 dpi and a size of 200 gives 56.7, so the picture ends at 85.
    const Case cases[] = {{"LOGO.JPG;100;100;200;200", true},
                          {"fehlt.jpg;100;100;200;200", false},
                          {"../Test/Logo.jpg;100;100;200;200", false},
                          {"Logo.png;100;100;200;200", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hg.toStdString());
        wp::Document doc;
        doc.SetVariable("HG", c.hg);
        QImage page(300, 300, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        TfrmDokumentenverwaltung::PaintPageBackground(doc, p, page.rect(), 72, 72);
        // The painter is ended before pixels are read from the image it draws on.
        p.end();
        // 1 cm at 72 dpi is 28 pixels: the picture covers (28..85).
        EXPECT_EQ(QColor(page.pixel(50, 50)).red() > 200 && QColor(page.pixel(50, 50)).green() < 80, c.painted);
        // Pixel (5, 5) lies outside the picture's area in each case, so it must stay white even
        // when the picture is painted.
        EXPECT_EQ(page.pixel(5, 5), QColor(Qt::white).rgb());
    }
}

} // namespace
