// The word-processor window's insert commands (page break, new section, the
// text-block selection field, the table builders, a file as new section,
// pictures, symbols, the horizontal line), the editor's popup, the name
// label's popup and saving the selection as a text module.
#include "documents/letters/window/fWPDBText.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/textmodules/KVTextbau.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"

#include <QCursor>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>

#include <exception>

namespace {

// Captions and patterns alternate between the bars, and several patterns of one entry are parted
// by semicolons. A new entry needs both halves, or all that follow shift.
const char* const kInsertFileFilter =
    "Pelmora-Dokument (*.pmd)|*.pmd|Pelmora-Dokumentvorlage (*.pmv)|*.pmv|Rich-Text-Format (*.rtf)|*.rtf|"
    "Nur Text (*.txt)|*.txt|Webseite (*.htm, *.html)|*.htm;*.html|"
    "Quarvel-Formular (*.qvz, *.qvl, *.qvk)|*.qvz;*.qvl;*.qvk|Alle Dateien (*.*)|*.*";


} // namespace

void TfrmWPDBText::mnuSeitenwechselClick()
{
    CloseToolWindows();
    // 0x0C is the form feed character, which stands in the text as the page break.
    wpt1->Core().TypeText(QString(QChar(0x0C)));
    wpt1->Reformat();
    wpt1->KeepCursorInSight();
}

void TfrmWPDBText::mnuNeuerAbschnittClick()
{
    CloseToolWindows();
    // If the core starts no section, nothing has changed and the layout is left alone.
    if (wpt1->Core().StartSection()) {
        wpt1->Reformat();
        wpt1->KeepCursorInSight();
    }
}

void TfrmWPDBText::mnuTextblockAuswahlfeldClick()
{
    mnuInsertTextField("TEXTBLOCKAUSWAHLFELD");
}

void TfrmWPDBText::mnuTabelleAnkreuzfelderClick()
{
    CloseToolWindows();
    DLGTabelleAnkreuzfelder(this, *wpt1);
}

void TfrmWPDBText::mnuNotentabelleClick()
{
    CloseToolWindows();
    DLGNotentabelleInsert(this, *wpt1);
}

// Appends a chosen file to the letter. The result is true just when its sections were added; a
// cancelled choice, an unreadable file or a refused change gives false.
bool TfrmWPDBText::mnuInsertFileClick()
{
    CloseToolWindows();
    const QString file = ChooseFileToOpen("Dokument einfügen", kInsertFileFilter);
    if (file.isEmpty())
        return false;
    // The file is read into a document of its own first, so one that cannot be read leaves the
    // letter untouched.
    wp::Document part;
    try {
        part = wp::LoadFile(file);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
        return false;
    }
    // The file's sections follow the last one, wherever the cursor is; an
    // empty text gives way to them instead of leaving an empty first page.
    const bool appended = wpt1->Core().Modify([&part](wp::Document& doc) {
        // Has to be asked before the append, after which the document is no longer empty.
        const bool empty = doc.IsEmpty();
        doc.AppendSections(part);
        // An empty text of one section and a file with two make three; the first is removed and
        // two remain. If the file brought no section, the size is still 1 and the empty section
        // stays, so the letter keeps at least one.
        if (empty && doc.sections.size() > 1)
            doc.sections.erase(doc.sections.begin());
    });
    if (!appended)
        return false;
    wpt1->SetModified(true);
    wpt1->Reformat();
    UpdateWindowState();
    return true;
}

// Serves both picture commands; onPage is handed on to InsertPictureFile and is the one difference
// besides the dialog title.
void TfrmWPDBText::InsertPictureFromFile(bool onPage, const QString& title)
{
    CloseToolWindows();
    const QString file = ChooseFileToOpen(title, WPPictureFilter);
    wp::EditorCore& core = wpt1->Core();
    // A cancelled choice, or a cursor that stands in no paragraph, ends the command without a
    // message.
    if (file.isEmpty() || !core.ParagraphAt(core.Cursor()))
        return;
    // A reason given by InsertPictureFile goes before the general message, which names the file
    // without its folder.
    QString refusal;
    if (!wp::InsertPictureFile(core, file, onPage, &refusal)) {
        const QString told = "Das Bild konnte nicht eingefügt werden:\n" + QFileInfo(file).fileName();
        ui::ShowPlainMessage(!refusal.isEmpty() ? refusal : told, this);
        return;
    }
    wpt1->Reformat();
}

void TfrmWPDBText::mnuBildCursorClick()
{
    InsertPictureFromFile(false, "Bild einfügen");
}

void TfrmWPDBText::mnuBildSeiteClick()
{
    InsertPictureFromFile(true, "Grafikdatei auswählen");
}

void TfrmWPDBText::mnuBildPositionClick()
{
    CloseToolWindows();
    // The image menu works on the selected picture, so without one the user is told to select it
    // first.
    if (!wpt1->Core().SelectedPicture()) {
        ui::ShowPlainMessage("Bitte zunächst Bild durch Anklicken auswählen", this);
        return;
    }
    pmBild->popup(QCursor::pos());
}

void TfrmWPDBText::mnuSymbolClick()
{
    CloseToolWindows();
    // An open dialog is used again and brought to the front. Once closed it deletes itself, so
    // this test relies on SymbolDialog being null again by then.
    if (!SymbolDialog) {
        SymbolDialog = wp::CreateSymbolDialog(wpt1->Core(), this);
        SymbolDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    SymbolDialog->show();
    SymbolDialog->raise();
    SymbolDialog->activateWindow();
}

void TfrmWPDBText::mnuLinieClick()
{
    CloseToolWindows();
    if (wpt1->Core().InsertHorizontalLine())
        wpt1->Reformat();
}

// ---------------------------------------------------------------- popups

void TfrmWPDBText::BuildPopups()
{
    // Builds the editor's menu and the name label's menu. The mnu actions put in here are the
    // window's own, not copies, so they must exist before this runs.
    pmText = new QMenu(this);
    pmText->setObjectName("pmText");
    pmText->addAction(mnuUndo);
    pmText->addSeparator();
    pmText->addActions({mnuCut, mnuCopy, mnuPaste});
    pmText->addSeparator();
    pmText->addAction(mnuSymbol);
    pmTabelleneigenschaften = pmText->addAction("Tabelleneigenschaften...");
    pmTabelleneigenschaften->setObjectName("pmTabelleneigenschaften");
    pmText->addSeparator();
    pmText->addAction(mnuSelectAll);
    pmTBSpeichern = pmText->addMenu("Markierten Text als Textbaustein speichern");
    pmTBSpeichern->setObjectName("pmTBSpeichern");
    QAction* plain = pmTBSpeichern->addAction("Nur Text...");
    plain->setObjectName("pmTBNurText");
    QAction* formatted = pmTBSpeichern->addAction("Formatierter Textblock...");
    formatted->setObjectName("pmTBFormatiert");
    connect(plain, &QAction::triggered, this, [this] { SaveSelectionAsTextModule(false); });
    connect(formatted, &QAction::triggered, this, [this] { SaveSelectionAsTextModule(true); });
    connect(pmTabelleneigenschaften, &QAction::triggered, this, [this] {
        CloseToolWindows();
        DLGTabelleneigenschaften(this, *wpt1);
    });
    // With this policy Qt sends a signal in place of its own menu handling. The signal's position
    // is relative to the widget, whereas popup needs screen coordinates, hence mapToGlobal.
    wpt1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(wpt1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowTextPopup(wpt1->mapToGlobal(at)); });

    // The name label: twelve items that type their caption.
    pmName = new QMenu(this);
    pmName->setObjectName("pmName");
    for (int i = 1; i <= 12; ++i) {
        const QString caption = "P" + QString::number(i);
        QAction* a = pmName->addAction(caption);
        a->setObjectName("pmName" + caption);
        // The caption is captured by value, because the loop's variable is long gone when the item
        // is clicked.
        connect(a, &QAction::triggered, this, [this, caption] { pmNameClick(caption); });
    }
    lbName->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lbName, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmName->popup(lbName->mapToGlobal(at)); });
    UpdateEditActions();
}

void TfrmWPDBText::ShowTextPopup(const QPoint& global)
{
    // A right press on a selected picture has opened the image menu.
    if (pmBild->isVisible())
        return;
    // Brought up to date just before the menu opens, as the selection may have changed since the
    // last time.
    UpdateEditActions();
    // The table entry is of use just inside a table, so it is hidden elsewhere.
    pmTabelleneigenschaften->setVisible(wpt1->Core().InTable());
    pmText->popup(global);
}

// Types the caption and a space at the cursor, so P3 arrives as "P3 " and the next word does not
// stick to it. The text is marked as modified if the core accepted the input.
void TfrmWPDBText::pmNameClick(const QString& caption)
{
    if (wpt1->Core().TypeText(caption.trimmed() + " "))
        wpt1->SetModified(true);
    wpt1->Reformat();
    // Returns the focus to the editor so that the user can type on at once.
    wpt1->setFocus();
}

// Passes the marked text to the dialog for a new text module, either with its formatting or as
// bare text.
void TfrmWPDBText::SaveSelectionAsTextModule(bool formatted)
{
    CloseToolWindows();
    // Checked before the selection is looked at: without a yes from CheckPWAdmin the command ends
    // here.
    if (!KVProg->CheckPWAdmin())
        return;
    const wp::EditorCore& core = wpt1->Core();
    if (!core.HasSelection()) {
        ui::ShowPlainMessage("Bitte zunächst den gewünschten Text mit der Maus markieren", this);
        return;
    }
    // fromLatin1 turns each byte of the native text into one character of the same value, so none
    // is lost or changed. The bare text is trimmed of blanks caught while marking; the formatted
    // text is not.
    FTB = formatted ? QString::fromLatin1(core.SelectionAsNativeText()) : core.SelectedText().trimmed();
    if (KVTextbausteine)
        KVTextbausteine->DLGTBNewFromText(QString(), FTB, this, false, 0, QString());
}
