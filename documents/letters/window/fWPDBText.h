// The word-processor window TfrmWPDBText: letters and printed matter for
// the addresses of the address list. It starts texts from templates with
// the own letterhead, merges the current address into the text's fields,
// pages through the list (or stays on one address), and keeps finished
// texts in the document collection as documents of type "PMD" of the
// address, shown as tabs below the text. Modal; UI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTabBar;
class QToolButton;
class QWidget;

namespace data {
class TDataSet;
}
namespace ui {
class StatusPanels;
}
namespace wp {
class FormatToolbar;
class RichEdit;
class Ruler;
}

enum class TViewMode { vmNormal, vmFormular, vmEdit };

class TfrmWPDBText : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPDBText(QWidget* owner = nullptr);
    ~TfrmWPDBText() override;

    // Runs the window for the address `aPID`: the stored document `aDID`
    // (>= 0), else the template `aFileName` ("Neu": an empty sheet). True
    // when it closed with the OK result (it has no OK button).
    bool execute(int aPID, int aDID, bool AOnlySinglePID, const QString& aFileName);

    // Makes `aPID` the current address: the letter fields are merged with it
    // and the tabs show its documents. Nothing for aPID < 0. A lost server
    // connection asks the data module's question and reads the address once
    // the book is connected again; false when the book was closed instead
    // (nothing is merged then).
    bool DataReadFromDB(int aPID);
    // Fills the text's fields from the current address.
    void MergeFields();
    void RefreshDocumentTabs(int aPID);
    void UpdateWindowState();
    void UpdateStatusBar();
    // Asks to save a changed text: true when the window may go on (stored,
    // saved as a file, or not wanted), false when the user cancelled or the
    // chosen save did not happen.
    bool CheckSaveDocument();
    void CloseToolWindows();
    // Loads a template (a file or "Neu") with the own letterhead when the
    // shared flag says so; a missing file only shows "Formular nicht
    // vorhanden". False when nothing was loaded.
    bool LoadTemplate(const QString& fileName);
    void GotoFirstField();
    void SetView(TViewMode mode);
    TViewMode View() const { return FView; }

    // Commands (Parts of the menus and the top panel).
    void btNewClick();                 // "&Neu", "Formular" (left button)
    void btNewSameTemplateClick();     // "Formular" (right button)
    void btPriorClick();
    void btNextClick();
    void btAdresseClick();
    // "Dokument in Dokumentensammlung speichern...": true when stored.
    bool btDocSaveClick();
    // The title a new text is stored or written under: the name of the
    // text's file, else of the template, without folder and cut at its
    // first "."; empty for a text of neither.
    QString TitleProposal() const;
    void btDocOpenClick();
    void mnuFileOpenClick();
    // "Text &speichern" and "Text speichern &unter...": true when saved.
    bool mnuFileSaveClick();
    bool mnuFileSaveAsClick();
    void mnuBriefkopfClick();          // insert "Briefkopf..."
    void mnuBriefkopfBearbeitenClick();
    void mnuVorlagenBearbeitenClick();
    void mnuInsertTextField(const QString& name);
    void mnuInsertFieldNamed();        // "Feld..."
    void mnuDatenfeldClick();          // toggles the tool windows
    void mnuFormularfeldClick();
    void mnuAnkreuzfelderClick();
    void mnuWPTOptionsClick();
    void mnuTBEinfuegenClick();        // F12
    void mnuTBTabelleClick();          // F11 and the text-module button
    void SetZoom(int percent);         // 0: page width, -1: whole page

    // ---- Insert, edit, format and table commands; the text popup and the
    // name-label popup (fWPDBTextInsert.cpp, fWPDBTextCommands.cpp).
    void mnuSeitenwechselClick();
    void mnuNeuerAbschnittClick();
    void mnuTextblockAuswahlfeldClick();
    void mnuTabelleAnkreuzfelderClick();
    void mnuNotentabelleClick();
    // "Datei...": the chosen file's text follows as new last section(s),
    // wherever the cursor is. True when appended; an unreadable file is
    // reported and changes nothing.
    bool mnuInsertFileClick();
    void mnuBildCursorClick();         // "an aktueller Cursorposition einfügen"
    void mnuBildSeiteClick();          // "frei verschiebbar auf Seite einfügen"
    void mnuBildPositionClick();       // "Bildposition und Textumbruch ändern"
    void mnuSymbolClick();
    void mnuLinieClick();
    // "Markierten Text als Textbaustein speichern": the selection as plain
    // text ("Nur Text...") or formatted ("Formatierter Textblock...") into
    // a new text module, after the administrator password.
    void SaveSelectionAsTextModule(bool formatted);
    // Cut and copy follow the selection, paste the clipboard.
    void UpdateEditActions();
    // The editor's popup at a global position (the table item only in a
    // table); nothing while the image menu is open.
    void ShowTextPopup(const QPoint& global);
    // A name-label popup item: its caption and one blank typed at the cursor.
    void pmNameClick(const QString& caption);

    QAction* mnuSeitenwechsel;
    QAction* mnuNeuerAbschnitt;
    QAction* mnuTextblockAuswahlfeld;
    QAction* mnuTabelleAnkreuzfelder;
    QAction* mnuNotentabelle;
    QAction* mnuInsertFile;
    QMenu* mnuBild;
    QAction* mnuBildCursor;
    QAction* mnuBildSeite;
    QAction* mnuBildPosition;
    QAction* mnuSymbol;
    QAction* mnuLinie;
    QAction* mnuUndo;
    QAction* mnuCut;
    QAction* mnuCopy;
    QAction* mnuPaste;
    QAction* mnuFind;
    QAction* mnuReplace;
    QAction* mnuTableInsert;
    QMenu* pmText;                     // the editor's popup
    QAction* pmTabelleneigenschaften;
    QMenu* pmTBSpeichern;              // "Markierten Text als Textbaustein speichern"
    QMenu* pmName;                     // the name label's popup, "P1" to "P12"
    QPointer<QDialog> SymbolDialog;    // the non-modal symbol dialog
    // ---- end of the insert, edit, format and table commands

    // State (in the order the window keeps it).
    QString FTB;
    TViewMode FView = TViewMode::vmNormal;
    QString FTemplateDir;
    int FDocID = -1;
    int FPID = -1;
    bool FOnlySinglePID = false;
    QString FPID_Bezeichnung;
    QString ASelFileName;
    data::TDataSet* FTable = nullptr;

    // Widgets.
    wp::RichEdit* wpt1;
    wp::FormatToolbar* WPToolBar;
    wp::Ruler* WPRulerH;
    wp::Ruler* WPRulerV;
    QMenuBar* MainMenu;
    QWidget* pnTop;
    QPushButton* btFormular;
    QPushButton* btDocOpen;
    QPushButton* btDocSave;
    QPushButton* btPrint;
    QPushButton* btTextbausteine;
    QPushButton* btPrior;
    QPushButton* btNext;
    QPushButton* btAdresse;
    QLabel* lbName;
    QToolButton* btFormMode;
    QToolButton* btFieldMarkers;
    QToolButton* btZoom100;
    QToolButton* btZoomWidth;
    QToolButton* btZoomPage;
    QTabBar* tcDokumente;
    ui::StatusPanels* StatusBar;
    // Above the text: where the sender data are filled in, shown once per
    // program run when a letter's sender line or place is still empty.
    QLabel* lbSenderHint;
    static bool SenderHintShown;
    QMenu* pmBild;   // the image menu

    // Menus; the print, PDF, mail, edit, format and table commands are
    // added to them by their own units.
    QMenu* mnuFile;
    QMenu* mnuEdit;
    QMenu* mnuView;
    QMenu* mnuInsert;
    QMenu* mnuFormat;
    QMenu* mnuExtras;
    QMenu* mnuTabellen;
    QMenu* mnuTextfeld;
    QAction* mnuFileNew;
    QAction* mnuFileOpen;
    QAction* mnuFileSave;
    QAction* mnuFileSaveAs;
    QAction* mnuDocOpen;
    QAction* mnuDocSave;
    QAction* mnuFileExit;
    QAction* mnuViewNormal;
    QAction* mnuViewLayout;
    QAction* mnuViewRuler;
    QAction* mnuViewToolbar;
    QAction* mnuViewStatus;
    QAction* mnuViewHeaderFooter;
    QAction* mnuGridlines;
    QAction* mnuSelectAll;
    QAction* mnuHeaderFooter;
    QAction* mnuBriefkopf;
    QAction* mnuDatenfeld;
    QAction* mnuFormularfeld;
    QAction* mnuAnkreuzfelder;
    QAction* mnuAuswahltext;
    QAction* mnuDokumentvariable;
    QAction* mnuTBEinfuegen;
    QAction* mnuTBTabelle;
    QAction* mnuTBSammlung;
    QAction* mnuTBListe;
    QAction* mnuBriefkopfBearbeiten;
    QAction* mnuVorlagenBearbeiten;
    QAction* mnuWPTOptions;
    QAction* mnuSpelling;
    QAction* mnuSpellSetup;

    // The text-module picker; like the field tool windows of the insert menu
    // it is closed before every command that changes the text.
    QPointer<QWidget> ToolTextbausteine;

    // The form editor for "Vorlagen bearbeiten..." (file, template folder);
    // installed by the form editor's unit.
    static std::function<void(QWidget* owner, const QString& file, const QString& folder)> OnFormEditor;
    // The PDF export of the current text into `file` (true when written);
    // InitializeWPDBText installs ExportCurrentTextToPDF.
    static std::function<bool(TfrmWPDBText& window, const QString& file)> OnExportPDF;

    // printing, PDF and mail
    // "&Drucken..." and the print button: the print options when the
    // address list has rows, else straight to the print dialog.
    void mnuPrintClick();
    // The text merged with every row of the address list and printed; the
    // window stays on the last address.
    void SerialPrint(bool oneJob);
    // Prints every stored word-processor text of the address, newest
    // first; the window's text stays as it is.
    void PrintAllDocumentsOfAddress(int aPID, bool oneJob);
    // "Als PDF speichern...".
    void mnuFileSaveAsPDFClick();
    // Writes the current text as PDF/A into `fileName` and opens it; true
    // when written (the modified flag stays as it was).
    bool ExportCurrentTextToPDF(const QString& fileName);
    // The text's title, as its PDF files carry it: the designation of the
    // stored document shown, else the name of the text's file or of the
    // template it was made from, else "KVX Text Dokument".
    QString LetterTitle() const;
    // "Sen&den": the text as mail body, as attachment, or as PDF attachment.
    void mnuEmailClick();
    void mnuTextEMailAttachmentClick();
    void mnuPDFEMailAttachmentClick();
    // Makes each row of the address list the window's address in turn
    // (loaded and merged as paging does) and runs `step` for it; afterwards
    // the text's modified flag and file are as before, no stored document
    // is shown, and the list stands on the row whose address the window
    // shows (the last one, or the one whose step failed), so paging goes on
    // from there. Errors of `step` go to the caller.
    void ForEachListAddress(const std::function<void()>& step);
    QAction* mnuFileSaveAsPDF = nullptr;
    QAction* mnuPrint = nullptr;
    QMenu* mnuSenden = nullptr;
    QAction* mnuEmail = nullptr;
    QAction* mnuTextEMailAttachment = nullptr;
    QAction* mnuPDFEMailAttachment = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildPrintMenus();   // printing, PDF and mail
    // The e-mail address of the window's address (empty when none).
    QString LoadedAddressEMail() const;
    void BuildTopPanel();
    void BuildStatusBar();
    void ConnectEditor();
    void UpdatePagingButtons();
    // Shows lbSenderHint when it was not shown yet in this run and the
    // merged text has a sender line or sender place of the letter record
    // that is empty.
    void ShowSenderHintOnce();
    // Reads a stored document into the editor; an unreadable one shows its
    // error, empties the editor and leaves no document shown.
    void LoadStoredDocument(int aDID);
    // The document shown is forgotten and the editor emptied.
    void ForgetStoredDocument();
    bool MoveList(bool next);
    void tcDokumenteChanging(int index);
    bool KeyTyped(int key, Qt::KeyboardModifiers mods, QString& text);
    void HashWord();
    void InsertResultText(const QString& text);
    void NewFromTemplate(const QString& file);
    // ---- Insert, edit, format and table commands (fWPDBTextInsert.cpp).
    void ConnectInsertEditCommands();
    void BuildPopups();                // after the top panel
    void InsertPictureFromFile(bool onPage, const QString& title);
    // The open dialog in the folder of the last opened file; empty when
    // cancelled.
    QString ChooseFileToOpen(const QString& title, const QString& filter);
    // ---- end
    void SaveAsFile(const QString& fileName, int filterIndex);

    bool closing_ = false;
    bool tabsFilling_ = false;
    QString openDir_;
    QString saveDir_;
};

// The template folder of the word processor (template folder +
// "Dokumentvorlagen/"), set by ShowWPDBText.
inline QString DokumentvorlagenDir;
// The window while it runs (nullptr otherwise).
inline TfrmWPDBText* frmWPDBText = nullptr;

// Opens the word processor modally for the address `aPID`: the stored
// document `aDID` (>= 0) or a new text from `aFileName` (a template file or
// "Neu"); without either the template chooser is shown first and
// cancelling it opens nothing.
void ShowWPDBText(QWidget* owner, int aPID, int aDID, bool aOnlySinglePID, const QString& aFileName);

// Unit start-up: the settings dialog's "Eigener Briefkopf" runs the
// letterhead editor and the data sheet's letter command the word processor.
void InitializeWPDBText();
void FinalizeWPDBText();

// The text-module area of a form field name.
QString AreaFromFieldName(const QString& fieldName);
