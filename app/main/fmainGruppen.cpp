// The main window's group commands: the group manager beside the window,
// dragging addresses from the list into it, and "Daten ändern...".
#include "addresses/groups/fGruppen.h"
#include "app/main/fmain.h"
#include "platform/data/DataSet.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/dialogs/fDLGSuchenErsetzenDB.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTableView>
#include <QToolButton>

#include <exception>

namespace {

// Starts a drag of the list's current address when the left button moves
// far enough while the group manager is shown.
class AddressDragStarter : public QObject {
public:
    AddressDragStarter(QTableView* grid) : QObject(grid), grid_(grid) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                pressed_ = e->position().toPoint();
        } else if (event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            if ((e->buttons() & Qt::LeftButton) && GroupManagerShown() &&
                (e->position().toPoint() - pressed_).manhattanLength() >= QApplication::startDragDistance()) {
                auto* drag = new QDrag(grid_);
                auto* mime = new QMimeData;
                mime->setData("application/x-kvx-address", QByteArray::number(CurrentListAID()));
                drag->setMimeData(mime);
                drag->exec(Qt::CopyAction);
                return true;
            }
        }
        return false;
    }

private:
    QTableView* grid_;
    QPoint pressed_;
};

} // namespace

bool GroupManagerShown()
{
    return frmGruppen && frmGruppen->isVisible();
}

int CurrentListAID()
{
    data::TDataSet* list = dmData ? dmData->ListDataSet() : nullptr;
    if (!list || !list->Active() || list->IsEmpty())
        return -1;
    return list->FieldByName(dmData->DataField_ID.toStdString())->AsInteger();
}

void TfrmMain::ConnectGruppenCommands()
{
    connect(btGruppen, &QToolButton::clicked, this, &TfrmMain::btGruppenClick);
    for (QAction* action : pmnuAendern->actions())
        if (action->text() == "Daten ändern...") {
            action->setObjectName("pmnuDatenAendern");
            connect(action, &QAction::triggered, this, &TfrmMain::pmnuDatenAendernClick);
        }
    dbgDaten->viewport()->installEventFilter(new AddressDragStarter(dbgDaten));
}

void TfrmMain::btGruppenClick()
{
    if (frmGruppen) {
        frmGruppen->close();
        return;
    }
    // A lost server asks the one question; once the book is connected
    // again the manager opens on the new session.
    for (bool again = true; again;) {
        again = false;
        try {
            frmGruppen = new TfrmGruppen(this, dbgDaten, &CurrentListAID);
            // Closing (not destroying with this window) brings the group
            // choice up to date.
            connect(frmGruppen, &QDialog::finished, this, &TfrmMain::RefreshGroupChoice);
            frmGruppen->Execute();
        } catch (const std::exception& e) {
            delete frmGruppen;
            if (!dmData->ConnectionLost(e, this))
                ui::ShowPlainMessage(UserErrorText(e));
            else
                again = KVProg->DBOpen;
        }
    }
}

void TfrmMain::RefreshGroupChoice()
{
    // A lost server asks the one question; once the book is connected
    // again the choice is read on the new session.
    for (;;) {
        try {
            ReadGroupChoice();
            return;
        } catch (const std::exception& e) {
            if (!dmData->ConnectionLost(e, this)) {
                ui::ShowPlainMessage(UserErrorText(e));
                return;
            }
        }
    }
}

void TfrmMain::ReadGroupChoice()
{
    if (!KVProg->DBOpen)
        return;
    const QString chosen = cbAuswahlGruppe->currentIndex() > 0 ? cbAuswahlGruppe->currentText() : QString();
    QStringList groups;
    LoadDistinctValues("PGruppen", "Bezeichnung", groups, "<alle Gruppen>", false);
    cbAuswahlGruppe->clear();
    cbAuswahlGruppe->addItems(groups);
    const qsizetype at = chosen.isEmpty() ? 0 : groups.indexOf(chosen);
    cbAuswahlGruppe->setCurrentIndex(at > 0 ? int(at) : 0);
    if (chosen.isEmpty())
        return;
    if (at > 0) {
        dmData->DataSelect();
        UpdateMainView();
    } else {
        cbAuswahlGruppeClick();
    }
}

void TfrmMain::pmnuDatenAendernClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    try {
        TfrmDLGSuchenErsetzenDB dialog(this);
        dialog.Execute(QString());
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    dmData->DataSelect();
    UpdateMainView();
}
