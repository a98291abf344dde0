// Pick dialog of a selection-data list.
#include "program/settings/fDLGAuswahldatenDBSelect.h"

#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"
#include "program/settings/KVEinstellungen.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows the entries of one category as rows with a tick box and turns the ticks into a
// comma-joined list of codes. execute takes the category, preset and choice mode, lets Load fill
// the grid from the database, runs the dialog and reads the ticks back once it closes. The check
// state in column 0 is what counts; ShowTick derives the colour, the bold font and the "J"/"N"
// mark from it. loading_ is raised while code changes cells, so that the itemChanged handler acts
// on the user's clicks alone.
TfrmDLGAuswahldatenDBSelect::TfrmDLGAuswahldatenDBSelect(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDLGAuswahldatenDBSelect");
    setWindowTitle(" Einträge ankreuzen u. ENTER drücken");
    setWindowFlag(Qt::Tool, true);
    setSizeGripEnabled(true);
    resize(420, 400);
    // Centred horizontally over the active window, 40 pixels below its top.
    if (QWidget* active = QApplication::activeWindow()) {
        // width() is already the 420 set by resize: a window at left 100 and 1000 wide gives 100 +
        // (1000 - 420) / 2 = 390. Without an active window the position is left to Qt.
        const QRect frame = active->geometry();
        move(frame.left() + (frame.width() - width()) / 2, frame.top() + 40);
    }

    sg = new QTableWidget(0, 3, this);
    sg->setObjectName("sg");
    sg->horizontalHeader()->setVisible(false);
    sg->verticalHeader()->setVisible(false);
    sg->setColumnWidth(0, 20);
    sg->setColumnWidth(1, 70);
    sg->horizontalHeader()->setStretchLastSection(true);
    sg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sg->setSelectionBehavior(QAbstractItemView::SelectRows);
    sg->setSelectionMode(QAbstractItemView::SingleSelection);
    sg->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sg, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // SetTicked and ShowTick change cells too and would set off this signal again; loading_
        // stops that.
        if (loading_ || item->column() != 0)
            return;
        const bool nowTicked = item->checkState() == Qt::Checked;
        // The box changed by the user: single choice keeps only this row.
        loading_ = true;
        if (!FMehrfachauswahl && nowTicked)
            for (int r = 0; r < sg->rowCount(); ++r)
                if (r != item->row())
                    SetTicked(r, false);
        ShowTick(item->row());
        loading_ = false;
    });
    connect(sg, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // In multiple choice the double-clicked row joins the rows already ticked; in single
        // choice it replaces them.
        if (!FMehrfachauswahl)
            for (int r = 0; r < sg->rowCount(); ++r)
                SetTicked(r, false);
        SetTicked(row, true);
        accept();
    });

    pmnu = new QMenu(this);
    pmnu->setObjectName("pmnu");
    QAction* edit = pmnu->addAction("Liste bearbeiten...");
    edit->setObjectName("pmnuListeBearbeiten");
    QAction* print = pmnu->addAction("Liste drucken");
    print->setObjectName("pmnuListeDrucken");
    connect(pmnu, &QMenu::aboutToShow, this, [this, print] { print->setEnabled(FAnzahl > 0); });
    connect(edit, &QAction::triggered, this, [this] {
        if (!KVProg->CheckPWAdmin())
            return;
        try {
            KVOptions->DLGAuswahldatenEdit(FKategorie, QString());
            // Rebuilds the rows and applies FVorgabeKZ again, since the edited list may hold other
            // codes in another order.
            Load();
        } catch (const std::exception& e) {
            // Qt does not support exceptions thrown out of a slot, so errors are told here and go
            // no further.
            ui::ShowPlainMessage(UserErrorText(e), this);
        }
    });
    connect(print, &QAction::triggered, this, [this] {
        try {
            KVOptions->AuswahldatenPrint(FKategorie);
        } catch (const std::exception& e) {
            ui::ShowPlainMessage(UserErrorText(e), this);
        }
    });
    connect(sg, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnu->popup(sg->viewport()->mapToGlobal(at)); });

    btAlle = new QPushButton("alle", this);
    btAlle->setObjectName("btAlle");
    // A focused button with autoDefault on would take Enter as a click on itself; with it off,
    // Enter reaches keyPressEvent and confirms the dialog.
    btAlle->setAutoDefault(false);
    connect(btAlle, &QPushButton::clicked, this, [this] {
        for (int r = 0; r < sg->rowCount(); ++r)
            SetTicked(r, true);
    });
    btKein = new QPushButton("kein", this);
    btKein->setObjectName("btKein");
    btKein->setAutoDefault(false);
    connect(btKein, &QPushButton::clicked, this, [this] {
        for (int r = 0; r < sg->rowCount(); ++r)
            SetTicked(r, false);
    });
    btOK = new QPushButton("OK", this);
    btOK->setObjectName("btOK");
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setAutoDefault(false);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btAlle);
    buttons->addWidget(btKein);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btAbbrechen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sg, 1);
    layout->addLayout(buttons);
}

bool TfrmDLGAuswahldatenDBSelect::Ticked(int row) const
{
    const QTableWidgetItem* item = sg->item(row, 0);
    return item && item->checkState() == Qt::Checked;
}

void TfrmDLGAuswahldatenDBSelect::SetTicked(int row, bool ticked)
{
    QTableWidgetItem* item = sg->item(row, 0);
    if (!item)
        return;
    // The old value is put back, not false: the itemChanged handler calls this with loading_
    // raised and still needs it raised for its own ShowTick afterwards.
    const bool was = loading_;
    loading_ = true;
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, ticked ? "J" : "N");
    ShowTick(row);
    loading_ = was;
}

// In single choice a second click on the same row leaves it ticked; in multiple choice each click
// toggles the row. Row numbers outside the grid are ignored.
void TfrmDLGAuswahldatenDBSelect::TickClick(int row)
{
    if (row < 0 || row >= sg->rowCount())
        return;
    if (!FMehrfachauswahl) {
        for (int r = 0; r < sg->rowCount(); ++r)
            SetTicked(r, false);
        SetTicked(row, true);
    } else {
        SetTicked(row, !Ticked(row));
    }
}

// Callers raise loading_ first, because the setters here can emit itemChanged. The empty brush
// gives an unticked row its default background back.
void TfrmDLGAuswahldatenDBSelect::ShowTick(int row)
{
    // Ticked rows: yellow background, bold text.
    const bool ticked = Ticked(row);
    for (int c = 0; c < sg->columnCount(); ++c) {
        QTableWidgetItem* item = sg->item(row, c);
        if (!item)
            continue;
        item->setData(Qt::UserRole, ticked ? "J" : "N");
        item->setBackground(ticked ? QBrush(Qt::yellow) : QBrush());
        QFont font = item->font();
        font.setBold(ticked);
        item->setFont(font);
    }
}

void TfrmDLGAuswahldatenDBSelect::Load()
{
    setWindowTitle("Auswahl " + FKategorie + "  (Bitte ankreuzen)");
    loading_ = true;
    sg->setRowCount(0);
    FAnzahl = 0;
    TQUELDAQuery& q = *KVOptions->QY();
    // The query comes from KVOptions and is not this dialog's own, so it is closed before the new
    // text is set and again on success and on failure.
    q.Close();
    KVQuerySetSQL(q, "SELECT \"Pos\", Name, VS FROM Einstellungen WHERE Kategorie=:Kategorie ORDER BY \"Pos\",Name");
    KVQueryParam(q, "Kategorie")->SetAsString(FKategorie.toStdString());
    try {
        q.Open();
        while (!q.Eof()) {
            const int row = sg->rowCount();
            sg->insertRow(row);
            auto* tick = new QTableWidgetItem;
            tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            tick->setCheckState(Qt::Unchecked);
            sg->setItem(row, 0, tick);
            sg->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(q.FieldByName("Name")->AsString())));
            sg->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(q.FieldByName("VS")->AsString())));
            ShowTick(row);
            q.Next();
        }
    } catch (...) {
        q.Close();
        // loading_ has to drop on this way out too, or the handler would ignore the user's later
        // clicks.
        loading_ = false;
        throw;
    }
    q.Close();
    FAnzahl = sg->rowCount();
    if (FAnzahl > 0) {
        // Codes are compared whole, with case and without trimming: "A,B" ticks A and B, while "A,
        // B" ticks only A, as " B" is not the code B. Preset codes missing from the list tick
        // nothing and so drop out of a confirmed result.
        const QStringList preset = FVorgabeKZ.split(',');
        for (int r = 0; r < FAnzahl; ++r)
            if (preset.contains(sg->item(r, 1)->text()))
                SetTicked(r, true);
        sg->scrollToTop();
        sg->setCurrentCell(0, 1);
    }
    btAlle->setVisible(FAnzahl > 0);
    btKein->setVisible(FAnzahl > 0);
    loading_ = false;
}

void TfrmDLGAuswahldatenDBSelect::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Enter confirms the ticks as they stand; the selected row plays no part.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString TfrmDLGAuswahldatenDBSelect::execute(const QString& AKategorie, const QString& AVorgabeKZ,
                                             bool AMehrfachauswahl)
{
    QString result = AVorgabeKZ;
    FAnzahl = 0;
    FKategorie = AKategorie;
    FVorgabeKZ = AVorgabeKZ;
    FMehrfachauswahl = AMehrfachauswahl;
    btAlle->setEnabled(AMehrfachauswahl);
    Load();
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return AVorgabeKZ;
    // Read after the dialog, because editing the list from the menu can have changed FAnzahl. A
    // list with entries but no ticks gives an empty text instead, so a caller can tell the two
    // apart.
    if (FAnzahl == 0)
        return "{EMPTY}";
    QStringList codes;
    for (int r = 0; r < sg->rowCount(); ++r)
        if (Ticked(r))
            codes << sg->item(r, 1)->text();
    // Load can tick several preset codes even in single choice, as SetTicked keeps the handler
    // quiet: preset "A,B" confirmed unchanged gives A and B here, and only the first in list order
    // is returned.
    if (!FMehrfachauswahl && codes.size() > 1)
        codes = codes.mid(0, 1);
    result = codes.join(",");
    return result;
}
