// The text-module table window and the area rename dialog.
#include "documents/textmodules/fTBTabelle.h"

#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/TBListe.h"
#include "documents/textmodules/fKVRTFMessageWPT.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/KVText.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <algorithm>
#include <exception>

namespace {

// The text column paints a yellow star at its right edge for a marked
// module (the area column's item holds 99).
constexpr double kPi = 3.14159265358979323846;

// Keeps no state of its own: the mark is read from the area item of the same row at every paint.
// Whoever changes a mark must therefore change that item's Qt::UserRole and have the text column
// repainted, as btMarkierenClick does.
class TBStarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The normal cell is painted first so that the star lies on top of the text and the
        // selection background.
        QStyledItemDelegate::paint(painter, option, index);
        // An item without the role yields an invalid QVariant, whose toInt() is 0, so unmarked
        // rows and rows without an area item leave here.
        if (index.siblingAtColumn(2).data(Qt::UserRole).toInt() != 99)
            return;
        // The star fills a 14-pixel box starting 18 pixels left of the right edge and 2 pixels
        // below the top; adding the radius 7 gives its centre. For a cell with right 299 and top
        // 40 the centre is (288, 49).
        const QPointF centre(option.rect.right() - 18 + 7, option.rect.top() + 2 + 7);
        QPainterPath star;
        // Ten corners in steps of 36 degrees, alternating between radius 7 (tips) and 3 (notches).
        // Since y grows downwards, -90 degrees points up: i = 0 gives (cx, cy - 7), and i = 1 at
        // -54 degrees gives about (cx + 1.8, cy - 2.4).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 == 0 ? 7.0 : 3.0;
            const double angle = -kPi / 2 + i * kPi / 5;
            const QPointF p(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
            if (i == 0)
                star.moveTo(p);
            else
                star.lineTo(p);
        }
        star.closeSubpath();
        // The view uses the same painter for its other cells, so pen, brush and antialiasing have
        // to be put back afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QColor(160, 120, 0));
        painter->setBrush(QColor(255, 215, 0));
        painter->drawPath(star);
        painter->restore();
    }
};

// The parent owns the button. An empty text selects the icon-only style; for those buttons
// BuildToolbar sets a text afterwards if the icon theme does not provide the icon.
QToolButton* TBToolButton(QWidget* parent, const QString& name, const QString& text, const QString& icon,
                          const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setIcon(QIcon::fromTheme(icon));
    // The style is fixed here from the text passed in and is not recalculated when a caller sets a
    // text later.
    b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// TfrmBereichRename

TfrmBereichRename::TfrmBereichRename(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmBereichRename");
    setWindowTitle("Umbenennen");
    auto* v = new QVBoxLayout(this);
    lbTitel = new QLabel(this);
    lbTitel->setObjectName("lbTitel");
    QFont f = lbTitel->font();
    f.setBold(true);
    lbTitel->setFont(f);
    v->addWidget(lbTitel);
    v->addWidget(new QLabel("Bisherige Bezeichnung", this));
    cbAlt = new QComboBox(this);
    cbAlt->setObjectName("cbAlt");
    cbAlt->setEditable(true);
    // A name typed by the user stays in the edit field and is not added to the list when Enter is
    // pressed.
    cbAlt->setInsertPolicy(QComboBox::NoInsert);
    cbAlt->setMinimumContentsLength(24);
    v->addWidget(cbAlt);
    v->addWidget(new QLabel("Neue Bezeichnung", this));
    eNeu = new QLineEdit(this);
    eNeu->setObjectName("eNeu");
    // The same limit is applied to the input field in acVerschiebenExecute, so both ways of
    // entering an area name follow one rule.
    TBLimitAreaEdit(eNeu);
    v->addWidget(eNeu);
    auto* h = new QHBoxLayout;
    h->addStretch(1);
    btAusfuehren = new QPushButton("Ausführen", this);
    btAusfuehren->setObjectName("btAusfuehren");
    btAusfuehren->setDefault(true);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    h->addWidget(btAusfuehren);
    h->addWidget(btAbbrechen);
    v->addLayout(h);
    // activated comes from a choice by the user, not from the setEditText call in execute, so
    // filling the dialog does not run this. Picking another old name discards the new name typed
    // for the previous one.
    connect(cbAlt, QOverload<int>::of(&QComboBox::activated), this, [this] {
        eNeu->clear();
        eNeu->setFocus();
        UpdateButtons();
    });
    connect(cbAlt, &QComboBox::editTextChanged, this, &TfrmBereichRename::UpdateButtons);
    connect(eNeu, &QLineEdit::textChanged, this, &TfrmBereichRename::UpdateButtons);
    // The trimmed names are stored before accept(), so the caller can read BezeichnungAlt and
    // BezeichnungNeu once execute has returned true. Cancelling leaves both fields as they were.
    connect(btAusfuehren, &QPushButton::clicked, this, [this] {
        BezeichnungAlt = cbAlt->currentText().trimmed();
        BezeichnungNeu = eNeu->text().trimmed();
        accept();
    });
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
}

// Can be called repeatedly on one dialog, because list, old name and new name are all reset first.
// Returns true after the execute button, false after cancelling.
bool TfrmBereichRename::execute(const QString& oldName)
{
    lbTitel->setText(KVTextbausteine->Gruppenbezeichnung + " umbenennen");
    cbAlt->clear();
    cbAlt->addItems(KVTextbausteine->Bereiche);
    // Has to follow addItems: filling an empty combo box makes the first entry current and would
    // overwrite the text set here.
    cbAlt->setEditText(oldName);
    eNeu->clear();
    eNeu->setFocus();
    // Called explicitly because clearing a field that is already empty sends no textChanged
    // signal.
    UpdateButtons();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

void TfrmBereichRename::UpdateButtons()
{
    const QString alt = cbAlt->currentText();
    const QString neu = eNeu->text();
    // Trimmed names are compared, so "Mathe" to "Mathe " stays disabled, while "mathe" to "Mathe"
    // is allowed because case counts. The entry "<alle>" stands for all areas and cannot be
    // renamed.
    btAusfuehren->setEnabled(alt != "<alle>" && !neu.trimmed().isEmpty() && alt.trimmed() != neu.trimmed());
}

// ---------------------------------------------------------------------------
// TfrmTBTabelle

TfrmTBTabelle::TfrmTBTabelle(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmTBTabelle");
    setWindowTitle("Textbausteine");
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    resize(900, 600);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // Must come before BuildToolbar and the context menu: both use the actions created here, the
    // toolbar even the text of acTBInsert.
    BuildMenus();
    v->setMenuBar(MainMenu);
    v->addWidget(BuildToolbar());

    // Column 0 holds the code with the record ID in Qt::UserRole, column 1 the shown text, and
    // column 2 the area with 99 in Qt::UserRole when the module is marked.
    sgTB = new QTableWidget(0, 3, this);
    sgTB->setObjectName("sgTB");
    sgTB->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgTB->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTB->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgTB->setWordWrap(true);
    sgTB->verticalHeader()->hide();
    sgTB->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    sgTB->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // The view does not take ownership of a column delegate, so the table is passed as its parent
    // to have it deleted along with the table.
    sgTB->setItemDelegateForColumn(1, new TBStarDelegate(sgTB));
    sgTB->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see key presses before the table uses them for its own navigation and
    // search.
    sgTB->installEventFilter(this);
    v->addWidget(sgTB, 1);

    auto* status = new QStatusBar(this);
    lbStatus = new QLabel(status);
    lbStatus->setObjectName("lbStatus");
    status->addWidget(lbStatus, 1);
    v->addWidget(status);

    // The context menu shares its actions with the main menu, so the states set by ApplyReadOnly
    // hold for both.
    pmGrid = new QMenu(this);
    pmGrid->addAction(acTBInsert);
    pmGrid->addAction(acTBEdit);
    pmGrid->addAction(acTBCopy);
    pmGrid->addAction(acTBDelete);
    // For a scroll area such as the table this signal reports viewport coordinates, hence the
    // mapping through viewport() and not through the table itself.
    connect(sgTB, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmGrid->popup(sgTB->viewport()->mapToGlobal(p)); });
    // Keeps selectedKey_ in step with the current row, so the commands need not read the table. It
    // becomes -1 without a row or without an ID, and the commands treat that as no selection.
    connect(sgTB, &QTableWidget::currentCellChanged, this, [this](int row) {
        const QTableWidgetItem* item = row >= 0 ? sgTB->item(row, 0) : nullptr;
        selectedKey_ = item && item->data(Qt::UserRole).isValid() ? item->data(Qt::UserRole).toInt() : -1;
    });
    // Goes through the action and not straight to acTBEditExecute, so that the read-only and
    // password checks in Command apply here too.
    connect(sgTB, &QTableWidget::cellDoubleClicked, this, [this] { acTBEdit->trigger(); });
}

TfrmTBTabelle::~TfrmTBTabelle() = default;

void TfrmTBTabelle::BuildMenus()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");
    // The dialog is the parent and owns the actions; the object name makes each one findable by
    // name.
    auto action = [this](const QString& name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        return a;
    };
    acTBInsert = action("acTBInsert", "Neuen Textbaustein einfügen");
    acTBEdit = action("acTBEdit", "Textbaustein ändern");
    acTBCopy = action("acTBCopy", "Textbaustein kopieren");
    acTBDelete = action("acTBDelete", "Textbaustein löschen");
    acTBDelete->setShortcut(Qt::Key_Delete);
    // With this context the shortcut works while the focus is in the dialog or one of its
    // children; for that the action must also be added to the dialog itself, not just to a menu.
    acTBDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(acTBDelete);
    acImportDatei = action("acImportDatei", "Textbausteine aus Textbausteindatei importieren...");
    acImportTabelle = action("acImportTabelle", "Textbausteine aus Tabelle einfügen...");
    acProgramme = action("acProgramme", "Textbausteine mit anderen KVX-Programmen austauschen...");
    acImportMuster = action("acImportMuster", "Mustertextbausteinsammlung importieren...");
    acDownload = action("acDownload", "Textbausteinsammlungen herunterladen...");
    acDownload->setVisible(false);
    acExport = action("acExport", "Textbausteine exportieren....");
    acBereichRename = action("acBereichRename", "Fachbereich umbenennen...");
    acVerschieben = action("acVerschieben", "Textbausteine verschieben...");
    acLoeschenAlle = action("acLoeschenAlle", "Komplette Textbausteinsammlung löschen");
    acLoeschenBereich = action("acLoeschenBereich", "Fachbereich löschen...");
    acLoeschenMarkiert = action("acLoeschenMarkiert", "Alle mit gelbem Stern markierten Bausteine löschen");
    acDrucken = action("acDrucken", "Textbausteinliste drucken...");
    acBeenden = action("acBeenden", "Beenden");
    acHilfe = action("acHilfe", "Hilfe");

    mnuDatei = MainMenu->addMenu("Datei");
    mnuImport = mnuDatei->addMenu("Textbausteine importieren");
    mnuImport->setObjectName("mnuImport");
    mnuImport->addAction(acImportDatei);
    mnuImport->addAction(acImportTabelle);
    mnuImport->addSeparator();
    mnuImport->addAction(acProgramme);
    mnuImport->addAction(acImportMuster);
    mnuImport->addAction(acDownload);
    mnuDatei->addAction(acExport);
    mnuDatei->addAction(acBereichRename);
    mnuDatei->addAction(acVerschieben);
    mnuLoeschen = mnuDatei->addMenu("Textbausteine löschen");
    mnuLoeschen->setObjectName("mnuLoeschen");
    mnuLoeschen->addAction(acLoeschenAlle);
    mnuLoeschen->addAction(acLoeschenBereich);
    mnuLoeschen->addAction(acLoeschenMarkiert);
    mnuDatei->addAction(acDrucken);
    mnuDatei->addSeparator();
    mnuDatei->addAction(acBeenden);
    mnuBearbeiten = MainMenu->addMenu("Bearbeiten");
    mnuBearbeiten->setObjectName("mnuBearbeiten");
    mnuBearbeiten->addAction(acTBInsert);
    mnuBearbeiten->addAction(acTBEdit);
    mnuBearbeiten->addAction(acTBCopy);
    mnuBearbeiten->addAction(acTBDelete);
    mnuHilfe = MainMenu->addMenu("Hilfe");
    mnuHilfe->addAction(acHilfe);

    // The first argument of Command states whether the command changes data: true demands write
    // access and the admin password check, false merely adds the error handling.
    connect(acTBInsert, &QAction::triggered, this, [this] { Command(true, [this] { acTBInsertExecute(); }); });
    connect(acTBEdit, &QAction::triggered, this, [this] { Command(true, [this] { acTBEditExecute(); }); });
    connect(acTBCopy, &QAction::triggered, this, [this] { Command(true, [this] { acTBCopyExecute(); }); });
    connect(acTBDelete, &QAction::triggered, this, [this] { Command(true, [this] { acTBDeleteExecute(true); }); });
    connect(acImportDatei, &QAction::triggered, this, [this] { Command(true, [this] { acImportDateiExecute(); }); });
    connect(acImportTabelle, &QAction::triggered, this,
            [this] { Command(true, [this] { acImportTabelleExecute(); }); });
    connect(acImportMuster, &QAction::triggered, this, [this] { Command(false, [this] { acImportMusterExecute(); }); });
    connect(acProgramme, &QAction::triggered, this, [this] { acProgrammeExecute(); });
    connect(acExport, &QAction::triggered, this,
            [this] { Command(false, [this] { KVTextbausteine->ExportFile(this); }); });
    connect(acBereichRename, &QAction::triggered, this,
            [this] { Command(true, [this] { acBereichRenameExecute(); }); });
    connect(acVerschieben, &QAction::triggered, this, [this] { Command(true, [this] { acVerschiebenExecute(); }); });
    connect(acLoeschenAlle, &QAction::triggered, this, [this] { Command(true, [this] { acLoeschenAlleExecute(); }); });
    connect(acLoeschenBereich, &QAction::triggered, this,
            [this] { Command(true, [this] { acLoeschenBereichExecute(); }); });
    connect(acLoeschenMarkiert, &QAction::triggered, this,
            [this] { Command(true, [this] { acLoeschenMarkiertExecute(); }); });
    connect(acDrucken, &QAction::triggered, this, [this] { Command(false, [this] { acDruckenExecute(); }); });
    // Leaves through reject, so execute returns false to its caller.
    connect(acBeenden, &QAction::triggered, this, &QDialog::reject);
    connect(acHilfe, &QAction::triggered, this, [] { ShowRTFMessage("RFT_InfoTextbausteine", " Hilfe"); });
    // Evaluated each time the menu opens, because the area can change without a reload of the
    // table. Index 0 and -1 (no list entry chosen) both disable the command.
    connect(mnuLoeschen, &QMenu::aboutToShow, this, [this] {
        acLoeschenBereich->setEnabled(!KVProg->ReadOnly && cbBereich->currentIndex() > 0);
    });
}

QWidget* TfrmTBTabelle::BuildToolbar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName("pnToolbar");
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(4, 3, 5, 3);
    h->setSpacing(5);
    btNeu = TBToolButton(bar, "btNeu", " Neu", "document-new", acTBInsert->text());
    // Reuses the menu text as the hint, which is why BuildMenus has to have run already.
    btBearbeiten =
        TBToolButton(bar, "btBearbeiten", " Bearbeiten", "document-edit", "Ausgewählten Textbaustein bearbeiten");
    btLoeschen = TBToolButton(bar, "btLoeschen", QString(), "edit-delete",
                              "Ausgewählten Textbaustein löschen\r\n\r\nBei gleichzeitig gedrückter STRG-Taste\r\n"
                              "wird der Baustein direkt ohne Nachfrage gelöscht.\r\n\r\nLöschen auch durch Drücken "
                              "der ENTF-Taste möglich");
    btDrucken = TBToolButton(bar, "btDrucken", QString(), "document-print", "Textbausteinliste drucken");
    btKopieren = TBToolButton(bar, "btKopieren", QString(), "edit-copy", "Ausgewählten Textbaustein kopieren");
    btMarkieren = TBToolButton(bar, "btMarkieren", QString(), "starred", "Textbaustein markieren");
    // A tool button without an icon shows its text even in icon-only style. Without these
    // replacements the button would stay blank on a system whose theme lacks the icon.
    if (btMarkieren->icon().isNull())
        btMarkieren->setText("★");
    if (btLoeschen->icon().isNull())
        btLoeschen->setText("Löschen");
    if (btDrucken->icon().isNull())
        btDrucken->setText("Drucken");
    if (btKopieren->icon().isNull())
        btKopieren->setText("Kopieren");
    for (QToolButton* b : {btNeu, btBearbeiten, btLoeschen, btDrucken, btKopieren, btMarkieren})
        h->addWidget(b);
    h->addStretch(1);
    lbSammlung = new QLabel("Bausteinsammlung ", bar);
    cbSammlung = TBNewCollectionBox(bar);
    lbBereich = new QLabel(bar);
    lbBereich->setObjectName("lbBereich");
    cbBereich = TBNewAreaBox(bar);
    lbWertung = new QLabel("Wertung", bar);
    cbWertung = TBNewRatingBox(bar, false);
    for (QWidget* w : std::initializer_list<QWidget*>{lbSammlung, cbSammlung, lbBereich, cbBereich, lbWertung,
                                                       cbWertung})
        h->addWidget(w);

    // The buttons trigger the menu actions, so both ways lead through the same Command call.
    connect(btNeu, &QToolButton::clicked, acTBInsert, &QAction::trigger);
    connect(btBearbeiten, &QToolButton::clicked, acTBEdit, &QAction::trigger);
    connect(btKopieren, &QToolButton::clicked, acTBCopy, &QAction::trigger);
    connect(btDrucken, &QToolButton::clicked, acDrucken, &QAction::trigger);
    // The filter sees the mouse release before the button does, so ctrlOnDelete_ is already set
    // when clicked arrives.
    btLoeschen->installEventFilter(this);
    connect(btLoeschen, &QToolButton::clicked, this, [this] {
        // The flag is used up at once. Otherwise a later click from the keyboard, which sends no
        // mouse release, would inherit the Ctrl state and delete without asking.
        const bool ask = !ctrlOnDelete_;
        ctrlOnDelete_ = false;
        Command(true, [this, ask] { acTBDeleteExecute(ask); });
    });
    connect(btMarkieren, &QToolButton::clicked, this, [this] { Command(false, [this] { btMarkierenClick(); }); });
    // The new collection number is stored first so that the area list and the boxes are built for
    // it; TBTableFill comes last because it takes its filter from the boxes.
    connect(cbSammlung, QOverload<int>::of(&QComboBox::activated), this, [this] {
        Command(false, [this] {
            KVTextbausteine->ASammlungID = TBCollectionNumber(cbSammlung->currentText());
            KVTextbausteine->SetFachbereiche();
            FillChoices();
            TBTableFill();
        });
    });
    connect(cbBereich, QOverload<int>::of(&QComboBox::activated), this,
            [this] { Command(false, [this] { TBTableFill(); }); });
    // An area typed by hand sends no activated signal unless it matches a list entry, so Enter
    // applies it as a filter here.
    connect(cbBereich->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        Command(false, [this] {
            KVTextbausteine->ABereich = TBAreaOfBox(cbBereich);
            TBTableFill();
        });
    });
    connect(cbWertung, QOverload<int>::of(&QComboBox::activated), this,
            [this] { Command(false, [this] { TBTableFill(); }); });
    return bar;
}

QString TfrmTBTabelle::MusterFile() const
{
    // The name is appended without a separator, so ProgDir() has to end with one.
    return KVProg->ProgDir() + "Mustertextbausteine.kvtbs";
}

bool TfrmTBTabelle::execute()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    setWindowTitle(KVProg->ReadOnly ? QString("Textbausteine  (schreibgeschützt)")
                                    : QString("Textbausteinsammlung bearbeiten"));
    // Checked on every opening, so the menu entry follows whether the sample file is there at that
    // moment.
    acImportMuster->setVisible(QFileInfo::exists(MusterFile()));
    const QString label = tb.Gruppenbezeichnung;
    lbBereich->setText(label);
    cbBereich->setToolTip("Auswahl " + label);
    acBereichRename->setText(label + " umbenennen...");
    acLoeschenBereich->setText(label + " löschen...");
    // A failed read is reported and the dialog opens nevertheless. The order matters: the lists
    // feed the boxes, and the boxes supply the filter for the table.
    try {
        tb.SetSammlungen();
        tb.SetFachbereiche();
        FillChoices();
        TBTableFill();
    } catch (const std::exception& e) {
        ShowMessageBox(this, "Textbausteine", UserErrorText(e), "E");
    }
    const bool ok = ui::ExecDialog(*this) == QDialog::Accepted;
    if (ok) {
        tb.SetSammlungen();
        tb.SetFachbereiche();
    }
    return ok;
}

// Depends on the row count, so it has to run after the table has been filled. Editing needs write
// access and at least one row, inserting just write access, and printing just rows. Export stays
// available in read-only mode.
void TfrmTBTabelle::ApplyReadOnly()
{
    const bool ro = KVProg->ReadOnly;
    const bool rows = sgTB->rowCount() > 0;
    acTBInsert->setEnabled(!ro);
    btNeu->setEnabled(!ro);
    for (QAction* a : {acTBEdit, acTBDelete, acTBCopy})
        a->setEnabled(!ro && rows);
    btBearbeiten->setEnabled(!ro && rows);
    btLoeschen->setEnabled(!ro && rows);
    btKopieren->setEnabled(!ro && rows);
    btMarkieren->setEnabled(btLoeschen->isEnabled());
    btDrucken->setEnabled(rows);
    acDrucken->setEnabled(rows);
    mnuLoeschen->setEnabled(!ro);
    mnuImport->setEnabled(!ro);
    acImportDatei->setEnabled(!ro);
    acBereichRename->setEnabled(!ro);
    acVerschieben->setEnabled(!ro);
    mnuBearbeiten->setEnabled(!ro);
    mnuBearbeiten->menuAction()->setEnabled(!ro);
}

// With collection 3 the text contains "[Bausteinsammlung Nr. 3]" after the count. A null KVProg is
// tolerated and leaves the program name empty.
QString TfrmTBTabelle::StatusText(int count)
{
    const QString program = KVProg ? KVProg->PName : QString();
    return CountWord(count, " Textbaustein", " Textbausteine") + "     [" + "Bausteinsammlung Nr. " +
           QString::number(KVTextbausteine->ASammlungID) + "]" + "   " + program;
}

// Carries the state of KVTextbausteine into the boxes, the opposite direction to TBTableFill. A
// caller wanting another selection must therefore set ASammlungID, ABereich or AWertung before
// calling this.
void TfrmTBTabelle::FillChoices()
{
    TBFillCollectionBox(cbSammlung);
    TBFillAreaBox(cbBereich, lbBereich, TTBMissingArea::SelectFirst);
    // Setting the rating from code must not look like a change made in the box.
    const QSignalBlocker block(cbWertung);
    const int rating = KVTextbausteine->AWertung;
    // Values from 0 to 9 are used as the index directly; anything else, such as -1 or 12, falls
    // back to index 0.
    cbWertung->setCurrentIndex(rating >= 0 && rating <= 9 ? rating : 0);
}

// Reloads the table with the filter shown in the boxes and selects the first row. Callers that
// want to keep their place must note the row or code beforehand and select it again afterwards.
void TfrmTBTabelle::TBTableFill()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    // Emptying the table first makes the later setCurrentCell a real change of the current cell,
    // so that its signal is sent.
    sgTB->clearContents();
    sgTB->setRowCount(0);
    sgTB->setHorizontalHeaderLabels({"Kürzel", "Text", tb.Gruppenbezeichnung});
    // The boxes overwrite the stored filter here. A value set in KVTextbausteine without a
    // following FillChoices is lost at this point.
    tb.ASammlungID = TBCollectionNumber(cbSammlung->currentText());
    // A box without a selection reports -1, which is turned into 0.
    tb.AWertung = std::max(0, cbWertung->currentIndex());
    tb.ABereich = TBAreaOfBox(cbBereich);
    // The condition on ID holds for every stored key and lets each further clause start with AND.
    // With collection 2 the clause "AND SammlungID = :Sammlung" and its parameter name are added;
    // with 0 both are left out and the modules of all collections are read.
    const std::vector<TTBListRow> rows =
        TBReadRows({"SELECT * FROM Textbausteine WHERE (ID IS Not Null)" +
                        QString(tb.ASammlungID > 0 ? "\nAND SammlungID = :Sammlung" : ""),
                    tb.ASammlungID > 0 ? QString("Sammlung") : QString(), "AND Fachbereich = :Fachbereich",
                    "Fachbereich", "AND Wertung =:Wertung", "Wertung"});
    // The rows must exist before setItem is called, since items outside the table's size are not
    // accepted.
    sgTB->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const TTBListRow& row = rows[std::size_t(r)];
        auto* code = new QTableWidgetItem(row.KZ);
        // This ID is what the currentCellChanged handler copies into selectedKey_.
        code->setData(Qt::UserRole, row.ID);
        sgTB->setItem(r, 0, code);
        sgTB->setItem(r, 1, new QTableWidgetItem(TBShownText(row, "[Textblock]  ")));
        auto* area = new QTableWidgetItem(TBAreaText(row));
        area->setTextAlignment(Qt::AlignCenter);
        // Unmarked rows get no value at all, the same state that btMarkierenClick restores when it
        // removes a mark.
        if (row.M)
            area->setData(Qt::UserRole, 99);
        sgTB->setItem(r, 2, area);
    }
    ApplyReadOnly();
    FillChoices();
    lbStatus->setText(StatusText(int(rows.size())));
    TBSizeRows(sgTB, {0, 2});
    // Has to come before setFocus below, because a hidden table cannot take the focus.
    sgTB->setVisible(!rows.empty());
    // Reset before the first row is selected: setCurrentCell then sets the key through
    // currentCellChanged. Resetting afterwards would wipe it, and with an empty result -1 has to
    // remain.
    selectedKey_ = -1;
    if (!rows.empty()) {
        sgTB->setCurrentCell(0, 0);
        sgTB->setFocus();
    }
}

std::int32_t TfrmTBTabelle::SelectedKey() const
{
    return selectedKey_;
}

// Common frame for the commands: checks the right to change data, runs the command and turns
// exceptions into a message box. Exceptions must not escape into Qt's event handling, which calls
// the slots.
void TfrmTBTabelle::Command(bool changes, const std::function<void()>& run)
{
    try {
        // Read-only is tested first, so no password check takes place when the change is ruled out
        // anyway.
        if (changes && (KVProg->ReadOnly || !KVProg->CheckPWAdmin()))
            return;
        run();
    } catch (const std::exception& e) {
        // The exception may have left a command halfway with its wait cursor still set.
        ui::ResetCursor();
        ShowMessageBox(this, "Textbausteine", UserErrorText(e), "E");
    }
}

// Compares the code exactly, including case, and takes the first match. If the filter hides the
// module, the row chosen by TBTableFill stays current.
void TfrmTBTabelle::SelectRowOfCode(const QString& code)
{
    for (int r = 0; r < sgTB->rowCount(); ++r)
        if (sgTB->item(r, 0) && sgTB->item(r, 0)->text() == code) {
            SelectRowIndex(r);
            return;
        }
}

void TfrmTBTabelle::SelectRowIndex(int row)
{
    // A position past the end is ignored: after deleting row 4 of five rows, four remain and the
    // first row stays selected.
    if (row >= 0 && row < sgTB->rowCount())
        sgTB->setCurrentCell(row, 0);
}

void TfrmTBTabelle::acTBInsertExecute()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    // The selected module serves as a template: its code and text are emptied, while the other
    // loaded fields remain as starting values for the new one.
    tb.ABausteinLoadID(selectedKey_);
    tb.ABaustein.Code.clear();
    tb.ABaustein.Text.clear();
    // The key argument tells the editor what it is opened for: -1 here, -99 for a copy, the
    // record's ID for a change.
    if (!tb.DLGTBEdit(-1, false, this))
        return;
    const QString code = tb.ABaustein.Code;
    // Switches the view to the collection the module was saved in; 0 or less counts as collection
    // 1. The list and the boxes must be refreshed before TBTableFill, as that reads the number
    // back from the box.
    tb.ASammlungID = tb.ABaustein.SammlungID <= 0 ? 1 : tb.ABaustein.SammlungID;
    tb.SetSammlungen();
    FillChoices();
    TBTableFill();
    SelectRowOfCode(code);
}

// Refreshes after a copy or a change. Unlike inserting, it leaves the displayed collection as it
// is, even if the module was saved in another one.
void TfrmTBTabelle::AfterSave(bool)
{
    TKVTextbausteine& tb = *KVTextbausteine;
    // Sammlungen holds the numbers as text, so collection 3 is looked up as "3". The list is
    // reread when the module went into a collection not yet listed.
    if (!tb.Sammlungen.contains(QString::number(tb.ABaustein.SammlungID))) {
        tb.SetSammlungen();
        FillChoices();
    }
    TBTableFill();
}

void TfrmTBTabelle::acTBCopyExecute()
{
    const std::int32_t key = selectedKey_;
    if (sgTB->currentRow() < 0 || key < 0)
        return;
    TKVTextbausteine& tb = *KVTextbausteine;
    tb.ABausteinLoadID(key);
    if (!tb.DLGTBEdit(-99, false, this))
        return;
    const QString code = tb.ABaustein.Code;
    AfterSave(true);
    // A copy has its own code, so the row is found by that; its position in the new table is not
    // known beforehand.
    SelectRowOfCode(code);
}

void TfrmTBTabelle::acTBEditExecute()
{
    const std::int32_t key = selectedKey_;
    if (key < 0)
        return;
    // Noted before the reload, which moves the selection to the first row. The position is
    // restored afterwards, not the key.
    const int row = sgTB->currentRow();
    TKVTextbausteine& tb = *KVTextbausteine;
    tb.ABausteinLoadID(key);
    if (!tb.DLGTBEdit(key, false, this))
        return;
    AfterSave(false);
    SelectRowIndex(row);
}

void TfrmTBTabelle::acTBDeleteExecute(bool ask)
{
    const std::int32_t key = selectedKey_;
    const int row = sgTB->currentRow();
    if (row < 0 || key < 0)
        return;
    TKVTextbausteine& tb = *KVTextbausteine;
    tb.ABausteinLoadID(key);
    // With ask false the question is skipped entirely. Result 1 is the first button; anything else
    // cancels. The code is escaped because the message is rich text and a code such as "<b>" would
    // be taken as a tag.
    if (ask && AskTwoButtons(this, "Textbaustein löschen",
                             "Baustein <B>\"" + tb.ABaustein.Code.toHtmlEscaped() + "\"</B><BR>" +
                                 "wird aus der Bausteinsammlung Nr. " + QString::number(tb.ASammlungID) +
                                 " gelöscht.",
                             "Textbaustein löschen", "Abbrechen") != 1)
        return;
    tb.DeleteBaustein(key);
    TBTableFill();
    // The same position now holds the following module, so deleting row 2 of five selects the
    // former row 3 and several can be deleted in a row.
    SelectRowIndex(row);
}

void TfrmTBTabelle::btMarkierenClick()
{
    const int row = sgTB->currentRow();
    // The button runs through Command(false), so the read-only check has to be made here.
    if (row < 0 || selectedKey_ < 0 || KVProg->ReadOnly)
        return;
    QTableWidgetItem* area = sgTB->item(row, 2);
    const bool marked = area && area->data(Qt::UserRole).toInt() == 99;
    KVTextbausteine->BausteinMarkID(selectedKey_, !marked);
    // Changes the item in place instead of reloading, which keeps the selection and scroll
    // position. An invalid QVariant removes the mark.
    if (area)
        area->setData(Qt::UserRole, marked ? QVariant() : QVariant(99));
    // The data change concerns the area column, but the star is painted in the text column, so the
    // whole viewport is redrawn.
    sgTB->viewport()->update();
}

void TfrmTBTabelle::acImportDateiExecute()
{
    // Starts in the documents folder and later in the folder of the last chosen file.
    if (importFolder_.isEmpty())
        importFolder_ = GetMyDocumentsDir();
    ui::FileChooserOptions options;
    options.title = "Textbausteindatei importieren";
    options.folder = importFolder_;
    options.filter = "Textbausteine|*.kvtbs;*.tbs;*.db;*.dbf;*.xls|KVX Textbausteindatei|*.kvtbs|"
                     "Textbausteindatei|*.tbs|DBF-Datei|*.dbf|Exceldatei|*.xls|SQLite-Datei|*.db|Alle Dateien|*.*";
    options.filterIndex = 1;
    const QString file = ui::ChooseOpenFile(this, options);
    if (file.isEmpty())
        return;
    importFolder_ = QFileInfo(file).absolutePath();
    // If the file does not exist, nothing is imported and the view is simply refreshed.
    if (QFileInfo::exists(file))
        KVTextbausteine->ImportFile(file, this);
    FillChoices();
    TBTableFill();
}

void TfrmTBTabelle::acImportMusterExecute()
{
    // Called through Command(false), that is without the admin password check, so write access is
    // tested here.
    if (KVProg->ReadOnly)
        return;
    if (QFileInfo::exists(MusterFile()))
        KVTextbausteine->ImportFile(MusterFile(), this);
    FillChoices();
    TBTableFill();
}

void TfrmTBTabelle::acImportTabelleExecute()
{
    KVTextbausteine->DLGImportTabelle(this);
    // The import can bring new areas, so their list is reread before TBTableFill puts it into the
    // box.
    KVTextbausteine->SetFachbereiche();
    TBTableFill();
}

void TfrmTBTabelle::acBereichRenameExecute()
{
    // After a rename the area box is refilled before the reload, since TBTableFill takes its
    // filter from there and would otherwise search with the old name.
    if (KVTextbausteine->DLGBereichRename(cbBereich->currentText(), QString(), this))
        FillChoices();
    TBTableFill();
}

void TfrmTBTabelle::acVerschiebenExecute()
{
    if (AskTwoButtons(this, "Textbausteine in anderen Fachbereich verschieben",
                      "<b>Möchten Sie alle mit einem gelben Stern markierten Bausteine einem anderen Fachbereich "
                      "zuordnen?</b><br><br>Hinweis:<br>In der Textbausteintabelle können Sie beliebige Bausteine "
                      "durch Klick auf den gelben Stern markieren.",
                      "Markierte Textbausteine verschieben", "Abbrechen") != 1)
        return;
    QInputDialog input(this);
    input.setObjectName("InputQuery");
    input.setWindowTitle("Textbausteine in anderen Fachbereich verschieben");
    input.setLabelText("Neuer Fachbereich (Kürzel)");
    input.setInputMode(QInputDialog::TextInput);
    // The dialog creates its line edit itself, so it has to be looked up; the limit is skipped if
    // none is found.
    if (auto* edit = input.findChild<QLineEdit*>())
        TBLimitAreaEdit(edit);
    // Confirming an empty input counts as cancelling, so no module loses its area this way.
    if (ui::ExecDialog(input) != QDialog::Accepted || input.textValue().isEmpty())
        return;
    KVTextbausteine->BausteinMoveFachbereichMark(input.textValue());
    TBTableFill();
}

void TfrmTBTabelle::acLoeschenAlleExecute()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    const QString n = QString::number(tb.ASammlungID);
    if (AskTwoButtons(this, "Alle Textbausteine löschen",
                      "<b>Bausteinsammlung Nr. " + n + "</b><br><br>" +
                          "<b>Durch Ausführen dieser Funktion wird die komplette Bausteinsammlung Nr. " + n +
                          " gelöscht.</b><br><br>" +
                          "Sie können danach neue Bausteine eingeben oder über \"Datei>Textbausteine importieren\" "
                          "Bausteine aus einer Textbausteindatei einlesen.<br><br>" +
                          "Wenn Sie die aktuelle Bausteinsammlung erhalten möchten, können Sie diese vorher über "
                          "\"Datei>Textbausteine exportieren\" in eine eigene Textbausteindatei speichern.",
                      "Alle Textbausteine löschen", "Abbrechen") != 1)
        return;
    tb.DeleteAll(tb.ASammlungID);
    // Areas and boxes are rebuilt after the deletion. The number is then taken from the box again,
    // because the deleted collection may no longer be the one selected there.
    tb.SetFachbereiche();
    FillChoices();
    tb.ASammlungID = TBCollectionNumber(cbSammlung->currentText());
    TBTableFill();
}

void TfrmTBTabelle::acLoeschenBereichExecute()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    const QString area = cbBereich->currentText();
    // A concrete area deletes that area within the current collection. An empty box or "<alle>" in
    // any case names no single area, so the code further down asks about deleting the whole
    // collection instead.
    if (!area.isEmpty() && area.compare("<alle>", Qt::CaseInsensitive) != 0) {
        if (AskTwoButtons(this, "Textbausteingruppe löschen",
                          "Alle Textbausteine der Gruppe <B>\"" + area.toHtmlEscaped() + "\"</B> werden gelöscht.",
                          "Textbausteine löschen", "Abbrechen") != 1)
            return;
        tb.DeleteBausteinFachbereich(tb.ASammlungID, area);
        TBTableFill();
        return;
    }
    if (AskTwoButtons(this, "Alle Textbausteine löschen",
                      "Durch Ausführen dieser Funktion wird die komplette Textbausteinsammlung gelöscht.<br><br>Sie "
                      "können danach neue Bausteine eingeben oder über \"Datei>Textbausteine importieren\" Bausteine "
                      "aus einer Textbausteindatei einlesen.<br><br>Wenn Sie die aktuelle Bausteinsammlung erhalten "
                      "möchten, können Sie diese vorher über \"Datei>Textbausteine exportieren\" in eine eigene "
                      "Textbausteindatei speichern.",
                      "Alle Textbausteine löschen", "Abbrechen") != 1)
        return;
    tb.DeleteAll(tb.ASammlungID);
    TBTableFill();
}

void TfrmTBTabelle::acLoeschenMarkiertExecute()
{
    if (AskTwoButtons(this, "Mrkierte Textbausteine löschen",
                      "<b>Möchten Sie alle mit einem gelben Stern markierten Bausteine löschen?</b><br><br>Hinweis:"
                      "<br>In der Textbausteintabelle können Sie beliebige Bausteine durch Klick auf den gelben "
                      "Stern markieren.",
                      "Textbausteine löschen", "Abbrechen") != 1)
        return;
    // The call returns the number of deleted modules; with 0 the table is still correct and keeps
    // its selection.
    if (KVTextbausteine->DeleteBausteinAllMark() > 0)
        TBTableFill();
}

void TfrmTBTabelle::acDruckenExecute()
{
    // The box may hold a typed area not yet confirmed with Enter, so the filter is taken over
    // again before printing.
    KVTextbausteine->ABereich = TBAreaOfBox(cbBereich);
    KVTextbausteine->PrintTBListe(this);
}

void TfrmTBTabelle::acProgrammeExecute()
{
    ShowMessageBox(this, "Textbausteine austauschen",
                   "Die Programme der KVX-Reihe verwenden für ihre Textbausteine ein gemeinsames Dateiformat.<br><br>"
                   "So übernehmen Sie eine Bausteinsammlung aus einem anderen Programm:<br>"
                   "1. Im anderen Programm die Sammlung über <i>Textbausteine exportieren</i> in eine Datei "
                   "\"*.kvtbs\" oder \"*.tbs\" speichern.<br>"
                   "2. Hier über <i>Datei &gt; Textbausteine importieren &gt; Textbausteine aus Textbausteindatei "
                   "importieren...</i> diese Datei einlesen.<br><br>"
                   "Auf demselben Weg lassen sich die Bausteine dieses Adressbuchs an die Zeugnis-, Schul- und "
                   "Textverarbeitungsprogramme der Reihe weitergeben.",
                   "I");
}

bool TfrmTBTabelle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == btLoeschen && event->type() == QEvent::MouseButtonRelease) {
        // The event is just observed, not consumed: it goes on to the button, which then sends
        // clicked. The flag is set anew on each release, so a plain click clears it.
        ctrlOnDelete_ = (static_cast<QMouseEvent*>(event)->modifiers() & Qt::ControlModifier) != 0;
    } else if (watched == sgTB && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        // A result of 0 or more is a rating digit and becomes the index of the rating box, so
        // pressing 3 filters the table by index 3. Digits are tested before printable characters,
        // or they would open the editor.
        const int digit = TBDigitOfKey(e->key(), e->text());
        if (digit >= 0) {
            // The reload is started explicitly below, so the box itself must not report the change
            // as well.
            const QSignalBlocker block(cbWertung);
            cbWertung->setCurrentIndex(digit);
            Command(false, [this] { TBTableFill(); });
            return true;
        }
        if (e->key() == Qt::Key_Delete) {
            acTBDelete->trigger();
            return true;
        }
        const QString text = e->text();
        // Any other printable character opens the editor. Enter delivers a control character and
        // the arrow keys no text, so these still reach the table. Returning true also keeps the
        // table's own type-ahead search from running.
        if (text.size() == 1 && text[0].isPrint()) {
            acTBEdit->trigger();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmTBTabelle::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The text column takes up the width left over, so resizing the window changes its line breaks
    // and thus the row heights needed.
    if (sgTB && sgTB->rowCount() > 0)
        sgTB->resizeRowsToContents();
}
