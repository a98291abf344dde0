// Main window: the settings dialog and the contact-table update, each with
// the refresh that follows it.
#include "app/main/fmain.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/settings/fEinstellungen.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <exception>

// Hooks up the options button and one menu entry, both working on the shared data module. The
// entry is found by its caption, so a changed caption leaves it unconnected without any error.
// Exceptions raised by the dialog, the reload or the table update end in a message box.
void TfrmMain::ConnectDatenCommands()
{
    connect(btOptions, &QToolButton::clicked, this, &TfrmMain::btOptionsClick);
    for (QAction* action : pmnuAendern->actions())
        if (action->text() == "Update Kontakttabelle") {
            action->setObjectName("pmnuKontakttabelleUpdate");
            connect(action, &QAction::triggered, this, &TfrmMain::pmnuKontakttabelleUpdateClick);
        }
}

void TfrmMain::btOptionsClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    try {
        DLGEinstellungen(this, QString());
        // Created after the dialog has closed, so the wait cursor covers just the reload, and it
        // is gone before the catch shows its message.
        ui::LongStep step;
        ClearListFilter();
        FillSelectionLists();
        dmData->DataSelect();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    UpdateMainView();
}

void TfrmMain::pmnuKontakttabelleUpdateClick()
{
    KVProg->ShowWaitInfo("Update wird ausgeführt");
    try {
        // A negative count ends the command without a success message; 0 still reports "0
        // Adressen", 1 gives "1 Adresse".
        const int count = dmData->DBKontaktabelleUpdate();
        KVProg->HideWaitInfo();
        if (count >= 0)
            ShowMessageBox(this, "Update ausgeführt",
                           "Die Kontakttabelle ist auf dem neuesten Stand: Telefon, Fax, E-Mail und Internet von " +
                               QString::number(count) + (count == 1 ? " Adresse" : " Adressen") +
                               " wurden übernommen.",
                           "I");
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ShowMessageBox(this, "Fehler KTB 1", UserErrorText(e), "W", "signal");
    }
}
