// The word-processor window's addresses and documents: the current address
// and paging through the list, templates with the own letterhead, storing in
// and opening from the document collection, the document tabs and the
// question to save.
#include "documents/letters/window/fWPDBText.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/KVBrief.h"
#include "documents/letters/merge/KVMerge.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "documents/store/KVDokument.h"
#include "documents/store/fAuswahlPID.h"
#include "documents/store/fDokumentensammlungPID.h"
#include "engine/components/Query.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/KVQuery.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>

#include <exception>

namespace {

// Gives the ID field of the list's current row as text for the captions in btDocSaveClick and
// btDocOpenClick. A missing or closed list, or one without that field, gives an empty string.
QString ListID(data::TDataSet* table)
{
    if (!table || !table->Active())
        return {};
    const data::TField* f = table->FindField("ID");
    return f ? QString::fromStdString(f->AsString()) : QString();
}

} // namespace

// ---------------------------------------------------------------- addresses

bool TfrmWPDBText::DataReadFromDB(int aPID)
{
    // A negative ID means no address: nothing is read, the label, fields and tabs stay as they
    // are, and the result is still true.
    if (aPID < 0)
        return true;
    if (KVAdresse) {
        // Never a letter with an empty address block for a server that went
        // away: asked, and read again on the new connection.
        for (;;) {
            // A good read leaves the loop by break. If ConnectionLost returns true and the
            // database is open, the loop reads again; any other error goes on to the caller.
            try {
                KVAdresse->ReadDatenFromDB_PID(aPID);
                break;
            } catch (const std::exception& e) {
                if (!dmData || !dmData->ConnectionLost(e, this))
                    throw;
                // Without an open database a further attempt is pointless. Leaving here comes
                // before the label, the merge fields and the tabs are touched.
                if (!KVProg->DBOpen)
                    return false;
            }
        }
        FPID_Bezeichnung = KVAdresse->Kurzbezeichnung;
    }
    // Must come before MergeFields, because the hint check called from there looks at KVBrief and
    // should find it filled for this address.
    if (KVBrief && KVAdresse)
        KVBrief->FillFromAddress(*KVAdresse, KVAdressbuch.get());
    lbName->setText(FPID_Bezeichnung);
    MergeFields();
    wpt1->Reformat();
    // With no last file name, TitleProposal falls back on ASelFileName.
    wpt1->SetLastFileName(QString());
    // Filling in the fields is no edit by the user, so the flag is cleared and CheckSaveDocument
    // stays quiet. It also drops the mark of earlier edits, which is why MoveList and
    // btAdresseClick ask before they come here.
    wpt1->SetModified(false);
    RefreshDocumentTabs(aPID);
    UpdateWindowState();
    return true;
}

// The leading :: calls the free function of the same name; without it the lookup would stop at
// this member, which takes no argument.
void TfrmWPDBText::MergeFields()
{
    ::MergeFields(*wpt1);
    ShowSenderHintOnce();
}

// Static, so all windows of this class share it: once one has shown the hint, the others stay
// quiet for the rest of the program run.
bool TfrmWPDBText::SenderHintShown = false;

void TfrmWPDBText::ShowSenderHintOnce()
{
    if (SenderHintShown || !KVBrief)
        return;
    // A sender entry of nothing but spaces counts as missing.
    const bool noLine = KVBrief->AbsenderAdresszeile.trimmed().isEmpty();
    const bool noPlace = KVBrief->AbsenderOrt.trimmed().isEmpty();
    if (!noLine && !noPlace)
        return;
    bool empty = false;
    // The walk hands out each field's text for writing, so it runs over a copy and the editor's
    // own document stays untouched.
    wp::Document copy = wpt1->Doc();
    copy.ForEachMergeField([&](const QString& name, const QString& old, QString& text) {
        // Gives the field its old text back, since the walk is used here just for looking.
        text = old;
        QString field, source;
        SplitMergeFieldName(name, field, source);
        // The source is compared without regard to case, the field name exactly. A field counts if
        // its own entry is missing: with the place missing but the address line filled, a letter
        // that holds AbsenderAdresszeile alone gives no hint.
        if (source.toLower() == "brief" &&
            ((field == "AbsenderAdresszeile" && noLine) || (field == "Ort" && noPlace)))
            empty = true;
    });
    if (!empty)
        return;
    // Set when the hint is really shown, so a letter without these fields leaves the chance to a
    // later one.
    SenderHintShown = true;
    lbSenderHint->show();
}

void TfrmWPDBText::GotoFirstField()
{
    wpt1->GotoFirstField();
}

// Shows a paging button if there is a row in its direction. A window for a single address, or one
// without an open list, shows neither.
void TfrmWPDBText::UpdatePagingButtons()
{
    if (FOnlySinglePID || !FTable || !FTable->Active()) {
        btPrior->setVisible(false);
        btNext->setVisible(false);
        return;
    }
    const int count = FTable->RecordCount();
    const int no = FTable->RecNo();
    // Either sign is enough, because Bof and Eof need not be set while the cursor stands on the
    // first or last row. With 5 rows, row 1 hides btPrior and row 5 hides btNext. A count of 0
    // says nothing about the end, so then Eof alone decides.
    const bool atStart = FTable->Bof() || no <= 1;
    const bool atEnd = FTable->Eof() || (count > 0 && no >= count);
    btPrior->setVisible(!atStart);
    btNext->setVisible(!atEnd);
}

// Moves the list by one row and brings the window to that row's address. At either end the cursor
// stays put and the same address is read again. The result is false if no list is open or the save
// question was not settled.
bool TfrmWPDBText::MoveList(bool next)
{
    if (!FTable || !FTable->Active())
        return false;
    // Asked before the cursor moves, so that after a refusal the list row, the address and the
    // text still belong together.
    if (!CheckSaveDocument())
        return false;
    const int count = FTable->RecordCount();
    const int no = FTable->RecNo();
    if (next && !(FTable->Eof() || (count > 0 && no >= count)))
        FTable->Next();
    else if (!next && !(FTable->Bof() || no <= 1))
        FTable->Prior();
    try {
        const data::TField* id = FTable->FieldByName("AID");
        FPID = id->AsInteger();
    } catch (const std::exception&) {
        // DataReadFromDB takes -1 as no address and returns at once.
        FPID = -1;
        ShowMessageBox(this, "Adresse", "Fehler bei Schülerwechsel", "E");
    }
    DataReadFromDB(FPID);
    // Empties the editor if a stored document was open. A letter from a template stays and goes on
    // with the new address's fields.
    ForgetStoredDocument();
    UpdatePagingButtons();
    UpdateWindowState();
    return true;
}

void TfrmWPDBText::btPriorClick()
{
    MoveList(false);
}

void TfrmWPDBText::btNextClick()
{
    MoveList(true);
}

void TfrmWPDBText::ForgetStoredDocument()
{
    // A stored document belongs to the address it was opened for: another
    // address starts with an empty editor, so storing can never replace the
    // previous address's document with the new address's letter.
    if (FDocID < 0)
        return;
    // With -1, btDocSaveClick no longer offers to replace a document and can just add a new one.
    FDocID = -1;
    wpt1->SetDocument(wp::Document());
    wpt1->SetModified(false);
}

// Lets the user pick another address from the list. As in MoveList, unsaved text is asked about
// first, because the new address will take over the editor.
void TfrmWPDBText::btAdresseClick()
{
    if (FOnlySinglePID || !FTable || !FTable->Active())
        return;
    if (!CheckSaveDocument())
        return;
    TfrmAuswahlPID picker(this);
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    picker.move(geometry().left() + border + 5, geometry().top() + border);
    // The picker fills the window's height less the frame: at a height of 700 and a border of 1 it
    // becomes 700 - 2 - 5 = 693.
    picker.resize(picker.width(), height() - 2 * border - 5);
    if (!picker.execute())
        return;
    // The picker answers just yes or no; the chosen address is read from the list's current row.
    int id = -1;
    try {
        id = FTable->FieldByName("AID")->AsInteger();
    } catch (const std::exception&) {
        id = -1;
    }
    // If the same address is picked again, or the row has no readable AID, the text and the opened
    // document stay.
    if (id >= 0 && id != FPID) {
        FPID = id;
        DataReadFromDB(FPID);
        ForgetStoredDocument();
    }
    UpdatePagingButtons();
    UpdateWindowState();
}

// ---------------------------------------------------------------- templates

bool TfrmWPDBText::LoadTemplate(const QString& fileName)
{
    // While tabsFilling_ is set, tcDokumenteChanging returns at once, so this switch is not taken
    // for a click and raises no save question.
    tabsFilling_ = true;
    if (tcDokumente->count() > 0)
        tcDokumente->setCurrentIndex(0);
    tabsFilling_ = false;
    // Emptied before the file is checked, so a missing template leaves an empty editor and not the
    // previous letter. Unsaved text is not asked about here; callers have to do that first.
    wpt1->SetDocument(wp::Document());
    // The word NEU, in any case, stands for a blank letter: no file is looked for, and the
    // editor's last file name is not set.
    const bool neu = fileName.toUpper() == "NEU";
    if (!neu && !QFileInfo(fileName).isFile()) {
        ShowMessageBox(this, "Formular nicht vorhanden",
                       "Das ausgewählte Formular <br><br><b>" + fileName +
                           "</b> <br><br>wurde in der Vorlagensammlung nicht gefunden.<br><br>"
                           "Bitte wählen Sie ein anderes Formular oder installieren Sie das Programm neu.",
                       "I");
        return false;
    }
    bool loaded = true;
    try {
        wp::Document doc = neu ? wp::Document() : wp::LoadFile(fileName);
        // Follows the load, so a template that cannot be read leaves the earlier name in place.
        ASelFileName = fileName;
        // The letterhead goes in before the editor gets the document, so it belongs to the fresh
        // template and does not count as an edit.
        if (Formularkopf)
            InsertBriefkopf(doc, ReadStandardkopf());
        wpt1->SetDocument(std::move(doc));
        if (!neu)
            wpt1->SetLastFileName(fileName);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
        // The error may come after the editor was touched, so it is emptied again; the steps below
        // then run for this case too.
        wpt1->SetDocument(wp::Document());
        loaded = false;
    }
    wpt1->SetModified(false);
    wpt1->Reformat();
    GotoFirstField();
    UpdateWindowState();
    return loaded;
}

// Works on a copy of the text. If InsertBriefkopf reports false, the copy is dropped and the
// editor keeps its content and its modified flag.
void TfrmWPDBText::mnuBriefkopfClick()
{
    CloseToolWindows();
    wp::Document doc = wpt1->Doc();
    if (!InsertBriefkopf(doc, ReadStandardkopf()))
        return;
    wpt1->Core().Modify([&doc](wp::Document& d) { d = doc; });
    // Unlike in LoadTemplate, the letterhead is here a change to the user's text, so
    // CheckSaveDocument has to ask about it.
    wpt1->SetModified(true);
    wpt1->Reformat();
}

// ---------------------------------------------------------------- the collection

void TfrmWPDBText::LoadStoredDocument(int aDID)
{
    // An empty text and an exception both end up in this message, which afterwards decides between
    // the two outcomes.
    QString error;
    try {
        const QString text = KVDokumente->GetDocAsString(aDID);
        if (text.isEmpty())
            error = "Das Dokument " + QString::number(aDID) + " ist nicht vorhanden oder leer.";
        else
            wpt1->LoadFromText(LetterBytes(text), "AUTO");
    } catch (const std::exception& e) {
        error = UserErrorText(e);
    }
    if (!error.isEmpty()) {
        // Nothing of the stored document is shown, so nothing may replace it.
        FDocID = -1;
        wpt1->SetDocument(wp::Document());
        ShowMessageBox(this, "Dokument kann nicht gelesen werden", error, "E");
    } else {
        // Set after a successful load, because this ID is what lets btDocSaveClick replace the
        // stored document.
        FDocID = aDID;
    }
    wpt1->SetLastFileName(QString());
    wpt1->SetModified(false);
    wpt1->Reformat();
    GotoFirstField();
}

// Proposes the template's file name up to its first dot: Mahnung.alt.pmv gives Mahnung. Without a
// dot indexOf returns -1, and left(-1) gives the whole name, so NEU stays NEU.
QString TfrmWPDBText::TitleProposal() const
{
    const QString file = !wpt1->LastFileName().isEmpty() ? wpt1->LastFileName() : ASelFileName;
    const QString name = QFileInfo(file).fileName();
    return name.left(name.indexOf('.'));
}

// Stores the text in the collection, as a new document or in place of the opened one. The result
// is true just when the collection returned a positive ID; CheckSaveDocument relies on this before
// it lets the text go.
bool TfrmWPDBText::btDocSaveClick()
{
    CloseToolWindows();
    if (!FTable || !FTable->Active())
        return false;
    if (wpt1->Doc().IsEmpty()) {
        ShowMessageBox(this, "Aktuelles Dokument ist leer", "Bitte schreiben Sie vor dem Speichern zunächst den Text.",
                       "W");
        return false;
    }
    // -1 asks SaveDocDLG for a new document. It stays so if no stored document is open or the user
    // chooses the second answer.
    int target = -1;
    if (FDocID >= 0) {
        const int choice = AskChoice(this, "Dokument in Dokumentensammlung speichern",
                                     "<b>Dokumentensammlung: " + ListID(FTable) + "</b><br><br>" +
                                         "Sie können das vorhandene Dokument <b>DocID " + QString::number(FDocID) +
                                         "</b> ersetzen oder ein neues Dokument anlegen.",
                                     "Vorhandenes Dokument ersetzen|Als neues Dokument speichern|Abbrechen");
        if (choice == 1)
            target = FDocID;
        else if (choice != 2)
            return false;
    }
    QString title;
    // A replaced document keeps its stored title as the proposal; a new one is proposed under its
    // template's name.
    if (target >= 0) {
        title = KVDokumente->GetBezeichnungFromDID(target);
    } else {
        title = TitleProposal();
    }
    int id = -1;
    {
        LetterHourGlass busy;
        try {
            const QString text = LetterString(wpt1->SaveToText("WPTOOLS"));
            id = KVDokumente->SaveDocDLG(this, target, FPID, "PMD", text, QString(), title, lbName->text());
        } catch (const std::exception& e) {
            // The wait cursor has to go before the message, which the user must be able to click
            // away.
            ui::ResetCursor();
            ui::ShowPlainMessage(UserErrorText(e), this);
            id = -1;
        }
    }
    // Zero, a negative ID and an exception all count as not stored: FDocID and the modified flag
    // then stay as they were.
    const bool stored = id > 0;
    if (stored) {
        // From now on the text is this stored document, so the next save offers to replace it.
        FDocID = id;
        wpt1->SetModified(false);
    }
    RefreshDocumentTabs(FPID);
    UpdateWindowState();
    return stored;
}

void TfrmWPDBText::btDocOpenClick()
{
    CloseToolWindows();
    if (!CheckSaveDocument())
        return;
    if (!FTable || !FTable->Active())
        return;
    tabsFilling_ = true;
    if (tcDokumente->count() > 0)
        tcDokumente->setCurrentIndex(0);
    tabsFilling_ = false;
    TfrmDokumentensammlungPID list(this);
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    list.move(geometry().left() + 2 * border, geometry().top() + 10);
    list.resize(list.width(), height() - 3 * border - 5);
    const int id = list.execute(FPID, "Dokumente [Text]: " + ListID(FTable));
    // Documents can be changed in the dialog without one being opened, so the tabs are refreshed
    // before the cancelled case returns.
    if (list.MDokChanged)
        RefreshDocumentTabs(FPID);
    if (id < 0)
        return;
    LoadStoredDocument(id);
    UpdateWindowState();
    // Has to follow LoadStoredDocument, because the tab to be selected is found through FDocID.
    RefreshDocumentTabs(FPID);
}

// Builds the bar anew: a fixed first tab, then one per stored PMD text of the address, by date,
// with its ID as caption. For the IDs 12 and 40 and an FDocID of 40, the third tab is selected.
// tcDokumenteChanging reads the ID back from the caption.
void TfrmWPDBText::RefreshDocumentTabs(int aPID)
{
    // Removing and adding tabs changes the current index, which must not be taken for a click.
    tabsFilling_ = true;
    while (tcDokumente->count() > 0)
        tcDokumente->removeTab(0);
    tcDokumente->addTab("Dokumente");
    if (dmData) {
        TQUELDAQuery& q = *dmData->Qy;
        try {
            q.Close();
            KVQuerySetSQL(q, "SELECT ID, DatumE FROM Dokumente WHERE PID=:PID\nAND (Typ=:DocTyp)\nORDER BY DatumE");
            KVQueryParam(q, "PID")->SetAsInteger(aPID);
            KVQueryParam(q, "DocTyp")->SetAsString("PMD");
            q.Open();
            for (q.First(); !q.Eof(); q.Next())
                tcDokumente->addTab(QString::number(q.FieldByName("ID")->AsInteger()));
        } catch (const std::exception&) {
        }
        // The query object is shared, so it is closed after a failed read as well; the bar then
        // keeps the tabs added so far.
        q.Close();
    }
    tcDokumente->setVisible(FTable && FTable->Active());
    if (FDocID >= 0)
        for (int i = 1; i < tcDokumente->count(); ++i)
            if (tcDokumente->tabText(i) == QString::number(FDocID))
                tcDokumente->setCurrentIndex(i);
    tabsFilling_ = false;
}

void TfrmWPDBText::tcDokumenteChanging(int index)
{
    if (tabsFilling_ || index < 0)
        return;
    // The tab that was shown: the one of the document, else the first.
    int shown = 0;
    for (int i = 1; i < tcDokumente->count(); ++i)
        if (FDocID >= 0 && tcDokumente->tabText(i) == QString::number(FDocID))
            shown = i;
    if (index == shown)
        return;
    if (!CheckSaveDocument()) {
        // The bar already stands on the clicked tab, so a refusal has to set it back, with the
        // guard on to keep this from being handled as another click.
        tabsFilling_ = true;
        tcDokumente->setCurrentIndex(shown);
        tabsFilling_ = false;
        return;
    }
    if (index == 0)
        return;
    bool ok = false;
    const int id = tcDokumente->tabText(index).toInt(&ok);
    if (!ok) {
        FDocID = -1;
        return;
    }
    LoadStoredDocument(id);
    UpdateWindowState();
    // LoadStoredDocument leaves -1 and an empty editor when it fails, so the bar returns to the
    // first tab, which stands for no document.
    if (FDocID < 0) {
        tabsFilling_ = true;
        tcDokumente->setCurrentIndex(0);
        tabsFilling_ = false;
    }
}

// True means the caller may replace the text: it was unchanged, has been stored, or the user gave
// it up. On false the caller must leave everything as it is.
bool TfrmWPDBText::CheckSaveDocument()
{
    CloseToolWindows();
    if (!wpt1->Modified())
        return true;
    // A read-only book's collection takes no text: its choice is left out.
    const bool collection = !(KVProg && KVProg->ReadOnly);
    const QString choices = "Als Einzeldokument speichern|Nicht speichern|Abbrechen";
    int choice = AskChoice(this, "Dokument speichern", QString(),
                           collection ? "In Dokumentensammlung speichern|" + choices : choices);
    // Without the collection entry the answers start one lower, so they are moved up to fit the
    // switch: 1 (single file) becomes 2, 2 (do not save) becomes 3, and 3 (cancel) becomes 4,
    // which falls to default. An answer of 0 or less stays and ends there too.
    if (!collection && choice > 0)
        ++choice;
    switch (choice) {
    case 1:
        // The text may go only when it really was stored.
        return btDocSaveClick();
    case 2:
        return mnuFileSaveClick();
    case 3:
        return true;
    default:
        return false;
    }
}
