// Address-book selection dialog.
#include "program/dialogs/fDBSelect.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

// Lets the user choose a local address book or the network database and hands the choice over in
// the global Login… variables. execute resets the page and caption, applies the layout and fills
// both trees before the dialog runs. On the local page a selection goes through tvLokalChange,
// which stores the name at once and enables OK; on the network page the login data is loaded and
// completed before the dialog accepts. This flag lives outside the dialog, so the layout chosen in
// the context menu also holds for the next dialog object.
bool DBSelectShowNetwork = true;

namespace {

QTreeWidget* MakeDBSelectTree(QWidget* parent, const char* name)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    return tree;
}

QPushButton* MakeDBSelectButton(QWidget* parent, const QString& text, const char* name)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Without auto-default, Enter is left to the dialog's default button, btOKLokal, instead of
    // pressing whichever button has the focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmDBSelect::TfrmDBSelect(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDBSelect");
    setWindowTitle("Datenbank auswählen");

    pnLeft = new QWidget(this);
    pnLeft->setObjectName("pnLeft");
    btLokal = MakeDBSelectButton(pnLeft, "Lokal", "btLokal");
    btLokal->setToolTip("Lokale Datenbanken im eigenen \"Datenordner\"");
    btNetzwerk = MakeDBSelectButton(pnLeft, " Netzwerk", "btNetzwerk");
    btNetzwerk->setToolTip("Netzwerkdatenbanken");
    auto* left = new QVBoxLayout(pnLeft);
    left->addWidget(btLokal);
    left->addWidget(btNetzwerk);
    left->addStretch(1);
    pnLeft->setFixedWidth(110);

    pgc = new QStackedWidget(this);
    pgc->setObjectName("pgc");

    tbsLokal = new QWidget(pgc);
    tbsLokal->setObjectName("tbsLokal");
    tvLokal = MakeDBSelectTree(tbsLokal, "tvLokal");
    tvLokal->setContextMenuPolicy(Qt::ActionsContextMenu);
    pmnuNetzwerkAnzeigen = new QAction("Netzwerkdatenbanken anzeigen/ausblenden", tvLokal);
    pmnuNetzwerkAnzeigen->setObjectName("pmnuNetzwerkAnzeigen");
    tvLokal->addAction(pmnuNetzwerkAnzeigen);
    btOKLokal = MakeDBSelectButton(tbsLokal, "OK", "btOKLokal");
    btOKLokal->setDefault(true);
    btNeu = MakeDBSelectButton(tbsLokal, "&Neu", "btNeu");
    btAbbrechenLokal = MakeDBSelectButton(tbsLokal, "Abbrechen", "btAbbrechenLokal");
    auto* localButtons = new QHBoxLayout;
    localButtons->addWidget(btNeu);
    localButtons->addStretch(1);
    localButtons->addWidget(btOKLokal);
    localButtons->addWidget(btAbbrechenLokal);
    auto* local = new QVBoxLayout(tbsLokal);
    local->addWidget(tvLokal);
    local->addLayout(localButtons);
    pgc->addWidget(tbsLokal);

    tbsNetzwerk = new QWidget(pgc);
    tbsNetzwerk->setObjectName("tbsNetzwerk");
    tvNetzwerk = MakeDBSelectTree(tbsNetzwerk, "tvNetzwerk");
    btOKNetzwerk = MakeDBSelectButton(tbsNetzwerk, "OK", "btOKNetzwerk");
    btEinstellungen = MakeDBSelectButton(tbsNetzwerk, "Einstellungen", "btEinstellungen");
    btEinstellungen->setToolTip("Zugangsdaten zur Datenbank");
    btAbbrechenNetzwerk = MakeDBSelectButton(tbsNetzwerk, "Abbrechen", "btAbbrechenNetzwerk");
    auto* networkButtons = new QHBoxLayout;
    networkButtons->addWidget(btEinstellungen);
    networkButtons->addStretch(1);
    networkButtons->addWidget(btOKNetzwerk);
    networkButtons->addWidget(btAbbrechenNetzwerk);
    auto* network = new QVBoxLayout(tbsNetzwerk);
    network->addWidget(tvNetzwerk);
    network->addLayout(networkButtons);
    pgc->addWidget(tbsNetzwerk);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(pnLeft);
    layout->addWidget(pgc, 1);
    resize(fullWidth_, 360);

    // The handlers are connected after both pages are in the stack, because adding the first page
    // already changes the current one.
    connect(btLokal, &QPushButton::clicked, this, [this] { pgc->setCurrentWidget(tbsLokal); });
    connect(btNetzwerk, &QPushButton::clicked, this, [this] { pgc->setCurrentWidget(tbsNetzwerk); });
    // The caption names the page that shows.
    connect(pgc, &QStackedWidget::currentChanged, this, [this] {
        // With the network panel hidden the caption carries no page mark. SetNetworkLayout writes
        // that caption first and switches to the local page afterwards, so without this test the
        // mark would come back.
        if (DBSelectShowNetwork)
            setWindowTitle(FDBBezeichnung + " auswählen  " + PageMark());
    });
    // A choice is a selected node: the view may make a node current on focus
    // without selecting it, which is no choice.
    connect(tvLokal, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto selected = tvLokal->selectedItems();
        tvLokalChange(selected.isEmpty() ? nullptr : selected.front());
    });
    connect(tvLokal, &QTreeWidget::itemDoubleClicked, this, [this] {
        // The double click goes through the button, so both ways of confirming share one path, and
        // nothing happens while no book is chosen.
        if (btOKLokal->isEnabled())
            btOKLokal->click();
    });
    connect(btOKLokal, &QPushButton::clicked, this, &QDialog::accept);
    connect(btAbbrechenLokal, &QPushButton::clicked, this, &QDialog::reject);
    connect(btNeu, &QPushButton::clicked, this, &TfrmDBSelect::btNeuClick);
    connect(pmnuNetzwerkAnzeigen, &QAction::triggered, this, [this] {
        DBSelectShowNetwork = !DBSelectShowNetwork;
        SetNetworkLayout();
    });
    connect(tvNetzwerk, &QTreeWidget::itemDoubleClicked, this, &TfrmDBSelect::btOKNetzwerkClick);
    connect(btOKNetzwerk, &QPushButton::clicked, this, &TfrmDBSelect::btOKNetzwerkClick);
    connect(btEinstellungen, &QPushButton::clicked, this, &TfrmDBSelect::btEinstellungenClick);
    connect(btAbbrechenNetzwerk, &QPushButton::clicked, this, &QDialog::reject);
}

QStringList TfrmDBSelect::LocalDatabases(const QString& folder)
{
    QStringList names;
    // QDir takes an empty path as the current directory, whose sub-folders would otherwise be
    // offered as address books.
    if (folder.isEmpty())
        return names;
    for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Keep in step with TfrmDBNew::HiddenName, which refuses the same names for new books.
        // From "Kunden", "_Backup", "backup" and "alt" the list keeps "alt" and "Kunden", in that
        // order.
        if (name.startsWith('_') || name.compare("BACKUP", Qt::CaseInsensitive) == 0 ||
            name.compare("FORMULARE", Qt::CaseInsensitive) == 0)
            continue;
        names << name;
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

QString TfrmDBSelect::PageMark() const
{
    return pgc->currentWidget() == tbsNetzwerk ? "[Netzwerk]" : "[Lokal]";
}

void TfrmDBSelect::SetNetworkLayout()
{
    if (DBSelectShowNetwork) {
        setWindowTitle(FDBBezeichnung + " auswählen  " + PageMark());
        pnLeft->setVisible(true);
        // The minimum width is set before the resize here and below, since a window cannot be made
        // narrower than its minimum: going from 560 to 450 would otherwise have no effect.
        setMinimumWidth(fullWidth_);
        resize(fullWidth_, height());
    } else {
        setWindowTitle(FDBBezeichnung + " auswählen");
        pnLeft->setVisible(false);
        // 560 less the panel's fixed 110 gives 450, so the pages keep their width when the panel
        // goes.
        const int narrow = fullWidth_ - pnLeft->width();
        setMinimumWidth(narrow);
        resize(narrow, height());
        // The buttons that switch pages are in the hidden panel, so the user could not leave the
        // network page by them.
        pgc->setCurrentWidget(tbsLokal);
    }
}

void TfrmDBSelect::FillLocalTree()
{
    // Clearing a tree with a selection reports an empty one, so tvLokalChange disables OK until a
    // book is selected again.
    tvLokal->clear();
    const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    for (const QString& name : LocalDatabases(FDBDirLokal)) {
        auto* node = new QTreeWidgetItem(tvLokal, QStringList{name});
        node->setIcon(0, folder);
    }
    // Of several books the open one is the choice offered, else the first.
    if (tvLokal->topLevelItemCount() >= 2) {
        QTreeWidgetItem* offered = tvLokal->topLevelItem(0);
        // Read the session type before setCurrentItem below: the selection it makes runs
        // tvLokalChange, which overwrites the type with "L".
        if (KVProg && LoginDBSessionTyp != "R" && !KVProg->FDataBase.isEmpty()) {
            // MatchFixedString compares the whole name without regard to case, so an open book
            // "KUNDEN" finds the folder "Kunden".
            const auto open = tvLokal->findItems(KVProg->FDataBase, Qt::MatchFixedString);
            if (!open.isEmpty())
                offered = open.front();
        }
        tvLokal->setCurrentItem(offered);
    }
    tvLokal->expandAll();
    if (tvLokal->topLevelItemCount() > 0)
        tvLokal->scrollToItem(tvLokal->topLevelItem(0));
}

// The tree holds one fixed node that stands for the network database. Its selection is not
// watched; a double click on it does the same as the page's OK button.
void TfrmDBSelect::FillNetworkTree()
{
    tvNetzwerk->clear();
    auto* node = new QTreeWidgetItem(tvNetzwerk,
                                     QStringList{(KVProg ? KVProg->PName : QString()) + " (Netzwerk DB)"});
    node->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon));
    tvNetzwerk->expandAll();
}

void TfrmDBSelect::tvLokalChange(QTreeWidgetItem* current)
{
    // LoginDBName keeps its last value here; the disabled button is what prevents confirming
    // without a selection.
    if (!current) {
        btOKLokal->setEnabled(false);
        return;
    }
    // The globals follow the selection while the dialog is still open, which is why execute clears
    // the name when the user cancels.
    LoginDBSessionTyp = "L";
    LoginDBName = current->text(0);
    btOKLokal->setEnabled(!LoginDBName.isEmpty());
}

void TfrmDBSelect::btNeuClick()
{
    QString created;
    // DBNew returns the name of the new book in created; when it reports false, the tree and its
    // selection stay as they were.
    if (dmData && dmData->DBNew(&created)) {
        btOKLokal->setEnabled(false);
        FillLocalTree();
        // The new book is the choice: OK opens it.
        const auto found = tvLokal->findItems(created, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (!found.isEmpty()) {
            tvLokal->setCurrentItem(found.front());
            found.front()->setSelected(true);
            tvLokal->scrollToItem(found.front());
        }
    }
    tvLokal->setFocus();
}

// The login data is loaded anew at each attempt. The login form appears when server, user or
// password is empty, and its values are saved only if it was confirmed.
void TfrmDBSelect::btOKNetzwerkClick()
{
    const QString program = KVProg ? KVProg->PName : QString();
    LoadServerLoginData(program, program);
    if (LoginDBServer.isEmpty() || LoginDBUser.isEmpty() || LoginDBPassword.isEmpty()) {
        if (!ShowServerLogin())
            return;   // stays in the dialog
        SaveServerLoginData();
    }
    accept();
}

// Changes the login data without choosing the network database: the selection dialog stays open
// whether or not the form is confirmed.
void TfrmDBSelect::btEinstellungenClick()
{
    const QString program = KVProg ? KVProg->PName : QString();
    LoadServerLoginData(program, program);
    if (ShowServerLogin())
        SaveServerLoginData();
}

bool TfrmDBSelect::execute()
{
    // Must come before FillLocalTree, whose preselection enables the button again; done afterwards
    // it would block the book offered.
    btOKLokal->setEnabled(false);
    pgc->setCurrentWidget(tbsLokal);
    btLokal->setFocus();
    FDBBezeichnung = "Adressbuch";
    setWindowTitle(FDBBezeichnung + " auswählen");
    btNeu->setToolTip("Neues Adressbuch anlegen");
    SetNetworkLayout();
    FillLocalTree();
    FillNetworkTree();
    if (ui::ExecDialog(*this) != QDialog::Accepted) {
        // tvLokalChange may have stored a name already, even for the preselected book, so a
        // cancelled dialog must take it back.
        LoginDBName.clear();
        return false;
    }
    return true;
}
