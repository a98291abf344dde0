// The address book's report preview on an open book: the report variables
// over real rows, the status bar and page deletion, check boxes as radio
// groups, the text dialog and its effect on the PDF, the selection-list
// print, and every built-in template prepared and read back as PDF.
#include "platform/rtl/Clock.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/data/KVAdressbuch.h"
#include "program/reports/KVReportVariables.h"
#include "program/reports/fFREditTextfeld.h"
#include "program/reports/fKVPreviewFR.h"
#include "program/settings/fKVAuswahldatenDBPrint.h"
#include "tests/app/AddressBookFixture.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

using kvx::test::AddressBookTest;
using ui::ScriptedDialogHost;

namespace {

// Fixture for tests that need an open book. SetUp creates the global KVAdressbuch, opens the book
// "Berichte", stops the clock at 4 March 2025, 10:00, and puts a recorder in place of the process
// launcher. A test then opens rows with Open, queues its dialog answers on host, calls a preview's
// execute, and checks the outcome through the status bar, the prepared pages or the text of the
// exported PDF. Answers have to be queued before the call that shows the dialog, because that call
// returns only after the dialog has closed.
struct ReportPreviewTest : AddressBookTest {
    // Arguments of the launcher calls, appended flat in call order. Comparing the whole list also
    // proves that nothing else was started.
    QStringList opened;
    void SetUp() override
    {
        AddressBookTest::SetUp();
        KVAdressbuch = std::make_unique<TKVAdressbuch>();
        // A failed open leaves SetUp here, so clock and launcher stay as they were. GoogleTest
        // then skips the test body but still runs TearDown, which therefore has to cope with a
        // half-finished setup.
        ASSERT_TRUE(OpenBook("Berichte"));
        // The fixed date is what lets tests expect literal text such as "04.03.2025" for Datum and
        // "03" for monat.
        rtl::SetClock(rtl::EncodeDate(2025, 3, 4) + rtl::EncodeTime(10, 0, 0, 0));
        ui::InstallProcessLauncher([this](const QString&, const QStringList& args) {
            opened << args;
            return true;
        });
    }
    void TearDown() override
    {
        // The installed lambda holds this fixture's address, so it has to be gone before the
        // fixture is destroyed. The report values below are globals and would otherwise carry over
        // into the next test.
        ui::InstallProcessLauncher(nullptr);
        rtl::ResetClock();
        ReportTitle.clear();
        ReportSubtitle.clear();
        ReportYear = 0;
        KVAdressbuch.reset();
        AddressBookTest::TearDown();
    }
    QString File(const std::string& name) const { return QString::fromStdString(data.file(name)); }
    // Opens a statement on the print query.
    TQUELDAQuery& Open(const QString& sql)
    {
        // There is one print query for the whole module, so each call replaces the rows of the one
        // before. References from earlier calls name the same object and see the new rows.
        TQUELDAQuery& q = *module->QYPrint;
        q.Close();
        KVQuerySetSQL(q, sql);
        q.Open();
        return q;
    }
    // One document row; the text goes through a parameter (column Daten is a BLOB).
    void AddDocument(int pid, const QString& typ, const QString& title, const QString& text,
                     const QString& remark = {}, const QString& datumE = {})
    {
        // Inserts run on Qy, so a statement open on QYPrint is not closed by adding a document.
        TQUELDAQuery& q = *module->Qy;
        q.Close();
        KVQuerySetSQL(q, "INSERT INTO Dokumente (PID, Typ, Bezeichnung, Daten, Bemerkung, DatumE) VALUES "
                         "(:PID, :Typ, :Bezeichnung, :Daten, :Bemerkung, :DatumE)");
        KVQueryParam(q, "PID")->SetAsInteger(pid);
        KVQueryParam(q, "Typ")->SetAsString(typ.toStdString());
        KVQueryParam(q, "Bezeichnung")->SetAsString(title.toStdString());
        KVQueryParam(q, "Daten")->SetAsString(text.toStdString());
        KVQueryParam(q, "Bemerkung")->SetAsString(remark.toStdString());
        // An empty date is stored as NULL, not as a date value. Any other text has to be in
        // year-month-day form: "2025-02-01" is later printed as 01.02.2025.
        if (datumE.isEmpty())
            KVQueryParam(q, "DatumE")->Clear();
        else
            KVQueryParam(q, "DatumE")->SetAsDate(ui::FromQDate(QDate::fromString(datumE, "yyyy-MM-dd")));
        q.ExecSQL();
        q.Close();
    }
    QString Var(const QString& name, data::TDataSet* ds) { return GetReportVariable(name, ds).value_or("<none>"); }
    // The answer that saves the PDF of a shown preview as `file`.
    ScriptedDialogHost::Answer SavePdfAs(const QString& file, QString* proposed = nullptr)
    {
        // The file name is copied into the answer, but proposed is kept as a bare pointer, so the
        // caller's string has to live until the dialog has run. The cast to a reference throws if
        // some other kind of dialog turns up.
        return [file, proposed](QDialog& d) {
            auto& fd = dynamic_cast<QFileDialog&>(d);
            // Read before selectFile, which replaces the name the program had suggested.
            if (proposed)
                *proposed = fd.selectedFiles().value(0);
            fd.selectFile(file);
            return int(QDialog::Accepted);
        };
    }
    static QString PdfText(const QString& file, int* pages = nullptr, QString* title = nullptr)
    {
        QPdfDocument pdf;
        // On a file that does not load, pages and title keep the caller's values. A caller that
        // starts pages at 0 can thus tell a failed export from a PDF with little text.
        if (pdf.load(file) != QPdfDocument::Error::None)
            return "<unreadable>";
        QString all;
        // The pages are joined into one string, so a search finds a text on whichever page it
        // landed.
        for (int i = 0; i < pdf.pageCount(); ++i)
            all += pdf.getAllText(i).text() + "\n";
        if (pages)
            *pages = pdf.pageCount();
        if (title)
            *title = pdf.metaData(QPdfDocument::MetaDataField::Title).toString();
        return all;
    }
};

TEST_F(ReportPreviewTest, AddressVariables)
{
    // Geburtstag and the telephone columns are left out on purpose: the checks below need them
    // NULL.
    Run("INSERT INTO Adressen (ID, Anrede, Name1, Name2, Strasse, HausNr, PLZ, Ort, Ortsteil) VALUES "
        "('Beispiel', 'Frau', 'Erika Beispiel', 'c/o Firma', 'Ringweg', '7a', '50667', 'Köln', 'Deutz')");
    TQUELDAQuery& q = Open("SELECT * FROM Adressen");
    // The postal address leaves the district out; Adressdaten below appends it to the town as "
    // OT Deutz".
    EXPECT_EQ(Var("Adresse.Postanschrift", &q), "Frau\nErika Beispiel\nc/o Firma\nRingweg 7a\n50667 Köln");
    EXPECT_EQ(Var("Adresse.Adresse", &q), Var("Adresse.Postanschrift", &q));
    EXPECT_TRUE(Var("Adresse.Adressdaten", &q).endsWith("50667 Köln  OT Deutz")) << Var("Adresse.Adressdaten", &q).toStdString();
    EXPECT_EQ(Var("Adresse.Name1", &q), "Erika Beispiel");
    EXPECT_EQ(Var("Adresse.NAME1", &q), "Erika Beispiel");
    // Case is ignored in the field part, as NAME1 above shows, but not in the group part. With
    // value_or("") this check accepts both an unknown name and an empty answer.
    EXPECT_EQ(GetReportVariable("adresse.Name1", &q).value_or(""), "");
    // A NULL birthday read as a date becomes day zero of the date type, 30.12.1899. Geburtstag, on
    // the next line, prints the same missing value as empty.
    EXPECT_EQ(Var("Adresse.Geburtsdatum", &q), "30.12.1899");
    EXPECT_EQ(Var("Adresse.Geburtstag", &q), "");
    EXPECT_EQ(Var("Adresse.Kurzbezeichnung", &q), "Beispiel");
    EXPECT_EQ(Var("Adresse.Unbekannt", &q), "");
    EXPECT_EQ(Var("Adresse.Adressbucheintrag", &q), "<B>Beispiel</B>\nErika Beispiel\nc/o Firma\nRingweg 7a\n50667 Köln  OT Deutz");

    Run("UPDATE Adressen SET Telefon2 = '2', Email = 'x@y.de', Name1 = 'Beispiel'");
    // The open query still holds the rows from before the UPDATE; reopening it runs the statement
    // again.
    q.Close();
    q.Open();
    // The 2 is the stored number, not the column's index: the label "Tel. " is followed by the
    // value of Telefon2. The empty Telefon1 leaves neither a label nor a blank line.
    EXPECT_EQ(Var("Adresse.TelFaxMail", &q), "Tel. 2\nx@y.de");
    EXPECT_EQ(Var("Adresse.Telefon", &q), "Tel. 2");
    // Name1 equal to the designation: the designation in bold, then Name2.
    EXPECT_TRUE(Var("Adresse.Adressbucheintrag", &q).startsWith("<B>Beispiel</B>\nc/o Firma\n"));

    // Plain names, the owner, the report values.
    KVAdressbuch->Bezeichnung = "Verein";
    KVAdressbuch->BriefAdresszeile = "Verein • Weg 1";
    ReportTitle = "Titel";
    ReportYear = 2025;
    FilterBeschreibung = "- Auswahl -";
    // Three kinds of miss are told apart here: an unknown field of the group Adressbuch is empty,
    // while an unknown plain name and an unknown group have no answer at all. The entries monat
    // and absenderadresszeile are in lower case to show that these names ignore case.
    const std::pair<const char*, const char*> plain[] = {
        {"Datum", "04.03.2025"},       {"Jahr", "2025"},          {"monat", "03"},
        {"PDatenbank", "Berichte"},    {"Adressbuch.Titel", "Verein"}, {"Adressbuch.absenderadresszeile", "Verein • Weg 1"},
        {"Adressbuch.Fehlt", ""},      {"Auswahl.Titel", "Titel"}, {"Auswahl.Jahr", "2025"},
        {"Auswahl.Filter", "- Auswahl -"}, {"Unbekannt", "<none>"},   {"Gruppe.Feld", "<none>"}};
    for (const auto& [name, answer] : plain)
        EXPECT_EQ(Var(name, &q), answer) << name;

    // A birthday calendar's statement: the columns it lacks print empty.
    TQUELDAQuery& cal = Open("SELECT ID, 3 AS GebMonat, 40 AS GebInKalenderjahr FROM Adressen");
    EXPECT_EQ(Var("Adresse.Name1", &cal), "");
    EXPECT_EQ(Var("Adresse.Postanschrift", &cal), "");
    // The month name is derived from the number in GebMonat, so 3 gives März. The age column is
    // printed as an ordinal in brackets, 40 as "(40.)".
    EXPECT_EQ(Var("Adresse.GebMonatName", &cal), "März");
    EXPECT_EQ(Var("Adresse.GebInKalenderjahr", &cal), "(40.)");
    // A report year of -1 suppresses the age, although the column still holds 40.
    ReportYear = -1;
    EXPECT_EQ(Var("Adresse.GebInKalenderjahr", &cal), "");
}

// The address block of the labels: street and town each on a line of their
// own, whatever lines before them are empty.
TEST_F(ReportPreviewTest, AddressBlockKeepsStreetAndTownOnTheirLines)
{
    // Each case leaves out different parts, and block is the exact result. With "X" and "Köln"
    // alone the answer is "X\nKöln": a missing house number leaves no blank behind the street, and
    // a missing postcode none before the town. A line with no parts at all disappears, so the last
    // case yields an empty string.
    const struct {
        const char *name1, *strasse, *hausnr, *plz, *ort, *block;
    } cases[] = {
        {"Erika", "Ringweg", "7a", "50667", "Köln", "Erika\nRingweg 7a\n50667 Köln"},
        {"", "X", "", "", "Köln", "X\nKöln"},
        {"", "Ringweg", "7a", "50667", "Köln", "Ringweg 7a\n50667 Köln"},
        {"Erika", "", "", "", "Köln", "Erika\nKöln"},
        {"Erika", "Ringweg", "", "50667", "", "Erika\nRingweg\n50667"},
        {"", "", "7a", "", "", "7a"},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        // The row of the previous case has to go, since the SELECT below has no condition and the
        // variables read the current row.
        Run("DELETE FROM Adressen");
        // One arg call with all five values substitutes them in a single pass, so a percent sign
        // in a value would not be taken for a placeholder.
        Run(QString("INSERT INTO Adressen (ID, Name1, Strasse, HausNr, PLZ, Ort) VALUES ('A', '%1', '%2', '%3', '%4', '%5')")
                .arg(QString::fromUtf8(c.name1), QString::fromUtf8(c.strasse), QString::fromUtf8(c.hausnr),
                     QString::fromUtf8(c.plz), QString::fromUtf8(c.ort)));
        TQUELDAQuery& q = Open("SELECT * FROM Adressen");
        EXPECT_EQ(Var("Adresse.Postanschrift", &q), QString::fromUtf8(c.block));
        q.Close();
    }
}

TEST_F(ReportPreviewTest, DocumentVariables)
{
    AddDocument(7, "NOTIZ", "Anruf", "Bitte zurückrufen", "wichtig", "2025-02-01");
    AddDocument(7, "PDF", "Scan", "%PDF");
    // Sorting by ID is meant to bring the note first and the PDF second, the order of insertion;
    // the Next below relies on it.
    TQUELDAQuery& q = Open("SELECT * FROM Dokumente ORDER BY ID");
    EXPECT_EQ(Var("Dokument.Titel", &q), "Anruf");
    EXPECT_EQ(Var("Dokument.Text", &q), "Bitte zurückrufen");
    // Daten puts the remark and a blank before the text, whereas Text above gives the text alone.
    EXPECT_EQ(Var("Dokument.Daten", &q), "wichtig Bitte zurückrufen");
    EXPECT_EQ(Var("Dokument.DatumE", &q), "01.02.2025");
    EXPECT_EQ(Var("Dokument.DatumV", &q), "");
    EXPECT_EQ(Var("Dokument.PIDBezeichnung", &q), "");   // not a column here
    q.Next();
    // For a row of type PDF the variable names the type in brackets instead of printing the stored
    // bytes, here "%PDF".
    EXPECT_EQ(Var("Dokument.Text", &q), "(PDF)");
}

TEST_F(ReportPreviewTest, StatusPagesAndDeletion)
{
    // The number is padded to three digits, "Adresse 000" to "Adresse 099", so that sorting by the
    // text ID gives numerical order. A hundred rows fill the three pages expected below.
    for (int i = 0; i < 100; ++i)
        AddAddress(QString("Adresse %1").arg(i, 3, 10, QChar('0')), "50667", "Köln");
    TQUELDAQuery& q = Open("SELECT * FROM Adressen ORDER BY ID");
    // Inspect runs the checks inside the open window, then the second answer closes it so that
    // execute can return.
    host.Expect("TfrmPreviewFR", ScriptedDialogHost::Inspect(
                                     [](QDialog& d) {
                                         auto& f = As<TfrmPreviewFR>(d);
                                         EXPECT_EQ(f.FormularArt, TFormularArt::faListe);
                                         EXPECT_EQ(f.StatusBar1->Text(0), " 3  Seiten");
                                         EXPECT_EQ(f.StatusBar1->Text(1), "Telefonliste");
                                         EXPECT_EQ(f.frxPreview1->FrameColor(), QColor(Qt::red));
                                         // ASSERT_TRUE leaves only this lambda, which has to
                                         // return void for it to compile. Without the check,
                                         // trigger on a disabled action would do nothing and the
                                         // page count would fail with no hint of the reason.
                                         ASSERT_TRUE(f.frxPreview1->DeletePageAction()->isEnabled());
                                         f.frxPreview1->DeletePageAction()->trigger();
                                         EXPECT_EQ(f.StatusBar1->Text(0), " 2  Seiten");
                                     },
                                     ScriptedDialogHost::ClickButton("btClose")));
    TfrmPreviewFR list;
    EXPECT_TRUE(list.execute("Telefonliste", QString(), &q, "FR3_Telefonliste"));

    // This reopens the shared print query, so q also stands on this single row from here on.
    TQUELDAQuery& one = Open("SELECT * FROM Adressen WHERE ID = 'Adresse 001'");
    host.Expect("TfrmPreviewFR", ScriptedDialogHost::Inspect(
                                     [](QDialog& d) {
                                         auto& f = As<TfrmPreviewFR>(d);
                                         EXPECT_EQ(f.StatusBar1->Text(0), " 1  Seite");
                                         // With an empty title the caption comes from the resource
                                         // name: the prefix "FR3_" is dropped and underscores
                                         // become blanks.
                                         EXPECT_EQ(f.StatusBar1->Text(1), "Organisationsliste quer");
                                         EXPECT_EQ(f.frxPreview1->FrameColor(), QColor(0, 0, 128));
                                         // The only page left cannot be deleted, so the prepared
                                         // report never becomes empty through this action.
                                         EXPECT_FALSE(f.frxPreview1->DeletePageAction()->isEnabled());
                                     },
                                     ScriptedDialogHost::PressKey(Qt::Key_Escape)));
    TfrmPreviewFR single;
    EXPECT_TRUE(single.execute("", QString(), &one, "FR3_Organisationsliste_quer"));
    // Resource names without regard to case.
    host.Expect("TfrmPreviewFR", ScriptedDialogHost::Inspect(
                                     [](QDialog& d) { EXPECT_EQ(As<TfrmPreviewFR>(d).StatusBar1->Text(1), "fr3 telefonliste"); },
                                     ScriptedDialogHost::Reject()));
    TfrmPreviewFR lower;
    // The template is found in spite of the lower case, but the prefix is only removed in its
    // exact spelling. The caption therefore reads "fr3 telefonliste", prefix included.
    EXPECT_TRUE(lower.execute("", QString(), &one, "fr3_telefonliste"));

    // No file and no resource: nothing shown; an unknown resource and a
    // template that cannot be read are errors to the caller.
    TfrmPreviewFR none;
    // The missing file is no error here: execute reports it by returning false, and no answer is
    // queued because no window may appear.
    EXPECT_FALSE(none.execute("", File("fehlt.xml"), &q, ""));
    TfrmPreviewFR unknown;
    EXPECT_THROW(unknown.execute("", QString(), &q, "FR3_Gibtesnicht"), rtl::Exception);
    kvx::test::writeFile(data.file("kaputt.xml"), "<report><band type='data'");
    TfrmPreviewFR broken;
    // The file exists, so it is chosen over the resource, and its broken XML is reported. There is
    // no silent fallback to the valid template passed as the last argument.
    EXPECT_THROW(broken.execute("", File("kaputt.xml"), &q, "FR3_Telefonliste"), rtl::Exception);
}

// A form of our own: check boxes A and B (Tag 1, A checked), C (no tag),
// and the text "Memo12" holding a, CR LF, b.
const char* kCheckBoxForm = R"(<report name="Formular">
  <band type="pageheader" height="40">
    <checkbox name="A" left="10" top="5" width="5" height="5" tag="1" checked="true"/>
    <checkbox name="B" left="20" top="5" width="5" height="5" tag="1"/>
    <checkbox name="C" left="30" top="5" width="5" height="5"/>
    <text name="Memo12" left="10" top="20" width="80" height="10">a&#13;&#10;b</text>
  </band></report>)";

TEST_F(ReportPreviewTest, CheckBoxesAndTextEditsLiveInThePreparedPagesOnly)
{
    kvx::test::writeFile(data.file("form.xml"), kCheckBoxForm);
    const QString pdf = File("form.pdf");
    // Names of the ticked boxes on the first page, joined in the order of the page's objects, so
    // "BC" means B and C are ticked and A is not.
    auto checked = [](TfrmPreviewFR& f) {
        QString out;
        for (const auto& o : f.Pages().pages[0].objects)
            if (o.view.kind == report::ViewKind::CheckBox && o.view.checked)
                out += o.view.name;
        return out;
    };
    host.Expect("TfrmPreviewFR",
                [&](QDialog& d) {
                    auto& f = As<TfrmPreviewFR>(d);
                    EXPECT_EQ(f.FormularArt, TFormularArt::faFormular);
                    // execute gets no data set below, and a report without one is treated as a
                    // form.
                    EXPECT_EQ(f.AMasterData, nullptr);
                    // The click points match the template's positions shifted by 10 both ways. B
                    // spans 20 to 25 across and 5 to 10 down, so 32 and 17 fall at 22 and 7.
                    // Likewise 42 reaches C at 32, and 30 and 35 reach the text at 20 and 25.
                    // Ticking B also clears A, which shares its tag 1.
                    f.frxPreview1->ClickAt(0, {32, 17}, Qt::NoModifier);   // B
                    EXPECT_EQ(checked(f), "B");
                    f.frxPreview1->ClickAt(0, {42, 17}, Qt::NoModifier);   // C: no group
                    EXPECT_EQ(checked(f), "BC");
                    // Unlike ordinary radio buttons, a group may end up with nothing ticked: a
                    // second click on B clears it and does not bring A back. C has no tag and
                    // keeps its tick.
                    f.frxPreview1->ClickAt(0, {32, 17}, Qt::NoModifier);   // B again: none of the group
                    EXPECT_EQ(checked(f), "C");
                    f.frxPreview1->ClickAt(0, {30, 35}, Qt::NoModifier);               // plain click: nothing
                    // The modifier has to be Ctrl alone; Ctrl with Shift does not open the editor.
                    // No answer for the text dialog is queued yet at this point.
                    f.frxPreview1->ClickAt(0, {30, 35}, Qt::ControlModifier | Qt::ShiftModifier); // nothing
                    // Queued from within the running preview, because the editor opens on top of
                    // it during the ClickAt further down.
                    host.Expect("TfrmFREditTextfeld", ScriptedDialogHost::Inspect(
                                                          [](QDialog& e) {
                                                              auto& t = As<TfrmFREditTextfeld>(e);
                                                              EXPECT_EQ(t.lbTextfeld->text(), "Textfeld:  M12");
                                                              EXPECT_EQ(t.eMemo->toPlainText(), "ab");
                                                              t.eMemo->setPlainText("neu");
                                                          },
                                                          ScriptedDialogHost::ClickButton("btOK")));
                    // Returns only after the text dialog has closed, so the changed page can be
                    // checked on the next line.
                    f.frxPreview1->ClickAt(0, {30, 35}, Qt::ControlModifier);
                    EXPECT_EQ(f.Pages().PageTexts(0), QStringList{"neu"});
                    host.Expect("dlgPDFExport", SavePdfAs(pdf));
                    f.btPDF->click();
                    return f.result();
                });
    TfrmPreviewFR form;
    EXPECT_TRUE(form.execute("", File("form.xml"), nullptr, ""));
    EXPECT_TRUE(PdfText(pdf).contains("neu"));
    // The export hands the finished PDF to the desktop, once and with the path as its only
    // argument.
    EXPECT_EQ(opened, QStringList{pdf});

    // The template is unchanged: the next load shows the old text.
    host.Expect("TfrmPreviewFR", ScriptedDialogHost::Inspect(
                                     [&](QDialog& d) {
                                         auto& f = As<TfrmPreviewFR>(d);
                                         // The form is loaded again from the file, so both the
                                         // edit to "neu" and the clicks on the boxes are gone.
                                         EXPECT_EQ(f.Pages().PageTexts(0), QStringList{"a\r\nb"});
                                         EXPECT_EQ(checked(f), "A");
                                         // The right-hand buttons keep to the right edge.
                                         f.showNormal();
                                         // The size is set after showNormal, since a maximised
                                         // window would not keep it; processEvents then lets the
                                         // resize reach the buttons before they are measured.
                                         f.resize(1000, 700);
                                         QApplication::processEvents();
                                         auto right = [](QWidget* w) { return w->x() + w->width(); };
                                         // The positions are checked as a chain from the right
                                         // edge inwards: 5 to the panel's edge, 2 between the zoom
                                         // buttons, and 5 before the edit button. Moving one
                                         // button thus shifts those to its left.
                                         EXPECT_EQ(right(f.btZoomGanz), f.pnTop->width() - 5);
                                         EXPECT_EQ(right(f.btZoomBreite), f.btZoomGanz->x() - 2);
                                         EXPECT_EQ(right(f.btZoom100), f.btZoomBreite->x() - 2);
                                         EXPECT_EQ(right(f.btEditMode), f.btZoom100->x() - 5);
                                         // Edit mode: a plain click edits, after the notice.
                                         host.Expect("TaskDialog", ScriptedDialogHost::Accept());
                                         f.btEditMode->click();
                                         host.Expect("TfrmFREditTextfeld", ScriptedDialogHost::ClickButton("btCancel"));
                                         // The same plain click did nothing in the first preview.
                                         // Now it opens the editor, which is cancelled.
                                         f.frxPreview1->ClickAt(0, {30, 35}, Qt::NoModifier);
                                     },
                                     ScriptedDialogHost::ClickButton("btClose")));
    TfrmPreviewFR again;
    EXPECT_TRUE(again.execute("", File("form.xml"), nullptr, "FR3_Telefonliste"));   // the file wins
    // Zero pending answers prove that each queued dialog really appeared, including the notice and
    // the editor opened in edit mode.
    EXPECT_EQ(host.Pending(), 0u);

    // No designer: an existing template opens with the desktop's program.
    opened.clear();
    TfrmPreviewFR::executeEdit(File("fehlt.xml"));
    TfrmPreviewFR::executeEdit(File("form.xml"));
    EXPECT_EQ(opened, QStringList{File("form.xml")});
}

TEST_F(ReportPreviewTest, SelectionListPrintWritesItsPdf)
{
    // An entry of the category DATEI, which the list must leave out; the name and its value are
    // both searched for in the PDF below.
    KVOptions->WriteDBString("DATEI", "PWAdmin", "geheim");
    KVOptions->WriteDBString("ADRESSBUCH", "Name1", "Verein");
    KVOptions->WriteDBBool("PROGRAMM", "Geburtstagshinweis", true);
    const QString pdf = File("Einstellungen.pdf");
    QString proposed;
    // Counted after the three writes and with DATEI excluded, so it is the number of entries the
    // window has to show in its status bar.
    const int rows = IntOf("SELECT COUNT(*) FROM Einstellungen WHERE UPPER(Kategorie) <> 'DATEI'");
    host.Expect("TfrmKVAuswahldatenDBPrint", ScriptedDialogHost::Inspect(
                                                 [&](QDialog& d) {
                                                     auto& f = As<TfrmKVAuswahldatenDBPrint>(d);
                                                     EXPECT_EQ(f.StatusBar1->Text(0), "");
                                                     EXPECT_EQ(f.StatusBar1->Text(1), QString::number(rows) + " Einträge");
                                                     host.Expect("dlgPDFExport", SavePdfAs(pdf, &proposed));
                                                     f.btPDF->click();
                                                 },
                                                 [](QDialog& d) { return d.result(); }));
    // A null category prints the entries of the other categories together. Passing "PROGRAMM"
    // further down limits the list to that one, which is why "Verein" is then missing.
    EXPECT_TRUE(KVOptions->AuswahldatenPrint(QString()));
    EXPECT_TRUE(proposed.endsWith("/Einstellungen.pdf")) << proposed.toStdString();
    QString title;
    int pages = 0;
    const QString text = PdfText(pdf, &pages, &title);
    EXPECT_EQ(title, "Einstellungen");
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(text.contains("Nr. / Kürzel")) << text.toStdString();
    EXPECT_TRUE(text.contains("Seite 1 von 1"));
    EXPECT_TRUE(text.contains("Verein"));
    EXPECT_TRUE(text.contains("04.03.2025"));
    EXPECT_FALSE(text.contains("PWAdmin"));
    EXPECT_FALSE(text.contains("geheim"));

    // "Drucken": the print dialog, then the pages on the chosen printer
    // (here a PDF file); the window closes.
    const QString printed = File("gedruckt.pdf");
    host.Expect("TfrmKVAuswahldatenDBPrint", [&](QDialog& d) {
        auto& f = As<TfrmKVAuswahldatenDBPrint>(d);
        // The print dialog opens while btPrint->click() is running, so its answer is queued first.
        // Redirecting the dialog's own printer to a PDF file needs no real printer and leaves a
        // result that PdfText can read.
        host.Expect("dlgPrint", [&](QDialog& p) {
            QPrinter* printer = dynamic_cast<QPrintDialog&>(p).printer();
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(printed);
            return int(QDialog::Accepted);
        });
        f.btPrint->click();
        return f.result();
    });
    EXPECT_TRUE(KVOptions->AuswahldatenPrint("PROGRAMM"));
    const QString list = PdfText(printed);
    EXPECT_TRUE(list.contains("Geburtstagshinweis")) << list.toStdString();
    EXPECT_FALSE(list.contains("Verein"));
}

// Every built-in template over a small sample book: dialog pages accepted
// with their presets, the report prepared, its PDF read back.
TEST_F(ReportPreviewTest, EveryTemplatePreparesOverASampleBook)
{
    Run("INSERT INTO Adressen (ID, Anrede, Name1, Strasse, HausNr, PLZ, Ort, Kategorie, Telefon1, Email, Geburtstag) VALUES "
        "('Beispiel, Erika', 'Frau', 'Erika Beispiel', 'Ringweg', '7a', '50667', 'Köln', 'Chor', '0221 1', "
        "'erika@example.de', '1985-05-17')");
    Run("INSERT INTO Adressen (ID, Name1, PLZ, Ort, Kategorie, Geburtstag) VALUES "
        "('Muster GmbH', 'Muster GmbH', '80331', 'München', 'Firma', '1990-11-02')");
    // Neither category nor birthday: this row takes the templates through NULL in the grouping and
    // date columns.
    Run("INSERT INTO Adressen (ID, Name1, PLZ, Ort) VALUES ('Zeta', 'Zeta', '10115', 'Berlin')");
    AddDocument(1, "NOTIZ", "Telefonnotiz", "Rückruf am Montag", "", "2025-02-01");
    KVAdressbuch->Bezeichnung = "Chorverein";
    KVAdressbuch->Name1 = "Chorverein Köln";
    KVAdressbuch->BriefAdresszeile = "Chorverein • Domplatz 1 • 50667 Köln";
    ReportTitle = "Mitglieder";
    ReportYear = 2025;
    // One statement serves all the address templates, so the category appears under two further
    // names and the birthday is split into its parts. The age is counted from a literal 2025,
    // which has to agree with ReportYear: 2025 - 1985 gives 40, the "(40.)" expected in the
    // monthly calendar.
    const QString addresses =
        "SELECT *, Kategorie AS Gruppe, Kategorie AS Adressgruppe, EXTRACT(MONTH FROM Geburtstag) AS GebMonat, "
        "EXTRACT(YEAR FROM Geburtstag) AS GebJahr, EXTRACT(DAY FROM Geburtstag) AS GebTag, "
        "2025 - EXTRACT(YEAR FROM Geburtstag) AS GebInKalenderjahr FROM Adressen ORDER BY Kategorie, ID";
    const QString documents = "SELECT * FROM Dokumente ORDER BY ID";
    // The flag dialog marks templates that ask for input before the preview, and documents selects
    // the statement over Dokumente instead of the addresses. The texts in expected need only occur
    // somewhere in the PDF, in any order.
    const struct {
        const char* name;
        bool dialog;
        bool documents;
        QStringList expected;
    } cases[] = {
        {"FR3_Adressbuch_Karteikarte", false, false, {"Chorverein", "Beispiel, Erika", "Ringweg 7a", "erika@example.de"}},
        {"FR3_Adressenliste", false, false, {"Chorverein", "Frau", "Tel. 0221 1", "Seite 1 von 1"}},
        {"FR3_Telefonliste", false, false, {"Tel. 0221 1", "München"}},
        {"FR3_EMailliste", false, false, {"erika@example.de", "Berlin"}},
        {"FR3_Checkliste", true, false, {"Checkliste", "3.", "Zeta", "E"}},
        {"FR3_Organisationsliste", true, false, {"Organisationsliste", "Muster GmbH"}},
        {"FR3_Organisationsliste_quer", false, false, {"Organisationsliste", "Zeta", "Seite 1 von 1"}},
        {"FR3_Anwesenheitsliste", true, false, {"Anwesenheitsliste", "04.03.2025", "Zeta"}},
        {"FR3_Teilnehmerliste_Wochentage", true, false, {"Teilnehmerliste", "04.03.2025", "Mo", "Zeta"}},
        {"FR3_Adressetiketten89x36mm_Etikettendrucker", false, false, {"Chorverein", "50667 Köln"}},
        {"FR3_Adressetiketten97x426mm_DINA4Bogen", false, false, {"Domplatz", "80331 München"}},
        {"FR3_Adressverzeichnis", false, false, {"Chor", "Firma", "Beispiel, Erika", "Erika Beispiel", "Berichte"}},
        {"FR3_Adressgruppen", false, false, {"Mitglieder", "Firma", "München"}},
        {"FR3_Geburtstagskalender_Monat", false, false, {"Mitglieder", "Mai", "November", "(40.)"}},
        {"FR3_Geburtstagskalender_Geburtsjahr", false, false, {"1985", "17.5.", "Muster GmbH"}},
        {"FR3_Liste_DokumentensammlungPID", false, true, {"Chorverein Köln", "Telefonnotiz", "Rückruf am Montag"}},
        {"FR3_Liste_Dokumentensammlung", false, true, {"Telefonnotiz", "01.02.2025"}},
        {"FR3_Liste_DokumentensammlungText", false, true, {"Rückruf am Montag"}},
        {"FR3_Aktennotiz", false, true, {"Aktennotiz", "Telefonnotiz", "Rückruf am Montag", "Berichte"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQUELDAQuery& q = Open(c.documents ? documents : addresses);
        // Each template writes to a file of its own, so a failed export cannot be hidden by the
        // PDF of the case before.
        const QString pdf = File(std::string(c.name) + ".pdf");
        if (c.dialog)
            host.Expect("DialogPage1", ScriptedDialogHost::ClickButton("btOK"));
        // Queued after the dialog page, matching the order in which the two windows appear.
        host.Expect("TfrmPreviewFR", [&](QDialog& d) {
            auto& f = As<TfrmPreviewFR>(d);
            EXPECT_EQ(f.FormularArt, c.documents ? TFormularArt::faDokumente : TFormularArt::faListe);
            host.Expect("dlgPDFExport", SavePdfAs(pdf));
            f.btPDF->click();
            return f.result();
        });
        TfrmPreviewFR preview;
        EXPECT_TRUE(preview.execute(c.name, QString(), &q, c.name));
        int pages = 0;
        const QString text = PdfText(pdf, &pages);
        // This catches an export that failed: PdfText would leave pages at 0, and its
        // "<unreadable>" would pass the bracket check below.
        EXPECT_GE(pages, 1);
        for (const QString& e : c.expected)
            EXPECT_TRUE(text.contains(e)) << e.toStdString() << " not in:\n" << text.toStdString();
        // A name left unresolved would show up in its square brackets. The sample data must
        // therefore contain no opening bracket of its own.
        EXPECT_FALSE(text.contains('[')) << text.toStdString();   // every name resolved
    }
    EXPECT_EQ(host.Pending(), 0u);
}

} // namespace
