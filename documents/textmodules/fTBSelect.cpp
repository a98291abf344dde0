// The modal list picker and the list part it shares with the editor-side
// picker.
#include "documents/textmodules/fTBSelect.h"

#include "documents/textmodules/KVTextbau.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "program/core/KVMessages.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>
#include <algorithm>

// Runs a list of text modules that two pickers share, and the modal dialog built around one such
// list. The store object KVTextbausteine holds the selection (collection, area, rating): a change
// in a filter box or a digit key writes to it, and Fill then reads it, brings the boxes into line
// and rebuilds the grid. The list reports back through two signals, Filled after each rebuild and
// RowChosen for a double-click or Enter. The dialog turns these into its title, its button state
// and finally aTBCode. InitChoices has to run before the first Fill, because it loads the
// collection box.
TTBPickerList::TTBPickerList(QWidget* top, QWidget* gridParent, const QString& formattedLabel)
    : QObject(top), formattedLabel_(formattedLabel)
{
    auto* h = new QHBoxLayout(top);
    h->setContentsMargins(5, 4, 5, 4);
    h->setSpacing(5);
    lbSammlung = new QLabel("Bausteinsammlung", top);
    cbSammlung = TBNewCollectionBox(top);
    lbBereich = new QLabel(KVTextbausteine->Gruppenbezeichnung, top);
    lbBereich->setObjectName("lbBereich");
    cbBereich = TBNewAreaBox(top);
    lbWertung = new QLabel("Wertungsstufe", top);
    cbWertung = TBNewRatingBox(top, true);
    cbWertung->setToolTip("Auswahl Wertung");
    h->addWidget(lbSammlung);
    h->addWidget(cbSammlung);
    h->addStretch(1);
    h->addWidget(lbBereich);
    h->addWidget(cbBereich);
    h->addWidget(lbWertung);
    h->addWidget(cbWertung);

    sgTB = new QTableWidget(0, 4, gridParent);
    sgTB->setObjectName("sgTB");
    sgTB->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgTB->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTB->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgTB->setWordWrap(true);
    sgTB->verticalHeader()->hide();
    sgTB->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    sgTB->setHorizontalHeaderLabels({"M", "Kürzel", "Text", KVTextbausteine->Gruppenbezeichnung});
    // The filter sees the grid's keys and resizes before the grid does; eventFilter depends on
    // this.
    sgTB->installEventFilter(this);

    // The boxes are connected through activated, which only user actions emit. Fill can therefore
    // set their index without starting another Fill.
    connect(cbSammlung, QOverload<int>::of(&QComboBox::activated), this, [this] { CollectionChosen(); });
    connect(cbBereich, QOverload<int>::of(&QComboBox::activated), this, [this] { AreaChosen(); });
    connect(cbBereich->lineEdit(), &QLineEdit::returnPressed, this, [this] { AreaChosen(); });
    connect(cbWertung, QOverload<int>::of(&QComboBox::activated), this, [this] { RatingChosen(); });
    connect(sgTB, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column >= 0 && column <= 3)
            emit RowChosen(row);
    });
}

// Prepares the boxes but leaves the grid alone, so a call to Fill has to follow. The rating index
// set here is provisional: Fill replaces it with the store's rating.
void TTBPickerList::InitChoices()
{
    TBFillCollectionBox(cbSammlung);
    cbWertung->setCurrentIndex(0);
    KVTextbausteine->SetFachbereiche();
}

// Works in both directions: the store's values are put into the boxes, then rating and area are
// read back from them, so that store and boxes agree before the rows are read.
int TTBPickerList::Fill()
{
    TKVTextbausteine& tb = *KVTextbausteine;
    if (tb.ASammlungID < 0)
        tb.ASammlungID = 1;
    TBFillAreaBox(cbBereich, lbBereich, TTBMissingArea::Append);
    // Only 0 to 9 is accepted as an index. A stored 7 selects entry 7, while -1 or 12 selects
    // entry 0, and the next line writes that 0 back to the store.
    cbWertung->setCurrentIndex(tb.AWertung >= 0 && tb.AWertung <= 9 ? tb.AWertung : 0);
    tb.AWertung = cbWertung->currentIndex();
    tb.ABereich = TBAreaOfBox(cbBereich);
    const std::vector<TTBListRow> rows =
        TBReadRows({"SELECT * FROM Textbausteine WHERE SammlungID=:SammlungID", "SammlungID",
                    "AND Fachbereich = :Fachbereich", "Fachbereich", "AND Wertung = :Wertung", "Wertung"});
    // Deletes the old items, ticks included, so no tick survives a refill.
    sgTB->clearContents();
    sgTB->setRowCount(int(rows.size()));
    sgTB->setHorizontalHeaderLabels({"M", "Kürzel", "Text", tb.Gruppenbezeichnung});
    for (int r = 0; r < int(rows.size()); ++r) {
        const TTBListRow& row = rows[std::size_t(r)];
        auto* tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        tick->setCheckState(Qt::Unchecked);
        // The record ID travels in the tick cell's user data. The editor-side picker loads a
        // module by it when no ticked code gives a text.
        tick->setData(Qt::UserRole, row.ID);
        sgTB->setItem(r, 0, tick);
        sgTB->setItem(r, 1, new QTableWidgetItem(row.KZ));
        sgTB->setItem(r, 2, new QTableWidgetItem(TBShownText(row, formattedLabel_)));
        auto* area = new QTableWidgetItem(TBAreaText(row));
        area->setTextAlignment(Qt::AlignCenter);
        if (row.M)
            area->setData(Qt::UserRole, 99);
        sgTB->setItem(r, 3, area);
    }
    TBSizeRows(sgTB, {1, 3});
    sgTB->setColumnWidth(0, 28);
    // An empty result hides the grid. Filled is still emitted with 0, which lets the dialog
    // disable its accept button.
    sgTB->setVisible(!rows.empty());
    emit Filled(int(rows.size()));
    return int(rows.size());
}

// Stores the digit unchecked and leaves the range check and the update of the rating box to Fill.
void TTBPickerList::SelectRating(int digit)
{
    KVTextbausteine->AWertung = digit;
    Fill();
}

void TTBPickerList::ClearTicks()
{
    for (int r = 0; r < sgTB->rowCount(); ++r)
        if (QTableWidgetItem* tick = sgTB->item(r, 0))
            tick->setCheckState(Qt::Unchecked);
}

// Takes the number from the shown text, not from the box index. The new number has to be in the
// store before SetFachbereiche runs, and both come before Fill, which rebuilds the area box.
void TTBPickerList::CollectionChosen()
{
    KVTextbausteine->ASammlungID = TBCollectionNumber(cbSammlung->currentText());
    KVTextbausteine->SetFachbereiche();
    Fill();
}

void TTBPickerList::AreaChosen()
{
    KVTextbausteine->ABereich = TBAreaOfBox(cbBereich);
    Fill();
}

void TTBPickerList::RatingChosen()
{
    // currentIndex is -1 when nothing is selected; this is stored as 0.
    KVTextbausteine->AWertung = std::max(0, cbWertung->currentIndex());
    Fill();
}

// Handles resize, Enter and digit keys of the grid. A resize is passed on after the rows are
// sized, whereas a key that was used is swallowed by returning true.
bool TTBPickerList::eventFilter(QObject* watched, QEvent* event)
{
    // Wrapped texts need their rows sized again once the grid has its width.
    if (watched == sgTB && event->type() == QEvent::Resize && sgTB->rowCount() > 0)
        sgTB->resizeRowsToContents();
    if (watched == sgTB && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Enter counts only with a current row. Swallowing it keeps it from also pressing the
        // dialog's default button, which would accept a second time.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && sgTB->currentRow() >= 0) {
            emit RowChosen(sgTB->currentRow());
            return true;
        }
        // A negative result means the key is no digit, and the grid gets it as usual. A digit is
        // swallowed, or the dialog's keyPressEvent could select the rating again.
        const int digit = TBDigitOfKey(e->key(), e->text());
        if (digit >= 0) {
            SelectRating(digit);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

TfrmTBSelect::TfrmTBSelect(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmTBSelect");
    setWindowTitle("Textbausteine auswählen");
    resize(620, 560);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    pnTop_ = new QWidget(this);
    // The grid becomes a child of the dialog, not of the top panel, so that it can take the
    // stretching middle of the layout.
    list = new TTBPickerList(pnTop_, this, "[Textblock] ");
    v->addWidget(pnTop_);
    v->addWidget(list->sgTB, 1);
    pnBottom_ = new QWidget(this);
    auto* h = new QHBoxLayout(pnBottom_);
    h->setContentsMargins(5, 4, 5, 4);
    h->setSpacing(5);
    btHilfe = new QPushButton("Hilfe", pnBottom_);
    btHilfe->setObjectName("btHilfe");
    btUebernehmen = new QPushButton("Übernehmen", pnBottom_);
    btUebernehmen->setObjectName("btUebernehmen");
    btUebernehmen->setDefault(true);
    btAbbrechen = new QPushButton("Abbrechen", pnBottom_);
    btAbbrechen->setObjectName("btAbbrechen");
    h->addWidget(btHilfe);
    h->addStretch(1);
    h->addWidget(btUebernehmen);
    h->addWidget(btAbbrechen);
    v->addWidget(pnBottom_);

    // Connected before the first Fill at the end of the constructor, so title and button already
    // match that first result.
    connect(list, &TTBPickerList::Filled, this, &TfrmTBSelect::Filled);
    // Ticks the chosen row and takes the button's path. Earlier ticks stay: with row 1 ticked, a
    // double-click on row 3 returns both codes.
    connect(list, &TTBPickerList::RowChosen, this, [this](int row) {
        if (QTableWidgetItem* tick = list->sgTB->item(row, 0))
            tick->setCheckState(Qt::Checked);
        btUebernehmen->click();
    });
    connect(btUebernehmen, &QPushButton::clicked, this, [this] {
        aTBCode = TBTickedCodes(list->sgTB);
        // Nothing ticked: the module the user clicked on.
        const int row = TBPickedRow(list->sgTB);
        if (aTBCode.isEmpty() && row >= 0 && list->sgTB->item(row, 1)) {
            aTBCode = list->sgTB->item(row, 1)->text();
            if (list->sgTB->item(row, 2))
                KVTextbausteine->ListeLetzteBausteineAdd(list->sgTB->item(row, 2)->text());
        }
        // Without a code the dialog stays open after the message, so the user can still choose.
        if (aTBCode.isEmpty()) {
            ShowMessageBox(this, kTBNothingChosenTitle, kTBNothingChosenText, "I");
            return;
        }
        accept();
    });
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(btHilfe, &QPushButton::clicked, this, [this] {
        ShowMessageBox(
            this, "Textbausteine aus Liste auswählen",
            "<b>Einzelbaustein einfügen:</b><br><br>Auswahl durch Doppelklick auf den gewünschten Textbaustein<br><br>"
            "<b>Mehrere Bausteine gleichzeitig einfügen:</b><br><br>Gewünschte Textbausteine in der Spalte <B>M</B> "
            "ankreuzen und auf den Schalter <i>Übernehmen</i> klicken<br><br><br>Über die Auswahlfelder "
            "<i>Fachbereich</i> und <i>Wertungsstufe</i> lässt sich die Liste auf bestimmte Bausteingruppen "
            "einschränken.<br><br>(Das Textbausteinfenster lässt sich mit der Maus vergrößern und verschieben)",
            "I");
    });

    TBPickerRestoreRect(this);
    list->InitChoices();
    list->Fill();
}

TfrmTBSelect::~TfrmTBSelect() = default;

// Runs after Fill has corrected the collection, so a stored -1 already appears as number 1 in the
// title.
void TfrmTBSelect::Filled(int rows)
{
    btUebernehmen->setEnabled(rows > 0);
    setWindowTitle("Textbausteine auswählen  [Bausteinsammlung Nr. " + QString::number(KVTextbausteine->ASammlungID) +
                   "]");
}

// Clears the code of an earlier run and refills, since the store's selection may have changed
// since construction. The grid does not count as visible before the dialog is shown, hence the
// second test on the row count.
bool TfrmTBSelect::execute()
{
    aTBCode.clear();
    list->Fill();
    if (list->sgTB->isVisible() || list->sgTB->rowCount() > 0)
        list->sgTB->setFocus();
    return ui::ExecDialog(*this) == QDialog::Accepted && !aTBCode.isEmpty();
}

void TfrmTBSelect::keyPressEvent(QKeyEvent* e)
{
    const int digit = TBDigitOfKey(e->key(), e->text());
    // In the area box digits are input for the box itself and must not change the rating.
    if (digit >= 0 && !list->cbBereich->hasFocus()) {
        list->SelectRating(digit);
        return;
    }
    QDialog::keyPressEvent(e);
}

// Accepting and rejecting both end here, so the window position is stored on either way out.
void TfrmTBSelect::done(int r)
{
    TBPickerStoreRect(this);
    QDialog::done(r);
}
