// The editor-side text-module picker.
#include "documents/textmodules/fTBSelectZeugnis.h"

#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/KVTextbauImport.h"
#include "documents/textmodules/fTBSelect.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/KVText.h"
#include "program/data/KVQuery.h"
#include "program/data/KVSchule.h"
#include "program/settings/KVEinstellungen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Offers text modules, recently used texts, a pupil's notes and grade codes on four pages and puts
// the chosen text into the editor set by SetEditor. Every page leads to Uebernehmen, which works
// out a text from the active page and passes it to InsertText; the character buttons and the name
// menu call InsertText directly. The module page reuses TTBPickerList, and selection, last texts
// and the line-break option live in the shared store KVTextbausteine. Actions that may throw run
// through Guarded, which turns an exception into a message. Closing reports the end of the window
// once per showing, whichever way it is closed.
QTableWidget* TBTextGrid(QWidget* parent, const QString& name, const QStringList& headers)
{
    auto* g = new QTableWidget(0, int(headers.size()), parent);
    g->setObjectName(name);
    g->setHorizontalHeaderLabels(headers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setWordWrap(true);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

// Reads column 0 of the current row, which is the note text in one grid and the grade code in the
// other. Without a current row or item the result is an empty string, which Uebernehmen treats as
// nothing chosen.
QString TBSelectedCell(const QTableWidget* g)
{
    const int row = g->currentRow();
    const QTableWidgetItem* item = row >= 0 ? g->item(row, 0) : nullptr;
    return item ? item->text() : QString();
}

// A text for the editor's formatted insertion: native text is ASCII, RTF
// is read as Windows-1252 bytes.
QByteArray TBFormattedBytes(const QString& text)
{
    // The detour over UTF-8 ends in one byte per character: "ü" is two bytes in UTF-8 and the
    // single byte 0xFC in Windows-1252.
    return QByteArray::fromStdString(rtl::Utf8ToWin1252(text.toStdString()));
}

const char* const kHelpText =
    "<b>Einzelbaustein einfügen:</b><br>Auswahl durch Doppelklick auf den gewünschten Textbaustein<br><BR><b>Mehrere "
    "Bausteine gleichzeitig einfügen:</b><br>Gewünschte Textbausteine in der Spalte <B>M</B> ankreuzen und auf den "
    "Schalter <i>Übernehmen</i> klicken<br><br><br>Über die Auswahlfelder <i>Fachbereich</i> und "
    "<i>Wertungsstufe</i> lässt sich die Liste auf bestimmte Bausteingruppen einschränken.<br><br>Nach Eindrücken "
    "des roten Nadelsymbols bleibt die Liste nach Auswahl eines Bausteins geöffnet.<BR><BR>Das Fenster lässt sich "
    "mit der Maus vergrößern und verschieben. Bei breiten Bildschirmen, können Sie Textfenster und "
    "Textbausteinliste nebeneinander anordnen.<BR><BR>Textbausteine lassen sich auch durch Eingabe des Kürzels+"
    "Taste # direkt über die Tastatur in den Text einfügen (s. Anleitung)";

} // namespace

// Adds the pages in a fixed order, and their indexes 0 to 3 are used as plain numbers in
// Uebernehmen, UpdateDaten and keyPressEvent. Moving a page means changing those places too.
TfrmTBSelectZeugnis::TfrmTBSelectZeugnis(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmTBSelectZeugnis");
    setWindowTitle("Textbausteine auswählen");
    setMinimumWidth(420);
    resize(520, 640);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
    v->addWidget(pcMain, 1);

    // "Textbausteine"
    auto* tsTB = new QWidget(pcMain);
    auto* vTB = new QVBoxLayout(tsTB);
    vTB->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget(tsTB);
    list = new TTBPickerList(top, tsTB, "[Textblock]  ");
    list->lbSammlung->setText("Nr.");
    vTB->addWidget(top);
    vTB->addWidget(list->sgTB, 1);
    // Stays hidden until a Fill finds rows and shows it.
    list->sgTB->hide();
    pcMain->addTab(tsTB, "Textbausteine");

    // "Zuletzt verwendet"
    sgLetzte = TBTextGrid(pcMain, "sgLetzte", {"Text"});
    sgLetzte->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* clear = new QAction("Liste \"Zuletzt verwendet\" löschen", sgLetzte);
    sgLetzte->addAction(clear);
    // Empties the store's list as well as the grid; clearing the grid alone would bring the texts
    // back at the next UpdateDaten.
    connect(clear, &QAction::triggered, this, [this] {
        KVTextbausteine->ListeLetzteBausteine.clear();
        sgLetzte->setRowCount(0);
    });
    pcMain->addTab(sgLetzte, "Zuletzt verwendet");

    // "Notizen"
    auto* tsNotizen = new QWidget(pcMain);
    auto* vN = new QVBoxLayout(tsNotizen);
    vN->setContentsMargins(0, 2, 0, 0);
    auto* hN = new QHBoxLayout;
    lbNotizen = new QLabel(tsNotizen);
    lbNotizen->setObjectName("lbNotizen");
    cbKategorie = new QComboBox(tsNotizen);
    cbKategorie->setObjectName("cbKategorie");
    cbKategorie->setMinimumContentsLength(12);
    hN->addWidget(lbNotizen, 1);
    hN->addWidget(cbKategorie);
    vN->addLayout(hN);
    sgNotizen = TBTextGrid(tsNotizen, "sgNotizen", {"Notiz"});
    vN->addWidget(sgNotizen, 1);
    pcMain->addTab(tsNotizen, "Notizen");

    // "Notenfelder"
    auto* tsNoten = new QWidget(pcMain);
    auto* vG = new QVBoxLayout(tsNoten);
    vG->setContentsMargins(0, 2, 0, 0);
    sgNoten = TBTextGrid(tsNoten, "sgNoten", {"Kürzel", "Bezeichnung"});
    vG->addWidget(sgNoten, 1);
    lbNotenInfo = new QLabel("Notenkürzel stehen in Zeugnissen für die Note oder eine Bemerkung zum Fach. Ein "
                             "Doppelklick fügt das Kürzel an der Schreibmarke ein; bei der Ausgabe zeigt das Zeugnis "
                             "die Bezeichnung (z. B. \"1\" für \"sehr gut\" oder \"tn\" für \"teilgenommen\").",
                             tsNoten);
    lbNotenInfo->setWordWrap(true);
    vG->addWidget(lbNotenInfo);
    btNotenEdit = new QPushButton("Notenkürzel bearbeiten", tsNoten);
    btNotenEdit->setObjectName("btNotenEdit");
    vG->addWidget(btNotenEdit, 0, Qt::AlignLeft);
    pcMain->addTab(tsNoten, "Notenfelder");

    // Characters and names
    auto* chars = new QHBoxLayout;
    chars->setSpacing(2);
    const QStringList captions = {QString::fromUtf8("„"), QString::fromUtf8("“"), QString::fromUtf8("…"),
                                  QString::fromUtf8("—"), QString::fromUtf8("•/•"), QString(),
                                  QString::fromUtf8("Ø"), QString::fromUtf8("½"), QString::fromUtf8("±"),
                                  QString(QChar(0x00A9))};
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QPushButton(captions[i], this);
        // Object names count from 1, so index 0 becomes "btZeichen1" and index 9 "btZeichen10".
        b->setObjectName(QString("btZeichen%1").arg(i + 1));
        b->setFixedWidth(34);
        // Without focus of their own, these buttons leave the keyboard focus where it was when
        // clicked.
        b->setFocusPolicy(Qt::NoFocus);
        btZeichen << b;
        chars->addWidget(b);
        // The caption is read at the time of the click and is itself the inserted text. The button
        // with the empty caption does nothing.
        connect(b, &QPushButton::clicked, this, [this, b] {
            if (!b->text().isEmpty())
                InsertText(b->text());
        });
    }
    btNamen = new QToolButton(this);
    btNamen->setObjectName("btNamen");
    btNamen->setText("Namen");
    btNamen->setPopupMode(QToolButton::InstantPopup);
    pmNamen = new QMenu(btNamen);
    btNamen->setMenu(pmNamen);
    // The menu is rebuilt each time it opens, because its entries depend on the pupil who is
    // current at that moment.
    connect(pmNamen, &QMenu::aboutToShow, this, [this] {
        pmNamen->clear();
        const QStringList entries = NameEntries();
        for (int i = 0; i < entries.size(); ++i) {
            QAction* a = pmNamen->addAction(entries[i]);
            // Each action keeps its own copy of the text, since the entry list is gone once the
            // menu has been built.
            const QString text = entries[i];
            connect(a, &QAction::triggered, this, [this, text] { InsertText(text + " "); });
            // The separator comes after the fourth entry, the first name, so it depends on the
            // order in NameEntries.
            if (i == 3)
                pmNamen->addSeparator();
        }
    });
    chars->addWidget(btNamen);
    chars->addStretch(1);
    v->addLayout(chars);

    // Buttons
    auto* h = new QHBoxLayout;
    cbNZ = new QCheckBox(" NZ", this);
    cbNZ->setObjectName("cbNZ");
    cbNZ->setToolTip("Mehrere Bausteine durch Zeilenumbruch trennen");
    btCloseAfterInsert = new QToolButton(this);
    btCloseAfterInsert->setObjectName("btCloseAfterInsert");
    btCloseAfterInsert->setCheckable(true);
    btCloseAfterInsert->setText("Fixieren");
    btCloseAfterInsert->setToolTip("Liste nach dem Einfügen geöffnet lassen");
    btMehr = new QToolButton(this);
    btMehr->setObjectName("btMehr");
    btMehr->setText("Extras");
    btMehr->setPopupMode(QToolButton::InstantPopup);
    auto* pmMehr = new QMenu(btMehr);
    QAction* acSammlung = pmMehr->addAction("Textbausteinsammlung bearbeiten");
    acSammlung->setObjectName("acSammlung");
    QAction* acDrucken = pmMehr->addAction("Textbausteinliste drucken");
    acDrucken->setObjectName("acDrucken");
    QAction* acNebeneinander = pmMehr->addAction("Fenster nebeneinander ausrichten");
    acNebeneinander->setObjectName("acNebeneinander");
    btMehr->setMenu(pmMehr);
    list->sgTB->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The same three action objects serve the Extras menu and the grid's context menu, so one
    // connection covers both.
    list->sgTB->addActions({acSammlung, acDrucken, acNebeneinander});
    btHilfe = new QPushButton("Hilfe", this);
    btHilfe->setObjectName("btHilfe");
    btUebernehmen = new QPushButton("Übernehmen", this);
    btUebernehmen->setObjectName("btUebernehmen");
    btUebernehmen->setDefault(true);
    btSchliessen = new QPushButton("Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    h->addWidget(cbNZ);
    h->addWidget(btCloseAfterInsert);
    h->addWidget(btMehr);
    h->addWidget(btHilfe);
    h->addStretch(1);
    h->addWidget(btUebernehmen);
    h->addWidget(btSchliessen);
    v->addLayout(h);

    // Makes the row current instead of ticking it as the modal dialog does. Uebernehmen asks for
    // ticked codes first and turns to the picked row when they give no text.
    connect(list, &TTBPickerList::RowChosen, this, [this](int row) {
        list->sgTB->setCurrentCell(row, 1);
        Guarded([this] { Uebernehmen(); });
    });
    for (QTableWidget* g : {sgLetzte, sgNotizen, sgNoten})
        connect(g, &QTableWidget::cellDoubleClicked, this, [this] { Guarded([this] { Uebernehmen(); }); });
    connect(btUebernehmen, &QPushButton::clicked, this, [this] { Guarded([this] { Uebernehmen(); }); });
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::reject);
    connect(btHilfe, &QPushButton::clicked, this,
            [this] { ShowMessageBox(this, "Textbausteine aus Liste auswählen", kHelpText, "I"); });
    // Connected after all pages are added, so building the tabs does not start an update.
    connect(pcMain, &QTabWidget::currentChanged, this, [this] { Guarded([this] { UpdateDaten(); }); });
    connect(cbKategorie, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        // Entry 0 is "<Alle>" and is stored as an empty category, which TBTableNotizenFill takes
        // as no filter.
        KVDokumente->AKategorie = index <= 0 ? QString() : cbKategorie->currentText();
        Guarded([this] { TBTableNotizenFill(); });
    });
    connect(btNotenEdit, &QPushButton::clicked, this, [this] {
        if (!KVProg->CheckPWAdmin())
            return;
        // The picker is only hidden while the other dialog runs. This goes past Closing, so
        // OnClosed is not called and the owner keeps the picker.
        hide();
        Guarded([] { KVOptions->DLGAuswahldatenEdit("NKZ", "Notenkürzel"); });
        // Guarded has already dealt with an exception at this point, so the picker comes back even
        // when the editing failed.
        show();
        Guarded([this] { TBTableNotenfelderFill(); });
    });
    connect(acSammlung, &QAction::triggered, this, [this] {
        if (!KVProg->CheckPWAdmin())
            return;
        hide();
        Guarded([] { KVTextbausteine->ShowTBTable(nullptr); });
        show();
        // Editing may have changed the modules, so the list is read again before the other pages
        // are brought up to date.
        Guarded([this] {
            TBTableFill();
            UpdateDaten();
        });
    });
    connect(acDrucken, &QAction::triggered, this, [this] {
        hide();
        Guarded([this] { KVTextbausteine->PrintTBListe(mainForm_ ? mainForm_.data() : nullptr); });
        show();
    });
    connect(acNebeneinander, &QAction::triggered, this, &TfrmTBSelectZeugnis::NebeneinanderAusrichten);

    TBPickerRestoreRect(this);
    cbNZ->setChecked(KVTextbausteine->NeueZeile);
    // An exception in one of these steps skips the ones after it, but the window is still
    // constructed and the user sees a message.
    Guarded([this] {
        list->InitChoices();
        TBTableFill();
        UpdateDaten();
        TBTableNotenfelderFill();
    });
}

TfrmTBSelectZeugnis::~TfrmTBSelectZeugnis() = default;

// Both pointers are QPointers and turn null when their object is destroyed. The picker may
// therefore outlive the window, provided each use tests them first.
void TfrmTBSelectZeugnis::SetEditor(QWidget* mainForm, wp::RichEdit* editor)
{
    mainForm_ = mainForm;
    editor_ = editor;
}

// Keeps exceptions from escaping into Qt's event handling, which does not support them. Only types
// derived from std::exception are caught; others pass through.
void TfrmTBSelectZeugnis::Guarded(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        ShowMessageBox(this, "Textbausteine", UserErrorText(e), "E");
    }
}

void TfrmTBSelectZeugnis::TBTableFill()
{
    list->Fill();
}

// The last texts are copied from the store on each call, which is cheap. The notes need a database
// query and are read only while their page, index 2, is open.
void TfrmTBSelectZeugnis::UpdateDaten()
{
    const QStringList& texts = KVTextbausteine->ListeLetzteBausteine;
    sgLetzte->setRowCount(int(texts.size()));
    for (int r = 0; r < texts.size(); ++r)
        sgLetzte->setItem(r, 0, new QTableWidgetItem(texts[r]));
    sgLetzte->resizeRowsToContents();
    if (pcMain->currentIndex() == 2)
        TBTableNotizenFill();
}

// Rebuilds the category box and then the list of notes for the current pupil. Without a pupil the
// label has no name and the query runs with PID 0.
void TfrmTBSelectZeugnis::TBTableNotizenFill()
{
    const TKVSchueler* pupil = KVSchueler.get();
    lbNotizen->setText("Notizen zu " + (pupil ? pupil->Vorname + " " + pupil->Name : QString(" ")));
    TKVDokumente& docs = *KVDokumente;
    QStringList categories;
    docs.DatenfeldToStrings("Kategorie", categories, "<Alle>");
    {
        // Holds back the box's signals while its entries are replaced; the block ends with this
        // scope, before the query starts.
        const QSignalBlocker block(cbKategorie);
        cbKategorie->clear();
        cbKategorie->addItems(categories);
        const int index = docs.AKategorie.isEmpty() ? 0 : int(categories.indexOf(docs.AKategorie));
        cbKategorie->setCurrentIndex(index < 0 ? 0 : index);
    }
    TQUELDAQuery& q = *KVTextbausteine->QY();
    TTBQueryCloser closer{q};
    // The query object comes from the store and is not private to this method, so it is closed
    // before it gets new SQL.
    q.Close();
    QString sql = "SELECT DatumE, Bezeichnung, Bemerkung FROM dokumente\nWHERE PID=:PID\nAND Typ=:DocTyp";
    // The clause and its parameter further down depend on the same condition and have to stay in
    // step, as the parameter exists only when the clause does.
    if (!docs.AKategorie.isEmpty())
        sql += "\nAND Kategorie=:Kategorie";
    sql += "\nORDER BY DatumE DESC";
    KVQuerySetSQL(q, sql);
    KVQueryParam(q, "PID")->SetAsInteger(pupil ? pupil->ID : 0);
    KVQueryParam(q, "DocTyp")->SetAsString("NOTIZ");
    if (!docs.AKategorie.isEmpty())
        KVQueryParam(q, "Kategorie")->SetAsString(docs.AKategorie.toStdString());
    q.Open();
    // The old rows go only after Open has succeeded; if it throws, the grid keeps its previous
    // contents.
    sgNotizen->setRowCount(0);
    for (; !q.Eof(); q.Next()) {
        const int r = sgNotizen->rowCount();
        sgNotizen->insertRow(r);
        sgNotizen->setItem(r, 0, new QTableWidgetItem(TBFieldText(q, "Bemerkung")));
    }
    sgNotizen->resizeRowsToContents();
}

// Column 0 holds the code, which is what gets inserted; the description in column 1 is looked up
// code by code and is for display.
void TfrmTBSelectZeugnis::TBTableNotenfelderFill()
{
    QStringList codes;
    KVOptions->AuswahldatenSetStringsKZ(codes, "NKZ", "<Kein Leerstring>");
    sgNoten->setRowCount(int(codes.size()));
    for (int r = 0; r < codes.size(); ++r) {
        sgNoten->setItem(r, 0, new QTableWidgetItem(codes[r]));
        sgNoten->setItem(r, 1, new QTableWidgetItem(KVOptions->GetBezeichnungFromName("NKZ", codes[r])));
    }
    sgNoten->resizeColumnToContents(0);
}

QString TfrmTBSelectZeugnis::GetTBCode()
{
    return TBTickedCodes(list->sgTB);
}

// Gets the text from the active page, inserts it, then clears the ticks and closes unless the pin
// is pressed. A step that yields no text or fails to insert returns early, leaving ticks and
// window as they were.
void TfrmTBSelectZeugnis::Uebernehmen()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    // Saved before the text is put together, and saved even if nothing is inserted afterwards.
    tb.NeueZeile = cbNZ->isChecked();
    QString text;
    switch (pcMain->currentIndex()) {
    case 0: {
        // Collecting the codes also records their shown texts as last used, so UpdateDaten comes
        // after it in order to show them.
        const QString codes = GetTBCode();
        UpdateDaten();
        text = codes.isEmpty() ? QString() : tb.GetTBFromCode(codes);
        const int row = TBPickedRow(list->sgTB);
        // Reached when nothing is ticked, but also when the ticked codes give an empty text. The
        // module is then loaded by the record ID that Fill left in column 0.
        if (text.isEmpty() && row >= 0 && list->sgTB->item(row, 0)) {
            tb.ABausteinLoadID(list->sgTB->item(row, 0)->data(Qt::UserRole).toInt());
            text = tb.TrimTBString(tb.ABaustein.Text);
            if (list->sgTB->item(row, 2))
                tb.ListeLetzteBausteineAdd(list->sgTB->item(row, 2)->text());
        }
        break;
    }
    case 1: {
        const int row = sgLetzte->currentRow();
        // The text comes from the store's list, not from the cell. That list can change without
        // the grid, so the row is checked against its present size.
        if (row >= 0 && row < tb.ListeLetzteBausteine.size())
            text = tb.TrimTBString(tb.ListeLetzteBausteine[row]);
        break;
    }
    // Notes and grade codes only lose their outer white space; unlike the pages before, they do
    // not go through TrimTBString.
    case 2: text = TBSelectedCell(sgNotizen).trimmed(); break;
    default: text = TBSelectedCell(sgNoten).trimmed(); break;
    }
    if (text.isEmpty()) {
        // Only the module page explains an empty choice; the other pages return silently.
        if (pcMain->currentIndex() == 0)
            ShowMessageBox(this, kTBNothingChosenTitle, kTBNothingChosenText, "I");
        return;
    }
    if (!InsertText(text))
        return;
    PlaySoundResource("signal", false);
    list->ClearTicks();
    if (!btCloseAfterInsert->isChecked())
        close();
}

// Formatted text goes in as one block, plain text line by line. False covers a missing editor, an
// empty text, an insertion that changed nothing and an exception, which is swallowed here without
// a message.
bool TfrmTBSelectZeugnis::InsertText(const QString& text)
{
    wp::RichEdit* editor = editor_;
    if (!editor || text.isEmpty())
        return false;
    try {
        wp::EditorCore& core = editor->Core();
        bool done = false;
        if (IsFormattedText(text)) {
            done = core.InsertFormatted(TBFormattedBytes(text));
        } else {
            // The text "A", an empty line and "B" splits into three parts: A is typed, two
            // paragraphs are started, then B is typed. Empty parts are never typed.
            const QStringList lines = wp::OneBreakPerLine(text).split('\n');
            for (int i = 0; i < lines.size(); ++i) {
                // The editor call stands left of the "||" on purpose: with done first,
                // short-circuiting would skip every call after the first success.
                if (i > 0)
                    done = core.NewParagraph() || done;
                if (!lines[i].isEmpty())
                    done = core.TypeText(lines[i]) || done;
            }
        }
        editor->Reformat();
        // Window and editor get the focus back, so the user can go on typing after the inserted
        // text.
        if (mainForm_)
            mainForm_->activateWindow();
        editor->setFocus();
        editor->SetModified(true);
        return done;
    } catch (const std::exception&) {
        return false;
    }
}

// Needs no picker instance, only the store and the current pupil. Without a pupil both names are
// empty and the joined entry is a single space. The order matters to the menu, which sets its
// separator by index.
QStringList TfrmTBSelectZeugnis::NameEntries()
{
    const TKVTextbausteine& tb = *KVTextbausteine;
    const TKVSchueler* pupil = KVSchueler.get();
    const QString name = pupil ? pupil->Name : QString();
    const QString first = pupil ? pupil->Vorname : QString();
    QStringList out = {tb.TrimTBString("<Schülervorname>"), tb.TrimTBString("<Schülervornames>"), name, first,
                       first + " " + name};
    for (const char* t : {"<Er/Sie>", "<Sein/Ihr>", "<Der Schüler/Die Schülerin>", "<des Schülers/der Schülerin>",
                          "<Der Kandidat/Die Kandidatin>", "<Der zu Beurteilende/Die zu Beurteilende>",
                          "<Der Kursteilnehmer/Die Kursteilnehmerin>", "Du", "Dein"})
        out << tb.TrimTBString(QString::fromUtf8(t));
    return out;
}

void TfrmTBSelectZeugnis::NebeneinanderAusrichten()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    const int width = minimumWidth();
    const int height = area.height() - 80;
    // QRect::right() is left plus width minus 1, hence the + 1. On an available area of 1920 by
    // 1040 at the origin, with the minimum width 420, the picker starts at x = 1500 and is 960
    // high; the main window gets the 1500 pixels to its left.
    setGeometry(area.right() + 1 - width, 0, width, height);
    if (mainForm_) {
        // A maximized window has to return to its normal state first, or the new geometry would
        // not take effect. Its width does not go below 200 on a narrow screen.
        mainForm_->showNormal();
        mainForm_->setGeometry(0, 0, std::max(200, area.width() - width), height);
    }
    // With the pin pressed, an insertion does not close the picker and undo the arrangement.
    btCloseAfterInsert->setChecked(true);
}

// Refreshes when the picker becomes the active window, since the last texts or the current pupil
// may have changed while the user worked elsewhere.
void TfrmTBSelectZeugnis::changeEvent(QEvent* e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        Guarded([this] { UpdateDaten(); });
}

void TfrmTBSelectZeugnis::showEvent(QShowEvent* e)
{
    // Re-arms Closing, so a picker that is shown again reports its next closing too.
    closed_ = false;
    QDialog::showEvent(e);
}

void TfrmTBSelectZeugnis::keyPressEvent(QKeyEvent* e)
{
    const int digit = TBDigitOfKey(e->key(), e->text());
    // Digits choose a rating only on the module page and outside the area box; elsewhere they take
    // the dialog's normal path.
    if (digit >= 0 && pcMain->currentIndex() == 0 && !list->cbBereich->hasFocus()) {
        Guarded([this, digit] { list->SelectRating(digit); });
        return;
    }
    QDialog::keyPressEvent(e);
}

// Can be reached twice for one closing: close() leads to closeEvent, whose base version rejects
// the dialog and so arrives in done. The flag lets only the first call through.
void TfrmTBSelectZeugnis::Closing()
{
    if (closed_)
        return;
    // Set before the callback, so a callback that closes the picker again does not run a second
    // time.
    closed_ = true;
    TBPickerStoreRect(this);
    if (OnClosed)
        OnClosed();
}

// Rejecting by button or Escape comes straight here without a close event, so closeEvent alone
// would miss it.
void TfrmTBSelectZeugnis::done(int r)
{
    Closing();
    QDialog::done(r);
}

void TfrmTBSelectZeugnis::closeEvent(QCloseEvent* e)
{
    Closing();
    QDialog::closeEvent(e);
}
