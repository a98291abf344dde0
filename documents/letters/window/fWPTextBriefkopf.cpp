// The letterhead editor and the helpers around the stored letterhead.
#include "documents/letters/window/fWPTextBriefkopf.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/LetterText.h"
#include "documents/letters/window/WPImageMenu.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "platform/ui/wp/editor/Toolbar.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/settings/KVEinstellungen.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QCursor>
#include <QVBoxLayout>

#include <exception>

namespace {

// Letterhead editing and reuse around one stored text, addressed in the settings by the two
// constants below. ReadStandardkopf fetches it, Store writes it and reads it back as proof, and
// InsertBriefkopf parses it and turns its body into the first-page header of another document. The
// dialog works in two stages: the constructor builds the widgets and raises a wait message, then
// execute loads the letterhead, takes that message down and runs the window. The letterhead files
// are a side door: saving one leaves the stored text alone, and loading one changes the editor
// until Store runs.
const char* const kKategorie = "BRIEFKOPF-WPT";
const char* const kName = "Standardkopf";
const char* const kBriefkopfFilter = "Briefkopfdatei (*.pmv)|*.pmv";

} // namespace

// A missing options object and a failed read give the same empty string as an absent letterhead,
// so callers test for emptiness and need no error handling of their own.
QString ReadStandardkopf()
{
    if (!KVOptions)
        return {};
    try {
        return KVOptions->ReadDBBLB(kKategorie, kName, QString());
    } catch (const std::exception&) {
        return {};
    }
}

// The letterhead is parsed into a document of its own and its blocks are collected first. The
// target is touched after the last check has passed, so a false result leaves it as it was.
bool InsertBriefkopf(wp::Document& doc, const QString& kopf)
{
    if (kopf.trimmed().isEmpty() || doc.sections.empty())
        return false;
    wp::Document head;
    try {
        head = wp::LoadDocument(LetterBytes(kopf), "AUTO");
    } catch (const std::exception&) {
        return false;
    }
    wp::HeaderFooter first;
    first.range = wp::Range::First;
    // The bodies of the letterhead's sections are joined in order, while their margins and their
    // own headers stay behind. Two sections with 2 and 3 blocks give one header of 5 blocks.
    for (const wp::Section& s : head.sections)
        first.blocks.insert(first.blocks.end(), s.body.begin(), s.body.end());
    if (first.blocks.empty())
        return false;
    auto& headers = doc.sections.front().headers;
    // Footers and headers for other page ranges stay. The removal has to come before the
    // push_back, because the new header matches the same condition and would be erased with the
    // old one.
    std::erase_if(headers, [](const wp::HeaderFooter& h) { return !h.footer && h.range == wp::Range::First; });
    headers.push_back(std::move(first));
    return true;
}

// The editor widget must exist before the toolbar, the rulers and the menus, since these are
// handed a reference to it. The widgets get this dialog as their parent, directly or through the
// layouts, so Qt deletes them with it.
TfrmWPTextBriefkopf::TfrmWPTextBriefkopf(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmWPTextBriefkopf");
    setWindowTitle("Formulare anpassen");
    // The message stays up past the end of the constructor. It is execute that hides it, so a
    // dialog that is built must also be run.
    if (KVProg)
        KVProg->ShowWaitInfo("Briefkopfeditor starten");
    lbTitel = new QLabel("Briefkopf bearbeiten", this);
    lbTitel->setObjectName("lbTitel");
    ui::SetBold(lbTitel);
    lbInfo = new QLabel("Hier können Sie einen eigenen Briefkopf für die Textverarbeitung erstellen, der beim "
                        "Anlegen von neuen Briefen und Drucksachen  anstelle des Standardkopfes eingefügt werden "
                        "kann.\n(Über die rechte Maustaste kann ein Menü mit Formatierungsfunktionen eingeblendet "
                        "werden.)",
                        this);
    lbInfo->setObjectName("lbInfo");
    lbInfo->setWordWrap(true);

    wpt = new wp::RichEdit(this);
    wpt->setObjectName("wpt");
    wp::ViewOptions view;
    view.showGridlines = true;
    view.showParagraphMarks = true;
    view.showSpaces = true;
    view.showInsertPoints = true;
    wpt->SetView(view);
    wpt->SetZoomMode(wp::ZoomMode::PageWidth);
    AttachPaintHooks(*wpt);
    toolbar = new wp::FormatToolbar(*wpt, this);
    toolbar->setObjectName("toolbar");
    auto* rulerH = new wp::Ruler(*wpt, Qt::Horizontal, this);
    auto* rulerV = new wp::Ruler(*wpt, Qt::Vertical, this);

    auto button = [this](const QString& caption, const char* name, const QString& hint) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one of them unintentionally.
        b->setAutoDefault(false);
        return b;
    };
    btSpeichern = button(" Speichern", "btSpeichern", "Briefkopf zur Anwendung im Programm speichern");
    btAbbrechen = button("Abbrechen", "btAbbrechen", "Fenster schließen");
    btTextLoeschen = button("Textfeld löschen", "btTextLoeschen", QString());
    btDateiSpeichern = button("Briefkopf in Briefkopfdatei speichern", "btDateiSpeichern", QString());
    btDateiLaden = button("gespeicherte Briefkopfdatei laden", "btDateiLaden", QString());
    btFormat = button("Formatierungsfunktionen aufrufen", "btFormat", QString());

    BuildFormatMenu();

    auto* head = new QVBoxLayout;
    head->addWidget(lbTitel);
    head->addWidget(lbInfo);
    auto* editor = new QGridLayout;
    // Without spacing the two rulers touch the page view. The cell at row 0, column 0 stays empty
    // as the corner between them.
    editor->setSpacing(0);
    editor->addWidget(rulerH, 0, 1);
    editor->addWidget(rulerV, 1, 0);
    editor->addWidget(wpt, 1, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(btTextLoeschen);
    side->addWidget(btFormat);
    side->addSpacing(12);
    side->addWidget(btDateiSpeichern);
    side->addWidget(btDateiLaden);
    side->addStretch(1);
    side->addWidget(btSpeichern);
    side->addWidget(btAbbrechen);
    auto* body = new QHBoxLayout;
    body->addLayout(editor, 1);
    body->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(toolbar);
    layout->addLayout(body, 1);
    resize(1000, 700);

    // Store decides whether the window may close: after a failure accept is skipped and the edited
    // text is still there for another try.
    connect(btSpeichern, &QPushButton::clicked, this, [this] {
        if (Store())
            accept();
    });
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(btTextLoeschen, &QPushButton::clicked, this, &TfrmWPTextBriefkopf::btTextLoeschenClick);
    connect(btDateiSpeichern, &QPushButton::clicked, this, &TfrmWPTextBriefkopf::btDateiSpeichernClick);
    connect(btDateiLaden, &QPushButton::clicked, this, &TfrmWPTextBriefkopf::btDateiLadenClick);
    connect(btFormat, &QPushButton::clicked, this,
            [this] { pmFormat->popup(mapToGlobal(QPoint(20, 200))); });
    // Qt emits customContextMenuRequested only under this policy. The position arrives in the
    // editor's coordinates and is mapped to the screen for the popup.
    wpt->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(wpt, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmFormat->popup(wpt->mapToGlobal(at)); });
    // The hook answers true when it has dealt with a press itself. A right click on an image
    // counts only while the core reports a selected picture. For checkboxes the answer is that of
    // HandleObjectPress, and other presses end in false.
    wpt->Hooks().objectPressed = [this](const wp::Inline& item, Qt::MouseButton b) {
        if (item.kind == wp::Inline::Image && b == Qt::RightButton && wpt->Core().SelectedPicture()) {
            ShowImageMenu();
            return true;
        }
        // Checkboxes toggle as in the word processor.
        if (item.kind == wp::Inline::TextObject && b == Qt::LeftButton &&
            (item.name == "FORMCHECKBOX" || item.name == "CHECKBOX" || item.name == "ANKREUZFELD"))
            return HandleObjectPress(*wpt, item, b);
        return false;
    };
}

TfrmWPTextBriefkopf::~TfrmWPTextBriefkopf() = default;

// Builds the format menu and the image menu once. It runs from the constructor after wpt is
// created, because FillImageMenu is given the editor itself.
void TfrmWPTextBriefkopf::BuildFormatMenu()
{
    pmFormat = new QMenu(this);
    pmFormat->setObjectName("pmFormat");
    // Adds an entry that runs one of the modal format dialogs on the editor core. The dialog's
    // bool answer is not used, so the text is laid out again even after a cancel.
    auto dialog = [this](const QString& caption, const char* name, bool (*run)(wp::EditorCore&, QWidget*)) {
        QAction* a = pmFormat->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, run] {
            run(wpt->Core(), this);
            wpt->Reformat();
        });
    };
    dialog("Zeichen-Format", "pmZeichen", &wp::ShowFontDialog);
    dialog("Absatz-Format", "pmAbsatz", &wp::ShowParagraphDialog);
    dialog("Rahmen", "pmRahmen", &wp::ShowBorderDialog);
    dialog("Tabulator", "pmTabulator", &wp::ShowTabsDialog);
    QAction* symbol = pmFormat->addAction("Symbol einfügen");
    symbol->setObjectName("pmSymbol");
    connect(symbol, &QAction::triggered, this, [this] {
        QDialog* d = wp::CreateSymbolDialog(wpt->Core(), this);
        // The symbol dialog is opened with show, so this handler returns while it is still open.
        // Deleting it on close keeps repeated calls from piling up hidden dialogs under this
        // window.
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
    });
    QMenu* bild = pmFormat->addMenu("Bild einfügen");
    bild->setObjectName("pmBildEinfuegen");
    QAction* atCursor = bild->addAction("an aktueller Cursorposition");
    connect(atCursor, &QAction::triggered, this, [this] {
        wp::ShowInsertPictureDialog(wpt->Core(), false, this);
        wpt->Reformat();
    });
    QAction* onPage = bild->addAction("frei verschiebbar auf Seite");
    connect(onPage, &QAction::triggered, this, [this] {
        ui::FileChooserOptions o;
        o.title = "Grafikdatei auswählen";
        o.filter = WPPictureFilter;
        const QString file = ui::ChooseOpenFile(this, o);
        QString refusal;
        // Three outcomes: a cancelled chooser leaves both strings empty and nothing happens, a
        // successful insert lays the text out again, and a refused file shows the reason that
        // InsertPictureFile wrote into refusal.
        if (!file.isEmpty() && wp::InsertPictureFile(wpt->Core(), file, true, &refusal))
            wpt->Reformat();
        else if (!refusal.isEmpty())
            ui::ShowPlainMessage(refusal, this);
    });
    QAction* position = bild->addAction("Bildposition und Textumbruch ändern");
    connect(position, &QAction::triggered, this, [this] {
        if (!wpt->Core().SelectedPicture()) {
            ui::ShowPlainMessage("Bitte zunächst Bild durch Anklicken auswählen", this);
            return;
        }
        ShowImageMenu();
    });
    pmBild = new QMenu(this);
    pmBild->setObjectName("pmBild");
    FillImageMenu(*pmBild, *wpt, this);
}

// The menu opens at the mouse pointer, because the press hook passes on no position. Both callers
// check for a selected picture first.
void TfrmWPTextBriefkopf::ShowImageMenu()
{
    pmBild->popup(QCursor::pos());
}

// Starts from a blank page with its own margins and then loads the stored text, or the file if
// there is none. A load error is shown, and the editor opens all the same.
bool TfrmWPTextBriefkopf::execute()
{
    wp::Document doc;
    wp::Section& s = doc.sections.front();
    s.marginLeft = 1134;
    s.marginRight = 1134;
    s.marginTop = 0;
    wpt->SetDocument(doc);
    wpt->SetZoomMode(wp::ZoomMode::PageWidth);
    FKopf = ReadStandardkopf();
    try {
        if (!FKopf.isEmpty()) {
            wpt->LoadFromText(LetterBytes(FKopf), "AUTO");
        } else {
            // The path is set and the file looked for only when no letterhead is stored. A file
            // that does not exist is passed over without a message.
            FKopfFilePMV = KVProg->DataDir() + KVProg->DataBase() + "/Briefkopf.pmv";
            if (QFileInfo(FKopfFilePMV).isFile())
                wpt->LoadFromFile(FKopfFilePMV);
        }
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    // This has to follow the loading, so that the editor starts out as unmodified.
    wpt->SetModified(false);
    // ExecDialog blocks until the window closes, so the wait message has to go before it.
    if (KVProg)
        KVProg->HideWaitInfo();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

// Only stores; closing is left to the click handler. An exception and a read-back that differs
// lead to the same message. FKopf takes the new text before the write, so it holds that text after
// a failure too.
bool TfrmWPTextBriefkopf::Store()
{
    try {
        FKopf = LetterString(wpt->SaveToText("WPTOOLS"));
        KVOptions->WriteDBBLB(kKategorie, kName, FKopf);
        // The settings store reports its own errors but returns nothing: the
        // value read back tells whether it was stored.
        if (ReadStandardkopf() == FKopf)
            return true;
    } catch (const std::exception&) {
    }
    ShowMessageBox(this, "Briefkopf bearbeiten", "Briefkopf konnte nicht gespeichert werden.", "E");
    return false;
}

void TfrmWPTextBriefkopf::btTextLoeschenClick()
{
    // The work is done on a copy that replaces the document as a whole. The first section survives
    // with its page settings and without its headers.
    wp::Document doc = wpt->Doc();
    for (wp::Section& s : doc.sections) {
        s.body.clear();
        s.headers.clear();
    }
    doc.sections.resize(1);
    // The cleared section gets one empty paragraph, so that TypeText has a place to put the word.
    doc.sections.front().body.push_back(wp::Block::Of(wp::Paragraph{}));
    wpt->SetDocument(doc);
    wpt->Core().TypeText("Briefkopf");
    wpt->Reformat();
    wpt->setFocus();
}

ui::FileChooserOptions TfrmWPTextBriefkopf::FileOptions(const QString& title, const QString& fileName) const
{
    ui::FileChooserOptions o;
    o.title = title;
    o.fileName = fileName;
    // fileDir_ is empty at first and then holds the folder of the last file that was saved or
    // loaded successfully, so both dialogs open there.
    o.folder = fileDir_;
    o.filter = kBriefkopfFilter;
    o.defaultSuffix = "pmv";
    return o;
}

// Writes what the editor shows now, stored or not. The settings value is not touched.
void TfrmWPTextBriefkopf::btDateiSpeichernClick()
{
    ui::FileChooserOptions o = FileOptions("Briefkopfdatei speichern unter", "Briefkopf.pmv");
    o.overwritePrompt = true;
    const QString file = ui::ChooseSaveFile(this, o);
    if (file.isEmpty())
        return;
    try {
        wp::SaveFile(wpt->Doc(), file);
        fileDir_ = QFileInfo(file).absolutePath();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

void TfrmWPTextBriefkopf::btDateiLadenClick()
{
    const QString file = ui::ChooseOpenFile(this, FileOptions("Briefkopfdatei öffnen", "*.pmv"));
    if (file.isEmpty())
        return;
    try {
        wpt->LoadFromFile(file);
        // A loaded file is not yet the stored letterhead, so the editor counts as changed.
        wpt->SetModified(true);
        // Reached only if the load did not throw, so a file that cannot be read leaves the
        // remembered folder as it was.
        fileDir_ = QFileInfo(file).absolutePath();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

bool DLGBriefkopf(QWidget* owner)
{
    TfrmWPTextBriefkopf editor(owner);
    return editor.execute();
}
