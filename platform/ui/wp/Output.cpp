// Word-processor layer: the PDF writer and the printer path over the layout.
#include "platform/ui/wp/Output.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace wp {

namespace {

// 1440 units to the inch is also the layout's unit, so a page of 11906 by 16838 twips goes to
// PaintPage with its size as the target rectangle, unscaled.
constexpr int kPdfResolution = 1440; // device pixels are twips

// The function-local static is made on first use. SetPrinterToPdfFile assigns through the
// reference and PrintDocumentItems reads it; the name holds for the whole process until it is set
// again.
QString& PrinterSeam()
{
    static QString seam;
    return seam;
}

// Twenty twips make a point, so 11906 twips become 595.3 points. ExactMatch keeps Qt from snapping
// a size that is merely close to a standard format to that format.
QPageSize ExactSize(int widthTwips, int heightTwips)
{
    return QPageSize(QSizeF(widthTwips / 20.0, heightTwips / 20.0), QPageSize::Point, QString(),
                     QPageSize::ExactMatch);
}

} // namespace

PdfWriter::PdfWriter(const QString& fileName, const PdfOptions& options)
    : fileName_(fileName), options_(options)
{
}

// The painter has to end while writer_ and file_ still exist, because ending it makes the PDF
// writer put its last parts into the file. The isActive test covers a painter whose begin failed.
PdfWriter::~PdfWriter()
{
    if (painter_ && painter_->isActive())
        painter_->end();
    // An unfinished file never replaces the one of that name.
    if (file_)
        file_->cancelWriting();
}

// May be called several times: each call lays out its own document and appends the pages to the
// one open file. The file, the PDF writer and the painter are made with the first page, so a
// document without pages creates no file.
void PdfWriter::AddDocument(const Document& doc, const PaintHooks& hooks)
{
    Layout layout(doc);
    layout.SetHooks(hooks);
    LayoutOptions lo;
    lo.plainHyperlinks = options_.plainHyperlinks;
    lo.showInsertPoints = options_.showInsertPoints;
    layout.SetOptions(lo);
    layout.Update();
    for (int page = 0; page < layout.PageCount(); ++page) {
        const QSize size = layout.PageSize(page);
        // Size, title and PDF version are set before begin, since begin opens the first page with
        // them. Later pages get their size before newPage for the same reason.
        if (!writer_) {
            file_ = std::make_unique<ui::ReplacingSaveFile>(fileName_);
            if (!file_->open(QIODevice::WriteOnly))
                throw FormatError("PDF-Datei kann nicht geschrieben werden: " + fileName_.toStdString());
            writer_ = std::make_unique<QPdfWriter>(file_.get());
            writer_->setResolution(kPdfResolution);
            writer_->setCreator(options_.creator);
            writer_->setTitle(options_.title);
            if (options_.pdfA)
                writer_->setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
            writer_->setPageLayout(QPageLayout(ExactSize(size.width(), size.height()),
                                               QPageLayout::Portrait, QMarginsF()));
            painter_ = std::make_unique<QPainter>();
            if (!painter_->begin(writer_.get()))
                throw FormatError("PDF-Datei kann nicht geschrieben werden: " + fileName_.toStdString());
        } else {
            writer_->setPageLayout(QPageLayout(ExactSize(size.width(), size.height()),
                                               QPageLayout::Portrait, QMarginsF()));
            writer_->newPage();
        }
        layout.PaintPage(*painter_, page, QRect(QPoint(0, 0), size), kPdfResolution,
                         kPdfResolution, PaintMode::Pdf);
        ++pages_;
    }
}

bool PdfWriter::Finish()
{
    // painter_ is made together with the first page and so tells whether there is one.
    if (!painter_)
        return false; // no page: nothing was written
    if (!painter_->end()) {
        file_->cancelWriting();
        return false;
    }
    return file_->commit();
}

// A document whose layout has no pages also ends in the exception, because Finish answers false
// for it. When AddDocument throws, the destructor of `w` gives up the unfinished file.
void WritePdf(const Document& doc, const QString& fileName, const PdfOptions& options,
              const PaintHooks& hooks)
{
    PdfWriter w(fileName, options);
    w.AddDocument(doc, hooks);
    if (!w.Finish())
        throw FormatError("PDF-Datei kann nicht geschrieben werden: " + fileName.toStdString());
}

void SetPrinterToPdfFile(const QString& fileName)
{
    PrinterSeam() = fileName;
}

bool PrintDocuments(const std::vector<const Document*>& docs, const PrintOptions& options,
                    const PaintHooks& hooks, QWidget* parent)
{
    std::vector<PrintItem> items;
    for (const Document* doc : docs)
        items.push_back({doc, hooks});
    return PrintDocumentItems(items, options, parent);
}

// Runs one painter over the pages of the documents, so they form one job. It begins with the first
// page, and without any page the answer is false. Entries with a null document are passed over.
bool PrintDocumentItems(const std::vector<PrintItem>& docs, const PrintOptions& options, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(options.title);
    // With the full page the painter's origin is the corner of the paper, not of the printable
    // area, which fits pages laid out with their own margins.
    printer.setFullPage(true);
    if (!PrinterSeam().isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(PrinterSeam());
    } else if (!options.printerName.isEmpty() && options.printerName != QLatin1String("@@DEFAULT@@")) {
        printer.setPrinterName(options.printerName);
    }
    if (options.showDialog) {
        QPrintDialog dialog(&printer, parent);
        dialog.setObjectName(QStringLiteral("dlgPrint"));
        if (ui::ExecDialog(dialog) != QDialog::Accepted)
            return false;
    }
    QPainter painter;
    bool started = false;
    for (const PrintItem& item : docs) {
        if (!item.doc)
            continue;
        Layout layout(*item.doc);
        layout.SetHooks(item.hooks);
        LayoutOptions lo;
        lo.showInsertPoints = options.showInsertPoints;
        lo.plainHyperlinks = true;
        layout.SetOptions(lo);
        layout.Update();
        for (int page = 0; page < layout.PageCount(); ++page) {
            const QSize size = layout.PageSize(page);
            printer.setPageLayout(QPageLayout(ExactSize(size.width(), size.height()),
                                              QPageLayout::Portrait, QMarginsF()));
            if (!started) {
                if (!painter.begin(&printer))
                    return false;
                started = true;
            } else {
                printer.newPage();
            }
            const int res = printer.resolution();
            // Twips become device pixels: at 600 dpi a width of 11906 gives 11906 * 600 / 1440 =
            // 4960 pixels, the fraction cut off.
            const QRect target(0, 0, size.width() * res / 1440, size.height() * res / 1440);
            layout.PaintPage(painter, page, target, res, res, PaintMode::Printer);
        }
    }
    if (started)
        painter.end();
    return started;
}

} // namespace wp
