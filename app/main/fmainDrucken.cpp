// The main window's print commands: the print selection, the index card of
// the current address and the letter command "Brief/Text".
#include "addresses/reports/KVPrint.h"
#include "program/core/EngineMessages.h"
#include "addresses/reports/fPrint.h"
#include "app/main/fmain.h"
#include "documents/letters/window/fWPDBText.h"
#include "platform/ui/dialogs/PlainMessage.h"

#include <QAction>
#include <QToolButton>

#include <exception>

// Routes the print controls into three handlers, with the action and its button sharing one. The
// print dialog yields a title, and that title decides whether the letter command or a print by
// title runs. Card and letter both take their address from CurrentListAID().
void TfrmMain::ConnectDruckenCommands()
{
    connect(acPrint, &QAction::triggered, this, &TfrmMain::acPrintExecute);
    connect(btPrint, &QToolButton::clicked, this, &TfrmMain::acPrintExecute);
    connect(btKarteikarte, &QToolButton::clicked, this, &TfrmMain::btKarteikarteClick);
    connect(btDrucksachen, &QToolButton::clicked, this, &TfrmMain::btDrucksachenClick);
}

void TfrmMain::acPrintExecute()
{
    // Outlives the dialog, which is destroyed before the chosen command runs. It stays empty after
    // a cancel or an exception, and then nothing is printed.
    QString form;
    try {
        TfrmPrint dialog(this);
        if (dialog.execute())
            form = dialog.FFormular;
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    // The two e-mail actions are not connected to any work.
    const bool mail = form == "Mail an aktuelle Adresse" || form == "Serienmail an alle Adressen";
    if (form == "Textverarbeitung starten")
        btDrucksachenClick();
    else if (!form.isEmpty() && !mail)
        PrintByTitle(form);
    UpdateMainView();
}

void TfrmMain::btKarteikarteClick()
{
    const int aid = CurrentListAID();
    RunPrintCommand([aid] { PrintAddressCard(aid); });
}

void TfrmMain::btDrucksachenClick()
{
    const int aid = CurrentListAID();
    // CurrentListAID() gives -1 when no list is open or the list is empty, so the letter window is
    // opened just for an existing row.
    if (aid < 0) {
        ui::ShowPlainMessage("Bitte zunächst Adresse auswählen.");
        return;
    }
    try {
        ShowWPDBText(this, aid, -1, false, QString());
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
}
