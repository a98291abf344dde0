// Editor of a selection-data list.
#include "program/settings/fDLGAuswahldatenDBEdit.h"

#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/ColumnLimits.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"
#include "program/settings/KVEinstellungen.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

// Only builds the widgets and their connections; execute sets the category and loads the list. The
// widgets belong to the dialog through their Qt parents.
TfrmDLGAuswahldatenDBEdit::TfrmDLGAuswahldatenDBEdit(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDLGAuswahldatenDBEdit");
    setWindowTitle("Liste mit Auswahldaten bearbeiten");
    resize(480, 460);

    lbTitel = new QLabel(this);
    lbTitel->setObjectName("lbTitel");
    lbKategorie = new QLabel(this);
    lbKategorie->setObjectName("lbKategorie");
    auto* top = new QHBoxLayout;
    top->addWidget(lbTitel, 1);
    top->addWidget(lbKategorie);

    // The column numbers are fixed throughout the class: 0 is the marker, 1 the code, 2 the
    // designation. The order of the rows is data as well, since Save derives each entry's position
    // from it.
    sgDaten = new QTableWidget(0, 3, this);
    sgDaten->setObjectName("sgDaten");
    sgDaten->setHorizontalHeaderLabels({"-", "Kürzel", "Bezeichnung"});
    sgDaten->verticalHeader()->setVisible(false);
    sgDaten->setColumnWidth(0, 20);
    sgDaten->setColumnWidth(1, 90);
    sgDaten->horizontalHeader()->setStretchLastSection(true);
    sgDaten->setDragDropMode(QAbstractItemView::InternalMove);
    sgDaten->setContextMenuPolicy(Qt::CustomContextMenu);
    sgDaten->installEventFilter(this);
    // Filling the grid from code also raises itemChanged. loading_ keeps that from counting as a
    // user's edit, so each method that fills the grid sets it first and clears it at the end.
    connect(sgDaten, &QTableWidget::itemChanged, this, [this] {
        if (!loading_)
            FModified = true;
    });

    btPlus = new QPushButton("+", this);
    btPlus->setObjectName("btPlus");
    btPlus->setToolTip("Neuen Eintrag unterhalb der aktuellen Zeile einfügen");
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them, here inserting a row while the user is typing entries.
    btPlus->setAutoDefault(false);
    connect(btPlus, &QPushButton::clicked, this, &TfrmDLGAuswahldatenDBEdit::btPlusClick);
    btMinus = new QPushButton("-", this);
    btMinus->setObjectName("btMinus");
    btMinus->setToolTip("Aktuellen Eintrag löschen");
    btMinus->setAutoDefault(false);
    connect(btMinus, &QPushButton::clicked, this, &TfrmDLGAuswahldatenDBEdit::btMinusClick);

    pmnuExtras = new QMenu(this);
    pmnuExtras->setObjectName("pmnuExtras");
    QAction* byCode = pmnuExtras->addAction("Liste sortieren nach Kürzel");
    QAction* byName = pmnuExtras->addAction("Liste sortieren nach Bezeichnung");
    QAction* clear = pmnuExtras->addAction("Komplette Liste löschen");
    QAction* print = pmnuExtras->addAction("Liste drucken");
    connect(byCode, &QAction::triggered, this, [this] { SortBy(1); });
    connect(byName, &QAction::triggered, this, [this] { SortBy(2); });
    // This empties the grid only. The stored list stays until the next Save, which then deletes
    // its entries and inserts none.
    connect(clear, &QAction::triggered, this, [this] {
        QMessageBox box(QMessageBox::Question, "Auswahldaten", "Möchten Sie die komplette Liste löschen?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("MessageDlg");
        if (ui::ExecDialog(box) == QMessageBox::Yes)
            ClearList();
    });
    // The printout reads the table, not the grid, so edits have to be saved first. If that save
    // ends as Kept, the stored list is not what the user sees and nothing is printed; after a
    // Reload the grid shows the stored list again, and that is printed.
    connect(print, &QAction::triggered, this, [this] {
        try {
            // An unchanged grid is not written: it would put back the
            // loaded list over another user's change.
            if (!FModified || Save() != RowWriteResult::Kept)
                KVOptions->AuswahldatenPrint(FKategorie);
        } catch (const std::exception& e) {
            ui::ShowPlainMessage(UserErrorText(e), this);
        }
    });
    btExtras = new QToolButton(this);
    btExtras->setObjectName("btExtras");
    btExtras->setText("...");
    btExtras->setToolTip("Zusätzliche Funktionen aufrufen");
    btExtras->setMenu(pmnuExtras);
    btExtras->setPopupMode(QToolButton::InstantPopup);
    // For a scroll area such as the table, Qt reports the position in viewport coordinates, so it
    // has to be mapped from the viewport; mapping from the table would shift the menu by the
    // header's height.
    connect(sgDaten, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnuExtras->popup(sgDaten->viewport()->mapToGlobal(at)); });

    btSchliessen = new QPushButton("Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    btSchliessen->setAutoDefault(false);
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btPlus);
    buttons->addWidget(btMinus);
    buttons->addWidget(btExtras);
    buttons->addStretch(1);
    buttons->addWidget(btSchliessen);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(sgDaten, 1);
    layout->addLayout(buttons);
}

// A negative `at` appends, any other value inserts before that row. Setting the items raises
// itemChanged, so callers keep loading_ on around the call and decide about FModified themselves.
void TfrmDLGAuswahldatenDBEdit::AppendRow(const QString& code, const QString& designation, int at)
{
    const int row = at < 0 ? sgDaten->rowCount() : at;
    sgDaten->insertRow(row);
    auto* marker = new QTableWidgetItem;
    // Without ItemIsEditable the marker cell can be selected and dragged but not typed into.
    marker->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    sgDaten->setItem(row, 0, marker);
    sgDaten->setItem(row, 1, new QTableWidgetItem(code));
    sgDaten->setItem(row, 2, new QTableWidgetItem(designation));
}

// Gives each entry as five strings in the order of the SELECT: code, designation, position, kind,
// active. Other methods rely on index 0 and 1, and the loop bound must match the number of
// columns. It replaces the SQL of the shared query, so a prepared statement there is lost.
TfrmDLGAuswahldatenDBEdit::StoredEntries TfrmDLGAuswahldatenDBEdit::ReadEntries()
{
    TQUELDAQuery& q = *KVOptions->QY();
    q.Close();
    KVQuerySetSQL(q, "SELECT Name, VS, \"Pos\", Typ, Aktiv FROM " + KVOptions->TableName +
                         " WHERE Kategorie = :Kategorie ORDER BY \"Pos\",Name");
    KVQueryParam(q, "Kategorie")->SetAsString(FKategorie.toStdString());
    StoredEntries entries;
    try {
        q.Open();
        while (!q.Eof()) {
            std::vector<std::string>& entry = entries.emplace_back();
            for (int c = 0; c < 5; ++c)
                entry.push_back(q.Fields()[c]->AsString());
            q.Next();
        }
    } catch (...) {
        q.Close();
        throw;
    }
    q.Close();
    return entries;
}

LoadedRow::Difference TfrmDLGAuswahldatenDBEdit::CompareEntries()
{
    // stored_ is kept as a member because Save may take it over as loaded_ after the comparison.
    // ownStored_ is read and cleared in one step, so it marks a single comparison only.
    stored_ = ReadEntries();
    LoadedRow::Difference difference;
    difference.listed = "Geänderte Einträge";
    difference.ownStored = std::exchange(ownStored_, false);
    // An entry is named by its code when it is new, gone or differs in
    // designation, position or kind.
    const auto entriesOf = [](const StoredEntries& list, const std::string& code) {
        StoredEntries of;
        std::copy_if(list.begin(), list.end(), std::back_inserter(of), [&](const auto& e) { return e[0] == code; });
        return of;
    };
    // Both lists are walked, as a new code is only in stored_ and a removed one only in loaded_.
    // Positions count too: loaded A at 1 and B at 2 against stored X at 1, A at 2 and B at 3 names
    // X, A and B. The contains check keeps a code with several entries from being named twice.
    for (const StoredEntries* list : {&stored_, &loaded_})
        for (const auto& entry : *list) {
            const QString code = QString::fromStdString(entry[0]);
            if (!difference.captions.contains(code) && entriesOf(stored_, entry[0]) != entriesOf(loaded_, entry[0]))
                difference.captions << code;
        }
    return difference;
}

namespace {

// A list by its entries' codes: the entries of each code, in the list's
// order, as one value.
SavedParts AuswahlEntriesByCode(const std::vector<std::vector<std::string>>& entries)
{
    SavedParts parts;
    for (const auto& entry : entries) {
        // The first entry of a code creates its part, further ones with the same code are
        // appended. The separators after each field and entry keep different splits apart: without
        // them the fields "ab", "c" and "a", "bc" would compare as equal.
        std::string& part = parts[entry[0]];
        for (const std::string& field : entry)
            part += field + '\x1f';
        part += '\x1e';
    }
    return parts;
}

} // namespace

WrittenState TfrmDLGAuswahldatenDBEdit::WrittenStored(const StoredEntries& written)
{
    // Three states of the list are judged against each other: as loaded, as this save wrote it,
    // and as the table holds it now. The last is read afresh, so the book has to be connected
    // again by then, and a failing read goes to the caller.
    const SavedParts loaded = AuswahlEntriesByCode(loaded_);
    const WrittenState state =
        JudgeWritten(&loaded, AuswahlEntriesByCode(written), AuswahlEntriesByCode(ReadEntries()));
    if (state == WrittenState::ChangedSince) {
        // The list as written is stored: the next check compares against it.
        loaded_ = written;
        ownStored_ = true;
    }
    return state;
}

bool TfrmDLGAuswahldatenDBEdit::BackToEntries(const std::exception& error)
{
    // The message is built as HTML, so the category and the error text are escaped; a "<" in
    // either would otherwise be taken for markup.
    const QString named = QString::fromUtf8("„") + FKategorie + QString::fromUtf8("“");
    if (AskTwoButtons(this, "Liste nicht gespeichert",
                      "Die Liste " + named.toHtmlEscaped() +
                          " wurde nicht gespeichert; die gespeicherte Liste ist unverändert.<br><br>" +
                          UserErrorText(error).toHtmlEscaped() +
                          "<br><br><i>Zurück zur Liste</i> zeigt Ihre Einträge wieder; Sie können erneut speichern."
                          "<br><i>Änderungen verwerfen</i> lässt die gespeicherte Liste, wie sie ist; Ihre "
                          "Änderungen gehen verloren.",
                      "Zurück zur Liste", "Änderungen verwerfen", QString(), 1) == 1)
        return true;
    // Tells execute to close the dialog although Save did not return Written.
    dropped_ = true;
    return false;
}

void TfrmDLGAuswahldatenDBEdit::Load()
{
    // Code and designation take what their columns hold.
    if (!dynamic_cast<ColumnLimitDelegate*>(sgDaten->itemDelegate())) {
        // The delegate is installed by the first Load only; later reloads find it in place and do
        // not ask for the column lengths again.
        const QHash<QString, int> lengths = TableTextLengths(KVOptions->TableName);
        sgDaten->setItemDelegate(
            new ColumnLimitDelegate({{1, lengths.value("NAME")}, {2, lengths.value("VS")}}, sgDaten));
    }
    loading_ = true;
    sgDaten->setRowCount(0);
    try {
        loaded_ = ReadEntries();
    } catch (...) {
        // Left on, loading_ would keep later edits from setting FModified, and closing the dialog
        // would drop them unsaved.
        loading_ = false;
        throw;
    }
    // The grid shows only code and designation. Position, kind and active flag stay in loaded_,
    // where CompareEntries needs them to notice changes made by others.
    for (const auto& entry : loaded_)
        AppendRow(QString::fromStdString(entry[0]), QString::fromStdString(entry[1]));
    if (sgDaten->rowCount() < 1)   // at least one entry row under the header
        AppendRow(QString(), QString());
    sgDaten->setFocus();
    sgDaten->setCurrentCell(0, 1);
    loading_ = false;
    FModified = false;
}

void TfrmDLGAuswahldatenDBEdit::btPlusClick()
{
    loading_ = true;
    // Without a current cell currentRow is -1 and the new row becomes the first; with row 2
    // current it becomes row 3.
    AppendRow(QString(), QString(), std::max(0, sgDaten->currentRow() + 1));
    loading_ = false;
    FModified = true;
}

void TfrmDLGAuswahldatenDBEdit::btMinusClick()
{
    loading_ = true;
    // Without a current cell the first row is taken. A last row that is merely emptied has no
    // code, so Save skips it and the list is stored empty.
    const int row = std::max(0, sgDaten->currentRow());
    // With the header, fewer than three rows: the last entry row is only
    // emptied.
    if (sgDaten->rowCount() < 2) {
        for (int c = 1; c < 3; ++c)
            if (QTableWidgetItem* item = sgDaten->item(row, c))
                item->setText(QString());
    } else {
        sgDaten->removeRow(row);
    }
    loading_ = false;
    FModified = true;
}

void TfrmDLGAuswahldatenDBEdit::SortBy(int column)
{
    std::vector<std::pair<QString, QString>> rows;
    for (int r = 0; r < sgDaten->rowCount(); ++r)
        rows.emplace_back(sgDaten->item(r, 1) ? sgDaten->item(r, 1)->text() : QString(),
                          sgDaten->item(r, 2) ? sgDaten->item(r, 2)->text() : QString());
    // Rows with equal keys keep their order. QString's "<" compares character codes, not by
    // language rules: "Z" comes before "a" and "10" before "2". The new order reaches the table as
    // positions with the next Save.
    std::stable_sort(rows.begin(), rows.end(), [column](const auto& a, const auto& b) {
        return column == 1 ? a.first < b.first : a.second < b.second;
    });
    loading_ = true;
    sgDaten->setRowCount(0);
    for (const auto& [code, designation] : rows)
        AppendRow(code, designation);
    loading_ = false;
    FModified = true;
}

void TfrmDLGAuswahldatenDBEdit::ClearList()
{
    loading_ = true;
    sgDaten->setRowCount(0);
    AppendRow(QString(), QString());
    loading_ = false;
    FModified = true;
}

bool TfrmDLGAuswahldatenDBEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sgDaten && event->type() == QEvent::KeyPress) {
        FModified = true;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Returning true ends the handling of the key, so the grid does not act on it as well.
        if (key->key() == Qt::Key_Insert) {
            btPlusClick();
            return true;
        }
        // "&" binds tighter than "&&", so this means Delete together with Ctrl. Delete alone goes
        // on to the grid.
        if (key->key() == Qt::Key_Delete && key->modifiers() & Qt::ControlModifier) {
            btMinusClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Replaces the whole stored list by the grid: all rows of the category are deleted and those with
// a code inserted anew. loaded_ is what the stored list is compared with, so it must follow each
// successful save, or the next one would take the user's own entries for another user's change.
RowWriteResult TfrmDLGAuswahldatenDBEdit::Save()
{
    TQUELDAQuery& q = *KVOptions->QY();
    TQUELDADatabase& db = *dmData->DataBase();
    // The last function copies stored_, which CompareEntries fills, so it is meaningful only after
    // the comparison has run.
    const LoadedState list{true, [this] { return CompareEntries(); }, [this] { loaded_ = stored_; }};
    // Written is also the value that remains when WriteLoaded throws, which the Stored case below
    // relies on.
    RowWriteResult result = RowWriteResult::Written;
    StoredEntries written;
    // Becomes true once the delete, all inserts and the reading back have gone through. An error
    // before that point means no commit was tried, so the list counts as not stored without asking
    // the table.
    bool noted = false;
    // Reset for each save. A drop chosen earlier, when saving for the printout, would otherwise
    // let execute close the dialog over a later save that failed.
    dropped_ = false;
    try {
        result = WriteLoaded(db, q, list, this,
                             {QString::fromUtf8("Die Liste „") + FKategorie + QString::fromUtf8("“"), QString()}, [&] {
            q.Close();
            KVQuerySetSQL(q, "DELETE FROM Einstellungen WHERE Kategorie=:Kategorie");
            KVQueryParam(q, "Kategorie")->SetAsString(FKategorie.toStdString());
            q.ExecSQL();
            q.Close();
            KVQuerySetSQL(q, QStringList{"INSERT INTO Einstellungen (", "Kategorie, Name, VS, \"Pos\", Typ, Aktiv",
                                         ") VALUES (", ":Kategorie, :Name, :VS, :Pos, :Typ, :Aktiv", ")"}
                                 .join("\n"));
            q.Prepare();
            // Rows without a code are left out but still count for the position: the rows A,
            // empty, B are stored with positions 1 and 3.
            for (int r = 0; r < sgDaten->rowCount(); ++r) {
                const QString code = sgDaten->item(r, 1) ? sgDaten->item(r, 1)->text() : QString();
                if (code.isEmpty())
                    continue;
                const QString designation = sgDaten->item(r, 2) ? sgDaten->item(r, 2)->text() : QString();
                KVQueryParam(q, "Kategorie")->SetAsString(FKategorie.toStdString());
                KVQueryParam(q, "Name")->SetAsString(code.toStdString());
                KVQueryParam(q, "VS")->SetAsString(designation.toStdString());
                KVQueryParam(q, "Pos")->SetAsInteger(r + 1);
                // Entries are written as kind 0, the value in VS, and as active, whatever the
                // replaced rows held.
                KVQueryParam(q, "Typ")->SetAsInteger(0);
                KVQueryParam(q, "Aktiv")->SetAsBoolean(true);
                // An entry the book refuses fails the save: the list is
                // stored whole or not at all.
                q.ExecSQL();
            }
            // The list is read back from the table instead of being built from the grid, so
            // `written` holds each field in the very form that later reads return and can be
            // compared with them directly.
            q.Close();
            // What the commit stores, should its answer be lost.
            written = ReadEntries();
            noted = true;
        });
    } catch (const std::exception& e) {
        q.Close();
        KVProg->HideWaitInfo();
        // A lost server: once the book is connected again the list is
        // saved, unless the commit that went out when the line broke
        // stored it already; a closed book leaves nothing to save into.
        // Any other failure stored nothing: the entries stay for the user.
        const QString named = QString::fromUtf8("Liste „") + FKategorie + QString::fromUtf8("“");
        switch (AfterLostSave(e, this, FModified,
                              {"Liste gespeichert", "Die " + named,
                               "Die Liste wurde danach neu gelesen: Sie enthält Ihre Eingaben.", "die " + named},
                              [&] { return noted ? WrittenStored(written) : WrittenState::NotStored; })) {
        // Going back keeps the entries and FModified, so the next close tries to save again.
        // Dropping reloads the stored list, which also clears FModified.
        case LostSave::Other:
            if (!BackToEntries(e))
                Load();
            return RowWriteResult::Kept;
        // Written with FModified cleared lets execute end its loop, as no further save is
        // possible.
        case LostSave::Closed:
            FModified = false;
            return RowWriteResult::Written;
        // The repeated save starts with its own `written` and `noted`, but compares against
        // loaded_, which WrittenStored may have set to the list written before.
        case LostSave::Again:
            return Save();
        case LostSave::Unknown:
            return RowWriteResult::Kept;   // told to check; the entries stay
        // Leaves the handler with `result` still Written, so the code below takes `written` as the
        // loaded list, just as after a normal commit.
        case LostSave::Stored:
            break;
        }
    }
    KVProg->HideWaitInfo();
    switch (result) {
    case RowWriteResult::Written:
        // What this save stored is the loaded list of the next one.
        loaded_ = std::move(written);
        FModified = false;
        break;
    // Load clears FModified, yet the caller gets Reload and not Written, so execute shows the
    // reloaded list once more instead of closing unseen.
    case RowWriteResult::Reload:
        Load();
        break;
    case RowWriteResult::SaveAsNew:
    case RowWriteResult::Kept:
        break;
    }
    return result;
}

bool TfrmDLGAuswahldatenDBEdit::execute(const QString& AKategorie, const QString& ABezeichung)
{
    FKategorie = AKategorie;
    lbTitel->setText(ABezeichung);
    lbKategorie->setText(AKategorie);
    Load();
    for (;;) {
        // Closing the dialog by Escape also leads to the save below; `ok` only reports how it was
        // closed. The checks run left to right: an unchanged list is not written at all, and
        // dropped_ is looked at after Save has had the chance to set it.
        const bool ok = ui::ExecDialog(*this) == QDialog::Accepted;
        // A list not saved because another user changed it meanwhile, or
        // because the save failed, shows again, reloaded or with the
        // user's edits; changes the user dropped close it.
        if (!FModified || Save() == RowWriteResult::Written || dropped_)
            return ok;
    }
}
