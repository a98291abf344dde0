// The print options of the word processor (TfrmWPDBTextPrint): the current
// text, every stored text of the address, or the serial letter over the
// address list, each printed or written as one PDF file. Also the two
// printer queries the form editor shows. Modal; UI thread only.
#pragma once

#include "documents/forms/fKVWPFormularEdit.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class TQUELDAQuery;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TfrmWPDBText;

namespace wp {
class Document;
class PdfWriter;
class RichEdit;
}

class TfrmWPDBTextPrint : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPDBTextPrint(QWidget* owner = nullptr);

    // Shows the options for the text of `editor`; true when closed with
    // " Drucken" (never after a PDF was written).
    bool execute(wp::RichEdit& editor);

    // The PDF outputs of "PDF"; each reports its own errors and opens the
    // written file in the desktop's viewer.
    // The window's text as it stands (already merged).
    void PDFCurrentDocument(const QString& fileName);
    // The text merged with every row of the address list, one letter after
    // the other; the window keeps the last address, the list returns to its
    // first row.
    void PDFSerialLetter(const QString& fileName);
    // Every word-processor text, template and note stored for the window's
    // address, newest first, each on DIN A4.
    void PDFAllDocumentsOfAddress(const QString& fileName);

    QPushButton* btPrint;
    QPushButton* btCancel;
    QPushButton* btPDF;
    QProgressBar* pgBar;
    QCheckBox* cbPrintjob;
    QLabel* lbTitel;
    QRadioButton* rbAkteKomplett;
    QLabel* lbSeriendruckHinweis;
    QRadioButton* rbSeriendruck;
    QRadioButton* rbAktuell;
    wp::RichEdit* FWPT = nullptr;
    // The word-processor window whose addresses the serial letter and the
    // stored texts come from (the running window unless set).
    TfrmWPDBText* FWindow = nullptr;
    // The file name the PDF button proposes for the chosen option.
    QString PdfFileProposal() const;

private:
    void ChoiceClicked();
    void btPDFClick();
    void SetBusy(bool busy);
    TfrmWPDBText* Window() const;
};

// The name of the current printer; empty when there is none or on any error.
QString GetPrinterName();
// The current printer's unprintable margins in cm (left, right, top,
// bottom); all 0 when there is no printer or on any error.
TPrinterMargins GetPrinterMargins();

// The folder the PDF dialog of the print options starts in (the last one
// chosen; the user's documents folder at first).
inline QString WPDBTextPrintPdfDir;

// One PDF file of the word processor's texts, page by page at each page's
// own size with the letters' page decoration and text objects. The file is
// written under a temporary name and put in place whole by Finish: a
// failure or a killed program leaves an earlier file of that name as it was.
class LetterPdf {
public:
    enum class Kind {
        Letter,      // PDF/A-1b, hyperlinks plain
        Collection,  // stored texts of an address: no PDF/A
        Attachment,  // PDF/A-1b for a mail: no title
    };
    // `title` goes into the file's information (not for an attachment).
    LetterPdf(const QString& fileName, Kind kind, const QString& title = {});
    ~LetterPdf();
    LetterPdf(const LetterPdf&) = delete;
    LetterPdf& operator=(const LetterPdf&) = delete;

    // Adds every page of `doc`; `documentFile` is the file the text came
    // from (background pictures are found beside it).
    void Add(const wp::Document& doc, const QString& documentFile);
    // Puts the file in place and, when asked, opens it in the desktop's
    // viewer (without one, a message says where the saved file is). Throws
    // with the message for the user when nothing or not all could be
    // written.
    void Finish(bool openViewer);

private:
    QString fileName_;
    std::unique_ptr<wp::PdfWriter> writer_;
};

// A stored text of the document collection as a document; nullptr when it
// is missing, empty or unreadable.
std::unique_ptr<wp::Document> StoredLetter(int docId);

// The ids (column DOCID, in the statement's order) of the stored texts that
// `sql` selects for the address `pid` (parameter PID) with the text
// parameters `params` (name, value). The query is closed afterwards, also
// after an error, which goes to the caller.
std::vector<int> StoredLetterIDs(TQUELDAQuery& q, const QString& sql, int pid,
                                 const std::vector<std::pair<QString, QString>>& params);
