// Main window: layout, view refresh, opening and closing, program end.
#include "app/main/fmain.h"

#include "app/main/KVIcons.h"

#include "addresses/groups/fGruppen.h"
#include "addresses/search/fAdressbuch_Suchen.h"
#include "addresses/search/fDBFilter.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/core/Progini.h"
#include "program/dialogs/fKVDBSQL.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Query.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Clock.h"
#include "program/data/KVGrid.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/Ribbon.h"
#include "platform/ui/widgets/StatusPanels.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include <exception>
#include <initializer_list>

namespace {

// The maker's web addresses behind the help menu.
const char* const kMainWebSite = "https://www.vantu-software.example/";
const char* const kMainHelpSite = "https://www.vantu-software.example/hilfe/";
const char* const kMainManual = "https://www.vantu-software.example/download/kvx-adressbuch-anleitung.pdf";

} // namespace

TfrmMain::TfrmMain(QWidget* owner) : QMainWindow(owner)
{
    setObjectName("frmMain");
    // The data sheet the main window opens offers the main window's search.
    MainWindowSearchFor = [](QWidget* sheetOwner) -> std::function<void(QWidget*)> {
        if (auto* main = qobject_cast<TfrmMain*>(sheetOwner))
            return [main](QWidget* searchOwner) { main->Suchen(searchOwner); };
        return {};
    };
    // It shows the list's new rows and count while the sheet stays open.
    MainWindowListChangedFor = [](QWidget* sheetOwner) -> std::function<void()> {
        if (auto* main = qobject_cast<TfrmMain*>(sheetOwner))
            return [main] { main->UpdateMainView(); };
        return {};
    };
    BuildRibbon();
    BuildSheets();
    BuildStatusBar();
    BuildListMenus();
    ConnectDatenCommands();
    ConnectGruppenCommands();
    ConnectDruckenCommands();
    ConnectHilfeCommands();
    ConnectAustauschCommands();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(AdvToolBarPager);
    layout->addWidget(pgc, 1);
    setCentralWidget(central);
    setMinimumSize(740, 350);
    resize(1000, 700);
    FormCreate();
}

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
    connect(mnuMainMenuItems2, &QAction::triggered, this, &TfrmMain::mnuMainMenuItems2Click);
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
    connect(btAkten, &QToolButton::clicked, this, &TfrmMain::btAktenClick);

    const int zusatz = r.AddPage("Zusatzfunktionen", "AdvToolBarPagerZusatz");
    tbAustausch = r.AddToolbar(zusatz, "Austausch", "tbAustausch");
    btExport = tbAustausch->AddButton("Export", "btExport");
    btImport = tbAustausch->AddButton("Import", "btImport");
    tbUebersichten = r.AddToolbar(zusatz, "Übersichten", "tbUebersichten");
    tbUebersichten->setVisible(false);
    tbBearbeiten = r.AddToolbar(zusatz, "Bearbeiten", "tbBearbeiten");
    pmnuFormulare = new QMenu(this);
    pmnuFormulare->setObjectName("pmnuFormulare");
    QAction* formsEdit = pmnuFormulare->addAction("Textverarbeitung: Dokumentvorlagen bearbeiten...");
    formsEdit->setObjectName("pmnuDokumentvorlagenBearbeiten");
    connect(formsEdit, &QAction::triggered, this, &TfrmMain::pmnuDokumentvorlagenClick);
    QAction* letterhead = pmnuFormulare->addAction("Textverarbeitung: Briefkopf bearbeiten...");
    letterhead->setObjectName("pmnuBriefkopfBearbeiten");
    pmnuFormulare->addSeparator();
    QAction* formsExport = pmnuFormulare->addAction("Formularsammlung sichern...");
    formsExport->setObjectName("pmnuEigeneFormulareExport");
    QAction* formsImport = pmnuFormulare->addAction("Formularsammlung einlesen...");
    formsImport->setObjectName("pmnuEigeneFormulareImport");
    QAction* formsFolder = pmnuFormulare->addAction("Formularordner öffnen");
    formsFolder->setObjectName("pmnuFormulareBearbeitenOrdner");
    QAction* formsDelete = pmnuFormulare->addAction("Formulare löschen");
    formsDelete->setObjectName("pmnuFormulareLoeschen");
    connect(letterhead, &QAction::triggered, this, &TfrmMain::pmnuBriefkopfBearbeitenClick);
    connect(formsExport, &QAction::triggered, this, &TfrmMain::pmnuEigeneFormulareExportClick);
    connect(formsImport, &QAction::triggered, this, &TfrmMain::pmnuEigeneFormulareImportClick);
    connect(formsFolder, &QAction::triggered, this, [this] { pmnuFormulareBearbeitenOrdnerClick(false); });
    connect(formsDelete, &QAction::triggered, this, [this] { pmnuFormulareBearbeitenOrdnerClick(true); });
    btFormulare = tbBearbeiten->AddButton("Formulare", "btFormulare", "Listen und Formulare bearbeiten", pmnuFormulare);
    btSQL = tbBearbeiten->AddButton("SQL", "btSQL");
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
    btDesktopsymbol = tbInstallation->AddButton("Desktopsymbol", "AdvToolBarButton9", "Programmsymbol auf Desktop anlegen");

    connect(btOpen, &QToolButton::clicked, this, &TfrmMain::btOpenClick);
    connect(btProgrammInfo, &QToolButton::clicked, this, &TfrmMain::btProgrammInfoClick);
    connect(r.HelpButton(), &QToolButton::clicked, this, &TfrmMain::AdvToolBarPagerHelpClick);
    connect(btDesktopsymbol, &QToolButton::clicked, this, &TfrmMain::AdvToolBarButton9Click);
    connect(btTextbausteine, &QToolButton::clicked, this, &TfrmMain::btTextbausteineClick);
    connect(site, &QAction::triggered, this, [this] { pmnuKVXInternetseiteClick(0); });
    connect(help, &QAction::triggered, this, [this] { pmnuKVXInternetseiteClick(1); });
    connect(manual, &QAction::triggered, this, [this] { pmnuKVXInternetseiteClick(2); });
    KVSetRibbonIcons(r);
}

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
    for (QComboBox* choice : {cbAuswahlKategorie, cbAuswahlGruppe}) {   // their texts whole
        choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        choice->setMinimumContentsLength(12);
    }
    dbgDaten = new QTableView(tbsDaten);
    dbgDaten->setObjectName("dbgDaten");
    dbgDaten->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgDaten->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgDaten->verticalHeader()->setVisible(false);
    dbgDatenModel = new ui::DataSetModel(dbgDaten);
    dbgDatenModel->SetColumns({{"M0", "M", 30, true, true},
                               {"ID", "Bezeichnung", 309, false},
                               {"PLZ", "PLZ", 68, false},
                               {"Ort", QString(), 192, false},
                               {"Kategorie", QString(), 163, false},
                               {"AID", "Nr", 48, false}});
    KVGridSetup(*dbgDatenModel);
    // Rows the list could not read: a lost server connection asks the
    // data module's question (once, also while it is being asked already),
    // any other error is shown in German.
    dbgDatenModel->SetReadFailure([this](const std::exception& e) {
        if (!dmData || !(dmData->ConnectionLost(e, this) || dmData->IsConnectionLost(e)))
            ui::ShowPlainMessage(UserErrorText(e), this);
    });
    // A book connected again shows its list; a command that met the lost
    // connection with the list closed (removing every mark closes it first)
    // shows it at its own end, and the window stays as it is meanwhile.
    if (dmData)
        connect(dmData, &TdmData::ConnectionHandled, this, [this] {
            // The windows of a closed book close with it.
            if (!KVProg->DBOpen && frmGruppen)
                frmGruppen->close();
            if (!KVProg->DBOpen || dmData->ListOpen())
                UpdateMainView();
        });
    ui::FollowDataSet(*dbgDaten, *dbgDatenModel);
    // The Nr column holds the address keys whole, up to seven digits, in
    // the grid's font and with the margins of its cells (its 48 pixels were
    // measured for a smaller font and cut six digits to "103…").
    const int cellMargins = 2 * (dbgDaten->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, dbgDaten) + 1);
    dbgDaten->setColumnWidth(5, std::max(dbgDatenModel->Columns()[5].Width,
                                         dbgDaten->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) +
                                             cellMargins + 2));
    dbgDaten->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgDaten->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    dbgDaten->horizontalHeader()->setSectionsClickable(true);
    dbgDaten->installEventFilter(this);
    connect(dbgDaten->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmMain::dbgDatenClickCell);
    connect(dbgDaten, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.column() != 0)   // a double click on the tick only ticks
            btDatenClick();
    });
    connect(cbAuswahlGruppe, &QComboBox::activated, this, &TfrmMain::cbAuswahlGruppeClick);
    connect(cbAuswahlKategorie, &QComboBox::activated, this, &TfrmMain::cbAuswahlGruppeClick);
    auto* sheet = new QVBoxLayout(tbsDaten);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->addWidget(pnTitle);
    sheet->addWidget(dbgDaten, 1);
    pgc->addWidget(tbsDaten);
}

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

void TfrmMain::BuildListMenus()
{
    mnuMarkData = new QMenu(this);
    mnuMarkData->setObjectName("mnuMarkData");
    acMarkDS = mnuMarkData->addAction("Markierung setzen/entfernen");
    acMarkDS->setObjectName("acMarkDS");
    acMarkDS->setToolTip("Eintrag markieren/Markierung entfernen");
    acMarkAll = mnuMarkData->addAction("alle Einträge markieren");
    acMarkAll->setObjectName("acMarkAll");
    acMarkAll->setEnabled(false);
    acMarkDelete = mnuMarkData->addAction("alle Markierungen entfernen");
    acMarkDelete->setObjectName("acMarkDelete");
    mnuMarkData->addSeparator();
    mnu2OnlyShowMarked = mnuMarkData->addAction("nur markierte Adressen anzeigen");
    mnu2OnlyShowMarked->setObjectName("mnu2OnlyShowMarked");
    pmnuDeleteFilter = mnuMarkData->addAction("Datenfilter entfernen");
    pmnuDeleteFilter->setObjectName("pmnuDeleteFilter");
    mnuMarkData->addSeparator();
    mnu2DBRefresh = mnuMarkData->addAction("Anzeige aktualisieren");
    mnu2DBRefresh->setObjectName("mnu2DBRefresh");
    connect(acMarkDS, &QAction::triggered, this, &TfrmMain::acMarkDSExecute);
    connect(acMarkDelete, &QAction::triggered, this, &TfrmMain::acMarkDeleteExecute);
    connect(mnu2OnlyShowMarked, &QAction::triggered, this, &TfrmMain::mnu2OnlyShowMarkedClick);
    connect(pmnuDeleteFilter, &QAction::triggered, this, &TfrmMain::pmnuDeleteFilterClick);
    connect(mnu2DBRefresh, &QAction::triggered, this, &TfrmMain::mnu2DBRefreshClick);
    dbgDaten->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgDaten, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { mnuMarkData->popup(dbgDaten->viewport()->mapToGlobal(at)); });

    pmnuSort = new QMenu(this);
    pmnuSort->setObjectName("pmnuSort");
    const std::pair<const char*, const char*> items[] = {
        {"Sortiert nach Bezeichnung", "Bezeichnung"}, {"Sortiert nach PLZ", "PLZ"}, {"Sortiert nach Ort", "Ort"},
        {"Sortiert nach Kategorie", "Kategorie"},     {"Sortiert nach Nr.", "Nr"},  {nullptr, nullptr},
        {"Ohne Sortierung", "ID"}};
    for (const auto& [caption, key] : items) {
        if (!caption) {
            pmnuSort->addSeparator();
            continue;
        }
        QAction* item = pmnuSort->addAction(caption);
        const QString sortKey = key;
        connect(item, &QAction::triggered, this, [this, sortKey] { pmnuSortIDClick(sortKey); });
    }
    StatusBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnuSort->popup(StatusBar->mapToGlobal(at)); });
    connect(StatusBar, &ui::StatusPanels::PanelClicked, this, &TfrmMain::StatusBarPanelClick);

    connect(btDaten, &QToolButton::clicked, this, &TfrmMain::btDatenClick);
    connect(btFilter, &QToolButton::clicked, this, &TfrmMain::btFilterClick);
    btFilter->installEventFilter(this);   // the right button removes the filter
    connect(btSuchen, &QToolButton::clicked, this, &TfrmMain::btSuchenClick);
    connect(btSQL, &QToolButton::clicked, this, &TfrmMain::btSQLClick);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ImStartseite && event->type() == QEvent::MouseButtonRelease) {
        btOpenClick();
        return true;
    }
    if (watched == btFilter && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        btFilterMouseUp(Qt::RightButton);
        return true;
    }
    if (watched == dbgDaten && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            btDatenClick();
            return true;
        }
        if (dmData && dmData->ListOpen() &&
            typeAhead_.KeyPress(*dmData->ListDataSet(), KVProg->DBIndex, *static_cast<QKeyEvent*>(event))) {
            ui::SelectCurrentRow(*dbgDaten, *dbgDatenModel);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::FormCreate()
{
    // Hints stay 7.5 seconds.
    for (QWidget* child : findChildren<QWidget*>())
        child->setToolTipDuration(7500);
    // F6 and F7 reach the window before its controls.
    auto* f6 = new QAction(this);
    f6->setObjectName("acF6");
    f6->setShortcut(Qt::Key_F6);
    f6->setShortcutContext(Qt::WindowShortcut);
    addAction(f6);
    connect(f6, &QAction::triggered, this, [this] { btSQL->setEnabled(!btSQL->isEnabled()); });
    auto* f7 = new QAction(this);
    f7->setObjectName("acF7");
    f7->setShortcut(Qt::Key_F7);
    f7->setShortcutContext(Qt::WindowShortcut);
    addAction(f7);
    connect(f7, &QAction::triggered, this, [this] { Suchen(this); });
    lbProgName->setText(KVProg->PName);
    pgc->setCurrentWidget(tbsStart);
    UpdateMainView();
    try {
        LoadWindowPlacement(this, KVProg->RegKeyUser + "\\Ansicht");
        LoadProgConfig();
        KVProg->FDataBase.clear();   // nothing is open after start-up
    } catch (...) {
        UpdateMainView();
        throw;
    }
    UpdateMainView();
}

void TfrmMain::UpdateMainView()
{
    KVProg->HideWaitInfo();
    auto& r = *AdvToolBarPager;
    const bool open = dmData && dmData->ListOpen();
    if (open) {
        pnTitle->setVisible(true);
        pgc->setCurrentWidget(tbsDaten);
        r.SetPageVisible(pageStart, true);
        r.SetPageVisible(pageZusatz, true);
        mnuMainMenuItems1->setVisible(true);
        acPrint->setVisible(true);
        setWindowTitle("Adressbuch - [" + KVProg->FDataBase + "]");
        const QDate today = ui::CurrentDate();
        StatusBar->SetText(0, " " + today.toString("d.M.yyyy"));
        UpdateFilterIndicator();
        StatusBar->SetText(3, "sortiert nach " + (KVProg->DBIndex.isEmpty() ? QString("Bezeichnung") : KVProg->DBIndex));
        StatusBar->SetIcon(3, StatusIcon(QStyle::SP_ArrowDown));
        const bool remote = dmData->GetSessionTyp() == "R";
        StatusBar->SetText(4, remote ? "[N]" : "[L]");
        StatusBar->SetHint(4, remote ? "Netzwerkdatenbank" : "Lokale Datenbank");
        StatusBar->SetIcon(4, StatusIcon(remote ? QStyle::SP_DriveNetIcon : QStyle::SP_DriveHDIcon));
        if (!remote)
            mnuMainMenuItems2->setVisible(true);
        dbgDaten->horizontalHeader()->setFixedHeight(20);
        RefreshGrid();
        const bool dbOpen = KVProg->DBOpen;
        acPrint->setVisible(dbOpen);
        btPrint->setVisible(dbOpen);
        btFilter->setEnabled(dbOpen);
        for (QAction* a : {acMarkDS, acMarkDelete, mnu2OnlyShowMarked, pmnuDeleteFilter})
            a->setEnabled(dbOpen);
        dbgDaten->setVisible(dbOpen);
        btOptions->setVisible(dbOpen);
        tbDaten->setVisible(dbOpen);
        tbAuswahl->setVisible(dbOpen);
        tbDrucken->setVisible(dbOpen);
        tbAustausch->setVisible(dbOpen);
        r.SetPageVisible(pageZusatz, dbOpen);
        tbUebersichten->setVisible(false);
        UpdateWriteCommands();
        StatusBar->repaint();
        return;
    }
    pnTitle->setVisible(false);
    dbgDatenModel->SetDataSet(nullptr);
    dbgDatenModel->Refresh();
    pgc->setCurrentWidget(tbsStart);
    r.SetPageVisible(pageStart, false);
    r.SetPageVisible(pageZusatz, false);
    r.SelectPage(pageHilfe);
    setWindowTitle("Adressbuch - [Adressbuch auswählen]");
    for (int panel = 0; panel < StatusBar->PanelCount(); ++panel) {
        StatusBar->SetText(panel, QString());
        StatusBar->SetIcon(panel, QIcon());
        StatusBar->SetHint(panel, QString());
    }
    UpdateFilterIndicator();
    mnuMainMenuItems1->setVisible(false);
    mnuMainMenuItems2->setVisible(true);
    acPrint->setVisible(false);
    btPrint->setVisible(false);
}

void TfrmMain::UpdateFilterIndicator()
{
    const bool filtered = dmData && dmData->ListOpen() && ListFilterSet();
    StatusBar->SetText(2, filtered ? "Filter EIN" : QString());
    StatusBar->SetIcon(2, filtered ? StatusIcon(QStyle::SP_FileDialogContentsView) : QIcon());
    StatusBar->SetDark(2, filtered);
    QFont font = btFilter->font();
    font.setBold(filtered);
    btFilter->setFont(font);
    btFilter->setStyleSheet(filtered ? "QToolButton { color: red; }" : QString());
}

void TfrmMain::ShowSelectionChoice(const QString& category, const QString& group)
{
    for (const auto& [list, text] : {std::pair{cbAuswahlKategorie, category}, std::pair{cbAuswahlGruppe, group}}) {
        const int at = text.isEmpty() ? -1 : list->findText(text);
        list->setCurrentIndex(at > 0 ? at : list->count() > 0 ? 0 : -1);
    }
}

const QIcon& TfrmMain::StatusIcon(QStyle::StandardPixmap which)
{
    QIcon& icon = statusIcons_[int(which)];
    if (icon.isNull())
        icon = style()->standardIcon(which);
    return icon;
}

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
    if (dmData->GetSessionTyp() != "R" && !KVProg->CheckDataDir(false))
        return;
    UpdateMainView();
    try {
        dmData->DBSelect();
        if (KVProg->DBOpen) {
            AdvToolBarPager->SelectPage(pageStart);
            FillSelectionLists();
        }
    } catch (...) {
        UpdateMainView();
        throw;
    }
    UpdateMainView();
}

void TfrmMain::mnuMainMenuItems1Click()
{
    // The offer of a backup; closing goes on whatever the answer.
    if (dmData->GetSessionTyp() != "R" && KVProg->AutoBackup)
        dmData->DBAutoBackup();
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
    KVProg->StartURL(item == 0 ? kMainWebSite : item == 1 ? kMainHelpSite : kMainManual);
}

bool TfrmMain::FormCloseQuery()
{
    // The offer of a backup of a local book: its close box keeps the
    // window and the book open.
    if (dmData->GetSessionTyp() != "R" && KVProg->AutoBackup && !dmData->DBAutoBackup())
        return false;
    QApplication::processEvents();
    KVProg->ShowWaitInfo("Programm wird beendet");
    try {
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

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TfrmMain::RefreshGrid()
{
    dbgDatenModel->SetDataSet(dmData->ListDataSet());
    dbgDatenModel->Refresh();
    ui::SelectCurrentRow(*dbgDaten, *dbgDatenModel);
    // The rows the grid counted, whenever it counts them (also when a list
    // is read again after another user's change): a filtered list is
    // counted once.
    StatusBar->SetText(1, " " + CountWord(dbgDatenModel->rowCount(), " Eintrag", " Einträge"));
}

bool TfrmMain::LocateAID(int aid)
{
    data::TDataSet* list = dmData->ListDataSet();
    if (!list || !list->Active() || list->IsEmpty())
        return false;
    data::TField* field = list->FieldByName("AID");
    list->DisableControls();
    bool found = false;
    try {
        // The key is unique: the dataset finds its one row (through the
        // key's index where the list has it) instead of a walk that reads
        // every row before it.
        found = list->Locate("AID", rtl::Variant(aid), {}) && field->AsInteger() == aid;
        if (!found)
            list->First();
    } catch (...) {
        list->EnableControls();
        throw;
    }
    list->EnableControls();
    return found;
}

namespace {

// The AID of the list's current row, -1 when there is none.
int MainCurrentAID()
{
    data::TDataSet* list = dmData->ListDataSet();
    if (!list || !list->Active() || list->IsEmpty())
        return -1;
    return list->FieldByName("AID")->AsInteger();
}

// The text the grid shows in the column of `field` on a row, as it read the
// row; null when the grid has no such row or column.
QString MainShownField(const ui::DataSetModel& model, int row, const char* field)
{
    if (row < 0 || row >= model.rowCount())
        return {};
    const std::vector<ui::DataSetColumn>& columns = model.Columns();
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].Field == field)
            return model.data(model.index(row, int(c)), Qt::DisplayRole).toString();
    return {};
}

// Whether an address of the AID is stored.
bool MainAIDStored(int aid)
{
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    q.SetSQLText("SELECT AID FROM Adressen WHERE AID = :AID");
    q.ParamByName("AID")->SetAsInteger(aid);
    q.Open();
    const bool stored = !q.IsEmpty();
    q.Close();
    return stored;
}

} // namespace

namespace {

// An edit of the list left open by a failed write is given up.
void MainCancelListEdit()
{
    data::TDataSet* list = dmData->ListDataSet();
    try {
        if (list && list->Active() && list->State() == data::dsEdit)
            list->Cancel();
    } catch (const std::exception&) {
    }
}

} // namespace

void TfrmMain::cbAuswahlGruppeClick()
{
    const QString category = cbAuswahlKategorie->currentIndex() > 0 ? cbAuswahlKategorie->currentText() : QString();
    const QString group = cbAuswahlGruppe->currentIndex() > 0 ? cbAuswahlGruppe->currentText() : QString();
    if (!group.isEmpty())
        FilterSQL = "JOIN PGruppen_MB g ON (a.AID=g.PID) JOIN PGruppen p ON (g.GID=p.ID) WHERE p.Bezeichnung = " +
                    FilterQuoted(group);
    else
        FilterSQL = "WHERE a.ID IS Not Null";
    // The category is quoted like the group name, so an apostrophe in it
    // stays text.
    if (!category.isEmpty())
        FilterSQL += " AND a.Kategorie=" + FilterQuoted(category);
    QStringList parts;
    for (const QString& p : {group, category})
        if (!p.isEmpty())
            parts << p;
    FilterBeschreibung = parts.join(" - ");
    ui::LongStep step;
    dmData->DataSelect();
    UpdateMainView();
}

void TfrmMain::pmnuSortIDClick(const QString& sortKey)
{
    const QString previous = KVProg->DBIndex;
    KVProg->DBIndex = sortKey;
    ui::LongStep step;
    const QString shown = sortKey.isEmpty() ? QString("Bezeichnung") : sortKey;
    if (!dmData->DataSelect("Die Adressliste wird nach " + shown + " sortiert", true)) {
        // Stopped: the list in the order it had.
        KVProg->DBIndex = previous;
        dmData->DataSelect();
        UpdateMainView();
        return;
    }
    QApplication::beep();
    UpdateMainView();
}

void TfrmMain::dbgDatenClickCell(int column)
{
    const QVariant header = dbgDatenModel->headerData(column, Qt::Horizontal, Qt::DisplayRole);
    if (!header.isValid())
        return;
    pmnuSortIDClick(header.toString());
}

void TfrmMain::StatusBarPanelClick(int panel)
{
    if (panel == 2) {
        if (FilterSQL.isEmpty()) {
            UpdateMainView();
            return;
        }
        RemoveFilter();
        UpdateMainView();
    } else if (panel == 3) {
        pmnuSort->popup(StatusBar->mapToGlobal(QPoint(300, -160)));
    }
}

void TfrmMain::RemoveFilter()
{
    ClearListFilter();
    ShowSelectionChoice(QString(), QString());
    ui::LongStep step;
    dmData->DataSelect();
}

void TfrmMain::acMarkDSExecute()
{
    // The mark the user sees on the row is turned, as a tick does: against
    // the stored state, so a list that still shows another user's mark as
    // missing sets it (and shows it) instead of removing it.
    const int row = dbgDatenModel->CurrentRow();
    if (row < 0) {
        SetMarkOfCurrent("(NOT M0)");
        return;
    }
    const QVariant shown = dbgDatenModel->data(dbgDatenModel->index(row, 0), Qt::CheckStateRole);
    SetMarkOfCurrent(shown.toInt() == Qt::Checked ? "FALSE" : "TRUE");
}

bool TfrmMain::TickRow(int row, bool checked)
{
    const QString value = checked ? "TRUE" : "FALSE";
    // The address of the ticked row as the grid shows it.
    bool numbered = false;
    const int shown = MainShownField(*dbgDatenModel, row, "AID").toInt(&numbered);
    try {
        if (!dbgDatenModel->MoveToRow(row))
            return false;
    } catch (const std::exception& e) {
        // A lost server: once the book is connected again the tick is set
        // on that address; a closed book takes none.
        if (!dmData->ConnectionLost(e, this)) {
            ui::ShowPlainMessage(UserErrorText(e));
            return false;
        }
        if (!KVProg->DBOpen)
            return false;
        // Found again by its number; by its row where the grid had not
        // read one.
        if (numbered ? !LocateAID(shown) : !dbgDatenModel->SetCurrentRow(row))
            return false;
        RefreshGrid();
    }
    return SetMarkOfCurrent(value);
}

bool TfrmMain::SetMarkOfCurrent(const QString& value)
{
    int aid = MainCurrentAID();
    if (aid < 0)
        return false;
    // A live list (an order on an index) shows the table's rows: unless the
    // mark decides which rows it shows or their order (the sort key "M", a
    // filter clause on the mark), the one row is written and shown again,
    // and the list keeps its rows, its place and the grid's scroll
    // position. A sorted copy of the rows (an order without an index) is
    // selected again after the statement.
    bool reselect = KVProg->DBIndex == "M" || FilterSQL.contains("M0", Qt::CaseInsensitive) ||
                    !dmData->QYDaten->ResultIsLive();
    const int row = dbgDatenModel->CurrentRow();
    bool written = false;
    dbgDaten->setUpdatesEnabled(false);
    QString meant;
    bool gone = false;
    try {
        // The mark is for the address the grid shows on that row. Where
        // another user deleted or added addresses since the grid read its
        // rows, the list's record at that place (or the one its edit finds
        // where the row is gone) is another address, which is not marked:
        // the address shown is marked by its number (which stays when
        // another user renames it), or, when it is gone, the user is told
        // so.
        data::TDataSet& list = *dmData->ListDataSet();
        meant = MainShownField(*dbgDatenModel, row, "ID");
        if (meant.isNull())
            meant = QString::fromStdString(list.FieldByName("ID")->AsString());
        bool numbered = false;
        const int shown = MainShownField(*dbgDatenModel, row, "AID").toInt(&numbered);
        if (numbered && shown != aid) {
            aid = MainAIDStored(shown) ? shown : -1;
            reselect = true;
        }
        if (!reselect) {
            // Written through the list's own cursor, as the statement
            // would (NOT M0: a blank mark, which the list shows unticked,
            // becomes true): the edit locks the row and reads it as
            // stored, and the list's view stays current without testing
            // its filter on every address again.
            data::TField* mark = list.FieldByName("M0");
            list.Edit();
            if (MainCurrentAID() != aid) {
                list.Cancel();
                aid = MainAIDStored(aid) ? aid : -1;
                reselect = true;
            } else {
                if (value == "(NOT M0)") {
                    mark->SetAsBoolean(mark->IsNull() || !mark->AsBoolean());
                } else {
                    mark->SetAsBoolean(value == "TRUE");
                }
                list.Post();
                written = true;
            }
        }
        gone = aid < 0;
        if (reselect && !gone) {
            TQUELDAQuery& q = *dmData->Qy;
            q.Close();
            q.SetSQLText(("Update Adressen SET M0 = " + value + " WHERE AID=:AID").toStdString());
            q.ParamByName("AID")->SetAsInteger(aid);
            q.ExecSQL();
            q.Close();
            written = true;
            ui::LongStep step;
            dmData->DataSelect();
            LocateAID(aid);
        }
    } catch (const rtl::EAbort&) {
        // The list's edit or post error event has told the user already,
        // or left a lost connection to be asked about below.
        written = false;
    } catch (const std::exception& e) {
        MainCancelListEdit();
        dbgDaten->setUpdatesEnabled(true);
        written = false;
        if (!dmData->ConnectionLost(e, this)) {
            ui::ShowPlainMessage(UserErrorText(e));
        } else if (KVProg->DBOpen && aid >= 0) {
            // Connected again: the mark is set on the same address.
            LocateAID(aid);
            RefreshGrid();
            return SetMarkOfCurrent(value);
        } else {
            RefreshGrid();
            return false;
        }
    }
    MainCancelListEdit();
    dbgDaten->setUpdatesEnabled(true);
    // A lost server connection met by the list's edit or post: asked now,
    // and once the book is connected again the mark is set on the same
    // address (the question promises that nothing is lost).
    if (!written && dmData->ConnectionLostNow(this)) {
        if (KVProg->DBOpen && aid >= 0 && LocateAID(aid)) {
            RefreshGrid();
            return SetMarkOfCurrent(value);
        }
        RefreshGrid();
        return false;
    }
    if (gone)
        DataListTellDeleted(meant);
    if (written && !reselect && row >= 0 && dbgDatenModel->CurrentRow() == row) {
        dbgDatenModel->RowChanged(row);
        ui::SelectCurrentRow(*dbgDaten, *dbgDatenModel);
        return true;
    }
    ui::LongStep step;
    if (!written && dmData->ListOpen()) {
        // The list as it is stored now, on the same address where it is.
        try {
            dmData->DataSelect();
            LocateAID(aid);
        } catch (const std::exception&) {
        }
    }
    RefreshGrid();
    return written;
}

void TfrmMain::acMarkDeleteExecute()
{
    if (AskTwoButtons(this, "Alle Markierungen löschen?", "Die Markierungen in der Spalte [M] werden bei allen Adressen gelöscht.",
                      "Alle Markierungen löschen", "Abbrechen") != 1)
        return;
    QString failure;
    {
        ui::LongStep step;
        KVProg->ShowWaitInfo("Markierungen werden entfernt");
        bool removed = true;
        for (bool done = false; !done;) {
            done = true;
            try {
                removed = dmData->RemoveAllMarks();
            } catch (const std::exception& e) {
                // The server went away inside the statement: nothing of it
                // is stored unless its commit went out, and then all of it
                // is. Once the book is connected again the command goes on
                // from the start (what was removed stays removed); a closed
                // book ends it.
                if (!dmData->ConnectionLost(e, this, false, true))
                    failure = UserErrorText(e);
                else if (KVProg->DBOpen)
                    done = false;
                else
                    removed = false;
                if (!done)
                    KVProg->ShowWaitInfo("Markierungen werden entfernt");
            }
        }
        KVProg->HideWaitInfo();
        if (!KVProg->DBOpen) {
            UpdateMainView();
            return;
        }
        // Stopped, every mark is kept: the list as it was, with its filter.
        if (removed) {
            ClearListFilter();
            ShowSelectionChoice(QString(), QString());
        }
        dmData->DataSelect();
        UpdateMainView();
    }
    if (!failure.isEmpty())
        ui::ShowPlainMessage(failure);
}

void TfrmMain::mnu2OnlyShowMarkedClick()
{
    FilterSQL = "WHERE M0=True";
    ShowSelectionChoice(QString(), QString());
    ui::LongStep step;
    dmData->DataSelect();
    UpdateMainView();
}

void TfrmMain::pmnuDeleteFilterClick()
{
    RemoveFilter();
    UpdateMainView();
}

void TfrmMain::mnu2DBRefreshClick()
{
    ui::LongStep step;
    dmData->DataSelect();
    UpdateMainView();
}

void TfrmMain::btFilterClick()
{
    try {
        TfrmDBFilter dialog(this);
        if (dialog.execute()) {
            ui::LongStep step;
            FillSelectionLists();
            // The lists keep their items and show the dialog's category and
            // group ("<alle ...>" for none); the status panel tells that a
            // filter is on.
            const auto chosen = [](const QComboBox* list) {
                return list->currentIndex() > 0 ? list->currentText() : QString();
            };
            ShowSelectionChoice(chosen(dialog.cbKategorie), chosen(dialog.cbGruppe));
            FilterSQL = dialog.SQLStr;
            dmData->DataSelect();
        }
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    UpdateMainView();
}

void TfrmMain::btFilterMouseUp(Qt::MouseButton button)
{
    if (button != Qt::RightButton || FilterSQL.isEmpty())
        return;
    RemoveFilter();
    UpdateMainView();
}

void TfrmMain::btSuchenClick()
{
    Suchen(this);
}

void TfrmMain::Suchen(QWidget* owner)
{
    if (!dmData->ListOpen())
        return;
    QString designation;
    try {
        designation = ShowAddressSearch(owner);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        return;
    }
    if (designation.isEmpty())
        return;
    bool found = false;
    QString failure;
    {
        ui::LongStep step;
        dbgDaten->setUpdatesEnabled(false);
        try {
            ClearListFilter();
            ShowSelectionChoice(QString(), QString());
            dmData->DataSelect();
            // The row of exactly that designation; a row that only begins
            // with it when there is none.
            found = dmData->ListOpen() && DataListLocateID(*dmData->ListDataSet(), designation);
        } catch (const std::exception& e) {
            failure = UserErrorText(e);
        }
        dbgDaten->setUpdatesEnabled(true);
        RefreshGrid();
    }
    if (!failure.isEmpty())
        ui::ShowPlainMessage(failure);
    if (found && !DatenblattOpen)
        btDatenClick();
    else
        UpdateMainView();
}

void TfrmMain::btDatenClick()
{
    if (!dmData->ListOpen() || DatenblattOpen)
        return;
    DatenblattOpen = true;
    // A server that went away before the sheet could show its address: the
    // one question, and once the book is connected again the sheet opens.
    for (bool again = true; again;) {
        again = false;
        try {
            const int aid = MainCurrentAID();
            const bool wrote = DatenblattExecute && DatenblattExecute(this, aid);
            if (wrote) {
                // The sheet may have moved through the list.
                const int now = MainCurrentAID();
                dmData->DataSelect();
                LocateAID(now);
            }
        } catch (const std::exception& e) {
            if (!dmData->ConnectionLost(e, this))
                ui::ShowPlainMessage(UserErrorText(e));
            else
                again = dmData->ListOpen();
        }
    }
    DatenblattOpen = false;
    UpdateMainView();
}

void TfrmMain::btSQLClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    try {
        ShowSQLWindow();
        ui::LongStep step;
        ClearListFilter();
        FillSelectionLists();
        dmData->DataSelect();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    UpdateMainView();
}

void TfrmMain::btTextbausteineClick()
{
    try {
        if (KVTextbausteine)
            KVTextbausteine->ShowTBTable(nullptr);
    } catch (const std::exception& e) {
        ui::ResetCursor();
        ShowMessageBox(this, "Textbausteine", UserErrorText(e), "E");
    }
}

void TfrmMain::UpdateWriteCommands()
{
    const bool writable = KVProg->DBOpen && !KVProg->ReadOnly;
    for (QAction* a : {acMarkDS, acMarkDelete})
        a->setEnabled(writable);
    // The tick of a list that is not live (sorted by a column without an
    // index) is written as the menu writes a mark; a read-only book offers
    // no tick at all.
    if (writable)
        dbgDatenModel->SetTickWriter([this](int row, bool checked) { return TickRow(row, checked); });
    else
        dbgDatenModel->SetTickWriter(nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{btGruppen, btOptions, btImport, btAendern})
        w->setEnabled(writable);
    for (QAction* a : pmnuAendern->actions())
        a->setEnabled(writable);
}
