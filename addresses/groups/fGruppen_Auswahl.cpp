// The group picker.
#include "addresses/groups/fGruppen_Auswahl.h"

#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Lets the user pick one group from PGruppen and hands back its ID. Execute refills the list, runs
// the dialog modally and then reads the ID that FillGroupList stored in the chosen item under
// Qt::UserRole. A click on an item enables the select button, while a double click accepts at
// once. The list is read through the data module's query QYAuswahl, which is closed before and
// after each use.
TfrmGruppen_Auswahl::TfrmGruppen_Auswahl(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmGruppen_Auswahl");
    setWindowTitle("Gruppe auswählen");
    lbGruppenliste = new QListWidget(this);
    lbGruppenliste->setObjectName("lbGruppenliste");
    btnSelect = new QPushButton("Auswählen", this);
    btnSelect->setObjectName("btnSelect");
    btnSelect->setEnabled(false);
    btnSelect->setDefault(true);
    btnCancel = new QPushButton("Abbrechen", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSelect);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbGruppenliste, 1);
    layout->addLayout(buttons);
    resize(320, 380);
    connect(lbGruppenliste, &QListWidget::itemClicked, this,
            [this] { btnSelect->setEnabled(lbGruppenliste->currentItem() != nullptr); });
    connect(lbGruppenliste, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(btnSelect, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmGruppen_Auswahl::FillGroupList()
{
    lbGruppenliste->clear();
    TQUELDAQuery& q = *dmData->QYAuswahl;
    try {
        q.Close();
        KVQuerySetSQL(q, "SELECT ID, Bezeichnung FROM PGruppen ORDER BY Bezeichnung");
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            const QString name = QString::fromStdString(q.FieldByName("Bezeichnung")->AsString());
            // A group without a designation gets no item, so it cannot be chosen here.
            if (name.isEmpty())
                continue;
            auto* item = new QListWidgetItem(name, lbGruppenliste);
            item->setData(Qt::UserRole, q.FieldByName("ID")->AsInteger());
        }
        q.Close();
    } catch (...) {
        // Closes the query on the error path too, then passes the error on; items added before it
        // stay in the list.
        q.Close();
        throw;
    }
}

std::int32_t TfrmGruppen_Auswahl::Execute()
{
    FillGroupList();
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return -1;
    const QListWidgetItem* item = lbGruppenliste->currentItem();
    // A current item that is not selected counts as no choice, so accepting then gives -1 as a
    // cancel does.
    if (!item || !item->isSelected())
        return -1;
    bool ok = false;
    const int id = item->data(Qt::UserRole).toInt(&ok);
    return ok ? id : -1;
}
