// Table-paste window of the text modules.
#include "documents/textmodules/fTBImportTabelle.h"

#include "documents/textmodules/KVTextbau.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVText.h"
#include "program/data/ColumnLimits.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHash>
#include <QKeyEvent>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Rows and cells of a table copied by a spreadsheet: cells split at tabs,
// rows at line breaks; a cell in double quotes may hold both ("" is one ").
QList<QStringList> ParseClipboardTable(const QString& text)
{
    // Reads the text character by character, collecting a cell, then a row, then the table. The
    // text a, tab, "x, tab, y", line break gives one row with two cells, the second containing the
    // tab.
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    qsizetype i = 0;
    // A quote opens a quoted cell only as its first character; in 5" Rohr it is ordinary text.
    bool cellStart = true;
    while (i < text.size()) {
        const QChar c = text[i];
        if (cellStart && c == '"') {
            ++i;
            // Runs up to the closing quote, or to the end of the text if there is none. Tabs and
            // line breaks are taken as content here.
            while (i < text.size()) {
                if (text[i] == '"') {
                    // A doubled quote stands for one and does not end the cell: "a""b" becomes
                    // a"b.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
            cellStart = false;
            // The index already points behind the closing quote, so the step at the end of the
            // loop must be skipped. Characters before the next tab are still added to the cell.
            continue;
        }
        cellStart = false;
        if (c == '\t') {
            row << cell;
            cell.clear();
            cellStart = true;
        } else if (c == '\n' || c == '\r') {
            // Treats CR and LF together as one break; otherwise each row would be followed by an
            // extra one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
            cellStart = true;
        } else {
            cell += c;
        }
        ++i;
    }
    // Adds a last row that has no line break. After a final break both are empty, so no surplus
    // row appears.
    if (!cell.isEmpty() || !row.isEmpty()) {
        row << cell;
        rows << row;
    }
    return rows;
}

} // namespace

TfrmTBImportTabelle::TfrmTBImportTabelle(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmTBImportTabelle");
    setWindowTitle("Datenimport - Textbausteine aus Tabelle einfügen");
    sg = new QTableWidget(99, 4, this);
    sg->setObjectName("sg");
    sg->setHorizontalHeaderLabels({"Kürzel", "Fachbereich", "Text", "Wertung"});
    FitColumns();
    // Once sections are moved, the visual and the logical index of a row or column differ. Items
    // are stored by logical index, so the methods below convert wherever they work with positions
    // on screen.
    sg->horizontalHeader()->setSectionsMovable(true);
    sg->verticalHeader()->setSectionsMovable(true);
    sg->setContextMenuPolicy(Qt::CustomContextMenu);
    sg->installEventFilter(this);
    // Code and area cells take what their columns hold, typed or pasted.
    const QHash<QString, int> lengths = TableTextLengths("Textbausteine");
    // Keyed by logical column, so a limit follows its column when the user moves it.
    cellLengths_ = {{ColKZ, lengths.value("KZ")}, {ColBereich, lengths.value("FACHBEREICH")}};
    sg->setItemDelegate(new ColumnLimitDelegate(cellLengths_, sg));

    btEinfuegen = new QPushButton("Einfügen aus Zwischenablage", this);
    btEinfuegen->setObjectName("btEinfuegen");
    // Buttons in a dialog otherwise become the default when focused; this keeps Enter tied to
    // "Übernehmen".
    btEinfuegen->setAutoDefault(false);
    btUebernehmen = new QPushButton("Übernehmen", this);
    btUebernehmen->setObjectName("btUebernehmen");
    btUebernehmen->setDefault(true);
    btHilfe = new QPushButton("Hilfe", this);
    btHilfe->setObjectName("btHilfe");
    btHilfe->setAutoDefault(false);
    btFertig = new QPushButton("Fertig", this);
    btFertig->setObjectName("btFertig");
    btFertig->setAutoDefault(false);

    pmGrid = new QMenu(this);
    pmGrid->setObjectName("pmGrid");
    pmGrid->addAction("Daten aus Zwischenablage einfügen", this, &TfrmTBImportTabelle::PasteFromClipboard);
    pmGrid->addAction("Bereich 1. Baustein für alle eintragen", this, &TfrmTBImportTabelle::AreaOfFirstForAll);
    pmGrid->addSeparator();
    pmGrid->addAction("Zeile einfügen", this, &TfrmTBImportTabelle::InsertRow);
    pmGrid->addAction("Zeile löschen", this, &TfrmTBImportTabelle::DeleteRow);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btEinfuegen);
    buttons->addWidget(btHilfe);
    buttons->addStretch(1);
    buttons->addWidget(btUebernehmen);
    buttons->addWidget(btFertig);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sg, 1);
    layout->addLayout(buttons);
    resize(680, 460);

    connect(sg, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmGrid->popup(sg->viewport()->mapToGlobal(at)); });
    // Also fires for changes made by the program, which is why the methods writing many cells set
    // pasting_ first.
    connect(sg, &QTableWidget::cellChanged, this, &TfrmTBImportTabelle::CellChanged);
    connect(btEinfuegen, &QPushButton::clicked, this, &TfrmTBImportTabelle::PasteFromClipboard);
    connect(btUebernehmen, &QPushButton::clicked, this, &TfrmTBImportTabelle::TakeOver);
    connect(btHilfe, &QPushButton::clicked, this, &TfrmTBImportTabelle::ShowHelp);
    // Closes the window without taking over what is in the table.
    connect(btFertig, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmTBImportTabelle::Execute()
{
    // Resets the roles to the original logical columns; ReadRoles determines them again before
    // each use. Cells entered earlier are not cleared here.
    ColKZ = 0;
    ColBereich = 1;
    ColText = 2;
    ColWertung = 3;
    // ReadRoles later recognises the area column by this very text, so both must come from the
    // same store field. The widths are fitted afterwards because they depend on the header.
    sg->horizontalHeaderItem(1)->setText(KVTextbausteine->Gruppenbezeichnung);
    FitColumns();
    ui::ExecDialog(*this);
}

void TfrmTBImportTabelle::FitColumns()
{
    // The widths of the layout, widened where a header would be cut.
    const int widths[] = {47, 54, 413, 61};
    // If the area header needs 80 pixels, its column gets 80 instead of 54.
    for (int c = 0; c < 4; ++c)
        sg->setColumnWidth(c, std::max(widths[c], sg->horizontalHeader()->sectionSizeHint(c)));
}

QString TfrmTBImportTabelle::ConvertTBPlaceholders(const QString& text)
{
    QString s = text;
    // The named placeholders must be replaced before the general bracket step, which would turn
    // "[Vorname]" into "<Vorname>". Other bracketed words just change their brackets: "[Ort]"
    // becomes "<Ort>". No square brackets remain, so converting a text twice does no harm.
    s.replace("[Vorname]", "<Schülervorname>");
    s.replace("[Nachname]", "<Schülername>");
    s.replace("[Name]", "<Schülername>");
    s.replace("[Folgeklasse]", "<SchülerNeueStufe>");
    s.replace("[Wiederbeginn]", "<Konferenzdatum>");
    s.replace('[', '<');
    s.replace(']', '>');
    return s;
}

void TfrmTBImportTabelle::ReadRoles()
{
    QHeaderView* header = sg->horizontalHeader();
    for (int v = 0; v < sg->columnCount(); ++v) {
        // Walks the columns as displayed but records logical indexes, which is what Cell and
        // sg->item expect for a column.
        const int logical = header->logicalIndex(v);
        const QString name = sg->horizontalHeaderItem(logical)->text();
        if (name == "Kürzel")
            ColKZ = logical;
        else if (name == KVTextbausteine->Gruppenbezeichnung)
            ColBereich = logical;
        else if (name == "Text")
            ColText = logical;
        else if (name == "Wertung")
            ColWertung = logical;
    }
}

int TfrmTBImportTabelle::RowCount() const
{
    return sg->rowCount();
}

QString TfrmTBImportTabelle::Cell(int visualRow, int logicalColumn) const
{
    // Mixes the two kinds of index on purpose: rows are visited in displayed order, while the
    // column comes from a role. Cells never filled have no item and read as empty.
    const QTableWidgetItem* item = sg->item(sg->verticalHeader()->logicalIndex(visualRow), logicalColumn);
    return item ? item->text() : QString();
}

QString TfrmTBImportTabelle::CellText(int row, int column) const
{
    // Here both arguments are displayed positions, unlike in Cell.
    return Cell(row, sg->horizontalHeader()->logicalIndex(column));
}

void TfrmTBImportTabelle::SetCellText(int row, int column, const QString& text)
{
    const int r = sg->verticalHeader()->logicalIndex(row);
    const int c = sg->horizontalHeader()->logicalIndex(column);
    // Takes displayed positions. An untouched cell has no item yet, so one is created and handed
    // to the table, which owns it from then on.
    if (QTableWidgetItem* item = sg->item(r, c))
        item->setText(text);
    else
        sg->setItem(r, c, new QTableWidgetItem(text));
}

void TfrmTBImportTabelle::CellChanged(int row, int column)
{
    // Skips changes made in bulk, so they neither trigger the automatic area nor alter the
    // remembered one.
    if (pasting_)
        return;
    const int visual = sg->horizontalHeader()->visualIndex(column);
    const QTableWidgetItem* item = sg->item(row, column);
    const QString value = item ? item->text() : QString();
    // Works by displayed position. After "Mathe" is entered in the second column, entering a code
    // in the first column of another row sets that row's area to "Mathe", replacing what was
    // there. Clearing an area ends this until another is entered.
    if (visual == 1) {
        lastArea_ = value;
    } else if (visual == 0 && !value.isEmpty() && !lastArea_.isEmpty()) {
        // The area written below would otherwise call this method again.
        pasting_ = true;
        SetCellText(sg->verticalHeader()->visualIndex(row), 1, lastArea_);
        pasting_ = false;
    }
}

void TfrmTBImportTabelle::PasteFromClipboard()
{
    if (AskTwoButtons(this, "Textbausteine aus Zwischenablage einfügen",
                      "Über diese Funktion lassen sich Textbausteine, die in Tabellenform vorliegen über die "
                      "Windows-Zwischenablage aus anderen Programmen übernehmen.Dazu müssen Sie die anderen "
                      "Bausteine in einem Tabellenkalkulationsprogramm öffnen, dort alle Bausteine markieren und in "
                      "die Zwischenablabe kopieren.Nach Klick auf \"Einfügen\" werden sie an dieser Stellen aus der "
                      "Zwischenablage übernommen.<br><br>Die Reihenfolge und Anzahl der Tabellenspalten muss in "
                      "beiden Programmen übereinstimmen.Die Spaltenreihenfolge können Sie im Schnelleingabefenster "
                      "durch Verschieben mit gedrückter Maustaste ändern.",
                      "Inhalt aus Zwischenablage übernehmen", "Abbrechen") != 1)
        return;
    // The column order may have changed since the last use, and the placeholder step needs the
    // current text column.
    ReadRoles();
    const QList<QStringList> rows = ParseClipboardTable(QApplication::clipboard()->text());
    // Pasting starts at the current cell, or at the top left without one. Displayed positions are
    // used so that the block lands as the user sees the table.
    const int startRow = sg->currentRow() < 0 ? 0 : sg->verticalHeader()->visualIndex(sg->currentRow());
    const int startCol = sg->currentColumn() < 0 ? 0 : sg->horizontalHeader()->visualIndex(sg->currentColumn());
    // Cells cut to their column's length, by logical column.
    QMap<int, int> cut;
    // Without this, each pasted code would fill in the remembered area.
    pasting_ = true;
    for (int r = 0; r < rows.size(); ++r) {
        // The table grows as needed: pasting three rows from position 97 of 99 rows raises the
        // count to 100.
        if (startRow + r >= sg->rowCount())
            sg->setRowCount(startRow + r + 1);
        // Cells beyond the last column are dropped.
        for (int c = 0; c < rows[r].size() && startCol + c < sg->columnCount(); ++c) {
            QString value = rows[r][c];
            const int logical = sg->horizontalHeader()->logicalIndex(startCol + c);
            // A column without an entry gives 0, meaning no limit. Cut cells are counted per
            // column for the message at the end.
            if (const int limit = cellLengths_.value(logical); limit > 0 && value.size() > limit) {
                value.truncate(limit);
                ++cut[logical];
            }
            SetCellText(startRow + r, startCol + c, value);
        }
    }
    // Covers the whole text column, including texts typed before the paste. The order does not
    // matter here, so logical rows are enough.
    for (int r = 0; r < sg->rowCount(); ++r) {
        QTableWidgetItem* item = sg->item(r, ColText);
        if (item && !item->text().isEmpty())
            item->setText(ConvertTBPlaceholders(item->text()));
    }
    pasting_ = false;
    if (cut.isEmpty())
        return;
    QStringList columns;
    // One line per affected column, in logical order, with its limit and the number of shortened
    // cells.
    for (auto it = cut.cbegin(); it != cut.cend(); ++it)
        columns << "\"" + sg->horizontalHeaderItem(it.key())->text() + "\" (höchstens " +
                       QString::number(cellLengths_.value(it.key())) + " Zeichen): " +
                       CountWord(it.value(), "Eintrag", "Einträge");
    ShowMessageBox(this, "Text gekürzt",
                   "Eingefügte Einträge, die länger waren, als ihre Spalte fasst, wurden abgeschnitten:<br>– " +
                       columns.join("<br>– ") + "<br><br>Bitte prüfen Sie die gekürzten Einträge vor dem Übernehmen.",
                   "I");
}

void TfrmTBImportTabelle::TakeOver()
{
    if (AskTwoButtons(this, "Textbausteine übernehmen",
                      "Die in dieser Tabelle eingetragenen Textbausteine werden in die eigene Textbausteinsammlung "
                      "übernommen.<br><br>Falls Bausteine mit gleichem Kürzel darin bereits vorhanden sind, werden "
                      "diese aktualisiert. Neue Bausteine werden zusätzlich eingefügt.",
                      "Übernehmen", "Abbrechen") != 1)
        return;
    ReadRoles();
    // Rows without code or text are not taken over, and told; an empty
    // row holds nothing.
    TTBImportCount count;
    try {
        for (int r = 0; r < sg->rowCount(); ++r) {
            const QString code = Cell(r, ColKZ).trimmed();
            // Converted here as well because typed texts have not been through the paste. The text
            // is not trimmed, so one made of spaces still counts as text.
            const QString text = ConvertTBPlaceholders(Cell(r, ColText));
            if (code.isEmpty() && !text.isEmpty())
                ++count.withoutCode;
            else if (!code.isEmpty() && text.isEmpty())
                ++count.withoutText;
            if (code.isEmpty() || text.isEmpty())
                continue;
            bool number = false;
            // Text that is not a whole number, such as "2,5" or an empty cell, gives rating 0; the
            // module is still taken over.
            int rating = Cell(r, ColWertung).trimmed().toInt(&number);
            if (!number)
                rating = 0;
            KVTextbausteine->AddTBString(code, text, rating, Cell(r, ColBereich).trimmed());
            ++count.stored;
        }
    } catch (const std::exception& e) {
        // Ends the run at the failing row without a summary. Rows before it were already handed to
        // the store and are not withdrawn here.
        ui::ShowPlainMessage(UserErrorText(e), this);
        return;
    }
    const QString summary =
        count.Summary("Aus der Tabelle", "übernommen", "Die Tabelle enthält keine Textbausteine.");
    // Shown as information if at least one module was stored, otherwise as a warning.
    if (!summary.isEmpty())
        ShowMessageBox(this, "Textbausteine übernehmen", summary, count.stored > 0 ? "I" : "W");
}

void TfrmTBImportTabelle::AreaOfFirstForAll()
{
    ReadRoles();
    // Taken from the row displayed first, even if another was entered first. An empty area there
    // clears the area of the other modules.
    const QString area = Cell(0, ColBereich);
    if (AskTwoButtons(this, "Bereich [" + area + "] für alle eintragen",
                      "Alle Bausteine werden dem Bereich zugeordnet, der beim 1. Baustein eingetragen ist.",
                      "Bereich für alle eintragen", "Abbrechen") != 1)
        return;
    // Keeps these writes from changing the area remembered for automatic entry.
    pasting_ = true;
    for (int r = 0; r < sg->rowCount(); ++r) {
        const int logical = sg->verticalHeader()->logicalIndex(r);
        const QTableWidgetItem* text = sg->item(logical, ColText);
        // Rows without text are left alone, so unused rows do not receive an area.
        if (!text || text->text().isEmpty())
            continue;
        if (QTableWidgetItem* item = sg->item(logical, ColBereich))
            item->setText(area);
        else
            sg->setItem(logical, ColBereich, new QTableWidgetItem(area));
    }
    pasting_ = false;
}

void TfrmTBImportTabelle::ShowHelp()
{
    ShowMessageBox(
        this, "Textbaustein-Schnelleingabe",
        "In diesem Fenster können Sie neue Textbausteine direkt in eine leere Tabelle eintragen und damit die Eingabe "
        "beschleunigen.<br><br>Nach Betätigen der ENTER-Taste springt der Cursor sofort ins nächste Feld.<br><br>Über "
        "die rechte Maustaste lässt sich innerhalb der Tabelle ein Menü mit zusätzlichen Funktionen "
        "einblenden.<br><br>Durch Kopieren und Einfügen über die Windows-Zwischenablage lassen sich Bausteine, die in "
        "Tabellenform vorliegen aus anderen Programmen übernehmen. (z.B. aus Excel-Tabellen)<br><br>Die Reihenfolge "
        "der Tabellenspalten lässt sich durch verschieben bei gedrückter Maustaste verschieben (evtl. notwendig vor "
        "Einfügen)<br><br>Die Spalten \"Kürzel\" und \"Text\" müssen eingetragen werden, alle anderen sind "
        "freiwillig<br><br>Am Ende lassen sich die neuen Bausteine durch Klick auf \"Übernehmen\" in die eigene "
        "Bausteinsammlung übernehmen.",
        "I");
}

void TfrmTBImportTabelle::InsertRow()
{
    // The new row goes in front of the current one, or to the top if no cell is current.
    sg->insertRow(sg->currentRow() < 0 ? 0 : sg->currentRow());
}

void TfrmTBImportTabelle::DeleteRow()
{
    // The last remaining row cannot be deleted, so there is always one to type in.
    if (sg->currentRow() >= 0 && sg->rowCount() > 1)
        sg->removeRow(sg->currentRow());
}

bool TfrmTBImportTabelle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sg && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = sg->currentRow();
        const int col = sg->currentColumn();
        // Moves to the next field in displayed order and swallows the key, which would otherwise
        // reach the dialog and press its default button.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const int visual = sg->horizontalHeader()->visualIndex(col);
            int vRow = sg->verticalHeader()->visualIndex(row);
            int vCol = visual + 1;
            // Behind the last column it continues in the first column of the next row. From
            // position 3 of 4 columns in the last of 99 rows, vCol becomes 0 and vRow 99, so a row
            // is appended.
            if (vCol >= sg->columnCount()) {
                vCol = 0;
                ++vRow;
                if (vRow >= sg->rowCount())
                    sg->insertRow(sg->rowCount());
            }
            sg->setCurrentCell(sg->verticalHeader()->logicalIndex(vRow), sg->horizontalHeader()->logicalIndex(vCol));
            return true;
        }
        // Pressing Down in the row displayed last appends a row and keeps the column; in other
        // rows the table handles the key itself.
        if (key->key() == Qt::Key_Down && sg->verticalHeader()->visualIndex(row) == sg->rowCount() - 1) {
            sg->insertRow(sg->rowCount());
            sg->setCurrentCell(sg->rowCount() - 1, col);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
