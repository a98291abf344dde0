// Word-processor layer: PDF files and printing. Both paint the pages of the
// one layout: a PDF page has the page's own size, a print page the paper
// size of its section. Several documents go into one PDF file or one print
// job. A test seam sends "the current printer" to a PDF file.
#pragma once

#include "platform/ui/wp/Layout.h"

#include <QString>

#include <memory>
#include <vector>

class QPdfWriter;
namespace ui {
class ReplacingSaveFile;
}
class QWidget;

namespace wp {

struct PdfOptions {
    QString creator;               // the program name
    QString title;
    QString author;
    bool pdfA = false;             // PDF/A-1b
    bool plainHyperlinks = false;  // hyperlinks in the text's own look
    bool showInsertPoints = false; // insert-point markers of edit fields
};

// Writes documents into one PDF file, page by page at the page's own size.
// The file is written under a temporary name and takes its place only when
// Finish succeeds: a failure or a killed process leaves an earlier file of
// that name as it was.
class PdfWriter {
public:
    PdfWriter(const QString& fileName, const PdfOptions& options);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Lays out `doc` and adds all its pages. Throws FormatError when the
    // file cannot be written.
    void AddDocument(const Document& doc, const PaintHooks& hooks = {});
    // Closes the file and puts it in place; answers false when writing
    // failed (the earlier file stays).
    bool Finish();
    int PageCount() const { return pages_; }

private:
    QString fileName_;
    PdfOptions options_;
    std::unique_ptr<ui::ReplacingSaveFile> file_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
    int pages_ = 0;
};

// One document as one PDF file.
void WritePdf(const Document& doc, const QString& fileName, const PdfOptions& options,
              const PaintHooks& hooks = {});

struct PrintOptions {
    QString title;                // the print job's title
    QString printerName;          // empty or "@@DEFAULT@@": the current printer
    bool showDialog = false;      // Qt's print dialog first (through the dialog host)
    bool showInsertPoints = false;
};

// Prints the documents as one job. Answers false when the dialog was
// cancelled or the printer could not be opened.
bool PrintDocuments(const std::vector<const Document*>& docs, const PrintOptions& options,
                    const PaintHooks& hooks = {}, QWidget* parent = nullptr);

// The same with hooks of each document's own (the page decoration of every
// document in one job).
struct PrintItem {
    const Document* doc = nullptr;
    PaintHooks hooks;
};
bool PrintDocumentItems(const std::vector<PrintItem>& docs, const PrintOptions& options, QWidget* parent = nullptr);

// Test seam: while set, "the current printer" writes a PDF file of that
// name instead of printing. An empty name restores real printing.
void SetPrinterToPdfFile(const QString& fileName);

} // namespace wp
