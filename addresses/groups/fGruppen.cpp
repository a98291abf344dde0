// Groups: membership routines and the group manager.
#include "addresses/groups/fGruppen.h"

#include "program/core/EngineMessages.h"
#include "addresses/groups/fGruppe_Daten.h"
#include "addresses/groups/fGruppen_Auswahl.h"
#include "addresses/reports/KVPrint.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// Closes a shared query when a routine ends, also by an exception.
struct Closer {
    // Borrowed, not owned: the guard ends the open result, while the query object itself stays
    // with dmData for the next routine.
    TQUELDAQuery& q;
    ~Closer()
    {
        // A destructor that throws while another exception unwinds the stack would terminate the
        // program, so a failed close is swallowed and the first error goes on to its handler.
        try {
            q.Close();
        } catch (...) {
        }
    }
};

// Runs one changing statement on Qy; the rows it changed, or -1 after the
// error was shown.
std::int32_t RunChange(const QString& sql, const std::function<void(TQUELDAQuery&)>& bind)
{
    TQUELDAQuery& q = *dmData->Qy;
    // Stands outside the try block, so the query is closed on both ways out, after a result as
    // well as after a handled error.
    Closer closer{q};
    try {
        q.Close();
        KVQuerySetSQL(q, sql);
        bind(q);
        q.ExecSQL();
        // The count is read before Closer closes the query, because the return value is worked out
        // before local objects are destroyed.
        return KVQueryRowsAffected(q);
    } catch (const std::exception& e) {
        // A lost server asks the one question; the user does the change
        // again once the book is connected.
        if (!dmData->ConnectionLost(e))
            ui::ShowPlainMessage(UserErrorText(e));
        // Differs from 0, which means that the statement ran and matched no row. Callers that
        // compare with 1 treat both as "not done".
        return -1;
    }
}

// The member grid: a table that takes drops from the address list only.
class MemberGrid : public QTableWidget {
public:
    // The manager is also the Qt parent and deletes the grid with itself, so manager_ stays valid
    // for as long as the grid receives events.
    MemberGrid(TfrmGruppen* manager) : QTableWidget(manager), manager_(manager)
    {
        setAcceptDrops(true);
        // A scroll area gets its drag events through the viewport, which therefore has to accept
        // drops too.
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { Decide(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { Decide(e); }
    void dropEvent(QDropEvent* e) override
    {
        // Asked again at the drop itself. The base class's dropEvent is not called, so the dragged
        // data is never decoded into cells; rows appear only when the manager reloads the members.
        // The drop counts as accepted even if the address then turns out to be a member already.
        if (manager_->AcceptsDrop(e->source())) {
            e->acceptProposedAction();
            manager_->DropFromAddressList(e->source());
        } else {
            e->ignore();
        }
    }

private:
    // Enter and move events both derive from QDropEvent, so one test serves the two. The source is
    // null for a drag from another application, which AcceptsDrop refuses.
    void Decide(QDropEvent* e)
    {
        if (manager_->AcceptsDrop(e->source()))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    TfrmGruppen* manager_;
};

} // namespace

bool AddressExists(std::int32_t pid)
{
    TQUELDAQuery& q = *dmData->QYAuswahl;
    Closer closer{q};
    q.Close();
    // A column name cannot be a bound parameter, so it is joined into the text; the value is
    // bound.
    KVQuerySetSQL(q, "SELECT * FROM Adressen WHERE " + dmData->DataField_ID + "=:APID");
    KVQueryParam(q, "APID")->SetAsInteger(pid);
    q.Open();
    // The emptiness test must come first: the field is read only when there is a row. Database
    // errors are not handled here but reach the caller.
    return !q.IsEmpty() && q.FieldByName(dmData->DataField_ID.toStdString())->AsInteger() >= 0;
}

// Takes the group first and the address second, the reverse of AddGroupMember and
// RemoveGroupMember. Both are plain integers, so the compiler does not notice a swap.
bool IsGroupMember(std::int32_t gid, std::int32_t pid)
{
    TQUELDAQuery& q = *dmData->QYAuswahl;
    Closer closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT GID FROM PGruppen_MB\nWHERE (GID=:GID) AND (PID=:PID)");
    KVQueryParam(q, "GID")->SetAsInteger(gid);
    KVQueryParam(q, "PID")->SetAsInteger(pid);
    q.Open();
    return !q.IsEmpty();
}

bool AddGroupMember(std::int32_t pid, std::int32_t gid)
{
    // Cheapest test first: without a group no query runs. Both lookups use QYAuswahl one after the
    // other, each closing it before it returns. If address 12 is already in group 3,
    // IsGroupMember(3, 12) is true and the call ends with false and no message.
    if (gid < 0 || !AddressExists(pid) || IsGroupMember(gid, pid))
        return false;
    // Only exactly one inserted row counts as success. An error gives -1, already reported by
    // RunChange, and so becomes false; errors from the two lookups above still reach the caller as
    // exceptions.
    return RunChange("INSERT INTO PGruppen_MB\n(GID, PID) VALUES (:GID, :PID)", [&](TQUELDAQuery& q) {
               KVQueryParam(q, "GID")->SetAsInteger(gid);
               KVQueryParam(q, "PID")->SetAsInteger(pid);
           }) == 1;
}

bool RemoveGroupMember(std::int32_t pid, std::int32_t gid)
{
    // Only answer 1 goes on to delete; any other answer leaves the membership alone.
    if (AskTwoButtons(nullptr, "Eintrag löschen", "Der ausgewählte Eintrag wird aus der Gruppe entfernt.",
                      "Eintrag löschen", "Abbrechen") != 1)
        return false;
    // Deletes just the link between group and address; the row in Adressen stays. The result is
    // false too when the link was already gone (0 rows).
    return RunChange("DELETE FROM PGruppen_MB\nWHERE (GID=:GID) AND (PID=:PID)", [&](TQUELDAQuery& q) {
               KVQueryParam(q, "GID")->SetAsInteger(gid);
               KVQueryParam(q, "PID")->SetAsInteger(pid);
           }) == 1;
}

bool DeleteGroup(std::int32_t gid)
{
    if (AskTwoButtons(nullptr, "Gruppe löschen", "Die ausgewählte Gruppe wird vollständig gelöscht.",
                      "Gruppe löschen", "Abbrechen") != 1)
        return false;
    // The memberships and the group go together or not at all.
    TQUELDADatabase& db = *dmData->DataBase();
    TQUELDAQuery& q = *dmData->Qy;
    Closer closer{q};
    try {
        // Inside the try block, so a transaction that fails to start is reported by the same
        // handler as a failed delete.
        db.StartTransaction();
        q.Close();
        KVQuerySetSQL(q, "DELETE FROM PGruppen_MB\nWHERE (GID=:GID)");
        KVQueryParam(q, "GID")->SetAsInteger(gid);
        q.ExecSQL();
        q.Close();
        KVQuerySetSQL(q, "DELETE FROM PGruppen\nWHERE (ID=:ID)");
        KVQueryParam(q, "ID")->SetAsInteger(gid);
        q.ExecSQL();
        // Must be read here, before the query is closed. It speaks for the group row alone: how
        // many memberships went does not affect the result.
        const bool deleted = KVQueryRowsAffected(q) == 1;
        q.Close();
        db.Commit();
        return deleted;
    } catch (const std::exception& e) {
        // The rollback can fail as well, for instance on a broken connection. Its own error is
        // dropped so that the one that caused it is still reported below; the InTransaction test
        // covers a start that failed.
        try {
            if (db.InTransaction())
                db.Rollback();
        } catch (...) {
        }
        if (!dmData->ConnectionLost(e, nullptr, false, false, "die Gruppenliste"))
            ui::ShowPlainMessage(UserErrorText(e));
        return false;
    }
}

std::int32_t SelectGroup(QWidget* owner)
{
    TfrmGruppen_Auswahl picker(owner);
    return picker.Execute();
}

// Hands back the designation, not the key, because LoadGroupList finds the group to show by its
// name. A negative gid creates a group. After a cancel the text is empty, and the manager falls
// back to "<Auswahl>".
QString EditGroup(QWidget* owner, std::int32_t gid)
{
    TfrmGruppe_Daten dialog(owner);
    dialog.Execute(gid);
    return dialog.AktiveGruppeBZ;
}

TfrmGruppen::TfrmGruppen(QWidget* owner, QObject* addressList, std::function<std::int32_t()> currentAID)
    : QDialog(owner, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      addressList_(addressList), currentAID_(std::move(currentAID))
{
    setObjectName("TfrmGruppen");
    // Closing the window deletes the object, so it must be created with new and not be used after
    // it was closed.
    setAttribute(Qt::WA_DeleteOnClose);
    lbTop_left = new QLabel("Gruppe", this);
    lbTop_left->setObjectName("lbTop_left");
    ui::SetBold(lbTop_left);
    cbGruppe = new QComboBox(this);
    cbGruppe->setObjectName("cbGruppe");
    cbGruppe->setMinimumContentsLength(30);
    btGruppeNeu = new QPushButton("Neue Gruppe", this);
    btGruppeNeu->setObjectName("btGruppeNeu");
    btGruppeNeu->setToolTip("Neue Gruppe anlegen");
    lbAnzahl = new QLabel(this);
    lbAnzahl->setObjectName("lbAnzahl");
    lbHinweis = new QLabel("Ziehen Sie Adressen mit gedrückter Maustaste aus dem Hauptfenster in diese Gruppenliste",
                           this);
    lbHinweis->setObjectName("lbHinweis");
    lbHinweis->setWordWrap(true);
    auto* grid = new MemberGrid(this);
    sgDaten = grid;
    sgDaten->setObjectName("sgDaten");
    // Column 0 carries the key that SelectedAID reads, and LoadGroupMembers hides it; column 1
    // shows the same number to the user.
    sgDaten->setColumnCount(4);
    sgDaten->setHorizontalHeaderLabels({"ID", "Nr.", "Adresse", "Ort"});
    sgDaten->verticalHeader()->hide();
    sgDaten->verticalHeader()->setDefaultSectionSize(25);
    sgDaten->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    sgDaten->setColumnWidth(1, 60);
    sgDaten->setColumnWidth(3, 160);
    sgDaten->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgDaten->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDaten->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDaten->setContextMenuPolicy(Qt::CustomContextMenu);

    pmnuTools = new QMenu(this);
    pmnuTools->setObjectName("pmnuTools");
    pmnuKarteikarte = pmnuTools->addAction("Karteikarte zur Adresse anzeigen");
    pmnuTools->addSeparator();
    pmnuMitgliedDelete = pmnuTools->addAction("Adresse aus Gruppe entfernen");
    pmnuGruppeDelete = pmnuTools->addAction("Gruppe löschen");
    pmnuGruppeEdit = pmnuTools->addAction("Gruppe ändern...");
    btTools = new QToolButton(this);
    btTools->setObjectName("btTools");
    btTools->setText("Extras");
    btTools->setToolTip("Zusätzliche Funktionen aufrufen");
    btPrint = new QPushButton("Drucken", this);
    btPrint->setObjectName("btPrint");
    btnClose = new QPushButton("Schließen", this);
    btnClose->setObjectName("btnClose");

    auto* top = new QHBoxLayout;
    top->addWidget(lbTop_left);
    top->addWidget(cbGruppe, 1);
    top->addWidget(btGruppeNeu);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btTools);
    bottom->addWidget(btPrint);
    bottom->addWidget(lbAnzahl, 1);
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lbHinweis);
    layout->addWidget(sgDaten, 1);
    layout->addLayout(bottom);
    // The width never changes; FitToContent adjusts the height alone.
    setFixedWidth(670);
    resize(670, 520);

    // The activated signal comes only from a choice by the user. Filling the box and setting its
    // index in LoadGroupList therefore loads nothing by itself, and that method calls
    // cbGruppeClick once at its end.
    connect(cbGruppe, &QComboBox::activated, this, [this](int) { RunGuarded([this] { cbGruppeClick(); }); });
    connect(btGruppeNeu, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { LoadGroupList(EditGroup(this, -1)); }); });
    connect(pmnuGruppeEdit, &QAction::triggered, this,
            [this] { RunGuarded([this] { LoadGroupList(EditGroup(this, AktiveGruppeID)); }); });
    connect(pmnuGruppeDelete, &QAction::triggered, this, [this] {
        RunGuarded([this] {
            if (DeleteGroup(AktiveGruppeID))
                LoadGroupList(QString());
        });
    });
    connect(pmnuMitgliedDelete, &QAction::triggered, this, [this] {
        RunGuarded([this] {
            if (RemoveGroupMember(SelectedAID(), AktiveGruppeID))
                LoadGroupMembers();
        });
    });
    // Shared by the menu entry and the double click. The menu entry is disabled without an address
    // but the double click is not, hence the test here.
    auto card = [this] {
        const std::int32_t aid = SelectedAID();
        if (aid > 0)
            RunPrintCommand([aid] { PrintAddressCard(aid); });
    };
    connect(pmnuKarteikarte, &QAction::triggered, this, card);
    connect(sgDaten, &QTableWidget::cellDoubleClicked, this, [card](int, int) { card(); });
    // Both ways of opening the menu, context menu and "Extras" button, pass through this signal,
    // so the entries match the selection each time.
    connect(pmnuTools, &QMenu::aboutToShow, this, &TfrmGruppen::UpdateToolsMenu);
    // A scroll area reports this position in viewport coordinates, so the viewport has to map it,
    // not the grid.
    connect(sgDaten, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmnuTools->popup(sgDaten->viewport()->mapToGlobal(p)); });
    connect(btTools, &QToolButton::clicked, this,
            [this] { pmnuTools->popup(btTools->mapToGlobal(QPoint(0, btTools->height()))); });
    connect(btPrint, &QPushButton::clicked, this, &TfrmGruppen::btPrintClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
}

TfrmGruppen::~TfrmGruppen()
{
    // Cleared only if it still points to this window; a pointer to another manager is left alone.
    if (frmGruppen == this)
        frmGruppen = nullptr;
}

void TfrmGruppen::Execute()
{
    sgDaten->hide();
    setWindowTitle(" Adressgruppen");
    // Comes before the centring, because loading also sets the window's height through
    // FitToContent. An error here reaches the caller, as RunGuarded is not involved.
    LoadGroupList(QString());
    if (parentWidget())
        ui::CentreOver(this, parentWidget());
    show();
}

void TfrmGruppen::LoadGroupList(const QString& designation)
{
    cbGruppe->clear();
    // Always index 0 with key -1, so real groups start at index 1; the search below and
    // cbGruppeClick rely on that.
    cbGruppe->addItem("<Auswahl>", -1);
    {
        // The enclosing block finishes with QYAuswahl before cbGruppeClick opens the same query
        // for the members.
        TQUELDAQuery& q = *dmData->QYAuswahl;
        Closer closer{q};
        q.Close();
        KVQuerySetSQL(q, "SELECT ID, Bezeichnung FROM PGruppen ORDER BY Bezeichnung");
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            const QString name = QString::fromStdString(q.FieldByName("Bezeichnung")->AsString());
            // A group without a designation is not offered. An empty search text therefore matches
            // no entry.
            if (!name.isEmpty())
                cbGruppe->addItem(name, q.FieldByName("ID")->AsInteger());
        }
    }
    int chosen = 0;
    // Starts behind the placeholder and ignores case: with "<Auswahl>", "Chor", "Verein" the text
    // "verein" gives 2. Of several equal names the first is taken; without a match index 0 stays.
    for (int i = 1; i < cbGruppe->count(); ++i)
        if (cbGruppe->itemText(i).compare(designation, Qt::CaseInsensitive) == 0) {
            chosen = i;
            break;
        }
    cbGruppe->setCurrentIndex(chosen);
    // Needed also when the index stays 0, so that the members of the group shown before disappear.
    cbGruppeClick();
}

void TfrmGruppen::cbGruppeClick()
{
    AktiveGruppeID = cbGruppe->currentIndex() > 0 ? cbGruppe->currentData().toInt() : -1;
    LoadGroupMembers();
}

int TfrmGruppen::LoadGroupMembers()
{
    sgDaten->hide();
    sgDaten->setUpdatesEnabled(false);
    // Removes the rows but keeps columns and headers. It also leaves no current row, so
    // SelectedAID gives -1 until the user selects again.
    sgDaten->setRowCount(0);
    sgDaten->setColumnHidden(0, true);
    {
        TQUELDAQuery& q = *dmData->QYAuswahl;
        Closer closer{q};
        q.Close();
        const QString key = dmData->DataField_ID, designation = dmData->DataField_Bezeichnung;
        // The inner join leaves out memberships whose address no longer exists, so the number
        // shown counts addresses found. The fields are read below by position, which ties the loop
        // to the order of this column list.
        KVQuerySetSQL(q, "SELECT a." + key + ", a." + designation + ", a.Ort\nFROM PGruppen_MB g\n"
                         "JOIN Adressen a ON (g.PID=a." + key + ")\nWHERE g.GID=:GID\nORDER BY a.ID");
        KVQueryParam(q, "GID")->SetAsInteger(AktiveGruppeID);
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            const int row = sgDaten->rowCount();
            sgDaten->insertRow(row);
            const QString aid = QString::number(q.Fields()[0]->AsInteger());
            auto* nr = new QTableWidgetItem(aid);
            nr->setTextAlignment(Qt::AlignCenter);
            // The table takes ownership of each item, and an item can sit in one cell only, so the
            // same number needs two of them.
            sgDaten->setItem(row, 0, new QTableWidgetItem(aid));
            sgDaten->setItem(row, 1, nr);
            sgDaten->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(q.Fields()[1]->AsString())));
            sgDaten->setItem(row, 3, new QTableWidgetItem(QString::fromStdString(q.Fields()[2]->AsString())));
        }
    }
    sgDaten->setUpdatesEnabled(true);
    const int count = sgDaten->rowCount();
    QPalette hint = lbHinweis->palette();
    hint.setColor(QPalette::WindowText, count > 0 ? palette().color(QPalette::WindowText) : QColor(Qt::red));
    lbHinweis->setPalette(hint);
    lbAnzahl->setText(count > 0 ? CountWord(count, "Mitglied", "Mitglieder") : QString());
    lbTop_left->setToolTip(QString::number(AktiveGruppeID));
    const bool group = AktiveGruppeID >= 0;
    lbHinweis->setVisible(group);
    btTools->setVisible(group);
    btPrint->setVisible(group);
    sgDaten->setVisible(group);
    if (!group)
        lbAnzahl->setText("Eine Gruppe enthält eine Zusammenstellung einzelner Adressen");
    // Has to follow the visibility changes above, since the size hint is worked out from the
    // visible widgets.
    FitToContent(group);
    return count;
}

void TfrmGruppen::FitToContent(bool group)
{
    // Without a group there is only the choice and a line of text: the
    // window takes just their height. With the member list it is tall
    // enough to show members (the user may make it taller).
    if (isMaximized() || isFullScreen())
        return;
    if (group) {
        setMinimumHeight(400);
        // Only grows the window: a height of 430 becomes 520, while 700 stays as the user set it.
        if (height() < 520)
            resize(width(), 520);
    } else {
        // The minimum of 400 from a group shown earlier has to go first, or the resize below would
        // stop there.
        setMinimumHeight(0);
        // Makes the layout take in the widgets just hidden, so that sizeHint is up to date.
        if (QLayout* own = layout())
            own->activate();
        resize(width(), sizeHint().height());
    }
}

// Runs a command of the manager and keeps its errors out of the Qt signal that started it. After a
// lost connection the command is not repeated; only the display is loaded again.
void TfrmGruppen::RunGuarded(const std::function<void()>& command)
{
    try {
        command();
    } catch (const std::exception& e) {
        if (!dmData->ConnectionLost(e, this)) {
            ui::ShowPlainMessage(UserErrorText(e), this);
            return;
        }
        // Connected again: the manager shows the chosen group as it is
        // stored now (a closed book has closed the manager).
        if (KVProg->DBOpen)
            RunGuarded([this, chosen = cbGruppe->currentIndex() > 0 ? cbGruppe->currentText() : QString()] {
                // Works on a copy of the name taken before the call, because LoadGroupList empties
                // the box first. This reload is guarded as well, as the connection may break
                // again.
                LoadGroupList(chosen);
            });
    }
}

bool TfrmGruppen::AcceptsDrop(const QObject* source) const
{
    // The null test keeps a drag without a source from matching an address list that is null
    // itself. The pointer is only compared, never followed.
    return AktiveGruppeID >= 0 && source && source == addressList_;
}

bool TfrmGruppen::DropFromAddressList(const QObject* source)
{
    // Calling an empty std::function would throw, so a manager without the callback takes no
    // drops.
    if (!AcceptsDrop(source) || !currentAID_)
        return false;
    bool added = false;
    RunGuarded([&] {
        // The address is asked from the callback at the moment of the drop, not read from the
        // dragged data. The flag is set before the reload, so it stays true even if showing the
        // members fails.
        if (AddGroupMember(currentAID_(), AktiveGruppeID)) {
            added = true;
            LoadGroupMembers();
        }
    });
    return added;
}

std::int32_t TfrmGruppen::SelectedAID() const
{
    const int row = sgDaten->currentRow();
    const QTableWidgetItem* item = row >= 0 ? sgDaten->item(row, 0) : nullptr;
    bool ok = false;
    const int aid = item ? item->text().toInt(&ok) : -1;
    // Gives -1 for no current row, a missing cell or text that is not a number; toInt alone would
    // return 0 for such text.
    return ok ? aid : -1;
}

void TfrmGruppen::UpdateToolsMenu()
{
    const bool address = SelectedAID() > 0;
    pmnuKarteikarte->setEnabled(address);
    pmnuMitgliedDelete->setEnabled(address);
    // Stricter than LoadGroupMembers, which shows a group from key 0 on. This fits the group
    // dialog, which updates only keys from 1 on.
    pmnuGruppeDelete->setEnabled(AktiveGruppeID > 0);
    pmnuGruppeEdit->setEnabled(AktiveGruppeID > 0);
}

void TfrmGruppen::btPrintClick()
{
    const int answer = AskChoice(this, "Gruppenliste drucken", QString(), "Ausgewählte Gruppe|Alle Gruppen|Abbrechen");
    // The key is copied into the command, which therefore does not depend on the manager still
    // being there. Key -1 below stands for all groups; any other answer prints nothing.
    if (answer == 1)
        RunPrintCommand([gid = AktiveGruppeID] { PrintAddressGroup(gid); });
    else if (answer == 2)
        RunPrintCommand([] { PrintAddressGroup(-1); });
}
