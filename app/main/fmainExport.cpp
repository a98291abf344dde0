// The main window's exchange commands: "Export" hands over to the address
// export; "Import" checks the rights, asks for the file, runs the reader of
// its type and selects the list again.
#include "addresses/exchange/DBExchange.h"
#include "addresses/exchange/DBExport.h"
#include "addresses/exchange/DBImport.h"
#include "app/main/fmain.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"

#include <QFileInfo>
#include <QToolButton>
#include <exception>

void TfrmMain::ConnectAustauschCommands()
{
    connect(btExport, &QToolButton::clicked, this, &TfrmMain::btExportClick);
    connect(btImport, &QToolButton::clicked, this, &TfrmMain::btImportClick);
}

void TfrmMain::btExportClick()
{
    try {
        ExportAddresses();
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage(UserErrorText(e));
    }
}

void TfrmMain::btImportClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    if (KVProg->ReadOnly) {
        ui::ShowPlainMessage("Die Datenbank ist schreibgeschützt. Veränderungen sind zur Zeit nicht möglich.");
        return;
    }
    ui::FileChooserOptions options;
    options.title = "Adressbuchdatei auswählen...";
    options.folder = ExchangeOpenFolder;
    options.fileName = "*.db";
    options.filter = "KVX Adressbuchdatei|*.db|KVX Datendatei|*.kvxdat;*.qvdat|Exceldatei|*.xls|XML-Datendatei|*.xml|"
                     "TXT/CSV-Datendatei|*.txt;*.csv|dBase-Datei|*.dbf";
    options.filterIndex = 1;
    const QString file = ui::ChooseOpenFile(this, options);
    if (!file.isEmpty())
        ExchangeOpenFolder = QFileInfo(file).absolutePath();
    try {
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            // The wait cursor from the moment the file is chosen: the main
            // window is painted again where the file dialog was before the
            // first byte is read, and the progress box follows once the
            // addresses are counted.
            ui::LongStep step;
            const QString extension = "." + QFileInfo(file).suffix().toUpper();
            if (extension == ".DB" || extension == ".KVXDAT" || extension == ".QVDAT")
                ImportAddressesSQLite(file);
            else if (extension == ".XML")
                ImportAddressesXML(file);
            else if (extension == ".TXT" || extension == ".CSV")
                ImportAddressesCSV(file);
            else if (extension == ".DBF")
                ImportAddressesDBF(file);
            else if (extension == ".XLS")
                ImportAddressesXLS(file);
        }
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage(UserErrorText(e));
    }
    KVProg->HideWaitInfo();
    try {
        ui::LongStep step;
        ClearListFilter();
        FillSelectionLists();
        dmData->DataSelect();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    UpdateMainView();
}
