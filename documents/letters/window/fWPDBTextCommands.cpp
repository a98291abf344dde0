// The word-processor window's menus and keys: new documents from templates,
// the file commands, the edit, view, format, table and extras menus, the
// text fields and text modules, the letterhead, and the keys the editor
// hands to the window. The insert commands are in fWPDBTextInsert.cpp.
#include "documents/letters/window/fWPDBText.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/fields/fWPAnkreuzfeld.h"
#include "documents/letters/fields/fWPDatenfeld.h"
#include "documents/letters/fields/fWPFormularfeld.h"
#include "documents/letters/merge/KVMerge.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "documents/letters/window/fWPTextFormularsammlung.h"
#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/fTBSelectZeugnis.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/editor/SpellDialogs.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/settings/KVEinstellungen.h"

#include <QActionGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// Entries are pairs of caption and patterns separated by "|", with ";" between several patterns of
// one entry. The first entry is the one offered at the start and gathers only the .pmd, .pmv and
// .qv* files; web, RTF, text and .kvxdoc files show up under their own entry or under "Alle
// Dateien".
const char* const kOpenFilter =
    "Alle Pelmora-Dokumente (*.pmd, *.pmv, *.qvz, *.qvl, *.qvk)|*.pmd;*.pmv;*.qvz;*.qvl;*.qvk|"
    "Pelmora-Dokument (*.pmd)|*.pmd|KVX Text Dokumentvorlage (*.pmv)|*.pmv|"
    "KVX Text-Dokument (*.kvxdoc)|*.kvxdoc|Rich-Text-Format (*.rtf)|*.rtf|Nur Text (*.txt)|*.txt|"
    "Webseite (*.htm, *.html)|*.htm;*.html|Quarvel-Formular (*.qvz, *.qvl, *.qvk)|*.qvz;*.qvl;*.qvk|"
    "Alle Dateien (*.*)|*.*";

// The order of these entries is tied to kSaveExtensions below: entry n (from 1) belongs to element
// n - 1 of that list. An entry added, removed or moved here needs the same change there, or Save
// As preselects the wrong format and appends the wrong extension.
const char* const kSaveFilter =
    "Pelmora-Dokument (*.pmd)|*.pmd|Pelmora-Dokumentvorlage (*.pmv)|*.pmv|"
    "KVX Text-Dokument (*.kvxdoc)|*.kvxdoc|Rich-Text-Format (*.rtf)|*.rtf|Nur Text (*.txt)|*.txt|"
    "Webseite (*.html)|*.html|Quarvel-Zeugnisformular (*.qvz)|*.qvz|Quarvel-Zeugnisliste (*.qvl)|*.qvl|"
    "Quarvel-Klassenliste (*.qvk)|*.qvk|PDF-Datei (*.pdf)|*.pdf";

// The extensions of the save filter's entries, in their order.
const QStringList kSaveExtensions = {"pmd", "pmv", "kvxdoc", "rtf", "txt", "html", "qvz", "qvl", "qvk", "pdf"};

// The save filter entry (from 1) for a file's extension; ".htm" is the web
// page; 1 for any other.
int SaveFilterIndexOf(const QString& fileName)
{
    QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == "htm")
        ext = "html";
    // "Brief.HTM" becomes "html", found at index 5, so the result is 6, the web page entry.
    // "Brief.docx" or a name without extension gives -1 and therefore entry 1, the .pmd document.
    const int i = int(kSaveExtensions.indexOf(ext));
    return i < 0 ? 1 : i + 1;
}

// Asks for a field name: empty when cancelled.
QString AskFieldName(QWidget* owner)
{
    QDialog d(owner);
    d.setObjectName("InputQuery");
    d.setWindowTitle("Textfeld einfügen");
    auto* name = new QLineEdit(&d);
    name->setObjectName("edValue");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btOK");
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    auto* form = new QFormLayout;
    form->addRow("Feldname", name);
    auto* layout = new QVBoxLayout(&d);
    layout->addLayout(form);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // The name is trimmed, so a name of blanks only comes back empty and callers treat it like a
    // cancelled dialog.
    return ui::ExecDialog(d) == QDialog::Accepted ? name->text().trimmed() : QString();
}

// A menu item with its object name and, when given, a key of the window.
QAction* MenuItem(QMenu* menu, const QString& caption, const char* name, const QKeySequence& key = {})
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    // An item without a key gets no shortcut at all. With one, the window context lets the key
    // work wherever the focus is inside this window, without firing for other top-level windows.
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    return a;
}

} // namespace

// Turns the name of an edit field into the area code by which text modules are chosen. The fixed
// table is compared first, as a whole name and case-sensitively; for other names the part after
// the first underscore is cut to five characters. "Text_Lesen" gives "DE:LE", "Note_Mathematik_1"
// gives "Mathe", and "Name", having no underscore, gives an empty string.
QString AreaFromFieldName(const QString& fieldName)
{
    static const std::pair<const char*, const char*> known[] = {
        {"Text_Bemerkungen", "BM"},     {"Text_Arbeitsverhalten", "AV"}, {"Text_Sozialverhalten", "SV"},
        {"Text_AG", "AG"},              {"Text_Interessen", "IN"},       {"Text_Schreiben", "DE:SR"},
        {"Text_Lesen", "DE:LE"},        {"Text_Sprechen", "DE:SP"},      {"Text_Zahlen", "MA:ZA"},
        {"Text_Messen", "MA:ME"},       {"Text_RaumForm", "MA:RF"},      {"Text_Mathe", "MA"},
        {"Text_BOM", "BOM"},
    };
    for (const auto& [name, area] : known)
        if (fieldName == QLatin1String(name))
            return area;
    const QStringList parts = fieldName.split('_');
    return parts.size() < 2 ? QString() : parts[1].left(5);
}

// Creates the whole menu bar first and connects the actions afterwards, so each connect finds its
// action already made. The lambdas read wpt1 only when an item is chosen, but
// ConnectInsertEditCommands at the end connects to a signal of wpt1 at once; the editor must
// therefore exist before this runs.
void TfrmWPDBText::BuildMenus()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");

    mnuFile = MainMenu->addMenu("&Datei");
    mnuFile->setObjectName("mnuFile");
    mnuFileNew = MenuItem(mnuFile, "&Neu", "mnuFileNew", QKeySequence("Ctrl+N"));
    mnuFileOpen = MenuItem(mnuFile, "Text öf&fnen...", "mnuFileOpen", QKeySequence("Ctrl+O"));
    mnuFileSave = MenuItem(mnuFile, "Text &speichern", "mnuFileSave", QKeySequence("Ctrl+S"));
    mnuFileSaveAs = MenuItem(mnuFile, "Text speichern &unter...", "mnuFileSaveAs");
    mnuFile->addSeparator();
    mnuDocOpen = MenuItem(mnuFile, "Dokument aus Dokumentensammlung öffnen...", "mnuDocOpen");
    mnuDocSave = MenuItem(mnuFile, "Dokument in Dokumentensammlung speichern...", "mnuDocSave");
    mnuFile->addSeparator();
    mnuFileExit = MenuItem(mnuFile, "Textverarbeitung &beenden", "mnuFileExit");

    mnuEdit = MainMenu->addMenu("&Bearbeiten");
    mnuEdit->setObjectName("mnuEdit");
    mnuUndo = MenuItem(mnuEdit, "&Rückgängig", "mnuUndo", QKeySequence("Ctrl+Z"));
    mnuEdit->addSeparator();
    mnuCut = MenuItem(mnuEdit, "&Ausschneiden", "mnuCut", QKeySequence("Ctrl+X"));
    mnuCopy = MenuItem(mnuEdit, "&Kopieren", "mnuCopy", QKeySequence("Ctrl+C"));
    mnuPaste = MenuItem(mnuEdit, "&Einfügen", "mnuPaste", QKeySequence("Ctrl+V"));
    mnuEdit->addSeparator();
    mnuSelectAll = MenuItem(mnuEdit, "Alles &markieren", "mnuSelectAll", QKeySequence("Ctrl+A"));
    mnuFind = MenuItem(mnuEdit, "&Suchen...", "mnuFind", QKeySequence("Ctrl+F"));
    mnuReplace = MenuItem(mnuEdit, "Erse&tzen...", "mnuReplace", QKeySequence("Ctrl+H"));

    mnuView = MainMenu->addMenu("&Ansicht");
    mnuView->setObjectName("mnuView");
    // An action group is exclusive by default, so checking Normal unchecks Layout and the other
    // way round. Checking an action from code emits no triggered signal, so the initial marks set
    // here run none of the handlers connected further down.
    auto* layoutGroup = new QActionGroup(this);
    mnuViewNormal = MenuItem(mnuView, "&Normal", "mnuViewNormal");
    mnuViewLayout = MenuItem(mnuView, "Lay&out", "mnuViewLayout");
    for (QAction* a : {mnuViewNormal, mnuViewLayout}) {
        a->setCheckable(true);
        layoutGroup->addAction(a);
    }
    mnuViewLayout->setChecked(true);
    mnuView->addSeparator();
    mnuViewRuler = MenuItem(mnuView, "Lineale anzeigen", "mnuViewRuler");
    mnuViewToolbar = MenuItem(mnuView, "Werkzeugleiste anzeigen", "mnuViewToolbar");
    mnuViewStatus = MenuItem(mnuView, "Statuszeile anzelgen", "mnuViewStatus");
    for (QAction* a : {mnuViewRuler, mnuViewToolbar, mnuViewStatus}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    mnuView->addSeparator();
    mnuHeaderFooter = MenuItem(mnuView, "Kopfzeile/Fußzeile", "mnuHeaderFooter");
    mnuHeaderFooter->setCheckable(true);
    // Both members point to the same action; a change made through one is seen through the other.
    mnuViewHeaderFooter = mnuHeaderFooter;
    mnuView->addSeparator();
    QAction* width = MenuItem(mnuView, "Seitenbreite", "mnuZoomWidth");
    QAction* page = MenuItem(mnuView, "ganze Seite", "mnuZoomPage");
    QAction* z75 = MenuItem(mnuView, "75 %", "mnuZoom75");
    QAction* z100 = MenuItem(mnuView, "100 %", "mnuZoom100");
    QAction* z200 = MenuItem(mnuView, "200 %", "mnuZoom200");

    mnuInsert = MainMenu->addMenu("&Einfügen");
    mnuInsert->setObjectName("mnuInsert");
    mnuSeitenwechsel = MenuItem(mnuInsert, "Seitenwechsel", "mnuSeitenwechsel");
    mnuNeuerAbschnitt = MenuItem(mnuInsert, "Neuer Abschnitt", "mnuNeuerAbschnitt");
    mnuInsert->addSeparator();
    mnuTextfeld = mnuInsert->addMenu("&Textfeld");
    mnuTextfeld->setObjectName("mnuTextfeld");
    // The first part of each pair is the field name handed to InsertTextObject, the second only
    // the caption. Renaming a caption is harmless, while a changed name inserts a different field.
    // The name also forms the object name, for example "mnuTextfeld_DATUM".
    static const std::pair<const char*, const char*> fields[] = {
        {"NUMPAGES", "Seitenzahl (z)"}, {"PAGE", "Seitennummer (n)"},   {"NEXTPAGE", "Nächste Seite (n+1)"},
        {"WORTZAHL", "Wortzahl"},       {"DATEINAME", "Dateiname"},     {"ZEIT", "Uhrzeit"},
        {"DATUM", "Datum kurz"},        {"DATUM_LANG", "Datum lang"},   {"JAHR", "Jahr"},
        {"MONAT", "Monat"},             {"WOCHENTAG", "Wochentag"},     {"SCHULJAHR", "Schuljahr"},
        {"HALBJAHR", "Halbjahr"},       {"HALBJAHR12", "Halbjahr12"},   {"RANDOM10", "Zufallszahl 1-10"},
        {"RANDOM100", "Zufallszahl 1-100"},
    };
    for (const auto& [name, caption] : fields) {
        QAction* a = mnuTextfeld->addAction(caption);
        a->setObjectName(QString("mnuTextfeld_") + name);
        a->setToolTip(name);
        // The random number fields get their action and connection like the others but stay out of
        // sight in the menu.
        a->setVisible(!QString(name).startsWith("RANDOM"));
        // The lambda runs long after this loop has ended, so it keeps its own copy of the name.
        const QString field = name;
        connect(a, &QAction::triggered, this, [this, field] { mnuInsertTextField(field); });
    }
    QAction* pageOf = mnuTextfeld->addAction("Seite n von z");
    pageOf->setObjectName("mnuTextfeldSeiteNvonZ");
    // Text and fields are put in one after the other at the moving cursor, giving "Seite [PAGE]
    // von [NUMPAGES]". The core is used directly instead of mnuInsertTextField, so the layout is
    // renewed once at the end and not after each piece.
    connect(pageOf, &QAction::triggered, this, [this] {
        CloseToolWindows();
        wp::EditorCore& c = wpt1->Core();
        c.TypeText("Seite ");
        c.InsertTextObject("PAGE", QString(), QString());
        c.TypeText(" von ");
        c.InsertTextObject("NUMPAGES", QString(), QString());
        wpt1->Reformat();
    });
    QAction* named = mnuTextfeld->addAction("Feld...");
    named->setObjectName("mnuTextfeldFeld");
    connect(named, &QAction::triggered, this, &TfrmWPDBText::mnuInsertFieldNamed);
    mnuDatenfeld = MenuItem(mnuInsert, "Datenfeld...", "mnuDatenfeld");
    mnuFormularfeld = MenuItem(mnuInsert, "Formularfeld...", "mnuFormularfeld");
    mnuAnkreuzfelder = MenuItem(mnuInsert, "Ankreuzfelder...", "mnuAnkreuzfelder");
    mnuTextblockAuswahlfeld = MenuItem(mnuInsert, "Textblock-Auswahlfeld", "mnuTextblockAuswahlfeld");
    mnuInsert->addSeparator();
    mnuTabelleAnkreuzfelder =
        MenuItem(mnuInsert, "Tabelle mit Ankreuzfeldern einfügen...", "mnuTabelleAnkreuzfelder");
    mnuNotentabelle = MenuItem(mnuInsert, "Tabelle mit Zensurenfeldern einfügen...", "mnuNotentabelle");
    mnuInsert->addSeparator();
    mnuAuswahltext = MenuItem(mnuInsert, "Auswahltext...", "mnuAuswahltext");
    mnuDokumentvariable = MenuItem(mnuInsert, "Dokumentvariable...", "mnuDokumentvariable");
    mnuInsert->addSeparator();
    mnuInsertFile = MenuItem(mnuInsert, "Datei...", "mnuInsertFile");
    mnuBriefkopf = MenuItem(mnuInsert, "Briefkopf...", "mnuBriefkopf");
    mnuBild = mnuInsert->addMenu("&Bild...");
    mnuBild->setObjectName("mnuBild");
    mnuBildCursor = MenuItem(mnuBild, "an aktueller Cursorposition einfügen", "mnuBildCursor");
    mnuBildSeite = MenuItem(mnuBild, "frei verschiebbar auf Seite einfügen", "mnuBildSeite");
    mnuBildPosition = MenuItem(mnuBild, "Bildposition und Textumbruch ändern", "mnuBildPosition");
    mnuSymbol = MenuItem(mnuInsert, "Symb&ol / Sonderzeichen...", "mnuSymbol");
    mnuLinie = MenuItem(mnuInsert, "&Linie", "mnuLinie", QKeySequence("Ctrl+L"));

    mnuFormat = MainMenu->addMenu("F&ormat");
    mnuFormat->setObjectName("mnuFormat");
    // The formatting dialogs over the editor; it is laid out again after each.
    const std::pair<const char*, const char*> formats[] = {
        {"&Zeichen", "mnuFont"},
        {"&Absatz...", "mnuParagraph"},
        {"Nummerierung und Aufzählung...", "mnuNumbering"},
        {"&Rahmen und Schattierung...", "mnuBorders"},
        {"Ta&bulator...", "mnuTabs"},
        {"&Seite einrichten...", "mnuPageSetup"},
        {"Zeilen- und Seitenumbruch...", "mnuAbsatzkontrolle"},
        {"Stilvorlagen...", "mnuStyles"},
    };
    // Runs parallel to the formats table: entry i here is what menu item i opens. The loop counts
    // by the size of formats, so both arrays must keep the same length and order; a caption
    // without a dialog would read past the end of this one.
    const std::function<void()> formatDialogs[] = {
        [this] { wp::ShowFontDialog(wpt1->Core(), this); },
        [this] { wp::ShowParagraphDialog(wpt1->Core(), this); },
        [this] { wp::ShowNumberingDialog(wpt1->Core(), this); },
        [this] { wp::ShowBorderDialog(wpt1->Core(), this); },
        [this] { wp::ShowTabsDialog(wpt1->Core(), this); },
        [this] { wp::ShowPageSetupDialog(wpt1->Core(), this); },
        [this] { DLGAbsatzkontrolle(*wpt1, this); },
        [this] { wp::ShowStylesDialog(wpt1->Core(), this); },
    };
    for (size_t i = 0; i < std::size(formats); ++i) {
        connect(MenuItem(mnuFormat, formats[i].first, formats[i].second), &QAction::triggered, this,
                [this, dialog = formatDialogs[i]] {
                    CloseToolWindows();
                    dialog();
                    wpt1->Reformat();
                });
    }

    mnuExtras = MainMenu->addMenu("E&xtras");
    mnuExtras->setObjectName("mnuExtras");
    mnuSpelling = MenuItem(mnuExtras, "&Rechtschreibprüfung", "mnuSpelling", QKeySequence(Qt::Key_F7));
    mnuSpellSetup = MenuItem(mnuExtras, "Rechtschreibprüfung Einstellungen...", "mnuSpellSetup");
    mnuExtras->addSeparator();
    mnuTBEinfuegen = MenuItem(mnuExtras, "Textbausteine einfügen...", "mnuTBEinfuegen", QKeySequence(Qt::Key_F12));
    mnuTBTabelle = MenuItem(mnuExtras, "Textbausteine aus Tabelle auswählen...", "mnuTBTabelle", QKeySequence(Qt::Key_F11));
    mnuTBSammlung = MenuItem(mnuExtras, "Textbausteinsammlung bearbeiten...", "mnuTBSammlung");
    mnuTBListe = MenuItem(mnuExtras, "Textbausteinliste drucken...", "mnuTBListe");
    mnuExtras->addSeparator();
    mnuTabellen = mnuExtras->addMenu("&Tabellen");
    mnuTabellen->setObjectName("mnuTabellen");
    // Only the entry that opens the submenu is hidden. Its actions are still created and
    // connected, so the members that point to them can be used like those of the visible menus.
    mnuTabellen->menuAction()->setVisible(false);
    // The table commands at the cursor; outside a table they change nothing.
    mnuTableInsert = MenuItem(mnuTabellen, "Tabelle einfügen...", "mnuTableInsert");
    const std::pair<const char*, const char*> tableItems[] = {
        {"Zeilen löschen", "mnuDeleteRows"},
        {"Spalten löschen", "mnuDeleteColumns"},
        {"Zellen teilen", "mnuSplitCells"},
        {"Zellen verbinden", "mnuCombineCells"},
        {"Zellen horizontal verbinden", "mnuCombineHorizontal"},
        {"Zellen vertikal verbinden", "mnuCombineVertical"},
    };
    // Parallel to tableItems in the same way as the format tables above. Each function returns
    // whether it changed the table, and the handler lays the text out again only then.
    const std::function<bool(wp::EditorCore&)> tableOps[] = {
        [](wp::EditorCore& c) { return c.DeleteRows(); },
        [](wp::EditorCore& c) { return c.DeleteColumns(); },
        [](wp::EditorCore& c) { return c.SplitCells(); },
        [](wp::EditorCore& c) { return c.CombineCellsHorizontal() || c.CombineCellsVertical(); },
        [](wp::EditorCore& c) { return c.CombineCellsHorizontal(); },
        [](wp::EditorCore& c) { return c.CombineCellsVertical(); },
    };
    for (size_t i = 0; i < std::size(tableItems); ++i) {
        connect(MenuItem(mnuTabellen, tableItems[i].first, tableItems[i].second), &QAction::triggered, this,
                [this, op = tableOps[i]] {
                    CloseToolWindows();
                    if (op(wpt1->Core()))
                        wpt1->Reformat();
                });
    }
    mnuTabellen->addSeparator();
    mnuGridlines = MenuItem(mnuTabellen, "&Gitterlinien anzeigen", "mnuGridlines");
    mnuGridlines->setCheckable(true);
    mnuBriefkopfBearbeiten = MenuItem(mnuExtras, "Briefkopf bearbeiten...", "mnuBriefkopfBearbeiten");
    mnuVorlagenBearbeiten = MenuItem(mnuExtras, "Vorlagen bearbeiten...", "mnuVorlagenBearbeiten");
    mnuWPTOptions = MenuItem(mnuExtras, "Textverarbeitung anpassen...", "mnuWPTOptions");

    connect(mnuFileNew, &QAction::triggered, this, &TfrmWPDBText::btNewClick);
    connect(mnuFileOpen, &QAction::triggered, this, &TfrmWPDBText::mnuFileOpenClick);
    connect(mnuFileSave, &QAction::triggered, this, [this] { mnuFileSaveClick(); });
    connect(mnuFileSaveAs, &QAction::triggered, this, [this] { mnuFileSaveAsClick(); });
    connect(mnuDocOpen, &QAction::triggered, this, &TfrmWPDBText::btDocOpenClick);
    connect(mnuDocSave, &QAction::triggered, this, [this] { btDocSaveClick(); });
    connect(mnuFileExit, &QAction::triggered, this, &QWidget::close);
    connect(mnuSelectAll, &QAction::triggered, this, [this] {
        // Selecting leaves the text and its layout as they were, so a repaint of the viewport is
        // enough and no Reformat is needed.
        wpt1->Core().SelectAll();
        wpt1->viewport()->update();
    });
    // The view options are fetched as a copy, changed in one member and set again as a whole. That
    // keeps the other options, such as the gridlines or paragraph marks, as they are.
    connect(mnuViewNormal, &QAction::triggered, this, [this] {
        wp::ViewOptions v = wpt1->View();
        v.pageLayout = false;
        wpt1->SetView(v);
    });
    connect(mnuViewLayout, &QAction::triggered, this, [this] {
        wp::ViewOptions v = wpt1->View();
        v.pageLayout = true;
        wpt1->SetView(v);
    });
    // The three switches for ruler, toolbar and status line write the new state to WPTOptions and
    // then call UpdateWindowState. The option has to be stored first, as the call passes no value
    // of its own.
    connect(mnuViewRuler, &QAction::triggered, this, [this](bool on) {
        WPTOptions.ShowRuler = on;
        UpdateWindowState();
    });
    connect(mnuViewToolbar, &QAction::triggered, this, [this](bool on) {
        WPTOptions.ShowToolbar = on;
        UpdateWindowState();
    });
    connect(mnuViewStatus, &QAction::triggered, this, [this](bool on) {
        WPTOptions.ShowStatus = on;
        UpdateWindowState();
    });
    connect(mnuHeaderFooter, &QAction::triggered, this, [this] {
        CloseToolWindows();
        // The item is checkable, so Qt has already flipped its mark when this handler runs. The
        // command opens a dialog and leaves no lasting state to show, so the mark is taken off
        // again before the dialog appears.
        mnuHeaderFooter->setChecked(false);
        if (wp::ShowHeaderFooterDialog(wpt1->Core(), this))
            wpt1->Reformat();
    });
    // Positive values are percentages; 0 stands for page width and -1 for the whole page, so
    // neither may be treated as a scale.
    connect(width, &QAction::triggered, this, [this] { SetZoom(0); });
    connect(page, &QAction::triggered, this, [this] { SetZoom(-1); });
    connect(z75, &QAction::triggered, this, [this] { SetZoom(75); });
    connect(z100, &QAction::triggered, this, [this] { SetZoom(100); });
    connect(z200, &QAction::triggered, this, [this] { SetZoom(200); });
    // The gridlines are kept in two places, the stored options and the view of the editor, and
    // both are set here so that they agree.
    connect(mnuGridlines, &QAction::triggered, this, [this](bool on) {
        WPTOptions.ShowGridlines = on;
        wp::ViewOptions v = wpt1->View();
        v.showGridlines = on;
        wpt1->SetView(v);
        UpdateWindowState();
    });
    connect(mnuBriefkopf, &QAction::triggered, this, &TfrmWPDBText::mnuBriefkopfClick);
    connect(mnuDatenfeld, &QAction::triggered, this, &TfrmWPDBText::mnuDatenfeldClick);
    connect(mnuFormularfeld, &QAction::triggered, this, &TfrmWPDBText::mnuFormularfeldClick);
    connect(mnuAnkreuzfelder, &QAction::triggered, this, &TfrmWPDBText::mnuAnkreuzfelderClick);
    connect(mnuAuswahltext, &QAction::triggered, this, [this] {
        CloseToolWindows();
        DLGAuswahltext(*wpt1, this);
    });
    connect(mnuDokumentvariable, &QAction::triggered, this, [this] {
        CloseToolWindows();
        DLGRTFVariable(*wpt1, this);
    });
    connect(mnuWPTOptions, &QAction::triggered, this, &TfrmWPDBText::mnuWPTOptionsClick);
    connect(mnuSpelling, &QAction::triggered, this, [this] {
        CloseToolWindows();
        wpt1->CheckSpelling();
    });
    connect(mnuSpellSetup, &QAction::triggered, this, [this] {
        CloseToolWindows();
        auto settings = wp::OpenSpellSettings(KVProg->PPortableVersion, KVProg->ProgDir(), "Vantu Software",
                                              KVProg->PName);
        // Without a settings store the dialog starts from default options and receives a null
        // pointer for the store. The store is owned by this lambda and stays alive until
        // ShowSpellSetup has returned.
        wp::SpellOptions options = settings ? wp::LoadSpellOptions(*settings) : wp::SpellOptions{};
        wp::ShowSpellSetup(options, settings.get(), this);
    });
    connect(mnuTBEinfuegen, &QAction::triggered, this, &TfrmWPDBText::mnuTBEinfuegenClick);
    connect(mnuTBTabelle, &QAction::triggered, this, &TfrmWPDBText::mnuTBTabelleClick);
    connect(mnuTBSammlung, &QAction::triggered, this, [this] {
        CloseToolWindows();
        if (KVTextbausteine)
            KVTextbausteine->ShowTBTable(this);
    });
    connect(mnuTBListe, &QAction::triggered, this, [this] {
        CloseToolWindows();
        if (!KVTextbausteine)
            return;
        // mnuTBTabelleClick leaves the area of the last edit field in ABereich. It is emptied here
        // so that the printed list does not depend on where the cursor once stood.
        KVTextbausteine->ABereich.clear();
        KVTextbausteine->PrintTBListe(this);
    });
    connect(mnuBriefkopfBearbeiten, &QAction::triggered, this, &TfrmWPDBText::mnuBriefkopfBearbeitenClick);
    connect(mnuVorlagenBearbeiten, &QAction::triggered, this, &TfrmWPDBText::mnuVorlagenBearbeitenClick);
    ConnectInsertEditCommands();
}

// Second half of BuildMenus, called as its last step. It relies on the actions being created and
// on wpt1 being set, because it connects to both right away.
void TfrmWPDBText::ConnectInsertEditCommands()
{
    // Pairs each action with a command of the window that takes no arguments; a further command of
    // that kind needs only a new row. Commands that need more than a plain call are connected one
    // by one below.
    const std::pair<QAction*, void (TfrmWPDBText::*)()> commands[] = {
        {mnuSeitenwechsel, &TfrmWPDBText::mnuSeitenwechselClick},
        {mnuNeuerAbschnitt, &TfrmWPDBText::mnuNeuerAbschnittClick},
        {mnuTextblockAuswahlfeld, &TfrmWPDBText::mnuTextblockAuswahlfeldClick},
        {mnuTabelleAnkreuzfelder, &TfrmWPDBText::mnuTabelleAnkreuzfelderClick},
        {mnuNotentabelle, &TfrmWPDBText::mnuNotentabelleClick},
        {mnuBildCursor, &TfrmWPDBText::mnuBildCursorClick},
        {mnuBildSeite, &TfrmWPDBText::mnuBildSeiteClick},
        {mnuBildPosition, &TfrmWPDBText::mnuBildPositionClick},
        {mnuSymbol, &TfrmWPDBText::mnuSymbolClick},
        {mnuLinie, &TfrmWPDBText::mnuLinieClick},
    };
    for (const auto& [action, command] : commands)
        connect(action, &QAction::triggered, this, command);
    connect(mnuInsertFile, &QAction::triggered, this, [this] { mnuInsertFileClick(); });

    // The edit menu; its items serve the editor's popup too.
    connect(mnuUndo, &QAction::triggered, this, [this] { wpt1->Core().Undo(); });
    connect(mnuCut, &QAction::triggered, this, [this] { wpt1->Cut(); });
    connect(mnuCopy, &QAction::triggered, this, [this] { wpt1->Copy(); });
    connect(mnuPaste, &QAction::triggered, this, [this] { wpt1->Paste(); });
    connect(mnuFind, &QAction::triggered, this, [this] {
        CloseToolWindows();
        wp::ShowFindDialog(wpt1->Core(), this);
    });
    connect(mnuReplace, &QAction::triggered, this, [this] {
        CloseToolWindows();
        wp::ShowReplaceDialog(wpt1->Core(), this);
    });
    // The state is renewed when the menu opens, when the editor reports a change and when the
    // clipboard changes. The menu alone would not do: Qt ignores the shortcut of a disabled
    // action, so Ctrl+V could stay dead after something was copied elsewhere. With the window as
    // receiver, the clipboard connection ends when the window is destroyed.
    connect(mnuEdit, &QMenu::aboutToShow, this, &TfrmWPDBText::UpdateEditActions);
    connect(wpt1, &wp::RichEdit::changed, this, &TfrmWPDBText::UpdateEditActions);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TfrmWPDBText::UpdateEditActions);
    connect(mnuTableInsert, &QAction::triggered, this, [this] {
        CloseToolWindows();
        if (wp::ShowInsertTableDialog(wpt1->Core(), this))
            wpt1->Reformat();
    });
}

// Cut and Copy depend on a selection, Paste on what the editor can take from the clipboard. Undo
// is not switched here and stays enabled.
void TfrmWPDBText::UpdateEditActions()
{
    const bool selection = wpt1->Core().HasSelection();
    mnuCut->setEnabled(selection);
    mnuCopy->setEnabled(selection);
    mnuPaste->setEnabled(wpt1->CanPaste());
}

// ---------------------------------------------------------------- new documents

void TfrmWPDBText::NewFromTemplate(const QString& file)
{
    // The id of the document shown before must not stick to the new text, so it is reset before
    // loading, just as when a file is opened.
    FDocID = -1;
    LoadTemplate(file);
    // Remembered for btNewSameTemplateClick, which starts the next document from this same file.
    ASelFileName = file;
    MergeFields();
    // With no remembered file name, the next Save goes to Save As, so the filled-in letter does
    // not overwrite the template. The modified flag is cleared only after loading and merging, so
    // that neither counts as a change made by the user.
    wpt1->SetLastFileName(QString());
    wpt1->SetModified(false);
    wp::ViewOptions v = wpt1->View();
    v.pageLayout = true;
    wpt1->SetView(v);
    // SetView is called directly here and not through the menu, so the mark has to be moved by
    // hand. This emits no triggered signal and does not set the view a second time.
    mnuViewLayout->setChecked(true);
}

// Nothing is replaced until the current text has been dealt with: when CheckSaveDocument returns
// false the command ends and the text stays. A cancelled chooser gives an empty file name, and the
// old text stays then as well.
void TfrmWPDBText::btNewClick()
{
    CloseToolWindows();
    if (!CheckSaveDocument())
        return;
    FTemplateDir = KVProg->TemplateDir() + "Dokumentvorlagen/";
    // The text is painted where the chooser was before the new one loads.
    const QString file = DLGFormularAuswahl(this, FTemplateDir);
    // Painting is held back while the template is loaded and its fields are merged, so the
    // half-finished text is not seen. It must be switched on again on the path without a file too,
    // which is why that line stands outside the condition.
    wpt1->setUpdatesEnabled(false);
    if (!file.isEmpty())
        NewFromTemplate(file);
    wpt1->setUpdatesEnabled(true);
    UpdateWindowState();
}

// Repeats NewFromTemplate with the file it stored in ASelFileName, so a template must have been
// used in this window before.
void TfrmWPDBText::btNewSameTemplateClick()
{
    if (!CheckSaveDocument())
        return;
    {
        // The inner block ends the busy object's life before UpdateWindowState is called.
        LetterHourGlass busy;
        wpt1->setUpdatesEnabled(false);
        NewFromTemplate(ASelFileName);
        wpt1->setUpdatesEnabled(true);
    }
    UpdateWindowState();
}

// ---------------------------------------------------------------- files

void TfrmWPDBText::mnuFileOpenClick()
{
    CloseToolWindows();
    if (!CheckSaveDocument())
        return;
    const QString file = ChooseFileToOpen("Öffnen", kOpenFilter);
    if (file.isEmpty())
        return;
    // The file goes through the same loader as a template, but unlike NewFromTemplate no fields
    // are merged and the remembered file name is not cleared here. The cursor is then moved to the
    // first field.
    FDocID = -1;
    LoadTemplate(file);
    GotoFirstField();
    // Both folders follow the opened file: the next open dialog starts there, and so does Save As
    // when the text has no file of its own.
    openDir_ = QFileInfo(file).absolutePath();
    saveDir_ = openDir_;
    UpdateWindowState();
}

// Starts in the folder last opened from but does not update it; a caller that wants the new folder
// remembered sets openDir_ itself, as mnuFileOpenClick does. An empty result means that nothing
// was chosen.
QString TfrmWPDBText::ChooseFileToOpen(const QString& title, const QString& filter)
{
    ui::FileChooserOptions o;
    o.title = title;
    o.filter = filter;
    o.folder = openDir_;
    return ui::ChooseOpenFile(this, o);
}

// Returns true only when the text has been written, so a caller can tell a finished save from a
// cancelled or failed one. A text without a file name, or whose file has been moved or deleted
// since, is passed on to Save As, whose result is returned.
bool TfrmWPDBText::mnuFileSaveClick()
{
    CloseToolWindows();
    const QString file = wpt1->LastFileName();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return mnuFileSaveAsClick();
    try {
        // Failures arrive as exceptions. They are shown to the user here and turned into false, so
        // none leaves the event handler.
        wpt1->SaveToFile(file);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
        return false;
    }
    UpdateWindowState();
    return true;
}

// Returns true only after a successful write or export. An empty document, a cancelled dialog, a
// missing or failing PDF export and a write error all give false, and saveDir_ then keeps its old
// value.
bool TfrmWPDBText::mnuFileSaveAsClick()
{
    CloseToolWindows();
    if (wpt1->Doc().IsEmpty()) {
        ShowMessageBox(this, "Speichern", "Das Dokument enthält keinen Inhalt", "W");
        return false;
    }
    ui::FileChooserOptions o;
    o.title = "Speichern unter";
    o.filter = kSaveFilter;
    o.overwritePrompt = true;
    const QString remembered = wpt1->LastFileName();
    // A file that still exists supplies folder, name and format for the dialog. Otherwise the last
    // save folder is used if it is still a directory, else the template folder, with .pmd
    // preselected.
    if (!remembered.isEmpty() && QFileInfo(remembered).isFile()) {
        o.folder = QFileInfo(remembered).absolutePath();
        o.fileName = QFileInfo(remembered).fileName();
        o.filterIndex = SaveFilterIndexOf(remembered);
    } else {
        o.folder = QFileInfo(saveDir_).isDir() ? saveDir_ : KVProg->TemplateDir();
        o.fileName = "*.pmd";
        o.filterIndex = 1;
    }
    // A name typed without extension takes the extension of the filter
    // entry left selected (the preselected one unless the user changed it).
    int chosenFilter = o.filterIndex;
    QString file = ui::ChooseSaveFile(this, o, &chosenFilter);
    if (file.isEmpty())
        return false;
    // The filter counts from 1 and the list from 0. "Brief" with entry 4 selected takes element 3
    // and becomes "Brief.rtf". If the chooser reports a number outside the list, value() falls
    // back to the extension of the entry that was preselected. A name with an extension is left as
    // typed.
    if (QFileInfo(file).suffix().isEmpty())
        file += "." + kSaveExtensions.value(chosenFilter - 1, kSaveExtensions.value(o.filterIndex - 1));
    try {
        // PDF is not written by the editor but by the handler set in OnExportPDF. Without a
        // handler, or when it reports false, the command ends without a message of its own. The
        // comparison ignores case, so "Brief.Pdf" goes this way too.
        if (QFileInfo(file).suffix().toUpper() == "PDF") {
            if (!OnExportPDF || !OnExportPDF(*this, file))
                return false;
        } else {
            wpt1->SaveToFile(file);
        }
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
        return false;
    }
    // Set only after the file was written, so a failed attempt does not change where the next
    // dialog starts.
    saveDir_ = QFileInfo(file).absolutePath();
    UpdateWindowState();
    return true;
}

// ---------------------------------------------------------------- insert and extras

void TfrmWPDBText::mnuInsertTextField(const QString& name)
{
    CloseToolWindows();
    // The layout is renewed only when the core accepted the field at the cursor; a refused
    // insertion leaves the text untouched.
    if (wpt1->Core().InsertTextObject(name, QString(), QString()))
        wpt1->Reformat();
}

// Asks for a free field name and then takes the same path as the fixed items of the submenu. An
// empty name, whether cancelled or left blank, inserts nothing.
void TfrmWPDBText::mnuInsertFieldNamed()
{
    CloseToolWindows();
    const QString name = AskFieldName(this);
    if (!name.isEmpty())
        mnuInsertTextField(name);
}

namespace {

// A tool window of the insert menu: closed when it is open, else shown; a
// failure to show it is reported with `error`.
void ToggleToolWindow(QWidget* owner, QWidget* open, const std::function<void()>& show, const QString& title,
                      const QString& error)
{
    // The pointer tells whether the window is open at the moment of the click. The callers
    // therefore do not run CloseToolWindows first as other commands do: the toggle has to find the
    // window still open in order to close it on the second click.
    if (open) {
        open->close();
        return;
    }
    // The window is created inside the callback, so an exception thrown while building it is
    // caught here and becomes a message instead of reaching the event loop.
    try {
        show();
    } catch (const std::exception&) {
        ShowMessageBox(owner, title, error, "E");
    }
}

} // namespace

// The resolver for the merge fields is built inside the callback, so it is made only when the
// window is really shown and not on the click that closes it.
void TfrmWPDBText::mnuDatenfeldClick()
{
    ToggleToolWindow(
        this, frmWPDatenfeld, [this] { ShowWPDatenfeld(this, wpt1, {"adresse", "adressbuch"}, MailMergeResolver()); },
        "Datenfeld", "Fehler bein Anzeigen der Datenfelder");
}

// Switches the field markers on before the window is toggled, so that form fields can be seen in
// the text. Option, view and toolbar button are set together to stay in step. This happens on the
// closing click as well, so the markers remain visible afterwards.
void TfrmWPDBText::mnuFormularfeldClick()
{
    WPTOptions.ShowFields = true;
    wp::ViewOptions v = wpt1->View();
    v.showInsertPoints = true;
    wpt1->SetView(v);
    btFieldMarkers->setChecked(true);
    ToggleToolWindow(
        this, frmWPFormularfeld, [this] { ShowWPFormularfeld(this, wpt1); }, "Formularfeld",
        "Fehler bein Anzeigen der Formularfelder");
}

void TfrmWPDBText::mnuAnkreuzfelderClick()
{
    ToggleToolWindow(
        this, frmWPAnkreuzfeld, [this] { ShowWPAnkreuzfeld(this, wpt1); }, "Ankreuzfelder",
        "Fehler bein Anzeigen der Ankreuzfelder");
}

// The dialog works on the stored options, and the view is then brought in line with them, whether
// or not anything was changed. ShowCR controls two things at once, the paragraph marks and the tab
// marks.
void TfrmWPDBText::mnuWPTOptionsClick()
{
    CloseToolWindows();
    DLGWPTOptions(this, *wpt1);
    wp::ViewOptions v = wpt1->View();
    v.showInsertPoints = WPTOptions.ShowFields;
    v.showSpaces = WPTOptions.ShowSPC;
    v.showParagraphMarks = WPTOptions.ShowCR;
    v.showTabs = WPTOptions.ShowCR;
    wpt1->SetView(v);
    UpdateWindowState();
}

// The letterhead may be edited only after CheckPWAdmin has returned true; otherwise the command
// ends without a further message.
void TfrmWPDBText::mnuBriefkopfBearbeitenClick()
{
    CloseToolWindows();
    if (KVProg->CheckPWAdmin())
        DLGBriefkopf(this);
}

// The same check as for the letterhead comes before the chooser is even created. The chosen
// template is not loaded into this window but handed to OnFormEditor.
void TfrmWPDBText::mnuVorlagenBearbeitenClick()
{
    CloseToolWindows();
    if (!KVProg->CheckPWAdmin())
        return;
    TfrmWPTextFormularsammlung chooser(this);
    chooser.Directory = KVProg->TemplateDir() + "Dokumentvorlagen/";
    chooser.FileExtension = "pmv";
    // The option is switched off before its box is hidden, so a setting the user cannot see has no
    // say in the choice.
    chooser.cbFormularkopf->setChecked(false);
    chooser.cbFormularkopf->hide();
    if (!chooser.execute())
        return;
    // The chooser may return a name that is no existing file, and the handler is optional; in both
    // cases nothing is opened.
    if (QFileInfo(chooser.FileName).isFile() && OnFormEditor)
        OnFormEditor(this, chooser.FileName, KVProg->TemplateDir());
}

// Common way into the text for results of the text modules. The bytes are made to find out whether
// the text carries formatting: formatted text goes in as those bytes, plain text is typed from the
// original string. Either way one Reformat follows; an empty text does nothing at all.
void TfrmWPDBText::InsertResultText(const QString& text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = LetterBytes(text);
    if (wp::IsFormattedText(bytes))
        wpt1->Core().InsertFormatted(bytes);
    else
        wpt1->Core().TypeText(text);
    wpt1->Reformat();
}

void TfrmWPDBText::mnuTBEinfuegenClick()
{
    CloseToolWindows();
    if (!KVTextbausteine)
        return;
    const TTBCodeText tb = KVTextbausteine->GetTB(this);
    InsertResultText(tb.Text);
    // The focus returns to the editor even when nothing was chosen, so the user can go on typing.
    wpt1->setFocus();
}

// Opens the picker for the area that belongs to the edit field at the cursor. In "Text_Lesen" the
// area is "DE:LE"; with an empty field name it is empty. ABereich is set before the picker fills
// its table.
void TfrmWPDBText::mnuTBTabelleClick()
{
    const QString field = wpt1->Core().CurrentEditField();
    const QString area = AreaFromFieldName(field);
    if (KVTextbausteine)
        KVTextbausteine->ABereich = area;
    auto* picker = qobject_cast<TfrmTBSelectZeugnis*>(ToolTextbausteine.data());
    // One picker is kept and used again while it is open. The cast gives null both when there is
    // none and when the pointer holds another kind of window; a new one is made then. OnClosed
    // resets the pointer, so the next call after closing starts with a fresh picker.
    if (!picker) {
        picker = new TfrmTBSelectZeugnis(this);
        picker->SetEditor(this, wpt1);
        picker->OnClosed = [this] { ToolTextbausteine = nullptr; };
        ToolTextbausteine = picker;
    }
    // Done on each call, also for a picker already open, because the cursor may have moved to
    // another field since it was filled.
    picker->TBTableFill();
    picker->UpdateDaten();
    // The grade page for a grade field, else the collection.
    picker->pcMain->setCurrentIndex(field.startsWith("Note_") ? 3 : 0);
    picker->show();
    picker->raise();
    picker->activateWindow();
}

// ---------------------------------------------------------------- keys

bool TfrmWPDBText::KeyTyped(int key, Qt::KeyboardModifiers mods, QString& text)
{
    // The result tells the editor what to do with the key: true lets it go on with the text, which
    // may have been replaced here, and false means that the key has been dealt with. Combinations
    // with Ctrl or Alt are passed on untouched.
    if (mods & (Qt::ControlModifier | Qt::AltModifier))
        return true;
    // F1 to F5 type the rating marks directly and are then used up, so the editor does not handle
    // them again.
    static const std::pair<int, const char*> fkeys[] = {
        {Qt::Key_F1, "++"}, {Qt::Key_F2, "+"}, {Qt::Key_F3, "o"}, {Qt::Key_F4, "!"}, {Qt::Key_F5, "!!"},
    };
    for (const auto& [k, typed] : fkeys) {
        if (key == k) {
            wpt1->Core().TypeText(typed);
            wpt1->Reformat();
            return false;
        }
    }
    if (text == "\"" && WPTOptions.KorrektAnfuehrungszeichen) {
        const wp::EditorCore& c = wpt1->Core();
        const wp::Paragraph* par = c.ParagraphAt(c.Cursor());
        const QString flat = par ? wp::EditorCore::FlatText(par->items) : QString();
        const int at = c.Cursor().offset;
        // The offset is checked against both ends before the character in front of the cursor is
        // read. After "sagt " the offset is 5 and character 4 is a blank, so U+201E is typed;
        // after "Wort" character 3 is "t", which gives U+201D.
        const bool afterBlank = at > 0 && at <= flat.size() && flat[at - 1] == ' ';
        text = afterBlank ? QString(QChar(0x201E)) : QString(QChar(0x201D));
        return true;
    }
    if (text == "#") {
        // The "#" is a trigger and is not typed itself: HashWord replaces the word in front of it,
        // and false keeps the character out of the text.
        HashWord();
        return false;
    }
    return true;
}

// Replaces the short code in front of the cursor by its long form. The word is found, selected and
// deleted, then looked up in the text modules and after that in the options; if neither knows it,
// the word itself is put back.
void TfrmWPDBText::HashWord()
{
    wp::EditorCore& c = wpt1->Core();
    c.Collapse();
    const wp::Paragraph* par = c.ParagraphAt(c.Cursor());
    const QString flat = par ? wp::EditorCore::FlatText(par->items) : QString();
    const int end = std::min<int>(c.Cursor().offset, int(flat.size()));
    int start = end;
    // Walks back from the cursor to the last white space. U+FFFC, the Unicode placeholder for an
    // embedded object, ends the word too, so no object is deleted along with it. In "Gruppe av"
    // with the cursor at 9 the start moves to 7 and the word is "av".
    while (start > 0 && !flat[start - 1].isSpace() && flat[start - 1] != QChar(0xFFFC))
        --start;
    const QString word = flat.mid(start, end - start);
    if (word.isEmpty())
        return;
    // Both ends are copied before the cursor is moved, since the first SetCursor changes what
    // Cursor() returns. The second call extends the selection from the start of the word to the
    // old position.
    wp::TextPos from = c.Cursor();
    from.offset = start;
    const wp::TextPos to = c.Cursor();
    c.SetCursor(from);
    c.SetCursor(to, true);
    // If the word cannot be deleted, nothing is inserted either; otherwise the long form would
    // stand next to the code.
    if (!c.DeleteSelection())
        return;
    QString result;
    if (KVTextbausteine) {
        // "v", "n" and "vn" are reserved for the pupil's first name, last name or both and are
        // tested before the collection, so a text module with one of these codes is not reached
        // from here. Case counts: "V" is looked up as an ordinary code.
        if (word == "v")
            result = KVTextbausteine->TrimTBString("<Schülervorname> ");
        else if (word == "n")
            result = KVTextbausteine->TrimTBString("<Schülername> ");
        else if (word == "vn")
            result = KVTextbausteine->TrimTBString("<Schülervorname> <Schülername> ");
        else
            result = KVTextbausteine->GetTBFromCode(word);
    }
    if (result.isEmpty()) {
        // The word has already been deleted, so it becomes the result before the second lookup
        // starts. Whatever happens below, the user gets back at least what was typed.
        result = word;
        if (KVOptions) {
            // The categories are tried in this order and the first hit wins, so a short name
            // present in several takes its meaning from the earliest. An answer equal to the word
            // counts as not found.
            for (const char* category : {"WPF", "WF", "AG", "HS", "FS", "RE", "FU"}) {
                const QString found = KVOptions->GetBezeichnungFromName(category, word);
                if (found != word) {
                    result = found;
                    break;
                }
            }
        }
    }
    InsertResultText(result);
}
