// Address picker.
#include "documents/store/fAuswahlPID.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "program/data/Data.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// Lets the user pick an address by moving the current record of the data module's list. The
// constructor builds a table with one column and no data; execute binds it to the list on every
// call, then shows it. The button and a double click both end in accept, and the choice itself is
// not returned but read from the list.
TfrmAuswahlPID::TfrmAuswahlPID(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("TfrmAuswahlPID");
    model_ = new ui::DataSetModel(this);
    model_->SetColumns({{"ID", "Adresse auswählen", 250}});
    sgDaten = new QTableView(this);
    sgDaten->setObjectName("sgDaten");
    sgDaten->setModel(model_);
    sgDaten->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgDaten->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDaten->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDaten->verticalHeader()->hide();
    sgDaten->horizontalHeader()->setStretchLastSection(true);
    btOK = new QPushButton("Auswählen", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(sgDaten, 1);
    layout->addWidget(btOK);
    resize(300, 400);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(sgDaten, &QTableView::doubleClicked, this, [this](const QModelIndex&) { accept(); });
}

bool TfrmAuswahlPID::execute()
{
    // Without a data module the model gets no data set.
    model_->SetDataSet(dmData ? dmData->ListDataSet() : nullptr);
    model_->Refresh();
    // The table is tied to the data set first, then set to its current row, so the dialog opens on
    // the address already chosen.
    ui::FollowDataSet(*sgDaten, *model_);
    ui::SelectCurrentRow(*sgDaten, *model_);
    return ui::ExecDialog(*this) == QDialog::Accepted;
}
