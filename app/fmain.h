// The main window TfrmMain: the ribbon with the file menu, the start sheet
// (no address book open) and the data sheet with the address list, the
// status panels, and the commands that open and close an address book and
// end the program. UI thread only.
#pragma once

#include <QMainWindow>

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

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* owner = nullptr);

    // Brings caption, sheets, ribbon pages, commands and status panels in
    // line with the data module: the open view while an address book's list
    // is open, else the closed view.
    void UpdateMainView();
    // Category and group choices from the open address book.
    void FillSelectionLists();

    // Commands.
    void btOpenClick();
    void mnuMainMenuItems1Click();   // "Adressbuch schließen"
    void btProgrammInfoClick();
    void AdvToolBarPagerHelpClick();
    void AdvToolBarButton9Click();   // "Desktopsymbol"
    void pmnuKVXInternetseiteClick(int item);
    // False when the window must stay open.
    bool FormCloseQuery();

    // Ribbon pages.
    enum { pageStart = 0, pageZusatz = 1, pageHilfe = 2 };

    ui::Ribbon* AdvToolBarPager;
    ui::RibbonToolbar* tbDaten;
    ui::RibbonToolbar* tbDrucken;
    ui::RibbonToolbar* tbAdressbuch;
    ui::RibbonToolbar* tbAuswahl;
    ui::RibbonToolbar* tbAustausch;
    ui::RibbonToolbar* tbUebersichten;
    ui::RibbonToolbar* tbBearbeiten;
    ui::RibbonToolbar* tbHilfen;
    ui::RibbonToolbar* tbInstallation;
    QToolButton* btDaten;
    QToolButton* btGruppen;
    QToolButton* btKarteikarte;
    QToolButton* btPrint;
    QToolButton* btEMail;
    QToolButton* btDrucksachen;
    QToolButton* btOpen;
    QToolButton* btOptions;
    QToolButton* btFilter;
    QToolButton* btSuchen;
    QToolButton* btAkten;
    QToolButton* btExport;
    QToolButton* btImport;
    QToolButton* btFormulare;
    QToolButton* btSQL;
    QToolButton* btAendern;
    QToolButton* btTextbausteine;
    QToolButton* btProgrammInfo;
    QToolButton* btHilfe;
    QToolButton* btFernwartung;
    QToolButton* btUpdates;
    QToolButton* btDesktopsymbol;
    QMenu* pmnuFormulare;
    QMenu* pmnuAendern;
    QMenu* pmnuHilfe;

    QAction* mnuMainMenuItems0;   // "Adressbuch auswählen"
    QAction* mnuMainMenuItems1;   // "Adressbuch schließen"
    QAction* mnuMainMenuItems2;   // "Datensicherung"
    QAction* acPrint;             // "&Drucken..."
    QAction* mnuMainMenuItems4;   // "Beenden"

    QStackedWidget* pgc;
    QWidget* tbsStart;
    QWidget* tbsDaten;
    QPushButton* btDBAuswahl;
    QLabel* ImStartseite;
    QWidget* pnTitle;
    QLabel* lbProgName;
    QComboBox* cbAuswahlGruppe;
    QComboBox* cbAuswahlKategorie;
    QTableView* dbgDaten;
    ui::DataSetModel* dbgDatenModel;
    ui::StatusPanels* StatusBar;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildRibbon();
    void BuildSheets();
    void BuildStatusBar();
};
