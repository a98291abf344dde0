// The print options of the word processor and their PDF outputs: the
// current text, the serial letter over the address list and all stored
// texts of an address, each written into one PDF file; the printer queries.
#include "documents/letters/window/fWPDBTextPrint.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/KVMerge.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/store/KVDokument.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/Icons.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>
#include <memory>
#include <vector>

TfrmWPDBTextPrint::TfrmWPDBTextPrint(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmWPDBTextPrint");
    // Qt would make a focused auto-default button the one that Enter presses. With that off, Enter
    // stays with btPrint, the dialog's default.
    auto button = [this](const QString& caption, const char* name, const QString& icon, const QString& hint) {
        auto* b = new QPushButton(ui::ThemeIcon(icon), caption, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setAutoDefault(false);
        return b;
    };
    btPrint = button(" Drucken", "btPrint", "document-print", "Dokument drucken");
    btPrint->setDefault(true);
    btCancel = button(" Abbrechen", "btCancel", "dialog-cancel", QString());
    btPDF = button("PDF", "btPDF", "application-pdf",
                   "PDF-Datei erzeugen\n\nPDF-Dateien können Sie zum Audrucken an andere Rechner mitnehmen\n"
                   "oder zur Weitergabe oder zur Archivierung der Dokumente verwenden.");
    pgBar = new QProgressBar(this);
    pgBar->setObjectName("pgBar");
    pgBar->hide();
    cbPrintjob = new QCheckBox(" Zu einem Druckauftrag zusammenfassen", this);
    cbPrintjob->setObjectName("cbPrintjob");
    cbPrintjob->setToolTip("Alle Einzelformulare zusammenfassen und als ein Druckauftrag zum Drucker senden.\n\n"
                           "Entfernen Sie diese Markierung, bei Problem mit Ihrem Drucker.");
    cbPrintjob->setChecked(false);
    // Hidden to match rbAktuell, which is chosen at the start; ChoiceClicked shows the box for the
    // other two choices.
    cbPrintjob->hide();

    auto* pnTitel = new QWidget(this);
    pnTitel->setObjectName("pnTitel");
    pnTitel->setAutoFillBackground(true);
    pnTitel->setBackgroundRole(QPalette::Base);
    auto* picture = new QLabel(pnTitel);
    picture->setObjectName("imTitel");
    picture->setPixmap(ui::ThemeIcon("document-print").pixmap(32, 32));
    lbTitel = new QLabel("Drucken", pnTitel);
    lbTitel->setObjectName("lbTitel");
    ui::SetBold(lbTitel, 16);
    auto* title = new QHBoxLayout(pnTitel);
    title->addWidget(picture);
    title->addWidget(lbTitel, 1);

    // The three radio buttons have the same parent, so Qt keeps them exclusive. btPDFClick and
    // PdfFileProposal can therefore test two of them and take the third as the rest.
    rbAkteKomplett = new QRadioButton(" Alle Dokumente Adresse", this);
    rbAkteKomplett->setObjectName("rbAkteKomplett");
    lbSeriendruckHinweis = new QLabel("Adressenauswahl im Hauptfenster", this);
    lbSeriendruckHinweis->setObjectName("lbSeriendruckHinweis");
    rbSeriendruck = new QRadioButton(" Seriendruck", this);
    rbSeriendruck->setObjectName("rbSeriendruck");
    rbAktuell = new QRadioButton(" Aktuelles Dokument", this);
    rbAktuell->setObjectName("rbAktuell");
    rbAktuell->setChecked(true);

    auto* choices = new QVBoxLayout;
    choices->setContentsMargins(16, 12, 16, 8);
    choices->addWidget(rbAktuell);
    choices->addWidget(rbAkteKomplett);
    choices->addWidget(rbSeriendruck);
    auto* hint = new QHBoxLayout;
    hint->addSpacing(24);
    hint->addWidget(lbSeriendruckHinweis);
    choices->addLayout(hint);
    choices->addSpacing(8);
    choices->addWidget(cbPrintjob);
    choices->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btPDF);
    buttons->addStretch(1);
    buttons->addWidget(btPrint);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(pnTitel);
    layout->addLayout(choices, 1);
    layout->addWidget(pgBar);
    auto* bottom = new QWidget(this);
    bottom->setLayout(buttons);
    layout->addWidget(bottom);

    // Printing just closes the dialog with Accepted and is left to the caller of execute, while
    // btPDFClick does its output while the dialog is open.
    connect(btPrint, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btPDF, &QPushButton::clicked, this, &TfrmWPDBTextPrint::btPDFClick);
    // clicked is sent for the user's clicks and not for setChecked, which is why execute calls
    // ChoiceClicked itself.
    for (QRadioButton* rb : {rbAktuell, rbAkteKomplett, rbSeriendruck})
        connect(rb, &QRadioButton::clicked, this, &TfrmWPDBTextPrint::ChoiceClicked);
    setMinimumWidth(440);
}

// True means that the user wants to print. A cancelled dialog and a written PDF both give false.
// The editor is kept by pointer, so it has to live as long as the dialog uses it.
bool TfrmWPDBTextPrint::execute(wp::RichEdit& editor)
{
    FWPT = &editor;
    setWindowTitle((KVProg ? KVProg->PName : QString()) + " - Textverarbeitung");
    ChoiceClicked();
    adjustSize();
    ui::CentreOver(this, parentWidget());
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

void TfrmWPDBTextPrint::ChoiceClicked()
{
    // Joining into one print job makes sense for several documents, not for the single current
    // one.
    cbPrintjob->setVisible(!rbAktuell->isChecked());
}

TfrmWPDBText* TfrmWPDBTextPrint::Window() const
{
    // A window set on the dialog goes before the global one. Both can be null, so callers check
    // the result.
    return FWindow ? FWindow : frmWPDBText;
}

// Locks both output buttons for the length of a run, so that no second one can start, and switches
// the wait cursor along with them.
void TfrmWPDBTextPrint::SetBusy(bool busy)
{
    btPrint->setEnabled(!busy);
    btPDF->setEnabled(!busy);
    if (busy)
        ui::ShowHourGlass();
    else
        ui::ResetCursor();
}

// Proposes a name by the chosen output. With the template Mahnung.pmv and an address labelled A1,
// before cleaning, these are "Dokumente A1.pdf" for all texts, "Serienbrief Mahnung.pdf" for the
// serial letter and "Mahnung A1.pdf" for the current one.
QString TfrmWPDBTextPrint::PdfFileProposal() const
{
    const TfrmWPDBText* window = Window();
    const QString address = window ? window->FPID_Bezeichnung : QString();
    // The file is named after the address whose texts it holds.
    if (rbAkteKomplett->isChecked())
        return "Dokumente " + CleanFileName(address, false) + ".pdf";
    QString title = window ? window->TitleProposal() : QString();
    // A blank letter carries the word NEU in place of a template name, which says nothing in a
    // file name: it becomes "Brief A1.pdf" or "Serienbrief.pdf".
    if (title.compare("Neu", Qt::CaseInsensitive) == 0)
        title.clear();
    // A serial letter after its template, the current letter after its
    // template and its address.
    QString name;
    if (rbSeriendruck->isChecked())
        name = title.isEmpty() ? QString("Serienbrief") : "Serienbrief " + title;
    else
        name = (title.isEmpty() ? QString("Brief") : title) + (address.isEmpty() ? QString() : " " + address);
    return CleanFileName(name, false) + ".pdf";
}

void TfrmWPDBTextPrint::btPDFClick()
{
    const bool all = rbAkteKomplett->isChecked();
    ui::FileChooserOptions o;
    o.title = "Dokument speichern unter...";
    o.fileName = PdfFileProposal();
    o.filter = "PDF-Datei (*.pdf)|*.pdf";
    o.defaultSuffix = "pdf";
    o.overwritePrompt = true;
    // Starts in the folder of the last PDF if it is still there, else in the user's documents
    // folder.
    o.folder = QFileInfo(WPDBTextPrintPdfDir).isDir() ? WPDBTextPrintPdfDir : GetMyDocumentsDir();
    const QString file = ui::ChooseSaveFile(this, o);
    if (file.isEmpty())
        return;
    // Remembered before anything is written, so the folder is kept even if the output fails.
    WPDBTextPrintPdfDir = QFileInfo(file).absolutePath();
    SetBusy(true);
    try {
        // The three outputs report a PDF that cannot be written by an exception, which is turned
        // into a message below.
        if (rbSeriendruck->isChecked())
            PDFSerialLetter(file);
        else if (all)
            PDFAllDocumentsOfAddress(file);
        else
            PDFCurrentDocument(file);
    } catch (const std::exception& e) {
        ui::ResetCursor();
        ShowMessageBox(this, "PDF", UserErrorText(e), "E");
    }
    // An exception skips the cleaning up inside the outputs, so the query, the progress bar and
    // the buttons are put back here for good and failed runs alike.
    if (dmData)
        dmData->Qy->Close();
    pgBar->hide();
    SetBusy(false);
    // A written PDF is all the user asked for: nothing is printed.
    done(QDialog::Rejected);
}

// Writes the text as it stands in the editor; nothing is merged here, so the fields show the
// address they were last filled for.
void TfrmWPDBTextPrint::PDFCurrentDocument(const QString& fileName)
{
    if (!FWPT)
        return;
    const wp::Document doc = FWPT->Doc();
    TfrmWPDBText* window = Window();
    LetterPdf pdf(fileName, LetterPdf::Kind::Letter, window ? window->LetterTitle() : QString());
    pdf.Add(doc, FWPT->LastFileName());
    pdf.Finish(true);
}

void TfrmWPDBTextPrint::PDFSerialLetter(const QString& fileName)
{
    TfrmWPDBText* window = Window();
    if (!window || !FWPT)
        return;
    SetBusy(true);
    // The letter is merged apart from the window's editor, whose text the
    // run leaves as the last address made it.
    wp::Document letter = FWPT->Doc();
    const QString letterFile = FWPT->LastFileName();
    LetterPdf pdf(fileName, LetterPdf::Kind::Letter, window->LetterTitle());
    // If the list has no records, or there is no data module, the maximum is 0 and Qt shows a
    // moving bar without a percentage.
    pgBar->setMaximum(dmData ? dmData->ListRecordCount() : 0);
    pgBar->setValue(0);
    pgBar->show();
    // The same copy is merged again for each address. This relies on the merge fields staying in
    // the document, so that the next address can overwrite the texts of the one before.
    window->ForEachListAddress([&] {
        MergeDocument(letter);
        pdf.Add(letter, letterFile);
        pgBar->setValue(pgBar->value() + 1);
        // Lets the bar repaint during the run while clicks and keys are held back, so the dialog
        // cannot be closed in the middle of it.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    pgBar->hide();
    SetBusy(false);
    // Comes after the busy state has ended, because Finish may open a viewer or show a message.
    pdf.Finish(true);
}

void TfrmWPDBTextPrint::PDFAllDocumentsOfAddress(const QString& fileName)
{
    TfrmWPDBText* window = Window();
    if (!window || !dmData)
        return;
    std::vector<int> ids;
    try {
        // Takes in PMD, PMV and NOTIZ, newest first, and so more than the window's tabs, which
        // list just PMD with the oldest first.
        ids = StoredLetterIDs(*dmData->Qy,
                              "SELECT d.ID AS DOCID, d.PID, d.DatumE, d.Bezeichnung, d.Typ, d.Kategorie\n"
                              "FROM dokumente d\n"
                              "WHERE (d.PID=:PID)\n"
                              "AND d.Typ IN (:DOCPMD, :DOCPMV, :DOCNOTIZ)\n"
                              "ORDER BY d.DatumE DESC",
                              window->FPID, {{"DOCPMD", "PMD"}, {"DOCPMV", "PMV"}, {"DOCNOTIZ", "NOTIZ"}});
    } catch (const std::exception&) {
        ui::ResetCursor();
        ShowMessageBox(this, "Dokumentensammlung",
                       "Fehler 301: Dokumentensammlung konnte nicht gelesen werden.\r\n"
                       "Bitte führen Sie die Reparaturfunktion aus (Datei>Datensicherung>Reparieren).",
                       "E");
        return;
    }
    // Checked before the LetterPdf is created, so an address without documents does not start a
    // PDF.
    if (ids.empty()) {
        ui::ResetCursor();
        ShowMessageBox(this, "Dokumentensammlung", "Es sind keine Dokumente in der Dokumentensammlung enthalten",
                       "I");
        return;
    }
    SetBusy(true);
    pgBar->setMaximum(int(ids.size()));
    pgBar->setValue(0);
    pgBar->show();
    LetterPdf pdf(fileName, LetterPdf::Kind::Collection, "Dokumente " + window->FPID_Bezeichnung);
    for (int id : ids) {
        // A document that is empty or cannot be read gives null and is left out, but the bar still
        // counts it and so reaches its end.
        if (std::unique_ptr<wp::Document> doc = StoredLetter(id)) {
            for (wp::Section& s : doc->sections) {
                // Each section gets the same page size, whatever it was stored with, so the pages
                // of the collected file are uniform.
                s.pageWidth = 11906;
                s.pageHeight = 16838;
            }
            pdf.Add(*doc, QString());
        }
        pgBar->setValue(pgBar->value() + 1);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    pgBar->hide();
    SetBusy(false);
    pdf.Finish(true);
}

// A failure of any kind while asking the printer gives an empty name, so callers need no exception
// handling.
QString GetPrinterName()
{
    try {
        return GetPrinterMarginsCm().name;
    } catch (...) {
        return {};
    }
}

// Gives the margins without the printer's name, which GetPrinterName supplies. A failure gives a
// default TPrinterMargins.
TPrinterMargins GetPrinterMargins()
{
    try {
        TPrinterMargins m = GetPrinterMarginsCm();
        m.name.clear();
        return m;
    } catch (...) {
        return {};
    }
}

// ---------------------------------------------------------------- PDF files

LetterPdf::LetterPdf(const QString& fileName, Kind kind, const QString& title) : fileName_(fileName)
{
    wp::PdfOptions o;
    o.creator = KVProg ? KVProg->PName : QString();
    // An attachment gets no title in the file, even if the caller passes one.
    if (kind != Kind::Attachment)
        o.title = title;
    // Letters and attachments are written as PDF/A; the collection of an address's stored texts is
    // not.
    o.pdfA = kind != Kind::Collection;
    o.plainHyperlinks = true;
    o.showInsertPoints = false;
    writer_ = std::make_unique<wp::PdfWriter>(fileName, o);
}

// Defined here, where wp::PdfWriter is a complete type, which unique_ptr needs in order to delete
// it.
LetterPdf::~LetterPdf() = default;

// Adds one document to the file and can be called repeatedly before Finish. The hook holds its own
// copy of the file name, so it does not depend on the caller's string.
void LetterPdf::Add(const wp::Document& doc, const QString& documentFile)
{
    try {
        writer_->AddDocument(doc, KVWPTPaintHooks(doc, [documentFile] { return documentFile; }));
    } catch (const std::exception&) {
        // Replaces whatever went wrong inside the writer by a message that names the file, the
        // same wording as in Finish.
        throw std::runtime_error("Die PDF-Datei " + fileName_.toStdString() + " konnte nicht geschrieben werden.");
    }
}

// Completes the file and must follow the last Add. A false result and an exception from the writer
// both become the same error, and no viewer is started then.
void LetterPdf::Finish(bool openViewer)
{
    bool written = false;
    try {
        written = writer_->Finish();
    } catch (const std::exception&) {
        written = false;
    }
    if (!written)
        throw std::runtime_error("Die PDF-Datei " + fileName_.toStdString() +
                                 " konnte nicht geschrieben werden.");
    // The file is saved whether or not a viewer shows it: without one the
    // user learns where it is.
    if (openViewer && !ui::ShellOpen(fileName_))
        ShowMessageBox(nullptr, "PDF-Datei gespeichert",
                       "Die PDF-Datei wurde gespeichert:<br><br><b>" +
                           QDir::toNativeSeparators(QFileInfo(fileName_).absoluteFilePath()).toHtmlEscaped() +
                           "</b><br><br>Es konnte aber kein Programm gestartet werden, das PDF-Dateien anzeigt. "
                           "Bitte öffnen Sie die Datei von Hand.",
                       "W");
}

// Loads one stored text. A missing collection, an empty text, a read error and a document without
// content all give null, so one bad entry does not stop a run over many.
std::unique_ptr<wp::Document> StoredLetter(int docId)
{
    try {
        const QString text = KVDokumente ? KVDokumente->GetDocAsString(docId) : QString();
        if (text.isEmpty())
            return nullptr;
        auto doc = std::make_unique<wp::Document>(wp::LoadDocument(LetterBytes(text), QStringLiteral("AUTO")));
        // The move is needed because a unique_ptr cannot be copied, which the conditional
        // expression would otherwise try to do.
        return doc->IsEmpty() ? nullptr : std::move(doc);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Collects the document IDs in the order of the query. The statement must have a :PID parameter
// and return its ID column as DOCID; its further text parameters come as pairs of name and value.
std::vector<int> StoredLetterIDs(TQUELDAQuery& q, const QString& sql, int pid,
                                 const std::vector<std::pair<QString, QString>>& params)
{
    std::vector<int> ids;
    try {
        q.Close();
        KVQuerySetSQL(q, sql);
        KVQueryParam(q, "PID")->SetAsInteger(pid);
        for (const auto& [name, value] : params)
            KVQueryParam(q, name)->SetAsString(value.toStdString());
        q.Open();
        for (q.First(); !q.Eof(); q.Next())
            ids.push_back(q.FieldByName("DOCID")->AsInteger());
    } catch (...) {
        // The shared query is closed before the error goes on unchanged, and the caller decides
        // what to tell the user.
        q.Close();
        throw;
    }
    q.Close();
    return ids;
}
