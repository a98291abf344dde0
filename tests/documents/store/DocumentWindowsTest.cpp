// The document windows on a real address book: the scan window with SANE's
// virtual scanner saving PDF and TIFF into the collection (and keeping its
// pages when nothing was stored), the image viewer's page tabs, the list of
// an address's texts, and the mail hand-over through a stand-in xdg-email.
#include "documents/store/KVDokument.h"
#include "documents/store/KVMail.h"
#include "tests/support/MailStub.h"
#include "documents/store/fDokumentScan.h"
#include "documents/store/fDokumentensammlungPID.h"
#include "documents/store/fScan.h"
#include "documents/store/fShowImage.h"
#include "platform/ui/imaging/TiffPages.h"
#include "tests/app/EditBookFixture.h"
#include "tests/platform/ui/imaging/TiffCheck.h"

#include <QBuffer>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryFile>


using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Opens the document windows on a book holding one address and checks the outcome in the window's
// own members, in table Dokumente and in the arguments that reach the mail stub. Dialogs are
// answered by callbacks given to host.Expect under the dialog's name, so each answer has to be
// registered before the click or call that opens its dialog. The scan tests share one scripted
// answer that delivers a colour page followed by a black-and-white one. The window or stub is then
// asked for its result after that call has returned.
struct DocumentWindowsTest : EditBookTest {
    int pid = 0;
    void SetUp() override
    {
        // The base set-up runs first because AddAddress already writes into the book; the id it
        // returns ties the scans and texts below to this address.
        EditBookTest::SetUp();
        pid = AddAddress("Muster", "Max Muster");
    }
    // The condition is pasted into the SQL as it stands, so only fixed test literals belong here.
    // Just the first row is read, without an ORDER BY, so the condition should match one document.
    // A missing row and an empty field both give an empty array.
    QByteArray Daten(const QString& where) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "SELECT Daten FROM Dokumente WHERE " + where);
        q.Open();
        return q.IsEmpty() ? QByteArray() : QByteArray::fromStdString(KVFieldBytes(q.Fields()[0]));
    }
    // Scans a colour page and then appends a black-and-white one.
    static ScriptedDialogHost::Answer ScanColourThenBlackAndWhite()
    {
        // The lambda captures nothing, so it stays valid after this function has returned and runs
        // once the scan window is open. The cast to a reference throws if a different dialog
        // arrives under that name.
        return [](QDialog& d) {
            auto& s = dynamic_cast<TfrmScan&>(d);
            EXPECT_TRUE(s.btScan->isVisible());
            EXPECT_FALSE(s.btScanAdd->isVisible());
            EXPECT_FALSE(s.tbHelligkeit->isEnabled()); // the virtual scanner has none
            s.cbAufloesung->setCurrentText("50");
            // Entry 2 of the image type gives the colour page and entry 0 further down the
            // black-and-white one. The stored compressions checked later depend on this order.
            s.cbBildtyp->setCurrentIndex(2);
            s.btScan->click();
            EXPECT_TRUE(s.btScanAdd->isVisible());
            // Black-and-white swaps the controls: the threshold group takes the place of the
            // brightness group.
            s.cbBildtyp->setCurrentIndex(0);
            EXPECT_TRUE(s.gbSchwelle->isVisible());
            EXPECT_FALSE(s.gbHelligkeit->isVisible());
            s.btScanAdd->click();
            s.btFertig->click();
            return int(QDialog::Accepted);
        };
    }
};

// The stored TIFF's compressions, read from a copy in `folder`.
std::vector<int> TiffCompressions(const QByteArray& bytes, const QString& folder)
{
    const QString path = folder + "/check.tif";
    QFile f(path);
    // Opening for writing empties an existing file, so the same name can be used by repeated
    // calls.
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // Closing flushes the buffered bytes; the check below opens the file again by its path and
    // would otherwise read a short file.
    f.close();
    return kvx::test::TiffCompressions(path);
}

TEST_F(DocumentWindowsTest, ScansOfTwoPagesAreStoredAsPdfAndAsTiff)
{
    // Each pass scans and saves in a window of its own, so no pages carry over from PDF to TIF.
    // Both documents stay in the table, which is why two rows are expected after the loop.
    for (const QString format : {"PDF", "TIF"}) {
        SCOPED_TRACE(format.toStdString());
        TfrmDokumentScan scan(nullptr);
        scan.FPID = pid;
        EXPECT_TRUE(scan.lbStatus->text().startsWith(" Scanner: test:"));
        host.Expect("TfrmScan", ScanColourThenBlackAndWhite());
        scan.btScannen->click();
        // This has to stop the test on failure, since the next line reads the second page by
        // index.
        ASSERT_EQ(scan.Pages().size(), 2u);
        EXPECT_TRUE(ui::IsMonoImage(scan.Pages()[1]));
        // isHidden() looks at the button's own state, so it works although the test never calls
        // show() on the window; isVisible() would also depend on the parent.
        EXPECT_FALSE(scan.btSpeichern->isHidden());
        EXPECT_EQ(scan.tabSeiten->count(), 2);
        scan.cbFormat->setCurrentText(format);
        // Saving asks for the document's properties first, and OK there is what lets SaveScan
        // store the pages and return true.
        host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::ClickButton("btnOK"));
        ASSERT_TRUE(scan.SaveScan());
        // The temporary scan file is gone and lay in the private folder.
        EXPECT_FALSE(QFile::exists(KVProg->TMPDir + "/KVX_TMPScan." + format.toLower()));
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente WHERE Bezeichnung='Scan'"), "2");
    const QByteArray pdf = Daten("Typ='PDF'");
    // A PDF names the filter of each image in plain text: DCTDecode stands for JPEG, used for the
    // colour page, and CCITTFaxDecode for fax coding, used for the black-and-white one. Finding
    // both shows that each page kept its own kind of compression.
    EXPECT_TRUE(pdf.contains("/DCTDecode"));
    EXPECT_TRUE(pdf.contains("/CCITTFaxDecode"));
    const QString folder = QString::fromStdString(data.path());
    QFile out(folder + "/scan.pdf");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pdf);
    out.close();
    QPdfDocument doc;
    // Loading the stored bytes with a real PDF reader proves more than the text search above: the
    // document must be well formed and hold both pages.
    ASSERT_EQ(doc.load(out.fileName()), QPdfDocument::Error::None);
    EXPECT_EQ(doc.pageCount(), 2);
    // The list follows the page order, so the colour page comes first with LZW and the mono page
    // second with fax group 4.
    EXPECT_EQ(TiffCompressions(Daten("Typ='TIF'"), folder),
              (std::vector<int>{COMPRESSION_LZW, COMPRESSION_CCITTFAX4}));
}

TEST_F(DocumentWindowsTest, CancelledPropertiesKeepTheScanWindowAndItsPages)
{
    TfrmDokumentScan scan(nullptr);
    scan.FPID = pid;
    host.Expect("TfrmScan", ScanColourThenBlackAndWhite());
    scan.btScannen->click();
    // Cancel in the properties dialog makes SaveScan return false. No row may be written, and both
    // pages must still be there for another attempt.
    host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::ClickButton("btnCancel"));
    EXPECT_FALSE(scan.SaveScan());
    EXPECT_EQ(scan.Pages().size(), 2u);
    EXPECT_EQ(Count("Dokumente"), 0);
    // Rotating page 2 writes it back; undo restores it.
    scan.tabSeiten->setCurrentIndex(1);
    // A quarter turn swaps width and height, so a page of 400 x 600 pixels becomes 600 x 400;
    // transposed() gives that expected size.
    const QSize before = scan.Pages()[1].size();
    // The menu entry is picked by its position, so a new entry placed before it would make this
    // line trigger another tool.
    scan.pmnuTools->actions()[2]->trigger(); // "90 Grad drehen"
    EXPECT_EQ(scan.Pages()[1].size(), before.transposed());
    scan.Undo();
    EXPECT_EQ(scan.Pages()[1].size(), before);
}

TEST_F(DocumentWindowsTest, ImageViewerShowsTabsOnlyForSeveralPages)
{
    QImage one(40, 30, QImage::Format_RGB32);
    one.fill(Qt::red);
    const QString folder = QString::fromStdString(data.path());
    QString error;
    // The same picture written three times gives a file with three pages, which is all the tab
    // check needs.
    ASSERT_TRUE(ui::WriteTiffPages(folder + "/three.tif", {one, one, one}, error));
    QFile tif(folder + "/three.tif");
    ASSERT_TRUE(tif.open(QIODevice::ReadOnly));
    const QByteArray three = tif.readAll();

    host.Expect("TfrmShowImage", [](QDialog& d) {
        auto& v = dynamic_cast<TfrmShowImage&>(d);
        EXPECT_TRUE(v.tabSeiten->isHidden());
        EXPECT_EQ(v.windowTitle(), " Bild");
        return int(QDialog::Accepted);
    });
    QByteArray png;
    {
        QBuffer b(&png);
        // The buffer lives in its own block, so it is closed before the viewer receives the PNG
        // bytes.
        b.open(QIODevice::WriteOnly);
        one.save(&b, "PNG");
    }
    TfrmShowImage single(nullptr);
    EXPECT_TRUE(single.execute(" Bild", png));

    host.Expect("TfrmShowImage", [](QDialog& d) {
        auto& v = dynamic_cast<TfrmShowImage&>(d);
        EXPECT_FALSE(v.tabSeiten->isHidden());
        EXPECT_EQ(v.tabSeiten->count(), 3);
        // Tabs are indexed from 0 but labelled from 1, so index 2 reads "Seite 3".
        EXPECT_EQ(v.tabSeiten->tabText(2), "Seite 3");
        return int(QDialog::Accepted);
    });
    TfrmShowImage multi(nullptr);
    EXPECT_TRUE(multi.execute(" Scan", three));
    // No image: nothing is shown.
    TfrmShowImage none(nullptr);
    // No answer is registered for this call: bytes that are not an image make execute return false
    // before any dialog opens.
    EXPECT_FALSE(none.execute(" leer", "kein Bild"));
}

TEST_F(DocumentWindowsTest, TextListOfAnAddressWithoutTextsHasOneEmptyRow)
{
    host.Expect("TfrmDokumentensammlungPID", [](QDialog& d) {
        auto& l = dynamic_cast<TfrmDokumentensammlungPID&>(d);
        EXPECT_EQ(l.sgDokumente->rowCount(), 1);
        EXPECT_TRUE(l.sgDokumente->isColumnHidden(0));
        return int(QDialog::Accepted);
    });
    TfrmDokumentensammlungPID empty(nullptr);
    // The grid keeps one row even without texts, so accepting with that row must give -1 and not a
    // document id.
    EXPECT_EQ(empty.execute(pid, "Max"), -1);

    // The older text is saved first on purpose of the sort check: the list must show "Neu" in row
    // 0 and "Alt" in row 1, by date and not by order of saving.
    const int older = KVDokumente->SavePMD(-1, pid, rtl::EncodeDate(2024, 1, 2), "x", "Alt", "", "", 0);
    const int newer = KVDokumente->SavePMD(-1, pid, rtl::EncodeDate(2024, 6, 1), "y", "Neu", "", "", 0);
    // The note belongs to the same address but must stay out of the list, which is expected to
    // have two rows and not three.
    KVDokumente->SaveNotiz(-1, pid, "Notiz", "n", "", rtl::Date(), 0, 0);
    host.Expect("TfrmDokumentensammlungPID", [&](QDialog& d) {
        auto& l = dynamic_cast<TfrmDokumentensammlungPID&>(d);
        EXPECT_EQ(l.lbTitel->text(), " Max");
        EXPECT_EQ(l.sgDokumente->rowCount(), 2);
        EXPECT_EQ(l.sgDokumente->item(0, 3)->text(), "Neu");
        EXPECT_EQ(l.sgDokumente->item(0, 2)->text(), "01.06.2024");
        // Selecting row 1 decides the result: execute returns the id of the current row's text,
        // here the older one.
        l.sgDokumente->setCurrentCell(1, 2);
        return int(QDialog::Accepted);
    });
    TfrmDokumentensammlungPID list(nullptr);
    EXPECT_EQ(list.execute(pid, "Max"), older);
    // With equal ids the check above could not tell which row was returned.
    EXPECT_NE(older, newer);
}

TEST_F(DocumentWindowsTest, MailGoesToXdgEmailWithEveryPart)
{
    kvx::test::MailStub mail(QString::fromStdString(data.path()));
    // The empty subject yields no option at all, and of the attachments only /tmp/a.pdf is
    // expected in the arguments. The address comes last, without an option in front of it.
    const int result = SendMailFromList(nullptr, {"to=max@example.org", "subject=", "body=Herr\r\nMax Muster\r\n",
                                                  "attachment0=/tmp/a.pdf", "attachment1=", "attachment2=/tmp/c"});
    EXPECT_EQ(result, 0);
    // Each line ends with one break: xdg-email makes it CR LF in the mailto text.
    EXPECT_EQ(mail.Arguments(), "--utf8\n--body\nHerr\nMax Muster\n\n--attach\n/tmp/a.pdf\nmax@example.org\n");
}

// A hand-over that fails is never silent: without a mail program (xdg-email
// missing, or finding no program) the user is told so with the address to
// write to; another failure of the mail program gives the error message.
TEST_F(DocumentWindowsTest, AFailedMailHandOverIsToldInGerman)
{
    const QString folder = QString::fromStdString(data.path());
    const ScriptedDialogHost::Answer noProgram =
        Message("E-Mail kann nicht übergeben werden", "kein E-Mail-Programm gestartet werden");
    {
        // The stub ends with the given code 3, and both ways of sending return it unchanged after
        // telling the user.
        kvx::test::MailStub mail(folder + "/ohne", 3);
        host.Expect("TaskDialog", noProgram);
        EXPECT_EQ(SendMailFromList(nullptr, {"to=max@example.org", "body=Hallo"}), 3);
        host.Expect("TaskDialog", Message("E-Mail kann nicht übergeben werden", "<b>x@y.de</b>"));
        EXPECT_EQ(SendMail("Post", "Text", QString(), true, "x@y.de"), 3);
    }
    {
        kvx::test::MailStub mail(folder + "/fehlt");
        // With the program gone there is no exit code to pass on, so the result is -1, while the
        // message is the same as for code 3.
        mail.RemoveMailProgram();
        host.Expect("TaskDialog", noProgram);
        EXPECT_EQ(SendMailFromList(nullptr, {"to=x@y.de"}), -1);
        host.Expect("TaskDialog", noProgram);
        EXPECT_EQ(SendMail("Post", "Text", QString(), true, "x@y.de"), -1);
    }
    {
        kvx::test::MailStub mail(folder + "/fehler", 4);
        // For code 4 the two functions use different dialogs: SendMailFromList shows a MessageBox
        // and SendMail a TaskDialog, so each needs its own expectation.
        host.Expect("MessageBox", Box({"Fehler beim Sender der E-Mail"}));
        EXPECT_EQ(SendMailFromList(nullptr, {"to=x@y.de"}), 4);
        host.Expect("TaskDialog", Message("", "Fehler beim Sendern der E-Mail (4."));
        EXPECT_EQ(SendMail("Post", "Text", QString(), true, "x@y.de"), 4);
    }
    // Return codes alone would not prove that the user was told; no answer left over means that
    // each expected message did appear.
    EXPECT_EQ(host.Pending(), 0u);
}

} // namespace
