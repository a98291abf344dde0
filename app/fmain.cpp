// Main window: layout, view refresh, opening and closing, program end.
#include "app/fmain.h"

#include "app/Data.h"
#include "app/KVDB.h"
#include "app/KVProg.h"
#include "app/KVText.h"
#include "app/Progini.h"
#include "platform/ui/DataSetModel.h"
#include "platform/ui/Ribbon.h"
#include "platform/ui/StatusPanels.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The maker's web addresses behind the help menu.
const char* const kMainWebSite = "https://www.vantu-software.example/";
const char* const kMainHelpSite = "https://www.vantu-software.example/hilfe/";
const char* const kMainManual = "https://www.vantu-software.example/download/kvx-adressbuch-anleitung.pdf";

} // namespace

// The three Build methods must run before FormCreate, because FormCreate calls UpdateMainView,
// which uses the ribbon, the sheets, the grid model and the status panels without checking that
// they exist. The member pointers have no initial value until then.
TfrmMain::TfrmMain(QWidget* owner) : QMainWindow(owner)
{
    setObjectName("frmMain");
    BuildRibbon();
    BuildSheets();
    BuildStatusBar();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(AdvToolBarPager);
    // The stretch factor gives the sheets the height left over by the ribbon.
    layout->addWidget(pgc, 1);
    setCentralWidget(central);
    setMinimumSize(740, 350);
    resize(822, 514);
    FormCreate();
}

// Pages are addressed elsewhere by the constants pageStart, pageZusatz and pageHilfe, so they have
// to be added in exactly that order: Start, Zusatzfunktionen, Hilfe. A page inserted between them
// needs a matching change to the enum in the header.
void TfrmMain::BuildRibbon()
{
    AdvToolBarPager = new ui::Ribbon(this);
    AdvToolBarPager->setObjectName("AdvToolBarPager");
    QMenu* file = AdvToolBarPager->FileMenu();
    mnuMainMenuItems0 = file->addAction("Adressbuch auswählen");
    mnuMainMenuItems0->setObjectName("mnuMainMenuItems0");
    file->addSeparator();
    mnuMainMenuItems1 = file->addAction("Adressbuch schließen");
    mnuMainMenuItems1->setObjectName("mnuMainMenuItems1");
    mnuMainMenuItems2 = file->addAction("Datensicherung");
    mnuMainMenuItems2->setObjectName("mnuMainMenuItems2");
    file->addSeparator();
    acPrint = file->addAction("&Drucken...");
    acPrint->setObjectName("acPrint");
    acPrint->setToolTip("Listen und Formulare drucken");
    mnuMainMenuItems4 = file->addAction("Beenden");
    mnuMainMenuItems4->setObjectName("mnuMainMenuItems4");
    connect(mnuMainMenuItems0, &QAction::triggered, this, &TfrmMain::btOpenClick);
    connect(mnuMainMenuItems1, &QAction::triggered, this, &TfrmMain::mnuMainMenuItems1Click);
    // Ending by menu goes through QWidget::close and so through closeEvent and FormCloseQuery, the
    // same path as closing the window by its frame.
    connect(mnuMainMenuItems4, &QAction::triggered, this, &QWidget::close);

    auto& r = *AdvToolBarPager;
    const int start = r.AddPage("Start", "AdvToolBarPagerStart");
    tbDaten = r.AddToolbar(start, "Daten", "tbDaten");
    btDaten = tbDaten->AddButton("Adressen", "btDaten", "Adresse eingeben oder Anzeigen");
    btGruppen = tbDaten->AddButton("Gruppen", "btGruppen");
    btKarteikarte = tbDaten->AddButton("Karteikarte", "btKarteikarte", "Karteikarte zur ausgewählten Adresse anzeigen");
    tbDrucken = r.AddToolbar(start, "Drucken", "tbDrucken");
    btPrint = tbDrucken->AddButton("Drucken", "btPrint", "Listen und Formulare drucken");
    btEMail = tbDrucken->AddButton("E-Mail", "btEMail");
    btEMail->setVisible(false);
    btDrucksachen = tbDrucken->AddButton("Brief/Text", "btDrucksachen");
    tbAdressbuch = r.AddToolbar(start, "Adressbuch", "tbAdressbuch");
    btOpen = tbAdressbuch->AddButton("Öffnen", "btOpen");
    btOptions = tbAdressbuch->AddButton("Einstellungen", "btOptions");
    tbAuswahl = r.AddToolbar(start, "Auswahl", "tbAuswahl");
    btFilter = tbAuswahl->AddButton("Filter", "btFilter");
    btSuchen = tbAuswahl->AddButton("Suchen", "btSuchen");
    btAkten = tbAuswahl->AddButton("Dokumente", "btAkten");

    const int zusatz = r.AddPage("Zusatzfunktionen", "AdvToolBarPagerZusatz");
    tbAustausch = r.AddToolbar(zusatz, "Austausch", "tbAustausch");
    btExport = tbAustausch->AddButton("Export", "btExport");
    btImport = tbAustausch->AddButton("Import", "btImport");
    tbUebersichten = r.AddToolbar(zusatz, "Übersichten", "tbUebersichten");
    // UpdateMainView hides this toolbar again whenever it builds the open view, so showing it
    // takes a change in both places.
    tbUebersichten->setVisible(false);
    tbBearbeiten = r.AddToolbar(zusatz, "Bearbeiten", "tbBearbeiten");
    pmnuFormulare = new QMenu(this);
    pmnuFormulare->setObjectName("pmnuFormulare");
    pmnuFormulare->addAction("Textverarbeitung: Dokumentvorlagen bearbeiten...");
    pmnuFormulare->addAction("Textverarbeitung: Briefkopf bearbeiten...");
    pmnuFormulare->addSeparator();
    pmnuFormulare->addAction("Formularsammlung sichern...");
    pmnuFormulare->addAction("Formularsammlung einlesen...");
    pmnuFormulare->addAction("Formularordner öffnen");
    pmnuFormulare->addAction("Formulare löschen");
    btFormulare = tbBearbeiten->AddButton("Formulare", "btFormulare", "Listen und Formulare bearbeiten", pmnuFormulare);
    btSQL = tbBearbeiten->AddButton("SQL", "btSQL");
    // Starts disabled; the F6 action set up in FormCreate switches it on and off.
    btSQL->setEnabled(false);
    pmnuAendern = new QMenu(this);
    pmnuAendern->setObjectName("pmnuAendern");
    pmnuAendern->addAction("Daten ändern...");
    pmnuAendern->addAction("Update Kontakttabelle");
    btAendern = tbBearbeiten->AddButton("Ändern", "btAendern", QString(), pmnuAendern);
    btTextbausteine = tbBearbeiten->AddButton("Textbausteine", "btTextbausteine");

    const int hilfe = r.AddPage("Hilfe", "AdvToolBarPagerHilfe");
    tbHilfen = r.AddToolbar(hilfe, "Hilfen zum Programm", "tbHilfen");
    btProgrammInfo = tbHilfen->AddButton("Programminfo", "btProgrammInfo");
    pmnuHilfe = new QMenu(this);
    pmnuHilfe->setObjectName("pmnuHilfe");
    QAction* site = pmnuHilfe->addAction("Vantu Software Internetseite...");
    QAction* help = pmnuHilfe->addAction("Vantu Software Hilfe-Seite...");
    pmnuHilfe->addSeparator();
    QAction* remote = pmnuHilfe->addAction("Hilfe per Fernwartung...");
    remote->setVisible(false);
    QAction* manual = pmnuHilfe->addAction("Anleitung herunterladen...");
    manual->setVisible(false);
    btHilfe = tbHilfen->AddButton("Hilfe", "btHilfe", QString(), pmnuHilfe);
    btFernwartung = tbHilfen->AddButton("Fernwartung", "btFernwartung");
    tbInstallation = r.AddToolbar(hilfe, "Installation", "tbInstallation");
    btUpdates = tbInstallation->AddButton("Updates", "btUpdates", "Softwareupdates installieren");
    // The object name differs from the member name. KVSetRibbonIcons looks the button up as
    // "AdvToolBarButton9", so the two have to be changed together.
    btDesktopsymbol = tbInstallation->AddButton("Desktopsymbol", "AdvToolBarButton9", "Programmsymbol auf Desktop anlegen");

    connect(btOpen, &QToolButton::clicked, this, &TfrmMain::btOpenClick);
    connect(btProgrammInfo, &QToolButton::clicked, this, &TfrmMain::btProgrammInfoClick);
    connect(r.HelpButton(), &QToolButton::clicked, this, &TfrmMain::AdvToolBarPagerHelpClick);
    connect(btDesktopsymbol, &QToolButton::clicked, this, &TfrmMain::AdvToolBarButton9Click);
    // The number passed on selects the address in pmnuKVXInternetseiteClick: 0 is the main site, 1
    // the help site, 2 the manual.
    connect(site, &QAction::triggered, this, [this] { pmnuKVXInternetseiteClick(0); });
    connect(help, &QAction::triggered, this, [this] { pmnuKVXInternetseiteClick(1); });
    connect(manual, &QAction::triggered, this, [this] { pmnuKVXInternetseiteClick(2); });
}

// Builds the two sheets of the stack, of which one is visible at a time: tbsStart while no list is
// open and tbsDaten while one is. UpdateMainView does the switching, always by widget and not by
// index, so the order in the stack does not matter.
void TfrmMain::BuildSheets()
{
    pgc = new QStackedWidget(this);
    pgc->setObjectName("pgc");

    tbsStart = new QWidget(pgc);
    tbsStart->setObjectName("tbsStart");
    btDBAuswahl = new QPushButton("  Adressbuch auswählen", tbsStart);
    btDBAuswahl->setObjectName("btDBAuswahl");
    btDBAuswahl->setMinimumHeight(40);
    ImStartseite = new QLabel(tbsStart);
    ImStartseite->setObjectName("ImStartseite");
    ImStartseite->setPixmap(QPixmap(":/icons/program.png"));
    ImStartseite->setAlignment(Qt::AlignCenter);
    ImStartseite->setCursor(Qt::PointingHandCursor);
    ImStartseite->installEventFilter(this);   // a click opens, as the button does
    auto* start = new QVBoxLayout(tbsStart);
    // Equal stretches above and below keep picture and button in the vertical middle of the sheet.
    start->addStretch(1);
    start->addWidget(ImStartseite, 0, Qt::AlignCenter);
    start->addWidget(btDBAuswahl, 0, Qt::AlignCenter);
    start->addStretch(1);
    pgc->addWidget(tbsStart);
    connect(btDBAuswahl, &QPushButton::clicked, this, &TfrmMain::btOpenClick);

    tbsDaten = new QWidget(pgc);
    tbsDaten->setObjectName("tbsDaten");
    pnTitle = new QWidget(tbsDaten);
    pnTitle->setObjectName("pnTitle");
    lbProgName = new QLabel(pnTitle);
    lbProgName->setObjectName("lbProgName");
    auto* label = new QLabel("Kategorie / Gruppe", pnTitle);
    cbAuswahlGruppe = new QComboBox(pnTitle);
    cbAuswahlGruppe->setObjectName("cbAuswahlGruppe");
    cbAuswahlGruppe->setToolTip("Nur Mitglieder der ausgewählten Gruppe anzeigen");
    cbAuswahlKategorie = new QComboBox(pnTitle);
    cbAuswahlKategorie->setObjectName("cbAuswahlKategorie");
    cbAuswahlKategorie->setToolTip("Nur Adressen der ausgewählten Kategorie und Gruppe anzeigen");
    auto* title = new QHBoxLayout(pnTitle);
    title->addWidget(lbProgName, 1);
    title->addWidget(label);
    title->addWidget(cbAuswahlKategorie);
    title->addWidget(cbAuswahlGruppe);
    dbgDaten = new QTableView(tbsDaten);
    dbgDaten->setObjectName("dbgDaten");
    dbgDaten->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgDaten->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgDaten->verticalHeader()->setVisible(false);
    dbgDatenModel = new ui::DataSetModel(dbgDaten);
    // The order of the entries fixes the column numbers used below: 0 is M0, 1 is ID, up to 5 for
    // AID. The ID column, titled "Bezeichnung", is also the one KVGridTypeAhead searches by
    // default.
    dbgDatenModel->SetColumns({{"M0", "M", 30, true},
                               {"ID", "Bezeichnung", 309, false},
                               {"PLZ", "PLZ", 68, false},
                               {"Ort", QString(), 192, false},
                               {"Kategorie", QString(), 163, false},
                               {"AID", "Nr", 48, false}});
    dbgDaten->setModel(dbgDatenModel);
    // Widths can be set only after setModel, because the header has no sections before the view
    // knows its columns.
    for (int c = 0; c < int(dbgDatenModel->Columns().size()); ++c)
        dbgDaten->setColumnWidth(c, dbgDatenModel->Columns()[std::size_t(c)].Width);
    // Column 1, "Bezeichnung", takes up the spare width of the grid. In this mode the header sets
    // its size, so the 309 from the column list does not hold for it. Moving the column means
    // changing this number.
    dbgDaten->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    auto* sheet = new QVBoxLayout(tbsDaten);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->addWidget(pnTitle);
    sheet->addWidget(dbgDaten, 1);
    pgc->addWidget(tbsDaten);
}

// UpdateMainView fills the panels by position: 0 date, 1 number of entries, 2 filter, 3 sort
// order, 4 local or network database. Adding a panel in between shifts those numbers.
void TfrmMain::BuildStatusBar()
{
    StatusBar = new ui::StatusPanels(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->AddPanel(80, Qt::AlignCenter);
    StatusBar->AddPanel(100, Qt::AlignCenter);
    StatusBar->AddPanel(100, Qt::AlignCenter);
    StatusBar->AddPanel(0, Qt::AlignLeft);
    StatusBar->AddPanel(50, Qt::AlignRight);
    setStatusBar(StatusBar);
}

// Sees the events of ImStartseite because BuildSheets installed this window as its filter. The
// release of any mouse button opens, since the button is not checked. True ends the handling of
// that event; everything else goes on to the base class.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ImStartseite && event->type() == QEvent::MouseButtonRelease) {
        btOpenClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Runs once, as the last step of the constructor. The hint duration is set on the widgets that
// exist at this moment, so a widget created later keeps the default of the toolkit.
void TfrmMain::FormCreate()
{
    // Hints stay 7.5 seconds.
    for (QWidget* child : findChildren<QWidget*>())
        child->setToolTipDuration(7500);
    // F6 and F7 reach the window before its controls.
    auto* f6 = new QAction(this);
    f6->setObjectName("acF6");
    f6->setShortcut(Qt::Key_F6);
    // The shortcut works wherever the focus is within the window, but only because the action is
    // also added to the window itself; an action that belongs to no widget does not react to its
    // key.
    f6->setShortcutContext(Qt::WindowShortcut);
    addAction(f6);
    connect(f6, &QAction::triggered, this, [this] { btSQL->setEnabled(!btSQL->isEnabled()); });
    lbProgName->setText(KVProg->PName);
    pgc->setCurrentWidget(tbsStart);
    // Puts the window into a consistent view before the saved settings are read, so it is usable
    // even if reading them fails.
    UpdateMainView();
    try {
        LoadWindowPlacement(this, KVProg->RegKeyUser + "\\Ansicht");
        LoadProgConfig();
        KVProg->FDataBase.clear();   // nothing is open after start-up
    } catch (...) {
        // The view is refreshed on failure too, then the exception goes on to whoever created the
        // window.
        UpdateMainView();
        throw;
    }
    UpdateMainView();
}

// Derives the whole state of the window anew from dmData and KVProg, so it can be called at any
// time and repeatedly. The commands call it after success and after failure alike. A control that
// one branch changes has to be set back in the other, or it keeps the state of the previous view.
void TfrmMain::UpdateMainView()
{
    // Each refresh also takes down a wait notice that is still showing; FormCloseQuery relies on
    // this on its normal path.
    KVProg->HideWaitInfo();
    auto& r = *AdvToolBarPager;
    // A data module that does not exist counts as closed, so the method can run before one has
    // been created.
    const bool open = dmData && dmData->ListOpen();
    if (open) {
        pnTitle->setVisible(true);
        pgc->setCurrentWidget(tbsDaten);
        r.SetPageVisible(pageStart, true);
        r.SetPageVisible(pageZusatz, true);
        mnuMainMenuItems1->setVisible(true);
        acPrint->setVisible(true);
        setWindowTitle("Adressbuch - [" + KVProg->FDataBase + "]");
        const QDate today = QDate::currentDate();
        StatusBar->SetText(0, " " + today.toString("d.M.yyyy"));
        StatusBar->SetText(1, " " + CountWord(dmData->ListRecordCount(), " Eintrag", " Einträge"));
        const bool filtered = !FilterBeschreibung.isEmpty();
        // The description text alone decides whether the filter counts as on. The panel text, its
        // icon, its dark look and the button's bold red caption all follow this one flag.
        StatusBar->SetText(2, filtered ? "Filter EIN" : QString());
        StatusBar->SetIcon(2, filtered ? style()->standardIcon(QStyle::SP_FileDialogContentsView) : QIcon());
        StatusBar->SetDark(2, filtered);
        // An empty sort key stands for the order by "Bezeichnung", in line with
        // KVGridTypeAhead::SortColumn, which turns an empty key into the ID column. With DBIndex
        // "Ort" the panel reads "sortiert nach Ort".
        StatusBar->SetText(3, "sortiert nach " + (KVProg->DBIndex.isEmpty() ? QString("Bezeichnung") : KVProg->DBIndex));
        StatusBar->SetIcon(3, style()->standardIcon(QStyle::SP_ArrowDown));
        const bool remote = dmData->GetSessionTyp() == "R";
        StatusBar->SetText(4, remote ? "[N]" : "[L]");
        StatusBar->SetHint(4, remote ? "Netzwerkdatenbank" : "Lokale Datenbank");
        StatusBar->SetIcon(4, style()->standardIcon(remote ? QStyle::SP_DriveNetIcon : QStyle::SP_DriveHDIcon));
        QFont font = btFilter->font();
        font.setBold(filtered);
        btFilter->setFont(font);
        // An empty style sheet takes the red colour away again once the filter is off.
        btFilter->setStyleSheet(filtered ? "QToolButton { color: red; }" : QString());
        if (!remote)
            mnuMainMenuItems2->setVisible(true);
        dbgDaten->horizontalHeader()->setFixedHeight(20);
        // The data set is handed over on each refresh, because the closed view detaches it.
        dbgDatenModel->SetDataSet(dmData->ListDataSet());
        dbgDatenModel->Refresh();
        // An open list and DBOpen are separate conditions. With the list open but DBOpen false,
        // the data sheet stays in front while grid, print commands and most toolbars are hidden.
        // This overrides the visibility set for acPrint and the Zusatz page further up.
        const bool dbOpen = KVProg->DBOpen;
        acPrint->setVisible(dbOpen);
        btPrint->setVisible(dbOpen);
        btFilter->setEnabled(dbOpen);
        dbgDaten->setVisible(dbOpen);
        btOptions->setVisible(dbOpen);
        tbDaten->setVisible(dbOpen);
        tbAuswahl->setVisible(dbOpen);
        tbDrucken->setVisible(dbOpen);
        tbAustausch->setVisible(dbOpen);
        r.SetPageVisible(pageZusatz, dbOpen);
        tbUebersichten->setVisible(false);
        // Paints the status bar at once instead of waiting for the event loop.
        StatusBar->repaint();
        return;
    }
    pnTitle->setVisible(false);
    // Detached before the refresh, so the grid shows no rows and does not read from a list that is
    // no longer open.
    dbgDatenModel->SetDataSet(nullptr);
    dbgDatenModel->Refresh();
    pgc->setCurrentWidget(tbsStart);
    r.SetPageVisible(pageStart, false);
    r.SetPageVisible(pageZusatz, false);
    // The other two pages have just been hidden, so the help page is the one left to select.
    r.SelectPage(pageHilfe);
    setWindowTitle("Adressbuch - [Adressbuch auswählen]");
    for (int panel = 0; panel < StatusBar->PanelCount(); ++panel) {
        StatusBar->SetText(panel, QString());
        StatusBar->SetIcon(panel, QIcon());
        StatusBar->SetHint(panel, QString());
    }
    // Only panel 2 is ever set dark, so it alone needs resetting outside the loop.
    StatusBar->SetDark(2, false);
    mnuMainMenuItems1->setVisible(false);
    mnuMainMenuItems2->setVisible(true);
    acPrint->setVisible(false);
    btPrint->setVisible(false);
}

// Both lists are loaded before either box is cleared, so an exception while loading leaves the
// boxes as they were. Filling selects index 0 in both, which discards an earlier choice.
void TfrmMain::FillSelectionLists()
{
    QStringList categories, groups;
    LoadDistinctValues("Adressen", "Kategorie", categories, "<alle Kategorien>", false);
    LoadDistinctValues("PGruppen", "Bezeichnung", groups, "<alle Gruppen>", false);
    cbAuswahlKategorie->clear();
    cbAuswahlKategorie->addItems(categories);
    cbAuswahlKategorie->setCurrentIndex(0);
    cbAuswahlGruppe->clear();
    cbAuswahlGruppe->addItems(groups);
    cbAuswahlGruppe->setCurrentIndex(0);
}

void TfrmMain::btOpenClick()
{
    // The check of the data directory applies to sessions other than "R"; for "R" it is not
    // called. If the check fails, the command ends without touching the view.
    if (dmData->GetSessionTyp() != "R" && !KVProg->CheckDataDir(false))
        return;
    UpdateMainView();
    try {
        dmData->DBSelect();
        if (KVProg->DBOpen) {
            // The closed view selects the help page and the open view selects none, so the start
            // page has to be brought forward here. If DBSelect returns without an open address
            // book, this and the filling of the lists are left out.
            AdvToolBarPager->SelectPage(pageStart);
            FillSelectionLists();
        }
    } catch (...) {
        UpdateMainView();
        throw;
    }
    UpdateMainView();
}

// Database name and both password fields are cleared whether closing succeeds or throws, so none
// of them outlives the address book it belonged to. In the failing case the exception is passed on
// only after the clearing and the refresh.
void TfrmMain::mnuMainMenuItems1Click()
{
    // The automatic backup of a local address book comes in here first.
    try {
        SaveProgConfig();
        dmData->DBClose();
    } catch (...) {
        KVProg->FDataBase.clear();
        KVProg->PWAdminTMP.clear();
        KVProg->PWAdmin.clear();
        UpdateMainView();
        throw;
    }
    KVProg->FDataBase.clear();
    KVProg->PWAdminTMP.clear();
    KVProg->PWAdmin.clear();
    UpdateMainView();
}

void TfrmMain::btProgrammInfoClick()
{
    KVProg->ShowProgInfo(QString());
}

void TfrmMain::AdvToolBarPagerHelpClick()
{
    AdvToolBarPager->SelectPage(pageHilfe);
    KVProg->ShowProgInfo(QString());
}

void TfrmMain::AdvToolBarButton9Click()
{
    KVProg->CreateDesktopIcon();
}

void TfrmMain::pmnuKVXInternetseiteClick(int item)
{
    // Any number other than 0 and 1 leads to the manual.
    KVProg->StartURL(item == 0 ? kMainWebSite : item == 1 ? kMainHelpSite : kMainManual);
}

bool TfrmMain::FormCloseQuery()
{
    // The automatic backup of a local address book may refuse here.
    QApplication::processEvents();
    // On the normal path UpdateMainView already removes this notice; the HideWaitInfo at the end
    // covers the case that DBClose throws before it.
    KVProg->ShowWaitInfo("Programm wird beendet");
    try {
        // An exception from any of these steps skips the ones after it. If closing fails, neither
        // configuration nor window placement is saved.
        dmData->DBClose();
        UpdateMainView();
        SaveProgConfig();
        SaveWindowPlacement(this, KVProg->RegKeyUser + "\\Ansicht");
    } catch (...) {
        // The program always ends.
    }
    KVProg->HideWaitInfo();
    return true;
}

// Every QWidget::close on the window arrives here, and the answer of FormCloseQuery decides
// whether the window goes.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}
