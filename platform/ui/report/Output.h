// Report layer: prepared reports as PDF files and on the printer.
//
// PDF: Qt's PDF writer (PDF 1.6, fonts embedded as subsets, no outline).
// Its Info dictionary carries the title and the creator only; author,
// subject and producer are written into the file's XMP metadata.
#pragma once

#include "platform/ui/report/Prepared.h"

#include <QString>

class QPrinter;
class QWidget;

namespace report {

struct PdfInfo {
    QString title;
    QString author;
    QString subject;
    QString creator;
    QString producer;
};

// Writes every page into `fileName` through a temporary file beside it that
// replaces the target only when complete. Throws rtl::Exception with the
// reason when the file cannot be written (the old file then stays as it was).
void WritePdf(const PreparedReport& pages, const QString& fileName, const PdfInfo& info);

// Paints every page on `printer` (already set up); false when the printer
// could not be opened.
bool PrintPages(const PreparedReport& pages, QPrinter& printer);

// Shows the print dialog (objectName "dlgPrint") through the dialog host and
// prints; false when it was cancelled or printing failed.
bool PrintWithDialog(const PreparedReport& pages, const QString& title, QWidget* parent);

// Asks for the PDF file to write through the dialog host: the save dialog
// "dlgPDFExport" proposing `proposedName` in `folder`, then, for a file that
// exists, the question "dlgOverwrite". Empty when the user cancelled.
QString AskPdfFileName(QWidget* parent, const QString& folder, const QString& proposedName);

} // namespace report
