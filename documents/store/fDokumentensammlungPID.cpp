// Word-processor texts of one address.
#include "documents/store/fDokumentensammlungPID.h"

#include "documents/store/DocTypeIcons.h"
#include "documents/store/KVDokument.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/EngineMessages.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

// Lets the user pick one stored word-processor text of a single address and returns its id. The
// constructor only builds and wires the widgets; execute stores the address number, has FillList
// read the rows from the database and then runs the dialog. Opening and deleting both go through
// SelectedID, which reads the id back from the hidden first column of the current row, so FillList
// has to keep that column filled. A successful deletion reloads the grid and sets MDokChanged,
// which the caller can query after execute.
TfrmDokumentensammlungPID::TfrmDokumentensammlungPID(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("TfrmDokumentensammlungPID");
    lbTitel = new QLabel(this);
    lbTitel->setObjectName("lbTitel");
    ui::SetBold(lbTitel);
    sgDokumente = new QTableWidget(0, 5, this);
    sgDokumente->setObjectName("sgDokumente");
    sgDokumente->setHorizontalHeaderLabels({"ID", "Typ", "Datum", "Eintrag", "Kategorie"});
    sgDokumente->verticalHeader()->hide();
    sgDokumente->verticalHeader()->setDefaultSectionSize(25);
    sgDokumente->horizontalHeader()->setDefaultSectionSize(50);
    sgDokumente->horizontalHeader()->setStretchLastSection(false);
    sgDokumente->setColumnWidth(4, 100);
    sgDokumente->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgDokumente->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDokumente->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDokumente->setShowGrid(true);
    sgDokumente->setGridStyle(Qt::SolidLine);
    btAkteDelete = new QPushButton("Löschen", this);
    btAkteDelete->setObjectName("btAkteDelete");
    btAkteDelete->setToolTip("ausgewähltes Dokument löschen");
    btAkteDelete->setAutoDefault(false);
    btOK = new QPushButton(" Öffnen", this);
    btOK->setObjectName("btOK");
    btOK->setToolTip("ausgewähltes Dokument öffnen");
    btOK->setAutoDefault(false);
    btCancel = new QPushButton("Abbrechen", this);
    btCancel->setObjectName("btCancel");
    btCancel->setToolTip("Fenster schließen");
    // The other two buttons have autoDefault switched off, so the focus cannot make one of them
    // the default and Enter stays tied to cancelling.
    btCancel->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btAkteDelete);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitel);
    layout->addWidget(sgDokumente, 1);
    layout->addLayout(buttons);
    resize(560, 380);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sgDokumente, &QTableWidget::cellDoubleClicked, this, [this](int, int) { accept(); });
    connect(btAkteDelete, &QPushButton::clicked, this, [this] {
        if (KVDokumente->DeleteID(SelectedID(), false)) {
            MDokChanged = true;
            FillList();
        }
    });
}

std::int32_t TfrmDokumentensammlungPID::execute(std::int32_t aPID, const QString& aTitel)
{
    lbTitel->setText(" " + aTitel);
    // Both results are reset on each call; otherwise a second execute on the same object would
    // still report the deletion or choice of the run before.
    MDokChanged = false;
    FPID = aPID;
    FDocID = -1;
    FillList();
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return -1;
    // Can still be -1 after accepting, namely when the grid holds just the blank row of an empty
    // list.
    FDocID = SelectedID();
    return FDocID;
}

// Gives -1 for no current row, for a row without an id cell and for text that is not a number, so
// callers need a single test.
std::int32_t TfrmDokumentensammlungPID::SelectedID() const
{
    const int row = sgDokumente->currentRow();
    const QTableWidgetItem* item = row >= 0 ? sgDokumente->item(row, 0) : nullptr;
    bool ok = false;
    const int id = item ? item->text().toInt(&ok) : -1;
    return ok ? id : -1;
}

void TfrmDokumentensammlungPID::FillList()
{
    sgDokumente->setUpdatesEnabled(false);
    sgDokumente->setColumnHidden(0, true);
    sgDokumente->setColumnHidden(1, true);
    sgDokumente->setRowCount(0);
    // The query object is shared through dmData, so it is closed before the new statement is set
    // and again on the success and the error path.
    TQUELDAQuery& q = *dmData->Qy;
    try {
        q.Close();
        KVQuerySetSQL(q, "SELECT d.ID, d.PID, d.DatumE, d.Bezeichnung, d.Typ, d.Kategorie\nFROM dokumente d\n"
                         "WHERE (d.PID=:PID)\nAND (d.Typ=:DocTyp)\nORDER BY DatumE DESC");
        KVQueryParam(q, "PID")->SetAsInteger(FPID);
        KVQueryParam(q, "DocTyp")->SetAsString("PMD");
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            const int row = sgDokumente->rowCount();
            sgDokumente->insertRow(row);
            const QString typ = QString::fromStdString(q.FieldByName("Typ")->AsString());
            const data::TField* datum = q.FieldByName("DatumE");
            auto* date = new QTableWidgetItem(datum->IsNull() ? QString()
                                                              : DateToText("dd.mm.yyyy", datum->AsDateTime()));
            date->setIcon(DocTypeIcon(typ));
            sgDokumente->setItem(row, 0, new QTableWidgetItem(QString::number(q.FieldByName("ID")->AsInteger())));
            sgDokumente->setItem(row, 1, new QTableWidgetItem(typ));
            sgDokumente->setItem(row, 2, date);
            sgDokumente->setItem(row, 3,
                                 new QTableWidgetItem(QString::fromStdString(q.FieldByName("Bezeichnung")->AsString())));
            sgDokumente->setItem(row, 4,
                                 new QTableWidgetItem(QString::fromStdString(q.FieldByName("Kategorie")->AsString())));
        }
        q.Close();
    } catch (const std::exception& e) {
        // Rows read before the error stay in the grid. The code then runs on to the end, which
        // matters because painting has to be switched on again there.
        q.Close();
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    // The blank row has no items, so SelectedID gives -1 for it.
    if (sgDokumente->rowCount() == 0)
        sgDokumente->insertRow(0);
    sgDokumente->setColumnWidth(2, 170);
    sgDokumente->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    // Columns 0 and 1 are hidden, so the current cell goes into the first visible one. Row 0 is
    // the newest document because of the descending sort.
    sgDokumente->setCurrentCell(0, 2);
    sgDokumente->setUpdatesEnabled(true);
    sgDokumente->setFocus();
}
