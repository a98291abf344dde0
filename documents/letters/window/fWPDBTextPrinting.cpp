// The word-processor window's ways out of the program: printing the text,
// the serial letter over the address list and all stored texts of the
// address, saving the text as PDF, and handing it to the mail program as
// text, as document attachment or as PDF attachment. Every output works on
// copies of the text: the window's text, its file and its modified flag
// stay as the user left them (the serial runs leave the last address's
// merge in the window, unbound to any stored document).
#include "documents/letters/window/fWPDBText.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/letters/window/fWPDBTextPrint.h"
#include "documents/store/KVDokument.h"
#include "documents/store/KVMail.h"
#include "engine/components/Query.h"
#include "platform/data/DataSet.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVPInfo.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QLabel>

#include <exception>
#include <stdexcept>
#include <memory>
#include <vector>

namespace {

// The yes/no question before a mail is prepared.
bool AskSendMail(QWidget* owner, const QString& title, const QString& question)
{
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, owner);
    box.setObjectName("MessageBox");
    return ui::ExecDialog(box) == QMessageBox::Yes;
}

// The closing lines of every mail body: sender and program.
QString MailSignature()
{
    const QString name = KVProg ? KVProg->PName : QString();
    const QString version = KVProg ? KVProg->PVersion : QString();
    return "Absender:\n\n\n\n[" + name + " " + version + "]";
}

// A file of the program's temporary folder, checked as the user's own
// before the file is written there; empty without such a folder.
QString TempFile(const QString& name)
{
    if (!KVProg || !KVProg->EnsureTMPDir())
        return {};
    return KVProg->TMPDir + "/" + name;
}

void ShowError(QWidget* owner, const QString& title, const std::exception& e)
{
    ui::ResetCursor();
    ShowMessageBox(owner, title, UserErrorText(e), "E");
}

const char* const kPrintTitle = "KVX Text Dokument";
const char* const kJobTitle = "KVX Text";
const char* const kMailQuestionTail = "Auf dem Computer müssen ein Internetzugang und ein Standard-E-Mail-Programm "
                                      "vorhanden sein.";

// Prints documents on the current printer without a dialog: one job when
// `oneJob`, else one job a document. A printer that cannot be opened is an
// error for the caller (nothing more is printed).
void PrintOnDefaultPrinter(const std::vector<std::unique_ptr<wp::Document>>& docs, const QString& documentFile,
                           bool oneJob, QWidget* parent)
{
    wp::PrintOptions o;
    o.title = oneJob ? kJobTitle : kPrintTitle;
    o.printerName = "@@DEFAULT@@";
    std::vector<wp::PrintItem> items;
    for (const auto& doc : docs)
        items.push_back({doc.get(), KVWPTPaintHooks(*doc, [documentFile] { return documentFile; })});
    auto print = [&](const std::vector<wp::PrintItem>& job) {
        if (!wp::PrintDocumentItems(job, o, parent))
            throw std::runtime_error("Der Drucker konnte nicht geöffnet werden.");
    };
    if (oneJob) {
        if (!items.empty())
            print(items);
        return;
    }
    for (const wp::PrintItem& item : items)
        print({item});
}

} // namespace

void TfrmWPDBText::BuildPrintMenus()
{
    auto item = [this](QAction* before, const QString& caption, const char* name, const QKeySequence& key = {}) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        mnuFile->insertAction(before, a);
        return a;
    };
    // After "Text speichern unter...": the PDF, then print and send in a
    // group of their own before the document collection's items.
    const QList<QAction*> actions = mnuFile->actions();
    QAction* group = actions.value(actions.indexOf(mnuDocOpen) - 1, mnuDocOpen);
    mnuFileSaveAsPDF = item(group, "Als PDF speichern...", "mnuFileSaveAsPDF");
    mnuFile->insertSeparator(group);
    mnuPrint = item(group, "&Drucken...", "mnuPrint", QKeySequence("Ctrl+P"));
    mnuSenden = new QMenu("Sen&den", this);
    mnuSenden->setObjectName("mnuSenden");
    mnuFile->insertMenu(group, mnuSenden);
    mnuEmail = mnuSenden->addAction("Text als E-Mail");
    mnuEmail->setObjectName("mnuEmail");
    mnuTextEMailAttachment = mnuSenden->addAction("&Text als E-Mail-Anlage...");
    mnuTextEMailAttachment->setObjectName("mnuTextEMailAttachment");
    mnuPDFEMailAttachment = mnuSenden->addAction("&PDF als E-Mail-Anlage...");
    mnuPDFEMailAttachment->setObjectName("mnuPDFEMailAttachment");

    connect(mnuFileSaveAsPDF, &QAction::triggered, this, &TfrmWPDBText::mnuFileSaveAsPDFClick);
    connect(mnuPrint, &QAction::triggered, this, &TfrmWPDBText::mnuPrintClick);
    connect(btPrint, &QPushButton::clicked, this, &TfrmWPDBText::mnuPrintClick);
    connect(mnuEmail, &QAction::triggered, this, &TfrmWPDBText::mnuEmailClick);
    connect(mnuTextEMailAttachment, &QAction::triggered, this, &TfrmWPDBText::mnuTextEMailAttachmentClick);
    connect(mnuPDFEMailAttachment, &QAction::triggered, this, &TfrmWPDBText::mnuPDFEMailAttachmentClick);
}

// ---------------------------------------------------------------- printing

void TfrmWPDBText::mnuPrintClick()
{
    CloseToolWindows();
    if (wpt1->Doc().IsEmpty()) {
        ShowMessageBox(this, "Drucken", "Das Dokument enthält keinen Inhalt", "W");
        return;
    }
    try {
        const int rows = FTable && FTable->Active() && dmData ? dmData->ListRecordCount() : 0;
        if (rows > 0) {
            TfrmWPDBTextPrint options(this);
            options.FWindow = this;
            options.rbAkteKomplett->setEnabled(FPID >= 0);
            options.rbAkteKomplett->setText(" Alle Dokumente " + FPID_Bezeichnung);
            options.rbSeriendruck->setText(" Seriendruck - Dokument für alle " + QString::number(rows) +
                                           " Adressen");
            options.rbSeriendruck->setEnabled(!FOnlySinglePID);
            options.lbSeriendruckHinweis->setEnabled(!FOnlySinglePID);
            if (!options.execute(*wpt1))
                return;
            const bool oneJob = options.cbPrintjob->isChecked();
            if (options.rbAkteKomplett->isChecked()) {
                PrintAllDocumentsOfAddress(FPID, oneJob);
                return;
            }
            if (options.rbSeriendruck->isChecked()) {
                SerialPrint(oneJob);
                return;
            }
        }
        wpt1->Reformat();
        wp::PrintOptions o;
        o.title = kPrintTitle;
        o.showDialog = true;
        wp::PrintDocuments({&wpt1->Doc()}, o, wpt1->PaintHooksNow(), this);
    } catch (const std::exception& e) {
        ShowError(this, "Drucken", e);
    }
}

void TfrmWPDBText::ForEachListAddress(const std::function<void()>& step)
{
    if (!FTable || !FTable->Active())
        return;
    const bool modified = wpt1->Modified();
    const QString file = wpt1->LastFileName();
    const std::string idField = (dmData ? dmData->DataField_ID : QString("AID")).toStdString();
    // Loading an address forgets the text's file and modified flag; the run
    // gives both back, and the letter of the last address belongs to no
    // stored document, so storing it can never replace another address's.
    auto finish = [&] {
        wpt1->SetLastFileName(file);
        wpt1->SetModified(modified);
        FDocID = -1;
        RefreshDocumentTabs(FPID);
        UpdatePagingButtons();
        UpdateWindowState();
    };
    try {
        for (FTable->First(); !FTable->Eof(); FTable->Next()) {
            FPID = FTable->FieldByName(idField)->AsInteger();
            DataReadFromDB(FPID);
            step();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TfrmWPDBText::SerialPrint(bool oneJob)
{
    LetterHourGlass busy;
    const QString file = wpt1->LastFileName();
    std::vector<std::unique_ptr<wp::Document>> letters;
    ForEachListAddress([&] {
        auto letter = std::make_unique<wp::Document>(wpt1->Doc());
        if (oneJob) {
            letters.push_back(std::move(letter));
            return;
        }
        std::vector<std::unique_ptr<wp::Document>> one;
        one.push_back(std::move(letter));
        PrintOnDefaultPrinter(one, file, false, this);
    });
    if (oneJob)
        PrintOnDefaultPrinter(letters, file, true, this);
}

void TfrmWPDBText::PrintAllDocumentsOfAddress(int aPID, bool oneJob)
{
    std::vector<int> ids;
    try {
        if (dmData)
            ids = StoredLetterIDs(*dmData->QYPrint,
                                  "SELECT d.ID AS DOCID, d.PID, d.DatumE, d.Bezeichnung, d.Typ, d.Kategorie\n"
                                  "FROM Dokumente d\n"
                                  "WHERE (d.PID=:PID)\n"
                                  "  AND (d.Typ=:DocTyp)\n"
                                  "ORDER BY DatumE DESC",
                                  aPID, {{"DocTyp", "PMD"}});
    } catch (const std::exception&) {
        // An unreadable collection prints nothing, as an empty one.
        ids.clear();
    }
    if (ids.empty()) {
        ui::ResetCursor();
        ShowMessageBox(this, "Drucken", "Es sind keine Dokumente in der Dokumentensammlung enthalten", "I");
        return;
    }
    {
        // The texts go through editors of their own: the window's text stays.
        LetterHourGlass busy;
        std::vector<std::unique_ptr<wp::Document>> docs;
        for (int id : ids)
            if (std::unique_ptr<wp::Document> doc = StoredLetter(id))
                docs.push_back(std::move(doc));
        PrintOnDefaultPrinter(docs, QString(), oneJob, this);
    }
    UpdateWindowState();
}

// ---------------------------------------------------------------- PDF

bool TfrmWPDBText::ExportCurrentTextToPDF(const QString& fileName)
{
    try {
        LetterHourGlass busy;
        const wp::Document doc = wpt1->Doc();
        LetterPdf pdf(fileName, LetterPdf::Kind::Letter, LetterTitle());
        pdf.Add(doc, wpt1->LastFileName());
        pdf.Finish(true);
        return true;
    } catch (const std::exception& e) {
        ShowError(this, "PDF", e);
        return false;
    }
}

QString TfrmWPDBText::LetterTitle() const
{
    if (FDocID >= 0 && KVDokumente) {
        try {
            const QString stored = KVDokumente->GetBezeichnungFromDID(FDocID).trimmed();
            if (!stored.isEmpty())
                return stored;
        } catch (const std::exception&) {
            // The title is no reason to fail a PDF: the file's name serves.
        }
    }
    const QString file = !wpt1->LastFileName().isEmpty() ? wpt1->LastFileName() : ASelFileName;
    const QString name = QFileInfo(file).completeBaseName();
    return name.isEmpty() ? QString("KVX Text Dokument") : name;
}

void TfrmWPDBText::mnuFileSaveAsPDFClick()
{
    CloseToolWindows();
    if (wpt1->Doc().IsEmpty()) {
        ShowMessageBox(this, "Als PDF speichern", "Das Dokument enthält keinen Inhalt", "W");
        UpdateWindowState();
        return;
    }
    const QString remembered = wpt1->LastFileName();
    ui::FileChooserOptions o;
    o.title = "Speichern unter";
    o.filter = "PDF-Datei|*.pdf";
    o.defaultSuffix = "pdf";
    o.overwritePrompt = true;
    if (!remembered.isEmpty()) {
        o.fileName = QFileInfo(remembered).completeBaseName() + ".pdf";
        o.folder = QFileInfo(remembered).absolutePath();
    } else {
        // A text not saved yet is proposed under the letter's own name.
        o.fileName = CleanFileName(LetterTitle(), false) + ".pdf";
        o.folder = saveDir_;
    }
    const QString file = ui::ChooseSaveFile(this, o);
    // The PDF is a copy: the editable text keeps its modified flag, so
    // closing still offers to save it.
    if (!file.isEmpty() && ExportCurrentTextToPDF(file)) {
        saveDir_ = QFileInfo(file).absolutePath();
        openDir_ = saveDir_;
    }
    UpdateWindowState();
}

// ---------------------------------------------------------------- mail

QString TfrmWPDBText::LoadedAddressEMail() const
{
    if (FPID < 0 || !dmData)
        return {};
    TQUELDAQuery& q = *dmData->Qy;
    QString mail;
    try {
        q.Close();
        KVQuerySetSQL(q, "SELECT EMail FROM Adressen WHERE " + dmData->DataField_ID + "=:PID");
        KVQueryParam(q, "PID")->SetAsInteger(FPID);
        q.Open();
        if (!q.Eof())
            mail = QString::fromStdString(q.FieldByName("EMail")->AsString()).trimmed();
    } catch (const std::exception&) {
        mail.clear();
    }
    q.Close();
    return mail;
}

void TfrmWPDBText::mnuEmailClick()
{
    if (!AskSendMail(this, "KVX Text",
                     QString("Möchten Sie den Text als E-Mail verschicken ?\n\n") + kMailQuestionTail))
        return;
    SendMail("Post", wpt1->Doc().PlainText(), QString(), true, LoadedAddressEMail());
}

void TfrmWPDBText::mnuTextEMailAttachmentClick()
{
    if (!AskSendMail(this, "KVX Pelmora",
                     QString("Möchten Sie das KVX Text-Dokument als E-Mail-Anlage verschicken ?\n\n") +
                         kMailQuestionTail + " Der Empfänger benötigt ebenfalls das Programm KVX Text."))
        return;
    // A copy of the text in the temporary folder, named as the text's own
    // file: the user's file and its modified flag stay as they are.
    const QString remembered = wpt1->LastFileName();
    const QString file =
        TempFile(!remembered.isEmpty() ? QFileInfo(remembered).fileName() : QString("KVX Text.pmd"));
    bool saved = !file.isEmpty();
    if (saved) {
        try {
            wp::SaveFile(wpt1->Doc(), file);
        } catch (const std::exception&) {
            saved = false;
        }
    }
    UpdateWindowState();
    if (!saved) {
        ShowMessageBox(this, "E-Mail", "Fehler beim Speichern der Datei", "E");
        return;
    }
    const QString program = KVProg ? KVProg->PName : QString();
    const QString body = "Hier kommt ein KVX Text-Dokument.\n"
                         "In der Anlage zu dieser E-Mail finden Sie die Datei \"" +
                         QFileInfo(file).fileName() +
                         "\"\n\n"
                         "Zum Lesen von PMD-Dateien benötigen Sie das Programm\n" +
                         program + " (" + TfrmKVPInfoFRM::MakerWebAddress + ")\n\n" + MailSignature();
    SendMail("Post aus dem Schulbüro", body, file, true, LoadedAddressEMail());
}

void TfrmWPDBText::mnuPDFEMailAttachmentClick()
{
    if (!AskSendMail(this, "KVX Text",
                     QString("Möchten Sie den Text in eine PDF-Datei umwandeln und diese als E-Mail-Anlage "
                             "verschicken ?\n\n") +
                         kMailQuestionTail))
        return;
    const QString remembered = wpt1->LastFileName();
    const QString file =
        TempFile((!remembered.isEmpty() ? QFileInfo(remembered).completeBaseName() : QString("KVX Text")) + ".pdf");
    if (file.isEmpty()) {
        ShowMessageBox(this, "E-Mail", "Fehler beim Speichern der Datei", "E");
        return;
    }
    try {
        LetterHourGlass busy;
        const wp::Document doc = wpt1->Doc();
        LetterPdf pdf(file, LetterPdf::Kind::Attachment);
        pdf.Add(doc, remembered);
        pdf.Finish(false);
    } catch (const std::exception& e) {
        ShowError(this, "E-Mail", e);
        return;
    }
    if (!QFileInfo(file).isFile())
        return;
    const QString body = "Hier kommt ein PDF-Dokument.\n"
                         "In der Anlage zu dieser E-Mail finden Sie die Datei \"" +
                         QFileInfo(file).fileName() + "\"\n\n" + MailSignature();
    SendMail("Post aus dem Schulbüro", body, file, true, LoadedAddressEMail());
}
