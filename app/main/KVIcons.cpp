// Ribbon button pictures of the main window.
#include "app/main/KVIcons.h"

#include "platform/ui/widgets/Icons.h"

#include <QToolButton>

// Has to run after the ribbon is built, since it finds the buttons by the object names that
// TfrmMain::BuildRibbon gives them. A renamed button needs the same change in this table.
void KVSetRibbonIcons(QWidget& ribbon)
{
    // Button (object name) and its icon's freedesktop name.
    static const struct { const char* button; const char* icon; } icons[] = {
        {"btDaten", "x-office-address-book"},     {"btGruppen", "system-users"},
        {"btKarteikarte", "x-office-contact"},     {"btPrint", "document-print"},
        {"btEMail", "mail-send"},                  {"btDrucksachen", "document-edit"},
        {"btOpen", "document-open"},               {"btOptions", "configure"},
        {"btFilter", "view-filter"},               {"btSuchen", "edit-find"},
        {"btAkten", "folder-documents"},           {"btExport", "document-export"},
        {"btImport", "document-import"},           {"btFormulare", "document-properties"},
        {"btSQL", "server-database"},              {"btAendern", "document-edit-sign"},
        {"btTextbausteine", "insert-text"},        {"btProgrammInfo", "help-about"},
        {"btHilfe", "help-contents"},              {"btFernwartung", "network-connect"},
        {"btUpdates", "system-software-update"},   {"AdvToolBarButton9", "user-desktop"},
    };
    for (const auto& entry : icons) {
        // The search goes through all levels below the ribbon, so the toolbars in between do not
        // matter.
        auto* button = ribbon.findChild<QToolButton*>(entry.button);
        // A name without a button is passed over silently, so a misspelt entry shows only as a
        // missing picture.
        if (!button)
            continue;
        button->setIcon(ui::ThemeIcon(entry.icon));
        button->setIconSize(QSize(32, 32));
    }
}
