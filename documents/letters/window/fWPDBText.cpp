// The word-processor window: its widgets and menus, view modes, window state
// and status bar, opening and closing.
#include "documents/letters/window/fWPDBText.h"

#include "documents/forms/FormTools.h"
#include "documents/forms/fKVWPFormularEdit.h"
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/fields/fWPAnkreuzfeld.h"
#include "documents/letters/fields/fWPDatenfeld.h"
#include "documents/letters/fields/fWPFormularfeld.h"
#include "documents/letters/merge/KVMerge.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/letters/window/WPImageMenu.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "documents/letters/window/fWPTextFormularsammlung.h"
#include "documents/store/fDokumentenverwaltung.h"
#include "platform/data/DataSet.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/Icons.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/editor/Spelling.h"
#include "platform/ui/wp/editor/Toolbar.h"
#include "program/core/KVProg.h"
#include "program/core/KVWindows.h"
#include "program/data/Data.h"
#include "program/settings/fEinstellungen.h"

#include "platform/rtl/Clock.h"
#include "program/core/KVSystem.h"
#include "program/core/Kvdate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

// Builds the modal letter window and keeps its display in step with the view mode, the shared
// options and the stored document shown. ShowWPDBText settles which text to open and runs execute,
// which loads it, merges the address and enters the modal loop. SetView pushes a mode into the
// editor and the menus and ends in UpdateWindowState, which works out title, visibility and check
// marks from WPTOptions, FView, FTable and FDocID. InitializeWPDBText has to run before other
// windows can open a letter, because it installs the callbacks they go through.
std::function<void(QWidget*, const QString&, const QString&)> TfrmWPDBText::OnFormEditor;
std::function<bool(TfrmWPDBText&, const QString&)> TfrmWPDBText::OnExportPDF;

namespace {

// The spell checker every word-processor window shares: the German
// dictionary with the user's word lists, read once per run.
wp::SpellChecker* SharedSpellChecker()
{
    // Created on the first call that finds KVProg set. Until then callers get a null pointer, and
    // a later call tries again. The static owns the checker, so windows must not delete it.
    static std::unique_ptr<wp::SpellChecker> checker;
    if (!checker && KVProg) {
        checker = std::make_unique<wp::SpellChecker>(
            wp::StandardSpellPaths(KVProg->PPortableVersion, KVProg->ProgDir()));
        auto settings = wp::OpenSpellSettings(KVProg->PPortableVersion, KVProg->ProgDir(), "Vantu Software",
                                              KVProg->PName);
        // Without a settings store the checker keeps the options it was constructed with.
        if (settings)
            checker->Options() = wp::LoadSpellOptions(*settings);
    }
    return checker.get();
}

// A tool button with the theme's icon, or the short caption where the
// desktop has no such icon.
QToolButton* ToggleButton(QWidget* parent, const char* name, const QString& icon, const QString& caption,
                          const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(ui::ThemeIcon(icon));
    if (b->icon().isNull())
        b->setText(caption);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    // Without a focus policy a click leaves the keyboard focus in the text.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// The editor is created first because the toolbar, the rulers and the image menu are bound to it.
// The Build methods then create the widgets that the layout, ConnectEditor and finally SetView
// use, so these steps cannot be moved ahead of them. The wait notice and the hour-glass started
// here are ended by execute just before its modal loop.
TfrmWPDBText::TfrmWPDBText(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmWPDBText");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    if (KVProg)
        KVProg->ShowWaitInfo("Textverarbeitung wird gestartet");
    ui::ShowHourGlass();

    wpt1 = new wp::RichEdit(this);
    wpt1->setObjectName("wpt1");
    wpt1->SetHyphenation(true);
    wpt1->SetSpellChecker(SharedSpellChecker());
    WPToolBar = new wp::FormatToolbar(*wpt1, this);
    WPToolBar->setObjectName("WPToolBar");
    WPRulerH = new wp::Ruler(*wpt1, Qt::Horizontal, this);
    WPRulerH->setObjectName("WPRulerH");
    WPRulerV = new wp::Ruler(*wpt1, Qt::Vertical, this);
    WPRulerV->setObjectName("WPRulerV");
    tcDokumente = new QTabBar(this);
    tcDokumente->setObjectName("tcDokumente");
    tcDokumente->setShape(QTabBar::RoundedSouth);
    tcDokumente->setExpanding(false);
    pmBild = new QMenu(this);
    pmBild->setObjectName("pmBild");
    FillImageMenu(*pmBild, *wpt1, this);

    // SetView and UpdateWindowState use the menu actions without a null check, so the menus must
    // be built before either runs.
    BuildMenus();
    BuildTopPanel();
    BuildPrintMenus();  // printing, PDF and mail
    BuildStatusBar();
    // ---- the editor's popup and the name label's popup
    BuildPopups();
    // ---- end

    lbSenderHint = new QLabel(
        "Ihre Absenderangaben sind noch leer. Tragen Sie sie im Hauptfenster unter <b>Einstellungen</b> ein: die "
        "Adresszeile für den Fensterbrief auf der Seite <b>Druck</b>, Ihren Ort für Ort und Datum auf der Seite "
        "<b>Allgemein</b>. &nbsp;<a href=\"hide\">Ausblenden</a>",
        this);
    lbSenderHint->setObjectName("lbSenderHint");
    lbSenderHint->setWordWrap(true);
    lbSenderHint->setContentsMargins(8, 4, 8, 4);
    // A label does not paint its own background by default; without this the colour set below
    // would not show.
    lbSenderHint->setAutoFillBackground(true);
    {
        QPalette pal = lbSenderHint->palette();
        pal.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xC2));
        // The text colour is fixed along with the light background, so a dark desktop theme cannot
        // put light text on it.
        pal.setColor(QPalette::WindowText, Qt::black);
        lbSenderHint->setPalette(pal);
    }
    lbSenderHint->hide();
    // Any link in the text hides the hint; the target "hide" is not looked at.
    connect(lbSenderHint, &QLabel::linkActivated, lbSenderHint, &QWidget::hide);

    auto* editor = new QGridLayout;
    editor->setSpacing(0);
    editor->addWidget(WPRulerH, 0, 1);
    editor->addWidget(WPRulerV, 1, 0);
    editor->addWidget(wpt1, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu);
    layout->addWidget(pnTop);
    layout->addWidget(WPToolBar);
    layout->addWidget(lbSenderHint);
    // Only the editor grid has a stretch factor, so it takes the extra height when the window
    // grows.
    layout->addLayout(editor, 1);
    layout->addWidget(tcDokumente);
    layout->addWidget(StatusBar);
    resize(1100, 800);

    ConnectEditor();
    connect(tcDokumente, &QTabBar::currentChanged, this, &TfrmWPDBText::tcDokumenteChanging);

    // The view of the letters: form feeds and headers on all pages, spaces
    // by the options, field edges hidden until the markers are asked for.
    SetView(TViewMode::vmNormal);
    openDir_ = GetMyDocumentsDir();
    saveDir_ = openDir_;
}

// The global pointer is cleared only if it still names this window, so destroying one instance
// never detaches another.
TfrmWPDBText::~TfrmWPDBText()
{
    if (frmWPDBText == this)
        frmWPDBText = nullptr;
}

// Builds the row of buttons above the text. Actions on documents and addresses stand on the left,
// view switches on the right, with the name label between them. UpdateWindowState later hides the
// whole row when there is no active address list.
void TfrmWPDBText::BuildTopPanel()
{
    pnTop = new QWidget(this);
    pnTop->setObjectName("pnTop");
    auto button = [this](const QString& caption, const char* name, const QString& icon, const QString& hint,
                         const QString& fallback = {}) {
        auto* b = new QPushButton(ui::ThemeIcon(icon), caption, pnTop);
        // The fallback text is used only when the theme has no such icon and the button has no
        // caption, so no button ends up blank. "Formular" keeps its caption either way.
        if (b->icon().isNull() && caption.isEmpty())
            b->setText(fallback);
        b->setObjectName(name);
        b->setToolTip(hint);
        // Push buttons in a QDialog are auto-default, so Enter could otherwise press one of them.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    btFormular = button("Formular", "btFormular", "document-new",
                        "Neues Dokument aus der Vorlagensammlung (rechte Maustaste: gleiche Vorlage)");
    // With this policy a right click arrives as customContextMenuRequested, which is connected
    // below to the same-template command.
    btFormular->setContextMenuPolicy(Qt::CustomContextMenu);
    btDocOpen = button(QString(), "btDocOpen", "document-open", "Dokument aus Dokumentensammlung öffnen", "Öffnen");
    btDocSave = button(QString(), "btDocSave", "document-save", "Dokument in Dokumentensammlung speichern",
                       "Speichern");
    btPrint = button(QString(), "btPrint", "document-print", "Drucken", "Drucken");
    btTextbausteine = button("Textbausteine", "btTextbausteine", "insert-text", "Textbausteine aus Tabelle auswählen");
    btPrior = button(QString(), "btPrior", "go-previous", "vorherige Adresse", "<");
    btNext = button(QString(), "btNext", "go-next", "nächste Adresse", ">");
    btAdresse = button(QString(), "btAdresse", "x-office-address-book", "Adresse auswählen", "Adresse");
    lbName = new QLabel(pnTop);
    lbName->setObjectName("lbName");
    ui::SetBold(lbName);
    lbName->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter turns a left click on the name into the
    // address choice.
    lbName->installEventFilter(this);
    btFormMode = ToggleButton(pnTop, "btFormMode", "document-edit", "Formular",
                              "Formularmodus (nur Formularfelder ausfüllen)");
    btFormMode->setCheckable(true);
    btFieldMarkers = ToggleButton(pnTop, "btFieldMarkers", "format-text-code", "[ ]", "Feldmarkierungen anzeigen");
    btFieldMarkers->setCheckable(true);
    btZoom100 = ToggleButton(pnTop, "btZoom100", "zoom-original", "100%", "Zoom 100%");
    btZoomWidth = ToggleButton(pnTop, "btZoomWidth", "zoom-fit-width", "Breite", "Zoom Seitenbreite");
    btZoomPage = ToggleButton(pnTop, "btZoomPage", "zoom-fit-best", "Seite", "Zoom ganze Seite");

    // execute casts this layout back to QHBoxLayout to move the name label, so its type must not
    // change.
    auto* row = new QHBoxLayout(pnTop);
    row->setContentsMargins(4, 3, 4, 3);
    for (QWidget* w : std::initializer_list<QWidget*>{btFormular, btDocOpen, btDocSave, btPrint, btTextbausteine,
                                                      btPrior, btNext, btAdresse})
        row->addWidget(w);
    row->addSpacing(8);
    row->addWidget(lbName);
    row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{btFormMode, btFieldMarkers, btZoom100, btZoomWidth, btZoomPage})
        row->addWidget(w);

    connect(btFormular, &QPushButton::clicked, this, &TfrmWPDBText::btNewClick);
    connect(btFormular, &QWidget::customContextMenuRequested, this, [this] { btNewSameTemplateClick(); });
    connect(btDocOpen, &QPushButton::clicked, this, &TfrmWPDBText::btDocOpenClick);
    connect(btDocSave, &QPushButton::clicked, this, [this] { btDocSaveClick(); });
    connect(btTextbausteine, &QPushButton::clicked, this, &TfrmWPDBText::mnuTBTabelleClick);
    connect(btPrior, &QPushButton::clicked, this, &TfrmWPDBText::btPriorClick);
    connect(btNext, &QPushButton::clicked, this, &TfrmWPDBText::btNextClick);
    connect(btAdresse, &QPushButton::clicked, this, &TfrmWPDBText::btAdresseClick);
    // The new mode is taken from FView and not from the button's own check state. SetView then
    // calls UpdateWindowState, which sets the check mark to match the mode.
    connect(btFormMode, &QToolButton::clicked, this, [this] {
        SetView(FView == TViewMode::vmFormular ? TViewMode::vmNormal : TViewMode::vmFormular);
    });
    // The choice is stored in the shared options as well, because SetView takes the markers from
    // there and would otherwise undo it at the next change of mode. The view is fetched, changed
    // in one flag and written back, so its other settings survive.
    connect(btFieldMarkers, &QToolButton::clicked, this, [this](bool on) {
        WPTOptions.ShowFields = on;
        wp::ViewOptions v = wpt1->View();
        v.showInsertPoints = on;
        wpt1->SetView(v);
    });
    connect(btZoom100, &QToolButton::clicked, this, [this] { SetZoom(100); });
    connect(btZoomWidth, &QToolButton::clicked, this, [this] { SetZoom(0); });
    connect(btZoomPage, &QToolButton::clicked, this, [this] { SetZoom(-1); });
}

// A panel's number is simply its place in these calls. SetView, UpdateStatusBar and the field
// hints write by number, so a panel inserted in the middle would shift their texts.
void TfrmWPDBText::BuildStatusBar()
{
    StatusBar = new ui::StatusPanels(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->AddPanel(90, Qt::AlignCenter);    // 0 today
    StatusBar->AddPanel(40, Qt::AlignCenter);    // 1 mode
    StatusBar->AddPanel(120, Qt::AlignLeft);     // 2 page
    StatusBar->AddPanel(200, Qt::AlignLeft);     // 3 words and lines
    StatusBar->AddPanel(90, Qt::AlignLeft);      // 4 document
    StatusBar->AddPanel(0, Qt::AlignLeft);       // 5 hints
}

// Positive values are a fixed percentage, zero fits the page width and any negative value shows
// the whole page. Each branch sets both scroll bar policies, because the previous mode may have
// switched a bar off: going from whole page to 100 has to bring both back.
void TfrmWPDBText::SetZoom(int percent)
{
    if (percent > 0) {
        wpt1->SetZoomMode(wp::ZoomMode::Fixed);
        wpt1->SetZoom(percent);
        wpt1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        wpt1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else if (percent == 0) {
        wpt1->SetZoomMode(wp::ZoomMode::PageWidth);
        wpt1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        wpt1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        wpt1->SetZoomMode(wp::ZoomMode::WholePage);
        wpt1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        wpt1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

// Applies a mode to the editor, the menus and the toolbar. Only vmFormular gets the restricted
// form view; the other modes share the second branch and take their marks from the options. The
// view is edited as a copy and has no effect until it is handed back with SetView.
void TfrmWPDBText::SetView(TViewMode mode)
{
    FView = mode;
    const TWPTOptions& o = WPTOptions;
    wp::ViewOptions v = wpt1->View();
    const bool form = mode == TViewMode::vmFormular;
    wpt1->SetFormMode(form);
    if (form) {
        // This clears the shared option and not just the view, so the menu's gridline tick goes
        // off too and the setting does not come back by itself on return to the normal view.
        WPTOptions.ShowGridlines = false;
        v.showBookmarks = false;
        v.showGridlines = false;
        v.showParagraphMarks = false;
        v.showTabs = false;
        v.showSpaces = false;
        StatusBar->SetText(1, "FM");
    } else {
        v.showParagraphMarks = o.ShowCR;
        v.showTabs = o.ShowCR;
        // Paragraph marks bring the gridlines with them: with ShowCR on and ShowGridlines off the
        // lines are drawn, although the menu item stays unticked.
        v.showGridlines = o.ShowGridlines || o.ShowCR;
        v.showSpaces = o.ShowSPC;
        v.showBookmarks = o.ShowBookmarks;
        StatusBar->SetText(1, "TX");
    }
    // Field markers follow the option in every mode, since a form needs them no less than a
    // letter.
    v.showInsertPoints = o.ShowFields;
    wpt1->SetView(v);
    WPToolBar->SetTableButtonsVisible(!form);
    // Each change of view resets the tick for editing headers and footers, even when the mode
    // stays the same.
    mnuHeaderFooter->setChecked(false);
    mnuHeaderFooter->setEnabled(!form);
    mnuInsert->setEnabled(!form);
    mnuTabellen->setEnabled(!form);
    mnuSelectAll->setEnabled(!form);
    UpdateWindowState();
    UpdateStatusBar();
}

// Recomputes the whole window state from the current fields and options, so it can be called after
// any change without saying what changed. It also puts the focus back into the text and refreshes
// the status bar.
void TfrmWPDBText::UpdateWindowState()
{
    const TWPTOptions& o = WPTOptions;
    const QString prog = KVProg ? KVProg->PName : QString();
    const QString file = wpt1->LastFileName();
    setWindowTitle(file.isEmpty() ? prog + " - Textverarbeitung [Neuer Text]"
                                  : prog + " - Textverarbeitung  [" + file + "]");
    btFieldMarkers->setChecked(o.ShowFields);
    mnuViewToolbar->setChecked(o.ShowToolbar);
    mnuViewRuler->setChecked(o.ShowRuler);
    mnuViewStatus->setChecked(o.ShowStatus);
    // Collection, paging and tabs depend on the address list. With no list, or one that is not
    // active, the top panel, the tabs and the collection commands disappear.
    const bool table = FTable && FTable->Active();
    btDocOpen->setVisible(table);
    btDocSave->setVisible(table);
    mnuDocOpen->setVisible(table);
    mnuDocSave->setVisible(table);
    mnuDocOpen->setEnabled(table);
    // A read-only book's collection takes no document.
    const bool collectionWritable = table && !(KVProg && KVProg->ReadOnly);
    mnuDocSave->setEnabled(collectionWritable);
    btDocSave->setEnabled(collectionWritable);
    pnTop->setVisible(table);
    tcDokumente->setVisible(table);
    // The tick was set from the options a few lines above. The form mode hides the rulers but
    // leaves that tick alone, so they return with the normal view.
    const bool rulers = FView != TViewMode::vmFormular && mnuViewRuler->isChecked();
    WPRulerH->setVisible(rulers);
    WPRulerV->setVisible(rulers);
    mnuGridlines->setChecked(o.ShowGridlines);
    WPToolBar->setVisible(mnuViewToolbar->isChecked());
    StatusBar->setVisible(mnuViewStatus->isChecked());
    btFormMode->setChecked(FView == TViewMode::vmFormular);
    wpt1->setFocus();
    wpt1->viewport()->update();
    // A stored document takes the title over from the file name set above. Only negative numbers
    // mean "none", so document 0 counts as a document.
    if (FDocID >= 0)
        setWindowTitle(prog + " - Textverarbeitung  [Dokumentensammlung: Dokument " + QString::number(FDocID) + "]");
    UpdateStatusBar();
}

// Leaves early while the bar is switched off, which saves the counting on each keystroke event.
// Switching it on goes through UpdateWindowState, which sets the tick first and then calls this,
// so the panels are filled at once.
void TfrmWPDBText::UpdateStatusBar()
{
    if (!mnuViewStatus->isChecked())
        return;
    StatusBar->SetText(0, DateToText("d.m.yyyy", rtl::Today()));
    // On page 2 of 5 the panel reads " Seite 2 von 5".
    StatusBar->SetText(2, " Seite " + QString::number(wpt1->CurrentPage()) + " von " +
                              QString::number(wpt1->PageCount()));
    StatusBar->SetText(3, WordsAndLinesStatus(wpt1->WordCount(), wpt1->LineCount()));
    StatusBar->SetText(4, FDocID >= 0 ? "DocID: " + QString::number(FDocID) : QString());
}

// Binds the editor's events to the window. The hooks write to the status bar and open pmBild, so
// both must exist before this runs.
void TfrmWPDBText::ConnectEditor()
{
    wp::EditorHooks& h = wpt1->Hooks();
    h.wordComplete = [this](const QString&) { UpdateStatusBar(); };
    h.click = [this] { UpdateStatusBar(); };
    // Whatever else changed the text (a text module, a paste, a merge)
    // counts its words and lines anew.
    connect(wpt1, &wp::RichEdit::changed, this, [this] { UpdateStatusBar(); });
    // The hints name a merge field by its caption, not by its internal name.
    h.mouseOverField = [this](const QString& name) {
        // An empty name clears the hint. The mouse and the cursor share panel 5, so whichever
        // reported last is shown.
        StatusBar->SetText(5, name.isEmpty() ? QString() : "Maus über Datenfeld  " + MergeFieldCaption(name));
    };
    h.editFieldChanged = [this](const QString& name) {
        StatusBar->SetText(5, name.isEmpty() ? QString() : "Cursor in Datenfeld  " + MergeFieldCaption(name));
    };
    h.keyTyped = [this](int key, Qt::KeyboardModifiers mods, QString& text) { return KeyTyped(key, mods, text); };
    // Text objects, page decoration, checkbox and selection-text clicks; a
    // right press on a selected picture opens the image menu.
    AttachPaintHooks(*wpt1);
    AttachObjectClicks(*wpt1, [this](const QPoint& at) { pmBild->popup(at); });
}

// The order of loading matters. The template is loaded before the address is read, so that its
// fields are there to be merged. A stored document comes after that and replaces the editor's
// text. The window then enters its modal loop and reports the result.
bool TfrmWPDBText::execute(int aPID, int aDID, bool AOnlySinglePID, const QString& aFileName)
{
    FTemplateDir = DokumentvorlagenDir;
    FDocID = aDID;
    FPID = aPID;
    FOnlySinglePID = AOnlySinglePID;
    SetView(TViewMode::vmNormal);
    // FTable is borrowed from the data module and stays null without one; UpdateWindowState checks
    // for that.
    FTable = dmData ? dmData->ListDataSet() : nullptr;
    if (!aFileName.isEmpty())
        LoadTemplate(aFileName);
    // A book closed on a lost server: no letter without its address.
    if (!DataReadFromDB(FPID))
        return false;
    if (FDocID >= 0)
        LoadStoredDocument(FDocID);
    // On a single address the paging buttons and the address button go away; otherwise the paging
    // buttons are set for the current row.
    if (FOnlySinglePID) {
        btPrior->hide();
        btNext->hide();
        btAdresse->hide();
        // The name follows the text-module button.
        auto* row = static_cast<QHBoxLayout*>(pnTop->layout());
        // The label is taken out before the target position is looked up. In the order of
        // BuildTopPanel the text-module button has index 4, so the label lands at 5, directly
        // behind it.
        row->removeWidget(lbName);
        row->insertWidget(row->indexOf(btTextbausteine) + 1, lbName);
    } else {
        UpdatePagingButtons();
    }
    // The SetView call above ran before the list and the document were known, so title, panel and
    // tabs are worked out again here.
    UpdateWindowState();
    if (KVProg)
        KVProg->HideWaitInfo();
    ui::ResetCursor();
    // The global is set only around the modal loop; code that reads it outside must expect a null
    // pointer.
    frmWPDBText = this;
    const int result = ui::ExecDialog(*this);
    frmWPDBText = nullptr;
    return result == QDialog::Accepted;
}

// Goes through closeEvent, where the question about saving can still keep the window open.
void TfrmWPDBText::reject()
{
    // Esc and the window's close box end the window as "beenden" does.
    close();
}

// Closes the window in a fixed order: tool windows first, then the question about saving, and the
// text is emptied only after a yes to closing. The helper dialogs and the text-module picker are
// gone even if the user cancels, so they have to be opened anew.
void TfrmWPDBText::closeEvent(QCloseEvent* event)
{
    CloseToolWindows();
    const bool close = CheckSaveDocument();
    CloseFieldDialogs();
    delete ToolTextbausteine.data();
    ToolTextbausteine = nullptr;
    if (!close) {
        // The ignored event keeps the window and its modal loop running with the text untouched.
        event->ignore();
        return;
    }
    wpt1->SetDocument(wp::Document());
    event->accept();
    // This ends the modal loop. Calling reject here would lead back to close, as it is overridden
    // above.
    QDialog::done(QDialog::Rejected);
}

// Only the release of the left button on the name label is consumed. Other events, the right
// button among them, go on to the base class.
bool TfrmWPDBText::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbName && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        btAdresseClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmWPDBText::CloseToolWindows()
{
    // Errors of closing are of no concern here.
    for (QWidget* w : std::initializer_list<QWidget*>{frmWPDatenfeld.data(), frmWPFormularfeld.data(),
                                                      frmWPAnkreuzfeld.data(), ToolTextbausteine.data()})
        if (w && w->isVisible())
            w->close();
}

// Entry point for the other windows. The chooser appears only if there is no stored document, the
// name is no existing file and it is not "Neu" in any spelling: "neu" opens an empty sheet, while
// the path of a deleted template leads to the chooser. The window lives on the stack and is
// destroyed when the call returns.
void ShowWPDBText(QWidget* owner, int aPID, int aDID, bool aOnlySinglePID, const QString& aFileName)
{
    // Must be set before the chooser and execute, which both read it.
    DokumentvorlagenDir = KVProg->TemplateDir() + "Dokumentvorlagen/";
    QString file = aFileName;
    if (aDID < 0 && !QFileInfo(file).isFile() && file.toUpper() != "NEU") {
        file = DLGFormularAuswahl(owner, DokumentvorlagenDir);
        // Cancelling the chooser returns before a window is created.
        if (file.isEmpty())
            return;
    }
    TfrmWPDBText window(owner);
    window.execute(aPID, aDID, aOnlySinglePID, file);
}

// Installs the callbacks through which the settings, the data sheet, the document administration
// and the form tools reach the word processor without depending on its window class. They stay in
// place until FinalizeWPDBText.
void InitializeWPDBText()
{
    TfrmEinstellungen::OnBriefkopf = [](QWidget* owner) { DLGBriefkopf(owner); };
    DatenblattShowWPDBText = ShowWPDBText;
    DokumentenverwaltungShowWPDBText = [](QWidget* owner, std::int32_t aPID, std::int32_t aDocID) {
        // A document opened from the administration stays on its own address, hence the true for a
        // single address and the empty file name.
        ShowWPDBText(owner, aPID, aDocID, true, QString());
    };
    // printing, PDF and mail: "Speichern unter..." writes ".pdf" names as PDF.
    TfrmWPDBText::OnExportPDF = [](TfrmWPDBText& window, const QString& file) {
        return window.ExportCurrentTextToPDF(file);
    };
    TfrmWPDBText::OnFormEditor = [](QWidget* owner, const QString& file, const QString& folder) {
        TfrmKVWPFormularEdit editor(owner);
        editor.execute(file, folder);
    };
    // The form editor's template choice: the chooser without its letterhead
    // box, its empty sheet and its letterhead button.
    formtools::Seams().chooseTemplate = [](QWidget* owner, const QString& folder, const QString& ext) {
        TfrmWPTextFormularsammlung chooser(owner);
        // The folder gets a closing slash if it has none: "Formulare" becomes "Formulare/", while
        // "Formulare/" stays as it is.
        chooser.Directory = folder.endsWith('/') ? folder : folder + '/';
        chooser.FileExtension = ext;
        // The box is unticked as well as hidden, so that no letterhead is chosen out of sight.
        chooser.cbFormularkopf->setChecked(false);
        chooser.cbFormularkopf->hide();
        chooser.btBriefkopf->hide();
        chooser.btLeeresBlatt->hide();
        // A cancelled chooser yields an empty string.
        const QString chosen = chooser.execute() ? chooser.FileName : QString();
        // The chooser object lives until the callback returns, so it is hidden by hand before the
        // owner is repainted.
        chooser.hide();
        ui::RepaintUnderClosedDialog(owner);   // before the form editor loads it
        return chosen;
    };
}

// Empties the same six callbacks that InitializeWPDBText sets; one added there needs its
// counterpart here.
void FinalizeWPDBText()
{
    TfrmEinstellungen::OnBriefkopf = nullptr;
    DatenblattShowWPDBText = nullptr;
    DokumentenverwaltungShowWPDBText = nullptr;
    TfrmWPDBText::OnFormEditor = nullptr;
    TfrmWPDBText::OnExportPDF = nullptr;
    formtools::Seams().chooseTemplate = nullptr;
}
