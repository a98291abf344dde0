// Report layer: PDF files and printing of prepared pages.
#include "platform/ui/report/Output.h"

#include "platform/rtl/Exceptions.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/FolderFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>

namespace report {

namespace {

// Sends the pages of a prepared report to a PDF writer or to a printer. Both routes run the same
// loop: take the layout from the page's own size, start the page, and let PaintPage draw it at a
// scale computed from the device's resolution. The PDF route writes through a file object that
// must be committed at the end and reports trouble by throwing, while the print route answers with
// false. The dialog functions go through ui::ExecDialog, one ending in a file name and the other
// leading straight into printing.
constexpr int kPdfResolution = 1200;

// Orientation stays Portrait even for wide pages, because the size already carries the real width
// and height: 297 x 210 mm is simply a wide page. ExactMatch keeps a size from being snapped to a
// nearby standard format, and the empty margins put the coordinate origin at the paper's edge.
QPageLayout LayoutOf(const PreparedPage& page)
{
    return QPageLayout(QPageSize(page.size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF());
}

QByteArray Xmp(const PdfInfo& info)
{
    // Values go into XML element text, so markup characters must be escaped: "A & B" becomes "A
    // &amp; B". Unescaped, one ampersand in a title would make the whole packet malformed.
    auto esc = [](const QString& s) { return s.toHtmlEscaped().toUtf8(); };
    QByteArray x;
    x += "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
         "xmlns:pdf='http://ns.adobe.com/pdf/1.3/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n";
    x += "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" + esc(info.title) + "</rdf:li></rdf:Alt></dc:title>\n";
    // Author and subject are left out entirely when empty; title, creator and producer are written
    // even then.
    if (!info.author.isEmpty())
        x += "<dc:creator><rdf:Seq><rdf:li>" + esc(info.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
    if (!info.subject.isEmpty())
        x += "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" + esc(info.subject) +
             "</rdf:li></rdf:Alt></dc:description>\n";
    x += "<xmp:CreatorTool>" + esc(info.creator) + "</xmp:CreatorTool>\n";
    x += "<pdf:Producer>" + esc(info.producer) + "</pdf:Producer>\n";
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
    return x;
}

} // namespace

void WritePdf(const PreparedReport& pages, const QString& fileName, const PdfInfo& info)
{
    ui::ReplacingSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw rtl::Exception("The PDF file " + fileName.toStdString() + " cannot be written: " +
                             file.errorString().toStdString());
    {
        // The writer keeps a pointer to the file, so this inner block ends the lives of painter
        // and writer before commit is called. The painter is declared after the writer and
        // therefore goes first, also when an exception leaves the block.
        QPdfWriter writer(&file);
        writer.setResolution(kPdfResolution);
        writer.setTitle(info.title);
        writer.setCreator(info.creator);
        writer.setDocumentXmpMetadata(Xmp(info));
        // A report without pages still needs a layout, so an A4 sheet stands in. The loop below
        // then paints nothing, and the PDF holds the one empty page that begin opened.
        const PreparedPage blank{QSizeF(210, 297), {}};
        const PreparedPage& first = pages.pages.empty() ? blank : pages.pages.front();
        writer.setPageLayout(LayoutOf(first));
        QPainter painter;
        if (!painter.begin(&writer))
            throw rtl::Exception("The PDF file " + fileName.toStdString() + " cannot be written");
        // Device pixels per millimetre: 1200 / 25.4 is about 47.24, so a width of 210 mm becomes
        // about 9921 pixels.
        const double pxPerMm = kPdfResolution / 25.4;
        for (std::size_t i = 0; i < pages.pages.size(); ++i) {
            // painter.begin has already opened the first page, so only later ones call newPage.
            // The layout has to be set before newPage, because it takes effect with the next page
            // started.
            if (i > 0) {
                writer.setPageLayout(LayoutOf(pages.pages[i]));
                writer.newPage();
            }
            PaintPage(painter, pages.pages[i], QPointF(0, 0), pxPerMm);
        }
        // Ending the painter completes the PDF, so its result is checked before commit; a failure
        // here throws and the commit is never reached.
        if (!painter.end())
            throw rtl::Exception("The PDF file " + fileName.toStdString() + " cannot be written");
    }
    if (!file.commit())
        throw rtl::Exception("The PDF file " + fileName.toStdString() + " cannot be written: " +
                             file.errorString().toStdString());
}

bool PrintPages(const PreparedReport& pages, QPrinter& printer)
{
    printer.setFullPage(true);
    // The report's page size replaces the one the printer came with, including a paper size picked
    // in the dialog of PrintWithDialog. An empty report leaves the printer's layout alone.
    if (!pages.pages.empty())
        printer.setPageLayout(LayoutOf(pages.pages.front()));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The scale follows the printer's own resolution: 600 dpi gives about 23.6 pixels per
    // millimetre.
    const double pxPerMm = printer.resolution() / 25.4;
    for (std::size_t i = 0; i < pages.pages.size(); ++i) {
        if (i > 0) {
            printer.setPageLayout(LayoutOf(pages.pages[i]));
            printer.newPage();
        }
        PaintPage(painter, pages.pages[i], QPointF(0, 0), pxPerMm);
    }
    return painter.end();
}

bool PrintWithDialog(const PreparedReport& pages, const QString& title, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    // The dialog works directly on this printer object, so the accepted choices are already in it
    // when PrintPages receives it.
    QPrintDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("dlgPrint"));
    if (ui::ExecDialog(dialog) != QDialog::Accepted)
        return false;
    return PrintPages(pages, printer);
}

QString AskPdfFileName(QWidget* parent, const QString& folder, const QString& proposedName)
{
    QFileDialog d(parent, QStringLiteral("PDF-Datei speichern"));
    d.setObjectName(QStringLiteral("dlgPDFExport"));
    d.setOption(QFileDialog::DontUseNativeDialog);
    // The built-in overwrite question is switched off because the function asks its own further
    // down; otherwise the user would be asked twice.
    d.setOption(QFileDialog::DontConfirmOverwrite);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    d.setNameFilter(QStringLiteral("PDF-Dateien (*.pdf)"));
    // The suffix is added to a name typed without one, so the existence check below sees the final
    // name: "Bericht" is tested as "Bericht.pdf".
    d.setDefaultSuffix(QStringLiteral("pdf"));
    if (!folder.isEmpty())
        d.setDirectory(folder);
    d.selectFile(proposedName);
    if (ui::ExecDialog(d) != QDialog::Accepted || d.selectedFiles().isEmpty())
        return QString();
    const QString file = d.selectedFiles().front();
    if (QFileInfo::exists(file)) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("PDF-Datei speichern"),
                        QFileInfo(file).fileName() + QStringLiteral(" existiert bereits.\nMöchten Sie sie ersetzen?"),
                        QMessageBox::Yes | QMessageBox::No, parent);
        ask.setObjectName(QStringLiteral("dlgOverwrite"));
        // Any answer but Yes gives up the whole choice; the save dialog is not shown again.
        if (ui::ExecDialog(ask) != QMessageBox::Yes)
            return QString();
    }
    return file;
}

} // namespace report
