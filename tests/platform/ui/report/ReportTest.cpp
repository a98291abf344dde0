// The report layer: templates, preparing (groups, columns, counters,
// variables, dialog pages), the preview's page handling and the PDF.
#include "platform/ui/report/Output.h"
#include "platform/ui/report/Preview.h"
#include "platform/ui/report/Report.h"
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPrinter>

#include <gtest/gtest.h>

#include <map>

namespace report {
namespace {

// Rows of column -> text.
class RowsSource final : public DataSource {
public:
    explicit RowsSource(std::vector<std::map<QString, QString>> rows) : rows_(std::move(rows)) {}
    // First and Next only move the cursor. Next does not check the end, so a caller has to ask Eof
    // before it reads.
    void First() override { at_ = 0; }
    void Next() override { ++at_; }
    // With no rows this is true from the start.
    bool Eof() const override { return at_ >= rows_.size(); }
    QString Text(const QString& column) const override
    {
        // at() throws std::out_of_range when the cursor stands behind the last row. A column
        // missing from an existing row is no error and gives empty text.
        const auto& row = rows_.at(at_);
        const auto it = row.find(column);
        return it == row.end() ? QString() : it->second;
    }
    QByteArray Bytes(const QString& column) const override { return Text(column).toUtf8(); }
    // Public so that a test can rewind the source between two reports.
    std::size_t at_ = 0;

private:
    std::vector<std::map<QString, QString>> rows_;
};

// The second argument is the name that template errors carry in their message.
Template Parse(const QString& xml)
{
    return ParseTemplate(xml.toUtf8(), "test");
}

// A list: page header, group by [Gruppe], data band "Adressen" with the
// name and the line number, group footer, page footer with page numbers.
const char* kList = R"(<report name="Liste">
  <page size="A4" left="10" top="10" right="10" bottom="10" columns="%1"/>
  <band type="pageheader" height="10"><text name="Memo1" width="190" height="8">[Titel]</text></band>
  <band type="groupheader" height="8" condition="[Gruppe]" keepTogether="true">
    <text name="Memo2" width="90" height="6" bold="true">Gruppe [Gruppe]</text></band>
  <band type="data" name="Adressen" height="%2">
    <text name="Memo3" width="90" height="5">[LINE#]. </text>
    <text name="Memo4" left="10" width="80" height="5" column="Name"/></band>
  <band type="groupfooter" height="2"><line name="Line1" width="90"/></band>
  <band type="pagefooter" height="8"><text name="Memo5" width="190" height="6">Seite [PAGE#] von [TOTALPAGES#]</text></band>
</report>)";

// Names count from 1, and the group changes after every perGroup rows: Rows(5, 2) gives G1, G1,
// G2, G2, G3. perGroup must not be 0. A value above n puts all rows into one group.
std::vector<std::map<QString, QString>> Rows(int n, int perGroup)
{
    std::vector<std::map<QString, QString>> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({{"Name", QString("Name %1").arg(i + 1)}, {"Gruppe", QString("G%1").arg(i / perGroup + 1)}});
    return rows;
}

// pages stays changeable, and the preview test deletes from it. all is a copy made right after
// preparing and does not follow such changes.
struct Prepared {
    PreparedReport pages;
    QStringList all; // every text of every page, "p<page>:<text>"
};

// Binds the rows to the band "Adressen", which the template must therefore contain, and prepares
// the report. The Report object ends with this function, so callers work on the prepared pages
// alone. rows is bound by address and its cursor moves, so a second run with the same source needs
// a rewind.
Prepared PrepareRows(const QString& xml, RowsSource& rows, VariableHandler handler = {})
{
    Report r;
    r.Load(Parse(xml));
    EXPECT_TRUE(r.Bind("Adressen", &rows));
    // An empty handler selects the built-in answers. std::nullopt means that the handler does not
    // know the name, which leaves it to the controls of a dialog page or, failing that, to empty
    // text.
    r.SetVariableHandler(handler ? handler : [](const QString& name) -> std::optional<QString> {
        if (name == "Titel")
            return QString("Liste");
        if (name == "Gruppe")
            return QString(); // overwritten below by the data
        return std::nullopt;
    });
    Prepared out;
    out.pages = r.Prepare();
    // The page number in the prefix counts from 1. The text is put in last, so a "%1" inside it is
    // not taken for a placeholder.
    for (int p = 0; p < out.pages.PageCount(); ++p)
        for (const QString& t : out.pages.PageTexts(p))
            out.all << QString("p%1:%2").arg(p + 1).arg(t);
    return out;
}

TEST(ReportTemplate, BadTemplatesAreClearErrors)
{
    // Each message is only a fragment that the error text must contain. In the "no room" case the
    // side margins add up to 250 mm, more than the 210 mm width of an upright A4 page.
    const struct {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<report><band type='data' height='5'>", "line"},             // cut short
        {"<liste/>", "root element"},
        {"<report><band type='kopf'/></report>", "unknown band type kopf"},
        {"<report><band type='groupheader'/></report>", "needs a condition"},
        {"<report><page size='A3'/></report>", "unknown page size"},
        {"<report><page left='150' right='100'/></report>", "no room"},
        {"<report><band type='data'><text height='x'/></band></report>", "height"},
        {"<report><band type='data'><kreis/></band></report>", "unknown view"},
        {"<report><dialog><edit/></dialog></report>", "needs a name"},
    };
    for (const auto& c : cases) {
        // Caught by hand instead of with EXPECT_THROW, because the message is checked as well: it
        // must name both the problem and the template file.
        try {
            ParseTemplate(c.xml, "t.xml");
            ADD_FAILURE() << "accepted: " << c.xml;
        } catch (const TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("t.xml"), std::string::npos);
        }
    }
    // A file that cannot be read raises the same exception type as a bad template, so a caller
    // needs only one handler.
    EXPECT_THROW(LoadTemplateFile("/nonexistent/x.xml"), TemplateError);
}

TEST(ReportTemplate, PageSetupAndViews)
{
    const Template t = Parse(R"(<report name="R">
      <page size="A4" orientation="landscape" left="8" top="8" right="21.6" bottom="10" columns="2" columnWidth="97"/>
      <band type="data" name="Adressen" height="42.6">
        <text name="Memo1" left="1" top="2" width="30" height="4" size="12" bold="true" align="right" stretch="true" tags="true" frame="lb">a
b</text>
        <checkbox name="CheckBox1" width="4" height="4" tag="3" checked="true"/>
        <picture name="Picture1" width="20" height="20" column="Bild"/>
      </band></report>)");
    // A4 is 210 by 297 mm upright, and the landscape orientation swaps the two.
    EXPECT_EQ(t.page.width, 297);
    EXPECT_EQ(t.page.height, 210);
    EXPECT_EQ(t.page.columns, 2);
    // Exact comparison works here, since the parsed text and the literal give the same nearest
    // double.
    EXPECT_EQ(t.page.right, 21.6);
    const Band* b = t.FindBand("Adressen");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->views.size(), 3u);
    // The line break survives because the text is element content. XML would turn a break inside
    // an attribute into a space.
    EXPECT_EQ(b->views[0].text, "a\nb");
    EXPECT_EQ(b->views[0].rect, QRectF(1, 2, 30, 4));
    EXPECT_TRUE(b->views[0].bold && b->views[0].stretch && b->views[0].tags);
    // align holds horizontal and vertical flags together, so the mask picks out the horizontal
    // part.
    EXPECT_EQ(b->views[0].align & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // tag is a number on the view, not to be confused with tags, the yes/no setting of the text
    // view above.
    EXPECT_EQ(b->views[1].tag, 3);
    EXPECT_TRUE(b->views[1].checked);
    EXPECT_EQ(b->views[2].column, "Bild");
}

TEST(ReportPrepare, GroupsLinesAndPageNumbers)
{
    RowsSource rows(Rows(5, 2));  // G1: 1,2  G2: 3,4  G3: 5
    Report r;
    // The first arg fills in the number of columns, the second the height of the data band.
    r.Load(Parse(QString(kList).arg(1).arg(5)));
    ASSERT_TRUE(r.Bind("Adressen", &rows));
    // An unknown band name is answered with false, not with an exception.
    EXPECT_FALSE(r.Bind("Fehlt", &rows));
    // Reads the group from the row the cursor stands on. The answer changes from G1 to G2 between
    // rows 2 and 3, and that change starts a new group.
    r.SetVariableHandler([&](const QString& name) -> std::optional<QString> {
        if (name == "Titel")
            return QString("Liste");
        if (name == "Gruppe")
            return rows.Text("Gruppe");
        return std::nullopt;
    });
    const PreparedReport pages = r.Prepare();
    ASSERT_EQ(pages.PageCount(), 1);
    // LINE# starts again at 1 in each group, so the numbers run 1, 2, 1, 2, 1. The page header
    // comes first in the object list and the page footer last.
    EXPECT_EQ(pages.PageTexts(0),
              (QStringList{"Liste", "Gruppe G1", "1. ", "Name 1", "2. ", "Name 2", "Gruppe G2", "1. ", "Name 3", "2. ",
                           "Name 4", "Gruppe G3", "1. ", "Name 5", "Seite 1 von 1"}));
    // Three group footers (one line each), in the column below their groups.
    int lines = 0;
    // Each line must lie strictly below the one before, which rules out footers stacked in one
    // place.
    double lastLine = 0;
    for (const PlacedObject& o : pages.pages[0].objects)
        if (o.view.kind == ViewKind::Line) {
            ++lines;
            EXPECT_GT(o.view.rect.top(), lastLine);
            lastLine = o.view.rect.top();
        }
    EXPECT_EQ(lines, 3);
    // The footer stands at the page's bottom margin.
    const PlacedObject& footer = pages.pages[0].objects.back();
    // Page height 297 less the bottom margin of 10 and the footer's own height of 8 puts its top
    // at 279 mm.
    EXPECT_DOUBLE_EQ(footer.view.rect.top(), 297 - 10 - 8);
}

TEST(ReportPrepare, PagesAndColumnsFillInOrder)
{
    // Body: 297 - 20 margins - 10 header - 8 footer = 259 mm; rows of 10 mm
    // with group headers of 8 mm every 100 rows: 25 rows a column.
    RowsSource rows(Rows(60, 100));
    // The group header and 25 rows take 8 + 250 = 258 of the 259 mm, so row 26 moves on. The 60
    // rows split into 25, 25 and 10, which makes three pages.
    const auto one = PrepareRows(QString(kList).arg(1).arg(10), rows, [&](const QString& n) -> std::optional<QString> {
        return n == "Gruppe" ? std::optional<QString>(rows.Text("Gruppe")) : std::nullopt;
    });
    ASSERT_EQ(one.pages.PageCount(), 3);
    EXPECT_TRUE(one.all.contains("p3:Seite 3 von 3"));
    EXPECT_TRUE(one.all.contains("p1:Seite 1 von 3"));
    EXPECT_TRUE(one.all.contains("p2:Name 26"));
    EXPECT_FALSE(one.all.contains("p1:Name 26"));
    EXPECT_TRUE(one.all.contains("p1:Name 25"));

    // Two columns: the second column of page 1 starts at the body's top.
    rows.at_ = 0;
    // Two columns of 25 rows put 50 rows on page 1 and the other 10 on page 2.
    const auto two = PrepareRows(QString(kList).arg(2).arg(10), rows, [&](const QString& n) -> std::optional<QString> {
        return n == "Gruppe" ? std::optional<QString>(rows.Text("Gruppe")) : std::nullopt;
    });
    ASSERT_EQ(two.pages.PageCount(), 2);
    const auto& objects = two.pages.pages[0].objects;
    const auto at = std::find_if(objects.begin(), objects.end(), [](const PlacedObject& o) { return o.view.text == "Name 26"; });
    ASSERT_NE(at, objects.end());
    // Left margin 10, plus a first column of (210 - 20) / 2 = 95, plus the 10 mm by which Memo4 is
    // indented in its band.
    EXPECT_DOUBLE_EQ(at->view.rect.left(), 10 + 95 + 10);
    // Top margin 10 plus page header 10: the group header is not repeated above the second column.
    EXPECT_DOUBLE_EQ(at->view.rect.top(), 20);
}

TEST(ReportPrepare, LabelsFlowAcrossTheColumns)
{
    // A4 with two label columns across, labels of 42.6 mm: six rows a page.
    const QString xml = R"(<report><page size="A4" left="8" right="8" top="21.6" bottom="10" columns="2"
        columnWidth="97" columnFlow="across"/>
      <band type="data" name="Adressen" height="42.6"><text width="90" height="20" column="Name"/></band></report>)";
    // The body is 297 - 21.6 - 10 = 265.4 mm high and holds six labels of 42.6 mm, 255.6 in all.
    // Two columns make 12 labels a page, so the 13th needs a second page.
    RowsSource rows(Rows(13, 100));
    const auto out = PrepareRows(xml, rows);
    ASSERT_EQ(out.pages.PageCount(), 2);
    const auto& first = out.pages.pages[0].objects;
    ASSERT_EQ(first.size(), 12u);
    // Across means that a row is filled before the next one starts: the second label stands at 8 +
    // 97 = 105 mm, the third back at 8 mm and 21.6 + 42.6 = 64.2 mm down.
    const QPointF expected[] = {{8, 21.6}, {105, 21.6}, {8, 64.2}, {105, 64.2}};
    for (int i = 0; i < 4; ++i) {
        // The positions are sums of fractions such as 21.6 and 42.6, which a double does not hold
        // exactly.
        EXPECT_NEAR(first[std::size_t(i)].view.rect.left(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(first[std::size_t(i)].view.rect.top(), expected[i].y(), 1e-9) << i;
    }
    EXPECT_EQ(out.pages.PageTexts(1), QStringList{"Name 13"});
    EXPECT_THROW(ParseTemplate("<report><page columnFlow='diagonal'/></report>", "t"), TemplateError);
}

TEST(ReportPrepare, VariablesStretchAndFailingAnswers)
{
    const QString xml = R"(<report><band type="data" name="Adressen" height="5">
        <text name="Memo1" width="40" height="5" stretch="true">[Lang]</text>
        <text name="Memo2" top="1" width="40" height="5">[Fehlt]|[Wirft]|[Heading]|[Tag]</text>
        <line name="Line1" top="5" width="40"/>
      </band>
      <dialog name="DialogPage1"><edit name="Heading" preset="Anwesenheitsliste"/><date name="Tag" preset="01.02.2025"/></dialog>
    </report>)";
    // One row without any column, enough to print the data band once.
    RowsSource rows(std::vector<std::map<QString, QString>>(1));
    // Covers the three ways a handler can answer: with text, with an exception, and with
    // std::nullopt for a name it does not know.
    const auto out = PrepareRows(xml, rows, [](const QString& n) -> std::optional<QString> {
        if (n == "Lang")
            return QString("eins\nzwei\ndrei\nvier");
        if (n == "Wirft")
            throw std::runtime_error("column missing");
        return std::nullopt;
    });
    ASSERT_EQ(out.pages.PageCount(), 1);
    const auto& objects = out.pages.pages[0].objects;
    ASSERT_EQ(objects.size(), 3u);
    // 10 pt is about 3.5 mm, so four lines need some 14 mm where the template gives 5.
    EXPECT_GT(objects[0].view.rect.height(), 12);   // four lines of 10 pt
    // The unknown name and the throwing one both print as nothing, and the report goes on. Heading
    // and Tag come from the presets of the dialog page, although RunDialogs was not called.
    EXPECT_EQ(objects[1].view.text, "||Anwesenheitsliste|01.02.2025");
    // The line under the grown text moved down with it; the text beside it did not.
    EXPECT_DOUBLE_EQ(objects[2].view.rect.top(), objects[0].view.rect.bottom());
    // Memo2 starts 1 mm below the top of Memo1, above its original lower edge at 5 mm, so the
    // growth does not push it. Line1 starts exactly at that edge and moves.
    EXPECT_DOUBLE_EQ(objects[1].view.rect.top(), objects[0].view.rect.top() + 1);
}

TEST(ReportPrepare, DialogPagesRunThroughTheHost)
{
    const QString xml = R"(<report><band type="pageheader" height="5"><text width="90" height="5">[Heading] [Datum1] [Tag]</text></band>
      <dialog name="DialogPage1" caption="Liste"><edit name="Heading" label="Überschrift" preset="A"/>
        <date name="Datum1" label="Datum"/>
        <choice name="Tag" label="Tag"><item>Montag</item><item>Dienstag</item></choice></dialog></report>)";
    std::string failure;
    ui::ScriptedDialogHost host([&](const std::string& f) { failure = f; });
    Report r;
    r.Load(Parse(xml));
    // The answer must be scripted before RunDialogs, which opens the dialog and waits for it. The
    // controls are found under the names the template gives them.
    host.Expect("DialogPage1", ui::ScriptedDialogHost::Inspect(
                                   [](QDialog& d) {
                                       d.findChild<QLineEdit*>("Heading")->setText("Neu");
                                       d.findChild<QDateEdit*>("Datum1")->setDate(QDate(2025, 3, 4));
                                   },
                                   ui::ScriptedDialogHost::ClickButton("btOK")));
    ASSERT_TRUE(r.RunDialogs(nullptr));
    // The date prints as day, month, year with leading zeros. The untouched choice yields its
    // first item, Montag. A report without a data band still gets its page.
    EXPECT_EQ(r.Prepare().PageTexts(0), QStringList{"Neu 04.03.2025 Montag"});
    host.Expect("DialogPage1", ui::ScriptedDialogHost::ClickButton("btCancel"));
    EXPECT_FALSE(r.RunDialogs(nullptr));
    // Nothing is left over, so both scripted dialogs really appeared.
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(failure, "");
}

TEST(ReportPreview, FrameDeleteAndClicks)
{
    RowsSource rows(Rows(60, 100));
    // Declared before the preview, which works on these pages by address and removes from them, so
    // they have to outlive it.
    auto out = PrepareRows(QString(kList).arg(1).arg(10), rows);
    Preview preview;
    preview.resize(800, 600);
    preview.SetReport(&out.pages);
    // Three pages can spare one: the frame is red and deleting is enabled. Once a single page is
    // left, the frame is dark blue and deleting is refused.
    EXPECT_EQ(preview.FrameColor(), QColor(Qt::red));
    EXPECT_TRUE(preview.DeletePageAction()->isEnabled());
    int pagesChanged = 0;
    QObject::connect(&preview, &Preview::PagesChanged, [&] { ++pagesChanged; });
    // Pages count from 0 here, so this is the second page with rows 26 to 50. After its removal
    // the former third page, starting with row 51, has index 1.
    preview.SetCurrentPage(1);
    preview.DeletePageAction()->trigger();
    EXPECT_EQ(pagesChanged, 1);
    ASSERT_EQ(out.pages.PageCount(), 2);
    EXPECT_TRUE(out.pages.PageTexts(1).contains("Name 51"));   // page 3 moved up
    preview.DeleteCurrentPage();
    EXPECT_EQ(out.pages.PageCount(), 1);
    EXPECT_EQ(preview.FrameColor(), QColor(0, 0, 128));
    EXPECT_FALSE(preview.DeletePageAction()->isEnabled());
    EXPECT_FALSE(preview.DeleteCurrentPage());

    // A click on "Name 1" (band at 10 + 10 + 8 mm, text from 20 mm across).
    std::vector<std::pair<int, int>> clicks;
    QObject::connect(&preview, &Preview::ObjectClicked,
                     [&](int page, int object, Qt::KeyboardModifiers) { clicks.push_back({page, object}); });
    // The point is in millimetres on the page. Memo3 spans 10 to 100 mm across and Memo4 20 to
    // 100, so both cover it, and the click reports Memo4, which was placed later.
    preview.ClickAt(0, QPointF(25, 30), Qt::ControlModifier);
    // The right margin begins at 210 - 10 = 200 mm.
    preview.ClickAt(0, QPointF(205, 290), Qt::NoModifier);    // the margin: nothing
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(out.pages.pages[0].objects[std::size_t(clicks[0].second)].view.text, "Name 1");

    // Zooms: page width fills the viewport, whole page fits it.
    preview.ZoomPageWidth();
    const double width = preview.Zoom();
    preview.ZoomWholePage();
    // An upright page in a window wider than high is limited by its height, so the whole page
    // needs the smaller zoom.
    EXPECT_LT(preview.Zoom(), width);
    preview.SetZoom(1);
    EXPECT_EQ(preview.Zoom(), 1);
}

TEST(ReportPdf, TextsTitleAndReplaceOnlyWhenComplete)
{
    kvx::test::TempDir dir;
    RowsSource rows(Rows(30, 100));
    auto out = PrepareRows(QString(kList).arg(1).arg(10), rows);
    // 25 rows fit on the first page, which leaves 5 for the second.
    ASSERT_EQ(out.pages.PageCount(), 2);
    const QString file = QString::fromStdString(dir.file("liste.pdf"));
    WritePdf(out.pages, file, {"Liste", "KVX", "", "KVX Adressbuch", "KVX Adressbuch"});
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NEAR(pdf.pagePointSize(0).width(), 595.3, 0.5);
    // Getting the words back shows that the PDF holds them as text, not as a picture.
    const QString first = pdf.getAllText(0).text();
    EXPECT_TRUE(first.contains("Seite 1 von 2")) << first.toStdString();
    EXPECT_TRUE(first.contains("Name 25"));
    EXPECT_TRUE(pdf.getAllText(1).text().contains("Name 30"));
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Title).toString(), "Liste");
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Creator).toString(), "KVX Adressbuch");
    pdf.close();

    // The printer paints the same pages (here into a PDF file).
    const QString printed = QString::fromStdString(dir.file("gedruckt.pdf"));
    {
        // The inner block ends the printer's life before the file is loaded below, so the PDF is
        // complete by then.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        ASSERT_TRUE(PrintPages(out.pages, printer));
    }
    ASSERT_EQ(pdf.load(printed), QPdfDocument::Error::None);
    EXPECT_EQ(pdf.pageCount(), 2);
    EXPECT_TRUE(pdf.getAllText(1).text().contains("Seite 2 von 2"));
    pdf.close();

    // Asking for the file: an existing one needs a "yes" to be replaced.
    {
        std::string failure;
        ui::ScriptedDialogHost host([&](const std::string& f) { failure = f; });
        // Checks the suggested name, then picks the file written above, which exists and so
        // triggers the question about overwriting. The returned value stands for the dialog's
        // result.
        auto choose = [&](QDialog& d) {
            auto& fd = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(QFileInfo(fd.selectedFiles().value(0)).fileName(), "Liste.pdf");
            fd.selectFile(file);
            return int(QDialog::Accepted);
        };
        host.Expect("dlgPDFExport", choose);
        host.Expect("dlgOverwrite", [](QDialog&) { return int(QMessageBox::No); });
        // Declining to overwrite gives an empty name, the same answer as cancelling the file
        // dialog.
        EXPECT_EQ(AskPdfFileName(nullptr, QString::fromStdString(dir.path()), "Liste.pdf"), "");
        host.Expect("dlgPDFExport", choose);
        host.Expect("dlgOverwrite", [](QDialog&) { return int(QMessageBox::Yes); });
        EXPECT_EQ(AskPdfFileName(nullptr, QString::fromStdString(dir.path()), "Liste.pdf"), file);
        // No overwrite question is scripted here, since a cancelled file dialog must end the
        // matter.
        host.Expect("dlgPDFExport", ui::ScriptedDialogHost::Reject());
        EXPECT_EQ(AskPdfFileName(nullptr, QString(), "Liste.pdf"), "");
        EXPECT_EQ(failure, "");
    }

    // A folder that cannot take the file: an error, no stray file.
    EXPECT_THROW(WritePdf(out.pages, QString::fromStdString(dir.file("fehlt/x.pdf")), {}), rtl::Exception);
    // The missing folder is not created on the way either.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("fehlt"))));
}

} // namespace
} // namespace report
