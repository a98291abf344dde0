// The main window's commands of the page "Hilfe": the update window and the
// help window with the support contact.
#include "app/main/fmain.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/dialogs/fHilfeFernwartung.h"
#include "program/dialogs/fUpdates.h"

#include <QToolButton>

#include <exception>

// Connects the update and help buttons to handlers that each run one dialog and report its
// exceptions. Just the update window asks for the admin password first and refreshes the main
// window afterwards.
void TfrmMain::ConnectHilfeCommands()
{
    connect(btUpdates, &QToolButton::clicked, this, &TfrmMain::btUpdatesClick);
    connect(btFernwartung, &QToolButton::clicked, this, &TfrmMain::btFernwartungClick);
}

void TfrmMain::btUpdatesClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    try {
        // Lives inside the try, so the window is already destroyed when the catch shows its
        // message.
        TfrmUpdates form(this);
        form.execute();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    UpdateMainView();
}

void TfrmMain::btFernwartungClick()
{
    try {
        TfrmHilfeFernwartung form(this);
        form.execute();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}
