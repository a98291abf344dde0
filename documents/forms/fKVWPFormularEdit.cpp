// The form editor: window, menus, keys, mouse and page decoration.
#include "documents/forms/fKVWPFormularEdit.h"

#include "documents/forms/FormTools.h"
#include "documents/forms/fKVWPTNotentabelleInsert.h"
#include "documents/forms/fKVWPTTabelleAnkreuzfelder.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/textmodules/KVTextbau.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/editor/Toolbar.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/KVText.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Each entry is a caption and its patterns joined by a bar, with several patterns parted by
// semicolons. The order is free here, since mnuOpenClick sets no entry number and reads none back.
const char kFormOpenFilter[] =
    "Alle KVX Dokumente (*.pmd, *.pmv, *.qvz, *.qvl, *.qvk)|*.pmd;*.pmv;*.qvz;*.qvl;*.qvk|Pelmora-Dokument "
    "(*.pmd)|*.pmd|KVX Dokumentvorlage (*.pmv)|*.pmv|Rich-Text-Format (*.rtf)|*.rtf|Nur Text (*.txt)|*.txt|Webseite "
    "(*.htm, *.html)|*.htm;*.html|Quarvel-Formular (*.qvz, *.qvl, *.qvk)|*.qvz;*.qvl;*.qvk|Alle Dateien (*.*)|*.*";
// The order of these eight entries is a contract: FormSaveEntryOf gives an entry's number counted
// from 1, and kFormSaveExts holds its extension at that number minus one. An entry added, dropped
// or moved needs the same change in both, and in the bounds 1 to 8 in mnuSaveAsClick.
const char kFormSaveFilter[] =
    "Pelmora-Dokument (*.pmd)|*.pmd|KVX Dokumentvorlage (*.pmv)|*.pmv|Rich-Text-Format (*.rtf)|*.rtf|Nur Text "
    "(*.txt)|*.txt|Webseite (*.html)|*.html|Quarvel-Zeugnisformular (*.qvz)|*.qvz|Quarvel-Zeugnisliste "
    "(*.qvl)|*.qvl|Quarvel-Klassenliste (*.qvk)|*.qvk";
const char kFormInsertFilter[] =
    "Pelmora-Dokument (*.pmd)|*.pmd|Pelmora-Dokumentvorlage (*.pmv)|*.pmv|Rich-Text-Format (*.rtf)|*.rtf|Nur Text "
    "(*.txt)|*.txt|Webseite (*.htm, *.html)|*.htm;*.html|Quarvel-Formular (*.qvz, *.qvl, *.qvk)|*.qvz;*.qvl;*.qvk|"
    "Alle Dateien (*.*)|*.*";
const char kFormPictureFilter[] = "Bilder (*.bmp;*.jpg;*.png;*.wmf)|*.bmp;*.jpg;*.png;*.wmf";

// Indexed by the save dialog's entry minus one, so entry 3 (Rich-Text-Format) finds "rtf" at index
// 2.
const char* const kFormSaveExts[] = {"pmd", "pmv", "rtf", "txt", "html", "qvz", "qvl", "qvk"};

// The save dialog's entry (from 1) of a file's extension.
int FormSaveEntryOf(const QString& fileName)
{
    // Upper-casing makes the comparison blind to case: "Brief.Htm" gives "HTM" and so entry 5. A
    // missing or unknown extension falls through to entry 1, the Pelmora document.
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == "PMV")
        return 2;
    if (ext == "RTF")
        return 3;
    if (ext == "TXT")
        return 4;
    if (ext == "HTML" || ext == "HTM")
        return 5;
    if (ext == "QVZ")
        return 6;
    if (ext == "QVL")
        return 7;
    if (ext == "QVK")
        return 8;
    return 1;
}

// Asks one text through the dialog host; false when cancelled.
bool AskFormText(QWidget* owner, const QString& title, const QString& prompt, QString& value)
{
    return ui::InputQuery(owner, title, prompt, value);
}

// A text of the text modules (8-bit formatted text or plain) inserted at the
// cursor, replacing the selection.
void InsertFormModuleText(wp::RichEdit& e, const QString& text)
{
    // Formatted text goes to the editor as Windows-1252 bytes. Plain text first has its CR LF
    // pairs folded to LF, so that no stray CR is typed, and each LF then becomes U+2028, the
    // Unicode line separator. "a\r\nb" is therefore typed as three characters: a, U+2028, b.
    if (IsFormattedText(text))
        e.Core().InsertFormatted(QByteArray::fromStdString(rtl::Utf8ToWin1252(text.toStdString())));
    else
        e.Core().TypeText(QString(text).replace("\r\n", "\n").replace('\n', QChar(0x2028)));
}

// One entry of the "Textfeld" menu: `name` is the name of the text object inserted and also the
// action's tooltip, `hint` is the caption. A `hidden` entry still gets its action, which is only
// made invisible.
struct FormTextField {
    const char* name;
    const char* hint;
    bool hidden;
};
const FormTextField kFormTextFields[] = {
    {"NUMPAGES", "Seitenzahl (z)", false}, {"PAGE", "Seitennummer (n)", false},
    {"NEXTPAGE", "Nächste Seite (n+1)", false}, {"WORTZAHL", "Wortzahl", false},
    {"DATEINAME", "Dateiname", false},    {"ZEIT", "Uhrzeit", false},
    {"DATUM", "Datum kurz", false},       {"DATUM_LANG", "Datum lang", false},
    {"JAHR", "Jahr", false},              {"MONAT", "Monat", false},
    {"WOCHENTAG", "Wochentag", false},    {"SCHULJAHR", "Schuljahr", false},
    {"HALBJAHR", "Halbjahr", false},      {"HALBJAHR12", "Halbjahr12", false},
    {"RANDOM10", "Zufallszahl 1-10", true}, {"RANDOM100", "Zufallszahl 1-100", true},
};

// An empty form: A4 portrait with 2.54 cm left and right, headers and
// footers at 1 cm.
wp::Document BlankForm()
{
    // Sizes are in twips, 1440 to the inch: 11906 / 1440 * 2.54 gives 21.0 cm, 16838 gives 29.7
    // cm, and a margin of 1440 is 2.54 cm. The top and bottom margins keep the defaults of
    // wp::Section. A new document must already hold one section, as `front()` relies on it.
    wp::Document blank;
    wp::Section& s = blank.sections.front();
    s.pageWidth = 11906;
    s.pageHeight = 16838;
    s.marginLeft = s.marginRight = 1440;
    s.headerMargin = s.footerMargin = wp::CmToTwips(1);
    return blank;
}

} // namespace

// Tells the unprintable edges of the default printer. PrinterMarginsOverride, when set, takes the
// place of the whole query; without a default printer the untouched defaults of TPrinterMargins
// come back, with whatever name they carry. PaintPage asks this anew for each page it paints on
// the screen, so it should stay quick.
TPrinterMargins GetPrinterMarginsCm()
{
    if (PrinterMarginsOverride)
        return PrinterMarginsOverride();
    TPrinterMargins m;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return m;
    QPrinter printer(info, QPrinter::HighResolution);
    const QMarginsF mm = printer.pageLayout().minimumMargins();
    // The margins come in the unit of the page layout: millimetres are divided by ten, anything
    // else is reckoned as points, 72 to the inch. A margin of 12 points gives 12 * 2.54 / 72 =
    // 0.42 cm.
    const double toCm = printer.pageLayout().units() == QPageLayout::Millimeter ? 0.1 : 2.54 / 72.0;
    m.left = mm.left() * toCm;
    m.right = mm.right() * toCm;
    m.top = mm.top() * toCm;
    m.bottom = mm.bottom() * toCm;
    m.name = info.printerName();
    return m;
}

// Entry point for administrators: asks for the password, lets a template be chosen and runs the
// editor on it until it is closed. Each refusal or cancelled step ends the call without opening
// the editor. KVProg must be set, since it is used here without a test, unlike in the dialog
// itself.
void DLGFormularEdit(QWidget* owner, bool checkFolderWritable)
{
    if (!KVProg->CheckPWAdmin())
        return;
    const QString folder = KVProg->TemplateDir() + "Dokumentvorlagen/";
    if (checkFolderWritable) {
        // The folder is created before the write check, so that the check has a folder to test
        // even when no template was ever stored.
        QDir().mkpath(folder);
        if (!CheckWriteAccess(folder, true))
            return;
    }
    QString file;
    // The letters unit's chooser has precedence; the plain open dialog stands in when the seam is
    // empty. Both leave `file` empty on cancel, so the test below serves both.
    if (formtools::Seams().chooseTemplate) {
        file = formtools::Seams().chooseTemplate(owner, folder, "pmv");
    } else {
        ui::FileChooserOptions o;
        o.title = "Öffnen";
        o.folder = folder;
        o.filter = "KVX Dokumentvorlage (*.pmv)|*.pmv";
        file = ui::ChooseOpenFile(owner, o);
    }
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    TfrmKVWPFormularEdit editor(owner);
    editor.execute(file, folder);
}

TfrmKVWPFormularEdit::TfrmKVWPFormularEdit(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVWPFormularEdit");
    // The wait notice and the hourglass stay up until the window first becomes active, see
    // changeEvent. `waitShown_` remembers that the notice is still owed its removal, so that the
    // destructor can do it if activation never comes.
    if (KVProg) {
        KVProg->ShowWaitInfo("Formulareditor wird gestartet");
        waitShown_ = true;
    }
    ui::ShowHourGlass();
    // The editor comes first because the toolbar, the menus and the rulers are all built on it and
    // keep using it for the life of the window.
    WPRichText1 = new wp::RichEdit(this);
    WPRichText1->setObjectName("WPRichText1");
    WPRichText1->SetDocument(BlankForm());
    WPRichText1->SetHyphenation(true);
    // The callbacks set from here on reach members that are created further down, such as
    // sbPanel3, StatusBar and pmBild. Nothing between here and the end of the constructor may
    // therefore set them off.
    WPRichText1->SetPaintHooks(formtools::EditorPaintHooks(
        [this](QPainter& p, const QRect& page, int rx, int ry, wp::PaintMode mode, int no) {
            PaintPage(p, page, rx, ry, mode, no);
        }));
    WPRichText1->Hooks().keyTyped = [this](int key, Qt::KeyboardModifiers mods, QString& text) {
        return KeyTyped(key, mods, text);
    };
    WPRichText1->Hooks().objectPressed = [this](const wp::Inline& item, Qt::MouseButton b) {
        return ObjectPressed(item, b);
    };
    WPRichText1->Hooks().timer = [this] { HyperlinkTimer(); };
    WPRichText1->Hooks().wordComplete = [this](const QString&) { UpdateStatusBar(); };
    WPRichText1->Hooks().click = [this] { UpdateStatusBar(); };
    WPRichText1->Hooks().mouseOverField = [this](const QString& name) {
        sbPanel3->setText(name.isEmpty() ? QString() : "Maus über Datenfeld  " + name);
    };
    WPRichText1->Hooks().editFieldChanged = [this](const QString& name) {
        sbPanel3->setText(name.isEmpty() ? QString() : "Cursor in Datenfeld  " + name);
    };
    toolbar = new wp::FormatToolbar(*WPRichText1, this);
    toolbar->setObjectName("WPToolbar");

    // The top panel.
    auto* top = new QWidget(this);
    top->setObjectName("pnTop");
    auto button = [top](const QString& caption, const char* name, const QString& hint = {}) {
        auto* b = new QPushButton(caption, top);
        b->setObjectName(name);
        b->setToolTip(hint);
        // In a QDialog a push button is an auto-default button unless told otherwise, and Enter
        // could then press it. The editor needs Enter for itself.
        b->setAutoDefault(false);
        return b;
    };
    btSpeichern = button("Speichern", "btSpeichern", "Formular speichern");
    btHilfe = button(" Hilfe", "btHilfe");
    QPushButton* btDatenfeld = button("Datenfeld", "btDatenfeld");
    QPushButton* btFormularfeld = button("Formularfeld", "btFormularfeld");
    QPushButton* btAnkreuz = button("Ankreuz", "btAnkreuz");
    QPushButton* btNoten = button("Noten", "btNoten");
    QPushButton* btSchriften = button("Schriften", "btSchriften");
    btVorschau = button(" Vorschau", "btVorschau", "Formularvorschau");
    auto zoom = [top](const QString& hint, const char* name, const QString& text) {
        auto* b = new QToolButton(top);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setText(text);
        return b;
    };
    btZoom100 = zoom("Zoom 100%", "btZoom100", "100");
    btZoomBreite = zoom("Zoom Seitenbreite", "btZoomBreite", "↔");
    btZoomSeite = zoom("Zoom ganze Seite", "btZoomSeite", "▯");
    auto* tl = new QHBoxLayout(top);
    tl->setContentsMargins(4, 2, 10, 2);
    tl->setSpacing(2);
    for (QPushButton* b : {btSpeichern, btDatenfeld, btFormularfeld, btAnkreuz, btNoten, btSchriften, btVorschau,
                           btHilfe})
        tl->addWidget(b);
    tl->addStretch(1);
    tl->addWidget(btZoom100);
    tl->addWidget(btZoomBreite);
    tl->addWidget(btZoomSeite);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    sbPanel1 = new QLabel(StatusBar);
    sbPanel2 = new QLabel(StatusBar);
    sbPanel3 = new QLabel(StatusBar);
    sbPanel1->setObjectName("sbPanel1");
    sbPanel2->setObjectName("sbPanel2");
    sbPanel3->setObjectName("sbPanel3");
    sbPanel1->setMinimumWidth(140);
    sbPanel2->setMinimumWidth(220);
    StatusBar->addWidget(sbPanel1);
    StatusBar->addWidget(sbPanel2);
    StatusBar->addWidget(sbPanel3, 1);

    menuBar = new QMenuBar(this);
    menuBar->setObjectName("MainMenu");
    // BuildMenus needs the editor and the menu bar to exist. It also creates pmText and its table
    // entries, which the context menu handler below uses, and the actions that WindowRefresh sets.
    BuildMenus();

    auto* hRuler = new wp::Ruler(*WPRichText1, Qt::Horizontal, this);
    auto* vRuler = new wp::Ruler(*WPRichText1, Qt::Vertical, this);
    auto* editorRow = new QHBoxLayout;
    editorRow->setSpacing(0);
    editorRow->addWidget(vRuler);
    editorRow->addWidget(WPRichText1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addWidget(top);
    layout->addWidget(toolbar);
    layout->addWidget(hRuler);
    layout->addLayout(editorRow, 1);
    layout->addWidget(StatusBar);
    resize(1000, 760);

    connect(btSpeichern, &QPushButton::clicked, this, &TfrmKVWPFormularEdit::btSpeichernClick);
    connect(btHilfe, &QPushButton::clicked, this, &TfrmKVWPFormularEdit::btHilfeClick);
    connect(btDatenfeld, &QPushButton::clicked, this, [this] { ShowFieldDialog(0); });
    connect(btFormularfeld, &QPushButton::clicked, this, [this] { ShowFieldDialog(1); });
    connect(btAnkreuz, &QPushButton::clicked, this, [this] {
        TfrmKVWPTTabelleAnkreuzfelder d(this);
        d.execute(*WPRichText1);
    });
    connect(btNoten, &QPushButton::clicked, this, [this] {
        TfrmKVWPTNotentabelleInsert d(this);
        d.execute(*WPRichText1);
    });
    connect(btSchriften, &QPushButton::clicked, this, [this] { wp::ShowStylesDialog(WPRichText1->Core(), this); });
    connect(btZoom100, &QToolButton::clicked, this, [this] { SetZoom(0); });
    connect(btZoomBreite, &QToolButton::clicked, this, [this] { SetZoom(1); });
    connect(btZoomSeite, &QToolButton::clicked, this, [this] { SetZoom(2); });
    connect(WPRichText1, &wp::RichEdit::changed, this, [this] { UpdateStatusBar(); });
    WPRichText1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(WPRichText1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The two table entries are shown or hidden each time just before the popup opens, since
        // the cursor may have moved into or out of a table since the last time.
        const bool inTable = WPRichText1->Core().InTable();
        pmTabelleneigenschaften->setVisible(inTable);
        pmZeileKopieren->setVisible(inTable);
        pmText->popup(WPRichText1->mapToGlobal(at));
    });
}

TfrmKVWPFormularEdit::~TfrmKVWPFormularEdit()
{
    // Covers an editor that is destroyed before it was ever active, for instance when showing it
    // failed. After a normal start changeEvent has already cleared `waitShown_`, and only the
    // cursor is reset once more.
    if (waitShown_ && KVProg)
        KVProg->HideWaitInfo();
    ui::ResetCursor();
}

void TfrmKVWPFormularEdit::changeEvent(QEvent* e)
{
    // ActivationChange is sent on losing the activation as well as on gaining it, hence the second
    // test. The first activation is the sign that the window is up, so the notice and the
    // hourglass from the constructor go away here.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (KVProg)
            KVProg->HideWaitInfo();
        waitShown_ = false;
        ui::ResetCursor();
    }
    QDialog::changeEvent(e);
}

// Builds the menu bar, the picture popup and the text popup. The handlers keep a reference to the
// editor's core and the pointer to the editor, so neither may be replaced while the window lives.
void TfrmKVWPFormularEdit::BuildMenus()
{
    auto act = [this](QMenu* m, const QString& caption, std::function<void()> fn, const QKeySequence& key = {}) {
        QAction* a = m->addAction(caption);
        if (!key.isEmpty())
            a->setShortcut(key);
        // `fn` is captured by value because the parameter is gone once `act` returns. The catch is
        // needed because an exception must not pass through Qt's event handling: a failing command
        // ends in a message and the editor goes on.
        connect(a, &QAction::triggered, this, [this, fn] {
            try {
                fn();
            } catch (const std::exception& e) {
                ui::ShowPlainMessage(UserErrorText(e), this);
            }
        });
        return a;
    };
    wp::RichEdit* e = WPRichText1;
    wp::EditorCore& core = e->Core();
    auto repaint = [e] { e->Reformat(); };

    mnuDatei = menuBar->addMenu("&Datei");
    act(mnuDatei, "&Neues Formular", [this] { mnuNewClick(); }, QKeySequence("Ctrl+N"));
    act(mnuDatei, "Formular öf&fnen...", [this] { mnuOpenClick(); }, QKeySequence("Ctrl+O"));
    act(mnuDatei, "Formular &speichern", [this] { mnuSaveClick(); }, QKeySequence("Ctrl+S"));
    act(mnuDatei, "Formular speichern &unter...", [this] { mnuSaveAsClick(); });
    mnuDatei->addSeparator();
    act(mnuDatei, "&Drucken...", [this] { mnuPrintClick(); }, QKeySequence("Ctrl+P"));
    mnuDatei->addSeparator();
    act(mnuDatei, "&Beenden", [this] { reject(); });

    mnuBearbeiten = menuBar->addMenu("&Bearbeiten");
    act(mnuBearbeiten, "&Rückgängig", [&core] { core.Undo(); }, QKeySequence("Ctrl+Z"));
    mnuBearbeiten->addSeparator();
    act(mnuBearbeiten, "&Ausschneiden", [e] { e->Cut(); }, QKeySequence("Ctrl+X"));
    act(mnuBearbeiten, "&Kopieren", [e] { e->Copy(); }, QKeySequence("Ctrl+C"));
    act(mnuBearbeiten, "&Einfügen", [e] { e->Paste(); }, QKeySequence("Ctrl+V"));
    mnuBearbeiten->addSeparator();
    act(mnuBearbeiten, "&Suchen...", [this, &core] { wp::ShowFindDialog(core, this); }, QKeySequence("Ctrl+F"));
    act(mnuBearbeiten, "Ersetzen...", [this, &core] { wp::ShowReplaceDialog(core, this); }, QKeySequence("Ctrl+H"));
    mnuAllesMarkieren = act(mnuBearbeiten, "Alles &markieren", [&core] { core.SelectAll(); }, QKeySequence("Ctrl+A"));
    // With Qt's default context these keys would work across the whole window and be taken from
    // whichever widget has the focus. The narrower context leaves Ctrl+C, Ctrl+V, Ctrl+Z and the
    // rest to the focused widget, while the menu still shows them beside the captions.
    for (QAction* a : mnuBearbeiten->actions())
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    // The insert menu.
    mnuEinfuegen = menuBar->addMenu("&Einfügen");
    // The form feed character is a page break within the current section. A new section takes
    // another way, through StartSection.
    act(mnuEinfuegen, "Seitenwechsel", [&core] { core.TypeText(QString(QChar(0x0C))); });
    act(mnuEinfuegen, "Neuer Abschnitt", [this] { mnuNeuerAbschnittClick(); });
    QMenu* fields = mnuEinfuegen->addMenu("&Textfeld");
    // The lambda takes a copy of `f`, not a reference to the loop variable. Its pointers lead to
    // string literals, so they stay valid for as long as the action exists.
    for (const FormTextField& f : kFormTextFields) {
        QAction* a = act(fields, QString::fromUtf8(f.hint), [this, f] { InsertTextField(f.name); });
        a->setToolTip(f.name);
        a->setVisible(!f.hidden);
    }
    // Builds the line out of four insertions at the cursor, each following the one before: typed
    // text, the PAGE object, typed text, the NUMPAGES object. The numbers are thus objects and not
    // digits typed now.
    act(fields, "Seite n von z", [this, &core] {
        core.TypeText("Seite ");
        InsertTextField("PAGE");
        core.TypeText(" von ");
        InsertTextField("NUMPAGES");
    });
    act(fields, "Feld...", [this] { mnuFeldClick(); });
    mnuEinfuegen->addSeparator();
    act(mnuEinfuegen, "Datenfeld...", [this] { ShowFieldDialog(0); });
    act(mnuEinfuegen, "Formularfeld...", [this] { ShowFieldDialog(1); });
    act(mnuEinfuegen, "Ankreuzfelder...", [this] { ShowFieldDialog(2); });
    act(mnuEinfuegen, "Fach-Anmerkung...", [this] { mnuFachAnmerkungClick(); });
    act(mnuEinfuegen, "Textblock-Auswahlfeld",
        [&core] { core.InsertTextObject("TEXTBLOCKAUSWAHLFELD", QString(), QString()); });
    act(mnuEinfuegen, "Tabelle mit Ankreuzfeldern einfügen...", [this] {
        TfrmKVWPTTabelleAnkreuzfelder d(this);
        d.execute(*WPRichText1);
    });
    act(mnuEinfuegen, "Tabelle mit Zensurenfeldern einfügen...", [this] {
        TfrmKVWPTNotentabelleInsert d(this);
        d.execute(*WPRichText1);
    });
    act(mnuEinfuegen, "Textbaustein einfügen...", [this] { mnuTextbausteinClick(); });
    act(mnuEinfuegen, "Textmarke...", [this] { mnuTextmarkeClick(); });
    act(mnuEinfuegen, "Auswahltext...", [this] {
        if (formtools::Seams().auswahltext)
            formtools::Seams().auswahltext(this, *WPRichText1);
    });
    act(mnuEinfuegen, "Dokumentvariable...", [this] {
        if (formtools::Seams().rtfVariable)
            formtools::Seams().rtfVariable(this, *WPRichText1);
    });
    act(mnuEinfuegen, "Datei...", [this] { mnuInsertFileClick(); });
    QMenu* bild = mnuEinfuegen->addMenu("&Bild...");
    act(bild, "an Cursorposition in Text einfügen", [this, &core] {
        wp::ShowInsertPictureDialog(core, false, this);
        WPRichText1->Reformat();
    });
    act(bild, "frei verschiebbar auf Seite einfügen", [this, &core] {
        ui::FileChooserOptions o;
        o.title = "Grafikdatei auswählen";
        o.filter = kFormPictureFilter;
        const QString file = ui::ChooseOpenFile(this, o);
        // A picture is inserted only when a file was chosen and the cursor stands in a paragraph.
        // `refusal` receives the reason when the editor declines; a failure that gives no reason
        // passes without a message.
        QString refusal;
        if (!file.isEmpty() && core.ParagraphAt(core.Cursor()) &&
            !wp::InsertPictureFile(core, file, true, &refusal) && !refusal.isEmpty())
            ui::ShowPlainMessage(refusal, this);
    });
    act(bild, "Bildposition und Textumbruch ändern", [this, &core] {
        // The popup's commands work on the selected picture, so without one the user is told to
        // click a picture first. ObjectPressed opens the same popup on a right click.
        if (!core.SelectedPicture()) {
            ui::ShowPlainMessage("Bitte zunächst Bild durch Anklicken auswählen", this);
            return;
        }
        pmBild->popup(QCursor::pos());
    });
    act(mnuEinfuegen, "Hintergrundbild (Wasserzeichen)  / Rahmen...", [this] {
        if (formtools::Seams().watermark)
            formtools::Seams().watermark(this, *WPRichText1);
    });
    act(mnuEinfuegen, "Symb&ol / Sonderzeichen...", [this, &core] {
        wp::CreateSymbolDialog(core, this)->show();
        WPRichText1->Reformat();
    });
    act(mnuEinfuegen, "Tabulatorzeichen", [this, &core] {
        core.TypeText("\t");
        WPRichText1->Reformat();
    });
    act(mnuEinfuegen, "&Linie", [&core, repaint] {
        core.InsertHorizontalLine();
        repaint();
    }, QKeySequence("Ctrl+L"));

    // The picture menu (tags 1 to 8).
    pmBild = new QMenu(this);
    pmBild->setObjectName("pmBild");
    // The order is bound to the numbers that SetPicturePosition takes: the entry at index 0 is
    // sent as 1, the last as 5. Moving a caption without its number would give the picture another
    // position than the menu promises.
    const char* const positions[] = {"Bildposition: als Zeichen im Text",
                                     "Bildposition: im Absatz - Umbruch automatisch",
                                     "Bildposition: im Absatz - Umbruch rechts und links",
                                     "Bildposition: fest auf Seite - kein Umbruch",
                                     "Bildposition: fest auf Seite - Umbruch rechts und links"};
    for (int tag = 1; tag <= 5; ++tag)
        act(pmBild, QString::fromUtf8(positions[tag - 1]), [&core, tag] { core.SetPicturePosition(tag); });
    act(pmBild, "Bild unter Text", [&core] { core.TogglePictureUnderText(); });
    act(pmBild, "Bild 90 Grad drehen", [&core] { core.RotatePicture(); });
    act(pmBild, "Bild speichern unter...", [this, &core] {
        // The pointer is null when no picture is selected, and the command then does nothing. The
        // save dialog offers just the picture's own extension: for "png" the filter reads "png
        // Datei|*.png".
        const wp::Picture* pic = core.SelectedPicture();
        if (!pic)
            return;
        ui::FileChooserOptions o;
        o.filter = pic->ext + " Datei|*." + pic->ext;
        o.overwritePrompt = true;
        const QString file = ui::ChooseSaveFile(this, o);
        if (!file.isEmpty() && !core.SavePictureAs(file))
            ui::ShowPlainMessage("Das Bild konnte nicht gespeichert werden.", this);
    });

    // The format menu.
    mnuFormat = menuBar->addMenu("Forma&t");
    act(mnuFormat, "&Zeichen", [this, &core] { wp::ShowFontDialog(core, this); });
    act(mnuFormat, "&Absatz...", [this, &core] { wp::ShowParagraphDialog(core, this); });
    act(mnuFormat, "Nummerierung und Aufzählung...", [this, &core] { wp::ShowNumberingDialog(core, this); });
    act(mnuFormat, "&Rahmen und Schattierung...", [this, &core] { wp::ShowBorderDialog(core, this); });
    act(mnuFormat, "Ta&bulator...", [this, &core] { wp::ShowTabsDialog(core, this); });
    act(mnuFormat, "&Seite einrichten...", [this, &core] { wp::ShowPageSetupDialog(core, this); });
    act(mnuFormat, "Zeilen- und Seitenumbruch...", [this] {
        if (formtools::Seams().absatzkontrolle)
            formtools::Seams().absatzkontrolle(this, *WPRichText1);
    });
    act(mnuFormat, "Formatierung entfernen", [&core] {
        // Cursor and anchor are noted before the selection is touched, so that both can be put
        // back at the end. Without a selection the whole paragraph is taken: with the cursor at 5
        // in a paragraph of length 12, the range 0 to 12 is selected, its character attributes are
        // reset to the defaults, and the cursor returns to 5.
        const wp::TextPos cursor = core.Cursor(), anchor = core.Anchor();
        if (!core.HasSelection()) {
            wp::TextPos start = cursor, end = cursor;
            start.offset = 0;
            end.offset = wp::EditorCore::ItemsLength(core.ParagraphAt(cursor)->items);
            core.SetCursor(start);
            core.SetCursor(end, true);
        }
        core.ApplyCharAttr([](wp::CharAttr& a) { a = wp::CharAttr{}; });
        core.SetCursor(anchor);
        core.SetCursor(cursor, true);
    });
    act(mnuFormat, "Stilvorlagen...", [this, &core] { wp::ShowStylesDialog(core, this); });
    // This second handler is connected after the one made by `act`, and Qt calls slots in the
    // order of their connection, so the layout is redone after the command has run. The loop must
    // stay below the last entry of the format menu, or later entries would miss it.
    for (QAction* a : mnuFormat->actions())
        connect(a, &QAction::triggered, e, [e] { e->Reformat(); });

    // The tables menu.
    mnuTabellen = menuBar->addMenu("&Tabellen");
    act(mnuTabellen, "Tabelle einfügen...", [this, &core] { wp::ShowInsertTableDialog(core, this); });
    act(mnuTabellen, "Zeilen löschen", [&core] { core.DeleteRows(); });
    act(mnuTabellen, "Spalten löschen", [&core] { core.DeleteColumns(); });
    act(mnuTabellen, "Zellen teilen", [&core] { core.SplitCells(); });
    // Joining sideways is tried first; joining downwards happens only when that answers false. One
    // command thus serves a selection in either direction, and the two entries below force one of
    // them.
    act(mnuTabellen, "Zellen verbinden", [&core] {
        if (!core.CombineCellsHorizontal())
            core.CombineCellsVertical();
    });
    act(mnuTabellen, "Zellen horizontal verbinden", [&core] { core.CombineCellsHorizontal(); });
    act(mnuTabellen, "Zellen vertikal verbinden", [&core] { core.CombineCellsVertical(); });
    act(mnuTabellen, "Gedrehten Text eingeben...", [this] {
        if (formtools::Seams().rotatedCellText)
            formtools::Seams().rotatedCellText(this, *WPRichText1, QString(), 90);
    });
    act(mnuTabellen, "Tabelle an Cursorposition teilen", [&core] {
        if (core.InTable())
            core.BreakTable();
    });
    mnuGitterlinien = act(mnuTabellen, "&Gitterlinien anzeigen", [this] {
        mShowGridlines = !mShowGridlines;
        WindowRefresh();
    });
    mnuGitterlinien->setCheckable(true);
    act(mnuTabellen, "Tabelleneigenschaften...", [this] {
        if (formtools::Seams().tabelleneigenschaften)
            formtools::Seams().tabelleneigenschaften(this, *WPRichText1);
    });

    // The view menu.
    mnuAnsicht = menuBar->addMenu("&Ansicht");
    act(mnuAnsicht, "Kopfzeile/Fußzeile", [this, &core] { wp::ShowHeaderFooterDialog(core, this); });
    act(mnuAnsicht, "Seitenbreite", [e] { e->SetZoomMode(wp::ZoomMode::PageWidth); });
    act(mnuAnsicht, "ganze Seite", [e] { e->SetZoomMode(wp::ZoomMode::WholePage); });
    act(mnuAnsicht, "75 %", [e] { e->SetZoom(75); });
    act(mnuAnsicht, "100 %", [e] { e->SetZoom(100); });
    act(mnuAnsicht, "200 %", [e] { e->SetZoom(200); });

    // The text popup.
    pmText = new QMenu(this);
    pmText->setObjectName("pmText");
    act(pmText, "Rückgängig", [&core] { core.Undo(); });
    act(pmText, "Ausschneiden", [e] { e->Cut(); });
    act(pmText, "Kopieren", [e] { e->Copy(); });
    act(pmText, "Einfügen", [e] { e->Paste(); });
    pmText->addSeparator();
    pmTabelleneigenschaften = act(pmText, "Tabelleneigenschaften...", [this] {
        if (formtools::Seams().tabelleneigenschaften)
            formtools::Seams().tabelleneigenschaften(this, *WPRichText1);
    });
    pmZeileKopieren = act(pmText, "Kopie der aktuellen Tabellenzeile einfügen", [&core, repaint] {
        core.CopyRowAfter();
        repaint();
    });
    pmAllesMarkieren = act(pmText, "Alles Markieren", [&core] { core.SelectAll(); });
    act(pmText, "Textbaustein einfügen...", [this] { mnuTextbausteinClick(); });
    QMenu* save = pmText->addMenu("Markierten Text als Textbaustein speichern");
    act(save, "Nur Text...", [this] { SaveSelectionAsTextModule(false); });
    act(save, "Formatierter Textblock...", [this] { SaveSelectionAsTextModule(true); });
}

// Loads `aFile`, collects its field names and runs the dialog until it is closed; the result tells
// whether it ended as accepted. An empty `ATemplateDir` is replaced by the program's template
// folder when KVProg is there. The folder then becomes the start folder of both the open and the
// save dialog.
bool TfrmKVWPFormularEdit::execute(const QString& aFile, const QString& ATemplateDir)
{
    FTemplateDir = ATemplateDir.isEmpty() && KVProg ? KVProg->TemplateDir() : ATemplateDir;
    // This text is not a file name but the request for a new form: nothing is loaded and the blank
    // form set by the constructor stays. A file that exists but cannot be read is reported, and
    // the editor opens all the same.
    if (aFile != "Neues Formular QVZ") {
        // A missing file leaves the editor empty.
        if (QFileInfo::exists(aFile)) {
            try {
                WPRichText1->LoadFromFile(aFile);
            } catch (const std::exception& e) {
                ui::ShowPlainMessage(UserErrorText(e), this);
            }
        }
        // Loading is not a change by the user; without this reset, closing an untouched form could
        // ask whether to save it.
        WPRichText1->SetModified(false);
    }
    // A list that is already filled is kept. The names are later handed to the field windows by
    // ShowFieldDialog.
    if (slFormularfelder.isEmpty())
        CollectFormFields();
    openDir_ = saveDir_ = FTemplateDir;
    toolbar->Refresh();
    WPRichText1->setFocus();
    WindowRefresh();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

// Lists the names of the form's fields, section by section, headers before body, in the order they
// stand in the document. A name that occurs twice is listed twice.
void TfrmKVWPFormularEdit::CollectFormFields()
{
    slFormularfelder.clear();
    // `items` is declared before `blocks` so that `blocks` can capture it by reference, and gets
    // its body afterwards. That is sound because neither is called until both are set, in the loop
    // at the end. `blocks` calls itself for the cells of a table, so tables within tables are
    // reached too.
    std::function<void(const std::vector<wp::Inline>&)> items;
    std::function<void(const std::vector<wp::Block>&)> blocks = [&](const std::vector<wp::Block>& bs) {
        for (const wp::Block& b : bs) {
            if (b.kind == wp::Block::Par)
                items(b.par.items);
            else
                for (const wp::Row& r : b.table.rows)
                    for (const wp::Cell& c : r.cells)
                        blocks(c.blocks);
        }
    };
    items = [&](const std::vector<wp::Inline>& its) {
        for (const wp::Inline& it : its) {
            if (it.kind == wp::Inline::EditField || it.kind == wp::Inline::MergeField) {
                // Only fields with one of four prefixes of five characters count, and case
                // matters: "Note_Deutsch" is collected, "Notenschnitt" and "note_Deutsch" are not.
                const QString head = it.name.left(5);
                if (head == "Text_" || head == "Note_" || head == "Fach_" || head == "Kurs_")
                    slFormularfelder << it.name;
            }
            // The content of every item is searched, whatever its kind, so that a field standing
            // inside another field or object is found as well.
            items(it.content);
        }
    };
    for (const wp::Section& s : WPRichText1->Doc().sections) {
        for (const wp::HeaderFooter& h : s.headers)
            blocks(h.blocks);
        blocks(s.body);
    }
}

// Brings the title, the view options and the edit mode into line with the current document. It
// runs whenever the document or its file name may have changed: on start, after new, open, save as
// and the insertion of a file.
void TfrmKVWPFormularEdit::WindowRefresh()
{
    const QString file = WPRichText1->LastFileName();
    setWindowTitle(file.isEmpty() ? QString("Formular bearbeiten [Neu]")
                                  : "Formular bearbeiten  [" + QFileInfo(file).fileName() + "]");
    toolbar->show();
    StatusBar->show();
    mnuGitterlinien->setChecked(mShowGridlines);
    wp::ViewOptions view = WPRichText1->View();
    view.showInsertPoints = true;
    view.showGridlines = true;
    view.showParagraphMarks = true;
    view.showSpaces = true;
    view.showTabs = true;
    view.showBookmarks = true;
    view.pageLayout = true;
    WPRichText1->SetView(view);
    // Every part of a form can be edited.
    WPRichText1->SetFormMode(false);
    WPRichText1->Core().SetProtection(wp::ppProtected | wp::ppHidden | wp::ppInvisible);
    toolbar->SetTableButtonsVisible(true);
    pmAllesMarkieren->setVisible(mnuAllesMarkieren->isEnabled());
    WPRichText1->setFocus();
    WPRichText1->Reformat();
    // The button shows only for a form file with the extension qvz, in any case. A new form has no
    // file name, hence an empty suffix, and the button stays hidden.
    btVorschau->setVisible(QFileInfo(file).suffix().toUpper() == "QVZ");
    UpdateStatusBar();
}

// Skips the counting when the bar is hidden in a window that is shown. While the whole window is
// still hidden it does go on, because WindowRefresh calls this from execute before the dialog is
// on the screen and the bar should then already be filled.
void TfrmKVWPFormularEdit::UpdateStatusBar()
{
    if (!StatusBar->isVisible() && isVisible())
        return;
    sbPanel1->setText(" Seite " + QString::number(WPRichText1->CurrentPage()) + " von " +
                      QString::number(WPRichText1->PageCount()));
    sbPanel2->setText(WordsAndLinesStatus(WPRichText1->WordCount(), WPRichText1->LineCount()));
}

// Answers whether the caller may discard the text: true when nothing was changed, when saving
// succeeded or when the user chose not to save. The answers of AskChoice count from 1 in the order
// of the captions; whatever is not 1 to 3 counts as cancelling. New, open and close all stop on
// false.
bool TfrmKVWPFormularEdit::AskSaveChanges()
{
    if (!WPRichText1->Modified())
        return true;
    const int answer = AskChoice(
        this, "Änderungen an der Formulardatei speichern",
        "Sie können das Formular unter dem alten Dateinamen speichern und damit das vorhandene Formular durch die "
        "geänderte Version ersetzen oder das Formular als neues Formular unter einem anderen Dateinamen "
        "speichern.<BR><BR>(Eigene Formulare sollten Sie grundsätzlich unter eigenen Dateinamen speichern und nicht "
        "die Namen der Musterformulare verwenden.)<BR><BR>Wenn die Formulardatei (Dateiendung *.qvz) im "
        "Formularordner gespeichert wird, erscheint das Formular anschließend automatisch in der Formularsammlung "
        "des Programms.",
        "Als neues Formular speichern|Vorhandenes Formular ersetzen|Nicht speichern|Abbrechen");
    // A save that was cancelled or failed keeps the window and its text.
    switch (answer) {
    case 1: return mnuSaveAsClick();
    case 2: return mnuSaveClick();
    case 3: return true;
    default: return false;
    }
}

void TfrmKVWPFormularEdit::mnuNewClick()
{
    if (!AskSaveChanges())
        return;
    WPRichText1->SetDocument(BlankForm());
    // The old name has to go: mnuSaveClick writes to LastFileName without asking, so a name left
    // here would let Ctrl+S replace the previously opened form by the new one.
    WPRichText1->SetLastFileName(QString());
    WPRichText1->SetModified(false);
    WindowRefresh();
}

void TfrmKVWPFormularEdit::mnuOpenClick()
{
    if (!AskSaveChanges())
        return;
    ui::FileChooserOptions o;
    o.title = "Öffnen";
    o.filter = kFormOpenFilter;
    const QString current = WPRichText1->LastFileName();
    // The dialog starts beside the file now open; a form that was never saved uses the folder
    // remembered last.
    o.folder = current.isEmpty() ? openDir_ : QFileInfo(current).absolutePath();
    const QString file = ui::ChooseOpenFile(this, o);
    if (!file.isEmpty()) {
        try {
            WPRichText1->LoadFromFile(file);
            WPRichText1->SetModified(false);
        } catch (const std::exception& e) {
            ui::ShowPlainMessage(UserErrorText(e), this);
        }
        // Stands outside the try block, so the folder is remembered even when the chosen file
        // could not be read. The next open or save dialog then starts where the user last looked.
        openDir_ = saveDir_ = QFileInfo(file).absolutePath();
    }
    toolbar->Refresh();
    WPRichText1->setFocus();
    WindowRefresh();
}

// Turns an exception from writing into a message and a false result, on which AskSaveChanges
// relies to keep the window open. The message box takes HTML, so the error text is escaped; a "<"
// in it would otherwise be read as markup.
bool TfrmKVWPFormularEdit::SaveTo(const QString& fileName)
{
    try {
        WPRichText1->SaveToFile(fileName);
        return true;
    } catch (const std::exception& e) {
        ShowMessageBox(this, "Formular speichern",
                       "Die Formulardatei konnte nicht gespeichert werden.<br><br>" +
                           UserErrorText(e).toHtmlEscaped(),
                       "E");
        return false;
    }
}

// Overwrites the current file without asking. When there is no name yet, or the file has vanished
// from the disk, it becomes a save under a new name. The result is true only when the form was
// written.
bool TfrmKVWPFormularEdit::mnuSaveClick()
{
    const QString file = WPRichText1->LastFileName();
    if (file.isEmpty() || !QFileInfo::exists(file))
        return mnuSaveAsClick();
    return SaveTo(file);
}

bool TfrmKVWPFormularEdit::mnuSaveAsClick()
{
    ui::FileChooserOptions o;
    o.title = "Formulardatei speichern unter";
    o.filter = kFormSaveFilter;
    o.overwritePrompt = true;
    const QString current = WPRichText1->LastFileName();
    // An existing file lends the dialog its folder, name and type: "Zeugnis.qvz" preselects entry
    // 6. Otherwise the remembered save folder is used if it still exists, then the template
    // folder, and an empty folder when there is no KVProg.
    if (!current.isEmpty() && QFileInfo::exists(current)) {
        o.folder = QFileInfo(current).absolutePath();
        o.fileName = QFileInfo(current).fileName();
        o.filterIndex = FormSaveEntryOf(current);
    } else {
        o.folder = QFileInfo::exists(saveDir_) ? saveDir_ : KVProg ? KVProg->TemplateDir() : QString();
        o.filterIndex = 1;
        o.fileName = "*.pmd";
    }
    // The default extension follows the entry selected when the dialog closes.
    int chosen = o.filterIndex;
    QString file = ui::ChooseSaveFile(this, o, &chosen);
    if (file.isEmpty())
        return false;
    // Only a name without any extension gets one: "Zeugnis" saved with entry 6 becomes
    // "Zeugnis.qvz", while "Zeugnis.pmd" stays as typed whatever the entry. The clamp keeps the
    // index inside kFormSaveExts should the dialog report a number outside 1 to 8.
    if (QFileInfo(file).suffix().isEmpty())
        file += "." + QString(kFormSaveExts[std::clamp(chosen, 1, 8) - 1]);
    if (!SaveTo(file))
        return false;
    // Reached only after a successful save, so a cancelled or failed one leaves the remembered
    // folders as they were.
    saveDir_ = openDir_ = QFileInfo(file).absolutePath();
    WindowRefresh();
    return true;
}

// Prints the document held in the editor, including changes not yet saved. The page decoration
// goes through the same PaintPage as on the screen, which leaves out the editing marks whenever
// the mode is not Screen.
void TfrmKVWPFormularEdit::mnuPrintClick()
{
    wp::PrintOptions options;
    options.title = KVProg ? KVProg->PName : QString();
    options.showDialog = true;
    options.showInsertPoints = false;
    wp::PaintHooks hooks = formtools::EditorPaintHooks([this](QPainter& p, const QRect& page, int rx, int ry,
                                                              wp::PaintMode mode, int no) {
        PaintPage(p, page, rx, ry, mode, no);
    });
    wp::PrintDocuments({&WPRichText1->Doc()}, options, hooks, this);
    WPRichText1->Reformat();
}

// Unlike mnuSaveClick, the button asks before it replaces an existing file. Any answer but the
// first two leaves the form unsaved, and the results of the saves need no attention here because
// nothing is closed afterwards.
void TfrmKVWPFormularEdit::btSpeichernClick()
{
    const QString file = WPRichText1->LastFileName();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        mnuSaveAsClick();
        return;
    }
    const int answer = AskChoice(
        this, "Geändertes Formular speichern?",
        "Sie können das Formular unter dem alten Dateinamen speichern und damit das vorhandene Formular durch die "
        "geänderte Version ersetzen oder das Formular als neues Formular unter einem eigenen Dateinamen speichern "
        "(empfohlen).<BR><BR>Wenn die Formulardatei (Dateiendung *.qvz) im Formularordner gespeichert wird, "
        "erscheint das Formular anschließend automatisch in der Formularsammlung des Programms.<br><br>",
        "Als neue Datei speichern|Vorhandenes Formular ersetzen|Abbrechen");
    if (answer == 1)
        mnuSaveAsClick();
    else if (answer == 2)
        mnuSaveClick();
}

void TfrmKVWPFormularEdit::btHilfeClick()
{
    ShowMessageBox(this, "Formulare bearbeiten",
                   "Die Formulare lassen sich mit den üblichen Textverarbeitungsfunktionen weitgehend frei "
                   "gestalten.<br><br>An allen Stellen, an denen später Daten eingetragen werden sollen, können Sie "
                   "\"Formularfelder\", \"Datenfelder\" oder \"Ankreuzfelder\" einfügen. Diese sind erkennbar an den "
                   "roten [ ]-Zeichen.<br><br>Beim Einfügen der Felder müssen Sie einen Feldnamen angeben. Der im "
                   "Formular verwendete Feldname muss exakt mit dem im Programm verwendeten Feldnamen "
                   "übereinstimmen, um die richtige Verbindung zwischen Daten und Formular herzustellen.<br><br>Zur "
                   "einfachen Erstellung von Notenblöcken und Ankreuztabellen können Sie die unter Menüpunkt "
                   "\"Einfügen\" vorhandenen Hilfsmittel verwenden.",
                   "I");
}

void TfrmKVWPFormularEdit::mnuInsertFileClick()
{
    ui::FileChooserOptions o;
    o.title = "Dokument einfügen";
    o.filter = kFormInsertFilter;
    o.folder = openDir_;
    const QString file = ui::ChooseOpenFile(this, o);
    if (file.isEmpty())
        return;
    // The file is appended as a new last section, wherever the cursor is. A
    // file that cannot be read (or is past the bound for texts) is told and
    // changes nothing: no exception leaves the menu's handler.
    wp::Document part;
    try {
        part = wp::LoadFile(file);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
        return;
    }
    // The sections are appended to a copy, which then replaces the document as a whole. The file
    // name is noted before and set again after, so that the form still belongs to its own file,
    // and the modified mark makes closing ask about the addition.
    wp::Document doc = WPRichText1->Doc();
    doc.AppendSections(part);
    const QString name = WPRichText1->LastFileName();
    WPRichText1->SetDocument(std::move(doc));
    WPRichText1->SetLastFileName(name);
    WPRichText1->SetModified(true);
    WindowRefresh();
}

void TfrmKVWPFormularEdit::InsertTextField(const QString& name)
{
    WPRichText1->Core().InsertTextObject(name, QString(), QString());
    WPRichText1->Reformat();
}

void TfrmKVWPFormularEdit::mnuFeldClick()
{
    QString name;
    if (AskFormText(this, "Textfeld einfügen", "Feldname", name) && !name.isEmpty())
        InsertTextField(name);
}

// The note is marked by a bookmark and not by a text object: the code "Ma" gives the bookmark
// "A_Ma". An empty or cancelled entry inserts nothing.
void TfrmKVWPFormularEdit::mnuFachAnmerkungClick()
{
    QString code;
    if (AskFormText(this, "Fachanmerkung einfügen", "Fach-Kürzel:", code) && !code.isEmpty())
        WPRichText1->Core().InsertBookmark("A_" + code);
    WPRichText1->Reformat();
}

void TfrmKVWPFormularEdit::mnuTextmarkeClick()
{
    QString name;
    // Cancelling and leaving the name empty differ here: the first inserts nothing, the second
    // inserts a bookmark called "Feld".
    if (!AskFormText(this, "Textmarke einfügen", "Name:", name))
        return;
    WPRichText1->Core().InsertBookmark(name.isEmpty() ? QString("Feld") : name);
    WPRichText1->Reformat();
}

void TfrmKVWPFormularEdit::mnuNeuerAbschnittClick()
{
    // The cursor's paragraph starts a section of its own on a new page, with
    // the page and headers of the section it leaves; the split is the page
    // break, so no form feed goes in (it would add a page of its own).
    if (WPRichText1->Core().StartSection()) {
        WPRichText1->Reformat();
        WPRichText1->KeepCursorInSight();
    }
}

void TfrmKVWPFormularEdit::mnuTextbausteinClick()
{
    if (!KVTextbausteine)
        return;
    const TTBCodeText tb = KVTextbausteine->GetTB(this);
    if (!tb.Text.isEmpty())
        InsertFormModuleText(*WPRichText1, tb.Text);
    WPRichText1->Reformat();
    WPRichText1->setFocus();
}

void TfrmKVWPFormularEdit::SaveSelectionAsTextModule(bool formatted)
{
    wp::EditorCore& core = WPRichText1->Core();
    if (!core.HasSelection()) {
        ui::ShowPlainMessage("Bitte zunächst den gewünschten Text mit der Maus markieren", this);
        return;
    }
    if (!KVTextbausteine)
        return;
    // The formatted selection comes as bytes; fromLatin1 turns each byte into one character of the
    // same value, so 0xE4 becomes U+00E4 and no byte is lost. The plain form is trimmed of white
    // space at both ends, the formatted one is passed on as it is.
    const QString text = formatted ? QString::fromLatin1(core.SelectionAsNativeText()) : core.SelectedText().trimmed();
    KVTextbausteine->DLGTBNewFromText(QString(), text, this, false, 0, QString());
}

// Runs before a field window is opened and when the form is being closed. An exception is turned
// into a message, as it would otherwise keep the caller from going on.
void TfrmKVWPFormularEdit::CloseFieldDialogs()
{
    try {
        if (formtools::Seams().closeFieldDialogs)
            formtools::Seams().closeFieldDialogs();
    } catch (const std::exception&) {
        ui::ShowPlainMessage("Fehler 892", this);
    }
}

void TfrmKVWPFormularEdit::FreeFieldDialogs()
{
    if (formtools::Seams().freeFieldDialogs)
        formtools::Seams().freeFieldDialogs();
}

// `which` picks the window (0 data fields, 1 form fields, 2 checkbox fields) and also the failure
// text, so it must lie in 0 to 2. A window still open is closed first.
void TfrmKVWPFormularEdit::ShowFieldDialog(int which)
{
    static const char* const failures[] = {"Fehler bein Anzeigen der Datenfelder",
                                           "Fehler bein Anzeigen der Formularfelder",
                                           "Fehler bein Anzeigen der Ankreuzfelder"};
    CloseFieldDialogs();
    WPRichText1->Reformat();
    try {
        // A missing seam is thrown as an error so that it ends in the same message as a failing
        // one. This command thus tells the user that it cannot run, where other seam commands stay
        // silent.
        if (!formtools::Seams().showFieldDialog)
            throw std::runtime_error("no field dialogs");
        formtools::Seams().showFieldDialog(this, *WPRichText1, which, slFormularfelder);
    } catch (const std::exception&) {
        ui::ShowPlainMessage(failures[which], this);
    }
}

// `how` is 0 for a plain 100 %, 1 for the page width and 2 for the whole page. The zoom is set to
// 100 in all three cases, and the mode, when there is one, is set on top of it.
void TfrmKVWPFormularEdit::SetZoom(int how)
{
    WPRichText1->SetZoom(100);
    if (how == 1)
        WPRichText1->SetZoomMode(wp::ZoomMode::PageWidth);
    else if (how == 2)
        WPRichText1->SetZoomMode(wp::ZoomMode::WholePage);
}

// The field windows are hidden before the question is put. The document is emptied only after the
// user has agreed to close, since the text must survive a cancelled or failed save. The windows
// are freed either way.
bool TfrmKVWPFormularEdit::FormCloseQuery()
{
    CloseFieldDialogs();
    const bool goOn = AskSaveChanges();
    if (goOn)
        WPRichText1->SetDocument(BlankForm());
    FreeFieldDialogs();
    return goOn;
}

// Escape, the "Beenden" command and the close button of the window all end here, because QDialog
// handles a close request by calling reject. The question about unsaved changes therefore cannot
// be passed by, and without a yes the dialog stays open.
void TfrmKVWPFormularEdit::reject()
{
    if (FormCloseQuery())
        QDialog::reject();
}

// Called by the editor for a typed key before the text goes in. True lets the key through with
// `text` as it is now, which may have been changed here; false drops it.
bool TfrmKVWPFormularEdit::KeyTyped(int key, Qt::KeyboardModifiers mods, QString& text)
{
    wp::EditorCore& core = WPRichText1->Core();
    if (key == Qt::Key_Tab && !(mods & Qt::ControlModifier)) {
        // Tab only collapses a selection: it neither types a tab character
        // (that is "Tabulatorzeichen") nor changes the character style.
        if (core.HasSelection())
            core.Collapse();
        WPRichText1->viewport()->update();
        return false;
    }
    if (text == "\"" && formtools::Seams().correctQuotes && formtools::Seams().correctQuotes()) {
        const wp::Paragraph* par = core.ParagraphAt(core.Cursor());
        // A missing paragraph gives an empty text. The tests of `off` against 0 and the size then
        // keep the character before the cursor from being read outside the string.
        const QString flat = par ? wp::EditorCore::FlatText(par->items) : QString();
        const int off = core.Cursor().offset;
        text = off > 0 && off <= flat.size() && flat[off - 1] == ' ' ? QString(QChar(0x201E)) : QString(QChar(0x201D));
        return true;
    }
    // The "#" ends a text module code and is dropped whatever the lookup yields. It is not yet in
    // the document at this point, so the code ends exactly at the cursor.
    if (text == "#") {
        ReplaceCodeAtCursor();
        return false;
    }
    return true;
}

// Replaces the word before the cursor by the text module of that code. In "Siehe abc" with the
// cursor at 9 the search walks back to offset 6, looks up "abc", selects 6 to 9, deletes it and
// inserts the module's text there.
void TfrmKVWPFormularEdit::ReplaceCodeAtCursor()
{
    wp::EditorCore& core = WPRichText1->Core();
    const wp::TextPos cursor = core.Cursor();
    const wp::Paragraph* par = core.ParagraphAt(cursor);
    if (!par)
        return;
    const QString flat = wp::EditorCore::FlatText(par->items);
    int start = std::min<int>(cursor.offset, int(flat.size()));
    // The word ends at white space or at U+FFFC, the object replacement character, so a code typed
    // directly after an embedded object is still recognised. The bound on `start` also covers the
    // beginning of the paragraph.
    while (start > 0 && !flat[start - 1].isSpace() && flat[start - 1] != QChar(0xFFFC))
        --start;
    const QString word = flat.mid(start, cursor.offset - start);
    if (word.isEmpty() || !KVTextbausteine)
        return;
    const QString text = KVTextbausteine->GetTBFromCode(word);
    // A word that is no code stays as it was; only the "#" is dropped.
    if (text.isEmpty())
        return;
    // Copying the cursor keeps its place in the document, and only the offset changes. The second
    // SetCursor extends the selection from there back to the old cursor, so that exactly the code
    // is deleted.
    wp::TextPos from = cursor;
    from.offset = start;
    core.SetCursor(from);
    core.SetCursor(cursor, true);
    core.DeleteSelection();
    InsertFormModuleText(*WPRichText1, text);
    WPRichText1->Reformat();
}

// True tells the editor that the press has been dealt with here, false leaves it to the editor.
// The order matters: links and the text block field react to any button, a picture only to the
// right one, a checkbox to all but the right one.
bool TfrmKVWPFormularEdit::ObjectPressed(const wp::Inline& item, Qt::MouseButton button)
{
    if (item.kind == wp::Inline::Hyperlink) {
        // The choice menu is not opened inside the press; the item is noted and HyperlinkTimer
        // shows the menu. The pointer leads into the document, so the item must still be there
        // when the timer fires.
        hyperobj = &item;
        WPRichText1->StartTimer(100);
        return true;
    }
    // A press on any other object withdraws a link that is still waiting, and HyperlinkTimer then
    // finds nothing to do.
    hyperobj = nullptr;
    if (item.kind == wp::Inline::TextObject && item.name == "TEXTBLOCKAUSWAHLFELD") {
        if (KVTextbausteine) {
            // An empty text, as after a cancelled choice, leaves the field in place. Otherwise the
            // whole paragraph around it is replaced, not just the object, and `item` must not be
            // used afterwards.
            const QString text = KVTextbausteine->GetTBTextFromTable(false, this);
            if (!text.isEmpty())
                formtools::ReplaceObjectParagraph(*WPRichText1, item,
                                                  QByteArray::fromStdString(rtl::Utf8ToWin1252(text.toStdString())));
        }
        return true;
    }
    if (button == Qt::RightButton && item.kind == wp::Inline::Image) {
        pmBild->popup(QCursor::pos());
        return true;
    }
    if (button != Qt::RightButton && formtools::IsCheckboxObject(item)) {
        formtools::ToggleCheckboxAt(*WPRichText1, item);
        WPRichText1->viewport()->update();
        return true;
    }
    return false;
}

// Offers the choices kept in the link's name and writes the chosen one as its text. The name
// itself stays, so the user can choose again later.
void TfrmKVWPFormularEdit::HyperlinkTimer()
{
    if (!hyperobj)
        return;
    const wp::Inline* link = hyperobj;
    QStringList choices;
    // The name is a list parted by commas: `"ja", "nein",` yields the choices ja and nein, and the
    // blank part after the last comma is skipped. The quotes do not protect a comma, so a choice
    // cannot contain one.
    for (const QString& c : link->name.split(','))
        if (!c.trimmed().isEmpty())
            choices << c.trimmed().remove('"');
    if (choices.isEmpty())
        return;
    QMenu menu(this);
    menu.setObjectName("pmAuswahltext");
    // A single "&" in a menu caption marks the shortcut letter and is not shown, so it is doubled
    // here and halved again below: "Kunst & Musik" goes into the menu as "Kunst && Musik" and
    // comes back unchanged.
    for (const QString& c : choices)
        menu.addAction(QString(c).replace('&', "&&"));
    QAction* chosen = menu.exec(QCursor::pos() + QPoint(0, 4));
    // The menu runs an event loop of its own, in which another press can change `hyperobj`. The
    // choice is applied only when the same link is still the current one.
    if (!chosen || hyperobj != link)
        return;
    const QString caption = chosen->text().replace("&&", "&");
    auto* target = const_cast<wp::Inline*>(link);
    // Modify answers false when it did not carry out the change; the text is then set directly, so
    // the choice takes effect either way. The modified mark and the new layout follow in both
    // cases.
    if (!WPRichText1->Core().Modify([&](wp::Document&) { wp::SetFieldText(*target, caption); }))
        wp::SetFieldText(*target, caption);
    WPRichText1->SetModified(true);
    WPRichText1->Reformat();
}

// Serves the screen and the printout alike. The document variables are painted in every mode; the
// "[AB]" mark and the printable area are aids for editing and appear only on the screen.
void TfrmKVWPFormularEdit::PaintPage(QPainter& p, const QRect& page, int resX, int resY, wp::PaintMode mode,
                                     int pageNo)
{
    if (formtools::Seams().paintDocumentVariables)
        formtools::Seams().paintDocumentVariables(*WPRichText1, p, page, resX, resY, mode, pageNo);
    if (mode != wp::PaintMode::Screen)
        return;
    using formtools::CmToPixels;
    p.save();
    // 1. ZGA "AB": "[AB]" at the bottom right.
    if (WPRichText1->Doc().Variable("ZGA") == "AB") {
        QFont f("Arial");
        // Qt accepts only pixel sizes above zero, and at a very small zoom the conversion could
        // round down to nothing, hence the lower bound of 1.
        f.setPixelSize(std::max(1, CmToPixels(0.3, resY)));
        p.setFont(f);
        p.setPen(Qt::blue);
        const QPoint at(page.right() - CmToPixels(0.8, resX), page.bottom() - CmToPixels(0.5, resY));
        // drawText takes the baseline of the text, whereas `at` is meant as its upper left corner;
        // adding the ascent makes up the difference.
        p.drawText(at + QPoint(0, QFontMetrics(f).ascent()), "[AB]");
    }
    // 2. The printable area, when the footer may lie outside it.
    const TPrinterMargins m = GetPrinterMarginsCm();
    // 566.929 is the number of twips in a centimetre (1440 / 2.54). With a footer margin of 1 cm,
    // a printer margin of 0.95 cm draws the frame and one of 0.5 cm does not, the 0.1 being a
    // reserve. The first section's footer margin decides for all pages.
    const double footer = WPRichText1->Doc().sections.front().footerMargin / 566.929;
    if (m.bottom + 0.1 >= footer) {
        QPen pen(QColor(128, 128, 128));
        pen.setStyle(Qt::DotLine);
        // Width 0 is Qt's cosmetic pen: the line stays one pixel wide at any scaling of the
        // painter.
        pen.setWidth(0);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The printer's margins belong to the upright sheet and move round with a page lying on
        // its side. Upright margins of left 0.4, top 0.3, right 0.5 and bottom 1.2 become left
        // 0.3, top 0.5, right 1.2 and bottom 0.4.
        const bool landscape = page.width() > page.height();
        const double l = landscape ? m.top : m.left, t = landscape ? m.right : m.top;
        const double r = landscape ? m.bottom : m.right, b = landscape ? m.left : m.bottom;
        p.drawRect(QRect(QPoint(page.left() + CmToPixels(l, resX), page.top() + CmToPixels(t, resY)),
                         QPoint(page.right() - CmToPixels(r, resX), page.bottom() - CmToPixels(b, resY))));
        QFont f("Arial");
        f.setPixelSize(std::max(1, CmToPixels(0.2, resY)));
        p.setFont(f);
        const QString text = "Druckbereich: " + m.name;
        // The yellow box is measured from the text, so it fits a printer name of any length. It is
        // filled first, as the text would otherwise be painted over.
        const QRect box(page.topLeft(), QFontMetrics(f).size(0, text));
        p.fillRect(box, Qt::yellow);
        p.setPen(Qt::red);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }
    p.restore();
}
