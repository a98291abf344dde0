// The main window TfrmMain: the ribbon with the file menu, the start sheet
// (no address book open) and the data sheet with the address list, the
// status panels, and the commands that open and close an address book and
// end the program. UI thread only.
#pragma once

#include "app/main/KVGridTypeAhead.h"
#include "program/core/KVWindows.h"

#include <QIcon>
#include <QMainWindow>
#include <QStyle>

#include <functional>
#include <map>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;
class QWidget;

namespace ui {
class DataSetModel;
class Ribbon;
class RibbonToolbar;
class StatusPanels;
}

// True while the group manager exists and is shown (the address list then
// lets rows be dragged into it).
bool GroupManagerShown();
// The key of the address list's current row, -1 when there is none.
int CurrentListAID();

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* owner = nullptr);

    // Brings caption, sheets, ribbon pages, commands and status panels in
    // line with the data module: the open view while an address book's list
    // is open, else the closed view.
    void UpdateMainView();
    // A book that may only be read offers no command that writes into it:
    // marks, groups, settings, import and the bulk changes are disabled.
    void UpdateWriteCommands();
    // Category and group choices from the open address book.
    void FillSelectionLists();
    // Status panel 2 and the ribbon button "Filter" from the data module's
    // filter clause (ListFilterSet): "Filter EIN" on the dark panel and a
    // red, bold caption exactly while a clause restricts the list. The
    // main view's refresh calls it, and every command that sets or clears
    // the clause (a choice, the filter dialog, its removal, the marks,
    // opening, creating or closing a book) ends with that refresh.
    void UpdateFilterIndicator();

    // The address list: category and group choice, sorting (the sort key
    // of a sort-menu item or a column header), status panel clicks, marks,
    // the filter commands and the search.
    void cbAuswahlGruppeClick();
    void pmnuSortIDClick(const QString& sortKey);
    void dbgDatenClickCell(int column);
    void StatusBarPanelClick(int panel);
    void acMarkDSExecute();
    void acMarkDeleteExecute();
    void mnu2OnlyShowMarkedClick();
    void pmnuDeleteFilterClick();
    void mnu2DBRefreshClick();
    void btFilterClick();
    void btFilterMouseUp(Qt::MouseButton button);
    void btSuchenClick();
    // The address search with `owner`; the list then stands on the chosen
    // address, whose data sheet opens unless one is open already.
    void Suchen(QWidget* owner);
    // The data sheet of the list's current row (ribbon "Adressen", Enter,
    // Space and double-click in the grid).
    void btDatenClick();
    // Ribbon "SQL": the SQL window after the administrator check.
    void btSQLClick();
    // Moves the list to the address with that AID; false when it is not
    // in the list.
    bool LocateAID(int aid);
    // True while the data sheet runs.
    bool DatenblattOpen = false;

    // Commands.
    void btOpenClick();
    void mnuMainMenuItems1Click();   // "Adressbuch schließen"
    void btProgrammInfoClick();
    void AdvToolBarPagerHelpClick();
    void AdvToolBarButton9Click();   // "Desktopsymbol"
    void pmnuKVXInternetseiteClick(int item);
    // False when the window must stay open.
    bool FormCloseQuery();
    // "Datensicherung": the management form for a local book, the repair
    // of the server database for a network one.
    void mnuMainMenuItems2Click();
    // Menu "Formulare": the form collection to a ZIP file and back, the
    // template folder opened (after a hint when `deleteHint`).
    void pmnuEigeneFormulareExportClick();
    void pmnuEigeneFormulareImportClick();
    void pmnuFormulareBearbeitenOrdnerClick(bool deleteHint);
    // "Textverarbeitung: Dokumentvorlagen bearbeiten...": the form editor on
    // a template of the template folder's "Dokumentvorlagen".
    void pmnuDokumentvorlagenClick();
    // Ribbon "Dokumente": the document overview at the window's place.
    void btAktenClick();
    // "Textverarbeitung: Briefkopf bearbeiten...": the letterhead editor.
    void pmnuBriefkopfBearbeitenClick();
    // Ribbon "Einstellungen": the settings dialog after the administrator
    // check; the list is selected again without filter.
    void btOptionsClick();
    // Menu "Ändern", "Update Kontakttabelle": the contact table filled from
    // the addresses' contact columns.
    void pmnuKontakttabelleUpdateClick();
    // Ribbon "Gruppen": opens the group manager, or closes it when open.
    void btGruppenClick();
    // After the group manager closed: the group choice lists the groups as
    // they are now and keeps the chosen one while it exists; the list is
    // selected again (its members may have changed), without the group
    // when the chosen one is gone.
    void RefreshGroupChoice();
    // RefreshGroupChoice's work; errors go to the caller.
    void ReadGroupChoice();
    // Ribbon "Textbausteine": the text-module table window, over this window.
    void btTextbausteineClick();
    // Menu "Ändern", "Daten ändern...": search and replace after the
    // administrator check; the list is selected again.
    void pmnuDatenAendernClick();
    // Ribbon "Drucken" and file menu "&Drucken...": the print selection,
    // then the chosen report or the letter command.
    void acPrintExecute();
    // Ribbon "Karteikarte": the index card of the list's current address.
    void btKarteikarteClick();
    // Ribbon "Brief/Text": the word processor on the list's current
    // address; a message when there is none.
    void btDrucksachenClick();
    // Ribbon "Updates": the update window after the administrator check.
    void btUpdatesClick();
    // Ribbon "Fernwartung": the help window with the support contact.
    void btFernwartungClick();
    // Ribbon "Export": the address export. "Import": after the
    // administrator check the open dialog, the reader of the file's type,
    // then the list selected again without a filter.
    void btExportClick();
    void btImportClick();

    // Ribbon pages.
    enum { pageStart = 0, pageZusatz = 1, pageHilfe = 2 };

    ui::Ribbon* AdvToolBarPager = nullptr;
    ui::RibbonToolbar* tbDaten = nullptr;
    ui::RibbonToolbar* tbDrucken = nullptr;
    ui::RibbonToolbar* tbAdressbuch = nullptr;
    ui::RibbonToolbar* tbAuswahl = nullptr;
    ui::RibbonToolbar* tbAustausch = nullptr;
    ui::RibbonToolbar* tbUebersichten = nullptr;
    ui::RibbonToolbar* tbBearbeiten = nullptr;
    ui::RibbonToolbar* tbHilfen = nullptr;
    ui::RibbonToolbar* tbInstallation = nullptr;
    QToolButton* btDaten = nullptr;
    QToolButton* btGruppen = nullptr;
    QToolButton* btKarteikarte = nullptr;
    QToolButton* btPrint = nullptr;
    QToolButton* btEMail = nullptr;
    QToolButton* btDrucksachen = nullptr;
    QToolButton* btOpen = nullptr;
    QToolButton* btOptions = nullptr;
    QToolButton* btFilter = nullptr;
    QToolButton* btSuchen = nullptr;
    QToolButton* btAkten = nullptr;
    QToolButton* btExport = nullptr;
    QToolButton* btImport = nullptr;
    QToolButton* btFormulare = nullptr;
    QToolButton* btSQL = nullptr;
    QToolButton* btAendern = nullptr;
    QToolButton* btTextbausteine = nullptr;
    QToolButton* btProgrammInfo = nullptr;
    QToolButton* btHilfe = nullptr;
    QToolButton* btFernwartung = nullptr;
    QToolButton* btUpdates = nullptr;
    QToolButton* btDesktopsymbol = nullptr;
    QMenu* pmnuFormulare = nullptr;
    QMenu* pmnuAendern = nullptr;
    QMenu* pmnuHilfe = nullptr;

    QAction* mnuMainMenuItems0;   // "Adressbuch auswählen"
    QAction* mnuMainMenuItems1;   // "Adressbuch schließen"
    QAction* mnuMainMenuItems2;   // "Datensicherung"
    QAction* acPrint;             // "&Drucken..."
    QAction* mnuMainMenuItems4;   // "Beenden"

    QStackedWidget* pgc = nullptr;
    QWidget* tbsStart = nullptr;
    QWidget* tbsDaten = nullptr;
    QPushButton* btDBAuswahl = nullptr;
    QLabel* ImStartseite = nullptr;
    QWidget* pnTitle = nullptr;
    QLabel* lbProgName = nullptr;
    QComboBox* cbAuswahlGruppe = nullptr;
    QComboBox* cbAuswahlKategorie = nullptr;
    QTableView* dbgDaten = nullptr;
    ui::DataSetModel* dbgDatenModel = nullptr;
    QMenu* mnuMarkData = nullptr;
    QAction* acMarkDS;             // "Markierung setzen/entfernen"
    QAction* acMarkAll;            // "alle Einträge markieren" (always disabled)
    QAction* acMarkDelete;         // "alle Markierungen entfernen"
    QAction* mnu2OnlyShowMarked = nullptr;
    QAction* pmnuDeleteFilter = nullptr;
    QAction* mnu2DBRefresh = nullptr;
    QMenu* pmnuSort = nullptr;
    ui::StatusPanels* StatusBar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildListMenus();
    // The grid shows the list's rows again and its current record.
    void RefreshGrid();
    // Sets M0 of the current address to the SQL `value` ("(NOT M0)",
    // "TRUE", "FALSE"): through the list's cursor on a live list (the one
    // row shown again), else by statement and the list read again on that
    // address; an error is shown, and false returned. A lost server asks
    // the data module's question, and the mark is set once the book is
    // connected again.
    bool SetMarkOfCurrent(const QString& value);
    // The grid's tick on `row`: that row's address becomes the current one
    // (after the question of a lost server, found again by its number) and
    // its mark is set or removed.
    bool TickRow(int row, bool checked);
    // The filter clause and its description cleared, both lists on their
    // first item, the list selected again.
    void RemoveFilter();
    // The category and group lists keep their items and show `category`
    // and `group`, each on its first item ("<alle ...>") when empty or not
    // among them.
    void ShowSelectionChoice(const QString& category, const QString& group);
    void BuildRibbon();
    void BuildSheets();
    void BuildStatusBar();
    void ConnectDatenCommands();
    void ConnectGruppenCommands();
    void ConnectDruckenCommands();
    void ConnectHilfeCommands();

    KVGridTypeAhead typeAhead_;   // letters typed into the address grid
    void ConnectAustauschCommands();
    // The style's standard icon `which`, made once: the style reads and
    // decodes the icon's image files for every icon it makes, and the
    // status panels show the same few icons after every change of the list.
    const QIcon& StatusIcon(QStyle::StandardPixmap which);
    std::map<int, QIcon> statusIcons_;
};
